import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.charset.StandardCharsets;
import java.sql.ResultSet;
import java.sql.ResultSetMetaData;
import java.sql.SQLException;
import java.sql.Types;
import java.time.Instant;

/**
 * Writes rows into the direct buffer the native reader takes a batch from, in the
 * layout util/batch_layout.h describes (the one description of it; the native
 * decoder is there too). Dates and time stamps are the milliseconds of their
 * TemporalReader. A row larger than the buffer grows it and arrives whole.
 *
 * <p>Used by the fetch thread only. Batches are written into two buffers in turn: the
 * native side turns a batch into blocks while the next one is read, so a batch's bytes
 * stay as they are until the batch after the next begins.
 */
final class RowBatchWriter {
    /**
     * Getters a column may be read with, one letter each, as util/batch_layout.h lists
     * them (BatchKind; a native test compares the two lists). A string column of binary
     * data is read by 'B' instead (withBinaryColumns), a letter only Java uses.
     */
    private static final String KINDS = "IJDSdt";
    /** Bytes before the first row of a batch: the row count and the bytes used, two ints. */
    private static final int HEADER_BYTES = 8;
    /** Room a batch buffer starts with; it grows for a row that does not fit. */
    private static final int INITIAL_BYTES = 1 << 20;

    /** The two buffers batches take turns in; a slot is only grown while it is written. */
    private final ByteBuffer[] buffers = new ByteBuffer[2];
    /** The slot of the batch being written. */
    private int slot;
    /** buffers[slot]. */
    private ByteBuffer buffer;

    /** The JDBC types whose values are binary data. */
    private static boolean isBinaryType(int type) {
        return type == Types.BINARY || type == Types.VARBINARY || type == Types.LONGVARBINARY || type == Types.BLOB;
    }

    /** Per column of the result: whether its values are binary data. */
    static boolean[] binaryColumns(ResultSetMetaData md) throws SQLException {
        final boolean[] binary = new boolean[md.getColumnCount()];
        for (int c = 0; c < binary.length; ++c) {
            binary[c] = isBinaryType(md.getColumnType(c + 1));
        }
        return binary;
    }

    /**
     * The kinds with string columns of binary data read by 'B' (getBytes as hex text):
     * a driver's own text of bytes differs from driver to driver and may not even keep
     * them (a byte sequence that is not UTF-8).
     */
    static byte[] withBinaryColumns(byte[] kinds, boolean[] binary) {
        if (binary == null) {
            return kinds;
        }
        for (int c = 0; c < kinds.length && c < binary.length; ++c) {
            if (kinds[c] == 'S' && binary[c]) {
                kinds[c] = 'B';
            }
        }
        return kinds;
    }

    private static final byte[] HEX_DIGITS = "0123456789abcdef".getBytes(StandardCharsets.US_ASCII);

    /** Bytes as PostgreSQL writes bytea in hex: "\x" and two lower-case digits per byte. */
    static String hexText(byte[] bytes) {
        return new String(hexBytes(bytes), StandardCharsets.US_ASCII);
    }

    private static byte[] hexBytes(byte[] bytes) {
        final byte[] out = new byte[2 + 2 * bytes.length];
        out[0] = '\\';
        out[1] = 'x';
        for (int i = 0; i < bytes.length; ++i) {
            out[2 + 2 * i] = HEX_DIGITS[(bytes[i] >> 4) & 0xf];
            out[3 + 2 * i] = HEX_DIGITS[bytes[i] & 0xf];
        }
        return out;
    }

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

    /** Readies the buffers for the batches of a new query. */
    void startQuery() {
        for (int i = 0; i < buffers.length; ++i) {
            // A buffer grown for one huge value of an earlier query is not kept for this one.
            if (buffers[i] == null || buffers[i].capacity() > INITIAL_BYTES) {
                buffers[i] = ByteBuffer.allocateDirect(INITIAL_BYTES).order(ByteOrder.nativeOrder());
            }
        }
        slot = 0;
        buffer = buffers[slot];
    }

    /** Starts an empty batch in the buffer the batch before the last one had; startQuery must have run once. */
    void begin() {
        slot ^= 1;
        buffer = buffers[slot];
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

    // One cell each, in the layout util/batch_layout.h describes: appendCell's for a result
    // set's cells, CopyResult's for the cells it decodes.

    void putNull() {
        room(1);
        buffer.put((byte) 0);
    }

    void putInt(int value) {
        room(5);
        buffer.put((byte) 1).putInt(value);
    }

    void putLong(long value) {
        room(9);
        buffer.put((byte) 1).putLong(value);
    }

    void putDouble(double value) {
        room(9);
        buffer.put((byte) 1).putDouble(value);
    }

    /** A text cell of UTF-8 bytes. */
    void putText(byte[] bytes, int offset, int length) {
        room(5 + length);
        buffer.put((byte) 1).putInt(length).put(bytes, offset, length);
    }

    /** A cell of bytes, as hexText writes them. */
    void putHexText(byte[] bytes, int offset, int length) {
        final int textLength = 2 + 2 * length;
        room(5 + textLength);
        buffer.put((byte) 1).putInt(textLength).put((byte) '\\').put((byte) 'x');
        for (int i = offset; i < offset + length; ++i) {
            buffer.put(HEX_DIGITS[(bytes[i] >> 4) & 0xf]).put(HEX_DIGITS[bytes[i] & 0xf]);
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
                if (rs.wasNull()) {
                    putNull();
                } else {
                    putInt(value);
                }
                return;
            }
            case 'J': {
                final long value = rs.getLong(jdbcColumn);
                if (rs.wasNull()) {
                    putNull();
                } else {
                    putLong(value);
                }
                return;
            }
            case 'D': {
                final double value = rs.getDouble(jdbcColumn);
                if (rs.wasNull()) {
                    putNull();
                } else {
                    putDouble(value);
                }
                return;
            }
            case 'S': {
                final String value = rs.getString(jdbcColumn);
                if (value == null) {
                    putNull();
                } else {
                    final byte[] bytes = value.getBytes(StandardCharsets.UTF_8);
                    putText(bytes, 0, bytes.length);
                }
                return;
            }
            case 'B': {
                final byte[] value = rs.getBytes(jdbcColumn);
                if (value == null) {
                    putNull();
                } else {
                    putHexText(value, 0, value.length);
                }
                return;
            }
            default: {
                final Instant value = temporal[column].read(rs, jdbcColumn);
                if (value == null) {
                    putNull();
                } else {
                    putLong(TemporalReader.toEpochMilli(value));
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
        buffers[slot] = grown;
    }
}
