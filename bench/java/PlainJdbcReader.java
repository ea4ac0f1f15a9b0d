import java.sql.Connection;
import java.sql.DriverManager;
import java.sql.ResultSet;
import java.sql.ResultSetMetaData;
import java.sql.Statement;
import java.sql.Types;
import java.util.Locale;

/**
 * The speed a service written in Java alone would reach: plain JDBC, no connector, one
 * typed getter and wasNull per cell, the getter chosen per column once, the result
 * streamed the way the connector streams it (auto-commit off, fetch size 10000, forward
 * only). Nothing is stored; a checksum keeps the JIT from dropping the reads.
 *
 * <pre>
 *   java -cp BenchReader.jar:postgresql.jar PlainJdbcReader &lt;jdbc url&gt; &lt;login&gt; &lt;password&gt; &lt;sql&gt;
 * </pre>
 * Prints one line "rows=&lt;n&gt; seconds=&lt;s&gt; checksum=&lt;x&gt;"; the time runs from sending the query
 * to the end of the last row.
 */
public final class PlainJdbcReader {
    private static final int FETCH_SIZE = 10000;
    private static final int INT = 0;
    private static final int LONG = 1;
    private static final int DOUBLE = 2;
    private static final int STRING = 3;
    private static final int DATE = 4;
    private static final int TIMESTAMP = 5;

    private PlainJdbcReader() {
    }

    private static int getterFor(int jdbcType) {
        switch (jdbcType) {
            case Types.TINYINT:
            case Types.SMALLINT:
            case Types.INTEGER:
                return INT;
            case Types.BIGINT:
                return LONG;
            case Types.NUMERIC:
            case Types.DECIMAL:
            case Types.FLOAT:
            case Types.REAL:
            case Types.DOUBLE:
                return DOUBLE;
            case Types.DATE:
                return DATE;
            case Types.TIME:
            case Types.TIMESTAMP:
                return TIMESTAMP;
            default:
                return STRING;
        }
    }

    public static void main(String[] args) throws Exception {
        if (args.length != 4) {
            System.err.println("usage: PlainJdbcReader <jdbc url> <login> <password> <sql>");
            System.exit(2);
        }
        try (Connection c = DriverManager.getConnection(args[0], args[1], args[2])) {
            c.setAutoCommit(false);
            final long start = System.nanoTime();
            long rows = 0;
            long checksum = 0;
            try (Statement s = c.createStatement(ResultSet.TYPE_FORWARD_ONLY, ResultSet.CONCUR_READ_ONLY)) {
                s.setFetchSize(FETCH_SIZE);
                try (ResultSet rs = s.executeQuery(args[3])) {
                    final ResultSetMetaData md = rs.getMetaData();
                    final int count = md.getColumnCount();
                    final int[] getters = new int[count];
                    for (int i = 0; i < count; ++i) {
                        getters[i] = getterFor(md.getColumnType(i + 1));
                    }
                    while (rs.next()) {
                        for (int i = 0; i < count; ++i) {
                            final int column = i + 1;
                            switch (getters[i]) {
                                case INT:
                                    checksum += rs.getInt(column);
                                    break;
                                case LONG:
                                    checksum += rs.getLong(column);
                                    break;
                                case DOUBLE:
                                    checksum += (long) rs.getDouble(column);
                                    break;
                                case STRING: {
                                    final String v = rs.getString(column);
                                    checksum += v == null ? 0 : v.length();
                                    break;
                                }
                                case DATE: {
                                    final java.sql.Date v = rs.getDate(column);
                                    checksum += v == null ? 0 : v.getTime();
                                    break;
                                }
                                default: {
                                    final java.sql.Timestamp v = rs.getTimestamp(column);
                                    checksum += v == null ? 0 : v.getTime();
                                    break;
                                }
                            }
                            if (rs.wasNull()) {
                                ++checksum;
                            }
                        }
                        ++rows;
                    }
                }
            }
            c.commit();
            final double seconds = (System.nanoTime() - start) / 1e9;
            System.out.printf(Locale.ROOT, "rows=%d seconds=%.6f checksum=%d%n", rows, seconds, checksum);
        }
    }
}
