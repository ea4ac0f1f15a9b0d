#include "jdbc_bridge_service.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <tuple>
#include <utility>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "basic_utils/finally.h"
#include "blocks/block_file.h"
#include "classes/jdbc_bridge_connector.h"
#include "rpc/database_error.h"
#include "rpc/query_parameters.h"
#include "secrets/secret_mask.h"
#include "sql_wrap.h"

namespace okt::duvovezar::rud::jdbc {

namespace fs = std::filesystem;

namespace {

grpc::Status refuse(const std::string& text) { return {grpc::StatusCode::FAILED_PRECONDITION, text}; }

template <typename T>
void require(const T* object, const char* text) {
    if (object == nullptr) {
        throw std::invalid_argument(text);
    }
}

// Runs a handler body; a standard exception answers INTERNAL with its text.
// Whatever the client is told of a failure has the connection's secrets masked.
template <typename Body>
grpc::Status handle(SessionActivity& activity, Body&& body) {
    const SessionActivity::Call call(activity);
    try {
        const grpc::Status status = body();
        if (status.ok()) {
            return status;
        }
        return {status.error_code(), connection_secrets().apply(status.error_message()), status.error_details()};
    } catch (const InvalidParameters& e) {
        return {grpc::StatusCode::INVALID_ARGUMENT, connection_secrets().apply(e.what())};
    } catch (const jni::JavaException& e) {
        return database_failure(grpc::StatusCode::INTERNAL, e.what(), e.sql_error().get());
    } catch (const std::exception& e) {
        return {grpc::StatusCode::INTERNAL, connection_secrets().apply(e.what())};
    }
}

// The connector takes the network time-out as milliseconds in a Java int.
constexpr std::uint64_t max_network_timeout_sec = std::numeric_limits<std::int32_t>::max() / 1000;

// Values of a configuration request that no file-system state can make valid;
// the refusal text, or null when they are fine.
const char* refuse_configuration_values(const proto::ConfigurationRequest& request) {
    // The system calls stop at a NUL: every block would go to one file under a cut name.
    if (request.fetched_files_path().find('\0') != std::string::npos) {
        return "Path to directory for fetched files (fetched_files_path) must not contain a NUL character";
    }
    if (request.fetched_files_prefix().find('\0') != std::string::npos) {
        return "File prefix for fetched files (fetched_files_prefix) must not contain a NUL character";
    }
    if (request.network_timeout_sec() > max_network_timeout_sec) {
        return "Network timeout (network_timeout_sec) must not exceed 2147483 seconds";
    }
    return nullptr;
}

// The longest prefix for which every block file name "<prefix>.<n>" and the
// name of its temporary file ".<prefix>.<n>.<8 hex digits>.tmp" fit in
// `name_max` bytes, whatever the block number n (up to 20 digits).
std::size_t longest_prefix(std::size_t name_max) {
    constexpr std::size_t largest_temporary_name_overhead =
        std::string_view("..18446744073709551615.ffffffff.tmp").size();
    return name_max > largest_temporary_name_overhead ? name_max - largest_temporary_name_overhead : 0;
}

// The refusal of `rpc` in `state`. While a connect is under way or the process
// is stopping (`busy`), the state still reads as before, but an RPC that would
// change the session is refused with its row's text all the same.
const char* session_refusal(BridgeRpc rpc, proto::ApplicationState state, bool busy) {
    return busy ? state_rule(rpc).refusal : state_refusal(rpc, state);
}

// How long a cancelled statement (or connect) may take to give its thread
// back before the connection is abandoned (or the connect left to itself),
// and how often the cancel is sent meanwhile: a cancel that reaches the
// server between two round trips of a streaming statement finds nothing to
// cancel, and the next round trip must get one too.
constexpr auto cancel_grace = std::chrono::seconds(5);
constexpr auto cancel_repeat = std::chrono::milliseconds(500);

using CancelLevel = classes::JDBCBridgeConnector::CancelLevel;

void send_cancel(const classes::JDBCBridgeConnector& connector) {
    try {
        connector.cancel(CancelLevel::statement);
    } catch (const std::exception& e) {
        spdlog::warn("Failed to cancel the running statement [{}]", e.what());
    }
}

// Waits for a task that was asked to stop. Its error is expected (the stop's
// reason, or the driver's error after the cancel) and reaches its clients
// through fetch_status; the one who stopped it only logs it.
void await_stopped(FetchTask& task) {
    try {
        task.wait();
    } catch (const std::exception& e) {
        spdlog::info("Stopped fetch task ended with an error [{}]", e.what());
    }
}

// Cancels until the task has ended, at most for the grace period; whether it has.
bool cancel_until_finished(FetchTask& task, const classes::JDBCBridgeConnector& connector) {
    const auto deadline = std::chrono::steady_clock::now() + cancel_grace;
    do {
        send_cancel(connector);
        if (task.wait_finished(cancel_repeat)) {
            return true;
        }
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

// Ends a fetch task whose thread may be blocked in the driver: cancels its
// statement, and when that does not bring the thread back in time, abandons
// the connection. The task's own error is expected here (its statement was
// cancelled) and is only logged.
void cancel_fetch(FetchTask& task, const classes::JDBCBridgeConnector& connector) {
    if (!cancel_until_finished(task, connector)) {
        spdlog::warn("Running statement did not end after its cancel, abandoning the connection [waited {}s]",
                     cancel_grace.count());
        try {
            connector.cancel(CancelLevel::connection);
        } catch (const std::exception& e) {
            spdlog::warn("Failed to abandon the connection [{}]", e.what());
        }
    }
    await_stopped(task);
}

// Kept well below gRPC's default bound on a received message (4 MiB), so
// that no client's answer is refused for its size.
constexpr std::uint64_t max_inline_block_bytes = 1024 * 1024;

// The answer of fetch_status (and of a query that waited for its start) to
// what the task reported, for a client that knows of `known_count` files.
grpc::Status answer_files_status(const FilesStatus& files, std::uint64_t known_count,
                                 proto::FetchStatusResponse& response) {
    response.set_fetched_files(files.written);
    response.set_fetch_finished(files.finished && !files.failure);
    spdlog::trace("Sending response with fetched files count [finished '{}', fetched {}]", response.fetch_finished(),
                  response.fetched_files());
    if (files.failure) {
        // A failed or stopped fetch must not look like a complete result.
        return database_failure(
            grpc::StatusCode::INTERNAL,
            fmt::format("fetch failed [fetched files {}, error [{}]]", files.written, *files.failure),
            files.sql_error.get());
    }
    if (files.finished && files.update_count) {
        response.set_update_count(*files.update_count);
    }
    // Present only once the task has finished (FilesStatus). A client that
    // has taken block 0 already does not get it again.
    if (files.inline_block && known_count == 0) {
        response.set_inline_block(*files.inline_block);
    }
    return grpc::Status::OK;
}

// What the task of `request` runs with, but its finish callback.
FetchTaskParameters fetch_parameters(const proto::QueryRequest& request, const config::RuntimeConfig& runtime) {
    FetchTaskParameters parameters;
    parameters.fetched_files_path = runtime.fetched_files_path.string();
    parameters.fetched_files_root = runtime.fetched_files_root;
    parameters.fetched_files_prefix = runtime.fetched_files_prefix;
    parameters.rows_per_fetch = runtime.rows_per_fetch;
    parameters.query = request.query();
    parameters.rows_limit = request.rows_limit();
    if (!request.parameter_sets().empty()) {
        if (request.parameter_sets_size() > 1 && request.rows_limit() != 0) {
            throw InvalidParameters("a batch of several parameter sets yields no rows: it takes no rows limit");
        }
        parameters.parameters = encode_parameter_sets(request.parameter_sets());
    }
    parameters.max_string_size = runtime.max_string_size;
    parameters.max_files_ahead = runtime.max_files_ahead;
    parameters.inline_block_bytes = std::min(request.inline_block_bytes(), max_inline_block_bytes);
    return parameters;
}

}  // namespace

JDBCBridgeService::JDBCBridgeService(std::promise<void>&& shutdown_promise, const StateHolder& application_state,
                                     const config::CommandLineConfig& command_line_config,
                                     const config::FileConfig& file_config, const RuntimeConfigHolder& runtime_config,
                                     JNIConnectorReactor& connector_reactor)
    : m_shutdown_promise(std::move(shutdown_promise)),
      m_application_state(application_state),
      m_command_line_config(command_line_config),
      m_file_config(file_config),
      m_runtime_config(runtime_config),
      m_connector_reactor(connector_reactor) {
    if (m_file_config.session_idle_timeout_sec > 0) {
        if (m_command_line_config.owner_fd) {
            // A bridge with an owner ends with it; its one client may leave
            // the session idle for as long as it likes, as with any database
            // connection it holds.
            spdlog::info("No idle time-out (app.session_idle_timeout_sec): the bridge ends with its owner");
        } else {
            m_idle_watch.thread = std::thread([this] { watch_idle_session(); });
        }
    }
}

JDBCBridgeService::~JDBCBridgeService() {
    stop_idle_watch();
    m_fetch_task.reset();
    m_fetch_worker.reset();
}

void JDBCBridgeService::stop_idle_watch() noexcept {
    {
        const std::lock_guard lock(m_idle_watch.lock);
        m_idle_watch.quit = true;
    }
    m_idle_watch.wake.notify_all();
    if (m_idle_watch.thread.joinable()) {
        m_idle_watch.thread.join();
    }
}

void JDBCBridgeService::watch_idle_session() noexcept {
    // A check costs a lock or two; a few a second keep the end close to the limit.
    constexpr auto check_period = std::chrono::milliseconds(200);
    std::unique_lock lock(m_idle_watch.lock);
    while (!m_idle_watch.wake.wait_for(lock, check_period, [this] { return m_idle_watch.quit; })) {
        lock.unlock();
        try {
            close_idle_session();
        } catch (const std::exception& e) {
            spdlog::warn("Failed to close the idle session [{}]", e.what());
        }
        lock.lock();
    }
}

void JDBCBridgeService::close_idle_session() {
    const std::chrono::seconds limit(m_file_config.session_idle_timeout_sec);
    if (!m_activity.idle_for(limit, SessionActivity::Clock::now())) {
        return;
    }
    proto::ApplicationState state{};
    {
        const auto guard = m_application_state.read();
        state = *guard;
    }
    if (state == proto::Void || m_stopping.load()) {
        return;
    }
    // A close or a query under way is a client at work.
    const std::unique_lock session(m_session_lock, std::try_to_lock);
    if (!session.owns_lock() || !m_activity.idle_for(limit, SessionActivity::Clock::now())) {
        return;
    }
    spdlog::warn("Closing the session: no call from any client for {} s (app.session_idle_timeout_sec) [state '{}']",
                 limit.count(), proto::ApplicationState_Name(state));
    end_session("stopped by the idle time-out");
    spdlog::info("Closed the idle session; the bridge is idle again");
}

grpc::Status JDBCBridgeService::heartbeat(grpc::ServerContext*, const google::protobuf::Empty*,
                                          proto::HeartbeatResponse* response) {
    return handle(m_activity, [&] {
        require(response, "invalid response handling heartbeat RPC");
        response->set_state(*m_application_state.read());
        return grpc::Status::OK;
    });
}

grpc::Status JDBCBridgeService::set_configuration(grpc::ServerContext*, const proto::ConfigurationRequest* request,
                                                  google::protobuf::Empty*) {
    return handle(m_activity, [&] {
        require(request, "invalid request handling set configuration RPC");
        const auto state = m_application_state.read();
        if (const char* refusal = session_refusal(BridgeRpc::set_configuration, *state, connecting())) {
            return refuse(refusal);
        }
        if (const char* refusal = refuse_configuration_values(*request)) {
            return refuse(refusal);
        }
        const fs::path directory(request->fetched_files_path());
        if (!directory.has_root_directory()) {
            return refuse("Path to directory for fetched files must be absolute");
        }
        std::shared_ptr<const FetchRoot> root;
        std::optional<BlockDirectory> opened;
        try {
            if (!m_file_config.fetched_files_root.empty()) {
                root = FetchRoot::open(m_file_config.fetched_files_root);
                opened.emplace(root->open_directory(directory));
            } else {
                opened.emplace(BlockDirectory::open(directory));
            }
        } catch (const DirectoryRefused& e) {
            return refuse(e.what());
        } catch (const std::runtime_error& e) {
            spdlog::error("Failed to prepare directory for fetched files [path '{}', error [{}]]", directory.string(),
                          e.what());
            return grpc::Status(grpc::StatusCode::INTERNAL, "Failed to create directory for fetched files");
        }
        const std::string& prefix = request->fetched_files_prefix();
        if (prefix.find_first_of("/\\") != std::string::npos) {
            return refuse("File prefix for fetched files must not contans any directory separators");
        }
        if (const std::size_t longest = longest_prefix(opened->name_max()); prefix.size() > longest) {
            return refuse(
                fmt::format("File prefix for fetched files (fetched_files_prefix) must not exceed {} bytes, "
                            "for the names of block files and of their temporary files to fit the file "
                            "system [got {} bytes]",
                            longest, prefix.size()));
        }
        const auto runtime = m_runtime_config.write();
        runtime->fetched_files_path = request->fetched_files_path();
        runtime->fetched_files_prefix = request->fetched_files_prefix();
        runtime->network_timeout_sec = request->network_timeout_sec();
        runtime->rows_per_fetch = request->rows_per_fetch();
        runtime->max_string_size = request->max_string_size();
        runtime->max_files_ahead = request->max_files_ahead();
        runtime->fetched_files_root = std::move(root);
        return grpc::Status::OK;
    });
}

template <typename Start>
grpc::Status JDBCBridgeService::admit(BridgeRpc rpc, Start&& start) {
    const auto state = m_application_state.write();
    if (const char* refusal = session_refusal(rpc, *state, m_stopping.load() || connecting())) {
        return refuse(refusal);
    }
    return start(*state);
}

grpc::Status JDBCBridgeService::connect(grpc::ServerContext*, const proto::ConnectRequest* request,
                                        google::protobuf::Empty* response) {
    return handle(m_activity, [&] {
        require(request, "invalid request while handling connect RPC");
        require(response, "invalid response while handling connect RPC");
        const grpc::Status admitted = admit(BridgeRpc::connect, [this](proto::ApplicationState&) {
            const std::lock_guard attempt(m_connect.lock);
            m_connect.running = true;
            m_connect.abandoned = false;
            return grpc::Status::OK;
        });
        if (!admitted.ok()) {
            return admitted;
        }
        // The database may take long to answer (or never): no lock is held
        // meanwhile, so every other RPC keeps being answered, and a close can
        // abandon the attempt. Whoever waits for the attempt is told when it
        // has ended, its connection closed if it was abandoned.
        const basic_utils::Finally attempt_done([this] {
            {
                const std::lock_guard attempt(m_connect.lock);
                m_connect.running = false;
            }
            m_connect.ended.notify_all();
        });
        // From here on, whatever the driver says about this connection is masked;
        // the address may carry credentials of its own, logs and errors get it redacted.
        const std::string address = connection_secrets().remember(request->address(), request->password());
        spdlog::trace("JDBC Bridge connect received [address '{}', login '{}']", address,
                      request->login());
        const JNIConnectorWrapper wrapper = m_connector_reactor.make_wrapper();
        const classes::JDBCBridgeConnector& connector = wrapper.connector();
        {
            const auto runtime = m_runtime_config.read();
            connector.set_network_timeout(std::chrono::milliseconds(runtime->network_timeout_sec * 1000));
        }
        const std::int32_t result = connector.connect(request->address(), request->login(), request->password());
        if (result == -1) {
            // Reported, not swallowed: an OK here would tell the client it is
            // connected while every query is then refused.
            return grpc::Status(grpc::StatusCode::INTERNAL,
                                fmt::format("failed to connect to data source [address '{}']", address));
        }
        bool abandoned = false;
        {
            const auto state = m_application_state.write();
            const std::lock_guard attempt(m_connect.lock);
            abandoned = m_connect.abandoned || m_stopping.load();
            if (!abandoned) {
                *state = state_after(BridgeRpc::connect, *state);
            }
        }
        if (abandoned) {
            disconnect(connector);
            throw std::runtime_error("connect abandoned [the session was closed while it connected]");
        }
        spdlog::info("Connected to data source [{}]", address);
        return grpc::Status::OK;
    });
}

bool JDBCBridgeService::connecting() const {
    const std::lock_guard attempt(m_connect.lock);
    return m_connect.running;
}

void JDBCBridgeService::on_fetch_finished(std::uint64_t query_number) const {
    const auto state = m_application_state.write();
    // A close that stopped the task has already been waiting for it and sets
    // Void after this; a later query's state is not this task's to change.
    if (*state == proto::Querying && query_number == m_query_number) {
        *state = proto::Finished;
    }
}

grpc::Status JDBCBridgeService::start_query(const proto::QueryRequest& request, std::shared_ptr<FetchTask>& task) {
    const char* refused = state_rule(BridgeRpc::query).refusal;
    const std::unique_lock session(m_session_lock, std::try_to_lock);
    if (!session.owns_lock()) {
        return refuse(refused);
    }
    return admit(BridgeRpc::query, [&](proto::ApplicationState& state) {
        spdlog::trace("JDBC Bridge query received [query [{}], rows limit {}]", request.query(), request.rows_limit());
        const auto runtime = m_runtime_config.read();
        if (runtime->fetched_files_path.empty()) {
            return refuse("No directory for fetched files is configured: call set_configuration first");
        }
        FetchTaskParameters parameters = fetch_parameters(request, *runtime);
        const std::uint64_t query_number = ++m_query_number;
        parameters.finish_callback = [this, query_number] { on_fetch_finished(query_number); };
        if (!m_fetch_worker) {
            m_fetch_worker = std::make_unique<FetchWorker>(m_connector_reactor);
        }
        spdlog::info("Querying connected datasource...");
        m_fetch_task = std::make_shared<FetchTask>(*m_fetch_worker, std::move(parameters));
        task = m_fetch_task;
        state = state_after(BridgeRpc::query, state);
        return grpc::Status::OK;
    });
}

grpc::Status JDBCBridgeService::query(grpc::ServerContext*, const proto::QueryRequest* request,
                                      proto::QueryResponse* response) {
    return handle(m_activity, [&] {
        require(request, "invalid request while handling query RPC");
        require(response, "invalid response while handling query RPC");
        std::shared_ptr<FetchTask> task;
        if (grpc::Status started = start_query(*request, task); !started.ok() || !request->wait_for_start()) {
            return started;
        }
        // Waits without the session and state locks, as fetch_status does: a
        // close or the stop must get through.
        const FilesStatus files = task->files_status(0);
        if (grpc::Status answered = answer_files_status(files, 0, *response->mutable_status()); !answered.ok()) {
            return answered;
        }
        if (!task->published_columns_info(*response->mutable_columns())) {
            response->clear_columns();
        }
        return grpc::Status::OK;
    });
}

grpc::Status JDBCBridgeService::columns_info(grpc::ServerContext*, const google::protobuf::Empty*,
                                             proto::ColumnsInfoResponse* response) {
    return handle(m_activity, [&] {
        require(response, "invalid response while handling columns info RPC");
        spdlog::trace("JDBC Bridge columns info received");
        std::shared_ptr<FetchTask> task;
        {
            const auto state = m_application_state.read();
            if (const char* refusal = state_refusal(BridgeRpc::columns_info, *state)) {
                return refuse(refusal);
            }
            task = m_fetch_task;
        }
        if (!task) {
            throw std::runtime_error("unable to read columns info with undefined fetch task");
        }
        // Waits without the state lock: a close or the stop must get through.
        task->columns_info(*response);
        return grpc::Status::OK;
    });
}

grpc::Status JDBCBridgeService::fetch_status(grpc::ServerContext*, const proto::FetchStatusRequest* request,
                                             proto::FetchStatusResponse* response) {
    return handle(m_activity, [&] {
        require(request, "invalid request while handling fetch status RPC");
        require(response, "invalid response while handling fetch status RPC");
        spdlog::trace("JDBC Bridge columns fetch status request received");
        std::shared_ptr<FetchTask> task;
        {
            const auto state = m_application_state.read();
            if (const char* refusal = state_refusal(BridgeRpc::fetch_status, *state)) {
                return refuse(refusal);
            }
            task = m_fetch_task;
        }
        if (!task) {
            throw std::runtime_error("fetch task must be defined");
        }
        // The task's own end, not the state: a close may set Void right after
        // the task ended, and a poll it woke must still learn how it ended.
        return answer_files_status(task->files_status(request->known_count()), request->known_count(), *response);
    });
}

void JDBCBridgeService::disconnect() const {
    const JNIConnectorWrapper wrapper = m_connector_reactor.make_wrapper();
    disconnect(wrapper.connector());
}

void JDBCBridgeService::disconnect(const classes::JDBCBridgeConnector& connector) {
    if (!connector.close_connection()) {
        throw std::runtime_error("failed to disconnect from data source");
    }
    spdlog::trace("Disconnected from data source");
}

void JDBCBridgeService::stop_fetch_and_disconnect(FetchTask* task, const char* reason) {
    const JNIConnectorWrapper wrapper = m_connector_reactor.make_wrapper();
    const classes::JDBCBridgeConnector& connector = wrapper.connector();
    if (task != nullptr) {
        task->request_stop(reason);
        if (connector.can_cancel()) {
            cancel_fetch(*task, connector);
        } else {
            // Without a way to cancel, the statement runs until the database is done with it.
            await_stopped(*task);
        }
    }
    disconnect(connector);
}

grpc::Status JDBCBridgeService::close(grpc::ServerContext*, const google::protobuf::Empty*,
                                      google::protobuf::Empty*) {
    return handle(m_activity, [&] {
        spdlog::trace("JDBC Bridge close received");
        const std::lock_guard session(m_session_lock);
        end_session("stopped by close");
        return grpc::Status::OK;
    });
}

bool JDBCBridgeService::abandon_connect() {
    {
        const std::lock_guard attempt(m_connect.lock);
        if (!m_connect.running) {
            return false;
        }
        m_connect.abandoned = true;
    }
    const JNIConnectorWrapper wrapper = m_connector_reactor.make_wrapper();
    const classes::JDBCBridgeConnector& connector = wrapper.connector();
    if (!connector.can_cancel()) {
        // The connect closes what it gets once the driver returns.
        return true;
    }
    // The connector gives up an attempt it is cancelled in; repeated for a
    // cancel that came before the attempt had begun.
    const auto deadline = std::chrono::steady_clock::now() + cancel_grace;
    std::unique_lock attempt(m_connect.lock);
    while (m_connect.running && std::chrono::steady_clock::now() < deadline) {
        attempt.unlock();
        send_cancel(connector);
        attempt.lock();
        m_connect.ended.wait_for(attempt, cancel_repeat, [this] { return !m_connect.running; });
    }
    return true;
}

void JDBCBridgeService::end_session(const char* reason) {
    const auto snapshot = [this] {
        const auto guard = m_application_state.read();
        return std::make_pair(*guard, m_fetch_task);
    };
    auto [state, task] = snapshot();
    if (state == proto::Void) {
        // Nothing to set: a connect abandoned here leaves Void itself. One
        // that got its connection before the abandon came is ended below.
        if (!abandon_connect()) {
            return;
        }
        std::tie(state, task) = snapshot();
        if (state == proto::Void) {
            return;
        }
    }
    switch (state) {
        case proto::Connected:
        case proto::Finished:
            disconnect();
            break;
        case proto::Querying: stop_fetch_and_disconnect(task.get(), reason); break;
        default:
            spdlog::error("Unhandled application state handling close RPC");
            throw std::runtime_error("Internal application error handling close RPC");
    }
    const auto after = m_application_state.write();
    *after = state_after(BridgeRpc::close, *after);
}

void JDBCBridgeService::request_stop() noexcept {
    try {
        m_shutdown_promise.set_value();
    } catch (const std::future_error&) {
        // Already asked (by the shutdown RPC or an earlier signal).
    }
}

void JDBCBridgeService::close_session_for_stop() noexcept {
    stop_idle_watch();
    try {
        {
            // Under the state lock: a connect that ends later sees it and gives up.
            const auto state = m_application_state.write();
            m_stopping.store(true);
        }
        const std::lock_guard session(m_session_lock);
        // The worker goes however the close went: its thread, bound to the
        // JVM, would hold the JVM's destruction up.
        const basic_utils::Finally stop_worker([this]() noexcept {
            if (m_fetch_worker) {
                m_fetch_worker->stop();
            }
        });
        end_session("stopped by the service's stop");
    } catch (const std::exception& e) {
        spdlog::warn("Failed to close the data source session while stopping [{}]", e.what());
    }
}

grpc::Status JDBCBridgeService::id_quote_char(grpc::ServerContext*, const google::protobuf::Empty*,
                                              proto::IdQuoteCharResponse* response) {
    return handle(m_activity, [&] {
        require(response, "invalid response while reading quote character RPC");
        response->set_quote_char(std::string(1, jdbc::id_quote_char(m_command_line_config.data_source)));
        return grpc::Status::OK;
    });
}

grpc::Status JDBCBridgeService::value_wrap(grpc::ServerContext*, const proto::ValueWrapRequest* request,
                                           proto::ValueWrapResponse* response) {
    return handle(m_activity, [&] {
        require(request, "invalid request handling value wrap RPC");
        require(response, "invalid response handling value wrap RPC");
        spdlog::trace("JDBC Bridge value wrap received [value {}]", request->value());
        response->set_wrapped_value(
            jdbc::value_wrap(m_command_line_config.data_source, request->value(), request->value_type()));
        return grpc::Status::OK;
    });
}

grpc::Status JDBCBridgeService::incremental_query_wrap(grpc::ServerContext*,
                                                       const proto::IncrementalQueryWrapRequest* request,
                                                       proto::QueryWrapResponse* response) {
    return handle(m_activity, [&] {
        require(request, "invalid request handling incremental query wrap RPC");
        require(response, "invalid response handling incremental query wrap RPC");
        spdlog::trace("JDBC Bridge incremental query wrap received [query [{}], field name '{}', field value '{}']",
                      request->query(), request->field_name(), request->field_value());
        response->set_wrapped_query(jdbc::incremental_query_wrap(m_command_line_config.data_source, request->query(),
                                                                 request->field_name(), request->field_value()));
        return grpc::Status::OK;
    });
}

grpc::Status JDBCBridgeService::interval_query_wrap(grpc::ServerContext*,
                                                    const proto::IntervalQueryWrapRequest* request,
                                                    proto::QueryWrapResponse* response) {
    return handle(m_activity, [&] {
        require(request, "invalid request handling interval query wrap RPC");
        require(response, "invalid response handling interval query wrap RPC");
        spdlog::trace("JDBC Bridge interval query wrap received [query [{}], field name '{}', left '{}', right '{}']",
                      request->query(), request->field_name(), request->left_value(), request->right_value());
        response->set_wrapped_query(jdbc::interval_query_wrap(m_command_line_config.data_source, request->query(),
                                                              request->field_name(), request->left_value(),
                                                              request->right_value()));
        return grpc::Status::OK;
    });
}

grpc::Status JDBCBridgeService::delta_query_wrap(grpc::ServerContext*, const proto::DeltaQueryWrapRequest* request,
                                                 proto::QueryWrapResponse* response) {
    return handle(m_activity, [&] {
        require(request, "invalid request handling delta query wrap RPC");
        require(response, "invalid response handling delta query wrap RPC");
        spdlog::trace("JDBC Bridge delta query wrap received [query [{}], ts column '{}', ts '{}']", request->query(),
                      request->timestamp_column(), request->timestamp_value());
        response->set_wrapped_query(jdbc::delta_query_wrap(m_command_line_config.data_source, request->query(),
                                                           request->timestamp_column(), request->timestamp_value()));
        return grpc::Status::OK;
    });
}

grpc::Status JDBCBridgeService::shutdown(grpc::ServerContext*, const google::protobuf::Empty*,
                                         google::protobuf::Empty*) {
    return handle(m_activity, [&] {
        const auto state = m_application_state.read();
        if (const char* refusal = session_refusal(BridgeRpc::shutdown, *state, connecting())) {
            return refuse(refusal);
        }
        spdlog::trace("JDBC Bridge shutdown received");
        if (m_file_config.debug) {
            spdlog::debug("Shutdown ignored because of enabled debugging");
            return grpc::Status::OK;
        }
        m_shutdown_promise.set_value();
        return grpc::Status::OK;
    });
}

}  // namespace okt::duvovezar::rud::jdbc
