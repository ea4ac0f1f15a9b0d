"""jdbc_bridge: a DB-API 2.0 (PEP 249) client of the JDBC bridge service.

The bridge runs the JDBC driver in its own process; this package talks to it
over its unix socket and reads the result blocks it writes, block by block::

    import jdbc_bridge
    # A bridge of the connection's own; socket="/run/jdbc-bridge/postgresql.sock"
    # uses a running one instead.
    with jdbc_bridge.connect("jdbc:postgresql://127.0.0.1:5432/db", "user", "secret") as conn:
        cur = conn.cursor()
        cur.execute("select * from t where id > ?", (10,))
        rows = cur.fetchall()

``read_dataframe(conn, sql)`` returns a pandas DataFrame (needs pandas).
See ``connection`` for the session rules, ``_values`` for the values,
``errors`` for the exception classes.
"""

import datetime as _datetime
import time as _time
from typing import Any, Optional, Sequence

from ._blocks import BINARY, DATETIME, NUMBER, ROWID, STRING
from .connection import Connection, Cursor, connect
from .errors import (DatabaseError, DataError, Error, IntegrityError, InterfaceError, InternalError,
                     NotSupportedError, OperationalError, ProgrammingError, Warning)

__version__ = "0.1.0"

apilevel = "2.0"
# Threads may share the module, not connections: a connection is one bridge
# session with one result at a time.
threadsafety = 1
paramstyle = "qmark"

Date = _datetime.date
Time = _datetime.time
Timestamp = _datetime.datetime


def DateFromTicks(ticks: float) -> _datetime.date:
    return Date(*_time.localtime(ticks)[:3])


def TimeFromTicks(ticks: float) -> _datetime.time:
    return Time(*_time.localtime(ticks)[3:6])


def TimestampFromTicks(ticks: float) -> _datetime.datetime:
    return Timestamp(*_time.localtime(ticks)[:6])


def Binary(value: Any) -> bytes:
    """A value for a binary parameter (bound as bytes)."""
    return bytes(value)


def read_dataframe(connection: Connection, sql: str, params: Optional[Sequence] = None) -> Any:
    """The result of ``sql`` as a pandas DataFrame, built column by column
    (see ``jdbc_bridge.dataframe`` for the dtypes)."""
    from .dataframe import read_dataframe as read

    return read(connection, sql, params)


__all__ = [
    "apilevel", "threadsafety", "paramstyle", "connect", "read_dataframe", "Connection", "Cursor",
    "Warning", "Error", "InterfaceError", "DatabaseError", "DataError", "OperationalError", "IntegrityError",
    "InternalError", "ProgrammingError", "NotSupportedError",
    "Date", "Time", "Timestamp", "DateFromTicks", "TimeFromTicks", "TimestampFromTicks", "Binary",
    "STRING", "BINARY", "NUMBER", "DATETIME", "ROWID",
]
