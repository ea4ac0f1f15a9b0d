import java.math.BigDecimal;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.charset.StandardCharsets;
import java.sql.ParameterMetaData;
import java.sql.PreparedStatement;
import java.sql.SQLException;
import java.sql.Types;
import java.time.LocalDate;
import java.time.LocalDateTime;
import java.time.LocalTime;
import java.time.ZoneOffset;

/**
 * The typed values of a prepared statement's executions, as the native side encodes
 * them into a direct buffer in native byte order: int count of sets, int values per set,
 * then set after set, value after value, a kind byte and its payload:
 * 'n' NULL (none), 'z' boolean (one byte, 0 or 1), 'j' long, 'd' double, 'm' exact
 * decimal (int byte count, UTF-8 text), 's' string (int byte count, UTF-8), 'x' bytes
 * (int count, the bytes), 'D' date (int days since 1970-01-01), 'T' time of day (long
 * microseconds since midnight), 'S' time stamp without zone (long microseconds since
 * 1970-01-01 00:00:00).
 *
 * <p>The buffer is read whole when the object is made (its memory belongs to the caller
 * only for the call), and each value is bound with the setter of its kind: nothing is
 * spliced into the SQL text.
 */
final class QueryParameters {
    /** The SQLSTATE of a parameter count that does not match the text's placeholders. */
    static final String WRONG_COUNT_STATE = "07001";
    /** The SQLSTATE of a value the buffer cannot carry (a broken encoding). */
    static final String BAD_VALUE_STATE = "22023";

    private final Object[][] sets;
    private final int width;

    private QueryParameters(Object[][] sets, int width) {
        this.sets = sets;
        this.width = width;
    }

    /** Reads every set from the buffer; a broken encoding is an SQLException. */
    static QueryParameters read(ByteBuffer source) throws SQLException {
        if (source == null) {
            throw new SQLException("no parameter buffer", BAD_VALUE_STATE);
        }
        final ByteBuffer buffer = source.duplicate().order(ByteOrder.nativeOrder());
        try {
            final int count = buffer.getInt();
            final int width = buffer.getInt();
            if (count < 1 || width < 0) {
                throw new SQLException("bad parameter buffer [sets " + count + ", values " + width + "]",
                        BAD_VALUE_STATE);
            }
            final Object[][] sets = new Object[count][];
            for (int set = 0; set < count; ++set) {
                final Object[] values = new Object[width];
                for (int i = 0; i < width; ++i) {
                    values[i] = readValue(buffer);
                }
                sets[set] = values;
            }
            if (buffer.hasRemaining()) {
                throw new SQLException("bad parameter buffer [" + buffer.remaining() + " bytes left over]",
                        BAD_VALUE_STATE);
            }
            return new QueryParameters(sets, width);
        } catch (RuntimeException e) {
            throw new SQLException("bad parameter buffer [" + e + "]", BAD_VALUE_STATE, e);
        }
    }

    private static Object readValue(ByteBuffer buffer) throws SQLException {
        final byte kind = buffer.get();
        switch (kind) {
            case 'n':
                return null;
            case 'z':
                return buffer.get() != 0;
            case 'j':
                return buffer.getLong();
            case 'd':
                return buffer.getDouble();
            case 'm':
                try {
                    return new BigDecimal(new String(bytes(buffer), StandardCharsets.UTF_8));
                } catch (NumberFormatException e) {
                    throw new SQLException("malformed decimal parameter", BAD_VALUE_STATE, e);
                }
            case 's':
                return new String(bytes(buffer), StandardCharsets.UTF_8);
            case 'x':
                return bytes(buffer);
            case 'D':
                return LocalDate.ofEpochDay(buffer.getInt());
            case 'T':
                return LocalTime.ofNanoOfDay(Math.multiplyExact(buffer.getLong(), 1000L));
            case 'S': {
                final long micros = buffer.getLong();
                return LocalDateTime.ofEpochSecond(Math.floorDiv(micros, 1_000_000L),
                        (int) Math.floorMod(micros, 1_000_000L) * 1000, ZoneOffset.UTC);
            }
            default:
                throw new SQLException("unknown parameter kind [" + kind + "]", BAD_VALUE_STATE);
        }
    }

    private static byte[] bytes(ByteBuffer buffer) {
        final byte[] out = new byte[buffer.getInt()];
        buffer.get(out);
        return out;
    }

    int size() {
        return sets.length;
    }

    /**
     * Binds the first set; a value without a placeholder fails to bind, which is a wrong
     * count (07001) before anything runs.
     */
    void bindFirst(PreparedStatement statement) throws SQLException {
        try {
            bind(statement, 0);
        } catch (SQLException e) {
            throw new SQLException("wrong number of parameters: " + width + " values were given, more than the"
                    + " statement has placeholders [" + e.getMessage() + "]", WRONG_COUNT_STATE, e);
        }
    }

    /**
     * The error for a statement that failed: a wrong count (07001) when the statement's
     * placeholders do not match the values (the drivers refuse unbound placeholders before
     * sending anything), else the failure itself. The placeholders are counted only here,
     * after a failure: counting them asks some drivers' servers, a round trip no
     * successful statement should pay for.
     */
    SQLException explain(PreparedStatement statement, SQLException failure) {
        final int placeholders;
        try {
            final ParameterMetaData md = statement.getParameterMetaData();
            if (md == null) {
                return failure;
            }
            placeholders = md.getParameterCount();
        } catch (SQLException | RuntimeException e) {
            failure.addSuppressed(e);
            return failure;
        }
        if (placeholders == width) {
            return failure;
        }
        return new SQLException("wrong number of parameters: the statement has " + placeholders
                + " placeholders, and " + width + " values were given", WRONG_COUNT_STATE, failure);
    }

    /** Binds the values of one set, each with the setter of its kind. */
    void bind(PreparedStatement statement, int set) throws SQLException {
        final Object[] values = sets[set];
        for (int i = 0; i < values.length; ++i) {
            bindValue(statement, i + 1, values[i]);
        }
    }

    private static void bindValue(PreparedStatement statement, int index, Object value) throws SQLException {
        if (value == null) {
            statement.setNull(index, Types.NULL);
        } else if (value instanceof Boolean) {
            statement.setBoolean(index, (Boolean) value);
        } else if (value instanceof Long) {
            statement.setLong(index, (Long) value);
        } else if (value instanceof Double) {
            statement.setDouble(index, (Double) value);
        } else if (value instanceof BigDecimal) {
            statement.setBigDecimal(index, (BigDecimal) value);
        } else if (value instanceof String) {
            statement.setString(index, (String) value);
        } else if (value instanceof byte[]) {
            statement.setBytes(index, (byte[]) value);
        } else {
            // LocalDate, LocalTime, LocalDateTime: wall-clock values, which no JVM zone shifts.
            statement.setObject(index, value);
        }
    }

    /**
     * Runs every set as one batch; the rows changed in all, or -1 when the driver does
     * not tell for some execution.
     */
    long runBatch(PreparedStatement statement) throws SQLException {
        for (int set = 0; set < sets.length; ++set) {
            if (set > 0) {
                bind(statement, set);  // the first is bound already (bindFirst)
            }
            statement.addBatch();
        }
        long total = 0;
        for (final int count : statement.executeBatch()) {
            if (count < 0) {
                return -1;  // SUCCESS_NO_INFO: the driver ran it without counting
            }
            total += count;
        }
        return total;
    }
}
