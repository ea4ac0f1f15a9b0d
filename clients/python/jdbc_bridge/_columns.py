"""Block files as NumPy column arrays (needs NumPy).

The arrays come from ``_wire`` when a block is laid out as the bridge writes
it, else from the block parsed by the protobuf runtime; both give the same
``_column.Column`` objects, which ``_array_values`` and the DataFrame reader
turn into their values.
"""

import numpy as np

from . import _blocks, _wire
from ._column import DATE_FIELDS, TIME_FIELDS, Column


class Block:
    """One block file's rows: ``rows`` and a ``Column`` per column."""

    __slots__ = ("rows", "columns")

    def __init__(self, rows, columns):
        self.rows = rows
        self.columns = columns


def decode_block(buffer, members, path="<bytes>"):
    """The block in ``buffer``: cut apart in bulk when it is laid out as the
    bridge writes it, else parsed and checked through the protobuf runtime."""
    try:
        return Block(*_wire.decode_block(buffer, members))
    except _wire.Irregular:
        message = _blocks.parse_checked(buffer, members, path)
        return Block(message.rows, [_column_of_message(column, member)
                                    for column, member in zip(message.columns, members)])


_STORED_INT = {"uint8": (np.uint32, np.int32), "uint16": (np.uint32, np.int32),
               "uint32": (np.uint32, np.int32), "uint64": (np.uint64, np.int64)}


def _column_of_message(column, member):
    """A parsed DataColumn as a ``Column``: the same arrays as the bulk
    path, one cell at a time."""
    values = getattr(column, member)
    n = len(values.existence)
    present = np.fromiter(values.existence, dtype=bool, count=n)
    data = values.data
    if member in _STORED_INT:
        stored, signed = _STORED_INT[member]
        return Column(member, present, np.fromiter(data, dtype=stored, count=n).view(signed))
    if member == "double":
        return Column(member, present, np.fromiter(data, dtype=np.float64, count=n))
    if member == "string":
        strings = np.empty(n, dtype=object)
        strings[:] = list(data)
        return Column(member, present, strings)
    fields = {}
    if member in ("date", "datetime"):
        dates = data if member == "date" else [v.date for v in data]
        for name in DATE_FIELDS:
            fields[name] = np.fromiter((getattr(d, name) for d in dates), dtype=np.int64, count=n)
    if member in ("time", "datetime"):
        times = data if member == "time" else [v.time for v in data]
        for name in TIME_FIELDS:
            fields[name] = np.fromiter((getattr(t, name) for t in times), dtype=np.int64, count=n)
    return Column(member, present, fields)
