"""Block files: reading them in order as the bridge writes them, checking a
parsed block against its query, and the type codes of a description.

The values of the cells come from ``_values`` (cell by cell) or
``_array_values`` (from the arrays of ``_columns``).
"""

import os

from . import errors
from ._values import BINARY_JDBC_TYPES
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
        # Block 0 when the bridge sent it in a status instead of a file.
        self._inline = None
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
            if self._next == 0 and status.HasField("inline_block"):
                self._inline = status.inline_block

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
        if self._inline is not None:
            # Counted as block 0, though no file was written for it.
            block = decode(self._inline, self.members, "<block in the bridge's answer>")
            self._inline = None
        else:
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
        if self.exhausted and self._next >= self._known:
            return  # the final count is known, and every file of it was read and removed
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


# JDBC type codes (java.sql.Types) of row identifiers, and the type names
# that stand for them where the driver reports another code (PostgreSQL's oid
# and tid).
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
BINARY = _TypeSet(jdbc_types=BINARY_JDBC_TYPES)
ROWID = _TypeSet(jdbc_types=_ROWID_JDBC_TYPES, type_names=_ROWID_TYPE_NAMES)
