"""A private bridge: one jdbc-bridge process started for one connection and
ended with it.

The process gets the read end of a pipe whose write end only this process
holds: however this process ends (``close``, an exception, Ctrl-C, kill -9),
the kernel closes that end, and the bridge stops in order (the statement
cancelled and rolled back, the session closed) and removes its directory.
Socket, block files and log live in that directory, which only the user can
enter."""

import os
import shutil
import subprocess
import tempfile
import time

import grpc
from google.protobuf import empty_pb2

from . import errors
from ._proto import jdbc_bridge_pb2_grpc as pb_grpc

# The kind of bridge each JDBC address scheme needs, in the order tried.
SCHEMES = (
    ("jdbc:postgresql:", "postgresql"),
    ("jdbc:mariadb:", "mysql"),
    ("jdbc:mysql:", "mysql"),
    ("jdbc:oracle:", "oracle"),
    ("jdbc:sqlserver:", "sqlserver"),
    ("jdbc:teradata:", "teradata"),
    ("jdbc:hive2:", "hive2"),
    ("jdbc:clickhouse:", "clickhouse"),
    ("jdbc:ch:", "clickhouse"),
)
KINDS = ("clickhouse", "hive2", "mysql", "oracle", "postgresql", "sqlserver", "teradata")

INSTALLED_CONFIG = "/etc/tessivar/duvovezar/zir/izad.conf"
PROGRAM_NAME = "jdbc-bridge"
# Where a build leaves the program below its build directory, and where the
# build directory keeps its configuration.
_BUILD_TREE_PROGRAM = os.path.join("src", "Tools", "ZIR", "IZAD", PROGRAM_NAME)
_BUILD_TREE_CONFIG = "jdbc-bridge.conf"

# The JVM's start takes a few seconds; a loaded machine may take far longer.
START_TIMEOUT_SEC = 120.0
# The orderly stop cancels a statement within 5 s and then closes the JVM.
STOP_TIMEOUT_SEC = 30.0
_LOG_TAIL_LINES = 20


def is_jdbc_address(text):
    return isinstance(text, str) and text[:5].lower() == "jdbc:"


def kind_of(url):
    """The data source type a bridge for ``url`` serves."""
    lowered = url.lower()
    for prefix, kind in SCHEMES:
        if lowered.startswith(prefix):
            return kind
    scheme = ":".join(url.split(":")[:2])
    raise errors.ProgrammingError(
        f"cannot tell the kind of database from the address [scheme '{scheme}', known: "
        + ", ".join(prefix for prefix, _ in SCHEMES)
        + "]; pass data_source_type= (one of " + ", ".join(KINDS) + ")")


def _source_build_dir():
    # clients/python/jdbc_bridge/ in a checkout whose build went to ./build.
    here = os.path.dirname(os.path.abspath(__file__))
    return os.path.normpath(os.path.join(here, "..", "..", "..", "build"))


def find_program(given=None):
    """``given``, else $JDBC_BRIDGE_PROGRAM, else the checkout's build tree,
    else PATH."""
    for candidate, origin in ((given, "bridge_program"), (os.environ.get("JDBC_BRIDGE_PROGRAM"),
                                                          "JDBC_BRIDGE_PROGRAM")):
        if candidate:
            if not (os.path.isfile(candidate) and os.access(candidate, os.X_OK)):
                raise errors.OperationalError(f"bridge program not found [{origin} '{candidate}']")
            return os.path.abspath(candidate)
    built = os.path.join(_source_build_dir(), _BUILD_TREE_PROGRAM)
    if os.path.isfile(built) and os.access(built, os.X_OK):
        return built
    on_path = shutil.which(PROGRAM_NAME)
    if on_path:
        return on_path
    raise errors.OperationalError(
        f"bridge program not found [not in the build tree '{built}' nor on PATH]: install the package, "
        "or pass bridge_program= or set JDBC_BRIDGE_PROGRAM")


def find_config(program, given=None):
    """``given``, else $JDBC_BRIDGE_CONFIG, else the installed file, else the
    configuration of the build tree the program comes from."""
    for candidate, origin in ((given, "bridge_config"), (os.environ.get("JDBC_BRIDGE_CONFIG"), "JDBC_BRIDGE_CONFIG")):
        if candidate:
            if not os.path.isfile(candidate):
                raise errors.OperationalError(f"bridge configuration file not found [{origin} '{candidate}']")
            return os.path.abspath(candidate)
    if os.path.isfile(INSTALLED_CONFIG):
        return INSTALLED_CONFIG
    # <build>/src/Tools/ZIR/IZAD/jdbc-bridge -> <build>/jdbc-bridge.conf
    build_dir = os.path.dirname(program)
    for _ in range(4):
        build_dir = os.path.dirname(build_dir)
    built = os.path.join(build_dir, _BUILD_TREE_CONFIG)
    if os.path.isfile(built):
        return built
    raise errors.OperationalError(
        f"no bridge configuration found [neither '{INSTALLED_CONFIG}' nor '{built}']: pass bridge_config= or set "
        "JDBC_BRIDGE_CONFIG")


class PrivateBridge:
    """A started bridge: ``socket`` answers, ``fetch_dir`` is its block-file
    directory. ``close`` ends it and removes everything it had."""

    def __init__(self, url, *, program=None, config=None, data_source_type=None,
                 start_timeout=START_TIMEOUT_SEC):
        kind = data_source_type or kind_of(url)
        if kind not in KINDS:
            raise errors.ProgrammingError(f"unknown data_source_type '{kind}' (one of {', '.join(KINDS)})")
        program = find_program(program)
        config = find_config(program, config)
        self.dir = tempfile.mkdtemp(prefix="jdbc-bridge.")
        self.socket = os.path.join(self.dir, "bridge.sock")
        self.fetch_dir = os.path.join(self.dir, "fetch")
        self._process = None
        self._owner = None
        self._log = None
        try:
            os.mkdir(self.fetch_dir, 0o700)
            # Kept open here: the log stays readable after the bridge has
            # removed its directory, for the error of a failed start.
            self._log = open(os.path.join(self.dir, "bridge.log"), "w+b")
            self._start(program, config, kind)
            self._wait_until_serving(start_timeout)
        except BaseException:
            self.close()
            raise

    def _start(self, program, config, kind):
        read_end, self._owner = os.pipe()  # neither end is inherited by other children
        try:
            # A session of its own: a Ctrl-C on the terminal reaches only this
            # program, which then closes the session itself.
            self._process = subprocess.Popen(
                [program, "--socket", self.socket, "--data-source-type", kind, "--config", config,
                 "--owner-fd", str(read_end), "--owner-dir", self.dir],
                stdin=subprocess.DEVNULL, stdout=self._log, stderr=subprocess.STDOUT, pass_fds=(read_end,),
                start_new_session=True)
        except OSError as error:
            raise errors.OperationalError(f"cannot start the bridge [program '{program}', error [{error}]]") from None
        finally:
            os.close(read_end)

    def _wait_until_serving(self, timeout):
        deadline = time.monotonic() + timeout
        channel = None
        try:
            while True:
                if self._process.poll() is not None:
                    raise errors.OperationalError(
                        f"the bridge ended during its start [exit code {self._process.returncode}]; "
                        f"its last log lines:\n{self.log_tail()}")
                if time.monotonic() > deadline:
                    raise errors.OperationalError(
                        f"the bridge did not start within {timeout:.0f} s; its last log lines:\n{self.log_tail()}")
                # The socket appears only once the server listens on it.
                if os.path.exists(self.socket):
                    if channel is None:
                        channel = grpc.insecure_channel("unix:" + self.socket)
                    try:
                        pb_grpc.JDBCBridgeStub(channel).heartbeat(empty_pb2.Empty(), timeout=5)
                        return
                    except grpc.RpcError:
                        pass
                time.sleep(0.02)
        finally:
            if channel is not None:
                channel.close()

    def log_tail(self, lines=_LOG_TAIL_LINES):
        if self._log is None:
            return ""
        self._log.flush()
        text = os.pread(self._log.fileno(), 1 << 20, max(0, os.fstat(self._log.fileno()).st_size - (1 << 20)))
        return "\n".join(text.decode(errors="replace").rstrip("\n").split("\n")[-lines:])

    @property
    def pid(self):
        return self._process.pid if self._process is not None else None

    def close(self):
        """Ends the bridge (it stops in order once its owner pipe closes) and
        removes its directory. Closing twice does nothing."""
        if self._owner is not None:
            os.close(self._owner)
            self._owner = None
        if self._process is not None:
            try:
                self._process.wait(timeout=STOP_TIMEOUT_SEC)
            except subprocess.TimeoutExpired:
                self._process.kill()
                self._process.wait()
            self._process = None
        shutil.rmtree(self.dir, ignore_errors=True)
        if self._log is not None:
            self._log.close()
            self._log = None
