import java.nio.ByteBuffer;
import java.sql.Connection;
import java.sql.DatabaseMetaData;
import java.sql.DriverManager;
import java.sql.PreparedStatement;
import java.sql.ResultSet;
import java.sql.ResultSetMetaData;
import java.sql.SQLException;
import java.sql.SQLFeatureNotSupportedException;
import java.sql.Statement;
import java.time.Instant;
import java.util.List;
import java.util.Properties;
import java.util.concurrent.CompletableFuture;
import java.util.concurrent.CompletionException;
import java.util.concurrent.Executor;

/**
 * The database side of the bridge: one JDBC connection, one streamed result set.
 *
 * <p>The native service creates one instance and calls it through JNI: connect and
 * close from RPC threads, query and the row getters from the fetch thread. Calls never
 * overlap (the service serialises them), except cancel, which comes from a closing
 * thread while the fetch thread runs or a connect waits; they come from different
 * threads, so the state that crosses threads is volatile. Column indexes are 0-based.
 *
 * <p>Every query runs in a transaction of its own (where the driver has transactions):
 * finishQuery(true) commits it once the caller has read what it wanted, anything else
 * (finishQuery(false), a failure, a cancel, a close or the next query before that)
 * rolls it back. A text of several statements is read up to its first result set;
 * update counts before it are passed over, and a second result set is an error.
 * queryWithParameters runs a text prepared, with typed values bound to its ? placeholders
 * (QueryParameters), one execution or one batch; getUpdateCount tells the rows a
 * statement without a result set changed.
 *
 * <p>Dates and times at PostgreSQL's infinity (and any instant beyond what a long counts
 * in milliseconds) come as Long.MAX_VALUE and Long.MIN_VALUE.
 *
 * <p>An OutOfMemoryError while reading becomes an SQLException that names the
 * configuration key raising the heap; the JVM goes on serving.
 *
 * <p>Dates, times and timestamps are returned as milliseconds whose UTC breakdown gives
 * the wall-clock fields stored in the database, whatever the JVM's default time zone.
 * Values that carry a time zone are returned as their UTC instant.
 *
 * <p>Failures are exceptions carrying the driver's message; the native side reports
 * their text to the client. Neither the password nor credentials the address carries
 * appear in a message built here, for the life of the connection (the native side
 * masks what reaches it as well).
 *
 * <p>This class keeps the state of the connection and its query; the knowledge about
 * drivers lives beside it, in package-private classes: DriverLookup (finding the driver
 * from an attached thread), DriverQuirks (every difference between drivers),
 * TemporalReader (dates and times), RowBatchWriter (the batch buffer's layout),
 * QueryParameters (bound values) and SecretMasking (credentials kept out of messages).
 */
public class JDBCBridgeConnector {
    /** The configuration key whose -Xmx option raises the heap, for the out-of-memory message. */
    private static final String HEAP_SETTING = "jvm.extra_parameters";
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
    /** Rows per block the caller reads; the fetch size follows it (FetchSizing). 0: not given. */
    private volatile int fetchSize;
    /** The fetch size of the current result set, when it may be changed as rows come; 0 when not. */
    private volatile int adaptiveFetchSize;
    /** The connection attempt in progress, for cancel: completing it abandons the attempt. */
    private volatile CompletableFuture<Connection> pendingConnect;
    /** The address of the connection refuses texts of several statements (DriverQuirks). */
    private volatile boolean refusesSeveralStatements;
    /** The connection was given binary results to ask its statements for (DriverQuirks). */
    private volatile boolean asksBinaryResults;
    /** The server refused a copy of a query (a server that only speaks the protocol, say): no more on this connection. */
    private volatile boolean copiesRefused;
    /** The session's statement_timeout as last seen, for the copies (CopyResult.Timeouts). */
    private final CopyResult.Timeouts sessionTimeouts = new CopyResult.Timeouts();
    /** The driver's Statement.cancel misses a streaming statement (DriverQuirks). */
    private volatile boolean cancelsThroughConnection;
    /** Set by cancel: the row loops stop at the next row. Reset by the next query. */
    private volatile boolean cancelRequested;

    private volatile Connection connection;
    private volatile Statement statement;
    private volatile ResultSet resultSet;
    /**
     * A described query that has not run yet: it runs as a copy when its rows are read in
     * batches of the kinds the copy decodes, else through the cursor (CopyResult).
     */
    private volatile CopyResult.Plan pendingCopy;
    /** The text of the pending query. */
    private volatile String pendingSql;
    /** The result when it streams as a copy instead of through resultSet; read in batches. */
    private volatile CopyResult copyResult;
    private volatile ResultSetMetaData metaData;
    /** Per result column: its JDBC type carries binary data, read as hex text (RowBatchWriter.hexText). */
    private volatile boolean[] binaryColumns;
    /** One reader per result column, chosen from its JDBC type when the query ran. */
    private volatile TemporalReader[] temporalReaders;
    /** Rows changed by the last statement without a result set; -1 when not known. */
    private volatile long updateCount = -1;
    /** True between a query and the next one or the close: a query has run. */
    private volatile boolean queryExecuted;
    private volatile boolean resultExhausted;
    /** Auto-commit was switched off for the query's transaction and must be switched back on. */
    private volatile boolean autoCommitChanged;
    /** The connection was aborted by cancel: closing it only forgets it. */
    private volatile boolean abandoned;
    /** The password and the credentials in the address of the last connect: masked in
     *  every message built here, for the whole life of that connection. */
    private volatile SecretMasking.Secrets secrets = SecretMasking.Secrets.NONE;
    /** Written by every getter and read by wasNull right after it, on the same thread. */
    private boolean lastWasNull;

    /** Batch reading (fetch thread only): the getter of each column, as prepareBatches gave it. */
    private volatile byte[] batchKinds;
    /** Batch reading (fetch thread only): the rows of the last batch; outlives the call for the native reader. */
    private final RowBatchWriter batchWriter = new RowBatchWriter();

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

    /** Rows per block the caller reads, for the driver's rows per round trip of the next
     *  queries (FetchSizing bounds them); 0 or less: no wish. */
    public void setFetchSize(int rows) {
        fetchSize = rows;
    }

    /**
     * Opens a connection with the given JDBC address and credentials, replacing any
     * open one. Returns 0; failures are thrown with the driver's message.
     */
    public int connect(String address, String login, String password) throws SQLException {
        DriverLookup.ensureContextClassLoader();
        if (address == null || address.isEmpty()) {
            throw new SQLException("connection address is empty");
        }
        if (connection != null) {
            // A failure to close is reported by closeConnection, still masked with the old
            // secrets; the new connection replaces it anyway.
            closeConnection();
        }
        final SecretMasking.Secrets connectionSecrets = SecretMasking.secretsOf(address, password);
        secrets = connectionSecrets;
        final List<String> missingDrivers = DriverLookup.loadConfiguredDrivers();
        final Properties properties = new Properties();
        if (login != null && !login.isEmpty()) {
            properties.setProperty("user", login);
        }
        if (password != null && !password.isEmpty()) {
            properties.setProperty("password", password);
        }
        DriverManager.setLoginTimeout(networkTimeoutSeconds);
        DriverQuirks.addTimeoutProperties(address, networkTimeoutSeconds, properties);
        final boolean binaryResults = DriverQuirks.addBinaryResultProperties(address, properties);
        final Connection c;
        try {
            c = openAbandonable(() -> DriverLookup.openConnection(address, properties, missingDrivers));
        } catch (SQLException e) {
            throw SecretMasking.withCauses(e, connectionSecrets);
        }
        try {
            applyNetworkTimeout(c);
        } catch (SQLException e) {
            closeQuietly(c);
            throw SecretMasking.withCauses(e, connectionSecrets);
        }
        refusesSeveralStatements = DriverQuirks.refusesSeveralStatements(address);
        asksBinaryResults = binaryResults;
        copiesRefused = false;
        sessionTimeouts.forget();
        connection = c;
        return 0;
    }

    /** Opens a connection; see openAbandonable. */
    private interface ConnectionOpener {
        Connection open() throws SQLException;
    }

    /**
     * Opens the connection on a daemon thread of its own and waits for it, so that cancel
     * can abandon an attempt the server never answers: the caller then returns at once
     * with an error, and the connection, should it come later, is closed unused. A daemon
     * thread also never keeps the JVM from ending.
     */
    private Connection openAbandonable(ConnectionOpener opener) throws SQLException {
        final CompletableFuture<Connection> attempt = new CompletableFuture<>();
        final Thread thread = new Thread(() -> {
            final Connection c;
            try {
                c = opener.open();
            } catch (Throwable e) {
                attempt.completeExceptionally(e);
                return;
            }
            if (!attempt.complete(c)) {
                closeQuietly(c);
            }
        }, "jdbc-bridge-connect");
        thread.setDaemon(true);
        thread.setContextClassLoader(ClassLoader.getSystemClassLoader());
        pendingConnect = attempt;
        try {
            thread.start();
            return attempt.join();
        } catch (CompletionException e) {
            final Throwable cause = e.getCause();
            if (cause instanceof SQLException) {
                throw (SQLException) cause;
            }
            if (cause instanceof RuntimeException) {
                throw (RuntimeException) cause;
            }
            if (cause instanceof Error) {
                throw (Error) cause;
            }
            throw new SQLException("connecting failed: " + cause, cause);
        } finally {
            pendingConnect = null;
        }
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
            // A query nobody finished did not end: it is rolled back.
            closeResults(false);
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
     * inside connect, query, fetch_next or fetchBatch. CANCEL_STATEMENT asks the
     * database to stop the running statement, also while its rows stream (the call
     * running it then fails, and the row loops stop at their next row); it does nothing
     * when no statement runs, so a caller repeats it until the statement's thread has
     * returned. ABANDON_CONNECTION cancels as well and then aborts the connection, for a
     * driver that does not return after a cancel: calls blocked in it fail, and the
     * following closeConnection only forgets the connection. Both abandon a connection
     * attempt in progress: its connect fails at once.
     */
    public void cancel(int level) throws SQLException {
        final CompletableFuture<Connection> attempt = pendingConnect;
        if (attempt != null) {
            attempt.completeExceptionally(new SQLException("connection attempt abandoned: the session was closed"));
        }
        cancelRequested = true;
        final Connection c = connection;
        if (c == null) {
            return;
        }
        SQLException failure = null;
        try {
            cancelRunning(c);
        } catch (SQLException e) {
            failure = e;
        }
        if (level == ABANDON_CONNECTION) {
            // After the cancel: a server busy with the statement would notice a closed
            // connection only when it next writes to it.
            abandoned = true;
            c.abort(ABORT_EXECUTOR);
        }
        if (failure != null) {
            throw failure;
        }
    }

    private void cancelRunning(Connection c) throws SQLException {
        final Statement s = statement;
        if (s != null) {
            s.cancel();
        }
        if (cancelsThroughConnection) {
            DriverQuirks.cancelThroughConnection(c);
        }
    }

    /** Product name of the connected database, e.g. "PostgreSQL"; never null. */
    public String getDatabaseName() throws SQLException {
        final String name = requireConnection().getMetaData().getDatabaseProductName();
        return name == null ? "" : name;
    }

    // ----------------------------------------------------------------------- query

    /**
     * Runs one SQL text in a transaction of its own and leaves its first result set open
     * for streaming (update counts before it are passed over). rowsLimit limits the rows
     * returned (0 or less: no limit). A query still open from before is rolled back.
     * Returns 0; SQL errors are thrown. A PostgreSQL text of one plain query is only
     * described here and runs when its rows are first asked for (prepareBatches, or
     * fetch_next and the getters), so that it can run as a copy of its result
     * (CopyResult); an error of its run comes from that call.
     */
    public int query(String sql, int rowsLimit) throws SQLException {
        return run(sql, rowsLimit, null);
    }

    /**
     * Like query, but the text is prepared (JDBC's ? placeholders) and run with the
     * values the buffer holds bound to them (layout in QueryParameters), nothing spliced
     * into the text. Values that do not match the placeholders fail with SQLSTATE 07001
     * before anything runs. Several sets run as one batch, for statements without a
     * result set; getUpdateCount then gives the rows they changed in all. The buffer is
     * read during the call only.
     */
    public int queryWithParameters(String sql, int rowsLimit, ByteBuffer parameters) throws SQLException {
        return run(sql, rowsLimit, QueryParameters.read(parameters));
    }

    /**
     * The rows the last statement changed when it yielded no result set (for several
     * statements or a batch, their sum); -1 when the driver did not tell, or when the
     * statement yielded a result set.
     */
    public long getUpdateCount() {
        return updateCount;
    }

    private int run(String sql, int rowsLimit, QueryParameters parameters) throws SQLException {
        try {
            return runOnce(sql, rowsLimit, parameters);
        } catch (SQLException e) {
            if (cancelRequested || !DriverQuirks.isStalePreparedStatement(e)) {
                throw e;
            }
            // Refused before it ran, its transaction rolled back: nothing runs twice, and
            // the driver prepares it anew.
            return runOnce(sql, rowsLimit, parameters);
        }
    }

    private int runOnce(String sql, int rowsLimit, QueryParameters parameters) throws SQLException {
        DriverLookup.ensureContextClassLoader();
        final Connection c = requireConnection();
        closeResults(false);
        cancelRequested = false;
        updateCount = -1;
        sessionTimeouts.forgetAfter(sql);
        try {
            final DatabaseMetaData dbMetaData = c.getMetaData();
            final DriverQuirks.StreamingMode mode = DriverQuirks.streamingMode(dbMetaData);
            cancelsThroughConnection = DriverQuirks.cancelsThroughConnection(dbMetaData);
            beginTransaction(c, dbMetaData);
            final Statement s;
            final boolean isResultSet;
            if (parameters == null) {
                final boolean binary = asksBinaryResults && DriverQuirks.suitsBinaryResults(sql);
                s = binary ? c.prepareStatement(sql, ResultSet.TYPE_FORWARD_ONLY, ResultSet.CONCUR_READ_ONLY)
                        : c.createStatement(ResultSet.TYPE_FORWARD_ONLY, ResultSet.CONCUR_READ_ONLY);
                statement = s;
                applyFetchSize(s, mode);
                if (binary) {
                    DriverQuirks.askBinaryResults(s);
                    if (rowsLimit <= 0 && !copiesRefused && sessionTimeouts.allowsCopy()
                            && describeForCopy(c, sql, dbMetaData)) {
                        queryExecuted = true;
                        return 0;
                    }
                }
                if (rowsLimit > 0) {
                    s.setMaxRows(rowsLimit);
                }
                isResultSet = binary ? ((PreparedStatement) s).execute() : s.execute(sql);
            } else {
                final PreparedStatement ps =
                        c.prepareStatement(sql, ResultSet.TYPE_FORWARD_ONLY, ResultSet.CONCUR_READ_ONLY);
                s = ps;
                statement = ps;
                parameters.bindFirst(ps);
                try {
                    if (parameters.size() > 1) {
                        updateCount = parameters.runBatch(ps);
                        queryExecuted = true;
                        return 0;
                    }
                    applyFetchSize(ps, mode);
                    if (rowsLimit > 0) {
                        ps.setMaxRows(rowsLimit);
                    }
                    isResultSet = ps.execute();
                } catch (SQLException e) {
                    throw parameters.explain(ps, e);
                }
            }
            final ResultSet rs = firstResultSet(s, isResultSet);
            if (rs != null) {
                final ResultSetMetaData md = rs.getMetaData();
                temporalReaders = TemporalReader.forColumns(md, DriverQuirks.localDateTimeIsReliable(dbMetaData));
                binaryColumns = RowBatchWriter.binaryColumns(md);
                metaData = md;
                resultSet = rs;
            }
            queryExecuted = true;
            return 0;
        } catch (SQLException e) {
            abandonQuery(c, e);
            throw refusesSeveralStatements ? DriverQuirks.explainRefusedStatements(e, sql) : e;
        } catch (RuntimeException e) {
            abandonQuery(c, e);
            throw e;
        } catch (OutOfMemoryError e) {
            final SQLException explained = outOfHeap(e);
            abandonQuery(c, explained);
            throw explained;
        }
    }

    /**
     * Describes a text of one plain query whose result a copy can decode (CopyResult)
     * and leaves it to run when its rows are first asked for: as a copy for batches of
     * the kinds the copy decodes (prepareBatches), else through the cursor. False when
     * it is to run through the cursor now. Never with a limit on the rows: a copy
     * cannot stop the server early.
     */
    private boolean describeForCopy(Connection c, String sql, DatabaseMetaData dbMetaData) throws SQLException {
        final CopyResult.Plan plan = CopyResult.plan(c, sql, sessionTimeouts);
        if (plan == null) {
            return false;
        }
        final ResultSetMetaData md = plan.metaData();
        temporalReaders = TemporalReader.forColumns(md, DriverQuirks.localDateTimeIsReliable(dbMetaData));
        binaryColumns = RowBatchWriter.binaryColumns(md);
        metaData = md;
        pendingSql = sql;
        pendingCopy = plan;
        return true;
    }

    /**
     * Runs the pending query, as a copy when `kinds` (the batch kinds) suit it, else
     * (kinds null: cell by cell) through the cursor. A failure ends the query as a failed
     * query() would: its transaction is rolled back and the error thrown.
     */
    private void runPending(byte[] kinds) throws SQLException {
        runPending(kinds, false);
    }

    private void runPending(byte[] kinds, boolean again) throws SQLException {
        final CopyResult.Plan plan = pendingCopy;
        final String sql = pendingSql;
        if (plan == null) {
            return;
        }
        pendingCopy = null;
        final Connection c = requireConnection();
        boolean startingCopy = false;
        try {
            if (cancelRequested) {
                throw cancelled();
            }
            if (kinds != null && plan.suits(kinds)) {
                startingCopy = true;
                final CopyResult copy = plan.start(c);
                startingCopy = false;
                copyResult = copy;
                copy.readHeader();
                return;
            }
            // The statement has its fetch size and binary results from query().
            final Statement s = statement;
            final ResultSet rs = firstResultSet(s, ((PreparedStatement) s).execute());
            if (rs != null) {
                resultSet = rs;
            }
        } catch (SQLException e) {
            final boolean copyRefused = startingCopy && CopyResult.isRefusal(e) && autoCommitChanged;
            abandonQuery(c, e);
            if (copyRefused && !again && !cancelRequested) {
                // The server has no copy of a query: nothing ran, and the transaction was the
                // statement's own. It runs through the cursor, as will every later one.
                copiesRefused = true;
                runOnce(sql, 0, null);
                return;
            }
            if (again || cancelRequested || !DriverQuirks.isStalePreparedStatement(e)) {
                throw e;
            }
            // As in run: refused before it ran, its transaction rolled back; the driver
            // prepares it anew.
            runOnce(sql, 0, null);
            runPending(kinds, true);
        } catch (RuntimeException e) {
            abandonQuery(c, e);
            throw e;
        } catch (OutOfMemoryError e) {
            final SQLException explained = outOfHeap(e);
            abandonQuery(c, explained);
            throw explained;
        }
    }

    /**
     * Passes over the update counts that come before the text's first result set; null
     * when it has none, and then updateCount holds their sum.
     */
    private ResultSet firstResultSet(Statement s, boolean isResultSet) throws SQLException {
        boolean resultSet = isResultSet;
        long changed = 0;
        while (!resultSet) {
            final int count = s.getUpdateCount();
            if (count == -1) {
                updateCount = changed;
                return null;
            }
            changed += count;
            resultSet = s.getMoreResults();
        }
        return s.getResultSet();
    }

    /**
     * Ends the last query. commit true: the caller has read every row it wanted; the
     * rest of the text (update counts) is run to its end, and the transaction is
     * committed, unless the text yields another result set, which is an error (its rows
     * would be lost) and rolls everything back. commit false: rolled back. Its statement
     * is closed either way; with nothing open, nothing happens.
     */
    public void finishQuery(boolean commit) throws SQLException {
        if (commit && pendingCopy != null) {
            // Committed unread: the statement still runs (whatever it does besides its rows).
            runPending(null);
        }
        final Statement s = statement;
        if (abandoned) {
            forgetQuery();  // the abort ended the transaction with the connection
            return;
        }
        if (s == null) {
            closeResults(false);
            return;
        }
        try {
            final CopyResult copy = copyResult;
            if (commit && copy != null) {
                // Rows nobody read still belong to the statement: the copy ends, then it commits.
                copy.skipRest();
            } else if (commit) {
                requireNoFurtherResultSet(s);
            }
        } catch (SQLException | RuntimeException e) {
            try {
                closeResults(false);
            } catch (SQLException again) {
                e.addSuppressed(again);
            }
            throw e;
        }
        closeResults(commit);
    }

    private static void requireNoFurtherResultSet(Statement s) throws SQLException {
        for (int results = 2;; ++results) {
            if (s.getMoreResults()) {
                throw new SQLException("the SQL text yields more than one result set, and only one is read:"
                        + " send each query on its own [result set #" + results + "]");
            }
            if (s.getUpdateCount() == -1) {
                return;
            }
        }
    }

    /** Makes the next row current. False at the end, also on every later call. */
    public boolean fetch_next() throws SQLException {
        requireQuery();
        if (copyResult != null) {
            throw new SQLException("the rows of this result are read in batches: call fetchBatch");
        }
        runPending(null);
        final ResultSet rs = resultSet;
        if (rs == null || resultExhausted) {
            return false;
        }
        if (cancelRequested) {
            throw cancelled();
        }
        final int size = adaptiveFetchSize;
        if (size != 0 && size != FetchSizing.bounded(fetchSize)) {
            // Cell by cell the size of the rows is not known: the bound is all there is.
            setAdaptiveFetchSize(rs, FetchSizing.bounded(fetchSize));
        }
        final boolean hasRow;
        try {
            hasRow = rs.next();
        } catch (OutOfMemoryError e) {
            throw outOfHeap(e);
        } catch (SQLException e) {
            throw heapOr(e);
        }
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
        final boolean[] binary = binaryColumns;
        if (binary != null && column >= 0 && column < binary.length && binary[column]) {
            final byte[] bytes = requireResultSet().getBytes(column + 1);
            lastWasNull = bytes == null;
            return bytes == null ? "" : RowBatchWriter.hexText(bytes);
        }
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
        return value == null ? 0L : TemporalReader.toEpochMilli(value);
    }


    // ---------------------------------------------------------------- row batches

    /**
     * Chooses the getter of every column for the batches of the current query, one
     * letter per column (RowBatchWriter.KINDS, util/batch_layout.h). Called once per
     * query, before fetchBatch.
     */
    public void prepareBatches(String kinds) throws SQLException {
        requireQuery();
        final ResultSetMetaData md = metaData;
        batchKinds = RowBatchWriter.withBinaryColumns(RowBatchWriter.checkedKinds(kinds, md == null ? 0
                : md.getColumnCount()), binaryColumns);
        runPending(batchKinds);
        batchWriter.startQuery();
    }

    /**
     * Reads the next rows, at most maxRows of them, stopping after the row that takes the
     * batch to maxBytes or more, into a direct buffer laid out as util/batch_layout.h
     * describes (RowBatchWriter writes it); each cell is what the getter of its kind
     * returns. A row larger than the buffer grows it and arrives whole.
     * Zero rows: the result is exhausted. The buffer stays valid until the call after the
     * next (RowBatchWriter), so the native side may read it while the next batch is read.
     */
    public ByteBuffer fetchBatch(int maxRows, int maxBytes) throws SQLException {
        requireQuery();
        final byte[] kinds = batchKinds;
        if (kinds == null) {
            throw new SQLException("no batch column kinds: call prepareBatches first");
        }
        final ResultSet rs = resultSet;
        final TemporalReader[] temporal = temporalReaders;
        batchWriter.begin();
        int rows = 0;
        try {
            final CopyResult copy = copyResult;
            if (copy != null || rs != null) {
                while (rows < maxRows && batchWriter.bytes() < maxBytes && !resultExhausted) {
                    if (cancelRequested) {
                        throw cancelled();
                    }
                    // A copy appends its next row itself; a result set's is read into the batch.
                    final boolean more = copy != null ? copy.appendRow(batchWriter) : rs.next();
                    if (!more) {
                        resultExhausted = true;
                        break;
                    }
                    if (copy == null) {
                        batchWriter.appendRow(rs, kinds, temporal);
                    }
                    ++rows;
                }
                if (rs != null && rows > 0 && adaptiveFetchSize != 0) {
                    setAdaptiveFetchSize(rs, FetchSizing.rowsFor(fetchSize, batchWriter.bytes(), rows));
                }
            }
        } catch (OutOfMemoryError e) {
            throw outOfHeap(e);
        } catch (SQLException e) {
            throw heapOr(e);
        }
        return batchWriter.finish(rows);
    }

    // ------------------------------------------------------------------ internals

    private void applyNetworkTimeout(Connection c) throws SQLException {
        final long millis = Math.min(Integer.MAX_VALUE, networkTimeoutSeconds * 1000L);
        try {
            c.setNetworkTimeout(DIRECT_EXECUTOR, (int) millis);
        } catch (SQLFeatureNotSupportedException | AbstractMethodError e) {
            // The driver has no network time-out; the connection works without one.
        }
    }

    private void applyFetchSize(Statement s, DriverQuirks.StreamingMode mode) throws SQLException {
        adaptiveFetchSize = 0;
        try {
            if (mode.rowByRow) {
                s.setFetchSize(Integer.MIN_VALUE);
                return;
            }
            final int rows = FetchSizing.firstRows(fetchSize);
            s.setFetchSize(rows);
            adaptiveFetchSize = rows;
        } catch (SQLFeatureNotSupportedException e) {
            // Only a hint: the driver then fetches its own way.
        }
    }

    /** Changes the rows of the result's next round trips, when it differs. */
    private void setAdaptiveFetchSize(ResultSet rs, int rows) throws SQLException {
        if (rows == adaptiveFetchSize) {
            return;
        }
        try {
            rs.setFetchSize(rows);
            adaptiveFetchSize = rows;
        } catch (SQLFeatureNotSupportedException e) {
            adaptiveFetchSize = 0;  // the driver keeps its own
        }
    }

    private static SQLException cancelled() {
        return new SQLException("the statement was cancelled");
    }

    /**
     * The error for a JVM that ran out of heap while reading: what happened, the heap
     * it has, and the configuration key that raises it.
     */
    private static SQLException outOfHeap(Throwable error) {
        final long heapMiB = Runtime.getRuntime().maxMemory() >> 20;
        return new SQLException("the JVM ran out of memory reading the result (a value, or a round trip of rows,"
                + " larger than its heap of " + heapMiB + " MiB holds) [" + error + "]: raise the heap with an"
                + " -Xmx option in the configuration key " + HEAP_SETTING + ", for example " + HEAP_SETTING
                + " = -Xmx1g", "53200", 0, error);
    }

    /** outOfHeap for a driver error caused by an OutOfMemoryError (pgJDBC reports it so), else the error itself. */
    private static SQLException heapOr(SQLException e) {
        for (Throwable cause = e.getCause(); cause != null; cause = cause.getCause()) {
            if (cause instanceof OutOfMemoryError) {
                return outOfHeap(cause);
            }
        }
        return e;
    }

    /**
     * Turns auto-commit off for the query, so that its end decides: finishQuery commits
     * or rolls back. Also what makes pgJDBC stream through a cursor. A driver without
     * transactions runs the query as it comes.
     */
    private void beginTransaction(Connection c, DatabaseMetaData md) throws SQLException {
        if (!c.getAutoCommit() || !md.supportsTransactions()) {
            return;
        }
        try {
            c.setAutoCommit(false);
            autoCommitChanged = true;
        } catch (SQLFeatureNotSupportedException e) {
            // No transactions after all: each statement ends its own.
        }
    }

    /**
     * Closes the statement and result set of the last query and ends the transaction
     * opened for it: commit or roll back, then auto-commit back on. The state is reset
     * even when closing fails.
     */
    private void closeResults(boolean commit) throws SQLException {
        final ResultSet rs = resultSet;
        final CopyResult copy = copyResult;
        final Statement s = statement;
        final Connection c = connection;
        forgetQuery();
        SQLException failure = null;
        // A copy cut short is cancelled on the server: its transaction cannot commit.
        final boolean cutShort = copy != null && !copy.ended();
        if (cutShort && !copy.end()) {
            abortStuckConnection(c);
            failure = new SQLException("the copy of the result could not be ended: the connection broke", "08006");
        }
        try {
            if (rs != null) {
                rs.close();
            }
        } catch (SQLException e) {
            failure = chain(failure, e);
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
            // transaction left to end. A statement that did not close cleanly is not
            // committed.
            if (c != null && !c.isClosed()) {
                endTransaction(c, commit && !cutShort && failure == null);
            }
        } catch (SQLException e) {
            failure = chain(failure, e);
        }
        autoCommitChanged = false;
        if (failure != null) {
            throw failure;
        }
    }

    /** Drops what the last query left (its statement, result and batch layout), touching nothing. */
    private void forgetQuery() {
        resultSet = null;
        pendingCopy = null;
        pendingSql = null;
        copyResult = null;
        statement = null;
        metaData = null;
        temporalReaders = null;
        binaryColumns = null;
        batchKinds = null;
        adaptiveFetchSize = 0;
        queryExecuted = false;
        resultExhausted = false;
    }

    /**
     * A connection the driver holds for a copy it could not end: every call on it would
     * wait for the copy. Aborted as cancel(ABANDON_CONNECTION) does; closing forgets it.
     */
    private void abortStuckConnection(Connection c) {
        abandoned = true;
        autoCommitChanged = false;
        try {
            c.abort(ABORT_EXECUTOR);
        } catch (SQLException | RuntimeException e) {
            reportCloseFailure("broken connection", e);
        }
    }

    /** Drops the state of an aborted connection without touching the driver. */
    private void forgetConnection() {
        forgetQuery();
        autoCommitChanged = false;
        connection = null;
        abandoned = false;
    }

    /** After a failed query: drop its statement and roll its transaction back. */
    private void abandonQuery(Connection c, Exception cause) {
        final Statement s = statement;
        final CopyResult copy = copyResult;
        forgetQuery();
        if (copy != null && !copy.end()) {
            abortStuckConnection(c);
            return;
        }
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

    private void endTransaction(Connection c, boolean commit) throws SQLException {
        if (!autoCommitChanged) {
            return;
        }
        autoCommitChanged = false;
        try {
            if (commit) {
                c.commit();
            } else {
                c.rollback();
            }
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
        System.err.println(secrets.mask("JDBCBridgeConnector: closing the " + what + " failed: " + e));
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
        runPending(null);
        final ResultSet rs = resultSet;
        if (rs == null) {
            throw new SQLException("the last query returned no result set");
        }
        return rs;
    }

    private static String nonNull(String s) {
        return s == null ? "" : s;
    }

}
