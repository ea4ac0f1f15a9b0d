"""DB-API 2.0 connection and cursor over one bridge session.

A ``Connection`` is one session of the bridge: every ``execute`` runs on the
same database connection, so ``SET`` and temporary tables last from one
statement to the next. The bridge runs one statement at a time, so only the
last executed result of a connection can be read: an ``execute`` on any
cursor of the connection ends the result of the one before (reading that one
further raises ``InterfaceError``); a result the bridge is still writing is
first waited for, its files removed unread. Closing a cursor whose result the
bridge is still writing stops that fetch by closing the session instead (the
next ``execute`` connects again, without the settings of the old session).

Parameters are bound by the bridge to JDBC's ``?`` placeholders, typed:
``None`` NULL, ``bool``, ``int`` (beyond 64 bits as an exact decimal),
``float``, ``decimal.Decimal`` (every digit), ``str``, ``bytes``,
``datetime.date``, ``time`` and ``datetime`` (naive: the wall-clock value).
``executemany`` prepares the statement once and sends every parameter set
as one batch; ``rowcount`` is then the rows they changed in all.

Columns of binary JDBC types come back as ``bytes``.

A statement without rows (DDL, DML) has ``description`` None and
``rowcount`` the rows it changed (-1 when the driver does not tell); any
``fetch*`` after it raises ``ProgrammingError``.
"""

import os
import shutil
import stat
import tempfile
import weakref
from collections.abc import Iterable, Sequence
from typing import Any, List, Optional, Tuple

from . import _blocks, _launcher, _params, _values, errors
from ._proto import jdbc_bridge_pb2 as pb
from ._rpc import BridgeRpc

try:
    from . import _array_values, _columns
except ImportError:  # NumPy is optional: rows are then made cell by cell from the parsed block
    _array_values = _columns = None

_BLOCK_PREFIX = "block"
# Only sizes the buffer the bridge reports for string columns; strings are
# never cut.
_MAX_STRING_SIZE = 4096
# Block files the bridge may write ahead of those read: enough to keep the
# bridge busy while a block is decoded, few enough that a slow or stopped
# reader does not fill the disk.
_MAX_FILES_AHEAD = 4


class _Rows:
    __slots__ = ("rows", "values")

    def __init__(self, rows, values):
        self.rows = rows
        self.values = values


# Blocks up to this size (a few dozen rows) decode faster cell by cell through
# the protobuf runtime than through NumPy, whose set-up per column costs more
# than the rows themselves; both give the same values.
_SMALL_BLOCK_BYTES = 1024


def _decode_rows(buffer, members, path):
    """One block file's rows as tuples of Python values."""
    if _columns is not None and len(buffer) > _SMALL_BLOCK_BYTES:
        block = _columns.decode_block(buffer, members, path)
        return _Rows(block.rows, _array_values.python_rows(block))
    block = _blocks.parse_checked(buffer, members, path)
    return _Rows(block.rows, _values.message_rows(block, members))


# Session states as this client keeps them.
_OPEN = "open"        # connected: the next query runs on the same session
_CLOSED = "closed"    # the bridge was told to close; the next query needs connect


def connect(*args: Any, socket: Optional[str] = None, url: Optional[str] = None, user: Optional[str] = None,
            password: Optional[str] = None, bridge_program: Optional[str] = None, bridge_config: Optional[str] = None,
            data_source_type: Optional[str] = None, rows_per_fetch: int = 20480, network_timeout: int = 0,
            fetch_dir: Optional[str] = None) -> "Connection":
    """Opens a connection to the database at the JDBC address ``url``:
    ``connect(url, user=None, password=None, *, socket=None, ...)``.

    Without ``socket`` the connection starts a bridge of its own (a private
    bridge, ended by ``close`` or by the end of this process, however it
    ends): the program is ``bridge_program``, else $JDBC_BRIDGE_PROGRAM,
    else the build tree's, else ``jdbc-bridge`` on PATH; its configuration
    ``bridge_config``, else $JDBC_BRIDGE_CONFIG, else the installed file,
    else the build tree's. The kind of database comes from the address
    (``data_source_type`` overrides it). With ``socket`` (a unix socket
    path) the connection uses the bridge listening there. The older form
    ``connect(socket, url, user, password)`` still works: a first argument
    that is not a JDBC address is the socket.

    ``rows_per_fetch`` is the number of rows per block file, ``network_timeout``
    the driver's network time-out in seconds (0: none). Block files go to
    ``fetch_dir`` (created by the bridge if missing) or, by default, to a
    private temporary directory removed on ``close``.
    """
    positional = list(args)
    if positional and not _launcher.is_jdbc_address(positional[0]):
        if socket is not None:
            raise errors.ProgrammingError("the socket is given twice [as first argument and as socket=]")
        socket = positional.pop(0)
    given = {"url": url, "user": user, "password": password}
    if len(positional) > len(given):
        raise errors.ProgrammingError(f"connect() takes at most {len(given)} positional arguments after the socket")
    for name, value in zip(given, positional):
        if given[name] is not None:
            raise errors.ProgrammingError(f"connect() got {name} twice")
        given[name] = value
    if not given["url"]:
        raise errors.ProgrammingError("connect() needs the database's JDBC address (url)")
    options = dict(rows_per_fetch=rows_per_fetch, network_timeout=network_timeout, fetch_dir=fetch_dir)
    if socket is not None:
        return Connection(socket, given["url"], given["user"], given["password"], **options)
    bridge = _launcher.PrivateBridge(given["url"], program=bridge_program, config=bridge_config,
                                     data_source_type=data_source_type)
    try:
        if fetch_dir is None:
            options["fetch_dir"] = bridge.fetch_dir  # removed with the bridge's directory
        return Connection(bridge.socket, given["url"], given["user"], given["password"], bridge=bridge, **options)
    except BaseException:
        bridge.close()
        raise


def _share_with_bridge(directory, socket_path):
    # A bridge running as another user (the packaged service) reaches the
    # directory through the group of its socket.
    info = os.stat(socket_path)
    if info.st_uid == os.geteuid():
        return
    os.chown(directory, -1, info.st_gid)
    os.chmod(directory, stat.S_IRWXU | stat.S_IRWXG)


class Connection:
    # PEP 249 optional extension: the exception classes as attributes.
    Warning = errors.Warning
    Error = errors.Error
    InterfaceError = errors.InterfaceError
    DatabaseError = errors.DatabaseError
    DataError = errors.DataError
    OperationalError = errors.OperationalError
    IntegrityError = errors.IntegrityError
    InternalError = errors.InternalError
    ProgrammingError = errors.ProgrammingError
    NotSupportedError = errors.NotSupportedError

    def __init__(self, socket, url, user, password, *, rows_per_fetch, network_timeout, fetch_dir, bridge=None):
        # A private bridge (see connect) ends with this connection.
        self._bridge = bridge
        if rows_per_fetch <= 0:
            raise errors.ProgrammingError(f"rows_per_fetch must be positive [{rows_per_fetch}]")
        if network_timeout < 0:
            raise errors.ProgrammingError(f"network_timeout must not be negative [{network_timeout}]")
        socket = os.path.abspath(socket)
        if not os.path.exists(socket):
            raise errors.OperationalError(f"bridge cannot be reached [socket '{socket}' does not exist]")
        self._url = url
        self._user = user or ""
        self._password = password or ""
        self._network_timeout = int(network_timeout)
        self._own_dir = fetch_dir is None
        if self._own_dir:
            self._fetch_dir = tempfile.mkdtemp(prefix="jdbc-bridge-python.")
            # A connection dropped without close(), or left open at exit,
            # still takes its directory with it.
            self._remove_dir = weakref.finalize(self, shutil.rmtree, self._fetch_dir, ignore_errors=True)
        else:
            self._fetch_dir = os.path.abspath(fetch_dir)
        self._rpc = BridgeRpc(socket)
        self._closed = False
        self._session = _CLOSED
        self._active = None  # the cursor whose result is the bridge's current one
        try:
            if self._own_dir:
                _share_with_bridge(self._fetch_dir, socket)
            self._rpc.heartbeat()
            self._rpc.set_configuration(self._fetch_dir, _BLOCK_PREFIX, self._network_timeout,
                                        int(rows_per_fetch), _MAX_STRING_SIZE, _MAX_FILES_AHEAD)
            self._open_session()
        except BaseException:
            self._release()
            raise

    # --- PEP 249 ---------------------------------------------------------------

    def cursor(self) -> "Cursor":
        self._check_open()
        return Cursor(self)

    def commit(self) -> None:
        """Does nothing: the bridge runs each statement in a transaction of
        its own, commits it once it has read its whole result and rolls it
        back when it fails or is stopped before, so nothing is ever pending."""
        self._check_open()

    def rollback(self) -> None:
        """Always raises ``NotSupportedError``: every statement's transaction
        has ended by the time the bridge reports it; none is left to roll
        back."""
        self._check_open()
        raise errors.NotSupportedError("each statement ends its own transaction on the bridge; none is left to roll back")

    def close(self) -> None:
        """Ends the bridge session (a running fetch is stopped) and removes
        the private block-file directory. Closing twice does nothing."""
        if self._closed:
            return
        try:
            self._end_active(drain=False)
            self._rpc.close_session()
        finally:
            self._release()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    @property
    def closed(self) -> bool:
        return self._closed

    # --- for cursors ------------------------------------------------------------

    def _check_open(self):
        if self._closed:
            raise errors.InterfaceError("connection is closed")

    def _release(self):
        self._closed = True
        self._rpc.close()
        if self._own_dir:
            self._remove_dir()
        if self._bridge is not None:
            self._bridge.close()

    def _open_session(self):
        self._rpc.connect(self._url, self._user, self._password, self._network_timeout)
        state = self._rpc.heartbeat()
        if state != pb.Connected:
            raise errors.OperationalError(
                f"the bridge did not connect to the database [state '{pb.ApplicationState.Name(state)}']")
        self._session = _OPEN

    def _end_active(self, drain=True):
        """Ends the current result and removes its files. A fetch still
        running on the bridge is either read to its end (``drain``), so that
        the session, its settings and temporary tables serve the next
        statement, or stopped by closing the session."""
        cursor, self._active = self._active, None
        if cursor is None:
            return
        stream = cursor._detach()
        if stream is None:
            return
        if not stream.exhausted:
            if drain:
                stream.drain()
            elif self._session == _OPEN:
                self._rpc.close_session()
                self._session = _CLOSED
        stream.discard_files()

    def _start(self, cursor, sql, param_sets):
        """Sends a statement for ``cursor``; returns its block stream and
        columns (None for a statement without rows, whose update count the
        stream then holds)."""
        self._check_open()
        self._end_active()
        if self._session == _CLOSED:
            self._open_session()
        # The bridge answers once the first block exists or the statement has
        # ended, with the status and the columns: a small result takes this
        # one call. Otherwise (a slow first block, an older bridge) waiting
        # through fetch_status first lets a failed query raise here and keeps
        # columns_info from holding the bridge while the database works.
        started = self._rpc.query(sql, param_sets)
        stream = _blocks.BlockStream(self._rpc, self._fetch_dir, _BLOCK_PREFIX, max(1, _MAX_FILES_AHEAD // 2))
        try:
            if started.HasField("status"):
                stream.take_status(started.status)
            stream.wait_for_start()
            if stream.exhausted and stream.update_count is not None:
                columns = None
            else:
                columns = list(started.columns.columns if started.HasField("columns") else self._rpc.columns_info())
                stream.members = [_blocks.member_of(c.olap_type) for c in columns]
        except BaseException:
            # A query that failed after writing blocks leaves no files behind.
            stream.discard_files()
            raise
        self._active = cursor
        return stream, columns


def _description(column):
    string = column.olap_type == pb.OKT_TYPE_STRING
    return (column.name, _blocks.TypeCode(column), column.c_type_size if string else None, column.c_type_size,
            column.precision, None, None)


class Cursor:
    """A cursor of a ``Connection``. ``description`` type codes are the
    bridge's storage types (compare them with ``jdbc_bridge.STRING``,
    ``NUMBER``, ``DATETIME``); ``columns`` holds the bridge's full column
    descriptions (JDBC type code and type name among them). ``rowcount`` is
    -1 until the whole result has been read, then the number of rows; after
    a statement without rows, the rows it changed."""

    arraysize = 1

    def __init__(self, connection: Connection):
        self._connection = connection
        self._stream = None
        self._rows = []
        self._position = 0
        self._closed = False
        self._replaced = False
        self._no_rows = False
        self._binary = []
        self.description = None
        self.columns = None
        self.rowcount = -1

    @property
    def connection(self) -> Connection:
        return self._connection

    def execute(self, sql: str, params: Optional[Sequence] = None) -> "Cursor":
        self._check_open()
        sets = None if params is None else [_params.parameter_set(params)]
        return self._run(sql, sets)

    def executemany(self, sql: str, seq_of_params: Iterable[Sequence]) -> "Cursor":
        """Prepares ``sql`` once and runs it with every parameter set as one
        batch (statements without rows only); ``rowcount`` is the total."""
        self._check_open()
        sets = [_params.parameter_set(params) for params in seq_of_params]
        if not sets:
            self._connection._end_active()
            self._reset()
            self.rowcount = 0
            return self
        return self._run(sql, sets)

    def _run(self, sql, sets):
        # The connection ends this cursor's previous result itself (draining
        # its fetch and removing its files), so the stream stays until then.
        stream, columns = self._connection._start(self, sql, sets)
        self._reset()
        self._stream = stream
        if columns is None:
            self._no_rows = True
            self.rowcount = stream.update_count
            return self
        self.columns = columns
        self.description = [_description(c) for c in columns]
        self._binary = _values.binary_columns(columns)
        return self

    def fetchone(self) -> Optional[Tuple[Any, ...]]:
        row = self._next_rows(1)
        return row[0] if row else None

    def fetchmany(self, size: Optional[int] = None) -> List[Tuple[Any, ...]]:
        return self._next_rows(self.arraysize if size is None else size)

    def fetchall(self) -> List[Tuple[Any, ...]]:
        return self._next_rows(None)

    def __iter__(self):
        return self

    def __next__(self):
        row = self.fetchone()
        if row is None:
            raise StopIteration
        return row

    def close(self) -> None:
        """Closes the cursor; a fetch of its result still running on the
        bridge is read to its end and its files removed."""
        if self._closed:
            return
        self._closed = True
        if self._connection._active is self and not self._connection.closed:
            self._connection._end_active(drain=False)
        self._stream = None
        self._rows = []

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def setinputsizes(self, sizes):
        pass

    def setoutputsize(self, size, column=None):
        pass

    # --- internals --------------------------------------------------------------

    def _check_open(self):
        if self._closed:
            raise errors.InterfaceError("cursor is closed")
        self._connection._check_open()

    def _reset(self):
        self._stream = None
        self._rows = []
        self._position = 0
        self._replaced = False
        self._no_rows = False
        self.description = None
        self.columns = None
        self.rowcount = -1

    def _detach(self):
        """Called by the connection when a later execute or a close ends this
        result; returns the stream so the connection can tidy up."""
        stream, self._stream = self._stream, None
        self._rows = []
        self._position = 0
        self._replaced = True
        self._no_rows = False
        return stream

    @property
    def _members(self):
        """The oneof member of each column of the result being read."""
        return self._stream.members

    def _array_blocks(self):
        """The rest of the result as blocks of column arrays (``_columns``),
        for readers that make their own values; ``rowcount`` is set once the
        last has been read."""
        stream = self._stream
        while (block := stream.next_block(_columns.decode_block)) is not None:
            yield block
        self.rowcount = stream.rows_read

    def _next_rows(self, limit):
        self._check_open()
        if self._no_rows:
            raise errors.ProgrammingError("the last statement yields no rows to fetch")
        if self._stream is None:
            if self._replaced:
                raise errors.InterfaceError("the result was ended by a later execute or close on this connection")
            raise errors.ProgrammingError("no result to fetch: execute a query first")
        out = []
        while limit is None or len(out) < limit:
            if self._position >= len(self._rows):
                if not self._load_block():
                    break
            take = len(self._rows) - self._position if limit is None else min(limit - len(out),
                                                                                len(self._rows) - self._position)
            out.extend(self._rows[self._position:self._position + take])
            self._position += take
        return out

    def _load_block(self):
        block = self._stream.next_block(_decode_rows)
        if block is None:
            self.rowcount = self._stream.rows_read
            self._rows = []
            self._position = 0
            return False
        self._rows = _values.with_bytes(block.values, self._binary)
        self._position = 0
        return True
