"""Every column kind and NULL, read through the bridge, against the
database's own answer; parameters round-trip through both databases."""

import datetime
import subprocess
import sys

import pytest

import jdbc_bridge
from conftest import run_sql

# Column kinds, with one row of extremes, one of NULLs, one of edge values.
TABLES = {
    "postgresql": """
drop table if exists {table};
create table {table} (id integer, small smallint, whole integer, big bigint, dbl double precision,
                       num numeric(12, 2), txt varchar(100), d date, t time(3), ts timestamp(3), flag boolean);
insert into {table} values
  (1, -1, -2147483648, -9223372036854775808, 1.5, 12.25, 'O''Brien, "quoted" \\ back', '2024-03-10',
   '02:30:00', '2024-03-10 02:30:00.123', true),
  (2, null, null, null, null, null, null, null, null, null, null),
  (3, 32767, 2147483647, 9223372036854775807, -0.1, -1.10, 'emoji 😀 ünïcödé', '0001-01-01',
   '23:59:58.5', '1969-12-31 23:59:58.500', false),
  (4, 0, 0, 0, 0, 0, '', '1969-12-31', '00:00:00', '1900-01-01 00:00:00', null);
""",
    "mysql": """
drop table if exists {table};
create table {table} (id int, tiny tinyint, small smallint, whole int, big bigint, dbl double,
                       num decimal(12, 2), txt varchar(100) character set utf8mb4, d date, t time(3),
                       ts datetime(3), flag boolean);
insert into {table} values
  (1, -128, -1, -2147483648, -9223372036854775808, 1.5, 12.25, 'O''Brien, "quoted" \\\\ back', '2024-03-10',
   '02:30:00', '2024-03-10 02:30:00.123', true),
  (2, null, null, null, null, null, null, null, null, null, null, null),
  (3, 127, 32767, 2147483647, 9223372036854775807, -0.1, -1.10, 'emoji 😀 ünïcödé', '1000-01-01',
   '23:59:58.5', '1970-01-01 00:00:00.500', false),
  (4, 0, 0, 0, 0, 0, 0, '', '1969-12-31', '00:00:00', '1900-01-01 00:00:00', null);
""",
}

# The same columns as the database's client prints them, in fixed formats.
ANSWERS = {
    "postgresql": """select id, small, whole, big, dbl, num, txt, to_char(d, 'YYYY-MM-DD'),
        to_char(t, 'HH24:MI:SS.US'), to_char(ts, 'YYYY-MM-DD HH24:MI:SS.US') from py_kinds order by id""",
    "mysql": """select id, tiny, small, whole, big, dbl, num, txt, date_format(d, '%Y-%m-%d'),
        time_format(t, '%H:%i:%s.%f'), date_format(ts, '%Y-%m-%d %H:%i:%s.%f') from py_kinds order by id""",
}


def parse(kind, text):
    if text is None:
        return None
    return {
        jdbc_bridge.NUMBER: lambda: int(text) if kind.olap_type != 4 else float(text),
        jdbc_bridge.STRING: lambda: text,
        jdbc_bridge.DATETIME: lambda: {6: datetime.date.fromisoformat, 7: datetime.time.fromisoformat,
                                       8: datetime.datetime.fromisoformat}[kind.olap_type](text),
    }[next(t for t in (jdbc_bridge.NUMBER, jdbc_bridge.STRING, jdbc_bridge.DATETIME) if t == kind.olap_type)]()


def make_table(data_source, table):
    """Creates the table of column kinds under a name of the caller's, so
    that test files running at once do not replace each other's table."""
    run_sql(data_source, TABLES[data_source].format(table=table))


@pytest.fixture(scope="module")
def kinds_table(bridge):
    make_table(bridge.data_source, "py_kinds")
    return bridge


def test_every_kind_and_null_matches_the_database(kinds_table):
    bridge = kinds_table
    expected_text = run_sql(bridge.data_source, ANSWERS[bridge.data_source])
    with bridge.connect() as conn:
        cur = conn.cursor()
        cur.execute("select * from py_kinds order by id")
        rows = cur.fetchall()
        assert cur.rowcount == len(rows) == 4
        described = cur.columns
    compared = len(expected_text[0])  # every column but the boolean
    storage = [c.olap_type for c in described[:compared]]
    assert set(storage) == set(range(9)) - ({0} if bridge.data_source == "postgresql" else set())
    for row, texts in zip(rows, expected_text):
        expected = tuple(parse(kind, text) for kind, text in zip(described, texts))
        assert row[:compared] == expected
    # NULL is None in every kind; the NULL row's id is not.
    assert rows[1][0] == 2 and all(value is None for value in rows[1][1:])


def test_the_bridges_blocks_are_cut_in_bulk(kinds_table, monkeypatch):
    # The bulk decoder takes only the layout the bridge writes; should the
    # bridge's layout drift, every block would quietly take the slow path.
    from jdbc_bridge import _wire, connection

    outcomes = []
    decode = _wire.decode_block
    # Blocks this small are read cell by cell otherwise; the layout is the same.
    monkeypatch.setattr(connection, "_SMALL_BLOCK_BYTES", 0)

    def watched(buffer, members):
        try:
            result = decode(buffer, members)
        except _wire.Irregular:
            outcomes.append("irregular")
            raise
        outcomes.append("bulk")
        return result

    monkeypatch.setattr(_wire, "decode_block", watched)
    with kinds_table.connect(rows_per_fetch=3) as conn:
        cur = conn.cursor()
        cur.execute("select * from py_kinds order by id")
        assert len(cur.fetchall()) == 4
    assert outcomes == ["bulk", "bulk"]


NO_NUMPY = """
import sys
sys.modules["numpy"] = None  # import numpy fails from here on
import jdbc_bridge
from jdbc_bridge import connection
assert connection._columns is None
with jdbc_bridge.connect(*sys.argv[1:5], rows_per_fetch=3) as conn:
    cur = conn.cursor()
    cur.execute("select * from py_kinds order by id")
    print(repr(cur.fetchall()))
"""


def test_rows_without_numpy_are_the_same(kinds_table):
    database = kinds_table.database
    without = subprocess.run([sys.executable, "-c", NO_NUMPY, kinds_table.socket, database["url"], database["user"],
                              database["password"]], capture_output=True, text=True, check=False)
    assert without.returncode == 0, without.stderr
    with kinds_table.connect() as conn:
        cur = conn.cursor()
        cur.execute("select * from py_kinds order by id")
        assert without.stdout.strip() == repr(cur.fetchall())


def test_booleans_as_the_bridge_stores_them(kinds_table):
    # JDBC BIT/BOOLEAN has no kind of its own: the column is a string column
    # holding the driver's text of the value.
    with kinds_table.connect() as conn:
        cur = conn.cursor()
        cur.execute("select flag from py_kinds order by id")
        assert cur.description[0][1] == jdbc_bridge.STRING
        assert [row[0] for row in cur.fetchall()] == {
            "postgresql": ["t", None, "f", None],
            "mysql": ["1", None, "0", None],
        }[kinds_table.data_source]


def test_description(kinds_table):
    with kinds_table.connect() as conn:
        cur = conn.cursor()
        cur.execute("select id, txt, d from py_kinds")
        assert [d[0] for d in cur.description] == ["id", "txt", "d"]
        assert [d[1] for d in cur.description] == [2, 5, 6]
        assert cur.description[1][2] == 201  # display size: 2 x varchar(100) + 1
        assert cur.description[0][1] == jdbc_bridge.NUMBER and cur.description[2][1] == jdbc_bridge.DATETIME
        assert all(len(d) == 7 for d in cur.description)


TEXTS = ["O'Brien", "it''s", "back\\slash", "\\'", "quote\" and `tick`", "emoji 😀 🚀 ünïcödé", "? -- /* */",
         "", "tab\tend", "'; drop table py_kinds; --"]


def test_text_parameters_round_trip(kinds_table):
    with kinds_table.connect() as conn:
        cur = conn.cursor()
        for text in TEXTS:
            # char_length shows the database saw the very same characters.
            cur.execute("select ?, char_length(?)", (text, text))
            assert cur.fetchall() == [(text, len(text))], text


def test_typed_parameters_round_trip(kinds_table):
    with kinds_table.connect() as conn:
        cur = conn.cursor()
        cur.execute("select id from py_kinds where whole = ? or big = ? or d = ? or ts = ? or txt = ? order by id",
                    (-2147483648, 9223372036854775807, datetime.date(1969, 12, 31),
                     datetime.datetime(1900, 1, 1), "O'Brien, \"quoted\" \\ back"))
        assert cur.fetchall() == [(1,), (3,), (4,)]
        cur.execute("select count(*) from py_kinds where d is not null and d > ?", (datetime.date(2000, 1, 1),))
        assert cur.fetchone() == (1,)
        cur.execute("select count(*) from py_kinds where flag = ?", (True,))
        assert cur.fetchone() == (1,)
        # Typed: a bound NULL alone tells PostgreSQL no type.
        cur.execute("select cast(? as integer) is null", (None,))
        assert cur.fetchone()[0] in (True, 1, "t", "1")


def test_infinities_are_the_largest_and_smallest_values(postgres_bridge):
    sql = ("select 'infinity'::date, '-infinity'::date, 'infinity'::timestamp, '-infinity'::timestamp, "
           "date '2024-03-10', time '24:00:00'")
    expected = (datetime.date.max, datetime.date.min, datetime.datetime.max, datetime.datetime.min,
                datetime.date(2024, 3, 10), datetime.time(23, 59, 59, 999000))
    with postgres_bridge.connect() as conn:
        cur = conn.cursor()
        cur.execute(sql)
        assert cur.fetchall() == [expected]
        frame = jdbc_bridge.read_dataframe(conn, sql)
    as_objects = [frame.iloc[0, i] for i in range(4)]
    assert as_objects == list(expected[:4])
    assert frame.iloc[0, 4].date() == datetime.date(2024, 3, 10), "a column without infinities keeps its dtype"


def test_a_year_the_block_cannot_hold_is_an_error_naming_the_column(postgres_bridge):
    with postgres_bridge.connect() as conn:
        cur = conn.cursor()
        with pytest.raises(jdbc_bridge.DatabaseError, match=r"column 'far', value '\+40000-06-15'"):
            cur.execute("select date '40000-06-15' as far")
            cur.fetchall()
