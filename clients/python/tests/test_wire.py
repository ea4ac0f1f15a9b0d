"""The bulk block decoder against the protobuf runtime: the same arrays for
every kind and layout, the runtime's path for any other layout, and a clear
error for bytes that are no block. No bridge needed."""

import datetime
import random
import struct

import numpy as np
import pytest

from jdbc_bridge import _array_values, _blocks, _columns, _values, _wire, errors
from jdbc_bridge._proto import data_block_pb2 as blocks

MEMBERS = ("uint8", "uint16", "uint32", "uint64", "double", "string", "date", "time", "datetime")
U32 = (0, 1, 127, 128, 16383, 16384, 2**31 - 1, 2**31, 2**32 - 1)
U64 = (0, 1, 2**63 - 1, 2**63, 2**64 - 1, 1000003 * 999999)
YEARS = (0, 1, -1, 1969, 1970, 2024, 9999, 10000, -32768, 32767, 2**31 - 1, -2**31)
STRINGS = ("", "a", "O'Brien \\ \"q\"", "emoji 😀 ünïcödé", "x" * 300, "\x00nul")


def _cell(rng, member, column):
    """Appends one random cell (NULL in about a fifth) to ``column``."""
    present = rng.random() > 0.2
    values = getattr(column, member)
    values.existence.append(present)
    if member in ("uint8", "uint16", "uint32"):
        values.data.append(rng.choice(U32) if present else 0)
    elif member == "uint64":
        values.data.append(rng.choice(U64) if present else 0)
    elif member == "double":
        values.data.append(rng.choice((0.0, -0.1, 1e308, float("inf"), float("nan"))) if present else 0.0)
    elif member == "string":
        values.data.append(rng.choice(STRINGS) if present else "")
    elif member == "date":
        _date(rng, values.data.add(), present)
    elif member == "time":
        _time(rng, values.data.add(), present)
    else:
        cell = values.data.add()
        if present or rng.random() < 0.5:  # a NULL cell is sometimes an empty message
            _date(rng, cell.date, present)
            _time(rng, cell.time, present)


def _date(rng, date, present):
    if present:  # zero fields are left out of the bytes
        date.year, date.month, date.day = rng.choice(YEARS), rng.randint(0, 12), rng.randint(0, 31)
    else:
        date.SetInParent()


def _time(rng, time, present):
    if present:
        time.hour, time.minute = rng.choice((0, 1, 23, 2**32 - 1)), rng.randint(0, 59)
        time.second, time.millisecond = rng.randint(0, 59), rng.choice((0, 1, 500, 999))
    else:
        time.SetInParent()


def random_block(rng, members, rows):
    block = blocks.DataBlock(rows=rows)
    for member in members:
        column = block.columns.add()
        getattr(column, member).SetInParent()
        for _ in range(rows):
            _cell(rng, member, column)
    return block


def reference(buffer, members):
    """The arrays as the runtime's path makes them."""
    message = _blocks.parse_checked(buffer, members, "ref")
    return message.rows, [_columns._column_of_message(c, m) for c, m in zip(message.columns, members)]


def assert_same_columns(got, want):
    assert len(got) == len(want)
    for a, b in zip(got, want):
        assert a.member == b.member
        np.testing.assert_array_equal(a.present, b.present)
        if isinstance(b.data, dict):
            assert a.data.keys() == b.data.keys()
            for name in b.data:
                np.testing.assert_array_equal(a.data[name], b.data[name], err_msg=f"{a.member}.{name}")
        else:
            assert a.data.dtype == b.data.dtype, a.member
            np.testing.assert_array_equal(a.data, b.data, err_msg=a.member)


def _only(monkeypatch, path):
    """Temporal columns through one of the two walks only: the general walk
    fails the test if used, or the bridge's layout walk declines."""
    def unused(*_):
        raise AssertionError("the general walk was used")

    def declined(*_):
        raise _wire.Irregular

    if path == "bridge layout":
        monkeypatch.setattr(_wire, "_temporal_fields", unused)
    else:
        monkeypatch.setattr(_wire, "_bridge_temporal_fields", declined)


# Row counts from one cell to columns walked in many chunks; the temporal
# columns through the walk of the bridge's own layout and the general one.
@pytest.mark.parametrize("path", ["bridge layout", "general walk"])
@pytest.mark.parametrize("rows", [1, 2, 7, 300, 3000])
def test_bulk_decoder_matches_the_runtime(rows, path, monkeypatch):
    _only(monkeypatch, path)
    rng = random.Random(rows)
    members = list(MEMBERS) + ["datetime", "date"]
    buffer = random_block(rng, members, rows).SerializeToString()
    got_rows, got = _wire.decode_block(buffer, members)  # the bridge's layout: never Irregular
    want_rows, want = reference(buffer, members)
    assert got_rows == want_rows == rows
    assert_same_columns(got, want)


def test_no_columns():
    buffer = blocks.DataBlock(rows=3).SerializeToString()
    assert _wire.decode_block(buffer, []) == (3, [])


def _varint(value):
    out = bytearray()
    while value >= 0x80:
        out.append(value & 0x7F | 0x80)
        value >>= 7
    out.append(value)
    return bytes(out)


def _field(number, payload):
    return _varint(number << 3 | 2) + _varint(len(payload)) + payload


def _scalar(number, value):
    return _varint(number << 3) + _varint(value)


def _block(rows, *columns):
    return _scalar(1, rows) + b"".join(_field(2, column) for column in columns)


def _date_bytes(year=0, month=0, day=0):
    return b"".join(_scalar(n, v) for n, v in ((1, (year << 1) ^ (year >> 31) & 0xFFFFFFFF), (2, month), (3, day)) if v)


# Valid blocks in layouts the bridge does not write: decoded through the
# runtime, to the runtime's values.
OTHER_LAYOUTS = {
    "integers unpacked": (["uint32"], _block(2, _field(3, _scalar(1, 5) + _scalar(1, 7) + _field(2, b"\x01\x01")))),
    "existence first": (["uint32"], _block(2, _field(3, _field(2, b"\x01\x00") + _field(1, b"\x05\x07")))),
    "data in two packed runs": (["uint64"], _block(2, _field(4, _field(1, b"\x05") + _field(1, b"\x07")
                                                             + _field(2, b"\x01\x01")))),
    "rows after the columns": (["uint32"], _field(2, _field(3, _field(1, b"\x05") + _field(2, b"\x01"))) + _scalar(1, 1)),
    "oneof given twice": (["uint32"], _block(1, _field(1, _field(1, b"\x09") + _field(2, b"\x01"))
                                             + _field(3, _field(1, b"\x05") + _field(2, b"\x01")))),
    "unknown field in a date": (["date"], _block(1, _field(7, _field(1, _date_bytes(2024, 3, 10) + _scalar(9, 1))
                                                          + _field(2, b"\x01")))),
    "date fields out of order": (["date"], _block(1, _field(7, _field(1, _scalar(3, 10) + _scalar(2, 3))
                                                           + _field(2, b"\x01")))),
    "a field given twice": (["date"], _block(1, _field(7, _field(1, _scalar(2, 3) + _scalar(2, 4))
                                                      + _field(2, b"\x01")))),
    "time before date": (["datetime"], _block(1, _field(9, _field(1, _field(2, _scalar(1, 5))
                                                                  + _field(1, _date_bytes(2024, 3, 10)))
                                                       + _field(2, b"\x01")))),
    "message inside a date": (["datetime"], _block(1, _field(9, _field(1, _field(1, _date_bytes(2024, 3, 10)
                                                                                    + _field(2, _scalar(1, 5))))
                                                            + _field(2, b"\x01")))),
    "strings after their existence": (["string"], _block(2, _field(6, _field(2, b"\x01\x00") + _field(1, b"ab")
                                                                  + _field(1, b"")))),
    "existence not last": (["time"], _block(1, _field(8, _field(2, b"\x01") + _field(1, _scalar(1, 5))))),
    "bool as a long varint": (["double"], _block(1, _field(5, _field(1, struct.pack("<d", 2.5))
                                                           + _field(2, b"\x81\x00")))),
}


@pytest.mark.parametrize("name", sorted(OTHER_LAYOUTS))
def test_other_layouts_take_the_runtime_path(name):
    members, buffer = OTHER_LAYOUTS[name]
    with pytest.raises(_wire.Irregular):
        _wire.decode_block(buffer, members)
    block = _columns.decode_block(buffer, members)
    rows, want = reference(buffer, members)
    assert block.rows == rows
    assert_same_columns(block.columns, want)


# Unusual but valid bytes the bulk path may take: it must read them as the
# runtime does.
ODD_VALUES = {
    # Disjoint fields of a Date given twice are merged.
    "date given twice": (["datetime"], _block(1, _field(9, _field(1, _field(1, _date_bytes(2024))
                                                                  + _field(1, _date_bytes(0, 3, 10)))
                                                       + _field(2, b"\x01")))),
    # A uint32 keeps the low 32 bits of a longer varint.
    "hour over 32 bits": (["time"], _block(1, _field(8, _field(1, _scalar(1, 2**33 + 5)) + _field(2, b"\x01")))),
    # Any flag other than 0 is true.
    "existence flag 2": (["uint32"], _block(1, _field(3, _field(1, b"\x05") + _field(2, b"\x02")))),
}


@pytest.mark.parametrize("name", sorted(ODD_VALUES))
def test_odd_values_read_as_the_runtime_reads_them(name):
    members, buffer = ODD_VALUES[name]
    block = _columns.decode_block(buffer, members)
    assert_same_columns(block.columns, reference(buffer, members)[1])
    present, data = block.columns[0].present, block.columns[0].data
    assert present.tolist() == [True]
    if name == "date given twice":
        assert [int(data[n][0]) for n in ("year", "month", "day", "hour")] == [2024, 3, 10, 0]
    elif name == "hour over 32 bits":
        assert int(data["hour"][0]) == 5


# Valid bytes the walk of the bridge's layout must leave to the general one
# or the runtime (which read them as the runtime does), between cells it
# takes: a NULL cell first, so that the next cell's Date follows a 0x0a pair.
def _stamp(date=b"", time=b""):
    return (_field(1, date) if date else b"") + (_field(2, time) if time else b"")


NOT_THE_BRIDGE_LAYOUT = {
    "date part given twice": _stamp(_date_bytes(2024)) + _field(1, _date_bytes(0, 3, 10)),
    "time before date": _field(2, _scalar(1, 5)) + _field(1, _date_bytes(2024, 3, 10)),
    "a varint directly in the cell": _scalar(3, 1),
    "time given twice": _stamp(_date_bytes(2024, 3, 10), _scalar(1, 5)) + _field(2, _scalar(2, 6)),
}


@pytest.mark.parametrize("name", sorted(NOT_THE_BRIDGE_LAYOUT))
def test_bridge_layout_walk_leaves_other_layouts_to_the_general_walk(name):
    cells = [b"", _stamp(_date_bytes(2024, 3, 10), _scalar(1, 5)), NOT_THE_BRIDGE_LAYOUT[name], b""]
    raw = np.frombuffer(b"".join(_field(1, cell) for cell in cells), dtype=np.uint8)
    with pytest.raises(_wire.Irregular):
        _wire._bridge_temporal_fields(raw, len(cells), "datetime")
    column = _field(9, b"".join(_field(1, cell) for cell in cells) + _field(2, b"\x01" * len(cells)))
    buffer = _block(len(cells), column)
    try:
        got = _wire.decode_block(buffer, ["datetime"])[1]
    except _wire.Irregular:
        got = _columns.decode_block(buffer, ["datetime"]).columns
    assert_same_columns(got, reference(buffer, ["datetime"])[1])


def test_corrupt_bytes_are_an_interface_error_or_read_as_the_runtime_reads_them():
    rng = random.Random(7)
    members = list(MEMBERS)
    buffer = random_block(rng, members, 40).SerializeToString()
    damaged = [buffer[:cut] for cut in (1, 5, len(buffer) // 3, len(buffer) - 1)] + [b"\xff" * 40]
    for _ in range(300):
        flipped = bytearray(buffer)
        flipped[rng.randrange(len(buffer))] ^= 1 << rng.randrange(8)
        damaged.append(bytes(flipped))
    for bad in damaged:
        try:
            block = _columns.decode_block(bad, members, "bad")
        except errors.InterfaceError as error:
            assert "bad" in str(error)
            with pytest.raises(errors.InterfaceError):  # the runtime refuses it too
                reference(bad, members)
        else:  # a changed byte may leave a valid block: then as the runtime reads it
            rows, want = reference(bad, members)
            assert block.rows == rows
            assert_same_columns(block.columns, want)


def _cell_bytes(date, time=b""):
    return _field(1, date) + (_field(2, time) if time else b"")


# Bytes that are no block although the bulk path's first steps pass: a
# length that overruns or falls short of what it holds, a cell too few.
_DATE = _date_bytes(2024, 3, 10)
_TIME = _scalar(1, 5) + _scalar(4, 123)
MALFORMED = {
    "cell one byte short": ("datetime", _block(2, _field(9, b"\x0a" + _varint(len(_cell_bytes(_DATE, _TIME)) - 1)
                                                        + _cell_bytes(_DATE, _TIME) + _field(1, _cell_bytes(_DATE))
                                                        + _field(2, b"\x01\x01")))),
    "date longer than its cell": ("datetime", _block(1, _field(9, _field(1, b"\x0a" + _varint(len(_DATE) + 2) + _DATE)
                                                             + _field(2, b"\x01")))),
    "date running into the next cell": ("datetime", _block(2, _field(9, _field(1, b"\x0a" + _varint(len(_DATE) + 4)
                                                                              + _DATE)
                                                                   + _field(1, _cell_bytes(_DATE))
                                                                   + _field(2, b"\x01\x01")))),
    "cell ends inside a varint": ("date", _block(2, _field(7, _field(1, _DATE[:-1]) + _DATE[-1:] + _field(1, _DATE)
                                                         + _field(2, b"\x01\x01")))),
    "last cell runs past the data": ("time", _block(1, _field(8, b"\x0a" + _varint(len(_TIME) + 3) + _TIME
                                                            + _field(2, b"\x01")))),
    "a cell too few": ("time", _block(2, _field(8, _field(1, _TIME) + _field(2, b"\x01\x01")))),
}


@pytest.mark.parametrize("name", sorted(MALFORMED))
def test_malformed_temporal_columns_are_an_interface_error(name):
    member, buffer = MALFORMED[name]
    with pytest.raises(errors.InterfaceError):
        _columns.decode_block(buffer, [member], "bad")


def test_block_that_does_not_match_the_query():
    buffer = random_block(random.Random(1), ["uint32", "date"], 3).SerializeToString()
    for members, text in ((["uint32"], "columns 2, expected 1"), (["uint32", "time"], "column 1")):
        with pytest.raises(errors.InterfaceError, match=text):
            _columns.decode_block(buffer, members, "b")


def test_rows_from_arrays():
    block = blocks.DataBlock(rows=3)
    for member in ("uint32", "uint64", "string", "datetime"):
        getattr(block.columns.add(), member).SetInParent()
    block.columns[0].uint32.data.extend([2**32 - 1, 5, 0])
    block.columns[1].uint64.data.extend([2**63, 7, 0])
    block.columns[2].string.data.extend(["😀", "", ""])
    for year in (2024, 1, 0):
        cell = block.columns[3].datetime.data.add()
        cell.date.year, cell.date.month, cell.date.day = year, 3 if year else 0, 10 if year else 0
        cell.time.hour, cell.time.millisecond = 2, 123
    for column in block.columns:
        for member in ("uint32", "uint64", "string", "datetime"):
            if column.WhichOneof("ColumnData") == member:
                getattr(column, member).existence.extend([True, True, False])
    rows = _array_values.python_rows(_columns.decode_block(block.SerializeToString(), ["uint32", "uint64", "string",
                                                                                   "datetime"]))
    assert rows == [(-1, -2**63, "😀", datetime.datetime(2024, 3, 10, 2, 0, 0, 123000)),
                    (5, 7, "", datetime.datetime(1, 3, 10, 2, 0, 0, 123000)),
                    (None, None, None, None)]


@pytest.mark.parametrize("member,cell,text", [
    ("date", {"year": 10000, "month": 1, "day": 1}, r"date outside what Python represents \[10000-1-1\]"),
    ("date", {"year": 2023, "month": 2, "day": 29}, r"\[2023-2-29\]"),
    ("time", {"hour": 24}, r"time outside what Python represents \[24:0:0.0\]"),
])
def test_values_python_cannot_hold_are_data_errors(member, cell, text):
    block = blocks.DataBlock(rows=1)
    column = getattr(block.columns.add(), member)
    message = column.data.add()
    for name, value in cell.items():
        setattr(message, name, value)
    column.existence.append(True)
    with pytest.raises(errors.DataError, match=text):
        _array_values.python_rows(_columns.decode_block(block.SerializeToString(), [member]))


def _calendar_block(dates, nulls_every):
    """A block of a date and a timestamp column holding ``dates`` (as
    (year, month, day)), with the times of day cycling and every
    ``nulls_every``-th cell NULL."""
    block = blocks.DataBlock(rows=len(dates))
    date_column, stamp_column = block.columns.add().date, block.columns.add().datetime
    for index, (year, month, day) in enumerate(dates):
        present = index % nulls_every != 1
        cell, stamp = date_column.data.add(), stamp_column.data.add()
        cell.SetInParent()
        stamp.SetInParent()
        if present:
            cell.year, cell.month, cell.day = year, month, day
            stamp.date.year, stamp.date.month, stamp.date.day = year, month, day
            if year == 32767:  # how the bridge writes infinity
                stamp.time.hour, stamp.time.minute, stamp.time.second, stamp.time.millisecond = 23, 59, 59, 999
            elif year != -32768:
                stamp.time.hour, stamp.time.minute = index % 24, index % 60
                stamp.time.second, stamp.time.millisecond = (index * 7) % 60, (index * 37) % 1000
        date_column.existence.append(present)
        stamp_column.existence.append(present)
    return block


_ORDINARY_DATES = [(1, 1, 1), (9999, 12, 31), (1970, 1, 1), (1969, 12, 31), (2000, 2, 29), (1600, 2, 29),
                   (1900, 2, 28), (2024, 2, 29), (2023, 12, 31), (1582, 10, 10), (4, 2, 29)]


@pytest.mark.parametrize("name,dates", [
    ("ordinary dates", _ORDINARY_DATES),
    ("every day of two years", [(d.year, d.month, d.day) for d in (datetime.date(1999, 1, 1) + datetime.timedelta(n)
                                                                    for n in range(731))]),
    ("with the infinities", _ORDINARY_DATES + [(32767, 12, 31), (-32768, 1, 1)]),
])
def test_dates_and_timestamps_become_the_values_the_runtime_path_gives(name, dates):
    # Without NULLs the dates of a column are often all of one size.
    for nulls_every in (1000, 3, len(dates) + 2):
        block = _calendar_block(dates, nulls_every)
        members = ["date", "datetime"]
        expected = _values.message_rows(block, members)
        assert _array_values.python_rows(_columns.decode_block(block.SerializeToString(), members)) == expected


@pytest.mark.parametrize("name,times", [
    # Whole seconds are made once a process and then looked up.
    ("whole seconds", [(h, m, s, 0) for h, m, s in ((0, 0, 0), (23, 59, 59), (12, 0, 1), (0, 0, 0), (7, 30, 0))]),
    ("milliseconds", [(0, 0, 0, 1), (23, 59, 59, 999), (12, 0, 1, 500), (0, 0, 0, 1), (0, 0, 0, 0)]),
])
def test_times_become_the_values_the_runtime_path_gives(name, times):
    for nulls_every in (1000, 2):
        block = blocks.DataBlock(rows=len(times))
        column = block.columns.add().time
        for index, (hour, minute, second, millisecond) in enumerate(times):
            present = index % nulls_every != 1
            cell = column.data.add()
            cell.SetInParent()
            if present:
                cell.hour, cell.minute, cell.second, cell.millisecond = hour, minute, second, millisecond
            column.existence.append(present)
        expected = _values.message_rows(block, ["time"])
        for _ in range(2):  # again, from the made times
            assert _array_values.python_rows(_columns.decode_block(block.SerializeToString(), ["time"])) == expected
