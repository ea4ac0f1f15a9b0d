"""DB-API 2.0 connection and cursor over one bridge session.

The bridge serves one session at a time and one query per session: after a
query, a further one needs ``close`` and ``connect`` on the bridge first.
A ``Connection`` therefore reconnects the bridge before every ``execute``
but the first, and only the last executed result of a connection can be
read: an ``execute`` on any cursor of the connection ends the result of the
one before (reading that one further raises ``InterfaceError``).
"""

import os
import shutil
import stat
import tempfile

from . import _blocks, _launcher, _params, errors
from ._proto import jdbc_bridge_pb2 as pb
from ._rpc import BridgeRpc

try:
    from . import _columns
except ImportError:  # NumPy is optional: rows are then made cell by cell from the parsed block
    _columns = None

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


def _decode_rows(buffer, members, path):
    """One block file's rows as tuples of Python values."""
    if _columns is not None:
        block = _columns.decode_block(buffer, members, path)
        return _Rows(block.rows, _columns.python_rows(block))
    block = _blocks.parse_checked(buffer, members, path)
    return _Rows(block.rows, _blocks.message_rows(block, members))


# Session states as this client keeps them.
_READY = "ready"      # connected, no query sent yet
_USED = "used"        # a query was sent; the next one needs close and connect
_CLOSED = "closed"    # the bridge was told to close; the next query needs connect


def connect(*args, socket=None, url=None, user=None, password=None, bridge_program=None, bridge_config=None,
            data_source_type=None, rows_per_fetch=20480, network_timeout=0, fetch_dir=None):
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
        else:
            self._fetch_dir = os.path.abspath(fetch_dir)
        self._rpc = BridgeRpc(socket)
        self._closed = False
        self._session = _CLOSED
        self._backslash_escapes = None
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

    def cursor(self):
        self._check_open()
        return Cursor(self)

    def commit(self):
        """Does nothing: the bridge runs each statement in a transaction of
        its own, commits it once it has read its whole result and rolls it
        back when it fails or is stopped before, so nothing is ever pending."""
        self._check_open()

    def rollback(self):
        """Always raises ``NotSupportedError``: every statement's transaction
        has ended by the time the bridge reports it; none is left to roll
        back."""
        self._check_open()
        raise errors.NotSupportedError("each statement ends its own transaction on the bridge; none is left to roll back")

    def close(self):
        """Ends the bridge session (a running fetch is stopped) and removes
        the private block-file directory. Closing twice does nothing."""
        if self._closed:
            return
        try:
            self._end_active()
            self._rpc.close_session()
        finally:
            self._release()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    @property
    def closed(self):
        return self._closed

    # --- for cursors ------------------------------------------------------------

    def _check_open(self):
        if self._closed:
            raise errors.InterfaceError("connection is closed")

    def _release(self):
        self._closed = True
        self._rpc.close()
        if self._own_dir:
            shutil.rmtree(self._fetch_dir, ignore_errors=True)
        if self._bridge is not None:
            self._bridge.close()

    def _open_session(self):
        self._rpc.connect(self._url, self._user, self._password, self._network_timeout)
        state = self._rpc.heartbeat()
        if state != pb.Connected:
            raise errors.OperationalError(
                f"the bridge did not connect to the database [state '{pb.ApplicationState.Name(state)}']")
        self._session = _READY

    def _end_active(self):
        """Ends the current result: a fetch still running on the bridge is
        stopped by closing the session, and its files are removed."""
        cursor, self._active = self._active, None
        if cursor is None:
            return
        stream = cursor._detach()
        if stream is not None and not stream.exhausted and self._session == _USED:
            self._rpc.close_session()
            self._session = _CLOSED
        if stream is not None:
            stream.discard_files()

    def _uses_backslash_escapes(self):
        # The dialects that quote identifiers with a backquote (MySQL, Hive)
        # also read backslash escapes in string literals.
        if self._backslash_escapes is None:
            self._backslash_escapes = self._rpc.id_quote_char() == "`"
        return self._backslash_escapes

    def _start(self, cursor, sql, params):
        """Sends a query for ``cursor``; returns its block stream and columns."""
        self._check_open()
        if params is not None:
            sql = _params.substitute(sql, params, self._rpc.value_wrap, self._uses_backslash_escapes())
        self._end_active()
        if self._session == _USED:
            self._rpc.close_session()
            self._session = _CLOSED
        if self._session == _CLOSED:
            self._open_session()
        self._rpc.query(sql)
        self._session = _USED
        # Waiting through fetch_status first lets a failed query raise here
        # and keeps columns_info from holding the bridge while the database
        # works: the descriptions exist once the first block does.
        stream = _blocks.BlockStream(self._rpc, self._fetch_dir, _BLOCK_PREFIX, max(1, _MAX_FILES_AHEAD // 2))
        try:
            stream.wait_for_start()
            columns = list(self._rpc.columns_info())
            stream.members = [_blocks.member_of(c.olap_type) for c in columns]
        except BaseException:
            # A query that failed after writing blocks leaves no files behind.
            stream.discard_files()
            raise
        self._active = cursor
        return stream, columns


def _description(column):
    string = column.olap_type == pb.OKT_TYPE_STRING
    return (column.name, column.olap_type, column.c_type_size if string else None, column.c_type_size,
            column.precision, None, None)


class Cursor:
    """A cursor of a ``Connection``. ``description`` type codes are the
    bridge's storage types (compare them with ``jdbc_bridge.STRING``,
    ``NUMBER``, ``DATETIME``); ``columns`` holds the bridge's full column
    descriptions (JDBC type code and type name among them). ``rowcount`` is
    -1 until the whole result has been read, then the number of rows."""

    arraysize = 1

    def __init__(self, connection):
        self._connection = connection
        self._stream = None
        self._rows = []
        self._position = 0
        self._closed = False
        self._replaced = False
        self.description = None
        self.columns = None
        self.rowcount = -1

    @property
    def connection(self):
        return self._connection

    def execute(self, sql, params=None):
        self._check_open()
        # The connection ends this cursor's previous result itself (stopping
        # its fetch and removing its files), so the stream stays until then.
        stream, columns = self._connection._start(self, sql, params)
        self._reset()
        self._stream = stream
        self.columns = columns
        self.description = [_description(c) for c in columns]
        return self

    def executemany(self, sql, seq_of_params):
        for params in seq_of_params:
            self.execute(sql, params)
        return self

    def fetchone(self):
        row = self._next_rows(1)
        return row[0] if row else None

    def fetchmany(self, size=None):
        return self._next_rows(self.arraysize if size is None else size)

    def fetchall(self):
        return self._next_rows(None)

    def __iter__(self):
        return self

    def __next__(self):
        row = self.fetchone()
        if row is None:
            raise StopIteration
        return row

    def close(self):
        """Closes the cursor; a fetch of its result still running on the
        bridge is stopped by closing the bridge's session."""
        if self._closed:
            return
        self._closed = True
        if self._connection._active is self and not self._connection.closed:
            self._connection._end_active()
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
        return stream

    def _next_rows(self, limit):
        self._check_open()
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
        self._rows = block.values
        self._position = 0
        return True
