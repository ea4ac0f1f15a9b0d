"""Python values of block cells, one cell at a time (no NumPy needed).

What the bridge stores, and what comes out here:

* integer kinds (``uint8`` to ``uint64``) carry the bit pattern of the
  database's signed integer; they come back as signed ``int`` (-1 stays -1);
* ``double`` as ``float`` (NUMERIC and DECIMAL included);
* ``string`` as ``str`` (every type without a kind of its own: booleans,
  TIMESTAMP WITH TIME ZONE, UUID, ... arrive as the driver's text of them),
  except columns of binary JDBC types, which the bridge sends as hexadecimal
  text and a cursor gives as ``bytes``;
* ``date``, ``time``, ``datetime`` as naive ``datetime.date``, ``time`` and
  ``datetime`` holding the database's wall-clock value (milliseconds);
  PostgreSQL's ``infinity`` and ``-infinity``, which the bridge writes as the
  latest and earliest value a block holds (32767-12-31 23:59:59.999 and
  -32768-01-01 00:00:00.000), as ``date.max``/``date.min`` and
  ``datetime.max``/``datetime.min``; other years outside 1 to 9999 raise
  ``DataError``; a time of ``24:00:00`` arrives as 23:59:59.999;
* a cell whose existence flag is false as ``None``.

``_array_values`` gives the same values from a block's arrays.
"""

import datetime

from . import errors

_SIGN_32 = 1 << 31
_WRAP_32 = 1 << 32
_SIGN_64 = 1 << 63
_WRAP_64 = 1 << 64


def _signed(data, sign, wrap):
    return [v - wrap if v >= sign else v for v in data]


# The latest and earliest instants a block holds: how the bridge writes
# PostgreSQL's infinity and -infinity. As (year, month, day) and as
# (hour, minute, second, millisecond).
LATEST_DATE = (32767, 12, 31)
EARLIEST_DATE = (-32768, 1, 1)
LATEST_TIME = (23, 59, 59, 999)
EARLIEST_TIME = (0, 0, 0, 0)


def infinite_date(year, month, day):
    """date.max or date.min for the bridge's infinities, else None."""
    if (year, month, day) == LATEST_DATE:
        return datetime.date.max
    if (year, month, day) == EARLIEST_DATE:
        return datetime.date.min
    return None


def infinite_datetime(year, month, day, hour, minute, second, millisecond):
    """datetime.max or datetime.min for the bridge's infinities, else None."""
    if (year, month, day) == LATEST_DATE and (hour, minute, second, millisecond) == LATEST_TIME:
        return datetime.datetime.max
    if (year, month, day) == EARLIEST_DATE and (hour, minute, second, millisecond) == EARLIEST_TIME:
        return datetime.datetime.min
    return None


def _date(d):
    infinite = infinite_date(d.year, d.month, d.day)
    if infinite is not None:
        return infinite
    try:
        return datetime.date(d.year, d.month, d.day)
    except ValueError:
        raise errors.DataError(f"date outside what Python represents [{d.year}-{d.month}-{d.day}]") from None


def _time(t):
    try:
        return datetime.time(t.hour, t.minute, t.second, t.millisecond * 1000)
    except ValueError:
        raise errors.DataError(
            f"time outside what Python represents [{t.hour}:{t.minute}:{t.second}.{t.millisecond}]") from None


def _datetime(v):
    d, t = v.date, v.time
    infinite = infinite_datetime(d.year, d.month, d.day, t.hour, t.minute, t.second, t.millisecond)
    if infinite is not None:
        return infinite
    try:
        return datetime.datetime(d.year, d.month, d.day, t.hour, t.minute, t.second, t.millisecond * 1000)
    except ValueError:
        raise errors.DataError(f"datetime outside what Python represents [{d.year}-{d.month}-{d.day}"
                               f" {t.hour}:{t.minute}:{t.second}.{t.millisecond}]") from None


def _python_values(member, values):
    data = values.data
    if member in ("uint8", "uint16", "uint32"):
        return _signed(data, _SIGN_32, _WRAP_32)
    if member == "uint64":
        return _signed(data, _SIGN_64, _WRAP_64)
    if member in ("double", "string"):
        return list(data)
    if member == "date":
        return [_date(d) if present else None for d, present in zip(data, values.existence)]
    if member == "time":
        return [_time(t) if present else None for t, present in zip(data, values.existence)]
    if member == "datetime":
        return [_datetime(v) if present else None for v, present in zip(data, values.existence)]
    raise errors.InterfaceError(f"unhandled column kind [{member}]")


def python_column(column, member):
    values = getattr(column, member)
    result = _python_values(member, values)
    existence = values.existence
    if not all(existence):
        result = [v if present else None for v, present in zip(result, existence)]
    return result


def message_rows(block, members):
    """The rows of a parsed block as tuples of Python values, cell by cell
    (the way when NumPy is missing)."""
    if not members:
        return [()] * block.rows
    columns = [python_column(column, member) for column, member in zip(block.columns, members)]
    return list(zip(*columns))


def binary_columns(columns):
    """Indexes of the columns of binary JDBC types, which the bridge sends as
    hexadecimal text (``\\x`` and two digits per byte)."""
    return [i for i, column in enumerate(columns) if column.type in BINARY_JDBC_TYPES]


def _bytes_of(text):
    if text is None or not text.startswith("\\x"):
        return text
    return bytes.fromhex(text[2:])


def with_bytes(rows, indexes):
    """Rows with the hexadecimal text of the binary columns made ``bytes``."""
    if not indexes:
        return rows
    out = []
    for row in rows:
        cells = list(row)
        for i in indexes:
            cells[i] = _bytes_of(cells[i])
        out.append(tuple(cells))
    return out


# JDBC type codes (java.sql.Types) of the columns that carry binary data.
BINARY_JDBC_TYPES = frozenset({-2, -3, -4, 2004})  # BINARY, VARBINARY, LONGVARBINARY, BLOB
