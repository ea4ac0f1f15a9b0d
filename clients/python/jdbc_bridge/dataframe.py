"""pandas DataFrame built column by column from the block files, without a
Python object per cell where a NumPy dtype fits.

Column dtypes by the bridge's storage type (NULL is NA in every one):

* integer kinds: ``Int32`` (``uint8``, ``uint16``, ``uint32``) or ``Int64``
  (``uint64``), pandas' nullable integers, signed as in the database;
* ``double``: ``Float64`` (nullable; a database NaN stays NaN, a NULL is NA);
* ``string``: ``string`` (pandas' string dtype);
* ``date`` and ``datetime``: ``datetime64[ns]`` (NaT for NULL); a column
  holding a year outside 1678 to 2261, which that type cannot hold, falls
  back to Python ``date``/``datetime`` objects;
* ``time``: ``timedelta64[ns]``, the time since midnight (NaT for NULL).
"""

import numpy as np
import pandas as pd

from . import errors

_INT_DTYPES = {"uint8": (np.uint32, np.int32), "uint16": (np.uint32, np.int32),
               "uint32": (np.uint32, np.int32), "uint64": (np.uint64, np.int64)}
# The years datetime64[ns] holds completely.
_NS_YEARS = (1678, 2261)


def read_dataframe(connection, sql, params=None):
    """Runs ``sql`` on ``connection`` and returns the whole result as a
    DataFrame, reading the blocks as the bridge writes them."""
    cursor = connection.cursor()
    try:
        cursor.execute(sql, params)
        stream = cursor._stream
        builders = [_ColumnBuilder(member) for member in stream.members]
        while (block := stream.next_block()) is not None:
            for builder, column in zip(builders, block.columns):
                builder.add(column)
        cursor.rowcount = stream.rows_read
        names = [c.name for c in cursor.columns]
        data = {i: builder.finish() for i, builder in enumerate(builders)}
        frame = pd.DataFrame(data, index=pd.RangeIndex(stream.rows_read)) if data else \
            pd.DataFrame(index=pd.RangeIndex(stream.rows_read))
        frame.columns = names
        return frame
    finally:
        cursor.close()


class _ColumnBuilder:
    """Collects one column's NumPy pieces block by block."""

    def __init__(self, member):
        self.member = member
        self.parts = []      # per block: a tuple of arrays
        self.missing = []    # per block: boolean array, True where NULL

    def add(self, column):
        values = getattr(column, self.member)
        n = len(values.existence)
        self.missing.append(~np.fromiter(values.existence, dtype=bool, count=n))
        data = values.data
        if self.member in _INT_DTYPES:
            stored, _ = _INT_DTYPES[self.member]
            self.parts.append((np.fromiter(data, dtype=stored, count=n),))
        elif self.member == "double":
            self.parts.append((np.fromiter(data, dtype=np.float64, count=n),))
        elif self.member == "string":
            self.parts.append((np.array(list(data), dtype=object),))
        elif self.member == "date":
            self.parts.append(_date_fields(data, n))
        elif self.member == "time":
            self.parts.append((_time_ms(data, n),))
        elif self.member == "datetime":
            self.parts.append(_date_fields((v.date for v in data), n) + (_time_ms((v.time for v in data), n),))
        else:
            raise errors.InterfaceError(f"unhandled column kind [{self.member}]")

    def _joined(self, index):
        if not self.parts:
            return None
        return np.concatenate([part[index] for part in self.parts])

    def finish(self):
        missing = np.concatenate(self.missing) if self.missing else np.zeros(0, dtype=bool)
        if self.member in _INT_DTYPES:
            stored, signed = _INT_DTYPES[self.member]
            values = self._joined(0)
            values = (np.zeros(0, dtype=stored) if values is None else values).view(signed)
            return pd.arrays.IntegerArray(values, missing)
        if self.member == "double":
            values = self._joined(0)
            values = np.zeros(0, dtype=np.float64) if values is None else values
            return pd.arrays.FloatingArray(values, missing)
        if self.member == "string":
            values = self._joined(0)
            values = np.zeros(0, dtype=object) if values is None else values
            values[missing] = pd.NA
            return pd.arrays.StringArray(values)
        if self.member == "time":
            ms = self._joined(0)
            ms = np.zeros(0, dtype=np.int64) if ms is None else ms
            result = ms.astype("m8[ms]").astype("m8[ns]")
            result[missing] = np.timedelta64("NaT")
            return result
        # date and datetime
        years, months, days = (self._joined(i) for i in range(3)) if self.parts else \
            (np.zeros(0, dtype=np.int64),) * 3
        ms = self._joined(3) if self.member == "datetime" and self.parts else np.zeros(len(missing), dtype=np.int64)
        present_years = years[~missing]
        if present_years.size and (present_years.min() < _NS_YEARS[0] or present_years.max() > _NS_YEARS[1]):
            return _python_objects(self.member, years, months, days, ms, missing)
        years = np.where(missing, 1970, years)
        months = np.where(missing, 1, months)
        days = np.where(missing, 1, days)
        stamps = ((years - 1970).astype("M8[Y]").astype("M8[M]") + (months - 1).astype("m8[M]")).astype("M8[D]") \
            + (days - 1).astype("m8[D]")
        stamps = stamps.astype("M8[ms]") + ms.astype("m8[ms]")
        stamps = stamps.astype("M8[ns]")
        stamps[missing] = np.datetime64("NaT")
        return stamps


def _date_fields(dates, n):
    fields = np.fromiter(((d.year, d.month, d.day) for d in dates), dtype=np.dtype((np.int64, 3)), count=n)
    return fields[:, 0], fields[:, 1], fields[:, 2]


def _time_ms(times, n):
    return np.fromiter((((t.hour * 60 + t.minute) * 60 + t.second) * 1000 + t.millisecond for t in times),
                       dtype=np.int64, count=n)


def _python_objects(member, years, months, days, ms, missing):
    import datetime

    out = np.empty(len(years), dtype=object)
    for i in range(len(years)):
        if missing[i]:
            out[i] = None
            continue
        try:
            day = datetime.datetime(int(years[i]), int(months[i]), int(days[i])) + \
                datetime.timedelta(milliseconds=int(ms[i]))
        except (ValueError, OverflowError):
            raise errors.DataError(
                f"date outside what Python represents [{years[i]}-{months[i]}-{days[i]}]") from None
        out[i] = day.date() if member == "date" else day
    return out
