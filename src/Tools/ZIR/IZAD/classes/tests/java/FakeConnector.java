import java.sql.SQLException;

/**
 * An in-memory stand-in for the connector class with the same twenty methods.
 * query() takes a keyword instead of SQL:
 *   "cells"      one row: int NULL, int 0, long NULL, long 2^40, double 2.5,
 *                double NULL, String NULL, String "x", date 86400000, timestamp NULL
 *   "timeout"    one row: the last network time-out given, in seconds
 *   "address"    one row: the address of the open connection ("" when none)
 *   "echo:TEXT"  one row: TEXT
 *   "fail"       throws SQLException("scripted failure")
 * NULL cells make the getters return a non-zero dummy so that a missed wasNull shows.
 */
public class FakeConnector {
    private static final Object[] CELLS = {
        null, 0, null, 1L << 40, 2.5, null, null, "x", 86400000L, null
    };

    private volatile int lastTimeout = -1;
    private volatile String address = "";
    private volatile Object[] row;
    private volatile int rowsLeft;
    private volatile boolean lastWasNull;

    private volatile int lastCancel = -1;

    public FakeConnector() {
    }

    public void setNetworkTimeout(int seconds) {
        lastTimeout = seconds;
    }

    public int connect(String address, String login, String password) throws SQLException {
        if ("throw".equals(address)) {
            throw new SQLException("connection refused");
        }
        if ("refuse".equals(address)) {
            return -1;
        }
        this.address = address + "/" + login;
        return 7;
    }

    public void setFetchSize(int rows) {
    }

    public void cancel(int level) {
        lastCancel = level;
    }

    public boolean closeConnection() {
        final boolean wasOpen = !address.isEmpty();
        address = "";
        return wasOpen;
    }

    public int query(String sql, int rowsLimit) throws SQLException {
        if ("fail".equals(sql)) {
            throw new SQLException("scripted failure");
        } else if ("cells".equals(sql)) {
            row = CELLS.clone();
        } else if ("timeout".equals(sql)) {
            row = new Object[] {lastTimeout};
        } else if ("cancelled".equals(sql)) {
            row = new Object[] {lastCancel};
        } else if ("address".equals(sql)) {
            row = new Object[] {address};
        } else if (sql.startsWith("echo:")) {
            row = new Object[] {sql.substring("echo:".length())};
        } else {
            throw new SQLException("unknown script " + sql);
        }
        rowsLeft = rowsLimit == 0 ? 1 : Math.min(1, rowsLimit);
        return 0;
    }

    public boolean fetch_next() {
        return rowsLeft-- > 0;
    }

    public int getColumnCount() {
        return row.length;
    }

    public String getColumnName(int column) {
        return "c" + column;
    }

    public int getColumnType(int column) {
        return java.sql.Types.INTEGER;
    }

    public String getColumnTypeName(int column) {
        return "INTEGER";
    }

    public int getColumnPrecision(int column) {
        return 10 + column;
    }

    public String getDatabaseName() {
        return "Fake";
    }

    public boolean wasNull() {
        return lastWasNull;
    }

    private Object cell(int column) {
        final Object value = row[column];
        lastWasNull = value == null;
        return value;
    }

    public long getDate(int column) {
        return getLong(column);
    }

    public long getTimestamp(int column) {
        return getLong(column);
    }

    public long getLong(int column) {
        final Object value = cell(column);
        return value == null ? 99L : ((Number) value).longValue();
    }

    public int getInt(int column) {
        final Object value = cell(column);
        return value == null ? 99 : ((Number) value).intValue();
    }

    public double getDouble(int column) {
        final Object value = cell(column);
        return value == null ? 99.0 : ((Number) value).doubleValue();
    }

    public String getString(int column) {
        final Object value = cell(column);
        return value == null ? "dummy" : value.toString();
    }
}
