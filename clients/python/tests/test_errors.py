"""Each failure raises its PEP 249 class with the bridge's own text."""

import gc
import os
import socket
import subprocess
import sys
import tempfile

import pytest

import jdbc_bridge
from conftest import DATABASES


def test_unreachable_bridge_is_an_operational_error(tmp_path):
    url = DATABASES["postgresql"]["url"]
    with pytest.raises(jdbc_bridge.OperationalError, match="does not exist"):
        jdbc_bridge.connect(str(tmp_path / "missing.sock"), url)
    # A socket file with nobody listening behind it.
    dead = tmp_path / "dead.sock"
    listener = socket.socket(socket.AF_UNIX)
    listener.bind(str(dead))
    listener.close()
    with pytest.raises(jdbc_bridge.OperationalError, match="cannot be reached"):
        jdbc_bridge.connect(str(dead), url)


def test_refused_state_is_an_interface_error(bridge):
    with bridge.connect():
        # The bridge serves one session: a second one is refused.
        with pytest.raises(jdbc_bridge.InterfaceError,
                           match="Configuration can be changed only during startup/reset application state"):
            bridge.connect()


def test_bad_login_is_an_operational_error(bridge):
    database = bridge.database
    with pytest.raises(jdbc_bridge.OperationalError) as error:
        jdbc_bridge.connect(bridge.socket, database["url"], database["user"], "wrong-password")
    assert "wrong-password" not in str(error.value)
    assert str(error.value)


def test_failed_query_is_a_database_error_with_the_driver_text(bridge):
    with bridge.connect() as conn:
        cur = conn.cursor()
        with pytest.raises(jdbc_bridge.DatabaseError, match="no_such_table"):
            cur.execute("select * from no_such_table")
        # The connection is usable after the failure.
        cur.execute("select 1")
        assert cur.fetchall() == [(1,)]


def test_misuse(bridge):
    with bridge.connect() as conn:
        cur = conn.cursor()
        with pytest.raises(jdbc_bridge.ProgrammingError, match="execute a query first"):
            cur.fetchone()
        with pytest.raises(jdbc_bridge.ProgrammingError, match="wrong number of parameters"):
            cur.execute("select ?, ?", (1,))
        with pytest.raises(jdbc_bridge.NotSupportedError):
            conn.rollback()
        conn.commit()  # nothing pending: a no-op
        cur.close()
        with pytest.raises(jdbc_bridge.InterfaceError, match="cursor is closed"):
            cur.execute("select 1")
    with pytest.raises(jdbc_bridge.InterfaceError, match="connection is closed"):
        conn.cursor()
    conn.close()  # twice is fine


def test_private_directory_is_removed_on_close(bridge):
    conn = bridge.connect()
    directory = conn._fetch_dir
    cur = conn.cursor()
    cur.execute("select 1")
    assert os.path.isdir(directory)
    conn.close()
    assert not os.path.exists(directory)


def test_private_directory_goes_with_a_connection_never_closed(bridge):
    from google.protobuf import empty_pb2

    conn = bridge.connect()
    directory = conn._fetch_dir
    conn.cursor().execute("select 1")
    del conn
    gc.collect()
    assert not os.path.exists(directory)
    bridge.stub.close(empty_pb2.Empty(), timeout=30)  # the session a dropped connection leaves
    # ... and with one left open when the interpreter ends.
    script = ("import sys, jdbc_bridge\n"
              "conn = jdbc_bridge.connect(*sys.argv[1:])\n"
              "conn.cursor().execute('select 1')\n"
              "print(conn._fetch_dir)\n")
    database = bridge.database
    run = subprocess.run([sys.executable, "-c", script, bridge.socket, database["url"], database["user"],
                          database["password"]], capture_output=True, text=True, timeout=120, check=False)
    bridge.stub.close(empty_pb2.Empty(), timeout=30)
    assert run.returncode == 0, run.stderr
    assert run.stdout.strip().startswith(os.path.join(tempfile.gettempdir(), "jdbc-bridge-python."))
    assert not os.path.exists(run.stdout.strip())


def test_date_python_cannot_hold_is_a_data_error(postgres_bridge):
    with postgres_bridge.connect() as conn:
        cur = conn.cursor()
        cur.execute("select date '0001-01-01 BC' as d")
        with pytest.raises(jdbc_bridge.DataError, match="date outside what Python represents"):
            cur.fetchall()
