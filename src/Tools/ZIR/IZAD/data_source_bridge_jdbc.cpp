#include "data_source_bridge_jdbc.h"

#include <filesystem>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

#include <grpcpp/grpcpp.h>
#include <grpcpp/health_check_service_interface.h>
#include <spdlog/spdlog.h>

#include "basic_utils/finally.h"
#include "jdbc_bridge_service.h"
#include "lifecycle/owner_watch.h"
#include "lifecycle/stop_signals.h"
#include "lifecycle/unix_socket.h"

namespace okt::duvovezar::rud::jdbc {

namespace fs = std::filesystem;

DataSourceBridgeJDBC::DataSourceBridgeJDBC(config::CommandLineConfig command_line_config,
                                           config::FileConfig&& file_config)
    : m_command_line_config(std::move(command_line_config)),
      m_file_config(std::move(file_config)),
      m_runtime_config(std::make_shared<config::RuntimeConfig>()),
      m_application_state(std::make_shared<proto::ApplicationState>(proto::ApplicationState::Void)),
      m_connector_meta(std::make_shared<classes::JDBCBridgeConnectorMeta>()),
      m_throwable_meta(std::make_shared<classes::ThrowableMeta>()) {}

// Members go in reverse declaration order: reactor first, JVM after the Java
// description holders. GlobalRef's destructor swallows its own errors.
DataSourceBridgeJDBC::~DataSourceBridgeJDBC() = default;

void DataSourceBridgeJDBC::apply_config() const {
    spdlog::set_level(m_file_config.main_log_level);
}

namespace {

void prepare_socket_directory(const fs::path& socket_path) {
    // The command line leaves the path empty only when --socket (or the bare argument) is absent.
    if (socket_path.empty()) {
        throw std::runtime_error("the option '--socket' is required but missing");
    }
    if (!socket_path.has_root_directory()) {
        throw std::runtime_error(fmt::format("linux named socket path must be absolute [got '{}']",
                                             socket_path.string()));
    }
    const fs::path directory = socket_path.parent_path();
    if (fs::exists(fs::status(directory))) {
        return;
    }
    spdlog::trace("Directory for linux named socket does not exists, trying to create one... [{}]",
                  directory.string());
    try {
        // Whatever the umask, nobody but the owner may add or replace files in it.
        // Only the main thread runs yet, so the process-wide umask is ours to change.
        const ScopedUmask no_foreign_writes(current_umask() | 0022);
        fs::create_directories(directory);
    } catch (const std::exception& e) {
        throw std::runtime_error(fmt::format("failed to create directory for linux named socket [path '{}', error [{}]]",
                                             directory.string(), e.what()));
    }
}

}  // namespace

void DataSourceBridgeJDBC::launch_and_serve() {
    apply_config();
    // The owner's directory goes however this function ends; the watcher
    // starts first, so that an owner that dies during the start-up is seen.
    std::optional<OwnedDirectory> owner_dir;
    if (!m_command_line_config.owner_dir.empty()) {
        owner_dir.emplace(m_command_line_config.owner_dir);
    }
    std::unique_ptr<OwnerWatcher> owner;
    if (m_command_line_config.owner_fd) {
        owner = std::make_unique<OwnerWatcher>(*m_command_line_config.owner_fd);
    }
    grpc::EnableDefaultHealthCheckService(true);
    const fs::path& socket_path = m_command_line_config.socket_path;
    prepare_socket_directory(socket_path);
    const std::optional<gid_t> socket_group =
        m_file_config.socket_group.empty() ? std::nullopt : std::optional(resolve_group(m_file_config.socket_group));

    init_jvm();
    if (!m_connector_reactor) {
        throw std::logic_error("connector reactor must be initialized before using in bridge service");
    }

    std::promise<void> shutdown_promise;
    std::future<void> shutdown_future = shutdown_promise.get_future();
    auto service = std::make_unique<JDBCBridgeService>(std::move(shutdown_promise), m_application_state,
                                                       m_command_line_config, m_file_config, m_runtime_config,
                                                       *m_connector_reactor);

    auto address = std::make_unique<std::string>("unix://" + socket_path.string());
    // A server answering on the path keeps it (the start fails); a socket
    // nobody listens on is removed. The binding outlives the server.
    claim_socket_path(socket_path);
    PrivateSocketBinding binding(socket_path);
    grpc::ServerBuilder builder;
    builder.AddListeningPort("unix://" + binding.bind_path(), grpc::InsecureServerCredentials());
    builder.RegisterService(service.get());
    std::unique_ptr<grpc::Server> server = binding.bind([&builder] { return builder.BuildAndStart(); });
    if (!server) {
        throw std::runtime_error(fmt::format("failed to start gRPC server at '{}' for unknown reason", *address));
    }
    binding.publish(socket_group);
    spdlog::info("Started gRPC server on linux named socket [{}]", *address);

    // The wait task only blocks until the server has shut down; whatever it
    // ends with is not looked at.
    std::future<void> wait_task = std::async(std::launch::async, [&server] { server->Wait(); });

    // SIGTERM and SIGINT take the same way out as the shutdown RPC. Signals
    // that came during the start-up were kept pending and arrive now.
    auto signals = std::make_unique<StopSignalWatcher>([&service](int) { service->request_stop(); });
    // An owner gone during the start-up stops the bridge right here.
    if (owner) {
        owner->on_gone([&service] { service->request_stop(); });
    }
    // However this function is left from here, the watcher ends before the service it calls.
    const basic_utils::Finally forget_owner([&owner]() noexcept { owner.reset(); });

    shutdown_future.wait();
    // The running fetch and the connection end first, so that no call in
    // progress waits for them; the session is closed on a thread of its own
    // because the main thread holds the JVM's main environment.
    std::async(std::launch::async, [&service] { service->close_session_for_stop(); }).wait();
    server->Shutdown();
    wait_task.wait();

    reset_jvm();
    spdlog::info("Stopped gRPC server on linux named socket [{}]", *address);
    binding.remove_if_ours();

    // Release order matters: the service (and its last fetch task) goes after
    // the server, with the Java side already gone.
    owner.reset();
    signals.reset();
    wait_task = {};
    server.reset();
    address.reset();
    service.reset();
}

}  // namespace okt::duvovezar::rud::jdbc
