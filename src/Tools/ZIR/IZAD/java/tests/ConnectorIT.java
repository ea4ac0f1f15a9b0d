import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.sql.SQLException;
import java.time.Instant;
import java.time.LocalDate;
import java.time.LocalDateTime;
import java.time.LocalTime;
import java.time.ZoneId;
import java.time.ZoneOffset;
import java.util.ArrayList;
import java.util.List;

/**
 * JDBCBridgeConnector against a real server, called the way the native service calls
 * it: from a thread without a context class loader, as a thread attached from native
 * code is.
 *
 * <p>Usage: ConnectorIT postgres|mariadb &lt;expected JVM time zone&gt; [stream]
 *
 * <p>The zone argument makes sure the run really happens in the zone it is registered
 * for (set by -Duser.timezone or TZ); date and time values must come out the same in
 * every zone. "stream" runs only the big-result test, meant for a small heap.
 */
public final class ConnectorIT {
    private static final String USER = "bridge";
    private static final String PASSWORD = "bridge-pw";
    private static final String WRONG_PASSWORD = "wrong-S3cret-pw";
    private static final long STREAM_ROWS = 2_000_000L;
    private static final Check check = new Check();

    /** What differs between the two servers. */
    private enum Db {
        POSTGRES("jdbc:postgresql://127.0.0.1:%d/bridge", "postgres", "PostgreSQL", "org.postgresql.Driver",
                "password authentication failed", "jdbc:postgresql://127.0.0.1:1/bridge",
                "double precision", "varchar(40)", "time(3)", "timestamp(3)", "SELECT pg_sleep(5)",
                "SELECT i, repeat('x', 100) AS pad FROM generate_series(1, " + STREAM_ROWS + ") AS g(i)",
                "SELECT i FROM generate_series(1, 10) AS g(i) ORDER BY i"),
        MARIADB("jdbc:mariadb://127.0.0.1:%d/bridge", "mariadb", "MariaDB", "org.mariadb.jdbc.Driver",
                "Access denied", "jdbc:mariadb://127.0.0.1:1/bridge",
                "double", "varchar(40)", "time(3)", "datetime(3)", "SELECT SLEEP(5)",
                "SELECT seq AS i, REPEAT('x', 100) AS pad FROM seq_1_to_" + STREAM_ROWS,
                "SELECT seq AS i FROM seq_1_to_10 ORDER BY seq");

        private final String urlPattern;
        private final String server;
        final String product;
        final String driverClass;
        final String badPasswordText;
        final String closedPortUrl;
        final String doubleType;
        final String varcharType;
        final String timeType;
        final String timestampType;
        final String slowQuery;
        final String bigQuery;
        final String tenRowsQuery;

        Db(String urlPattern, String server, String product, String driverClass, String badPasswordText, String closedPortUrl,
                String doubleType, String varcharType, String timeType, String timestampType, String slowQuery,
                String bigQuery, String tenRowsQuery) {
            this.urlPattern = urlPattern;
            this.server = server;
            this.product = product;
            this.driverClass = driverClass;
            this.badPasswordText = badPasswordText;
            this.closedPortUrl = closedPortUrl;
            this.doubleType = doubleType;
            this.varcharType = varcharType;
            this.timeType = timeType;
            this.timestampType = timestampType;
            this.slowQuery = slowQuery;
            this.bigQuery = bigQuery;
            this.tenRowsQuery = tenRowsQuery;
        }

        /** Read when first used: a run against one server has no port of the other. */
        String url() {
            return String.format(urlPattern, serverPort(server));
        }
    }

    /**
     * The port tests/fixtures/dbctl.sh picked for the server of this run's state directory
     * (JDBC_BRIDGE_TEST_DB_DIR), so that runs with their own servers never meet.
     */
    private static int serverPort(String server) {
        final String base = System.getenv("JDBC_BRIDGE_TEST_DB_DIR");
        final Path file = Path.of(base == null || base.isEmpty() ? "/tmp/jdbc-bridge-test-db" : base, server, "port");
        try {
            return Integer.parseInt(Files.readString(file).trim());
        } catch (IOException | NumberFormatException e) {
            throw new IllegalStateException("no port of the test " + server + " server in " + file
                    + " (start it with tests/fixtures/dbctl.sh start " + server + ")", e);
        }
    }

    /** One row of the values table; null fields are SQL NULLs. Dates and times as text. */
    private static final class Row {
        final int id;
        final Integer i;
        final Long l;
        final Double d;
        final String s;
        final String date;
        final String time;
        final String timestamp;

        Row(int id, Integer i, Long l, Double d, String s, String date, String time, String timestamp) {
            this.id = id;
            this.i = i;
            this.l = l;
            this.d = d;
            this.s = s;
            this.date = date;
            this.time = time;
            this.timestamp = timestamp;
        }
    }

    private static final Row[] ROWS = {
        // 2024-03-10 02:30 does not exist in America/Los_Angeles (clocks jump to 03:30).
        new Row(1, 42, 9_000_000_000L, 2.5, "plain", "2024-03-10", "02:30:00", "2024-03-10 02:30:00.123"),
        new Row(2, null, null, null, null, null, null, null),
        // One millisecond before the epoch must stay 23:59:59.999 of the day before.
        new Row(3, Integer.MIN_VALUE, Long.MIN_VALUE, -0.125, "😀 𝄞 naïve 中文", "1969-07-20", "23:59:59.999",
                "1969-12-31 23:59:59.999"),
        // Asia/Kolkata used local mean time (+05:21:10) in 1900.
        new Row(4, Integer.MAX_VALUE, Long.MAX_VALUE, 1e300, "", "1900-01-01", "00:00:00", "1900-01-01 00:00:00"),
        // 01:30 happens twice in America/Los_Angeles that night.
        new Row(5, 0, 0L, 0.0, "a|b 'q'", "2024-11-03", "12:00:00.5", "2024-11-03 01:30:00"),
        // Asia/Kolkata was at +06:30 in 1943.
        new Row(6, -1, -1L, 0.75, "x", "1943-06-15", "00:00:00.001", "1943-06-15 12:00:00.001"),
    };

    public static void main(String[] args) throws Exception {
        if (args.length < 2) {
            System.err.println("usage: ConnectorIT postgres|mariadb <expected time zone> [stream]");
            System.exit(2);
        }
        final Db db = Db.valueOf(args[0].toUpperCase(java.util.Locale.ROOT));
        final String expectedZone = args[1];
        final boolean streamOnly = args.length > 2 && args[2].equals("stream");
        if (!ZoneId.systemDefault().getId().equals(expectedZone)) {
            System.err.println("JVM default time zone is " + ZoneId.systemDefault() + ", expected " + expectedZone);
            System.exit(2);
        }
        System.out.println("ConnectorIT " + db + " in " + expectedZone + " with jdbc.drivers="
                + System.getProperty("jdbc.drivers"));

        // A native thread attached to the JVM has no context class loader.
        final Thread worker = new Thread(() -> run(db, streamOnly), "attached-native-thread");
        worker.setContextClassLoader(null);
        worker.start();
        worker.join();
        System.exit(check.finish());
    }

    private static void run(Db db, boolean streamOnly) {
        check.group("thread starts without a context class loader",
                () -> check.isTrue(Thread.currentThread().getContextClassLoader() == null, "context class loader"));
        if (streamOnly) {
            check.group("a big result is streamed, not buffered", () -> streaming(db));
            return;
        }
        final String table = "it_values_" + ProcessHandle.current().pid();
        check.group("connect, product name, close", () -> connectAndClose(db));
        check.group("connection failures carry the reason and never the password", () -> connectionFailures(db));
        check.group("driver classes named in jdbc.drivers", () -> configuredDrivers(db));
        try {
            check.group("create the values table through query()", () -> createTable(db, table));
            check.group("column descriptions", () -> columnDescriptions(db, table));
            check.group("values, NULLs and wall-clock dates in any JVM zone", () -> values(db, table));
        } finally {
            check.group("drop the values table", () -> dropTable(db, table));
        }
        if (db == Db.POSTGRES) {
            check.group("values with a time zone are UTC instants", ConnectorIT::zonedValues);
            check.group("infinity and -infinity are the largest and smallest counts", ConnectorIT::infinities);
            check.group("binary results where binary reads alike, unless the address chooses",
                    ConnectorIT::transferFormats);
            check.group("texts run prepared for binary results act as plain ones", ConnectorIT::preparedTexts);
            check.group("a query read in batches runs as a copy, whole or failed", ConnectorIT::copies);
        }
        check.group("a query's transaction ends as finishQuery says", () -> transactions(db, table));
        check.group("a text of several statements is read up to its first result set", () -> severalStatements(db));
        check.group("rows limit", () -> rowsLimit(db));
        check.group("fetch_next before a query and after the end", () -> fetchBoundaries(db));
        check.group("SQL errors carry the driver's message; the connection stays usable", () -> sqlErrors(db));
        check.group("network time-out applies to the connection", () -> networkTimeout(db));
    }

    private static JDBCBridgeConnector connected(Db db) throws SQLException {
        final JDBCBridgeConnector c = new JDBCBridgeConnector();
        c.setNetworkTimeout(30);
        check.equal(0, c.connect(db.url(), USER, PASSWORD), "connect result");
        return c;
    }

    private static void connectAndClose(Db db) throws Exception {
        final JDBCBridgeConnector c = connected(db);
        check.equal(db.product, c.getDatabaseName(), "database product");
        check.isTrue(c.closeConnection(), "close an open connection");
        check.isTrue(c.closeConnection(), "close when nothing is open");
        check.contains(String.valueOf(check.throwsFrom(() -> c.query("SELECT 1", 0), "query after close")),
                "not connected", "query after close");
        check.throwsFrom(c::getDatabaseName, "product name after close");
        check.equal(0, c.connect(db.url(), USER, PASSWORD), "connect again with the same instance");
        check.equal(0, c.connect(db.url(), USER, PASSWORD), "connect while connected replaces the connection");
        check.isTrue(c.closeConnection(), "close the replacement");
    }

    private static void connectionFailures(Db db) throws Exception {
        final String[][] cases = {
            // name, address, password, text the exception must carry
            {"wrong password", db.url(), WRONG_PASSWORD, db.badPasswordText},
            {"unknown host", db.url().replace("127.0.0.1", "no-such-host.invalid"), WRONG_PASSWORD,
                "no-such-host.invalid"},
            {"closed port", db.closedPortUrl, WRONG_PASSWORD, "onnect"},
            {"no driver for the address", "jdbc:nosuchdb://127.0.0.1/bridge", WRONG_PASSWORD, "No suitable driver"},
        };
        final JDBCBridgeConnector c = new JDBCBridgeConnector();
        c.setNetworkTimeout(10);
        for (final String[] k : cases) {
            final Throwable t = check.throwsFrom(() -> c.connect(k[1], USER, k[2]), k[0]);
            check.isTrue(t instanceof SQLException, k[0] + ": is an SQLException: " + t);
            final String text = String.valueOf(t);
            check.contains(text, k[3], k[0]);
            check.doesNotContain(text, WRONG_PASSWORD, k[0] + ": password in the message");
            System.out.println("    " + k[0] + " -> " + text);
        }
        check.equal(0, c.connect(db.url(), USER, PASSWORD), "connect after failures");
        check.isTrue(c.closeConnection(), "close");
    }

    private static void configuredDrivers(Db db) throws Exception {
        final String configured = System.getProperty("jdbc.drivers");
        try {
            final String[][] cases = {
                // jdbc.drivers, whether a good address connects
                {db.driverClass, "ok"},
                {"no.such.Driver:" + db.driverClass, "ok"},
                {"no.such.Driver", "ok"},  // the driver registers itself through the service loader
            };
            for (final String[] k : cases) {
                System.setProperty("jdbc.drivers", k[0]);
                final JDBCBridgeConnector c = new JDBCBridgeConnector();
                check.equal(0, c.connect(db.url(), USER, PASSWORD), "connect with jdbc.drivers=" + k[0]);
                check.isTrue(c.closeConnection(), "close with jdbc.drivers=" + k[0]);
            }
            System.setProperty("jdbc.drivers", "no.such.Driver");
            final Throwable t = check.throwsFrom(
                    () -> new JDBCBridgeConnector().connect("jdbc:nosuchdb://x/y", USER, PASSWORD),
                    "unknown address with a missing driver class");
            check.contains(String.valueOf(t), "no.such.Driver", "missing driver class is named");
        } finally {
            if (configured == null) {
                System.clearProperty("jdbc.drivers");
            } else {
                System.setProperty("jdbc.drivers", configured);
            }
        }
    }

    private static String literal(Object value) {
        if (value == null) {
            return "NULL";
        }
        if (value instanceof String) {
            return "'" + ((String) value).replace("'", "''") + "'";
        }
        return value.toString();
    }

    private static void createTable(Db db, String table) throws Exception {
        // A separate connection that is closed afterwards: the reads below then also
        // prove that statements run through query() are committed.
        final JDBCBridgeConnector c = connected(db);
        check.equal(0, c.query("CREATE TABLE " + table + " (id int PRIMARY KEY, i int, l bigint, d " + db.doubleType
                + ", s " + db.varcharType + ", dt date, tm " + db.timeType + ", ts " + db.timestampType + ")", 0),
                "create table");
        check.isTrue(!c.fetch_next(), "a statement without result set has no rows");
        check.equal(0, c.getColumnCount(), "a statement without result set has no columns");
        c.finishQuery(true);
        for (final Row r : ROWS) {
            c.query("INSERT INTO " + table + " VALUES (" + r.id + ", " + literal(r.i) + ", " + literal(r.l) + ", "
                    + literal(r.d) + ", " + literal(r.s) + ", " + literal(r.date) + ", " + literal(r.time) + ", "
                    + literal(r.timestamp) + ")", 0);
            c.finishQuery(true);
        }
        check.isTrue(c.closeConnection(), "close");
    }

    private static void dropTable(Db db, String table) throws Exception {
        final JDBCBridgeConnector c = connected(db);
        c.query("DROP TABLE IF EXISTS " + table, 0);
        c.finishQuery(true);
        check.isTrue(c.closeConnection(), "close");
    }

    private static void columnDescriptions(Db db, String table) throws Exception {
        final JDBCBridgeConnector c = connected(db);
        c.query("SELECT id AS row_id, i, l, d, s AS text_alias, dt, tm, ts FROM " + table, 0);
        check.equal(8, c.getColumnCount(), "column count");
        final Object[][] expected = {
            // name, java.sql.Types code, precision (null: not checked)
            {"row_id", java.sql.Types.INTEGER, null},
            {"i", java.sql.Types.INTEGER, null},
            {"l", java.sql.Types.BIGINT, null},
            {"d", java.sql.Types.DOUBLE, null},
            {"text_alias", java.sql.Types.VARCHAR, 40},
            {"dt", java.sql.Types.DATE, null},
            {"tm", java.sql.Types.TIME, null},
            {"ts", java.sql.Types.TIMESTAMP, null},
        };
        for (int col = 0; col < expected.length; ++col) {
            check.equal(expected[col][0], c.getColumnName(col), "name of column " + col);
            check.equal(expected[col][1], c.getColumnType(col), "type of column " + col);
            final String typeName = c.getColumnTypeName(col);
            check.isTrue(typeName != null && !typeName.isEmpty(), "type name of column " + col + ": " + typeName);
            if (expected[col][2] != null) {
                check.equal(expected[col][2], c.getColumnPrecision(col), "precision of column " + col);
            }
        }
        check.throwsFrom(() -> c.getColumnName(8), "column index out of range");
        check.isTrue(c.closeConnection(), "close");
    }

    private static long dateMillis(String date) {
        return LocalDate.parse(date).atStartOfDay().toInstant(ZoneOffset.UTC).toEpochMilli();
    }

    private static long timeMillis(String time) {
        return LocalTime.parse(time).toNanoOfDay() / 1_000_000L;
    }

    private static long timestampMillis(String timestamp) {
        return LocalDateTime.parse(timestamp.replace(' ', 'T')).toInstant(ZoneOffset.UTC).toEpochMilli();
    }

    private static void values(Db db, String table) throws Exception {
        final JDBCBridgeConnector c = connected(db);
        c.query("SELECT id, i, l, d, s, dt, tm, ts FROM " + table + " ORDER BY id", 0);
        int rows = 0;
        while (c.fetch_next()) {
            final Row r = ROWS[rows++];
            final String at = "row " + r.id + " ";
            check.equal(r.id, c.getInt(0), at + "id");
            check.equal(r.i == null ? 0 : r.i, c.getInt(1), at + "getInt");
            check.equal(r.i == null, c.wasNull(), at + "wasNull after getInt");
            check.equal(r.l == null ? 0L : r.l, c.getLong(2), at + "getLong");
            check.equal(r.l == null, c.wasNull(), at + "wasNull after getLong");
            check.equal(r.d == null ? 0.0 : r.d, c.getDouble(3), at + "getDouble");
            check.equal(r.d == null, c.wasNull(), at + "wasNull after getDouble");
            check.equal(r.s == null ? "" : r.s, c.getString(4), at + "getString");
            check.equal(r.s == null, c.wasNull(), at + "wasNull after getString");
            check.equal(r.date == null ? 0L : dateMillis(r.date), c.getDate(5), at + "getDate of DATE " + r.date);
            check.equal(r.date == null, c.wasNull(), at + "wasNull after getDate");
            check.equal(r.date == null ? 0L : dateMillis(r.date), c.getTimestamp(5), at + "getTimestamp of DATE");
            check.equal(r.time == null ? 0L : timeMillis(r.time), c.getTimestamp(6),
                    at + "getTimestamp of TIME " + r.time + " is 1970-01-01 plus the time");
            check.equal(r.time == null, c.wasNull(), at + "wasNull after getTimestamp of TIME");
            check.equal(r.timestamp == null ? 0L : timestampMillis(r.timestamp), c.getTimestamp(7),
                    at + "getTimestamp of TIMESTAMP " + r.timestamp);
            check.equal(r.timestamp == null, c.wasNull(), at + "wasNull after getTimestamp");
            for (int col = 1; col < 8; ++col) {
                check.isTrue(c.getString(col) != null, at + "getString of column " + col + " is never null");
            }
        }
        check.equal(ROWS.length, rows, "row count");
        check.isTrue(c.closeConnection(), "close");
    }

    private static void zonedValues() throws Exception {
        final JDBCBridgeConnector c = connected(Db.POSTGRES);
        c.query("SELECT TIMESTAMPTZ '2024-03-10 02:30:00.250+05:30' AS a, TIMESTAMPTZ '1969-12-31 23:59:59.999+00' AS b,"
                + " NULL::timestamptz AS c, TIMETZ '10:00:00.5+02' AS d", 0);
        check.isTrue(c.fetch_next(), "one row");
        check.equal(Instant.parse("2024-03-09T21:00:00.250Z").toEpochMilli(), c.getTimestamp(0), "timestamptz");
        check.equal(false, c.wasNull(), "timestamptz is not NULL");
        check.equal(-1L, c.getTimestamp(1), "timestamptz before the epoch");
        check.equal(0L, c.getTimestamp(2), "NULL timestamptz");
        check.equal(true, c.wasNull(), "NULL timestamptz is NULL");
        check.equal(timeMillis("08:00:00.5"), c.getTimestamp(3), "timetz as its UTC time");
        check.isTrue(c.closeConnection(), "close");
    }

    private static void infinities() throws Exception {
        final JDBCBridgeConnector c = connected(Db.POSTGRES);
        c.query("SELECT 'infinity'::date, '-infinity'::date, 'infinity'::timestamp, '-infinity'::timestamp,"
                + " 'infinity'::timestamptz, '-infinity'::timestamptz, TIME '24:00:00'", 0);
        check.isTrue(c.fetch_next(), "one row");
        for (int col = 0; col < 6; col += 2) {
            check.equal(Long.MAX_VALUE, c.getTimestamp(col), "infinity in column " + col);
            check.equal(Long.MIN_VALUE, c.getTimestamp(col + 1), "-infinity in column " + (col + 1));
        }
        check.equal(Long.MAX_VALUE, c.getDate(0), "infinity through getDate");
        check.equal(timeMillis("23:59:59.999"), c.getTimestamp(6), "24:00:00 as the last millisecond of the day");
        check.isTrue(c.closeConnection(), "close");
    }

    /** Columns of transferFormats' query, with their type. */
    private static final String[] FORMAT_COLUMNS = {
        "1::int2", "1::int4", "1::int8", "0.5::float8", "date '2024-01-01'", "timestamp '2024-01-01 00:00'",
        "timestamptz '2024-01-01 00:00+00'", "'\\x00ff'::bytea", "'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11'::uuid",
        "0.5::float4", "0.5::numeric", "time '24:00'", "timetz '24:00+00'", "point(1, 2)",
        "box(point(1, 2), point(3, 4))", "array[1, 2]", "array[0.5]::float8[]", "true", "'x'::text"};
    /** How many of FORMAT_COLUMNS, from the first, the driver is to send in binary. */
    private static final int BINARY_FORMAT_COLUMNS = 9;

    /**
     * The driver's transfer format of each column of the current result (pgJDBC's own
     * metadata, outside java.sql, reached by reflection like the connector's result).
     */
    private static List<Integer> transferFormats(JDBCBridgeConnector c) throws Exception {
        final java.lang.reflect.Field field = JDBCBridgeConnector.class.getDeclaredField("metaData");
        field.setAccessible(true);
        final java.sql.ResultSetMetaData md = (java.sql.ResultSetMetaData) field.get(c);
        final Class<?> pgMetaData = Class.forName("org.postgresql.PGResultSetMetaData", true,
                md.getClass().getClassLoader());
        final Object unwrapped = md.unwrap(pgMetaData);
        final java.lang.reflect.Method getFormat = pgMetaData.getMethod("getFormat", int.class);
        final List<Integer> formats = new ArrayList<>();
        for (int col = 1; col <= md.getColumnCount(); ++col) {
            formats.add((Integer) getFormat.invoke(unwrapped, col));
        }
        return formats;
    }

    private static void transferFormats() throws Exception {
        final String select = "SELECT " + String.join(", ", FORMAT_COLUMNS);
        final List<Integer> mixed = new ArrayList<>();
        final List<Integer> text = new ArrayList<>();
        for (int col = 0; col < FORMAT_COLUMNS.length; ++col) {
            mixed.add(col < BINARY_FORMAT_COLUMNS ? 1 : 0);
            text.add(0);
        }
        final JDBCBridgeConnector c = connected(Db.POSTGRES);
        c.query(select, 0);
        check.equal(mixed, transferFormats(c), "formats of a fresh connection's first query");
        c.finishQuery(true);
        // A prepared statement is left to the driver, which switches to binary itself once
        // it has run five times: the types binary reads differently stay text even then.
        final java.nio.ByteBuffer one = java.nio.ByteBuffer.allocate(17).order(java.nio.ByteOrder.nativeOrder());
        one.putInt(1).putInt(1).put((byte) 'j').putLong(1L).flip();
        for (int run = 1; run <= 6; ++run) {
            c.queryWithParameters(select + " WHERE ? = 1", 0, one);
            final List<Integer> formats = transferFormats(c);
            check.equal(text.subList(BINARY_FORMAT_COLUMNS, text.size()),
                    formats.subList(BINARY_FORMAT_COLUMNS, formats.size()), "types read as text, prepared run " + run);
            c.finishQuery(true);
        }
        // Described whole before it ran, this text would fail: its table does not exist yet.
        c.query("CREATE TEMPORARY TABLE formats_later (i int8); INSERT INTO formats_later VALUES (7);"
                + " SELECT i FROM formats_later", 0);
        check.isTrue(c.fetch_next(), "the row of a text of several statements");
        check.equal(7L, c.getLong(0), "its value");
        check.equal(List.of(0), transferFormats(c), "a text of several statements is read as text");
        c.finishQuery(true);
        check.isTrue(c.closeConnection(), "close");

        final String[] choosing = {"?prepareThreshold=0", "?binaryTransfer=true", "?preferQueryMode=extended"};
        for (final String parameters : choosing) {
            check.equal(0, c.connect(Db.POSTGRES.url() + parameters, USER, PASSWORD), "connect with " + parameters);
            c.query(select, 0);
            check.equal(text, transferFormats(c), "formats of a first run with " + parameters);
            c.finishQuery(true);
            check.isTrue(c.closeConnection(), "close");
        }
    }

    /** The first column of the single row of sql, as text. */
    private static String single(JDBCBridgeConnector c, String sql) throws SQLException {
        c.query(sql, 0);
        check.isTrue(c.fetch_next(), "the row of " + sql);
        final String value = c.getString(0);
        c.finishQuery(true);
        return value;
    }

    private static void preparedTexts() throws Exception {
        final JDBCBridgeConnector c = connected(Db.POSTGRES);
        final String statements = "SELECT count(*) FROM pg_prepared_statements";
        final long before = Long.parseLong(single(c, statements));
        for (int i = 0; i < 50; ++i) {
            check.equal("1", single(c, "SELECT 1"), "a text run again, run " + i);
        }
        for (int i = 0; i < 600; ++i) {
            check.equal(Integer.toString(i), single(c, "SELECT " + i), "a text run once");
        }
        final long after = Long.parseLong(single(c, statements));
        System.out.println("    statements prepared on the server: " + before + " before, " + after + " after");
        // The driver's cache holds 256 statements; a plain statement per text would leave 600.
        check.isTrue(after - before <= 300, "statements left prepared on the server: " + (after - before));

        check.equal("t", single(c, "SELECT '{\"a\": 1}'::jsonb ? 'a'"), "a '?' that is an operator, not a placeholder");

        c.query("CREATE TEMPORARY TABLE prepared_later (a int)", 0);
        c.finishQuery(true);
        check.equal("0", single(c, "SELECT count(*) FROM prepared_later"), "count before");
        for (int run = 0; run < 2; ++run) {
            c.query("SELECT * FROM prepared_later", 0);
            check.equal(1, c.getColumnCount(), "columns before the change");
            c.finishQuery(true);
        }
        c.query("ALTER TABLE prepared_later ADD COLUMN b text", 0);
        c.finishQuery(true);
        c.query("INSERT INTO prepared_later VALUES (1, 'x')", 0);
        c.finishQuery(true);
        c.query("SELECT * FROM prepared_later", 0);
        check.equal(2, c.getColumnCount(), "columns after the change, the stale statement run again");
        check.isTrue(c.fetch_next(), "the row after the change");
        check.equal("x", c.getString(1), "its new column");
        c.finishQuery(true);
        check.equal("1", single(c, "SELECT count(*) FROM prepared_later"), "the insert ran once");
        check.isTrue(c.closeConnection(), "close");
    }

    /** Rows of the next batches until the end, at most maxRows a batch: their count and the sum of their int4. */
    private static long[] readBatches(JDBCBridgeConnector c, int maxRows) throws SQLException {
        long rows = 0;
        long sum = 0;
        for (;;) {
            final java.nio.ByteBuffer batch = c.fetchBatch(maxRows, 1 << 20).order(java.nio.ByteOrder.nativeOrder());
            final int count = batch.getInt(0);
            if (count == 0) {
                return new long[] {rows, sum};
            }
            rows += count;
            for (int i = 0, at = 8; i < count; ++i) {
                // One int column: a presence byte, then the value when present.
                if (batch.get(at++) != 0) {
                    sum += batch.getInt(at);
                    at += 4;
                }
            }
        }
    }

    /** The server's text of the running statement, read in batches: "COPY (" when it ran as a copy. */
    private static String runningText(JDBCBridgeConnector c) throws SQLException {
        c.query("SELECT current_query()", 0);
        c.prepareBatches("S");
        final java.nio.ByteBuffer batch = c.fetchBatch(10, 1 << 20).order(java.nio.ByteOrder.nativeOrder());
        check.equal(1, batch.getInt(0), "one row of current_query()");
        check.equal((byte) 1, batch.get(8), "current_query() present");
        final byte[] text = new byte[batch.getInt(9)];
        batch.position(13);
        batch.get(text);
        c.finishQuery(true);
        return new String(text, java.nio.charset.StandardCharsets.UTF_8);
    }

    private static List<Long> asList(long[] values) {
        final List<Long> list = new ArrayList<>();
        for (final long v : values) {
            list.add(v);
        }
        return list;
    }

    private static void copies() throws Exception {
        final String table = "copied_" + ProcessHandle.current().pid();
        final JDBCBridgeConnector c = connected(Db.POSTGRES);
        final JDBCBridgeConnector other = connected(Db.POSTGRES);
        try {
            c.query("CREATE TABLE " + table + " (v int4); INSERT INTO " + table + " SELECT 1 FROM generate_series(1, 10)", 0);
            c.finishQuery(true);

            // A copy is one statement for the whole result, however slowly it is read: under a
            // statement_timeout the cursor, whose round trips are timed one by one, reads instead.
            check.isTrue(runningText(c).startsWith("COPY ("), "a copy without a statement_timeout");
            c.query("SET statement_timeout = '10min'", 0);
            c.finishQuery(true);
            check.isTrue(!runningText(c).startsWith("COPY ("), "the cursor under a statement_timeout");
            c.query("RESET statement_timeout", 0);
            c.finishQuery(true);
            check.isTrue(runningText(c).startsWith("COPY ("), "a copy once it is off again");
            // The setting is known from here on: the next query's description is the one in
            // its transaction's first round trip, not after a SHOW that opened it.

            // A table replaced in another transaction between the query's description and
            // its run: the query reads the table as it was or as it is after, never the
            // replacement with a snapshot from before it (empty, a table never committed).
            c.query("SELECT v FROM " + table, 0);
            final java.util.concurrent.CompletableFuture<Void> replace = java.util.concurrent.CompletableFuture.runAsync(() -> {
                try {
                    other.query("TRUNCATE " + table + "; INSERT INTO " + table + " SELECT 2 FROM generate_series(1, 7)", 0);
                } catch (SQLException e) {
                    throw new java.util.concurrent.CompletionException(e);
                }
            });
            Thread.sleep(300);
            final java.util.concurrent.CompletableFuture<long[]> read = java.util.concurrent.CompletableFuture.supplyAsync(() -> {
                try {
                    c.prepareBatches("I");
                    return readBatches(c, 4096);
                } catch (SQLException e) {
                    throw new java.util.concurrent.CompletionException(e);
                }
            });
            // Whichever goes first: the replacement, when it did not wait for the query, commits
            // now; else the query ends first and the replacement after it.
            while (!read.isDone() && !replace.isDone()) {
                Thread.sleep(10);
            }
            if (!read.isDone()) {
                other.finishQuery(true);
            }
            final List<Long> seen = asList(read.get());
            c.finishQuery(true);
            replace.get();
            other.finishQuery(true);
            check.isTrue(seen.equals(List.of(10L, 10L)) || seen.equals(List.of(7L, 14L)),
                    "rows and sum before or after the replacement: " + seen);

            // Rows left unread: committed, the statement still ends, and the session serves the next one.
            for (final boolean commit : new boolean[] {true, false}) {
                c.query("SELECT g FROM generate_series(1, 100000) g", 0);
                c.prepareBatches("I");
                check.equal(10, c.fetchBatch(10, 1 << 20).getInt(0), "one small batch, commit " + commit);
                c.finishQuery(commit);
                c.query("SELECT g FROM generate_series(1, 3) g", 0);
                c.prepareBatches("I");
                check.equal(List.of(3L, 6L), asList(readBatches(c, 4096)), "the next query, commit " + commit);
                c.finishQuery(true);
            }

            // A cancel while the copy waits for the server's rows (the server's first answer to
            // a copy comes with its first rows): the read fails at once with the server's own
            // error, and the session serves the next query.
            c.query("SELECT g FROM generate_series(1, 3) g, pg_sleep(30)", 0);
            final long start = System.nanoTime();
            final java.util.concurrent.CompletableFuture<Void> cancel = java.util.concurrent.CompletableFuture.runAsync(() -> {
                try {
                    Thread.sleep(300);
                    c.cancel(JDBCBridgeConnector.CANCEL_STATEMENT);
                } catch (Exception e) {
                    throw new java.util.concurrent.CompletionException(e);
                }
            });
            final Throwable cancelled = check.throwsFrom(() -> {
                c.prepareBatches("I");
                c.fetchBatch(4096, 1 << 20);
            }, "a cancelled copy");
            cancel.get();
            // The server's cancel, or the connector's own when the cancel came before the copy began.
            check.isTrue(cancelled instanceof SQLException && ("57014".equals(((SQLException) cancelled).getSQLState())
                    || String.valueOf(cancelled.getMessage()).contains("cancelled")), "a cancel's error: " + cancelled);
            check.isTrue(System.nanoTime() - start < 10_000_000_000L, "the cancel ended the wait");
            c.finishQuery(false);
            c.query("SELECT g FROM generate_series(1, 3) g", 0);
            c.prepareBatches("I");
            check.equal(List.of(3L, 6L), asList(readBatches(c, 4096)), "the query after the cancel");
            c.finishQuery(true);
        } finally {
            c.query("DROP TABLE IF EXISTS " + table, 0);
            c.finishQuery(true);
            check.isTrue(c.closeConnection(), "close");
            check.isTrue(other.closeConnection(), "close the other");
        }
    }

    /** Rows of `table` seen by another connection. */
    private static long countRows(Db db, String table) throws Exception {
        final JDBCBridgeConnector other = connected(db);
        other.query("SELECT count(*) FROM " + table, 0);
        check.isTrue(other.fetch_next(), "count row");
        final long rows = other.getLong(0);
        check.isTrue(other.closeConnection(), "close the counting connection");
        return rows;
    }

    private static void transactions(Db db, String table) throws Exception {
        final String scratch = table + "_tx";
        final JDBCBridgeConnector c = connected(db);
        c.query("CREATE TABLE " + scratch + " (id int PRIMARY KEY)", 0);
        c.finishQuery(true);
        try {
            c.query("INSERT INTO " + scratch + " VALUES (1)", 0);
            c.finishQuery(false);
            check.equal(0L, countRows(db, scratch), "rolled back by finishQuery(false)");
            c.query("INSERT INTO " + scratch + " VALUES (2)", 0);
            c.query("SELECT 1", 0);
            c.finishQuery(true);
            check.equal(0L, countRows(db, scratch), "rolled back by the next query");
            c.query("INSERT INTO " + scratch + " VALUES (3)", 0);
            check.isTrue(c.closeConnection(), "close");
            check.equal(0L, countRows(db, scratch), "rolled back by close");
            check.equal(0, c.connect(db.url(), USER, PASSWORD), "connect again");
            c.query("INSERT INTO " + scratch + " VALUES (4)", 0);
            c.finishQuery(true);
            check.equal(1L, countRows(db, scratch), "committed by finishQuery(true)");
            c.finishQuery(true);  // nothing open: nothing happens
        } finally {
            c.query("DROP TABLE " + scratch, 0);
            c.finishQuery(true);
            check.isTrue(c.closeConnection(), "close");
        }
    }

    private static void severalStatements(Db db) throws Exception {
        final JDBCBridgeConnector c = new JDBCBridgeConnector();
        final String url = db == Db.MARIADB ? db.url() + "?allowMultiQueries=true" : db.url();
        check.equal(0, c.connect(url, USER, PASSWORD), "connect");
        final String set = db == Db.MARIADB ? "SET @x = 1; " : "SET statement_timeout = 0; ";
        c.query(set + db.tenRowsQuery, 0);
        check.equal(1, c.getColumnCount(), "columns of the result set after the update count");
        int rows = 0;
        while (c.fetch_next()) {
            ++rows;
        }
        check.equal(10, rows, "rows of the result set after the update count");
        c.finishQuery(true);
        c.query("SELECT 'a' AS pass; " + db.tenRowsQuery, 0);
        check.isTrue(c.fetch_next(), "the first result set's row");
        final Throwable second = check.throwsFrom(() -> c.finishQuery(true), "a second result set");
        check.contains(String.valueOf(second), "more than one result set", "a second result set");
        check.isTrue(c.closeConnection(), "close");
        if (db == Db.MARIADB) {
            final JDBCBridgeConnector refusing = connected(db);
            final Throwable refused = check.throwsFrom(() -> refusing.query("SET @x = 1; SELECT 1", 0),
                    "several statements where the address does not allow them");
            check.contains(String.valueOf(refused), "allowMultiQueries=true", "the refusal is explained");
            check.isTrue(refusing.closeConnection(), "close");
        }
    }

    private static void rowsLimit(Db db) throws Exception {
        final JDBCBridgeConnector c = connected(db);
        final int[][] cases = {
            // rows limit, rows returned by a ten-row query
            {0, 10}, {3, 3}, {-1, 10}, {20, 10},
        };
        for (final int[] k : cases) {
            c.query(db.tenRowsQuery, k[0]);
            final List<Long> values = new ArrayList<>();
            while (c.fetch_next()) {
                values.add(c.getLong(0));
            }
            check.equal(k[1], values.size(), "rows with limit " + k[0]);
            check.equal(1L, values.isEmpty() ? null : values.get(0), "first row with limit " + k[0]);
        }
        check.isTrue(c.closeConnection(), "close");
    }

    private static void fetchBoundaries(Db db) throws Exception {
        final JDBCBridgeConnector c = connected(db);
        check.contains(String.valueOf(check.throwsFrom(c::fetch_next, "fetch_next before any query")),
                "no query", "fetch_next before any query");
        c.query(db.tenRowsQuery, 1);
        check.isTrue(c.fetch_next(), "the one row");
        check.isTrue(!c.fetch_next(), "end");
        check.isTrue(!c.fetch_next(), "after the end");
        check.isTrue(!c.fetch_next(), "long after the end");
        check.isTrue(c.closeConnection(), "close");
        check.throwsFrom(c::fetch_next, "fetch_next after close");
    }

    private static void sqlErrors(Db db) throws Exception {
        final JDBCBridgeConnector c = connected(db);
        final Throwable t = check.throwsFrom(() -> c.query("SELECT * FROM no_such_table_xyz", 0), "unknown table");
        check.contains(String.valueOf(t), "no_such_table_xyz", "driver message names the table");
        check.throwsFrom(c::fetch_next, "no result after a failed query");
        c.query(db.tenRowsQuery, 0);
        check.isTrue(c.fetch_next(), "a query after the failure works");
        check.equal(1L, c.getLong(0), "its first value");
        if (db == Db.POSTGRES) {
            // Fail in the middle of a streamed result (two rows per round trip), then query again.
            c.setFetchSize(2);
            c.query("SELECT 1 / (5 - i) FROM generate_series(1, 10) AS g(i)", 0);
            int rowsBeforeError = 0;
            Throwable midStream = null;
            try {
                while (c.fetch_next()) {
                    c.getLong(0);
                    ++rowsBeforeError;
                }
            } catch (SQLException e) {
                midStream = e;
            }
            check.equal(4, rowsBeforeError, "rows before the failing one");
            check.contains(String.valueOf(midStream), "division by zero", "error in the middle of the rows");
            c.setFetchSize(0);
        }
        c.query(db.tenRowsQuery, 0);
        check.isTrue(c.fetch_next(), "a query after an error in the rows works");
        check.isTrue(c.closeConnection(), "close");
    }

    private static void networkTimeout(Db db) throws Exception {
        final JDBCBridgeConnector c = connected(db);
        c.setNetworkTimeout(1);
        check.throwsFrom(() -> {
            c.query(db.slowQuery, 0);
            c.fetch_next();
        }, "a 5 s query with a 1 s network time-out");
        check.isTrue(c.closeConnection(), "closing a connection the time-out broke succeeds");
        c.setNetworkTimeout(0);
        check.equal(0, c.connect(db.url(), USER, PASSWORD), "connect without time-out");
        c.query(db.tenRowsQuery, 0);
        check.isTrue(c.fetch_next(), "query without time-out");
        check.isTrue(c.closeConnection(), "close");
    }

    private static void streaming(Db db) throws Exception {
        final JDBCBridgeConnector c = connected(db);
        if (db == Db.MARIADB) {
            c.setFetchSize(2000);
        }
        c.query(db.bigQuery, 0);
        long rows = 0;
        long sum = 0;
        boolean padOk = true;
        while (c.fetch_next()) {
            ++rows;
            sum += c.getLong(0);
            padOk &= c.getString(1).length() == 100;
        }
        check.equal(STREAM_ROWS, rows, "rows");
        check.equal(STREAM_ROWS * (STREAM_ROWS + 1) / 2, sum, "sum of the values");
        check.isTrue(padOk, "every padding value read whole");
        System.out.println("    max heap " + Runtime.getRuntime().maxMemory() / (1024 * 1024) + " MiB");
        check.isTrue(c.closeConnection(), "close");
    }
}
