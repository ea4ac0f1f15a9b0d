import java.io.IOException;
import java.io.InputStream;
import java.lang.reflect.InvocationTargetException;
import java.nio.charset.StandardCharsets;
import java.sql.Connection;
import java.sql.PreparedStatement;
import java.sql.ResultSet;
import java.sql.ResultSetMetaData;
import java.sql.SQLException;
import java.sql.Statement;
import java.sql.Types;
import java.util.Locale;

/**
 * A PostgreSQL result read as the server's binary COPY of the query (COPY (...) TO
 * STDOUT (FORMAT binary), through pgJDBC's copy API) instead of through a cursor.
 *
 * <p>Why: with a cursor the driver asks for a window of rows, and the server waits while
 * the reader works through it; the copy streams the whole result, so the server
 * produces rows while the connector turns the ones it has into batches. The values are
 * the ones the cursor gives: each column type taken here is decoded to exactly what
 * the connector's getter of that column reads from the driver (the block files are the
 * same byte for byte, under any JVM zone); a result with any other column type, and
 * any text this class cannot wrap safely, is read through the cursor as before.
 *
 * <p>The text is wrapped only when it is one plain query: it starts with SELECT, WITH,
 * VALUES or TABLE (after blanks and comments), holds no ';' (but trailing ones), no '?'
 * or '{' (the driver rewrites those in a prepared statement, not in a copy) and no '$'
 * (a parameter or a dollar-quoted text), and the driver has described it as one
 * statement with a result. Such a text between "COPY (" and "\n)" is that query: its
 * parentheses are balanced (the server parsed it alone) and the new line ends a
 * trailing comment.
 *
 * <p>Used by the fetch thread only; end() ends a copy that was not read to its end
 * (the server's statement is cancelled and its transaction must be rolled back).
 */
final class CopyResult {
    /** How a column's values are decoded, and the batch kind the native side must ask for it. */
    private static final byte INT2 = 1;
    private static final byte INT4 = 2;
    private static final byte INT8 = 3;
    private static final byte FLOAT8 = 4;
    private static final byte NUMERIC = 5;
    private static final byte TEXT = 6;
    private static final byte BOOL = 7;
    private static final byte UUID = 8;
    private static final byte BYTEA = 9;
    private static final byte DATE = 10;
    private static final byte TIMESTAMP = 11;
    private static final byte TIME = 12;

    /** "PGCOPY\n\377\r\n\0": the first bytes of a binary copy. */
    private static final byte[] SIGNATURE = {'P', 'G', 'C', 'O', 'P', 'Y', '\n', (byte) 0xff, '\r', '\n', 0};
    /** Header flag: every row carries its OID (never for a query's copy). */
    private static final int FLAG_OIDS = 1 << 16;
    private static final int READ_BYTES = 64 * 1024;

    /** Days and microseconds of PostgreSQL's epoch, 2000-01-01, after the Unix epoch. */
    private static final long PG_EPOCH_DAYS = 10_957L;
    private static final long PG_EPOCH_MILLIS = PG_EPOCH_DAYS * 86_400_000L;
    private static final long MICROS_PER_DAY = 86_400_000_000L;
    /** The millisecond the connector reads for 24:00:00 (the driver gives LocalTime.MAX). */
    private static final long LAST_MILLI_OF_DAY = 86_399_999L;

    private static final int NUMERIC_NEGATIVE = 0x4000;
    private static final int NUMERIC_NAN = 0xC000;
    private static final int NUMERIC_POSITIVE_INFINITY = 0xD000;
    private static final int NUMERIC_NEGATIVE_INFINITY = 0xF000;
    /** Decimal digits a long holds exactly as a double (below 2^53). */
    private static final int EXACT_DIGITS = 15;
    private static final long[] POW10 = new long[19];
    private static final double[] POW10_DOUBLE = new double[23];

    static {
        POW10[0] = 1;
        for (int i = 1; i < POW10.length; ++i) {
            POW10[i] = POW10[i - 1] * 10;
        }
        for (int i = 0; i < POW10_DOUBLE.length; ++i) {
            POW10_DOUBLE[i] = Double.parseDouble("1e" + i);
        }
    }

    private static final byte[] TRUE_TEXT = {'t'};
    private static final byte[] FALSE_TEXT = {'f'};
    private static final byte[] HEX = "0123456789abcdef".getBytes(StandardCharsets.US_ASCII);

    private final Connection connection;
    private final InputStream in;
    private final byte[] decoders;
    private byte[] bytes = new byte[READ_BYTES];
    private int position;
    private int limit;
    private boolean ended;
    private final byte[] uuidText = new byte[36];

    private CopyResult(Connection connection, InputStream in, byte[] decoders) {
        this.connection = connection;
        this.in = in;
        this.decoders = decoders;
    }

    // ------------------------------------------------------------ what is copied

    /** The text as it is copied (trailing ';' and blanks dropped), or null when it is not copied. */
    static String copyableText(String sql) {
        int end = sql.length();
        while (end > 0 && (sql.charAt(end - 1) == ';' || Character.isWhitespace(sql.charAt(end - 1)))) {
            --end;
        }
        final String text = sql.substring(0, end);
        for (int i = 0; i < text.length(); ++i) {
            final char c = text.charAt(i);
            if (c == ';' || c == '?' || c == '{' || c == '$' || c == '\0') {
                return null;
            }
        }
        final int start = afterBlanksAndComments(text);
        if (start < 0) {
            return null;
        }
        int wordEnd = start;
        while (wordEnd < text.length() && Character.isLetter(text.charAt(wordEnd))) {
            ++wordEnd;
        }
        if (wordEnd < text.length() && (Character.isLetterOrDigit(text.charAt(wordEnd)) || text.charAt(wordEnd) == '_')) {
            return null;
        }
        switch (text.substring(start, wordEnd).toLowerCase(Locale.ROOT)) {
            case "select":
            case "with":
            case "values":
            case "table":
                return text;
            default:
                return null;
        }
    }

    /** Where the first word starts after leading blanks and comments; -1 when a comment does not end. */
    private static int afterBlanksAndComments(String text) {
        int i = 0;
        while (i < text.length()) {
            if (Character.isWhitespace(text.charAt(i))) {
                ++i;
            } else if (text.startsWith("--", i)) {
                final int end = text.indexOf('\n', i);
                if (end < 0) {
                    return -1;
                }
                i = end + 1;
            } else if (text.startsWith("/*", i)) {
                // A nested comment is taken to end at its first "*/": the word found
                // after it is then seldom a keyword, and the copy runs the described text
                // as the server reads it in any case.
                final int end = text.indexOf("*/", i + 2);
                if (end < 0) {
                    return -1;
                }
                i = end + 2;
            } else {
                return i;
            }
        }
        return -1;
    }

    /** The decoder of each column, or null when a column has a type read only through the cursor. */
    static byte[] decodersFor(ResultSetMetaData md) throws SQLException {
        final int columns = md.getColumnCount();
        if (columns == 0) {
            return null;
        }
        final byte[] decoders = new byte[columns];
        for (int c = 0; c < columns; ++c) {
            final String name = md.getColumnTypeName(c + 1);
            final byte decoder = decoderFor(name == null ? "" : name.toLowerCase(Locale.ROOT), md.getColumnType(c + 1));
            if (decoder == 0) {
                return null;
            }
            decoders[c] = decoder;
        }
        return decoders;
    }

    /**
     * The decoder of a column of the type the driver names, when it reports the JDBC
     * type the native side maps to the decoder's batch kind; 0 otherwise.
     */
    private static byte decoderFor(String typeName, int jdbcType) {
        switch (typeName) {
            case "int2":
            case "smallserial":
                return jdbcType == Types.SMALLINT ? INT2 : 0;
            case "int4":
            case "serial":
                return jdbcType == Types.INTEGER ? INT4 : 0;
            case "int8":
            case "bigserial":
                return jdbcType == Types.BIGINT ? INT8 : 0;
            case "float8":
                return jdbcType == Types.DOUBLE ? FLOAT8 : 0;
            case "numeric":
                return jdbcType == Types.NUMERIC ? NUMERIC : 0;
            case "text":
            case "varchar":
            case "bpchar":
            case "name":
                return jdbcType == Types.VARCHAR || jdbcType == Types.CHAR ? TEXT : 0;
            case "bool":
                return jdbcType == Types.BIT || jdbcType == Types.BOOLEAN ? BOOL : 0;
            case "uuid":
                return jdbcType == Types.OTHER ? UUID : 0;
            case "bytea":
                return jdbcType == Types.BINARY ? BYTEA : 0;
            case "date":
                return jdbcType == Types.DATE ? DATE : 0;
            case "timestamp":
            case "timestamptz":
                return jdbcType == Types.TIMESTAMP || jdbcType == Types.TIMESTAMP_WITH_TIMEZONE ? TIMESTAMP : 0;
            case "time":
                return jdbcType == Types.TIME ? TIME : 0;
            default:
                return 0;
        }
    }

    /** The batch kinds (RowBatchWriter.KINDS, 'B' for bytes) a decoder's values are read as. */
    private static String kindsOf(byte decoder) {
        switch (decoder) {
            case INT2:
            case INT4:
                return "I";
            case INT8:
                return "J";
            case FLOAT8:
            case NUMERIC:
                return "D";
            case TEXT:
            case BOOL:
            case UUID:
                return "S";
            case BYTEA:
                return "B";
            default:
                return "dt";
        }
    }

    // ------------------------------------------------------------------ the copy

    /** A described text whose result can be copied: what the copy needs to start. Nothing has run yet. */
    static final class Plan {
        private final String text;
        private final ResultSetMetaData metaData;
        private final byte[] decoders;

        private Plan(String text, ResultSetMetaData metaData, byte[] decoders) {
            this.text = text;
            this.metaData = metaData;
            this.decoders = decoders;
        }

        /** The description of the result, read whole (readAhead). */
        ResultSetMetaData metaData() {
            return metaData;
        }

        /** Whether the native side reads every column with the kind its decoder gives. */
        boolean suits(byte[] kinds) {
            if (kinds.length != decoders.length) {
                return false;
            }
            for (int c = 0; c < kinds.length; ++c) {
                if (kindsOf(decoders[c]).indexOf(kinds[c]) < 0) {
                    return false;
                }
            }
            return true;
        }

        /**
         * Runs the statement as a copy on the connection it was described on; then
         * readHeader, and end() when that fails.
         */
        CopyResult start(Connection c) throws SQLException {
            return new CopyResult(c, open(c, "COPY (" + text + "\n) TO STDOUT (FORMAT binary)"), decoders);
        }
    }

    /**
     * Describes the text; a plan when it is one plain query and every column of its
     * result can be decoded, else null (run it through the cursor). Nothing runs: a
     * failure is the statement's own, as its run would give it. The description is a
     * statement of its own: the one that may run the text through the cursor is left as
     * it was (a statement described before its first run would not get binary results).
     */
    static Plan plan(Connection c, String sql, Timeouts timeouts) throws SQLException {
        final String text = copyableText(sql);
        if (text == null) {
            return null;
        }
        final boolean checked = !timeouts.known();
        if (checked && !timeouts.check(c)) {
            return null;
        }
        final ResultSetMetaData md;
        try (PreparedStatement described = c.prepareStatement(sql)) {
            // After the check the transaction is open: the driver's own description is in it.
            md = checked && !c.getAutoCommit() ? described.getMetaData() : describeInTransaction(c, described);
            final byte[] decoders = md == null ? null : decodersFor(md);
            if (decoders == null) {
                return null;
            }
            readAhead(md);
            return new Plan(text, md, decoders);
        }
    }

    /**
     * The description, made inside the statement's transaction.
     *
     * <p>The server takes a copy's snapshot before it locks the tables of the copied
     * query, so a copy that waits for a lock (a table replaced in another transaction,
     * say by TRUNCATE and INSERT) would read the replaced table with the snapshot from
     * before: empty, or rows that never were its contents. A query run through the
     * cursor locks first and takes its snapshot after. Described in the transaction, the
     * query's tables stay locked from the description on, so the copy's snapshot comes
     * after the locks. The driver's getMetaData sends no BEGIN before the description;
     * its own describe-only run (executeWithFlags, outside java.sql) does, in the same
     * round trip. A driver without it gets the transaction opened first by a statement
     * that takes no snapshot.
     */
    private static ResultSetMetaData describeInTransaction(Connection c, PreparedStatement described)
            throws SQLException {
        if (c.getAutoCommit()) {
            return described.getMetaData();
        }
        try {
            final ClassLoader loader = described.getClass().getClassLoader();
            final Class<?> executor = Class.forName("org.postgresql.core.QueryExecutor", true, loader);
            final int flags =
                    executor.getField("QUERY_ONESHOT").getInt(null) | executor.getField("QUERY_DESCRIBE_ONLY").getInt(null);
            // Through the driver's public interface: its statement classes are not public.
            Class.forName("org.postgresql.core.BaseStatement", true, loader).getMethod("executeWithFlags", int.class)
                    .invoke(described, flags);
        } catch (InvocationTargetException e) {
            throw DriverQuirks.failureOf(e, "describing the query failed");
        } catch (ReflectiveOperationException | RuntimeException e) {
            try (Statement s = c.createStatement()) {
                s.execute("SHOW transaction_isolation");
            }
            return described.getMetaData();
        }
        final ResultSet result = described.getResultSet();
        return result == null ? null : result.getMetaData();
    }

    /**
     * Whether the session's statement_timeout is off, as last seen. A copy is one
     * statement for the whole result, for as long as its reader takes (a slow reader
     * holds the server back): under a statement_timeout it would fail where the cursor,
     * whose every round trip is timed on its own, reads on. So a copy is only made
     * while the session has none. The setting is read at the first query of a
     * connection and again after any text that may change it (forget).
     */
    static final class Timeouts {
        private volatile Boolean off;

        boolean known() {
            return off != null;
        }

        /** Reads the setting, inside the transaction (it also opens it, taking no snapshot); true when it is off. */
        boolean check(Connection c) throws SQLException {
            try (Statement s = c.createStatement(); ResultSet rs = s.executeQuery("SHOW statement_timeout")) {
                off = rs.next() && "0".equals(rs.getString(1));
            }
            return off;
        }

        /** Forgets the setting after a text that may have changed it. */
        void forgetAfter(String sql) {
            final String lower = sql.toLowerCase(Locale.ROOT);
            if (lower.contains("statement_timeout") || lower.contains("set_config") || lower.contains("reset")
                    || lower.contains("discard") || lower.contains("authorization") || lower.contains("role")) {
                off = null;
            }
        }

        /** Whether a copy may be made, as far as is known: a later check decides when not known. */
        boolean allowsCopy() {
            return off == null || off;
        }

        void forget() {
            off = null;
        }
    }

    /**
     * While the copy runs, the connection serves nothing else: a driver call that needs
     * a query waits for the copy's end. The description is read once before, so that
     * the driver has what the native side asks of it meanwhile (its catalog lookups
     * are kept with the description).
     */
    private static void readAhead(ResultSetMetaData md) throws SQLException {
        for (int c = 1; c <= md.getColumnCount(); ++c) {
            md.getColumnLabel(c);
            md.getColumnName(c);
            md.getColumnType(c);
            md.getColumnTypeName(c);
            md.getPrecision(c);
            md.getScale(c);
        }
    }

    /**
     * Whether the server refused to start the copy as such (no copy of a query, or not
     * of this one: feature not supported, or a syntax error in the wrapping, the text
     * itself having been described): the statement may run through the cursor instead.
     */
    static boolean isRefusal(SQLException e) {
        return "0A000".equals(e.getSQLState()) || "42601".equals(e.getSQLState());
    }

    /** pgJDBC's copy reader (PGCopyInputStream), by reflection: the connector needs no driver to build. */
    private static InputStream open(Connection c, String copySql) throws SQLException {
        try {
            final ClassLoader loader = c.getClass().getClassLoader();
            final Class<?> pgConnection = Class.forName("org.postgresql.PGConnection", true, loader);
            final Class<?> stream = Class.forName("org.postgresql.copy.PGCopyInputStream", true, loader);
            return (InputStream) stream.getConstructor(pgConnection, String.class)
                    .newInstance(c.unwrap(pgConnection), copySql);
        } catch (InvocationTargetException e) {
            throw DriverQuirks.failureOf(e, "starting the copy of the result failed");
        } catch (ReflectiveOperationException | ClassCastException e) {
            throw new SQLException("the driver has no copy reader: " + e, e);
        }
    }

    /** Whether every row was read and the copy has ended. */
    boolean ended() {
        return ended;
    }

    /** Appends the next row to the batch; false at the end of the result (the copy then has ended). */
    boolean appendRow(RowBatchWriter batch) throws SQLException {
        if (!startRow()) {
            return false;
        }
        for (int c = 0; c < decoders.length; ++c) {
            final int length = fieldLength();
            if (length == -1) {
                batch.putNull();
                continue;
            }
            decode(decoders[c], length, batch);
            position += length;
        }
        return true;
    }

    /** Reads the rest of the result and drops it, so that the copy ends and its transaction may commit. */
    void skipRest() throws SQLException {
        while (startRow()) {
            for (int c = 0; c < decoders.length; ++c) {
                // Read apart: fieldLength moves position, which `position +=` would read first.
                final int length = fieldLength();
                position += Math.max(0, length);
            }
        }
    }

    /** Reads a row's field count: true when a row of the result's columns follows, false at the end. */
    private boolean startRow() throws SQLException {
        if (ended) {
            return false;
        }
        need(2);
        final int fields = readShort();
        if (fields == -1) {
            readEnd();
            return false;
        }
        if (fields != decoders.length) {
            throw new SQLException("the copied row has " + fields + " fields, the result " + decoders.length
                    + " columns");
        }
        return true;
    }

    /** Reads a field's length, -1 for NULL, and makes its bytes readable from position on. */
    private int fieldLength() throws SQLException {
        need(4);
        final int length = readInt();
        if (length < -1) {
            throw new SQLException("the copied row has a field of " + length + " bytes");
        }
        if (length > 0) {
            need(length);
        }
        return length;
    }

    /**
     * Ends a copy not read to its end: the server's statement is cancelled (its
     * transaction is then failed) and what it sent before is read and dropped, so that
     * the connection serves the next statement. Not the driver's own cancelCopy: when
     * the server has already sent the whole copy, that leaves the driver out of step
     * with the server (the next statement gets the answer of another). Returns false
     * when the copy could not be ended (the connection broke in the middle): the driver
     * then keeps the connection for the copy, every later call on it would wait
     * forever, and the caller must abort it.
     */
    boolean end() {
        if (ended) {
            return true;
        }
        ended = true;
        try {
            DriverQuirks.cancelThroughConnection(connection);
        } catch (SQLException e) {
            // The connection is gone (aborted, say): reading below fails at once.
        }
        final byte[] dropped = new byte[READ_BYTES];
        try {
            while (in.read(dropped, 0, dropped.length) >= 0) {
                // Rows sent before the cancel took effect.
            }
        } catch (IOException e) {
            // The server's error for the cancelled copy ends it; a broken connection does
            // not (below).
        }
        return !stillActive();
    }

    /** Whether the driver still counts the copy as running (its isActive, outside java.io). */
    private boolean stillActive() {
        try {
            return Boolean.TRUE.equals(in.getClass().getMethod("isActive").invoke(in));
        } catch (ReflectiveOperationException | RuntimeException e) {
            return true;  // unknown: the connection is not to be trusted
        }
    }

    // ------------------------------------------------------------------ decoding

    private void decode(byte decoder, int length, RowBatchWriter batch) throws SQLException {
        switch (decoder) {
            case INT2:
                expectLength(length, 2);
                batch.putInt(shortAt(position));
                return;
            case INT4:
                expectLength(length, 4);
                batch.putInt(intAt(position));
                return;
            case INT8:
                expectLength(length, 8);
                batch.putLong(longAt(position));
                return;
            case FLOAT8:
                expectLength(length, 8);
                batch.putDouble(Double.longBitsToDouble(longAt(position)));
                return;
            case NUMERIC:
                batch.putDouble(numeric(length));
                return;
            case TEXT:
                batch.putText(bytes, position, length);
                return;
            case BOOL:
                expectLength(length, 1);
                final byte[] truth = bytes[position] != 0 ? TRUE_TEXT : FALSE_TEXT;
                batch.putText(truth, 0, truth.length);
                return;
            case UUID:
                expectLength(length, 16);
                batch.putText(uuidText(), 0, uuidText.length);
                return;
            case BYTEA:
                batch.putHexText(bytes, position, length);
                return;
            case DATE:
                expectLength(length, 4);
                batch.putLong(dateMillis(intAt(position)));
                return;
            case TIMESTAMP:
                expectLength(length, 8);
                batch.putLong(timestampMillis(longAt(position)));
                return;
            default:
                expectLength(length, 8);
                batch.putLong(timeMillis(longAt(position)));
                return;
        }
    }

    /** A date's day as the connector reads it: midnight UTC in milliseconds; the infinities saturate. */
    static long dateMillis(int pgDays) {
        if (pgDays == Integer.MAX_VALUE) {
            return Long.MAX_VALUE;
        }
        if (pgDays == Integer.MIN_VALUE) {
            return Long.MIN_VALUE;
        }
        return (pgDays + PG_EPOCH_DAYS) * 86_400_000L;
    }

    /** A time stamp's microseconds (with or without zone) as milliseconds, rounded down; the infinities saturate. */
    static long timestampMillis(long pgMicros) {
        if (pgMicros == Long.MAX_VALUE) {
            return Long.MAX_VALUE;
        }
        if (pgMicros == Long.MIN_VALUE) {
            return Long.MIN_VALUE;
        }
        return Math.floorDiv(pgMicros, 1000L) + PG_EPOCH_MILLIS;
    }

    /** A time of day's microseconds as milliseconds on 1970-01-01; 24:00:00 reads as the day's last millisecond. */
    static long timeMillis(long micros) throws SQLException {
        if (micros < 0 || micros > MICROS_PER_DAY) {
            throw new SQLException("the copied time of day is out of range [" + micros + " microseconds]");
        }
        return micros == MICROS_PER_DAY ? LAST_MILLI_OF_DAY : micros / 1000L;
    }

    /**
     * A numeric as the nearest double of its decimal text (the driver's getDouble parses
     * that text): exactly from the digits when they fit a double, else from the text.
     */
    private double numeric(int length) throws SQLException {
        if (length < 8) {
            throw new SQLException("the copied numeric has " + length + " bytes");
        }
        final int digits = shortAt(position);
        final int weight = shortAt(position + 2);
        final int sign = shortAt(position + 4) & 0xffff;
        final int scale = shortAt(position + 6);
        if (digits < 0 || scale < 0 || length != 8 + 2 * digits) {
            throw new SQLException("the copied numeric is malformed [" + length + " bytes, " + digits + " digits]");
        }
        switch (sign) {
            case NUMERIC_NAN:
                return Double.NaN;
            case NUMERIC_POSITIVE_INFINITY:
                return Double.POSITIVE_INFINITY;
            case NUMERIC_NEGATIVE_INFINITY:
                return Double.NEGATIVE_INFINITY;
            case 0:
            case NUMERIC_NEGATIVE:
                break;
            default:
                throw new SQLException("the copied numeric has an unknown sign [" + Integer.toHexString(sign) + "]");
        }
        final boolean negative = sign == NUMERIC_NEGATIVE;
        final int integerDigits = weight >= 0 ? 4 * (weight + 1) : 0;
        if (integerDigits + scale <= EXACT_DIGITS) {
            // value * 10^scale as an integer below 2^53, divided by an exact power of ten:
            // one correctly rounded division, the same double as parsing the text.
            long scaled = 0;
            boolean exact = true;
            for (int i = 0; i < digits && exact; ++i) {
                final int group = shortAt(position + 8 + 2 * i);
                final int exponent = 4 * (weight - i) + scale;
                if (exponent >= 0) {
                    scaled += group * POW10[exponent];
                } else if (exponent > -4) {
                    exact = group % POW10[-exponent] == 0;
                    scaled += group / POW10[-exponent];
                } else {
                    exact = group == 0;
                }
            }
            if (exact) {
                final double value = scaled / POW10_DOUBLE[scale];
                return negative ? -value : value;
            }
        }
        return Double.parseDouble(numericText(digits, weight, negative, scale));
    }

    /** The numeric's text as the server writes it: every integer digit, then exactly `scale` decimals. */
    private String numericText(int digits, int weight, boolean negative, int scale) {
        final StringBuilder text = new StringBuilder(8 + 4 * Math.max(0, weight + 1) + scale);
        if (negative) {
            text.append('-');
        }
        if (weight < 0) {
            text.append('0');
        } else {
            for (int i = 0; i <= weight; ++i) {
                final int group = i < digits ? shortAt(position + 8 + 2 * i) : 0;
                final String s = Integer.toString(group);
                if (i > 0) {
                    text.append("0000", 0, 4 - s.length());
                }
                text.append(s);
            }
        }
        if (scale > 0) {
            text.append('.');
            int written = 0;
            for (int i = weight + 1; written < scale; ++i) {
                final int group = i >= 0 && i < digits ? shortAt(position + 8 + 2 * i) : 0;
                final String s = Integer.toString(group);
                final StringBuilder four = new StringBuilder("0000".substring(s.length())).append(s);
                final int take = Math.min(4, scale - written);
                text.append(four, 0, take);
                written += take;
            }
        }
        return text.toString();
    }

    private byte[] uuidText() {
        int out = 0;
        for (int i = 0; i < 16; ++i) {
            if (i == 4 || i == 6 || i == 8 || i == 10) {
                uuidText[out++] = '-';
            }
            final int b = bytes[position + i];
            uuidText[out++] = HEX[(b >> 4) & 0xf];
            uuidText[out++] = HEX[b & 0xf];
        }
        return uuidText;
    }

    private static void expectLength(int length, int expected) throws SQLException {
        if (length != expected) {
            throw new SQLException("the copied field has " + length + " bytes, its type " + expected);
        }
    }

    // -------------------------------------------------------------- the stream

    /** Reads the copy's header, before the first row. */
    void readHeader() throws SQLException {
        need(SIGNATURE.length + 8);
        for (int i = 0; i < SIGNATURE.length; ++i) {
            if (bytes[position + i] != SIGNATURE[i]) {
                throw new SQLException("the copy did not start with the binary copy signature");
            }
        }
        position += SIGNATURE.length;
        final int flags = readInt();
        if ((flags & FLAG_OIDS) != 0) {
            throw new SQLException("the copy carries row OIDs, which a query's copy never has");
        }
        final int extension = readInt();
        if (extension < 0) {
            throw new SQLException("the copy's header extension has " + extension + " bytes");
        }
        need(extension);
        position += extension;
    }

    /** After the trailer: the stream must end there, which also ends the copy on the connection. */
    private void readEnd() throws SQLException {
        if (position < limit || fill() > 0) {
            throw new SQLException("the copy holds data after its last row");
        }
        ended = true;
    }

    /** Makes `count` bytes readable from position on. */
    private void need(int count) throws SQLException {
        if (limit - position >= count) {
            return;
        }
        final int kept = limit - position;
        if (count > bytes.length) {
            final long doubled = Math.min(Integer.MAX_VALUE - 8L, 2L * bytes.length);
            final byte[] grown = new byte[(int) Math.max(count, doubled)];
            System.arraycopy(bytes, position, grown, 0, kept);
            bytes = grown;
        } else {
            System.arraycopy(bytes, position, bytes, 0, kept);
        }
        position = 0;
        limit = kept;
        while (limit < count) {
            if (fill() < 0) {
                throw new SQLException("the copy ended in the middle of a row");
            }
        }
    }

    /** Reads what the stream has after limit; -1 at its end. */
    private int fill() throws SQLException {
        if (limit == bytes.length) {
            if (position == 0) {
                return 0;
            }
            System.arraycopy(bytes, position, bytes, 0, limit - position);
            limit -= position;
            position = 0;
        }
        try {
            final int read = in.read(bytes, limit, bytes.length - limit);
            if (read > 0) {
                limit += read;
            }
            return read;
        } catch (IOException e) {
            throw sqlFailure(e);
        }
    }

    /** The driver's own SQLException behind a failed read (the server's error, with its SQLSTATE). */
    private static SQLException sqlFailure(IOException e) {
        for (Throwable cause = e.getCause(); cause != null; cause = cause.getCause()) {
            if (cause instanceof SQLException) {
                return (SQLException) cause;
            }
        }
        return new SQLException("reading the copy of the result failed: " + e, "08006", e);
    }

    private int readShort() {
        final int value = shortAt(position);
        position += 2;
        return value;
    }

    private int readInt() {
        final int value = intAt(position);
        position += 4;
        return value;
    }

    private short shortAt(int at) {
        return (short) (((bytes[at] & 0xff) << 8) | (bytes[at + 1] & 0xff));
    }

    private int intAt(int at) {
        return ((bytes[at] & 0xff) << 24) | ((bytes[at + 1] & 0xff) << 16) | ((bytes[at + 2] & 0xff) << 8)
                | (bytes[at + 3] & 0xff);
    }

    private long longAt(int at) {
        return ((long) intAt(at) << 32) | (intAt(at + 4) & 0xffffffffL);
    }
}
