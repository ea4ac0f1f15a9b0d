"""Placeholder scanning and parameter texts, without a bridge."""

import datetime
import decimal

import pytest

import jdbc_bridge
from jdbc_bridge import _params
from jdbc_bridge._proto import jdbc_bridge_pb2 as pb


@pytest.mark.parametrize("sql, backslash_escapes, expected", [
    ("select ?, ?", False, [7, 10]),
    ("select '?', ?", False, [12]),
    ("select 'it''s ?', ?", False, [18]),
    ('select "a?b", ?', False, [14]),
    ("select `a?b`, ?", True, [14]),
    ("select 1 -- ?\n, ?", False, [16]),
    ("select /* ? */ ?", False, [15]),
    ("select $$ ? $$, $tag$ ? $tag$, ?", False, [31]),
    ("select $1, ?", False, [11]),
    # a backslash ends nothing in standard strings, but escapes a quote in
    # the backslash dialects and in E'' strings
    (r"select 'a\', ?", False, [13]),
    (r"select 'a\', ?'", True, []),
    (r"select E'a\'?', ?", False, [16]),
    ("select 'unterminated ?", False, []),
])
def test_placeholders_outside_quotes_and_comments(sql, backslash_escapes, expected):
    assert _params.placeholder_positions(sql, backslash_escapes) == expected


@pytest.mark.parametrize("value, expected", [
    (None, None),
    (True, ("1", pb.OKT_TYPE_UINT8)),
    (False, ("0", pb.OKT_TYPE_UINT8)),
    (-9223372036854775808, ("-9223372036854775808", pb.OKT_TYPE_UINT64)),
    (0.1, ("0.1", pb.OKT_TYPE_DOUBLE)),
    (decimal.Decimal("12.25"), ("12.25", pb.OKT_TYPE_DOUBLE)),
    ("O'Brien", ("O'Brien", pb.OKT_TYPE_STRING)),
    (datetime.date(2024, 3, 10), ("2024-03-10", pb.OKT_TYPE_DATE)),
    (datetime.time(2, 30, 0, 123000), ("02:30:00.123000", pb.OKT_TYPE_TIME)),
    (datetime.datetime(2024, 3, 10, 2, 30), ("2024-03-10 02:30:00", pb.OKT_TYPE_DATETIME)),
    # an aware time stamp is sent as its UTC wall-clock time
    (datetime.datetime(2024, 3, 10, 8, 0, tzinfo=datetime.timezone(datetime.timedelta(hours=5, minutes=30))),
     ("2024-03-10 02:30:00", pb.OKT_TYPE_DATETIME)),
])
def test_value_texts(value, expected):
    assert _params.value_text(value) == expected


def test_substitution_wraps_each_value_and_writes_null():
    calls = []

    def wrap(text, value_type):
        calls.append((text, value_type))
        return f"<{text}>"

    sql = _params.substitute("select ?, '?', ? from t where x = ?", ("a", 1, None), wrap, False)
    assert sql == "select <a>, '?', <1> from t where x = NULL"
    assert calls == [("a", pb.OKT_TYPE_STRING), ("1", pb.OKT_TYPE_UINT64)]


@pytest.mark.parametrize("params", [(), (1, 2, 3), "ab", {"a": 1}, 5])
def test_wrong_parameters_are_programming_errors(params):
    with pytest.raises(jdbc_bridge.ProgrammingError):
        _params.substitute("select ?, ?", params, lambda text, value_type: text, False)


def test_unsupported_parameter_type():
    with pytest.raises(jdbc_bridge.NotSupportedError):
        _params.value_text(b"bytes")


def test_module_globals():
    assert (jdbc_bridge.apilevel, jdbc_bridge.threadsafety, jdbc_bridge.paramstyle) == ("2.0", 1, "qmark")
    assert issubclass(jdbc_bridge.ProgrammingError, jdbc_bridge.DatabaseError)
    assert issubclass(jdbc_bridge.DatabaseError, jdbc_bridge.Error)
    assert jdbc_bridge.NUMBER == pb.OKT_TYPE_UINT64 and jdbc_bridge.STRING != pb.OKT_TYPE_DOUBLE
