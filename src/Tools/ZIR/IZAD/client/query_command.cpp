#include "client/query_command.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <memory>
#include <ostream>
#include <stdexcept>

#include <fmt/format.h>

#include "client/block_reader.h"
#include "client/fetch_directory.h"
#include "client/formatters.h"
#include "client/interrupt.h"
#include "client/pipelined_printer.h"

namespace okt::duvovezar::rud::jdbc::client {

namespace {

// One self-overwriting line on a terminal: rows, files and rate so far.
class Progress {
public:
    Progress(std::ostream& out, bool enabled) : m_out(out), m_enabled(enabled) {}
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;
    ~Progress() { clear(); }

    void update(std::uint64_t rows, std::uint64_t files) {
        if (!m_enabled) return;
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - m_start;
        const double rate = elapsed.count() > 0 ? static_cast<double>(rows) / elapsed.count() : 0.0;
        m_out << fmt::format("\r\x1b[K{} rows, {} {}, {:.0f} rows/s", rows, files, files == 1 ? "file" : "files", rate)
              << std::flush;
        m_shown = true;
    }

    void clear() noexcept {
        if (!m_shown) return;
        m_shown = false;
        try {
            m_out << "\r\x1b[K" << std::flush;
        } catch (...) {
            // A broken terminal is no reason to lose the query's result.
        }
    }

private:
    std::ostream& m_out;
    bool m_enabled;
    bool m_shown{false};
    std::chrono::steady_clock::time_point m_start{std::chrono::steady_clock::now()};
};

// A result that fits in one block this size comes in the query's answer,
// with no file to write, read and remove (the bridge caps it at 1 MiB).
constexpr std::uint64_t inline_block_bytes = 1024 * 1024;

RunConfiguration run_configuration(const QueryOptions& options, const FetchDirectory& directory) {
    return {directory.path().string(), options.prefix,          options.network_timeout_sec,
            options.rows_per_fetch,    options.max_string_size, options.max_files_ahead};
}

// connect answers an error when the driver made no connection. The state is
// still checked: the bridge serves every client of its socket, and one that
// closed the connection in between would otherwise show up later as a
// refused query.
void require_connected(BridgeClient& client) {
    const proto::ApplicationState state = client.heartbeat();
    if (state != proto::Connected) {
        throw std::runtime_error(
            fmt::format("the bridge did not connect to the database [it is {}]", describe_state(state)));
    }
}

// The column descriptions exist once the first block file does, or the
// fetch has ended. Waiting for that through fetch_status, a long poll of a
// few seconds, keeps Ctrl-C answered while the database works on a long
// query, where columns_info would hold the client until the query has run.
proto::FetchStatusResponse wait_for_first_block(BridgeClient& client) {
    for (;;) {
        throw_if_interrupted();
        proto::FetchStatusResponse status = client.fetch_status(0);
        if (status.fetched_files() > 0 || status.fetch_finished()) return status;
    }
}

QueryResult fetch_and_print(BridgeClient& client, const QueryOptions& options, const FetchDirectory& directory,
                            std::ostream& out, Progress& progress) {
    // Files asked to be kept are written, however small.
    const proto::QueryResponse started =
        client.query(options.sql, options.rows_limit, options.params, options.keep_files ? 0 : inline_block_bytes);
    // A bridge that answers at once (or a first block slower than its wait)
    // leaves the waiting to fetch_status.
    const bool begun =
        started.has_status() && (started.status().fetched_files() > 0 || started.status().fetch_finished());
    proto::FetchStatusResponse status = begun ? started.status() : wait_for_first_block(client);
    if (status.fetch_finished() && status.has_update_count()) {
        // A statement without rows: no columns, no files, the rows it changed.
        if (options.format == OutputFormat::table) out << fmt::format("({} rows changed)\n", status.update_count());
        return {0, 0};
    }
    const proto::ColumnsInfoResponse columns = started.has_columns() ? started.columns() : client.columns_info();
    const std::vector<proto::OlapDataType> types = column_types(columns);
    PipelinedPrinter printer(options.format, column_headers(columns), out, options.header);

    // With a bound on the files written ahead, the files taken are reported
    // half way through the bound too, not only once every known file is
    // printed: the bridge then writes on meanwhile instead of waiting for
    // this client and this client for the bridge in turn.
    const std::uint64_t receipt_every =
        options.max_files_ahead == 0 ? 0 : std::max<std::uint64_t>(1, options.max_files_ahead / 2);
    std::uint64_t known = 0;
    for (;;) {
        // The count may have been taken just before the last file was
        // counted, so an end is only trusted once it brings no new file. A
        // block in the answer comes only with the end, read with the count.
        const bool grew = status.fetched_files() > known && !status.has_inline_block();
        for (; known < status.fetched_files(); ++known) {
            std::unique_ptr<DecodedBlock> block = printer.take_block();
            if (known == 0 && status.has_inline_block()) {
                // Counted as block 0, though no file was written for it.
                block->assign(status.inline_block(), types);
            } else {
                const auto file = block_file_path(directory.path(), options.prefix, known);
                block->read_file(file, types);
                directory.done_with(file);
            }
            printer.print(std::move(block));
            progress.update(printer.rows(), known + 1);
            const std::uint64_t taken = known + 1;
            // Files are still counted ahead, so the answer comes at once.
            if (receipt_every != 0 && taken % receipt_every == 0 && taken < status.fetched_files()) {
                status = client.fetch_status(taken);
            }
        }
        if (status.fetch_finished() && !grew) break;
        throw_if_interrupted();
        status = client.fetch_status(known);
    }
    progress.clear();
    printer.finish();
    return {printer.rows(), known};
}

void close_after_failure(BridgeClient& client, std::ostream& err) noexcept {
    try {
        client.close();
    } catch (const std::exception& e) {
        try {
            err << "jdbc-bridge-client: warning: " << e.what() << '\n';
        } catch (...) {
        }
    }
}

}  // namespace

QueryResult run_query(BridgeClient& client, const std::string& socket_path, const QueryOptions& options,
                      const std::string& password, std::ostream& out, std::ostream& progress_out, bool show_progress) {
    const FetchDirectory directory = options.fetch_dir
                                         ? FetchDirectory::given(*options.fetch_dir, options.keep_files)
                                         : FetchDirectory::temporary();
    if (!options.fetch_dir) directory.share_with_bridge(socket_path);

    client.set_configuration(run_configuration(options, directory));
    client.connect(options.url, options.user, password);
    require_connected(client);

    QueryResult result;
    try {
        Progress progress(progress_out, show_progress);
        result = fetch_and_print(client, options, directory, out, progress);
    } catch (...) {
        close_after_failure(client, progress_out);
        throw;
    }
    client.close();
    return result;
}

}  // namespace okt::duvovezar::rud::jdbc::client
