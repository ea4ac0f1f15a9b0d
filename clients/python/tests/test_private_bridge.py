"""Private bridges: connect() without a socket starts a bridge for the
connection, and that bridge ends with the connection or with its owner
process, however the owner ends."""

import os
import signal
import socket as socketlib
import subprocess
import sys
import tempfile
import textwrap
import time
import uuid

import pytest

import jdbc_bridge
from jdbc_bridge import _launcher
from conftest import DATABASES, bridge_program, run_sql, write_bridge_config

# A guard against a hang, not a measure of speed: the bridge stops within
# seconds; on a loaded machine the JVM's teardown may take far longer.
_GUARD_SEC = 120


@pytest.fixture(scope="module")
def config():
    directory = tempfile.mkdtemp(prefix="private-bridge-conf-")
    yield write_bridge_config(directory)
    subprocess.run(["rm", "-rf", directory], check=False)


def _private(kind, config, url=None, **options):
    database = DATABASES[kind]
    return jdbc_bridge.connect(url or database["url"], database["user"], database["password"],
                               bridge_program=bridge_program(), bridge_config=config, **options)


def _alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as stat:
            # A zombie has ended; only its parent has not looked yet.
            return stat.read().rsplit(")", 1)[1].split()[0] != "Z"
    except FileNotFoundError:
        return False


def _wait_for(predicate):
    deadline = time.monotonic() + _GUARD_SEC
    while not predicate() and time.monotonic() < deadline:
        time.sleep(0.1)
    return predicate()


def _sessions_named(application_name):
    return run_sql("postgresql", "select count(*) from pg_stat_activity where application_name = "
                                 f"'{application_name}'")[0][0]


def _address_kinds():
    """address_kinds.txt, the table the command-line client's tests read too
    (its format is described there): the known kinds, the addresses with
    their kind, and the addresses of no known kind."""
    known, kinds, unknown = [], [], []
    with open(os.environ["IZAD_ADDRESS_KINDS"], encoding="utf-8") as table:
        for line in table.read().splitlines():
            if not line or line.startswith("#"):
                continue
            if line.startswith("known: "):
                known = line[len("known: "):].split(", ")
                continue
            address, kind = line.split()
            if kind == "unknown":
                unknown.append(address)
            else:
                kinds.append((address, kind))
    return known, kinds, unknown


KNOWN_KINDS, ADDRESS_KINDS, UNKNOWN_ADDRESSES = _address_kinds()


@pytest.mark.parametrize("url,kind", ADDRESS_KINDS)
def test_kind_comes_from_the_address(url, kind):
    assert _launcher.kind_of(url) == kind


@pytest.mark.parametrize("url", UNKNOWN_ADDRESSES)
def test_unknown_scheme_is_an_error_naming_the_kinds(url):
    with pytest.raises(jdbc_bridge.ProgrammingError) as error:
        _launcher.kind_of(url)
    assert url.split("//")[0].rstrip(":") in str(error.value)
    assert KNOWN_KINDS
    for kind in KNOWN_KINDS:
        assert kind in str(error.value)
    assert tuple(KNOWN_KINDS) == _launcher.KINDS


def test_older_form_with_a_socket_first_still_names_the_socket(tmp_path):
    missing = str(tmp_path / "absent.sock")
    for call in (lambda: jdbc_bridge.connect(missing, DATABASES["postgresql"]["url"], "u", "p"),
                 lambda: jdbc_bridge.connect(DATABASES["postgresql"]["url"], "u", "p", socket=missing)):
        with pytest.raises(jdbc_bridge.OperationalError, match="absent.sock' does not exist"):
            call()


@pytest.mark.parametrize("kind", ["postgresql", "mysql"])
def test_private_connection_queries_and_leaves_nothing(kind, config):
    connection = _private(kind, config)
    bridge = connection._bridge
    pid, directory = bridge.pid, bridge.dir
    assert os.stat(directory).st_mode & 0o777 == 0o700
    cursor = connection.cursor()
    for n in (3, 1):
        cursor.execute(f"select {n} + 1 as v")
        assert cursor.fetchall() == [(n + 1,)]
    connection.close()
    assert not _alive(pid)
    assert not os.path.exists(directory)
    connection.close()  # twice does nothing


def test_kind_given_explicitly_overrides_the_address(config):
    # A postgresql address served by a mysql bridge: its driver refuses it.
    with pytest.raises(jdbc_bridge.OperationalError):
        _private("postgresql", config, data_source_type="mysql")
    with pytest.raises(jdbc_bridge.ProgrammingError, match="unknown data_source_type 'db2'"):
        _private("postgresql", config, data_source_type="db2")


def test_start_up_faults_are_clear_errors(tmp_path, config, monkeypatch):
    # A temporary directory of the test's own shows whatever is left behind.
    scratch = tmp_path / "tmp"
    scratch.mkdir()
    monkeypatch.setattr(tempfile, "tempdir", str(scratch))
    url = DATABASES["postgresql"]["url"]
    with pytest.raises(jdbc_bridge.OperationalError, match=r"bridge program not found \[bridge_program '/nonexistent"):
        jdbc_bridge.connect(url, bridge_program="/nonexistent/jdbc-bridge", bridge_config=config)
    with pytest.raises(jdbc_bridge.OperationalError, match="bridge configuration file not found .*absent.conf"):
        jdbc_bridge.connect(url, bridge_program=bridge_program(), bridge_config=str(tmp_path / "absent.conf"))
    # A bridge that dies at start-up: its own last words are in the error.
    broken = tmp_path / "broken.conf"
    broken.write_text(f'jvm.jdbc.connector.jar = "{tmp_path / "absent.jar"}"\n')
    with pytest.raises(jdbc_bridge.OperationalError) as error:
        jdbc_bridge.connect(url, bridge_program=bridge_program(), bridge_config=str(broken))
    assert "ended during its start [exit code 1]" in str(error.value)
    assert "JDBC Bridge Connector JAR not found" in str(error.value)
    assert os.listdir(scratch) == []


_OWNER_SCRIPT = textwrap.dedent("""
    import sys, time
    import jdbc_bridge
    from jdbc_bridge import _launcher
    program, config, url, user, password, stage = sys.argv[1:7]
    if stage == "start":
        # Killed while its bridge is still starting.
        bridge = _launcher.PrivateBridge.__new__(_launcher.PrivateBridge)
        import os, tempfile
        bridge.dir = tempfile.mkdtemp(prefix="jdbc-bridge.")
        bridge.socket = os.path.join(bridge.dir, "bridge.sock")
        bridge.fetch_dir = os.path.join(bridge.dir, "fetch")
        os.mkdir(bridge.fetch_dir)
        bridge._log = open(os.path.join(bridge.dir, "bridge.log"), "w+b")
        bridge._start(program, config, "postgresql")
        print(bridge.pid, bridge.dir, flush=True)
    elif stage == "connect":
        # Killed while its bridge waits for a database that never answers.
        bridge = _launcher.PrivateBridge(url, program=program, config=config)
        print(bridge.pid, bridge.dir, flush=True)
        jdbc_bridge.connect(url, user, password, socket=bridge.socket)
    else:
        connection = jdbc_bridge.connect(url, user, password, bridge_program=program, bridge_config=config,
                                         rows_per_fetch=1000)
        cursor = connection.cursor()
        cursor.execute("select g, repeat('x', 100) from generate_series(1, 10000000) g")
        assert cursor.fetchone() == (1, "x" * 100)
        print(connection._bridge.pid, connection._bridge.dir, flush=True)
    time.sleep(3600)
""")


@pytest.mark.parametrize("stage", ["start", "connect", "fetch"])
def test_bridge_ends_with_an_owner_killed(stage, config):
    """kill -9 of the owner: no bridge process, no directory and no database
    session of its own are left."""
    name = f"owner-kill-{uuid.uuid4().hex[:12]}"
    database = DATABASES["postgresql"]
    url = f"{database['url']}?ApplicationName={name}"
    silent = None
    if stage == "connect":
        # A server that takes the connection and never says a word.
        silent = socketlib.socket()
        silent.bind(("127.0.0.1", 0))
        silent.listen(1)
        url = f"jdbc:postgresql://127.0.0.1:{silent.getsockname()[1]}/none"
    owner = subprocess.Popen([sys.executable, "-c", _OWNER_SCRIPT, bridge_program(), config, url, database["user"],
                              database["password"], stage], stdout=subprocess.PIPE, text=True)
    try:
        line = owner.stdout.readline().split()
        assert len(line) == 2, "the owner did not report its bridge"
        pid, directory = int(line[0]), line[1]
        if stage == "fetch":
            assert _sessions_named(name) == "1"
        if stage == "connect":
            time.sleep(1)  # lets the connect begin; the bridge must end either way
        owner.send_signal(signal.SIGKILL)
        owner.wait()
        assert _wait_for(lambda: not _alive(pid)), "the bridge outlived its owner"
        assert not os.path.exists(directory)
        assert _wait_for(lambda: _sessions_named(name) == "0"), "the database session outlived the owner"
    finally:
        if owner.poll() is None:
            owner.kill()
            owner.wait()
        if silent is not None:
            silent.close()


def test_two_private_connections_in_one_program_are_two_bridges(config):
    first = _private("postgresql", config)
    second = _private("mysql", config)
    try:
        assert first._bridge.pid != second._bridge.pid
        assert first._bridge.dir != second._bridge.dir
        a, b = first.cursor(), second.cursor()
        # Interleaved: each result stays its own while the other runs.
        a.execute("select g from generate_series(1, 5000) g")
        b.execute("select 'second' as who")
        assert a.fetchone() == (1,)
        assert b.fetchall() == [("second",)]
        assert [row[0] for row in a.fetchall()] == list(range(2, 5001))
    finally:
        first.close()
        second.close()


_LOOP_SCRIPT = textwrap.dedent("""
    import sys
    import jdbc_bridge
    program, config, url, user, password, tag, integer = sys.argv[1:8]
    with jdbc_bridge.connect(url, user, password, bridge_program=program, bridge_config=config) as connection:
        cursor = connection.cursor()
        for n in range(200):
            cursor.execute(f"select ? as tag, cast(? as {integer}) as n", (tag, n))
            row = cursor.fetchall()
            if row != [(tag, n)]:
                sys.exit(f"statement {n}: {row!r}")
    print("done", flush=True)
""")


@pytest.mark.parametrize("kind,integer", [("postgresql", "integer"), ("mysql", "signed")])
def test_two_programs_each_with_a_private_bridge_do_not_interfere(kind, integer, config):
    database = DATABASES[kind]
    programs = [subprocess.Popen([sys.executable, "-c", _LOOP_SCRIPT, bridge_program(), config, database["url"],
                                  database["user"], database["password"], tag, integer],
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
                for tag in ("left", "right")]
    for program in programs:
        out, err = program.communicate(timeout=_GUARD_SEC * 5)
        assert (program.returncode, out) == (0, "done\n"), err


def test_a_reader_that_pauses_holds_the_bridge_at_the_bound(config):
    """The connection lets the bridge write only a few block files ahead: a
    reader that took one row of a long result finds no more than the bound
    plus the file being written on disk, however long it pauses."""
    connection = _private("postgresql", config, rows_per_fetch=1000)
    try:
        cursor = connection.cursor()
        cursor.execute("select g from generate_series(1, 200000) g")
        assert cursor.fetchone() == (1,)
        most = 0
        for _ in range(20):
            time.sleep(0.1)
            most = max(most, len(os.listdir(connection._bridge.fetch_dir)))
        assert 1 <= most <= 5  # the bound of 4, plus one being written
        assert [row[0] for row in cursor.fetchall()] == list(range(2, 200001))
    finally:
        connection.close()


def test_a_private_session_outlives_the_idle_time_out_of_its_configuration(tmp_path):
    # The configuration may set an idle time-out for shared bridges; a private
    # bridge ends with its owner instead, so a connection left idle for longer
    # keeps its session and what was set in it.
    config = write_bridge_config(str(tmp_path), ["app.session_idle_timeout_sec = 1"])
    with _private("postgresql", config) as connection:
        cursor = connection.cursor()
        cursor.execute("set application_name = 'kept over idleness'")
        time.sleep(3)
        cursor.execute("select current_setting('application_name')")
        assert cursor.fetchall() == [("kept over idleness",)]
