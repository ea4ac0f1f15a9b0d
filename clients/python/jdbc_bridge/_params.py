"""qmark parameters.

``parameter_set`` turns a sequence of Python values into the typed values the
bridge binds to the statement's ``?`` placeholders (JDBC's own): nothing is
spliced into the SQL text. ``substitute`` is the older way, kept for callers
that build SQL text: every ``?`` outside quotes and comments becomes the SQL
literal that the bridge's ``value_wrap`` builds for the value's type."""

import datetime
import decimal
from collections.abc import Sequence
from typing import Any, Optional

from . import errors
from ._proto import jdbc_bridge_pb2 as pb


def placeholder_positions(sql, backslash_escapes):
    """Offsets of the ``?`` placeholders in ``sql``.

    Skipped: '...' literals (a doubled quote stays inside; with
    ``backslash_escapes``, as in the dialects that quote identifiers with a
    backquote, so does a backslash-escaped one), "..." and `...` identifiers,
    -- line comments, /* block comments */ and $tag$ ... $tag$ strings.
    """
    positions = []
    i, n = 0, len(sql)
    while i < n:
        c = sql[i]
        if c == "?":
            positions.append(i)
            i += 1
        elif c in "'\"`":
            i = _skip_quoted(sql, i, c, c == "'" and (backslash_escapes or _opens_escape_string(sql, i)))
        elif sql.startswith("--", i):
            end = sql.find("\n", i)
            i = n if end < 0 else end + 1
        elif sql.startswith("/*", i):
            end = sql.find("*/", i + 2)
            i = n if end < 0 else end + 2
        elif c == "$":
            i = _skip_dollar_quoted(sql, i)
        else:
            i += 1
    return positions


def _opens_escape_string(sql, quote_at):
    # E'...' (PostgreSQL) reads backslash escapes whatever the dialect default.
    return (quote_at >= 1 and sql[quote_at - 1] in "eE"
            and (quote_at == 1 or not (sql[quote_at - 2].isalnum() or sql[quote_at - 2] == "_")))


def _skip_quoted(sql, start, quote, backslash_escapes):
    i, n = start + 1, len(sql)
    while i < n:
        c = sql[i]
        if backslash_escapes and c == "\\":
            i += 2
        elif c == quote:
            if i + 1 < n and sql[i + 1] == quote:
                i += 2
            else:
                return i + 1
        else:
            i += 1
    return n


def _skip_dollar_quoted(sql, start):
    # $tag$ opens a dollar-quoted string only when the tag is empty or an
    # identifier; $1 (a positional parameter) does not.
    end = sql.find("$", start + 1)
    tag = sql[start + 1:end] if end > 0 else None
    if tag is None or (tag and not (tag[0].isalpha() or tag[0] == "_")) or \
            not all(ch.isalnum() or ch == "_" for ch in tag):
        return start + 1
    delimiter = sql[start:end + 1]
    close = sql.find(delimiter, end + 1)
    return len(sql) if close < 0 else close + len(delimiter)


def value_text(value):
    """The text form and type the bridge wraps for one Python value, or None
    for NULL (written as the keyword, no wrapping needed)."""
    if value is None:
        return None
    # bool before int: it is one. Stored as 1/0, which PostgreSQL reads as a
    # boolean literal and MariaDB as its BOOLEAN (TINYINT(1)).
    if isinstance(value, bool):
        return ("1" if value else "0"), pb.OKT_TYPE_UINT8
    if isinstance(value, int):
        return str(value), pb.OKT_TYPE_UINT64
    if isinstance(value, float):
        return repr(value), pb.OKT_TYPE_DOUBLE
    if isinstance(value, decimal.Decimal):
        return str(value), pb.OKT_TYPE_DOUBLE
    if isinstance(value, str):
        return value, pb.OKT_TYPE_STRING
    # datetime before date: it is one.
    if isinstance(value, datetime.datetime):
        if value.tzinfo is not None:
            # The bridge works in UTC wall-clock time.
            value = value.astimezone(datetime.timezone.utc).replace(tzinfo=None)
        return value.isoformat(sep=" "), pb.OKT_TYPE_DATETIME
    if isinstance(value, datetime.date):
        return value.isoformat(), pb.OKT_TYPE_DATE
    if isinstance(value, datetime.time):
        if value.tzinfo is not None:
            raise errors.NotSupportedError(f"time parameters with a time zone are not supported [{value!r}]")
        return value.isoformat(), pb.OKT_TYPE_TIME
    raise errors.NotSupportedError(f"no SQL literal for a parameter of type {type(value).__name__}")


def substitute(sql, params, wrap, backslash_escapes):
    """``sql`` with each placeholder replaced by ``wrap(text, type)`` of its
    parameter, in order."""
    if isinstance(params, (str, bytes, dict)) or not hasattr(params, "__len__"):
        raise errors.ProgrammingError(
            f"parameters must be a sequence for paramstyle qmark [got {type(params).__name__}]")
    positions = placeholder_positions(sql, backslash_escapes)
    if len(positions) != len(params):
        raise errors.ProgrammingError(
            f"wrong number of parameters [placeholders {len(positions)}, parameters {len(params)}]")
    pieces, last = [], 0
    for position, value in zip(positions, params):
        pieces.append(sql[last:position])
        text = value_text(value)
        pieces.append("NULL" if text is None else wrap(*text))
        last = position + 1
    pieces.append(sql[last:])
    return "".join(pieces)


_INT64 = (-(1 << 63), (1 << 63) - 1)
_EPOCH_DATE = datetime.date(1970, 1, 1)
_EPOCH = datetime.datetime(1970, 1, 1)
_MICROSECOND = datetime.timedelta(microseconds=1)


def require_sequence(params: Any) -> Sequence:
    if isinstance(params, (str, bytes, bytearray, dict)) or not isinstance(params, Sequence):
        raise errors.ProgrammingError(
            f"parameters must be a sequence for paramstyle qmark [got {type(params).__name__}]")
    return params


def parameter_value(value: Any) -> "pb.ParameterValue":
    """The typed value the bridge binds for one Python value."""
    if value is None:
        return pb.ParameterValue()
    # bool before int: it is one.
    if isinstance(value, bool):
        return pb.ParameterValue(boolean=value)
    if isinstance(value, int):
        if _INT64[0] <= value <= _INT64[1]:
            return pb.ParameterValue(int64=value)
        return pb.ParameterValue(decimal=str(value))
    if isinstance(value, float):
        return pb.ParameterValue(float64=value)
    if isinstance(value, decimal.Decimal):
        if not value.is_finite():
            # NaN and the infinities have no exact form; the double's are the same values.
            return pb.ParameterValue(float64=float(value))
        return pb.ParameterValue(decimal=str(value))
    if isinstance(value, str):
        return pb.ParameterValue(text=value)
    if isinstance(value, (bytes, bytearray, memoryview)):
        return pb.ParameterValue(binary=bytes(value))
    # datetime before date: it is one.
    if isinstance(value, datetime.datetime):
        if value.tzinfo is not None:
            raise errors.NotSupportedError(
                f"time stamps with a time zone are not supported: pass the wall-clock value [{value!r}]")
        return pb.ParameterValue(timestamp_micros=(value - _EPOCH) // _MICROSECOND)
    if isinstance(value, datetime.date):
        return pb.ParameterValue(date_days=(value - _EPOCH_DATE).days)
    if isinstance(value, datetime.time):
        if value.tzinfo is not None:
            raise errors.NotSupportedError(f"time parameters with a time zone are not supported [{value!r}]")
        micros = ((value.hour * 60 + value.minute) * 60 + value.second) * 1_000_000 + value.microsecond
        return pb.ParameterValue(time_micros=micros)
    raise errors.NotSupportedError(f"no parameter type for a value of type {type(value).__name__}")


def parameter_set(params: Optional[Sequence]) -> "pb.ParameterSet":
    """The typed values of one execution, in placeholder order."""
    return pb.ParameterSet(values=[parameter_value(v) for v in require_sequence(params)])
