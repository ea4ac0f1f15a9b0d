"""read_dataframe: typed columns built from the blocks, NULL as NA, the same
values as the DB-API rows."""

import datetime

import numpy as np
import pandas as pd
import pytest

import jdbc_bridge
from test_values import make_table


@pytest.fixture(scope="module")
def kinds(bridge):
    make_table(bridge.data_source, "py_frame_kinds")
    return bridge


def as_python(value):
    if value is pd.NA or value is pd.NaT or (isinstance(value, float) and np.isnan(value)):
        return None
    if isinstance(value, pd.Timestamp):
        return value.to_pydatetime()
    if isinstance(value, pd.Timedelta):
        return value.to_pytimedelta()
    if isinstance(value, np.generic):
        return value.item()
    return value


def test_frame_matches_the_rows(kinds):
    with kinds.connect(rows_per_fetch=2) as conn:  # several blocks
        cur = conn.cursor()
        cur.execute("select * from py_frame_kinds order by id")
        rows = cur.fetchall()
        frame = jdbc_bridge.read_dataframe(conn, "select * from py_frame_kinds order by id")
    assert list(frame.columns) == [d[0] for d in cur.description]
    assert len(frame) == len(rows)
    expected_dtypes = {2: "Int32", 3: "Int64", 4: "Float64", 5: "string", 7: "timedelta64[ns]"}
    for index, description in enumerate(cur.description):
        column = frame.iloc[:, index]
        kind = description[1]
        if kind in expected_dtypes:
            assert str(column.dtype) == expected_dtypes[kind], description[0]
        for row, value in zip(rows, column):
            got, want = as_python(value), row[index]
            if kind == 7 and want is not None:  # time of day as the time since midnight
                want = datetime.timedelta(hours=want.hour, minutes=want.minute, seconds=want.second,
                                          microseconds=want.microsecond)
            if kind == 6 and got is not None and isinstance(got, datetime.datetime):
                got = got.date()
            assert got == want, (description[0], value, want)
    # NULL is NA in every column.
    assert frame.iloc[1, 1:].isna().all()


def test_frame_dates_within_and_outside_nanosecond_range():
    # Exercised on both sides of the datetime64[ns] limits without a bridge.
    from jdbc_bridge import _columns
    from jdbc_bridge._proto import data_block_pb2 as blocks
    from jdbc_bridge.dataframe import _ColumnBuilder

    for years, expected_dtype in (([2024, 1970], "datetime64[ns]"), ([1, 2024], "object")):
        column = blocks.DataColumn()
        for year in years:
            column.date.data.add(year=year, month=3, day=10)
            column.date.existence.append(True)
        column.date.data.add()
        column.date.existence.append(False)
        builder = _ColumnBuilder("date")
        builder.add(_columns._column_of_message(column, "date"))
        values = pd.Series(builder.finish())
        assert str(values.dtype) == expected_dtype
        assert [as_python(v) if not isinstance(as_python(v), datetime.datetime) else as_python(v).date()
                for v in values] == [datetime.date(y, 3, 10) for y in years] + [None]


@pytest.mark.parametrize("year", [-5_000_000, 0, 10_000, 2_000_000_000])
def test_frame_years_python_cannot_hold_are_data_errors(year):
    # Far years take 64-bit day arithmetic; the message names the stored date.
    from jdbc_bridge import _columns
    from jdbc_bridge._proto import data_block_pb2 as blocks
    from jdbc_bridge.dataframe import _ColumnBuilder

    column = blocks.DataColumn()
    column.datetime.data.add().date.year = 2024
    column.datetime.data[0].date.month = column.datetime.data[0].date.day = 1
    cell = column.datetime.data.add()
    cell.date.year, cell.date.month, cell.date.day = year, 2, 28
    column.datetime.existence.extend([True, True])
    builder = _ColumnBuilder("datetime")
    with pytest.raises(jdbc_bridge.DataError, match=rf"date outside what Python represents \[{year}-2-28\]"):
        builder.add(_columns._column_of_message(column, "datetime"))
        builder.finish()


def test_empty_result(kinds):
    with kinds.connect() as conn:
        frame = jdbc_bridge.read_dataframe(conn, "select id, txt from py_frame_kinds where id < ?", (0,))
    assert list(frame.columns) == ["id", "txt"] and len(frame) == 0


def test_days_from_civil_matches_the_calendar():
    from jdbc_bridge.dataframe import _days_from_civil

    epoch = datetime.date(1970, 1, 1)
    dates = [datetime.date(1, 1, 1), datetime.date(1582, 10, 15), datetime.date(1900, 2, 28), datetime.date(1900, 3, 1),
             datetime.date(1969, 12, 31), epoch, datetime.date(2000, 2, 29), datetime.date(2000, 3, 1),
             datetime.date(2024, 12, 31), datetime.date(9999, 12, 31)]
    got = _days_from_civil(*(np.array([getattr(d, f) for d in dates], dtype=np.int32) for f in ("year", "month", "day")))
    assert got.tolist() == [(d - epoch).days for d in dates]
