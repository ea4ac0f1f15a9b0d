"""pandas DataFrame built column by column from the block files, without a
Python object per cell where a NumPy dtype fits.

Column dtypes by the bridge's storage type (NULL is NA in every one):

* integer kinds: ``Int32`` (``uint8``, ``uint16``, ``uint32``) or ``Int64``
  (``uint64``), pandas' nullable integers, signed as in the database;
* ``double``: ``Float64`` (nullable; a database NaN stays NaN, a NULL is NA);
* ``string``: ``string`` (pandas' string dtype);
* ``date`` and ``datetime``: ``datetime64[ns]`` (NaT for NULL); a column
  holding a year outside 1678 to 2261, which that type cannot hold, or
  PostgreSQL's ``infinity``/``-infinity``, falls back to Python
  ``date``/``datetime`` objects (the infinities as ``date.max``/``date.min``
  and ``datetime.max``/``datetime.min``, as the cursor gives them); a year
  outside 1 to 9999, which neither holds, is a ``DataError``;
* ``time``: ``timedelta64[ns]``, the time since midnight (NaT for NULL).
"""

from typing import Optional, Sequence

import numpy as np
import pandas as pd

from . import _values, errors
from ._column import DATE_FIELDS, TIME_FIELDS

# The years datetime64[ns] holds completely, and those Python's datetime holds.
_NS_YEARS = (1678, 2261)
_PY_YEARS = (1, 9999)
_INTEGERS = ("uint8", "uint16", "uint32", "uint64")


def read_dataframe(connection, sql: str, params: Optional[Sequence] = None) -> "pd.DataFrame":
    """Runs ``sql`` on ``connection`` and returns the whole result as a
    DataFrame, reading the blocks as the bridge writes them."""
    cursor = connection.cursor()
    try:
        cursor.execute(sql, params)
        if cursor.description is None:
            raise errors.ProgrammingError("the statement yields no rows to read into a DataFrame")
        builders = [_ColumnBuilder(member) for member in cursor._members]
        for block in cursor._array_blocks():
            for builder, column in zip(builders, block.columns):
                builder.add(column)
        names = [c.name for c in cursor.columns]
        data = {i: builder.finish() for i, builder in enumerate(builders)}
        frame = pd.DataFrame(data, index=pd.RangeIndex(cursor.rowcount), copy=False) if data else \
            pd.DataFrame(index=pd.RangeIndex(cursor.rowcount))
        frame.columns = names
        return frame
    finally:
        cursor.close()


_MS_PER_DAY = 86_400_000


class _ColumnBuilder:
    """Collects one column's arrays block by block (``_column.Column``). Dates
    and times are made compact per block, while the block is small and warm:
    milliseconds since midnight for a time, milliseconds since 1970-01-01 for
    a date or timestamp (with the years seen, to choose the dtype)."""

    def __init__(self, member):
        self.member = member
        self.parts = []      # per block: one array
        self.missing = []    # per block: boolean array, True where NULL
        self.infinite = []   # per block (dates): int8 array, 1 at infinity, -1 at -infinity
        self.years = None    # (least, greatest) year of the present dates, infinities left out

    def add(self, column):
        missing = ~column.present
        self.missing.append(missing)
        fields = column.data
        if self.member == "time":
            self.parts.append(_milliseconds(_narrow(fields, TIME_FIELDS)).astype(np.int64))
        elif self.member in ("date", "datetime"):
            infinite = _infinities(fields, self.member == "datetime") * column.present
            finite = column.present & (infinite == 0)
            self.infinite.append(infinite)
            self._note_years(fields, finite)
            # The infinities' years are left out of the narrowing to 32 bits.
            year = np.where(finite, fields["year"], 1970)
            dates = _narrow(dict(fields, year=year), DATE_FIELDS)
            stamps = _days_from_civil(dates["year"], dates["month"], dates["day"]).astype(np.int64) * _MS_PER_DAY
            if self.member == "datetime":
                stamps += _milliseconds(_narrow(fields, TIME_FIELDS))
            stamps[~finite] = 0
            self.parts.append(stamps)
        else:
            self.parts.append(fields)

    def _note_years(self, fields, present):
        years = fields["year"][present]
        if not years.size:
            return
        least, greatest = int(years.min()), int(years.max())
        if least < _PY_YEARS[0] or greatest > _PY_YEARS[1]:
            # Neither datetime64[ns] nor Python holds it: the whole column fails.
            i = int(np.flatnonzero(present & ((fields["year"] < _PY_YEARS[0]) | (fields["year"] > _PY_YEARS[1])))[0])
            raise errors.DataError("date outside what Python represents [{}-{}-{}]".format(
                *(int(fields[name][i]) for name in DATE_FIELDS)))
        if self.years is not None:
            least, greatest = min(least, self.years[0]), max(greatest, self.years[1])
        self.years = (least, greatest)

    def _joined(self, dtype):
        return np.concatenate(self.parts) if self.parts else np.zeros(0, dtype=dtype)

    def finish(self):
        missing = np.concatenate(self.missing) if self.missing else np.zeros(0, dtype=bool)
        if self.member in _INTEGERS:
            values = self._joined(np.int64 if self.member == "uint64" else np.int32)
            return pd.arrays.IntegerArray(values, missing)
        if self.member == "double":
            return pd.arrays.FloatingArray(self._joined(np.float64), missing)
        if self.member == "string":
            values = self._joined(object)
            values[missing] = pd.NA
            return pd.arrays.StringArray(values)
        if self.member == "time":
            result = self._joined(np.int64).view("m8[ms]").astype("m8[ns]")
            result[missing] = np.timedelta64("NaT")
            return result
        # date and datetime
        stamps = self._joined(np.int64)
        infinite = np.concatenate(self.infinite) if self.infinite else np.zeros(0, dtype=np.int8)
        if infinite.any() or (self.years is not None and
                              (self.years[0] < _NS_YEARS[0] or self.years[1] > _NS_YEARS[1])):
            return _python_objects(self.member, stamps, missing, infinite)
        result = stamps.view("M8[ms]").astype("M8[ns]")
        result[missing] = np.datetime64("NaT")
        return result


def _narrow(fields, names):
    """The fields as int32: a block's temporaries then stay under the size at
    which the allocator maps fresh pages for each (which made the first read
    of a process markedly slower). Times of day and the years 1 to 9999 fit
    (other years are refused before); NULL cells are overwritten afterwards."""
    return {name: fields[name].astype(np.int32) for name in names}


def _milliseconds(fields):
    return ((fields["hour"] * 60 + fields["minute"]) * 60 + fields["second"]) * 1000 + fields["millisecond"]


def _days_from_civil(year, month, day):
    """Days since 1970-01-01 of proleptic Gregorian dates, for any year."""
    year = year - (month <= 2)
    era = year // 400
    year_of_era = year - era * 400
    day_of_year = (153 * ((month + 9) % 12) + 2) // 5 + day - 1
    day_of_era = year_of_era * 365 + year_of_era // 4 - year_of_era // 100 + day_of_year
    return era * 146097 + day_of_era - 719468


def _infinities(fields, with_time):
    """1 where a cell holds the bridge's infinity (the latest value a block
    holds), -1 for -infinity, else 0; as int8."""
    def at(date, time):
        hit = ((fields["year"] == date[0]) & (fields["month"] == date[1]) & (fields["day"] == date[2]))
        if with_time:
            for name, value in zip(TIME_FIELDS, time):
                hit &= fields[name] == value
        return hit

    latest = at(_values.LATEST_DATE, _values.LATEST_TIME)
    earliest = at(_values.EARLIEST_DATE, _values.EARLIEST_TIME)
    return latest.astype(np.int8) - earliest.astype(np.int8)


def _python_objects(member, stamps, missing, infinite):
    """Python dates or datetimes, for a column with years datetime64[ns]
    cannot hold, or with infinities."""
    import datetime

    epoch = datetime.datetime(1970, 1, 1)
    largest = datetime.date.max if member == "date" else datetime.datetime.max
    smallest = datetime.date.min if member == "date" else datetime.datetime.min
    out = np.empty(len(stamps), dtype=object)
    for i, stamp in enumerate(stamps.tolist()):
        if missing[i]:
            out[i] = None
            continue
        if infinite[i]:
            out[i] = largest if infinite[i] > 0 else smallest
            continue
        try:
            moment = epoch + datetime.timedelta(milliseconds=stamp)
        except OverflowError:  # a time of day beyond 23:59:59.999 on 9999-12-31
            raise errors.DataError(f"{member} outside what Python represents") from None
        out[i] = moment.date() if member == "date" else moment
    return out
