"""The exception hierarchy of PEP 249 and how bridge answers map onto it.

Which class a failure raises:

* ``OperationalError``: the bridge cannot be reached (no socket, no process
  behind it, a call that timed out), or the bridge could not connect to the
  database (wrong address, refused login).
* ``InterfaceError``: the bridge refused the call in its present state (for
  example another client holds its one session), or this module was used
  wrongly (a closed connection or cursor, a result replaced by a later
  ``execute``).
* ``ProgrammingError``: the parameters do not fit the statement (wrong
  number, not a sequence, values the bridge refuses), ``fetch*`` without a
  result or after a statement that yields no rows.
* Failures the database reported carry its SQLSTATE, and the class follows
  the SQLSTATE's class as psycopg2 has it: 22 ``DataError``; 23
  ``IntegrityError``; 07, 20, 21, 26, 3D, 3F, 42, 44 ``ProgrammingError``;
  08, 28, 34, 40, 53, 54, 55, 57, 58, HV ``OperationalError``; 0A
  ``NotSupportedError``; 24, 25, 2B, 2D, 2F, 38, 39, 3B, F0, P0, XX
  ``InternalError``; any other ``DatabaseError``. Such an exception has
  ``sqlstate`` (None when the driver gave none), ``vendor_code`` (the
  database's own error number, 0 when none), ``database_message`` (the
  driver's message) and ``bridge_message`` (the bridge's whole text, with
  where it failed); its text is the database's message.
* ``DataError`` also: a value that the bridge delivered cannot be
  represented in Python (a date outside years 1 to 9999).
* ``NotSupportedError``: a parameter type that has no typed form here, and
  ``rollback`` (each statement ends its own transaction on the bridge).
* ``InternalError``: any other error the bridge answered.

Every exception raised for a bridge answer carries the bridge's own text.
"""

from typing import Optional, Type

import grpc

from ._proto import jdbc_bridge_pb2 as _pb


class Warning(Exception):  # noqa: A001 - the name PEP 249 requires
    pass


class Error(Exception):
    """Base of every error here. ``sqlstate``, ``vendor_code`` and
    ``database_message`` are set when the database reported the failure."""

    sqlstate = None
    vendor_code = 0
    database_message = None
    bridge_message = None


class InterfaceError(Error):
    pass


class DatabaseError(Error):
    pass


class DataError(DatabaseError):
    pass


class OperationalError(DatabaseError):
    pass


class IntegrityError(DatabaseError):
    pass


class InternalError(DatabaseError):
    pass


class ProgrammingError(DatabaseError):
    pass


class NotSupportedError(DatabaseError):
    pass


# Answers that mean the bridge itself is out of reach, whatever the call was.
_UNREACHABLE = frozenset({
    grpc.StatusCode.UNAVAILABLE,
    grpc.StatusCode.DEADLINE_EXCEEDED,
    grpc.StatusCode.CANCELLED,
    grpc.StatusCode.UNIMPLEMENTED,
})


# SQLSTATE classes (the first two characters) and the PEP 249 class each
# stands for, as psycopg2 maps them.
_CLASS_BY_SQLSTATE = {
    **dict.fromkeys(["07", "20", "21", "26", "3D", "3F", "42", "44"], ProgrammingError),
    "22": DataError,
    "23": IntegrityError,
    **dict.fromkeys(["08", "28", "34", "40", "53", "54", "55", "57", "58", "HV"], OperationalError),
    "0A": NotSupportedError,
    **dict.fromkeys(["24", "25", "2B", "2D", "2F", "38", "39", "3B", "F0", "P0", "XX"], InternalError),
}

_DETAILS_KEY = "grpc-status-details-bin"


def class_of_sqlstate(sqlstate: Optional[str]) -> Optional[Type[DatabaseError]]:
    """The PEP 249 class of an SQLSTATE, or None when it tells none."""
    if not sqlstate or len(sqlstate) != 5:
        return None
    return _CLASS_BY_SQLSTATE.get(sqlstate[:2].upper(), DatabaseError)


def database_error_of(error: grpc.RpcError) -> Optional["_pb.DatabaseError"]:
    """The DatabaseError in the status details of a failed call, if any."""
    metadata = error.trailing_metadata() if hasattr(error, "trailing_metadata") else None
    for key, value in metadata or ():
        if key != _DETAILS_KEY:
            continue
        status = _pb.ErrorStatus()
        try:
            status.ParseFromString(value)
        except Exception:  # a DecodeError, whose module path differs by backend
            return None
        for detail in status.details:
            found = _pb.DatabaseError()
            if detail.Is(found.DESCRIPTOR):
                detail.Unpack(found)
                return found
    return None


def from_rpc_error(error, call, internal_class=InternalError):
    """The PEP 249 exception for a failed RPC.

    ``internal_class`` is the class for an INTERNAL answer that carries no
    SQLSTATE, which depends on the call: a failed ``connect`` is an
    ``OperationalError``, a failed fetch a ``DatabaseError``.
    """
    code = error.code()
    details = error.details() or ""
    if code in _UNREACHABLE:
        return OperationalError(f"bridge cannot be reached [call '{call}', status {code.name}, {details}]")
    if code == grpc.StatusCode.FAILED_PRECONDITION:
        return InterfaceError(f"bridge refused '{call}': {details}")
    if code == grpc.StatusCode.INVALID_ARGUMENT:
        return ProgrammingError(details)
    if code == grpc.StatusCode.INTERNAL:
        database = database_error_of(error)
        if database is None:
            return internal_class(details)
        sqlstate = database.sqlstate or None
        cls = class_of_sqlstate(sqlstate) or internal_class
        exception = cls(database.database_message or details)
        exception.sqlstate = sqlstate
        exception.vendor_code = database.vendor_code
        exception.database_message = database.database_message
        exception.bridge_message = details
        return exception
    return InternalError(f"bridge answered '{call}' with {code.name}: {details}")
