import java.lang.reflect.Proxy;
import java.nio.ByteBuffer;
import java.nio.charset.StandardCharsets;
import java.sql.ResultSet;
import java.util.Arrays;
import java.util.function.IntFunction;

/**
 * The batch buffers against a stub result set: the native side turns a batch into
 * blocks while Java writes the next one, so writing a batch, even one that grows its
 * buffer, must leave the bytes of the batch before it as they were.
 */
public final class RowBatchWriterTest {
    private static final Check check = new Check();
    private static final byte[] STRING_KIND = {'S'};

    public static void main(String[] args) {
        check.group("a batch keeps its bytes while the next one is written", RowBatchWriterTest::previousBatchKept);
        System.exit(check.finish());
    }

    /** A result set of one string column whose current value is `value[0]`. */
    private static ResultSet oneString(String[] value) {
        return (ResultSet) Proxy.newProxyInstance(
            ResultSet.class.getClassLoader(), new Class<?>[] {ResultSet.class}, (proxy, method, args) -> {
                if (method.getName().equals("getString")) {
                    return value[0];
                }
                throw new AssertionError("the writer called " + method);
            });
    }

    /** Writes one batch of `rows` values made by `text`; the buffer it was written into. */
    private static ByteBuffer batch(
        RowBatchWriter writer, String[] value, ResultSet rs, int rows, IntFunction<String> text) throws Exception {
        writer.begin();
        for (int i = 0; i < rows; ++i) {
            value[0] = text.apply(i);
            writer.appendRow(rs, STRING_KIND, null);
        }
        return writer.finish(rows);
    }

    private static byte[] bytes(ByteBuffer buffer) {
        final byte[] copy = new byte[buffer.getInt(4)];
        buffer.duplicate().position(0).get(copy);
        return copy;
    }

    private static void previousBatchKept() throws Exception {
        final RowBatchWriter writer = new RowBatchWriter();
        final String[] value = new String[1];
        final ResultSet rs = oneString(value);
        writer.startQuery();
        final ByteBuffer first = batch(writer, value, rs, 1000, i -> "first " + i);
        final byte[] firstBytes = bytes(first);
        // Larger than a buffer's first size: the second batch's buffer grows.
        final String huge = "x".repeat(3 << 20);
        final ByteBuffer second = batch(writer, value, rs, 3, i -> i == 1 ? huge : "second " + i);
        check.isTrue(first != second, "the second batch has a buffer of its own");
        check.isTrue(Arrays.equals(firstBytes, bytes(first)), "the first batch's bytes are unchanged");
        check.equal(1000, first.getInt(0), "the first batch's row count");
        final byte[] secondBytes = bytes(second);
        check.isTrue(secondBytes.length > huge.length(), "the second batch holds the large value");
        check.contains(new String(secondBytes, StandardCharsets.UTF_8), "second 2", "the second batch's last row");
        // The third batch takes the first one's buffer (two in all), and leaves the second's.
        final ByteBuffer third = batch(writer, value, rs, 1, i -> "third");
        check.isTrue(third == first, "the third batch reuses the first batch's buffer");
        check.isTrue(Arrays.equals(secondBytes, bytes(second)), "the second batch's bytes are unchanged");
        final byte[] thirdBytes = bytes(third);
        final ByteBuffer fourth = batch(writer, value, rs, 1, i -> "fourth");
        check.isTrue(fourth == second, "the fourth batch reuses the second batch's grown buffer");
        check.isTrue(Arrays.equals(thirdBytes, bytes(third)), "the third batch's bytes are unchanged");
    }
}
