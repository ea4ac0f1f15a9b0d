#include "fetch_task.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <limits>
#include <stdexcept>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "basic_utils/finally.h"
#include "basic_utils/stopwatch.h"
#include "blocks/block_file.h"
#include "blocks/block_writer.h"
#include "classes/connector_row_reader.h"
#include "classes/jdbc_bridge_connector.h"
#include "column_ops.h"

namespace okt::duvovezar::rud::jdbc {

namespace fs = std::filesystem;

namespace {

constexpr auto files_poll_limit = std::chrono::seconds(5);

// Java takes counts of rows as an int; larger counts mean "as many as Java
// can count", not their low 32 bits.
std::int32_t clamp_rows(std::uint64_t rows) {
    constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
    return static_cast<std::int32_t>(rows > max ? max : rows);
}

// How a stop request ends the fetch: the request's reason is the whole text.
class FetchStopped final : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace

FetchTask::FetchTask(FetchWorker& worker, FetchTaskParameters&& parameters) : m_parameters(std::move(parameters)) {
    // The job owns the promise: setting it may wake a destructor of this
    // task, and the promise's state must outlive that call.
    auto done = std::make_shared<std::promise<void>>();
    m_completion = done->get_future();
    worker.post([this, done](const FetchBinding& binding) {
        try {
            task(binding);
        } catch (...) {
            done->set_exception(std::current_exception());
            return;
        }
        done->set_value();
    });
}

FetchTask::~FetchTask() {
    const std::lock_guard lock(m_wait_lock);
    if (m_completion.valid()) {
        m_completion.wait();
    }
}

void FetchTask::request_stop(const char* reason) noexcept {
    {
        // Under the files lock: a fetch waiting for the client to catch up
        // looks at the reason under it too, so the wake-up is not lost.
        const std::lock_guard lock(m_files.lock);
        const char* none = nullptr;
        m_stop_reason.compare_exchange_strong(none, reason);
    }
    m_files.changed.notify_all();
}

void FetchTask::throw_if_stopped() const {
    if (const char* reason = m_stop_reason.load()) {
        throw FetchStopped(reason);
    }
}

void FetchTask::wait() {
    std::future<void> completion;
    {
        const std::lock_guard lock(m_wait_lock);
        if (!m_completion.valid()) {
            return;  // already consumed by an earlier wait()
        }
        completion = std::move(m_completion);
    }
    completion.get();
}

bool FetchTask::wait_finished(std::chrono::milliseconds limit) {
    std::unique_lock lock(m_files.lock);
    return m_files.changed.wait_for(lock, limit, [this] { return m_files.finished; });
}

FilesStatus FetchTask::files_status(std::uint64_t known_count) {
    std::unique_lock lock(m_files.lock);
    if (known_count > m_files.taken) {
        m_files.taken = known_count;
        m_files.changed.notify_all();
    }
    m_files.changed.wait_for(lock, files_poll_limit, [&] { return m_files.news_since(known_count); });
    return {m_files.written,   m_files.finished,     m_files.failure,
            m_files.sql_error, m_files.update_count, m_files.finished ? m_files.inline_block : nullptr};
}

void FetchTask::columns_info(proto::ColumnsInfoResponse& response) {
    std::unique_lock lock(m_columns.lock);
    if (!m_columns.settled()) {
        spdlog::trace("Waiting for query done to get columns info...");
        m_columns.ready.wait(lock, [this] { return m_columns.settled(); });
    }
    if (!m_columns.published) {
        std::optional<std::string> error;
        std::shared_ptr<const jni::SqlError> sql_error;
        {
            const std::lock_guard files_lock(m_files.lock);
            error = m_files.failure;
            sql_error = m_files.sql_error;
        }
        throw jni::JavaException(fmt::format("query ended without column descriptions [{}]", error.value_or("stopped")),
                                 std::move(sql_error));
    }
    response = m_columns_info;
}

bool FetchTask::published_columns_info(proto::ColumnsInfoResponse& response) {
    const std::lock_guard lock(m_columns.lock);
    if (m_columns.published) {
        response = m_columns_info;
    }
    return m_columns.published;
}

void FetchTask::record_failure(const std::string& text, std::shared_ptr<const jni::SqlError> sql_error) {
    const std::lock_guard lock(m_files.lock);
    m_files.failure = text;
    m_files.sql_error = std::move(sql_error);
}

void FetchTask::task(const FetchBinding& binding) {
    // Runs however the task ends, even when the thread could not be bound to
    // the JVM: everyone waiting for its end must still see it end. The guard
    // logs what the final action throws.
    const basic_utils::Finally guard([this] { final_action(); });
    try {
        m_writer = &binding.writer();
        m_converter = &binding.converter();
        m_wrapper = &binding.wrapper();
        body();
    } catch (const std::exception& e) {
        roll_back();
        // Recorded before the final action, so that a client that sees the
        // Finished state also sees the error. A stopped fetch fails with the
        // stop's reason first: the driver's error after a cancel only echoes it.
        const char* stopped = m_stop_reason.load();
        if (stopped == nullptr) {
            const auto* java = dynamic_cast<const jni::JavaException*>(&e);
            record_failure(e.what(), java != nullptr ? java->sql_error() : nullptr);
        } else if (dynamic_cast<const FetchStopped*>(&e) != nullptr) {
            record_failure(stopped, nullptr);
        } else {
            // The database's error (a cancelled statement) is not what ended it.
            record_failure(fmt::format("{} [{}]", stopped, e.what()), nullptr);
        }
        throw;
    }
}

void FetchTask::roll_back() noexcept {
    if (!m_wrapper) {
        return;
    }
    try {
        connector().finish_query(false);
    } catch (const std::exception& e) {
        // The connection may be gone (abandoned, or lost with the error): the
        // database then ends the transaction with the session.
        spdlog::warn("Failed to roll back the fetch's transaction [{}]", e.what());
    }
}

void FetchTask::final_action() {
    // The worker keeps its binding and writer for the next statement.
    m_wrapper = nullptr;
    m_writer = nullptr;
    m_converter = nullptr;
    {
        const std::lock_guard lock(m_columns.lock);
        m_columns.abandoned = !m_columns.published;
    }
    // Waiters on the descriptions are woken before the finish callback,
    // which takes the service-state lock: they learn the outcome at once,
    // whatever that lock is doing (they wait without it).
    m_columns.ready.notify_all();
    // Finished even when the callback throws (the task's guard logs that).
    const basic_utils::Finally mark_finished([this] {
        {
            const std::lock_guard lock(m_files.lock);
            if (m_files.last_held) {
                ++m_files.written;
                m_files.last_held = false;
            }
            m_files.finished = true;
        }
        m_files.changed.notify_all();
    });
    if (m_parameters.finish_callback) {
        m_parameters.finish_callback();
    }
}

const classes::JDBCBridgeConnector& FetchTask::connector() const {
    return m_wrapper->connector();
}

void FetchTask::body() {
    {
        const std::lock_guard lock(m_files.lock);
        m_files.finished = false;
    }
    prepare_directory();
    throw_if_stopped();
    const classes::JDBCBridgeConnector& jdbc = connector();
    jdbc.set_fetch_size(clamp_rows(m_parameters.rows_per_fetch));
    send_query();
    read_columns_info();
    // Read before the statement is finished, which forgets it.
    const std::optional<std::int64_t> update_count =
        m_columns_info.columns_size() == 0 ? std::optional(jdbc.get_update_count()) : std::nullopt;
    notify_query_columns_done();
    basic_utils::performance::Stopwatch stopwatch;
    const std::uint64_t total = fetch_rows();
    // Every row asked for is in counted files: the statement's work is kept.
    jdbc.finish_query(true);
    if (update_count) {
        const std::lock_guard lock(m_files.lock);
        m_files.update_count = update_count;
    }
    const auto took = std::chrono::duration_cast<std::chrono::seconds>(stopwatch.reset());
    spdlog::trace("Fetch finished [took {}s, total rows {}, files prefix '{}']", took.count(), total,
                  m_parameters.fetched_files_prefix);
}

void FetchTask::prepare_directory() {
    const fs::path directory(m_parameters.fetched_files_path);
    m_directory.emplace(m_parameters.fetched_files_root ? m_parameters.fetched_files_root->open_directory(directory)
                                                        : BlockDirectory::open(directory));
}

void FetchTask::send_query() {
    const std::int32_t rows_limit = clamp_rows(m_parameters.rows_limit);
    const std::int32_t result = m_parameters.parameters ? connector().query_with_parameters(
                                                              m_parameters.query, rows_limit, *m_parameters.parameters)
                                                        : connector().query(m_parameters.query, rows_limit);
    if (result == 0) {
        spdlog::trace("Query executed");
    }
}

void FetchTask::read_columns_info() {
    const classes::JDBCBridgeConnector& jdbc = connector();
    m_columns_info.Clear();
    const std::int32_t count = jdbc.get_column_count();
    const std::string product = jdbc.get_database_name();
    m_columns_info.mutable_columns()->Reserve(count);
    for (std::int32_t i = 0; i < count; ++i) {
        proto::ColumnInfo* column = m_columns_info.add_columns();
        column->set_type(jdbc.get_column_type(i));
        column->set_typename_(jdbc.get_column_type_name(i));
        column->set_name(jdbc.get_column_name(i));
        column->set_precision(jdbc.get_column_precision(i));
        column->set_type_is_unsigned(true);
        assign_column_type(*column, product, m_parameters.max_string_size);
    }
    spdlog::trace("Columns info read [columns count {}]", m_columns_info.columns_size());
}

void FetchTask::notify_query_columns_done() {
    {
        const std::lock_guard lock(m_columns.lock);
        m_columns.published = true;
    }
    m_columns.ready.notify_all();
}

std::uint64_t FetchTask::fetch_rows() {
    try {
        return fetch_next();
    } catch (const UnfitValue& e) {
        const auto& columns = m_columns_info.columns();
        const int column = e.column().value_or(-1);
        const std::string name = column >= 0 && column < columns.size() ? columns[column].name() : "?";
        throw std::runtime_error(
            fmt::format("date outside the years a block holds ({} to {}) [column '{}', value '{}']",
                        earliest_block_year, latest_block_year, name, e.value()));
    }
}

void FetchTask::prepare_block(proto::DataBlock& block) const {
    const auto& columns = m_columns_info.columns();
    block.mutable_columns()->Reserve(columns.size());
    for (int i = 0; i < columns.size(); ++i) {
        proto::DataColumn* column = block.add_columns();
        if (column == nullptr) {
            throw std::invalid_argument(
                fmt::format("failed to add column to block [column #{}, name '{}']", i, columns[i].name()));
        }
        reserve_column(*column, columns[i].olap_type(), m_parameters.rows_per_fetch);
    }
}

namespace {

// Rows one batch may carry, and the bytes after which it ends (the row that
// crosses the bound still comes whole). Large enough that the JNI call per
// batch costs nothing next to its rows; small enough that a stop request is
// seen within a few milliseconds and the buffer stays small.
constexpr std::uint64_t batch_rows = 4096;
constexpr std::int32_t batch_bytes = 512 * 1024;

}  // namespace

// The blocks of one fetch and where they end, shared by both row loops: the
// block being filled and the one the writer has, the counts of rows in the
// block and in the whole fetch. Concrete and inline, so the row path pays no
// virtual call for it.
//
// Two sides, each on one thread at a time: the reading side (room, read)
// counts the rows read, on the fetch thread; the building side (block,
// added, end) puts them into blocks, on the fetch thread or, for batches, on
// the converter's thread, which hands over in turn with the fetch thread
// (its lock orders the two). Blocks are cut every rows_per_fetch rows, so the
// reading side knows where they end without the building side's counts.
class FetchTask::BlockFill {
public:
    explicit BlockFill(FetchTask& task)
        : m_task(task),
          m_writer(*task.m_writer),
          m_limit(task.m_parameters.rows_limit),
          m_per_block(task.m_parameters.rows_per_fetch) {
        for (auto& block : m_blocks) {
            task.prepare_block(block);
        }
        m_writer.begin([&task](proto::DataBlock& block, std::uint64_t rows, std::uint64_t total) {
            task.write_block_to_file(block, rows, total);
        });
    }
    // A block in flight is written before the blocks go, however the fetch ends.
    ~BlockFill() { m_writer.settle(); }
    BlockFill(const BlockFill&) = delete;
    BlockFill& operator=(const BlockFill&) = delete;

    // --- reading side
    // How many of `most` rows the next read may take: a read never crosses a
    // block boundary and never reads past the limit.
    [[nodiscard]] std::uint64_t room(std::uint64_t most) const {
        std::uint64_t wanted = most;
        if (m_per_block != 0) {
            wanted = std::min(wanted, m_per_block - m_read % m_per_block);
        }
        if (m_limit != 0) {
            wanted = std::min(wanted, m_limit - m_read);
        }
        return wanted;
    }
    // `count` more rows were read; false once the limit is reached.
    bool read(std::uint64_t count) {
        m_read += count;
        return m_limit == 0 || m_read < m_limit;
    }
    [[nodiscard]] std::uint64_t total_read() const { return m_read; }

    // --- building side
    [[nodiscard]] proto::DataBlock& block() { return *m_filling; }

    // Called after `count` rows went into the block: hands it to the writer
    // when it is full, unless it holds the limit's last row: that one is the
    // result's last block, which end() writes. The limit caps the rows of the
    // whole fetch; blocks are cut as without one.
    void added(std::uint64_t count) {
        m_rows += count;
        m_total += count;
        if (m_limit != 0 && m_total == m_limit) {
            return;
        }
        if (m_rows == m_per_block) {
            m_writer.submit(*m_filling, m_rows, m_total);
            m_filling = m_filling == &m_blocks[0] ? &m_blocks[1] : &m_blocks[0];
            m_rows = 0;
        }
    }

    // The result has no more rows: the block being filled is the last one.
    // The fetch waits for the last block anyway: it is written on this
    // thread, without the two hand-overs to the writer and back.
    void end() {
        if (m_rows > 0) {
            m_writer.finish();
            m_task.m_last_block = true;
            m_task.write_block_to_file(*m_filling, m_rows, m_total);
        }
    }

    // Waits until every block handed over is written.
    void finish() { m_writer.finish(); }

private:
    FetchTask& m_task;
    BlockWriter& m_writer;
    const std::uint64_t m_limit;
    const std::uint64_t m_per_block;
    std::uint64_t m_read{0};  // reading side: rows read in the whole fetch
    // Building side. Two blocks, reused for the whole query: one being
    // filled, one being written.
    std::array<proto::DataBlock, 2> m_blocks;
    proto::DataBlock* m_filling{&m_blocks[0]};
    std::uint64_t m_rows{0};   // in the block being filled
    std::uint64_t m_total{0};  // in the whole fetch
};

std::uint64_t FetchTask::fetch_next() {
    // The row loop reads through one reader that holds the JNI bindings for
    // the whole fetch instead of taking them again for every cell.
    classes::ConnectorRowReader jdbc(connector());
    BlockFill fill(*this);
    if (jdbc.has_batches()) {
        read_batches(jdbc, fill);
    } else {
        read_cells(jdbc, fill);
    }
    fill.end();
    fill.finish();
    return fill.total_read();
}

void FetchTask::read_batches(classes::ConnectorRowReader& jdbc, BlockFill& fill) {
    std::vector<proto::OlapDataType> types;
    std::string kinds;
    for (const auto& column : m_columns_info.columns()) {
        types.push_back(column.olap_type());
        kinds.push_back(static_cast<char>(batch_kind(column.olap_type())));
    }
    jdbc.prepare_batches(kinds);
    // Java reads the next batch while the converter turns this one into
    // blocks. Java writes its batches into two buffers in turn, so a batch's
    // bytes stay as they are until the batch after the next is read: the
    // hand-over, which waits for the previous conversion, comes before that
    // read. However the loop ends, the conversion in flight ends before the
    // types, the blocks and the buffers it reads go.
    basic_utils::HandoffThread& converter = *m_converter;
    converter.begin();
    const basic_utils::Finally settle([&converter] { converter.settle(); });
    for (;;) {
        throw_if_stopped();
        const std::uint64_t wanted = fill.room(batch_rows);
        const classes::RowBatch batch = jdbc.fetch_batch(static_cast<std::int32_t>(wanted), batch_bytes);
        if (batch.rows() == 0) {
            break;
        }
        if (batch.rows() > wanted) {
            throw std::runtime_error(
                fmt::format("connector returned more rows than asked [{} of {}]", batch.rows(), wanted));
        }
        const bool more = fill.read(batch.rows());
        // The job's own copy of the reader: decoding moves it on.
        converter.submit([rows = batch, &types, &fill]() mutable {
            append_batch(rows, types, fill.block());
            fill.added(rows.rows());
        });
        if (!more) {
            break;
        }
    }
    converter.finish();
}

void FetchTask::read_cells(classes::ConnectorRowReader& jdbc, BlockFill& fill) {
    const auto& columns = m_columns_info.columns();
    for (;;) {
        throw_if_stopped();
        if (!jdbc.fetch_next()) {
            return;
        }
        proto::DataBlock& block = fill.block();
        for (int i = 0; i < columns.size(); ++i) {
            read_dataset_cell(jdbc, i, columns[i].olap_type(), *block.mutable_columns(i));
        }
        fill.added(1);
        if (!fill.read(1)) {
            return;
        }
    }
}

void FetchTask::await_room_for_file() {
    const std::uint64_t bound = m_parameters.max_files_ahead;
    if (bound == 0) {
        return;
    }
    std::unique_lock lock(m_files.lock);
    m_files.changed.wait(lock,
                         [&] { return m_files.written < m_files.taken + bound || m_stop_reason.load() != nullptr; });
    lock.unlock();
    throw_if_stopped();
}

std::shared_ptr<const std::string> FetchTask::encode_inline(const proto::DataBlock& block) {
    if (!m_last_block || m_parameters.inline_block_bytes == 0) {
        return nullptr;
    }
    {
        // The writer is idle before the last block: no count moves meanwhile.
        const std::lock_guard lock(m_files.lock);
        if (m_files.written != 0) {
            return nullptr;
        }
    }
    if (block.ByteSizeLong() > m_parameters.inline_block_bytes) {
        return nullptr;
    }
    auto bytes = std::make_shared<std::string>();
    if (!block.SerializeToString(bytes.get())) {
        throw std::runtime_error("failed to encode fetched data block for the answer");
    }
    spdlog::trace("Kept fetched data block for the answer [size {}]", bytes->size());
    return bytes;
}

void FetchTask::write_block_to_file(proto::DataBlock& block, std::uint64_t rows, std::uint64_t total) {
    spdlog::trace("Writing fetched data block [block rows {}, total {}]", rows, total);
    block.set_rows(rows);

    std::shared_ptr<const std::string> inline_block = encode_inline(block);
    if (!inline_block) {
        await_room_for_file();
        std::string name;
        {
            const std::lock_guard lock(m_files.lock);
            name = fmt::format("{}.{}", m_parameters.fetched_files_prefix, m_files.written);
        }
        const std::uint64_t size = m_directory->write(name, block);
        if (spdlog::should_log(spdlog::level::trace)) {
            spdlog::trace("Wrote fetched data [path '{}', size {}]", (m_directory->path() / name).string(), size);
        }
    }

    {
        const std::lock_guard lock(m_files.lock);
        if (m_last_block) {
            m_files.last_held = true;
            m_files.inline_block = std::move(inline_block);
        } else {
            ++m_files.written;
        }
    }
    m_files.changed.notify_all();

    block.set_rows(0);
    const auto& columns = m_columns_info.columns();
    for (int i = 0; i < columns.size(); ++i) {
        clear_column(*block.mutable_columns(i), columns[i].olap_type());
    }
}

}  // namespace okt::duvovezar::rud::jdbc
