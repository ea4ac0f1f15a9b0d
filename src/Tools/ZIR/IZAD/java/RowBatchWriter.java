import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.charset.StandardCharsets;
import java.sql.ResultSet;
import java.sql.SQLException;
import java.time.Instant;

/**
 * Writes rows into the direct buffer the native reader takes a batch from, in native
 * byte order: int row count, int bytes used (header included), then row after row,
 * column after column, a presence byte (0 for NULL) followed, when present, by the
 * value: int, long or double as the getter of its kind returns it, a string as an int
 * byte count and its standard UTF-8 bytes, a date or time stamp as milliseconds from
 * its TemporalReader. A row larger than the buffer grows it and arrives whole.
 *
 * <p>Used by the fetch thread only. The buffer of the last batch stays valid until the
 * next one begins.
 */
final class RowBatchWriter {
    /** Getters a column may be read with, one character each: 'I' getInt, 'J' getLong,
     *  'D' getDouble, 'S' getString, 'd' getDate, 't' getTimestamp. */
    private static final String KINDS = "IJDSdt";
    /** Bytes before the first row of a batch: the row count and the bytes used, two ints. */
    private static final int HEADER_BYTES = 8;
    /** Room a batch buffer starts with; it grows for a row that does not fit. */
    private static final int INITIAL_BYTES = 1 << 20;

    private ByteBuffer buffer;

    /** The column kinds as bytes, checked against the result's column count and KINDS. */
    static byte[] checkedKinds(String kinds, int columns) throws SQLException {
        final byte[] chosen = kinds.getBytes(StandardCharsets.US_ASCII);
        if (chosen.length != columns) {
            throw new SQLException("batch column kinds do not match the result [kinds " + chosen.length + ", columns "
                    + columns + "]");
        }
        for (final byte kind : chosen) {
            if (KINDS.indexOf(kind) < 0) {
                throw new SQLException("unknown batch column kind [" + (char) kind + "]");
            }
        }
        return chosen;
    }

    /** Readies the buffer for the batches of a new query. */
    void startQuery() {
        // A buffer grown for one huge value of an earlier query is not kept for this one.
        if (buffer == null || buffer.capacity() > INITIAL_BYTES) {
            buffer = ByteBuffer.allocateDirect(INITIAL_BYTES).order(ByteOrder.nativeOrder());
        }
    }

    /** Starts an empty batch; startQuery must have run once. */
    void begin() {
        buffer.clear();
        buffer.position(HEADER_BYTES);
    }

    /** Bytes the batch takes so far, header included. */
    int bytes() {
        return buffer.position();
    }

    /** Appends the current row of rs, each column read as its kind says. */
    void appendRow(ResultSet rs, byte[] kinds, TemporalReader[] temporal) throws SQLException {
        for (int c = 0; c < kinds.length; ++c) {
            appendCell(rs, c, kinds[c], temporal);
        }
    }

    /** Writes the header and hands the batch over. */
    ByteBuffer finish(int rows) {
        buffer.putInt(0, rows);
        buffer.putInt(4, buffer.position());
        return buffer;
    }

    private void appendCell(ResultSet rs, int column, byte kind, TemporalReader[] temporal) throws SQLException {
        final int jdbcColumn = column + 1;
        switch (kind) {
            case 'I': {
                final int value = rs.getInt(jdbcColumn);
                room(5);
                if (rs.wasNull()) {
                    buffer.put((byte) 0);
                } else {
                    buffer.put((byte) 1).putInt(value);
                }
                return;
            }
            case 'J': {
                final long value = rs.getLong(jdbcColumn);
                room(9);
                if (rs.wasNull()) {
                    buffer.put((byte) 0);
                } else {
                    buffer.put((byte) 1).putLong(value);
                }
                return;
            }
            case 'D': {
                final double value = rs.getDouble(jdbcColumn);
                room(9);
                if (rs.wasNull()) {
                    buffer.put((byte) 0);
                } else {
                    buffer.put((byte) 1).putDouble(value);
                }
                return;
            }
            case 'S': {
                final String value = rs.getString(jdbcColumn);
                if (value == null) {
                    room(1);
                    buffer.put((byte) 0);
                    return;
                }
                final byte[] bytes = value.getBytes(StandardCharsets.UTF_8);
                room(5 + bytes.length);
                buffer.put((byte) 1).putInt(bytes.length).put(bytes);
                return;
            }
            default: {
                final Instant value = temporal[column].read(rs, jdbcColumn);
                room(9);
                if (value == null) {
                    buffer.put((byte) 0);
                } else {
                    buffer.put((byte) 1).putLong(TemporalReader.toEpochMilli(value));
                }
                return;
            }
        }
    }

    /** Makes at least `bytes` bytes free: keeps the buffer, or moves to one at least twice its size. */
    private void room(int bytes) {
        if (buffer.remaining() >= bytes) {
            return;
        }
        final long wanted = Math.max(2L * buffer.capacity(), (long) buffer.position() + bytes);
        if (wanted > Integer.MAX_VALUE - 8) {
            throw new OutOfMemoryError("row batch larger than 2 GiB");
        }
        final ByteBuffer grown = ByteBuffer.allocateDirect((int) wanted).order(ByteOrder.nativeOrder());
        buffer.flip();
        grown.put(buffer);
        buffer = grown;
    }
}
