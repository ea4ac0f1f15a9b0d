"""Block files: reading them in order as the bridge writes them, and turning
their columns into Python values.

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
"""

import datetime
import os

from . import errors
from ._proto import data_block_pb2 as blocks
from ._proto import jdbc_bridge_pb2 as pb

# The oneof member of DataColumn that holds each OlapDataType (0 to 8).
MEMBER_BY_TYPE = ("uint8", "uint16", "uint32", "uint64", "double", "string", "date", "time", "datetime")


def member_of(olap_type):
    if not 0 <= olap_type < len(MEMBER_BY_TYPE):
        raise errors.InterfaceError(f"column of unknown storage type [{olap_type}]")
    return MEMBER_BY_TYPE[olap_type]


def block_path(directory, prefix, number):
    return os.path.join(directory, f"{prefix}.{number}")


class BlockReader:
    """Reads block files into one buffer kept from file to file: the blocks of
    a query are alike in size, and a fresh buffer per file costs fresh pages
    each time. What a file read returns is valid until the next read."""

    def __init__(self):
        self._buffer = bytearray()

    def read(self, path):
        try:
            with open(path, "rb", buffering=0) as file:
                size = os.fstat(file.fileno()).st_size
                if len(self._buffer) < size:
                    self._buffer = bytearray(size)
                view = memoryview(self._buffer)[:size]
                filled = 0
                while filled < size and (count := file.readinto(view[filled:])):
                    filled += count
                return view[:filled]
        except OSError as error:
            raise errors.OperationalError(f"cannot read block file [{path}, {error.strerror}]") from None


def parse_checked(buffer, members, path):
    """Parses one block file through the protobuf runtime and checks it
    against the columns of the query."""
    block = blocks.DataBlock()
    try:
        block.ParseFromString(buffer)
    except Exception as error:  # a DecodeError, whose module path differs by backend
        raise errors.InterfaceError(f"block file does not decode [{path}, {error}]") from None
    if len(block.columns) != len(members):
        raise errors.InterfaceError(
            f"block file does not match the query [{path}, columns {len(block.columns)}, expected {len(members)}]")
    for index, (column, member) in enumerate(zip(block.columns, members)):
        if column.WhichOneof("ColumnData") != member:
            raise errors.InterfaceError(f"block file does not match the query [{path}, column {index}]")
        values = getattr(column, member)
        if len(values.data) != block.rows or len(values.existence) != block.rows:
            raise errors.InterfaceError(f"block file has a short column [{path}, column {index}]")
    return block


class BlockStream:
    """The blocks of one query, in order, as the bridge writes them.

    Polls ``fetch_status`` (a long poll) for the count of complete files,
    reads each file once and removes it, so that only one block is held at a
    time whatever the size of the result.
    """

    def __init__(self, rpc, directory, prefix, receipt_every=0):
        self._rpc = rpc
        # With a bound on the files the bridge writes ahead, the files taken
        # are also reported every ``receipt_every`` files, not only once every
        # known file is read: the bridge then writes on meanwhile instead of
        # waiting for this reader, and this reader for the bridge, in turn.
        self._receipt_every = receipt_every
        self._directory = directory
        self._prefix = prefix
        self.members = None  # oneof members of the columns, once described
        self._known = 0
        self._next = 0
        self.exhausted = False
        self.rows_read = 0
        # The rows a statement without a result set changed, once it has ended.
        self.update_count = None
        self._reader = BlockReader()

    def _poll(self):
        self.take_status(self._rpc.fetch_status(self._known))

    def take_status(self, status):
        """Takes in a fetch status (of fetch_status, or the one the query's
        answer carried)."""
        self._known = max(self._known, status.fetched_files)
        # The bridge reads the count and the end together, and marks the end
        # only once every file is counted: the count of a finished fetch is
        # its last.
        if status.fetch_finished:
            self.exhausted = True
            if status.HasField("update_count"):
                self.update_count = status.update_count

    def drain(self):
        """Waits for the end of a fetch whose rows nobody wants any more,
        removing its files as they come. Its failure, if any, is not raised:
        the result was given up."""
        try:
            while not self.exhausted:
                self._poll()
                while self._next < self._known:
                    remove_quietly(block_path(self._directory, self._prefix, self._next))
                    self._next += 1
        except errors.Error:
            pass

    def wait_for_start(self):
        """Returns once the first block exists or the query has ended; a
        failed query raises here."""
        while self._known == 0 and not self.exhausted:
            self._poll()

    def next_block(self, decode):
        """The next block decoded by ``decode(buffer, members, path)``, which
        returns an object with ``rows``; None after the last block."""
        while self._next >= self._known:
            if self.exhausted:
                return None
            self._poll()
        path = block_path(self._directory, self._prefix, self._next)
        block = decode(self._reader.read(path), self.members, path)
        remove_quietly(path)
        self._next += 1
        self.rows_read += block.rows
        # Further files are already counted, so the answer comes at once.
        if self._receipt_every and self._next % self._receipt_every == 0 and self._next < self._known:
            self._known = max(self._known, self._rpc.fetch_status(self._next).fetched_files)
        return block

    def discard_files(self):
        """Removes the files this query left (after its fetch has stopped)."""
        number = self._next
        while True:
            path = block_path(self._directory, self._prefix, number)
            if not os.path.exists(path):
                break
            remove_quietly(path)
            number += 1


def remove_quietly(path):
    try:
        os.remove(path)
    except FileNotFoundError:
        pass


# --- Python values -----------------------------------------------------------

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
    return [i for i, column in enumerate(columns) if column.type in _BINARY_JDBC_TYPES]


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


# JDBC type codes (java.sql.Types) of the columns that carry binary data,
# and of row identifiers; and the type names that stand for row identifiers
# where the driver reports another code (PostgreSQL's oid and tid).
_BINARY_JDBC_TYPES = frozenset({-2, -3, -4, 2004})  # BINARY, VARBINARY, LONGVARBINARY, BLOB
_ROWID_JDBC_TYPES = frozenset({-8})                  # ROWID
_ROWID_TYPE_NAMES = frozenset({"oid", "tid", "rowid", "urowid"})


class TypeCode(int):
    """A description's type code: the bridge's storage type of the column
    (an ``int``, an OlapDataType), which also knows the column's JDBC type
    code and type name, so that ``BINARY`` and ``ROWID`` can match it."""

    def __new__(cls, column):
        code = super().__new__(cls, column.olap_type)
        code.jdbc_type = column.type
        code.type_name = column.typename
        return code


# Type objects of PEP 249, compared against description type codes: by
# storage type, or for BINARY and ROWID by the column's JDBC type.
class _TypeSet(frozenset):
    def __new__(cls, storage_types=(), jdbc_types=(), type_names=()):
        self = super().__new__(cls, storage_types)
        self.jdbc_types = frozenset(jdbc_types)
        self.type_names = frozenset(type_names)
        return self

    def __eq__(self, other):
        if isinstance(other, TypeCode) and (self.jdbc_types or self.type_names):
            return other.jdbc_type in self.jdbc_types or other.type_name.lower() in self.type_names
        if isinstance(other, int):
            return other in self
        return frozenset.__eq__(self, other)

    def __ne__(self, other):
        return not self.__eq__(other)

    __hash__ = frozenset.__hash__


STRING = _TypeSet({pb.OKT_TYPE_STRING})
NUMBER = _TypeSet({pb.OKT_TYPE_UINT8, pb.OKT_TYPE_UINT16, pb.OKT_TYPE_UINT32, pb.OKT_TYPE_UINT64,
                   pb.OKT_TYPE_DOUBLE})
DATETIME = _TypeSet({pb.OKT_TYPE_DATE, pb.OKT_TYPE_TIME, pb.OKT_TYPE_DATETIME})
BINARY = _TypeSet(jdbc_types=_BINARY_JDBC_TYPES)
ROWID = _TypeSet(jdbc_types=_ROWID_JDBC_TYPES, type_names=_ROWID_TYPE_NAMES)
