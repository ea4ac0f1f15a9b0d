"""Fixtures: the real bridge process on a private socket, and the throwaway
PostgreSQL and MariaDB servers of tests/fixtures/dbctl.sh (started by CTest).

CTest passes JDBC_BRIDGE_EXECUTABLE and IZAD_CONNECTOR_JAR in the environment
and puts the package on PYTHONPATH."""

import os
import shutil
import subprocess
import tempfile
import time

import grpc
import pytest
from google.protobuf import empty_pb2

from jdbc_bridge._proto import jdbc_bridge_pb2 as pb
from jdbc_bridge._proto import jdbc_bridge_pb2_grpc as pb_grpc



def server_port(data_source):
    """The port dbctl.sh picked for the server of this run's state directory
    (JDBC_BRIDGE_TEST_DB_DIR), so that runs with their own servers never meet."""
    kind = "postgres" if data_source == "postgresql" else "mariadb"
    base = os.environ.get("JDBC_BRIDGE_TEST_DB_DIR") or "/tmp/jdbc-bridge-test-db"
    path = os.path.join(base, kind, "port")
    try:
        with open(path) as file:
            return int(file.read().split()[0])
    except (OSError, ValueError, IndexError) as error:
        raise RuntimeError(f"no port of the test {kind} server in {path} "
                           f"(start it with tests/fixtures/dbctl.sh start {kind}): {error}") from error


class _Databases:
    """The servers' addresses, read when first asked for: the port is known only
    once the server runs."""

    _SCHEMES = {"postgresql": "postgresql", "mysql": "mariadb"}

    def __getitem__(self, data_source):
        url = f"jdbc:{self._SCHEMES[data_source]}://127.0.0.1:{server_port(data_source)}/bridge"
        return {"url": url, "user": "bridge", "password": "bridge-pw"}


DATABASES = _Databases()
DRIVER_JARS = {"postgresql": "/usr/share/java/postgresql.jar", "mysql": "/usr/share/java/mariadb-java-client.jar"}
START_TIMEOUT_SEC = 60


def _required_env(name):
    value = os.environ.get(name)
    if not value:
        pytest.exit(f"{name} is not set (run the tests through CTest)", returncode=2)
    return value


def write_bridge_config(directory, extra_lines=()):
    """A bridge configuration in ``directory`` with the built connector and
    Debian's PostgreSQL and MariaDB drivers; returns its path."""
    config = os.path.join(directory, "bridge.conf")
    drivers = os.path.join(directory, "drivers")
    lines = ["logs.main.level = info",
             f'jvm.jdbc.connector.jar = "{_required_env("IZAD_CONNECTOR_JAR")}"',
             "jvm.jdbc.mysql.classname = org.mariadb.jdbc.Driver"]
    for kind, jar in DRIVER_JARS.items():
        os.makedirs(os.path.join(drivers, kind), exist_ok=True)
        link = os.path.join(drivers, kind, os.path.basename(jar))
        if not os.path.lexists(link):
            os.symlink(jar, link)
        lines.append(f'jvm.jdbc.{kind}.path = "{os.path.join(drivers, kind)}"')
    lines.extend(extra_lines)
    with open(config, "w") as file:
        file.write("\n".join(lines) + "\n")
    return config


def bridge_program():
    return _required_env("JDBC_BRIDGE_EXECUTABLE")


class Bridge:
    """A jdbc-bridge process serving one kind of database on a private socket."""

    def __init__(self, data_source, environment=None):
        self.data_source = data_source
        self.database = DATABASES[data_source]
        self.dir = tempfile.mkdtemp(prefix="bridge-pytest-")
        self.socket = os.path.join(self.dir, "run", "bridge.sock")
        self.log_path = os.path.join(self.dir, "bridge.log")
        config = write_bridge_config(self.dir)
        env = dict(os.environ, **(environment or {}))
        with open(self.log_path, "wb") as log:
            self.process = subprocess.Popen(
                [_required_env("JDBC_BRIDGE_EXECUTABLE"), "--socket", self.socket, "--data-source-type", data_source,
                 "--config", config], stdout=log, stderr=subprocess.STDOUT, env=env)
        deadline = time.monotonic() + START_TIMEOUT_SEC
        while "Started gRPC server on linux named socket" not in self.log():
            if self.process.poll() is not None:
                raise RuntimeError("bridge exited during start-up:\n" + self.log())
            if time.monotonic() > deadline:
                self.process.kill()
                raise RuntimeError("bridge did not start in time:\n" + self.log())
            time.sleep(0.02)
        self._channel = grpc.insecure_channel("unix:" + self.socket)
        self.stub = pb_grpc.JDBCBridgeStub(self._channel)

    def log(self):
        with open(self.log_path, errors="replace") as file:
            return file.read()

    def state(self):
        return self.stub.heartbeat(empty_pb2.Empty(), timeout=10).state

    def connect(self, **options):
        import jdbc_bridge

        return jdbc_bridge.connect(self.socket, self.database["url"], self.database["user"],
                                   self.database["password"], **options)

    def stop(self):
        if self.process.poll() is None:
            try:
                self.stub.close(empty_pb2.Empty(), timeout=30)
                self.stub.shutdown(empty_pb2.Empty(), timeout=10)
            except grpc.RpcError:
                pass
            self._channel.close()
            try:
                self.process.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        if os.environ.get("BRIDGE_TEST_SHOW_LOG") == "1":
            print(f"--- bridge log ---\n{self.log()}--- end of bridge log ---")
        shutil.rmtree(self.dir, ignore_errors=True)


@pytest.fixture(scope="module", params=["postgresql", "mysql"])
def bridge(request):
    """One bridge per test module and database kind."""
    process = Bridge(request.param)
    yield process
    process.stop()


@pytest.fixture(scope="module")
def postgres_bridge():
    process = Bridge("postgresql")
    yield process
    process.stop()


def run_sql(data_source, sql):
    """Runs SQL through the database's own command-line client; returns the
    rows as lists of texts, None for NULL (unit-separator delimited, so
    that text values may hold tabs and commas)."""
    if data_source == "postgresql":
        command = ["psql", "-h", "127.0.0.1", "-p", str(server_port(data_source)), "-U", "bridge", "-d", "bridge", "-X", "-q", "-A",
                   "-t", "-v", "ON_ERROR_STOP=1", "-F", "\x1f", "-P", "null=\x1e"]
        env = dict(os.environ, PGPASSWORD="bridge-pw")
    else:
        command = ["mariadb", "--default-character-set=utf8mb4", "-h", "127.0.0.1", "-P", str(server_port(data_source)), "-u",
                   "bridge", "-D", "bridge", "-N", "-B", "--raw"]
        env = dict(os.environ, MYSQL_PWD="bridge-pw")
    result = subprocess.run(command, input=sql.encode(), capture_output=True, env=env, check=False)
    if result.returncode != 0:
        raise RuntimeError(f"database client failed: {result.stderr.decode(errors='replace')}")
    separator = "\x1f" if data_source == "postgresql" else "\t"
    rows = []
    # split, not splitlines: that one also breaks at the separators used here.
    for line in result.stdout.decode().rstrip("\n").split("\n"):
        cells = line.split(separator)
        if data_source == "postgresql":
            rows.append([None if c == "\x1e" else c for c in cells])
        else:
            rows.append([None if c == "NULL" else c for c in cells])
    return rows
