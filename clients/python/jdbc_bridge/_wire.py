"""Block files cut straight from their bytes into NumPy arrays.

Parsing a block through the protobuf runtime makes a message object for every
date, time and timestamp cell, and reading the fields back costs a Python
call each: at 20,480 rows a block that was most of the time a DataFrame took.
The bridge writes a block in one layout (fields in number order, numbers
packed, zero fields left out, the existence flags last), and in that layout a
column falls apart with a few NumPy operations over all its cells at once (a
date or time column one field of every cell at a time; in any other layout a
few kilobytes at a time).

Only that layout is taken here, and every step checks that the bytes are in
it. Whatever else a valid encoder may produce (unpacked numbers, other field
orders, unknown fields, a oneof given twice) raises ``Irregular``; the caller
then parses the block with the protobuf runtime, so the values never depend on
the layout. Truncated or corrupt bytes raise ``Irregular`` as well and get the
runtime's own diagnosis.
"""

import numpy as np

from ._column import Column
from ._proto import data_block_pb2 as blocks
from ._schema import (COLUMNS_NUMBER, DATA_NUMBER, DATE_FIELDS, DATE_PART_NUMBER, EXISTENCE_NUMBER, MEMBER_NUMBER,
                      ROWS_NUMBER, TIME_FIELDS, TIME_PART_NUMBER, ZIGZAG_FIELDS)

# The wire types of the protobuf encoding the bridge's layout uses.
_LENGTH_DELIMITED = 2
_VARINT = 0


def _tag(number, wire):
    return number << 3 | wire


# The tag before a column's existence flags, and before each cell of a date,
# time or timestamp column.
_EXISTENCE_TAG = _tag(EXISTENCE_NUMBER, _LENGTH_DELIMITED)
_CELL_TAG = _tag(DATA_NUMBER, _LENGTH_DELIMITED)


class Irregular(Exception):
    """The bytes are not in the bridge's layout; parse them the general way."""


def decode_block(buffer, members):
    """Returns (rows, [Column]) of the block in ``buffer`` (bytes-like);
    the arrays do not refer to ``buffer``, which may then be reused."""
    rows, column_spans = _block_fields(buffer)
    if rows < 1 or len(column_spans) != len(members):
        raise Irregular
    columns = []
    for (begin, end), member in zip(column_spans, members):
        number, (start, stop) = _only_field(buffer, begin, end)
        if number != MEMBER_NUMBER[member]:
            raise Irregular
        columns.append(_COLUMN_READERS[member](buffer, start, stop, rows, member))
    return rows, columns


# --- the message levels, walked in Python (a few dozen fields a block) -------

def _varint(buffer, pos, end):
    result = shift = 0
    while True:
        if pos >= end or shift > 63:
            raise Irregular
        byte = buffer[pos]
        pos += 1
        result |= (byte & 0x7F) << shift
        if byte < 0x80:
            return result, pos
        shift += 7


def _fields(buffer, begin, end):
    """(number, wire type, value) of each field of a message; the value of a
    length-delimited field is the (begin, end) of its bytes."""
    pos = begin
    while pos < end:
        tag, pos = _varint(buffer, pos, end)
        wire = tag & 7
        if wire == _VARINT:
            value, pos = _varint(buffer, pos, end)
        elif wire == _LENGTH_DELIMITED:
            length, pos = _varint(buffer, pos, end)
            if length > end - pos:
                raise Irregular
            value = (pos, pos + length)
            pos += length
        else:
            raise Irregular
        yield tag >> 3, wire, value


def _block_fields(buffer):
    rows, columns = None, []
    for number, wire, value in _fields(buffer, 0, len(buffer)):
        if number == ROWS_NUMBER and wire == _VARINT and not columns:
            rows = value
        elif number == COLUMNS_NUMBER and wire == _LENGTH_DELIMITED and rows is not None:
            columns.append(value)
        else:
            raise Irregular
    if rows is None:
        raise Irregular
    return rows, columns


def _only_field(buffer, begin, end):
    fields = list(_fields(buffer, begin, end))
    if len(fields) != 1 or fields[0][1] != _LENGTH_DELIMITED:
        raise Irregular
    return fields[0][0], fields[0][2]


_PACKED_PAIR = [(DATA_NUMBER, _LENGTH_DELIMITED), (EXISTENCE_NUMBER, _LENGTH_DELIMITED)]


def _packed_pair(buffer, begin, end):
    """The spans of the packed ``data`` and ``existence``, each given once and
    in that order."""
    fields = list(_fields(buffer, begin, end))
    if len(fields) != 2 or [(n, w) for n, w, _ in fields] != _PACKED_PAIR:
        raise Irregular
    return fields[0][2], fields[1][2]


# --- packed numbers, in bulk -------------------------------------------------

def _varints(raw, ends, longest_allowed):
    """Decodes the varints of ``raw`` (uint8 array) that end at ``ends``, at
    once: their values (int64; a uint64 beyond 2**63 wraps to negative, the
    same bits) and where each starts."""
    starts = np.empty_like(ends)
    starts[0] = 0
    starts[1:] = ends[:-1] + 1
    extra = ends - starts
    longest = int(extra.max())
    if longest >= longest_allowed:
        raise Irregular
    low = raw.astype(np.int64) & 0x7F
    values = low[starts]
    for k in range(1, longest + 1):
        values |= np.where(extra >= k, low[np.minimum(starts + k, raw.size - 1)] << (7 * k), 0)
    return values, starts


def _packed_varints(raw):
    ends = np.flatnonzero(raw < 0x80)
    if ends.size == 0 or ends[-1] != raw.size - 1:
        raise Irregular
    return _varints(raw, ends, 10)[0]


def _bytes(buffer, span):
    return np.frombuffer(buffer, dtype=np.uint8, count=span[1] - span[0], offset=span[0])


def _existence(buffer, span, rows):
    raw = _bytes(buffer, span)
    if raw.size != rows or not (raw < 0x80).all():  # one byte per flag
        raise Irregular
    return raw != 0


def _integers(buffer, begin, end, rows, member):
    data, existence = _packed_pair(buffer, begin, end)
    values = _packed_varints(_bytes(buffer, data))
    if values.size != rows:
        raise Irregular
    # The cells hold the bit pattern of the database's signed integer.
    signed = values if member == "uint64" else values.astype(np.uint32).view(np.int32)
    return Column(member, _existence(buffer, existence, rows), signed)


def _doubles(buffer, begin, end, rows, member):
    data, existence = _packed_pair(buffer, begin, end)
    if data[1] - data[0] != 8 * rows:
        raise Irregular
    values = np.frombuffer(buffer, dtype="<f8", count=rows, offset=data[0]).astype(np.float64)
    return Column(member, _existence(buffer, existence, rows), values)


def _strings(buffer, begin, end, rows, member):
    # One Python str per cell is what a string column is made of anyway; the
    # runtime's parser of the flat list of strings is as fast as that can be.
    span, present = _split_existence(buffer, begin, end, rows)
    message = blocks.StringColumn()
    try:
        message.ParseFromString(memoryview(buffer)[span[0]:span[1]])
    except Exception:  # a DecodeError, whose module path differs by backend
        raise Irregular from None
    if len(message.data) != rows or message.existence:
        raise Irregular
    return Column(member, present, np.fromiter(message.data, dtype=object, count=rows))


# --- repeated Date, Time and DateTime messages, in bulk ----------------------

def _split_existence(buffer, begin, end, rows):
    """The data span and the existence flags of a column of messages or
    strings, whose existence flags come last: a tag, the count, one byte per
    flag."""
    count = _encode_varint(rows)
    head = end - rows - len(count) - 1
    if head < begin or buffer[head] != _EXISTENCE_TAG or buffer[head + 1:end - rows] != count:
        raise Irregular
    return (begin, head), _existence(buffer, (end - rows, end), rows)


def _encode_varint(value):
    out = bytearray()
    while value >= 0x80:
        out.append((value & 0x7F) | 0x80)
        value >>= 7
    out.append(value)
    return bytes(out)


# A temporal column is walked this many bytes at a time: the work arrays stay
# in the cache, and small enough that the allocator hands them out again
# without fresh pages (whole-column arrays made the walk twice as slow).
_CHUNK_BYTES = 1 << 13
# No varint of a Date or Time field, nor a message length here, is longer.
_LONGEST_FIELD = 5


class _Walk:
    """What one chunk of a temporal column leaves to the next."""

    def __init__(self):
        self.elements = 0      # cells begun so far
        self.element_stop = 0  # where the last cell begun ends
        self.reach = 0         # the furthest end of any message begun so far
        self.part_code = -1    # end * 4 + field number of the last Date or Time begun
        self.last_key = -1     # cell * 8 + slot of the last varint stored


def _chunk_tokens(raw, pos):
    """The varints of the chunk of ``raw`` from ``pos``, cut after an even
    number of them so that it holds whole fields: (values, starts, ends) by
    position in ``raw``, and where the next chunk begins."""
    hi = min(pos + _CHUNK_BYTES, raw.size)
    piece = raw[pos:hi]
    ends = np.flatnonzero(piece < 0x80)
    if hi < raw.size:
        ends = ends[:ends.size & ~1]
    elif ends.size % 2 or (ends.size and ends[-1] != piece.size - 1):
        raise Irregular
    if ends.size == 0:
        raise Irregular
    values, starts = _varints(piece, ends, _LONGEST_FIELD)
    return values, starts + pos, ends + pos, pos + int(ends[-1]) + 1


def _running_max(values, initial):
    """For each entry, the maximum of ``initial`` and the entries before it."""
    before = np.empty_like(values)
    before[0] = initial
    if values.size > 1:
        np.maximum.accumulate(values[:-1], out=before[1:])
        np.maximum(before[1:], initial, out=before[1:])
    return before


def _temporal_fields(raw, rows, parts):
    """The fields of ``rows`` cells (the column's ``data``, one after another
    to the end of ``raw``), as int64 arrays by name. ``parts`` is the names of
    the varint fields of a cell, or, when a cell holds messages (Date and Time
    in a DateTime), a dict from each message's field number to the names of
    its varint fields. A field never given stays 0."""
    names = [name for group in (parts.values() if isinstance(parts, dict) else (parts,)) for name in group]
    out = np.zeros((len(names), rows), dtype=np.int64)
    walk = _Walk()
    pos = 0
    while pos < raw.size:
        values, starts, ends, pos = _chunk_tokens(raw, pos)
        tag, value, begin = values[0::2], values[1::2], starts[0::2]
        number, wire = tag >> 3, tag & 7
        nested = wire == _LENGTH_DELIMITED
        if not (nested | (wire == _VARINT)).all():
            raise Irregular
        stop = np.where(nested, ends[1::2] + 1 + value, -1)
        # A field begins a new cell when no message begun before reaches it.
        cell = begin >= _running_max(stop, walk.reach)
        walk.reach = max(walk.reach, int(stop.max()))
        cells = np.flatnonzero(cell)
        if not nested[cells].all() or (number[cells] != DATA_NUMBER).any():
            raise Irregular
        # The cells follow one another with nothing between them.
        if cells.size:
            cell_begin, cell_stop = begin[cells], stop[cells]
            if cell_begin[0] != walk.element_stop or (cell_begin[1:] != cell_stop[:-1]).any():
                raise Irregular
            walk.element_stop = int(cell_stop[-1])
        element = walk.elements - 1 + np.cumsum(cell)
        walk.elements += cells.size
        if walk.elements > rows:
            raise Irregular
        inside = ~cell
        if isinstance(parts, dict):
            slot, leaves = _two_level(walk, parts, begin, stop, number, nested, inside)
        else:
            leaves = np.flatnonzero(inside)
            if nested[leaves].any():
                raise Irregular
            slot = number[leaves] - 1
            if ((slot < 0) | (slot >= len(names))).any():
                raise Irregular
        cell_of = element[leaves]
        # Fields in number order, each once: every value has a place of its
        # own, as when the runtime parses it (a repeat would need its merge
        # rules, which the runtime's path applies).
        key = cell_of * 8 + slot
        if key.size:
            if key[0] <= walk.last_key or (key[1:] <= key[:-1]).any():
                raise Irregular
            walk.last_key = int(key[-1])
        out[slot, cell_of] = value[leaves]
    if walk.elements != rows or walk.element_stop != raw.size or walk.reach > raw.size:
        raise Irregular
    return dict(zip(names, out))


def _two_level(walk, parts, begin, stop, number, nested, inside):
    """Date and Time messages inside the cells of a chunk: checks that each
    lies in its cell and holds varints only, and that each varint lies in
    one; returns the output slot and the index of each varint."""
    part = inside & nested
    if (part & ((number < 1) | (number > len(parts)))).any():
        raise Irregular
    # Parts follow one another, so the furthest part end so far belongs to
    # the latest part begun: one running maximum gives both its end and its
    # field number (the low two bits).
    code = np.where(part, stop * 4 + number, -1)
    latest = _running_max(code, walk.part_code)
    latest_stop = latest >> 2
    # A part running past its cell needs no check of its own: the next cell
    # would then not begin where its cell ends, or the last cell would not end
    # where the column does.
    varint = ~nested
    misplaced = part & (begin < latest_stop)  # a message in a part
    misplaced |= varint & (begin >= latest_stop)  # a varint outside every part
    if misplaced.any():
        raise Irregular
    walk.part_code = max(walk.part_code, int(code.max()))
    leaves = np.flatnonzero(varint)
    in_time = (latest[leaves] & 3) == TIME_PART_NUMBER
    field = number[leaves] - 1
    limit = np.where(in_time, len(parts[TIME_PART_NUMBER]), len(parts[DATE_PART_NUMBER]))
    if ((field < 0) | (field >= limit)).any():
        raise Irregular
    return field + np.where(in_time, len(parts[DATE_PART_NUMBER]), 0), leaves


def _finish_fields(data):
    """Turns the raw varints into the values the runtime would give: the low
    32 bits, and the sint32 fields (the year) zigzag-decoded."""
    for name in data:
        data[name] &= 0xFFFFFFFF
    for name in ZIGZAG_FIELDS:
        if name in data:
            raw = data[name]
            data[name] = (raw >> 1) ^ -(raw & 1)


# --- the bridge's own temporal layout, cell by cell in step -----------------
#
# The bridge writes every tag and the header of every cell, Date and Time in a
# single byte, and each cell's fields once and in number order. Then the
# cells are found from the varints of the column paired up as (tag, value),
# and proved to be the cells the runtime parses by their lengths: the first
# begins at the first byte, each ends where the next begins, the last at the
# end. Within the cells the fields are read in step, all cells one field at a
# time: a few dozen NumPy operations on arrays of one entry a cell, where the
# general walk above needs many on arrays of one entry a varint. Anything else
# goes that general walk.

_DATE_PART_TAG = _tag(DATE_PART_NUMBER, _LENGTH_DELIMITED)
_TIME_PART_TAG = _tag(TIME_PART_NUMBER, _LENGTH_DELIMITED)
# Finding the cells of a timestamp column tells a DateTime's Date from the
# next cell's header by its place alone, which holds while both have one tag.
if _DATE_PART_TAG != _CELL_TAG:
    raise ImportError("a DateTime's Date no longer has the tag of a cell")


def _cell_starts(raw, rows, two_level):
    """Where each cell begins, or ``Irregular`` unless the bytes are a run of
    cells with one-byte headers."""
    size = raw.size // rows
    if size * rows == raw.size and size >= 2 and raw[1] == size - 2:
        # All cells may be of one size (dates of years 64 to 8191 are).
        if (raw[::size] == _CELL_TAG).all() and (raw[1::size] == size - 2).all():
            return np.arange(0, raw.size, size)
    ends = np.flatnonzero(raw < 0x80)
    if ends.size == 0 or ends.size % 2 or ends[-1] != raw.size - 1:
        raise Irregular
    tag_at, value_end = ends[0::2], ends[1::2]
    headed = raw[tag_at] == _CELL_TAG
    if two_level:
        # A cell-tag pair right after a non-empty one is that cell's Date;
        # after an empty one (a NULL cell, an empty Date) it begins a cell.
        after = headed[:-1] & (raw[value_end[:-1]] != 0)
        headed[1:] &= ~after
    starts = tag_at[headed]
    if starts.size == 0 or starts[0] != 0:
        raise Irregular
    return starts


def _cell_ends(raw, starts):
    """Where each cell ends, checked to be where the next begins."""
    header = starts + 1
    length = raw[header]
    if (length >= 0x80).any() or (raw[starts] != _CELL_TAG).any():
        raise Irregular
    stops = header + 1 + length
    if stops[-1] != raw.size or (stops[:-1] != starts[1:]).any():
        raise Irregular
    return stops


def _read_fields(raw, pos, stop, names, out, offset):
    """Reads the varint fields ``names`` (numbers 1, 2, ...; each at most
    once and in number order) of the message in each cell from ``pos`` to
    ``stop`` into rows ``offset``... of ``out``; ``pos`` becomes where each
    cell's reading ended."""
    for number, _ in enumerate(names, start=1):
        has = (pos < stop) & (raw.take(pos, mode="clip") == number << 3)
        if has.all():  # the usual case: no subset to cut out
            cells = slice(None)
        else:
            cells = np.flatnonzero(has)
            if cells.size == 0:
                continue
        value, after = _varints_at(raw, pos[cells] + 1)
        if (after > stop[cells]).any():
            raise Irregular
        out[offset + number - 1, cells] = value
        pos[cells] = after


def _varints_at(raw, at):
    """The varints beginning at ``at``, a byte of every one at a time (most
    are one byte): their values and where each ends."""
    byte = raw.take(at, mode="clip")
    value = (byte & 0x7F).astype(np.int64)
    after = at + 1
    going = np.flatnonzero(byte >= 0x80)
    for k in range(1, _LONGEST_FIELD + 1):
        if going.size == 0:
            return value, after
        if k == _LONGEST_FIELD:
            raise Irregular
        byte = raw.take(at[going] + k, mode="clip")
        value[going] |= (byte & 0x7F).astype(np.int64) << (7 * k)
        after[going] += 1
        going = going[byte >= 0x80]
    raise Irregular


def _read_part(raw, pos, stop, tag, names, out, offset):
    """Reads the message field ``tag`` (one-byte header), where a cell has
    it at ``pos``, with its varint fields; advances ``pos`` past it."""
    last = raw.size - 1
    cells = np.flatnonzero((pos < stop) & (raw[np.minimum(pos, last)] == tag))
    if cells.size == 0:
        return
    header = pos[cells] + 1
    length = raw[np.minimum(header, last)]
    part_stop = header + 1 + length
    if (header >= stop[cells]).any() or (length >= 0x80).any() or (part_stop > stop[cells]).any():
        raise Irregular
    inner = np.full_like(pos, -1)
    inner_stop = np.full_like(pos, -1)
    inner[cells], inner_stop[cells] = header + 1, part_stop
    _read_fields(raw, inner, inner_stop, names, out, offset)
    if (inner[cells] != part_stop).any():  # anything else in the part
        raise Irregular
    pos[cells] = part_stop


def _bridge_temporal_fields(raw, rows, member):
    """``_temporal_fields`` for the bridge's layout (see above): the same
    arrays, or ``Irregular``."""
    two_level = member == "datetime"
    starts = _cell_starts(raw, rows, two_level)
    if starts.size != rows:
        raise Irregular
    stops = _cell_ends(raw, starts)
    pos = starts + 2
    if two_level:
        names = DATE_FIELDS + TIME_FIELDS
        out = np.zeros((len(names), rows), dtype=np.int64)
        _read_part(raw, pos, stops, _DATE_PART_TAG, DATE_FIELDS, out, 0)
        _read_part(raw, pos, stops, _TIME_PART_TAG, TIME_FIELDS, out, len(DATE_FIELDS))
    else:
        names = _TEMPORAL_LAYOUT[member]
        out = np.zeros((len(names), rows), dtype=np.int64)
        _read_fields(raw, pos, stops, names, out, 0)
    if (pos != stops).any():  # a field out of order, twice, or unknown
        raise Irregular
    return dict(zip(names, out))


# The varint fields of a date or time cell, and the Date and Time messages of
# a timestamp cell (by number) with theirs.
_TEMPORAL_LAYOUT = {"date": DATE_FIELDS, "time": TIME_FIELDS,
                    "datetime": {DATE_PART_NUMBER: DATE_FIELDS, TIME_PART_NUMBER: TIME_FIELDS}}


def _temporals(buffer, begin, end, rows, member):
    span, present = _split_existence(buffer, begin, end, rows)
    raw = _bytes(buffer, span)
    try:
        data = _bridge_temporal_fields(raw, rows, member)
    except Irregular:
        data = _temporal_fields(raw, rows, _TEMPORAL_LAYOUT[member])
    _finish_fields(data)
    return Column(member, present, data)


_COLUMN_READERS = {"uint8": _integers, "uint16": _integers, "uint32": _integers, "uint64": _integers,
                   "double": _doubles, "string": _strings, "date": _temporals, "time": _temporals,
                   "datetime": _temporals}
