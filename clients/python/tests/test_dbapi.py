"""DB-API 2.0 behaviours on both databases: statements without rows, rowcount,
executemany, one session per connection, typed parameters, SQLSTATE error
classes, and values that must reach the database exactly whatever its
escaping settings."""

import datetime
import decimal
import math
import os

import pytest

import jdbc_bridge
from jdbc_bridge import _blocks, _rpc


def _is_postgres(bridge):
    return bridge.data_source == "postgresql"


@pytest.fixture
def conn(bridge):
    with bridge.connect() as connection:
        yield connection


def test_statements_without_rows(conn):
    cur = conn.cursor()
    cur.execute("drop table if exists py_norows")
    assert cur.description is None
    cur.execute("create table py_norows (id int primary key, name varchar(20))")
    assert cur.description is None
    with pytest.raises(jdbc_bridge.ProgrammingError):
        cur.fetchone()
    cur.execute("insert into py_norows values (1, 'a'), (2, 'b'), (3, 'c')")
    assert cur.rowcount == 3
    for fetch in (cur.fetchone, cur.fetchall, lambda: cur.fetchmany(2)):
        with pytest.raises(jdbc_bridge.ProgrammingError):
            fetch()
    cur.execute("update py_norows set name = ? where id >= ?", ("z", 1))
    assert cur.rowcount == 3
    cur.execute("delete from py_norows where id = ?", (99,))
    assert cur.rowcount == 0
    # A select of no rows still has its columns.
    cur.execute("select id, name from py_norows where id < 0")
    assert [d[0] for d in cur.description] == ["id", "name"]
    assert cur.fetchall() == []
    assert cur.rowcount == 0
    cur.execute("drop table py_norows")
    assert cur.description is None


def test_executemany_is_one_batch_with_the_total_rowcount(conn):
    cur = conn.cursor()
    cur.execute("drop table if exists py_many")
    cur.execute("create table py_many (id int primary key, name varchar(20), note varchar(20))")
    rows = [(i, f"name {i}", None if i % 2 else "even") for i in range(500)]
    cur.executemany("insert into py_many values (?, ?, ?)", rows)
    assert cur.rowcount == 500
    cur.execute("select id, name, note from py_many order by id")
    assert cur.fetchall() == rows
    cur.executemany("update py_many set note = ? where id = ?", [("x", 1), ("y", 2), ("none", 10_000)])
    assert cur.rowcount == 2
    cur.executemany("insert into py_many values (?, ?, ?)", [])
    assert cur.rowcount == 0
    # A failing set fails the whole batch, which is rolled back.
    with pytest.raises(jdbc_bridge.IntegrityError):
        cur.executemany("insert into py_many values (?, ?, ?)", [(1000, "new", None), (1, "duplicate", None)])
    cur.execute("select count(*) from py_many")
    assert cur.fetchone() == (500,)
    cur.execute("drop table py_many")


def test_one_session_for_every_statement(bridge, conn):
    cur = conn.cursor()
    if _is_postgres(bridge):
        cur.execute("set application_name = 'bridge-session-test'")
        cur.execute("show application_name")
        assert cur.fetchone() == ("bridge-session-test",)
    else:
        cur.execute("set @bridge_session = 41")
        cur.execute("select @bridge_session + 1")
        assert cur.fetchone() == (42,)
    cur.execute("create temporary table py_temp (v int)")
    cur.execute("insert into py_temp values (?)", (7,))
    other = conn.cursor()
    other.execute("select v from py_temp")
    assert other.fetchall() == [(7,)]


def test_another_cursor_ends_the_first_result(conn):
    first, second = conn.cursor(), conn.cursor()
    first.execute("select 1 union all select 2")
    second.execute("select 3")
    with pytest.raises(jdbc_bridge.InterfaceError, match="ended by a later execute"):
        first.fetchall()
    assert second.fetchall() == [(3,)]


class _CountingRpc:
    """The connection's RPC object with a count of the calls made through it;
    ``answer_empty`` makes ``query`` answer as a bridge that does not wait for
    the start of the result does."""

    def __init__(self, rpc, answer_empty=False):
        self._rpc = rpc
        self._answer_empty = answer_empty
        self.calls = []

    def __getattr__(self, name):
        method = getattr(self._rpc, name)

        def counted(*args, **kwargs):
            self.calls.append(name)
            answer = method(*args, **kwargs)
            return type(answer)() if self._answer_empty and name == "query" else answer
        return counted


@pytest.mark.parametrize("answer_empty", [False, True], ids=["answered-by-query", "polled"])
def test_small_statements_take_one_call(bridge, conn, answer_empty):
    rpc = conn._rpc = _CountingRpc(conn._rpc, answer_empty)
    cur = conn.cursor()
    cur.execute("select ? as v, ? as w", (1, "one"))
    assert [d[0] for d in cur.description] == ["v", "w"]
    assert cur.fetchall() == [(1, "one")]
    cur.execute("create temporary table py_one_call (v int)")
    assert cur.description is None
    cur.execute("insert into py_one_call values (?), (?)", (1, 2))
    assert cur.rowcount == 2
    with pytest.raises(jdbc_bridge.ProgrammingError) as error:
        cur.execute("select no_such_column from py_one_call")
    assert error.value.sqlstate == ("42703" if _is_postgres(bridge) else "42S22")
    cur.execute("select v from py_one_call order by v")
    assert cur.fetchall() == [(1,), (2,)]
    if not answer_empty:
        assert rpc.calls == ["query"] * 5
    else:
        # Without the answer, the client polls and asks for the columns.
        assert "fetch_status" in rpc.calls and "columns_info" in rpc.calls


def test_a_one_block_result_comes_in_the_answer_as_its_file_would(bridge, tmp_path, monkeypatch):
    """A result of one block comes in the query's answer, with no block file
    written or read; the cursor gives what it gives from the file, NULLs,
    empty results and statements without rows included."""
    reads = []
    read_file = _blocks.BlockReader.read
    monkeypatch.setattr(_blocks.BlockReader, "read", lambda reader, path: reads.append(path) or read_file(reader, path))
    # sql, parameters, block files without the answer's block
    cases = [
        ("select ? as i, ? as s, ? as n, ? as d", (1, "x", None, 2.5), 1),
        ("select 1 as i from (select 1 as z) t where z = 0", None, 0),
        ("with recursive s(i) as (select 1 union all select i + 1 from s where i < 25) select i from s", None, 3),
        ("create temporary table py_inline (v int)", None, 0),
        ("insert into py_inline values (1), (2)", None, 0),
    ]

    def run_cases():
        seen = []
        with bridge.connect(rows_per_fetch=10, fetch_dir=str(tmp_path)) as conn:
            cur = conn.cursor()
            for sql, params, _ in cases:
                del reads[:]
                cur.execute(sql, params)
                files_at_answer = len(os.listdir(tmp_path))
                rows = cur.fetchall() if cur.description else None
                seen.append(((cur.description, rows, cur.rowcount), len(reads), files_at_answer))
        return seen

    inline = run_cases()
    monkeypatch.setattr(_rpc, "INLINE_BLOCK_BYTES", 0)
    files = run_cases()
    assert [result for result, _, _ in inline] == [result for result, _, _ in files]
    assert inline[0][0][1] == [(1, "x", None, 2.5)]
    assert [read for _, read, _ in files] == [blocks for _, _, blocks in cases]
    assert [read for _, read, _ in inline] == [0, 0, 3, 0, 0]
    assert inline[0][2] == 0 and files[0][2] == 1, "no file is written for the answer's block"


@pytest.mark.parametrize("sql, params, expected", [
    ("select ? < ?", (9, 10), True),
    ("select ? + ?", (9, 10), 19),
    ("select greatest(?, ?)", (9, 10), 10),
    ("select ? * 2", (2.5,), 5.0),
    ("select cast(? as integer) is null", (None,), True),
])
def test_numbers_bind_as_numbers(conn, sql, params, expected):
    cur = conn.cursor()
    cur.execute(sql, params)
    value = cur.fetchone()[0]
    if isinstance(expected, bool):
        assert value in ((True, "t", 1, "1") if expected else (False, "f", 0, "0"))
    else:
        assert value == expected


def test_strings_cannot_break_out_of_their_parameter(conn):
    cur = conn.cursor()
    cur.execute("select count(*) from (select 'secret' as s) t where s = ? and s = ?", ("x\\", " or true --"))
    assert cur.fetchone() == (0,)


def test_arraysize_null_and_iteration(conn):
    cur = conn.cursor()
    assert cur.arraysize == 1
    cur.execute("select 1 union all select 2 union all select 3")
    assert cur.fetchmany() == [(1,)]
    cur.arraysize = 5
    assert cur.fetchmany() == [(2,), (3,)]
    assert cur.fetchone() is None
    assert cur.rowcount == 3
    cur.execute("select null")
    assert cur.fetchall() == [(None,)]
    cur.execute("select 4 union all select 5")
    assert list(cur) == [(4,), (5,)]


def test_exceptions_on_the_connection_and_a_closed_cursor(conn):
    for name in ("Warning", "Error", "InterfaceError", "DatabaseError", "DataError", "OperationalError",
                 "IntegrityError", "InternalError", "ProgrammingError", "NotSupportedError"):
        assert getattr(conn, name) is getattr(jdbc_bridge, name)
    cur = conn.cursor()
    cur.close()
    with pytest.raises(jdbc_bridge.InterfaceError):
        cur.execute("select 1")
    with pytest.raises(jdbc_bridge.InterfaceError):
        cur.fetchone()


def test_type_objects(bridge, conn):
    cur = conn.cursor()
    binary = "bytea" if _is_postgres(bridge) else "binary(2)"
    cur.execute(f"select cast(? as {binary}), 'text', 1, current_date", (jdbc_bridge.Binary(b"\x00\x01"),))
    codes = [d[1] for d in cur.description]
    assert codes[0] == jdbc_bridge.BINARY and codes[1] != jdbc_bridge.BINARY
    assert codes[1] == jdbc_bridge.STRING and codes[2] == jdbc_bridge.NUMBER and codes[3] == jdbc_bridge.DATETIME
    assert all(code != jdbc_bridge.ROWID for code in codes)
    if _is_postgres(bridge):
        cur.execute("select ctid, oid from pg_class limit 1")
        assert all(d[1] == jdbc_bridge.ROWID for d in cur.description)


# Failures a user makes, with the class PEP 249 names for each. None: the
# database does not fail on it (MariaDB gives NULL and a warning for a bad
# cast, and its error for a bad value stored carries the general SQLSTATE
# HY000, which tells no class).
USER_ERRORS = [
    # case, PostgreSQL SQL, MariaDB SQL, params, PEP 249 class
    ("syntax error", "selct 1", "selct 1", None, jdbc_bridge.ProgrammingError),
    ("undefined table", "select * from py_missing_table", "select * from py_missing_table", None,
     jdbc_bridge.ProgrammingError),
    ("undefined column", "select py_missing_column", "select py_missing_column", None,
     jdbc_bridge.ProgrammingError),
    ("unique violation", "insert into py_errors values (1, 'x')", "insert into py_errors values (1, 'x')", None,
     jdbc_bridge.IntegrityError),
    ("not-null violation", "insert into py_errors values (2, null)", "insert into py_errors values (2, null)",
     None, jdbc_bridge.IntegrityError),
    # MariaDB fails on these only when storing, in its default strict mode.
    ("division by zero", "select 1 / 0", "insert into py_errors values (1 / 0, 'x')", None, jdbc_bridge.DataError),
    ("bad cast", "select cast('abc' as integer)", None, None, jdbc_bridge.DataError),
    ("numeric overflow", "select cast(100000 as smallint)", "insert into py_errors values (99999999999, 'x')", None,
     jdbc_bridge.DataError),
    ("wrong parameter count", "select ?, ?", "select ?, ?", (1,), jdbc_bridge.ProgrammingError),
]


@pytest.mark.parametrize("case, pg_sql, maria_sql, params, expected", USER_ERRORS, ids=[c[0] for c in USER_ERRORS])
def test_user_errors_raise_the_class_pep_249_names(bridge, conn, case, pg_sql, maria_sql, params, expected):
    sql = pg_sql if _is_postgres(bridge) else maria_sql
    if sql is None:
        pytest.skip(f"{bridge.data_source} does not fail on a {case}")
    cur = conn.cursor()
    cur.execute("drop table if exists py_errors")
    cur.execute("create table py_errors (id int primary key, name varchar(10) not null)")
    cur.execute("insert into py_errors values (1, 'one')")
    with pytest.raises(jdbc_bridge.DatabaseError) as raised:
        cur.execute(sql, params)
    error = raised.value
    assert type(error) is expected, (case, type(error), error.sqlstate, str(error))
    assert error.sqlstate and len(error.sqlstate) == 5
    # The database's own message, not the bridge's chain of contexts.
    assert "java exception occurred" not in str(error) and "fetch failed" not in str(error)
    assert error.database_message == str(error)
    # The session carries on after the failure.
    cur.execute("select count(*) from py_errors")
    assert cur.fetchone() == (1,)


def test_sqlstate_and_vendor_code_of_a_database_error(bridge, conn):
    cur = conn.cursor()
    with pytest.raises(jdbc_bridge.ProgrammingError) as raised:
        cur.execute("select * from py_missing_table")
    if _is_postgres(bridge):
        assert raised.value.sqlstate == "42P01"
    else:
        assert (raised.value.sqlstate, raised.value.vendor_code) == ("42S02", 1146)
    assert "py_missing_table" in raised.value.database_message
    assert "py_missing_table" in raised.value.bridge_message


# Values that must reach the database and come back exactly.
TEXTS = [
    "O'Brien", "''", "\\", "back\\slash\\", "\\'", "x\\", "$$", "$tag$ body $tag$", "-- comment", "/* comment */",
    "quote\" and `tick`", "emoji 😀 🚀", "ünïcödé", "? and ?", "'; drop table py_errors; --", "tab\tline\nend",
]
INTEGERS = [0, 1, -1, 127, -128, 255, 32767, -32768, 65535, 2147483647, -2147483648, 4294967295,
            9223372036854775807, -9223372036854775808]
DECIMALS = ["12345678901234567890123456789012345678", "-0.1234567890123456789012345678901234567",
            "99999999999999999999.999999999999999999", "0.000000000000000000000000000000000001"]

PG_SETTINGS = ["set standard_conforming_strings = on", "set standard_conforming_strings = off"]
MARIA_SETTINGS = ["set sql_mode = ''", "set sql_mode = 'NO_BACKSLASH_ESCAPES'"]


@pytest.fixture(params=[0, 1], ids=["escapes-standard", "escapes-backslash"])
def escaping(request, bridge, conn):
    """The connection under one of the two escaping settings of its database:
    PostgreSQL's standard_conforming_strings on and off, MariaDB's
    NO_BACKSLASH_ESCAPES on and off."""
    settings = PG_SETTINGS if _is_postgres(bridge) else MARIA_SETTINGS
    conn.cursor().execute(settings[request.param])
    return conn


def _as_text(bridge):
    return "cast(? as text)" if _is_postgres(bridge) else "cast(? as char)"


def test_texts_round_trip(bridge, escaping):
    cur = escaping.cursor()
    for text in TEXTS:
        cur.execute("select ?, char_length(?)", (text, text))
        assert cur.fetchall() == [(text, len(text))], text
        cur.execute("select count(*) from (select 1 as one) t where ? = ?", (text, text + "x"))
        assert cur.fetchone() == (0,), text


def test_large_text_round_trips(escaping):
    cur = escaping.cursor()
    text = ("ab'\\$😀" * 200_000)[:1_000_000]
    cur.execute("select ?", (text,))
    assert cur.fetchone() == (text,)


def test_nul_in_a_text(bridge, escaping):
    cur = escaping.cursor()
    if _is_postgres(bridge):
        with pytest.raises(jdbc_bridge.DatabaseError) as raised:
            cur.execute("select ?", ("a\x00b",))
        assert raised.value.sqlstate
    else:
        cur.execute("select ?, char_length(?)", ("a\x00b", "a\x00b"))
        assert cur.fetchone() == ("a\x00b", 3)


def test_every_byte_value_round_trips(bridge, escaping):
    cur = escaping.cursor()
    data = bytes(range(256))
    hex_of = "encode(?, 'hex')" if _is_postgres(bridge) else "lower(hex(?))"
    cur.execute(f"select {hex_of}, length(?)", (data, data))
    assert cur.fetchone() == (data.hex(), 256)
    # And back as bytes from a binary column, NULL and empty included.
    binary = "bytea" if _is_postgres(bridge) else "binary(256)"
    cur.execute(f"select cast(? as {binary}), cast(? as {binary}), ?", (data, None, b""))
    row = cur.fetchone()
    assert row[0] == data and row[1] is None
    # An empty value: bytes where the database types it binary, its text where not.
    assert row[2] in (b"", "")


def test_integer_extremes_round_trip(escaping):
    cur = escaping.cursor()
    for value in INTEGERS:
        cur.execute("select ?", (value,))
        assert cur.fetchone() == (value,), value


def test_decimals_keep_every_digit(bridge, escaping):
    cur = escaping.cursor()
    for text in DECIMALS:
        cur.execute(f"select {_as_text(bridge)}", (decimal.Decimal(text),))
        assert decimal.Decimal(cur.fetchone()[0]) == decimal.Decimal(text), text
    # An int beyond 64 bits goes as an exact decimal too.
    cur.execute(f"select {_as_text(bridge)}", (10**30 + 7,))
    assert int(decimal.Decimal(cur.fetchone()[0])) == 10**30 + 7


def test_nan_and_infinities(bridge, escaping):
    cur = escaping.cursor()
    values = [math.nan, math.inf, -math.inf]
    if _is_postgres(bridge):
        for value in values:
            cur.execute("select ?", (value,))
            got = cur.fetchone()[0]
            assert (math.isnan(got) if math.isnan(value) else got == value), value
    else:
        # MariaDB has no such doubles: a clear error, never another value.
        for value in values:
            with pytest.raises(jdbc_bridge.DatabaseError):
                cur.execute("select ?", (value,))
                cur.fetchall()


def test_dates_and_times_round_trip(bridge, escaping):
    cur = escaping.cursor()
    values = (datetime.date(1969, 12, 31), datetime.time(23, 59, 58), datetime.datetime(1900, 1, 1, 0, 0, 1),
              datetime.datetime(2024, 3, 10, 2, 30))
    cur.execute("select cast(? as date), cast(? as time), cast(? as timestamp), cast(? as timestamp)"
                .replace("timestamp", "timestamp" if _is_postgres(bridge) else "datetime"), values)
    assert cur.fetchone() == values


def test_parameters_the_client_refuses():
    from jdbc_bridge import _params

    for params in ("ab", {"a": 1}, 5):
        with pytest.raises(jdbc_bridge.ProgrammingError):
            _params.parameter_set(params)
    for value in (object(), datetime.datetime(2024, 1, 1, tzinfo=datetime.timezone.utc)):
        with pytest.raises(jdbc_bridge.NotSupportedError):
            _params.parameter_set((value,))
