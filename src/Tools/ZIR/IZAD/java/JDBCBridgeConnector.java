import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.charset.StandardCharsets;
import java.sql.Connection;
import java.sql.DatabaseMetaData;
import java.sql.Driver;
import java.sql.DriverManager;
import java.sql.ResultSet;
import java.sql.ResultSetMetaData;
import java.sql.SQLException;
import java.sql.SQLFeatureNotSupportedException;
import java.sql.Statement;
import java.sql.Types;
import java.time.Instant;
import java.time.LocalDate;
import java.time.LocalDateTime;
import java.time.LocalTime;
import java.time.OffsetDateTime;
import java.time.OffsetTime;
import java.time.ZoneOffset;
import java.util.ArrayList;
import java.util.Calendar;
import java.util.Enumeration;
import java.util.LinkedHashSet;
import java.util.List;
import java.util.Locale;
import java.util.Properties;
import java.util.ServiceLoader;
import java.util.Set;
import java.util.TimeZone;
import java.util.concurrent.Executor;

/**
 * The database side of the bridge: one JDBC connection, one streamed result set.
 *
 * <p>The native service creates one instance and calls it through JNI: connect and
 * close from RPC threads, query and the row getters from the fetch thread. Calls never
 * overlap (the service serialises them), except cancel, which comes from a closing
 * thread while the fetch thread runs; they come from different threads, so the state
 * that crosses threads is volatile. Column indexes are 0-based.
 *
 * <p>Dates, times and timestamps are returned as milliseconds whose UTC breakdown gives
 * the wall-clock fields stored in the database, whatever the JVM's default time zone.
 * Values that carry a time zone are returned as their UTC instant.
 *
 * <p>Failures are exceptions carrying the driver's message; the native side reports
 * their text to the client. Neither the password nor credentials the address carries
 * appear in a message built here, for the life of the connection (the native side
 * masks what reaches it as well).
 */
public class JDBCBridgeConnector {
    /** Rows per round trip when the caller did not choose: enough to keep the pipe busy,
     *  small enough to keep the driver's buffer bounded. */
    private static final int DEFAULT_FETCH_SIZE = 10000;
    private static final long MILLIS_PER_DAY = 86_400_000L;
    /** Passwords shorter than this are not masked in messages: masking a one-letter
     *  password would garble the text while hiding nothing. */
    private static final int MIN_MASKED_PASSWORD_LENGTH = 3;
    /** Runs the driver's network time-out callbacks on the calling thread. */
    private static final Executor DIRECT_EXECUTOR = Runnable::run;
    /** Levels of {@link #cancel(int)}. */
    public static final int CANCEL_STATEMENT = 0;
    public static final int ABANDON_CONNECTION = 1;
    /**
     * Runs what Connection.abort hands over on a daemon thread of its own: the closing
     * thread must not wait for it, and it must not keep the JVM from ending.
     */
    private static final Executor ABORT_EXECUTOR = task -> {
        final Thread thread = new Thread(task, "jdbc-bridge-abort");
        thread.setDaemon(true);
        thread.start();
    };

    private volatile int networkTimeoutSeconds;
    private volatile int fetchSize;

    private volatile Connection connection;
    private volatile Statement statement;
    private volatile ResultSet resultSet;
    private volatile ResultSetMetaData metaData;
    /** One reader per result column, chosen from its JDBC type when the query ran. */
    private volatile TemporalReader[] temporalReaders;
    /** True between a query and the next one or the close: a query has run. */
    private volatile boolean queryExecuted;
    private volatile boolean resultExhausted;
    /** Auto-commit was switched off for streaming and must be switched back on. */
    private volatile boolean autoCommitChanged;
    /** The connection was aborted by cancel: closing it only forgets it. */
    private volatile boolean abandoned;
    /** The password and the credentials in the address of the last connect: masked in
     *  every message built here, for the whole life of that connection. */
    private volatile List<String> secrets = List.of();
    /** Written by every getter and read by wasNull right after it, on the same thread. */
    private boolean lastWasNull;

    /** Batch reading (fetch thread only): the getter of each column, as prepareBatches gave it. */
    private volatile byte[] batchKinds;
    /** Batch reading (fetch thread only): the rows of the last batch; outlives the call for the native reader. */
    private ByteBuffer batchBuffer;

    public JDBCBridgeConnector() {
    }

    // ------------------------------------------------------------------ connection

    /** Time-out in seconds for logging in and for every network read; 0 means none. */
    public void setNetworkTimeout(int seconds) throws SQLException {
        networkTimeoutSeconds = Math.max(0, seconds);
        final Connection c = connection;
        if (c != null) {
            applyNetworkTimeout(c);
        }
    }

    /** Rows per round trip for the next queries; 0 or less restores the default. */
    public void setFetchSize(int rows) {
        fetchSize = rows;
    }

    /**
     * Opens a connection with the given JDBC address and credentials, replacing any
     * open one. Returns 0; failures are thrown with the driver's message.
     */
    public int connect(String address, String login, String password) throws SQLException {
        ensureContextClassLoader();
        if (address == null || address.isEmpty()) {
            throw new SQLException("connection address is empty");
        }
        if (connection != null) {
            // A failure to close is reported by closeConnection, still masked with the old
            // secrets; the new connection replaces it anyway.
            closeConnection();
        }
        final List<String> connectionSecrets = secretsOf(address, password);
        secrets = connectionSecrets;
        final List<String> missingDrivers = loadConfiguredDrivers();
        final Properties properties = new Properties();
        if (login != null && !login.isEmpty()) {
            properties.setProperty("user", login);
        }
        if (password != null && !password.isEmpty()) {
            properties.setProperty("password", password);
        }
        DriverManager.setLoginTimeout(networkTimeoutSeconds);
        addDriverTimeouts(address, properties);
        final Connection c;
        try {
            c = openConnection(address, properties, missingDrivers);
        } catch (SQLException e) {
            throw withCauses(e, connectionSecrets);
        }
        try {
            applyNetworkTimeout(c);
        } catch (SQLException e) {
            closeQuietly(c);
            throw withCauses(e, connectionSecrets);
        }
        connection = c;
        return 0;
    }

    /**
     * Closes result set, statement and connection. True when everything closed or
     * nothing was open; false when closing failed (the state is reset anyway).
     */
    public boolean closeConnection() {
        if (abandoned) {
            // Aborted by cancel: the driver has released it; closing it again could
            // only fail on what the abort tore down.
            forgetConnection();
            return true;
        }
        boolean closed = true;
        try {
            closeResults();
        } catch (SQLException | RuntimeException e) {
            reportCloseFailure("result set", e);
            closed = false;
        }
        final Connection c = connection;
        connection = null;
        if (c != null) {
            try {
                c.close();
            } catch (SQLException | RuntimeException e) {
                reportCloseFailure("connection", e);
                closed = false;
            }
        }
        return closed;
    }

    /**
     * Called from a thread other than the one running the statement, which may be
     * inside query or fetch_next. CANCEL_STATEMENT asks the database to stop the
     * running statement (the call running it then fails); it does nothing when no
     * statement is open. ABANDON_CONNECTION aborts the connection, for a driver that
     * does not return after a cancel: calls blocked in it fail, and the following
     * closeConnection only forgets the connection.
     */
    public void cancel(int level) throws SQLException {
        if (level == ABANDON_CONNECTION) {
            final Connection c = connection;
            if (c != null) {
                abandoned = true;
                c.abort(ABORT_EXECUTOR);
            }
            return;
        }
        final Statement s = statement;
        if (s != null) {
            s.cancel();
        }
    }

    /** Product name of the connected database, e.g. "PostgreSQL"; never null. */
    public String getDatabaseName() throws SQLException {
        final String name = requireConnection().getMetaData().getDatabaseProductName();
        return name == null ? "" : name;
    }

    // ----------------------------------------------------------------------- query

    /**
     * Runs one SQL text and leaves its result set open for streaming. rowsLimit limits
     * the rows returned (0 or less: no limit). Returns 0; SQL errors are thrown.
     */
    public int query(String sql, int rowsLimit) throws SQLException {
        ensureContextClassLoader();
        final Connection c = requireConnection();
        closeResults();
        try {
            final DatabaseMetaData dbMetaData = c.getMetaData();
            final StreamingMode mode = StreamingMode.of(dbMetaData);
            if (mode.needsManualCommit && c.getAutoCommit()) {
                c.setAutoCommit(false);
                autoCommitChanged = true;
            }
            final Statement s = c.createStatement(ResultSet.TYPE_FORWARD_ONLY, ResultSet.CONCUR_READ_ONLY);
            statement = s;
            applyFetchSize(s, mode);
            if (rowsLimit > 0) {
                s.setMaxRows(rowsLimit);
            }
            if (s.execute(sql)) {
                final ResultSet rs = s.getResultSet();
                final ResultSetMetaData md = rs.getMetaData();
                temporalReaders = TemporalReader.forColumns(md, localDateTimeIsReliable(dbMetaData));
                metaData = md;
                resultSet = rs;
            }
            queryExecuted = true;
            return 0;
        } catch (SQLException | RuntimeException e) {
            abandonQuery(c, e);
            throw e;
        }
    }

    /** Makes the next row current. False at the end, also on every later call. */
    public boolean fetch_next() throws SQLException {
        requireQuery();
        final ResultSet rs = resultSet;
        if (rs == null || resultExhausted) {
            return false;
        }
        final boolean hasRow = rs.next();
        if (!hasRow) {
            resultExhausted = true;
        }
        return hasRow;
    }

    // ------------------------------------------------------------ column metadata

    public int getColumnCount() throws SQLException {
        requireQuery();
        final ResultSetMetaData md = metaData;
        return md == null ? 0 : md.getColumnCount();
    }

    public String getColumnName(int column) throws SQLException {
        return nonNull(requireMetaData().getColumnLabel(column + 1));
    }

    public int getColumnType(int column) throws SQLException {
        return requireMetaData().getColumnType(column + 1);
    }

    public String getColumnTypeName(int column) throws SQLException {
        return nonNull(requireMetaData().getColumnTypeName(column + 1));
    }

    public int getColumnPrecision(int column) throws SQLException {
        return requireMetaData().getPrecision(column + 1);
    }

    // -------------------------------------------------------------------- values

    /** Whether the value read by the last getter was NULL. */
    public boolean wasNull() {
        return lastWasNull;
    }

    public int getInt(int column) throws SQLException {
        final ResultSet rs = requireResultSet();
        final int value = rs.getInt(column + 1);
        lastWasNull = rs.wasNull();
        return value;
    }

    public long getLong(int column) throws SQLException {
        final ResultSet rs = requireResultSet();
        final long value = rs.getLong(column + 1);
        lastWasNull = rs.wasNull();
        return value;
    }

    public double getDouble(int column) throws SQLException {
        final ResultSet rs = requireResultSet();
        final double value = rs.getDouble(column + 1);
        lastWasNull = rs.wasNull();
        return value;
    }

    /** The value as text; "" for NULL (wasNull tells the two apart). */
    public String getString(int column) throws SQLException {
        final String value = requireResultSet().getString(column + 1);
        lastWasNull = value == null;
        return value == null ? "" : value;
    }

    /** Milliseconds of the value's wall-clock date and time read as UTC; 0 for NULL. */
    public long getDate(int column) throws SQLException {
        return readTemporal(column);
    }

    /** Same as getDate; a TIME value gives 1970-01-01 plus the time of day. */
    public long getTimestamp(int column) throws SQLException {
        return readTemporal(column);
    }

    private long readTemporal(int column) throws SQLException {
        final ResultSet rs = requireResultSet();
        final TemporalReader[] readers = temporalReaders;
        if (column < 0 || column >= readers.length) {
            throw new SQLException("column index out of range [" + column + ", columns " + readers.length + "]");
        }
        final Instant value = readers[column].read(rs, column + 1);
        lastWasNull = value == null;
        return value == null ? 0L : toEpochMilli(value);
    }


    // ---------------------------------------------------------------- row batches

    /** Bytes before the first row of a batch: the row count and the bytes used, two ints. */
    private static final int BATCH_HEADER_BYTES = 8;
    /** Room a batch buffer starts with; it grows for a row that does not fit. */
    private static final int BATCH_INITIAL_BYTES = 1 << 20;

    /**
     * Chooses the getter of every column for the batches of the current query, one
     * character per column: 'I' getInt, 'J' getLong, 'D' getDouble, 'S' getString,
     * 'd' getDate, 't' getTimestamp. Called once per query, before fetchBatch.
     */
    public void prepareBatches(String kinds) throws SQLException {
        requireQuery();
        final byte[] chosen = kinds.getBytes(StandardCharsets.US_ASCII);
        final ResultSetMetaData md = metaData;
        final int columns = md == null ? 0 : md.getColumnCount();
        if (chosen.length != columns) {
            throw new SQLException("batch column kinds do not match the result [kinds " + chosen.length + ", columns "
                    + columns + "]");
        }
        for (final byte kind : chosen) {
            if ("IJDSdt".indexOf(kind) < 0) {
                throw new SQLException("unknown batch column kind [" + (char) kind + "]");
            }
        }
        batchKinds = chosen;
        // A buffer grown for one huge value of an earlier query is not kept for this one.
        if (batchBuffer == null || batchBuffer.capacity() > BATCH_INITIAL_BYTES) {
            batchBuffer = ByteBuffer.allocateDirect(BATCH_INITIAL_BYTES).order(ByteOrder.nativeOrder());
        }
    }

    /**
     * Reads the next rows, at most maxRows of them, stopping after the row that takes the
     * batch to maxBytes or more, into a direct buffer in native byte order:
     * int row count, int bytes used (header included), then row after row, column after
     * column, a presence byte (0 for NULL) followed, when present, by the value: int,
     * long or double as the getter of its kind returns it, a string as an int byte count
     * and its standard UTF-8 bytes, a date or time stamp as the long getDate and
     * getTimestamp return. A row larger than the buffer grows it and arrives whole.
     * Zero rows: the result is exhausted. The buffer stays valid until the next call.
     */
    public ByteBuffer fetchBatch(int maxRows, int maxBytes) throws SQLException {
        requireQuery();
        final byte[] kinds = batchKinds;
        if (kinds == null) {
            throw new SQLException("no batch column kinds: call prepareBatches first");
        }
        final ResultSet rs = resultSet;
        final TemporalReader[] temporal = temporalReaders;
        ByteBuffer out = batchBuffer;
        out.clear();
        out.position(BATCH_HEADER_BYTES);
        int rows = 0;
        if (rs != null) {
            while (rows < maxRows && out.position() < maxBytes && !resultExhausted) {
                if (!rs.next()) {
                    resultExhausted = true;
                    break;
                }
                for (int c = 0; c < kinds.length; ++c) {
                    out = readCell(rs, c, kinds[c], temporal, out);
                }
                ++rows;
            }
        }
        batchBuffer = out;
        out.putInt(0, rows);
        out.putInt(4, out.position());
        return out;
    }

    /** Appends one cell to the batch; returns the buffer, a larger one if it had to grow. */
    private static ByteBuffer readCell(ResultSet rs, int column, byte kind, TemporalReader[] temporal,
            ByteBuffer out) throws SQLException {
        final int jdbcColumn = column + 1;
        switch (kind) {
            case 'I': {
                final int value = rs.getInt(jdbcColumn);
                final ByteBuffer b = room(out, 5);
                if (rs.wasNull()) {
                    b.put((byte) 0);
                } else {
                    b.put((byte) 1).putInt(value);
                }
                return b;
            }
            case 'J': {
                final long value = rs.getLong(jdbcColumn);
                final ByteBuffer b = room(out, 9);
                if (rs.wasNull()) {
                    b.put((byte) 0);
                } else {
                    b.put((byte) 1).putLong(value);
                }
                return b;
            }
            case 'D': {
                final double value = rs.getDouble(jdbcColumn);
                final ByteBuffer b = room(out, 9);
                if (rs.wasNull()) {
                    b.put((byte) 0);
                } else {
                    b.put((byte) 1).putDouble(value);
                }
                return b;
            }
            case 'S': {
                final String value = rs.getString(jdbcColumn);
                if (value == null) {
                    return room(out, 1).put((byte) 0);
                }
                final byte[] bytes = value.getBytes(StandardCharsets.UTF_8);
                return room(out, 5 + bytes.length).put((byte) 1).putInt(bytes.length).put(bytes);
            }
            default: {
                final Instant value = temporal[column].read(rs, jdbcColumn);
                final ByteBuffer b = room(out, 9);
                if (value == null) {
                    b.put((byte) 0);
                } else {
                    b.put((byte) 1).putLong(toEpochMilli(value));
                }
                return b;
            }
        }
    }

    /** The buffer with at least `bytes` bytes free: `out` itself, or a copy at least twice its size. */
    private static ByteBuffer room(ByteBuffer out, int bytes) {
        if (out.remaining() >= bytes) {
            return out;
        }
        final long wanted = Math.max(2L * out.capacity(), (long) out.position() + bytes);
        if (wanted > Integer.MAX_VALUE - 8) {
            throw new OutOfMemoryError("row batch larger than 2 GiB");
        }
        final ByteBuffer grown = ByteBuffer.allocateDirect((int) wanted).order(ByteOrder.nativeOrder());
        out.flip();
        grown.put(out);
        return grown;
    }

    // ------------------------------------------------------------------ internals

    /**
     * A thread attached to the JVM from native code has no context class loader;
     * drivers and DriverManager look classes up through it, so give it the one that
     * loaded the class path (the connector and the drivers).
     */
    private static void ensureContextClassLoader() {
        final Thread current = Thread.currentThread();
        if (current.getContextClassLoader() == null) {
            current.setContextClassLoader(ClassLoader.getSystemClassLoader());
        }
    }

    /**
     * Loads the driver classes named in the system property jdbc.drivers (separated by
     * ':'), so that they register with DriverManager. A class that is not there is no
     * error: another driver may still accept the address. Returns the missing names.
     */
    private static List<String> loadConfiguredDrivers() {
        final List<String> missing = new ArrayList<>();
        final String names = System.getProperty("jdbc.drivers", "");
        for (final String raw : names.split(":")) {
            final String name = raw.trim();
            if (name.isEmpty()) {
                continue;
            }
            try {
                Class.forName(name, true, ClassLoader.getSystemClassLoader());
            } catch (ClassNotFoundException | LinkageError e) {
                missing.add(name);
            }
        }
        return missing;
    }

    /**
     * DriverManager first; when it finds no driver (it checks drivers against the
     * caller's class loader, which is not always the one that loaded them), the drivers
     * of the class path are asked directly.
     */
    private static Connection openConnection(String address, Properties properties, List<String> missingDrivers)
            throws SQLException {
        try {
            return DriverManager.getConnection(address, properties);
        } catch (SQLException e) {
            if (!"08001".equals(e.getSQLState()) || !isNoSuitableDriver(e)) {
                throw e;
            }
            for (final Driver driver : classPathDrivers()) {
                if (driver.acceptsURL(address)) {
                    final Connection c = driver.connect(address, properties);
                    if (c != null) {
                        return c;
                    }
                }
            }
            if (missingDrivers.isEmpty()) {
                throw e;
            }
            throw new SQLException(e.getMessage() + " [driver classes not found: " + String.join(", ", missingDrivers)
                    + "]", e.getSQLState(), e.getErrorCode(), e);
        }
    }

    private static boolean isNoSuitableDriver(SQLException e) {
        final String message = e.getMessage();
        return message != null && message.startsWith("No suitable driver");
    }

    private static Set<Driver> classPathDrivers() {
        final Set<Driver> drivers = new LinkedHashSet<>();
        for (final Enumeration<Driver> registered = DriverManager.getDrivers(); registered.hasMoreElements();) {
            drivers.add(registered.nextElement());
        }
        for (final Driver driver : ServiceLoader.load(Driver.class, ClassLoader.getSystemClassLoader())) {
            drivers.add(driver);
        }
        return drivers;
    }

    /**
     * DriverManager's login time-out is not read by every driver (pgJDBC has its own
     * loginTimeout, default none), so a non-zero network time-out is also given as the
     * driver's own time-out properties; a property the address sets itself wins.
     */
    private void addDriverTimeouts(String address, Properties properties) {
        final int seconds = networkTimeoutSeconds;
        if (seconds <= 0) {
            return;
        }
        final String lower = address.toLowerCase(Locale.ROOT);
        final String[] names;
        final String value;
        if (lower.startsWith("jdbc:postgresql:")) {
            names = new String[] {"loginTimeout", "connectTimeout", "socketTimeout"};
            value = Integer.toString(seconds);
        } else if (lower.startsWith("jdbc:mariadb:") || lower.startsWith("jdbc:mysql:")) {
            // Milliseconds for these drivers.
            names = new String[] {"connectTimeout", "socketTimeout"};
            value = Long.toString(Math.min(Integer.MAX_VALUE, seconds * 1000L));
        } else {
            return;
        }
        for (final String name : names) {
            if (!addressSets(address, name)) {
                properties.setProperty(name, value);
            }
        }
    }

    /** Whether the address's parameters (after '?', or ';'-separated) name the property. */
    private static boolean addressSets(String address, String name) {
        final String lower = address.toLowerCase(Locale.ROOT);
        final String key = name.toLowerCase(Locale.ROOT) + "=";
        for (int at = lower.indexOf(key); at >= 0; at = lower.indexOf(key, at + 1)) {
            final char before = at == 0 ? '\0' : lower.charAt(at - 1);
            if (before == '?' || before == '&' || before == ';') {
                return true;
            }
        }
        return false;
    }

    private void applyNetworkTimeout(Connection c) throws SQLException {
        final long millis = Math.min(Integer.MAX_VALUE, networkTimeoutSeconds * 1000L);
        try {
            c.setNetworkTimeout(DIRECT_EXECUTOR, (int) millis);
        } catch (SQLFeatureNotSupportedException | AbstractMethodError e) {
            // The driver has no network time-out; the connection works without one.
        }
    }

    private void applyFetchSize(Statement s, StreamingMode mode) throws SQLException {
        final int requested = fetchSize > 0 ? fetchSize : DEFAULT_FETCH_SIZE;
        try {
            s.setFetchSize(mode.rowByRow ? Integer.MIN_VALUE : requested);
        } catch (SQLFeatureNotSupportedException e) {
            // Only a hint: the driver then fetches its own way.
        }
    }

    /**
     * Closes the statement and result set of the last query and ends the transaction
     * opened for streaming (switching auto-commit back on commits it, as auto-commit
     * would have). The state is reset even when closing fails.
     */
    private void closeResults() throws SQLException {
        final ResultSet rs = resultSet;
        final Statement s = statement;
        final Connection c = connection;
        resultSet = null;
        statement = null;
        metaData = null;
        temporalReaders = null;
        batchKinds = null;
        queryExecuted = false;
        resultExhausted = false;
        SQLException failure = null;
        try {
            if (rs != null) {
                rs.close();
            }
        } catch (SQLException e) {
            failure = e;
        }
        try {
            if (s != null) {
                s.close();
            }
        } catch (SQLException e) {
            failure = chain(failure, e);
        }
        try {
            // A connection the driver already closed (a network time-out, say) has no
            // transaction left to end.
            if (c != null && !c.isClosed()) {
                restoreAutoCommit(c);
            }
        } catch (SQLException e) {
            failure = chain(failure, e);
        }
        autoCommitChanged = false;
        if (failure != null) {
            throw failure;
        }
    }

    /** Drops the state of an aborted connection without touching the driver. */
    private void forgetConnection() {
        resultSet = null;
        statement = null;
        metaData = null;
        temporalReaders = null;
        queryExecuted = false;
        resultExhausted = false;
        autoCommitChanged = false;
        connection = null;
        abandoned = false;
    }

    /** After a failed query: drop its statement and roll its transaction back. */
    private void abandonQuery(Connection c, Exception cause) {
        final Statement s = statement;
        resultSet = null;
        statement = null;
        metaData = null;
        temporalReaders = null;
        queryExecuted = false;
        try {
            if (s != null) {
                s.close();
            }
            if (autoCommitChanged) {
                autoCommitChanged = false;
                c.rollback();
                c.setAutoCommit(true);
            }
        } catch (SQLException e) {
            cause.addSuppressed(e);
        }
    }

    private void restoreAutoCommit(Connection c) throws SQLException {
        if (!autoCommitChanged) {
            return;
        }
        autoCommitChanged = false;
        try {
            c.setAutoCommit(true);
        } catch (SQLException e) {
            try {
                c.rollback();
                c.setAutoCommit(true);
            } catch (SQLException again) {
                e.addSuppressed(again);
            }
            throw e;
        }
    }

    private static SQLException chain(SQLException first, SQLException next) {
        if (first == null) {
            return next;
        }
        first.addSuppressed(next);
        return first;
    }

    private void closeQuietly(Connection c) {
        try {
            c.close();
        } catch (SQLException e) {
            reportCloseFailure("connection", e);
        }
    }

    private void reportCloseFailure(String what, Exception e) {
        System.err.println(maskSecrets("JDBCBridgeConnector: closing the " + what + " failed: " + e, secrets));
    }

    /**
     * Some drivers put the reason of a failed connection only into the cause ("The
     * connection attempt failed." caused by UnknownHostException); the native side sees
     * only the exception's own text, so the causes are appended to it.
     */
    private static SQLException withCauses(SQLException e, List<String> secrets) {
        final StringBuilder text = new StringBuilder(nonNull(e.getMessage()));
        final Set<Throwable> seen = new LinkedHashSet<>();
        for (Throwable cause = e.getCause(); cause != null && seen.add(cause); cause = cause.getCause()) {
            final String causeMessage = cause.getMessage();
            if (causeMessage == null || text.indexOf(causeMessage) < 0) {
                text.append(" [caused by ").append(cause).append(']');
            }
        }
        final String message = maskSecrets(text.toString(), secrets);
        if (message.equals(e.getMessage())) {
            return e;
        }
        return new SQLException(message, e.getSQLState(), e.getErrorCode(), e);
    }

    private static String maskSecrets(String text, List<String> secrets) {
        String masked = text;
        for (final String secret : secrets) {
            masked = masked.replace(secret, "***");
        }
        return masked;
    }

    /**
     * The password and the credentials the address carries ("//user:password@host",
     * values of keys such as password=, pwd=, secret=, token=, in '?&', ';' or ','
     * separated parameters), also percent-decoded, longest first so that a secret
     * inside another one cannot split it.
     */
    static List<String> secretsOf(String address, String password) {
        final List<String> found = new ArrayList<>();
        found.add(nonNull(password));
        int pos = 0;
        final int authority = address.indexOf("//");
        if (authority >= 0) {
            final int start = authority + 2;
            int end = address.length();
            for (final char c : new char[] {'/', '?', ';'}) {
                final int at = address.indexOf(c, start);
                if (at >= 0 && at < end) {
                    end = at;
                }
            }
            final int at = address.lastIndexOf('@', end);
            final int colon = address.indexOf(':', start);
            if (at >= start && colon >= 0 && colon < at) {
                found.add(address.substring(colon + 1, at));
                pos = at + 1;
            }
        }
        while (pos < address.length()) {
            final int eq = address.indexOf('=', pos);
            if (eq < 0) {
                break;
            }
            int keyBegin = -1;
            for (int i = eq - 1; i >= 0; --i) {
                if ("?&;,/".indexOf(address.charAt(i)) >= 0) {
                    keyBegin = i;
                    break;
                }
            }
            final int keyFrom = keyBegin < pos ? pos : keyBegin + 1;
            final boolean commaList = keyBegin >= 0 && (address.charAt(keyBegin) == ',' || address.charAt(keyBegin) == '/');
            int valueEnd = address.length();
            for (int i = eq + 1; i < address.length(); ++i) {
                final char c = address.charAt(i);
                if (commaList ? c == ',' : c == '&' || c == ';') {
                    valueEnd = i;
                    break;
                }
            }
            if (keyBegin >= 0 && isSecretKey(address.substring(keyFrom, eq))) {
                found.add(address.substring(eq + 1, valueEnd));
            }
            pos = valueEnd + 1;
        }
        final Set<String> secrets = new LinkedHashSet<>();
        for (final String secret : found) {
            secrets.add(secret);
            secrets.add(percentDecoded(secret));
        }
        secrets.removeIf(secret -> secret.length() < MIN_MASKED_PASSWORD_LENGTH);
        final List<String> sorted = new ArrayList<>(secrets);
        sorted.sort((a, b) -> Integer.compare(b.length(), a.length()));
        return List.copyOf(sorted);
    }

    private static boolean isSecretKey(String key) {
        final String lower = key.toLowerCase(Locale.ROOT);
        for (final String secret : new String[] {"password", "pwd", "secret", "token", "passwd"}) {
            if (lower.contains(secret)) {
                return true;
            }
        }
        return false;
    }

    private static String percentDecoded(String text) {
        try {
            return java.net.URLDecoder.decode(text.replace("+", "%2B"), java.nio.charset.StandardCharsets.UTF_8);
        } catch (IllegalArgumentException e) {
            return text;  // not percent-encoded after all
        }
    }

    private Connection requireConnection() throws SQLException {
        final Connection c = connection;
        if (c == null) {
            throw new SQLException("not connected: call connect first");
        }
        return c;
    }

    private void requireQuery() throws SQLException {
        if (!queryExecuted) {
            throw new SQLException("no query has been run: call query first");
        }
    }

    private ResultSetMetaData requireMetaData() throws SQLException {
        requireQuery();
        final ResultSetMetaData md = metaData;
        if (md == null) {
            throw new SQLException("the last query returned no result set");
        }
        return md;
    }

    private ResultSet requireResultSet() throws SQLException {
        requireQuery();
        final ResultSet rs = resultSet;
        if (rs == null) {
            throw new SQLException("the last query returned no result set");
        }
        return rs;
    }

    private static String nonNull(String s) {
        return s == null ? "" : s;
    }

    /** Milliseconds since the epoch, rounded down; saturates for values like PostgreSQL's infinity. */
    private static long toEpochMilli(Instant instant) {
        try {
            return instant.toEpochMilli();
        } catch (ArithmeticException e) {
            return instant.isBefore(Instant.EPOCH) ? Long.MIN_VALUE : Long.MAX_VALUE;
        }
    }

    /**
     * MariaDB Connector/J 2.x builds a LocalDateTime (and even the text of a DATETIME)
     * through the JVM's default zone, so a wall-clock time that zone skips, such as
     * 2024-03-10 02:30 in America/Los_Angeles, comes back an hour later; its
     * getTimestamp with a UTC calendar keeps the stored fields.
     */
    private static boolean localDateTimeIsReliable(DatabaseMetaData md) throws SQLException {
        final String driver = nonNull(md.getDriverName()).toLowerCase(Locale.ROOT);
        return !(driver.startsWith("mariadb") && md.getDriverMajorVersion() < 3);
    }

    /** How a driver has to be asked so that it streams rows instead of buffering them all. */
    private enum StreamingMode {
        /** A positive fetch size is enough (MariaDB, Oracle, SQL Server, ...). */
        FETCH_SIZE(false, false),
        /** pgJDBC uses a cursor only outside auto-commit. */
        FETCH_SIZE_WITHOUT_AUTOCOMMIT(true, false),
        /** MySQL Connector/J streams only with the fetch size Integer.MIN_VALUE. */
        ROW_BY_ROW(false, true);

        final boolean needsManualCommit;
        final boolean rowByRow;

        StreamingMode(boolean needsManualCommit, boolean rowByRow) {
            this.needsManualCommit = needsManualCommit;
            this.rowByRow = rowByRow;
        }

        static StreamingMode of(DatabaseMetaData md) throws SQLException {
            final String driver = nonNull(md.getDriverName()).toLowerCase(Locale.ROOT);
            if (driver.startsWith("postgresql")) {
                return FETCH_SIZE_WITHOUT_AUTOCOMMIT;
            }
            if (driver.startsWith("mysql connector")) {
                return ROW_BY_ROW;
            }
            return FETCH_SIZE;
        }
    }

    /**
     * Reads one date/time column as an instant whose UTC fields are the stored
     * wall-clock fields. java.time getters are tried first because they involve no
     * time zone; a driver that refuses one makes the reader fall back to the next
     * way, and it keeps the way that worked for the following rows.
     */
    private static final class TemporalReader {
        private final Way[] ways;
        private int current;

        private TemporalReader(Way... ways) {
            this.ways = ways;
        }

        static TemporalReader[] forColumns(ResultSetMetaData md, boolean localDateTimeIsReliable)
                throws SQLException {
            final TemporalReader[] readers = new TemporalReader[md.getColumnCount()];
            for (int i = 0; i < readers.length; ++i) {
                readers[i] = forType(md.getColumnType(i + 1), nonNull(md.getColumnTypeName(i + 1)),
                        localDateTimeIsReliable);
            }
            return readers;
        }

        private static TemporalReader forType(int jdbcType, String typeName, boolean localDateTimeIsReliable) {
            switch (jdbcType) {
                case Types.DATE:
                    return new TemporalReader(Way.LOCAL_DATE, Way.UTC_CALENDAR_DATE);
                case Types.TIME:
                    // pgJDBC reports timetz as TIME; its name tells the zone.
                    return hasZone(typeName)
                            ? new TemporalReader(Way.OFFSET_TIME, Way.LOCAL_TIME, Way.UTC_CALENDAR_TIME)
                            : new TemporalReader(Way.LOCAL_TIME, Way.UTC_CALENDAR_TIME);
                case Types.TIME_WITH_TIMEZONE:
                    return new TemporalReader(Way.OFFSET_TIME, Way.LOCAL_TIME, Way.UTC_CALENDAR_TIME);
                case Types.TIMESTAMP_WITH_TIMEZONE:
                    return new TemporalReader(Way.OFFSET_DATE_TIME, Way.LOCAL_DATE_TIME, Way.UTC_CALENDAR_TIMESTAMP);
                case Types.TIMESTAMP:
                    return hasZone(typeName)
                            ? new TemporalReader(Way.OFFSET_DATE_TIME, Way.LOCAL_DATE_TIME, Way.UTC_CALENDAR_TIMESTAMP)
                            : localDateTimeIsReliable
                                    ? new TemporalReader(Way.LOCAL_DATE_TIME, Way.UTC_CALENDAR_TIMESTAMP)
                                    : new TemporalReader(Way.UTC_CALENDAR_TIMESTAMP, Way.LOCAL_DATE_TIME);
                default:
                    return new TemporalReader(Way.UTC_CALENDAR_TIMESTAMP);
            }
        }

        private static boolean hasZone(String typeName) {
            final String name = typeName.toLowerCase(Locale.ROOT);
            return name.endsWith("tz") || name.contains("time zone");
        }

        /** The value as an instant, or null for NULL. */
        Instant read(ResultSet rs, int jdbcColumn) throws SQLException {
            SQLException firstFailure = null;
            for (int i = current; i < ways.length; ++i) {
                try {
                    final Instant value = ways[i].read(rs, jdbcColumn);
                    current = i;
                    return value;
                } catch (SQLException e) {
                    firstFailure = chain(firstFailure, e);
                } catch (RuntimeException e) {
                    // Conversion refused in a driver-specific way: try the next way.
                    firstFailure = chain(firstFailure, new SQLException(e.toString(), e));
                }
            }
            throw firstFailure;
        }
    }

    private enum Way {
        LOCAL_DATE {
            @Override
            Instant read(ResultSet rs, int c) throws SQLException {
                final LocalDate v = rs.getObject(c, LocalDate.class);
                return v == null ? null : v.atStartOfDay().toInstant(ZoneOffset.UTC);
            }
        },
        LOCAL_TIME {
            @Override
            Instant read(ResultSet rs, int c) throws SQLException {
                final LocalTime v = rs.getObject(c, LocalTime.class);
                return v == null ? null : v.atDate(LocalDate.EPOCH).toInstant(ZoneOffset.UTC);
            }
        },
        LOCAL_DATE_TIME {
            @Override
            Instant read(ResultSet rs, int c) throws SQLException {
                final LocalDateTime v = rs.getObject(c, LocalDateTime.class);
                return v == null ? null : v.toInstant(ZoneOffset.UTC);
            }
        },
        OFFSET_TIME {
            @Override
            Instant read(ResultSet rs, int c) throws SQLException {
                final OffsetTime v = rs.getObject(c, OffsetTime.class);
                return v == null ? null : v.atDate(LocalDate.EPOCH).toInstant();
            }
        },
        OFFSET_DATE_TIME {
            @Override
            Instant read(ResultSet rs, int c) throws SQLException {
                final OffsetDateTime v = rs.getObject(c, OffsetDateTime.class);
                return v == null ? null : v.toInstant();
            }
        },
        UTC_CALENDAR_DATE {
            @Override
            Instant read(ResultSet rs, int c) throws SQLException {
                final java.sql.Date v = rs.getDate(c, utcCalendar());
                return v == null ? null : Instant.ofEpochMilli(v.getTime());
            }
        },
        UTC_CALENDAR_TIME {
            @Override
            Instant read(ResultSet rs, int c) throws SQLException {
                final java.sql.Time v = rs.getTime(c, utcCalendar());
                // Some drivers put the time on the current day; keep only the time of day.
                return v == null ? null : Instant.ofEpochMilli(Math.floorMod(v.getTime(), MILLIS_PER_DAY));
            }
        },
        UTC_CALENDAR_TIMESTAMP {
            @Override
            Instant read(ResultSet rs, int c) throws SQLException {
                final java.sql.Timestamp v = rs.getTimestamp(c, utcCalendar());
                return v == null ? null : v.toInstant();
            }
        };

        abstract Instant read(ResultSet rs, int jdbcColumn) throws SQLException;

        /** A fresh calendar per call: drivers may modify the one they are given. */
        private static Calendar utcCalendar() {
            return Calendar.getInstance(TimeZone.getTimeZone(ZoneOffset.UTC), Locale.ROOT);
        }
    }
}
