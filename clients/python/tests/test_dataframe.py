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


def test_empty_result(kinds):
    with kinds.connect() as conn:
        frame = jdbc_bridge.read_dataframe(conn, "select id, txt from py_frame_kinds where id < ?", (0,))
    assert list(frame.columns) == ["id", "txt"] and len(frame) == 0
