"""Python values of a block's arrays (``_column.Column``), made in bulk:
the same values as ``_values`` gives cell by cell (needs NumPy)."""

import datetime

import numpy as np

from . import _values, errors
from ._column import DATE_FIELDS, TIME_FIELDS


def _date(y, mo, d):
    infinite = _values.infinite_date(y, mo, d)
    return datetime.date(y, mo, d) if infinite is None else infinite


def _datetime(y, mo, d, h, mi, s, ms):
    infinite = _values.infinite_datetime(y, mo, d, h, mi, s, ms)
    return datetime.datetime(y, mo, d, h, mi, s, ms * 1000) if infinite is None else infinite


# Days of each month in a common year, indexed by month (0 unused).
_MONTH_DAYS = np.array([0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31], dtype=np.int64)


def _epoch_days(f, present):
    """Days since 1970-01-01 of the present cells' dates, or None unless
    every present date is a real one Python represents (years 1 to 9999):
    the cell-by-cell way then gives the infinities and the errors. Cells
    not ``present`` (NULLs) count as 1970-01-01."""
    y = np.where(present, f["year"], 1970)
    m = np.where(present, f["month"], 1)
    d = np.where(present, f["day"], 1)
    if ((y < 1) | (y > 9999) | (m < 1) | (m > 12) | (d < 1)).any():
        return None
    leap = (y % 4 == 0) & ((y % 100 != 0) | (y % 400 == 0))
    if (d > _MONTH_DAYS[m] + (leap & (m == 2))).any():
        return None
    # The proleptic Gregorian count (Howard Hinnant's days_from_civil).
    y = y - (m <= 2)
    era = y // 400
    yoe = y - era * 400
    doy = (153 * ((m + 9) % 12) + 2) // 5 + d - 1
    return era * 146097 + yoe * 365 + yoe // 4 - yoe // 100 + doy - 719468


def _day_milliseconds(f, present):
    """Milliseconds since midnight of the present cells' times, or None
    unless every present time is one Python represents."""
    h, mi, s, ms = (np.where(present, f[name], 0) for name in TIME_FIELDS)
    if ((h < 0) | (h > 23) | (mi < 0) | (mi > 59) | (s < 0) | (s > 59) | (ms < 0) | (ms > 999)).any():
        return None
    return ((h * 60 + mi) * 60 + s) * 1000 + ms


def _with_nulls(values, present):
    """``values`` (a list, changed in place) with None in the NULL cells:
    only those cells are visited."""
    for i in np.flatnonzero(~present).tolist():
        values[i] = None
    return values


def _dates(f, present):
    # NumPy makes the date objects in C; Python calls per cell cost three
    # times as much. Blocks it cannot take go cell by cell.
    days = _epoch_days(f, present)
    if days is not None:
        return _with_nulls(days.astype("datetime64[D]").tolist(), present)
    return [_date(y, mo, d) if p else None
            for y, mo, d, p in zip(f["year"].tolist(), f["month"].tolist(), f["day"].tolist(), present.tolist())]


# Time objects by second of day, made as first needed: a column of whole
# seconds then costs one lookup a block rather than one object a cell. At most
# 86,400 objects (a few MB), shared by every cursor of the process; two
# threads filling the same entry store equal objects.
_TIME_OF_SECOND = np.empty(86_400, dtype=object)
_TIME_OF_SECOND_MADE = np.zeros(86_400, dtype=bool)


def _times(f, present):
    milliseconds = _day_milliseconds(f, present)
    if milliseconds is None:
        return [datetime.time(h, mi, s, ms * 1000) if p else None
                for h, mi, s, ms, p in zip(f["hour"].tolist(), f["minute"].tolist(), f["second"].tolist(),
                                           f["millisecond"].tolist(), present.tolist())]
    seconds, fraction = np.divmod(milliseconds, 1000)
    if fraction.any():
        # Each distinct time of the block made once.
        distinct, where = np.unique(milliseconds, return_inverse=True)
        made = np.empty(distinct.size, dtype=object)
        made[:] = [_time_of_millisecond(ms) for ms in distinct.tolist()]
        return _with_nulls(made[where.reshape(-1)].tolist(), present)
    missing = np.unique(seconds[~_TIME_OF_SECOND_MADE[seconds]])
    if missing.size:
        _TIME_OF_SECOND[missing] = [_time_of_millisecond(s * 1000) for s in missing.tolist()]
        _TIME_OF_SECOND_MADE[missing] = True
    return _with_nulls(_TIME_OF_SECOND[seconds].tolist(), present)


def _time_of_millisecond(ms):
    seconds, ms = divmod(ms, 1000)
    minutes, s = divmod(seconds, 60)
    return datetime.time(minutes // 60, minutes % 60, s, ms * 1000)


def _datetimes(f, present):
    days = _epoch_days(f, present)
    milliseconds = None if days is None else _day_milliseconds(f, present)
    if milliseconds is not None:
        stamps = (days * 86_400_000 + milliseconds).astype("datetime64[ms]")
        return _with_nulls(stamps.tolist(), present)
    return [_datetime(y, mo, d, h, mi, s, ms) if p else None
            for y, mo, d, h, mi, s, ms, p in zip(f["year"].tolist(), f["month"].tolist(), f["day"].tolist(),
                                                 f["hour"].tolist(), f["minute"].tolist(), f["second"].tolist(),
                                                 f["millisecond"].tolist(), present.tolist())]


_TEMPORAL = {"date": _dates, "time": _times, "datetime": _datetimes}


def python_column(column):
    """A column's cells as Python values, None for NULL."""
    present = column.present
    make = _TEMPORAL.get(column.member)
    if make is None:
        return _with_nulls(column.data.tolist(), present)
    try:
        return make(column.data, present)
    except ValueError:
        raise errors.DataError(_unrepresentable(column)) from None


def _unrepresentable(column):
    """The message for the first cell Python has no value for."""
    f = column.data
    for i in np.flatnonzero(column.present):
        if "year" in f:
            y, mo, d = (int(f[name][i]) for name in DATE_FIELDS)
            if _values.infinite_date(y, mo, d) is not None:
                continue
            try:
                datetime.date(y, mo, d)
            except ValueError:
                return f"date outside what Python represents [{y}-{mo}-{d}]"
        if "hour" in f:
            h, mi, s, ms = (int(f[name][i]) for name in TIME_FIELDS)
            try:
                datetime.time(h, mi, s, ms * 1000)
            except ValueError:
                return f"time outside what Python represents [{h}:{mi}:{s}.{ms}]"
    return f"{column.member} outside what Python represents"


def python_rows(block):
    """The rows of a block as tuples of Python values."""
    if not block.columns:
        return [()] * block.rows
    return list(zip(*(python_column(column) for column in block.columns)))
