import java.lang.reflect.InvocationTargetException;
import java.lang.reflect.Method;
import java.sql.Connection;
import java.sql.DatabaseMetaData;
import java.sql.SQLException;
import java.sql.Statement;
import java.util.Locale;
import java.util.Properties;

/**
 * What differs from one JDBC driver to the next, and every check of which driver is
 * in use: how to make it stream, whether its LocalDateTime can be trusted, which of
 * its own properties carry a time-out, which results it is asked to send in binary, how
 * a streaming statement is cancelled, and whether it runs a text of several statements.
 * A new driver quirk goes here.
 */
final class DriverQuirks {
    private DriverQuirks() {
    }

    /**
     * How a driver has to be asked so that it streams rows instead of buffering them all.
     * Every query runs outside auto-commit anyway (the connector ends its transaction
     * itself), which pgJDBC needs to use a cursor.
     */
    enum StreamingMode {
        /** A positive fetch size is enough (MariaDB, Oracle, SQL Server, ...). */
        FETCH_SIZE(false),
        /** pgJDBC uses a cursor only outside auto-commit. */
        FETCH_SIZE_WITHOUT_AUTOCOMMIT(false),
        /** MySQL Connector/J streams only with the fetch size Integer.MIN_VALUE. */
        ROW_BY_ROW(true);

        final boolean rowByRow;

        StreamingMode(boolean rowByRow) {
            this.rowByRow = rowByRow;
        }
    }

    static StreamingMode streamingMode(DatabaseMetaData md) throws SQLException {
        final String driver = driverName(md);
        if (driver.startsWith("postgresql")) {
            return StreamingMode.FETCH_SIZE_WITHOUT_AUTOCOMMIT;
        }
        if (driver.startsWith("mysql connector")) {
            return StreamingMode.ROW_BY_ROW;
        }
        return StreamingMode.FETCH_SIZE;
    }

    /**
     * MariaDB Connector/J 2.x builds a LocalDateTime (and even the text of a DATETIME)
     * through the JVM's default zone, so a wall-clock time that zone skips, such as
     * 2024-03-10 02:30 in America/Los_Angeles, comes back an hour later; its
     * getTimestamp with a UTC calendar keeps the stored fields.
     */
    static boolean localDateTimeIsReliable(DatabaseMetaData md) throws SQLException {
        return !(driverName(md).startsWith("mariadb") && md.getDriverMajorVersion() < 3);
    }

    /**
     * pgJDBC's Statement.cancel reaches the server only while execute() runs: once rows
     * stream through a cursor the statement counts as idle and the cancel is dropped.
     * The connection's own cancelQuery sends the server's cancel request whatever the
     * statement is doing, so for pgJDBC the connection is cancelled as well.
     */
    static boolean cancelsThroughConnection(DatabaseMetaData md) throws SQLException {
        return streamingMode(md) == StreamingMode.FETCH_SIZE_WITHOUT_AUTOCOMMIT;
    }

    /** Sends pgJDBC's connection-level cancel (see cancelsThroughConnection). */
    static void cancelThroughConnection(Connection c) throws SQLException {
        try {
            // Public in the driver's connection class, outside java.sql.
            c.getClass().getMethod("cancelQuery").invoke(c);
        } catch (InvocationTargetException e) {
            throw failureOf(e, "cancelling the running statement failed");
        } catch (ReflectiveOperationException e) {
            throw new SQLException("the driver's connection cannot cancel its statement: " + e, e);
        }
    }

    /**
     * MariaDB's and MySQL's drivers send a text of several statements only when the
     * address allows it (allowMultiQueries=true); otherwise the server sees one statement
     * and refuses the rest as a syntax error.
     */
    static boolean refusesSeveralStatements(String address) {
        final String lower = address.toLowerCase(Locale.ROOT);
        return (lower.startsWith("jdbc:mariadb:") || lower.startsWith("jdbc:mysql:"))
                && !"true".equalsIgnoreCase(addressValue(address, "allowMultiQueries"));
    }

    /**
     * The error of a text that a driver refusing several statements (see
     * refusesSeveralStatements) did not run, explained: the server's syntax error alone
     * does not tell why a text that runs elsewhere fails here. Other errors come back as
     * they are.
     */
    static SQLException explainRefusedStatements(SQLException e, String sql) {
        // The server parsed the text as one statement and stopped at the second.
        final String state = e.getSQLState();
        if (!"42000".equals(state) || !StatementText.holdsSeveral(sql)) {
            return e;
        }
        return new SQLException(e.getMessage() + " [the text holds several statements, which this driver runs only"
                + " when the address allows them: add allowMultiQueries=true to it]", state, e.getErrorCode(), e);
    }

    /**
     * DriverManager's login time-out is not read by every driver (pgJDBC has its own
     * loginTimeout, default none), so a non-zero network time-out is also given as the
     * driver's own time-out properties, chosen by the address's scheme (no driver is
     * loaded yet); a property the address sets itself wins.
     */
    static void addTimeoutProperties(String address, int seconds, Properties properties) {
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

    /**
     * pgJDBC's own properties that decide how it transfers results: an address that sets
     * any of them has chosen, and addBinaryResultProperties leaves it alone.
     */
    static final String[] POSTGRESQL_TRANSFER_PROPERTIES = {
        "prepareThreshold", "binaryTransfer", "binaryTransferEnable", "binaryTransferDisable", "preferQueryMode"};

    /**
     * The types pgJDBC may send in binary whose values the connector reads the same as
     * from their text. Left out because binary reads them differently: real (widened
     * from the float, where the text gives the nearest double of its shortest decimal),
     * numeric (its infinities fail to decode), time and timetz (24:00 comes as 00:00),
     * arrays, point and box (their text is rebuilt from Java numbers).
     */
    static final String POSTGRESQL_BINARY_TYPES = "INT2,INT4,INT8,FLOAT8,DATE,TIMESTAMP,TIMESTAMPTZ,BYTEA,UUID";

    /**
     * pgJDBC reads results as text until a statement has run five times, and parsing
     * dates, time stamps and numbers from text costs more than reading them in binary.
     * Unless the address chooses itself (POSTGRESQL_TRANSFER_PROPERTIES), a PostgreSQL
     * connection gets binary results for the types of POSTGRESQL_BINARY_TYPES only,
     * whenever the driver uses binary: its own list is switched off, so that a driver
     * that adds types to it changes nothing, and point and box, which it switches on
     * apart from that list, are switched off. Returns whether it did so: then
     * askBinaryResults makes a statement use them from its first run.
     */
    static boolean addBinaryResultProperties(String address, Properties properties) {
        if (!address.toLowerCase(Locale.ROOT).startsWith("jdbc:postgresql:")) {
            return false;
        }
        for (final String name : POSTGRESQL_TRANSFER_PROPERTIES) {
            if (addressSets(address, name)) {
                return false;
            }
        }
        properties.setProperty("binaryTransfer", "false");
        properties.setProperty("binaryTransferEnable", POSTGRESQL_BINARY_TYPES);
        properties.setProperty("binaryTransferDisable", "POINT,BOX");
        return true;
    }

    /**
     * Whether a text without parameters is run prepared with binary results
     * (askBinaryResults), on a connection given them. pgJDBC describes a statement before
     * its first binary run and prepares it on the server; prepared, the statement goes
     * to the driver's bounded cache of statements, so that a text run again is neither
     * described again nor left prepared on the server until the JVM collects it, as a
     * plain statement would be. Not for a '?' anywhere, which the driver would take for
     * a placeholder, nor for a text of several statements, which it would describe
     * whole before its first statement runs: that fails where a later statement needs
     * what an earlier one creates.
     */
    static boolean suitsBinaryResults(String sql) {
        return sql.indexOf('?') < 0 && !StatementText.holdsSeveral(sql);
    }

    /**
     * Makes pgJDBC read the statement's results in binary from its first run (its
     * prepareThreshold -1, through the driver's statement class, outside java.sql). A
     * statement of another driver is left as it is.
     */
    static void askBinaryResults(Statement s) throws SQLException {
        final Method setPrepareThreshold;
        try {
            setPrepareThreshold = s.getClass().getMethod("setPrepareThreshold", int.class);
        } catch (NoSuchMethodException e) {
            return;
        }
        try {
            setPrepareThreshold.invoke(s, -1);
        } catch (InvocationTargetException e) {
            throw failureOf(e, "asking the driver for binary results failed");
        } catch (IllegalAccessException e) {
            throw new SQLException("the driver's statement refuses to be asked for binary results: " + e, e);
        }
    }

    /**
     * PostgreSQL refuses to run a statement prepared before a change to the tables (or
     * the search path) gave its result other columns; pgJDBC prepares it again on its
     * next run.
     */
    static boolean isStalePreparedStatement(SQLException e) {
        final String message = e.getMessage();
        return "0A000".equals(e.getSQLState()) && message != null
                && message.contains("cached plan must not change result type");
    }

    /** The driver's own SQLException out of a method called by reflection, else one that says what failed. */
    static SQLException failureOf(InvocationTargetException e, String what) {
        if (e.getCause() instanceof SQLException) {
            return (SQLException) e.getCause();
        }
        return new SQLException(what + ": " + e.getCause(), e.getCause());
    }

    /** Whether the address's parameters (after '?', or ';'-separated) name the property. */
    private static boolean addressSets(String address, String name) {
        return addressValue(address, name) != null;
    }

    /** The value the address's parameters give the property (the first one), or null. */
    private static String addressValue(String address, String name) {
        final String lower = address.toLowerCase(Locale.ROOT);
        final String key = name.toLowerCase(Locale.ROOT) + "=";
        for (int at = lower.indexOf(key); at >= 0; at = lower.indexOf(key, at + 1)) {
            final char before = at == 0 ? '\0' : lower.charAt(at - 1);
            if (before == '?' || before == '&' || before == ';') {
                final int start = at + key.length();
                int end = start;
                while (end < address.length() && "&;".indexOf(address.charAt(end)) < 0) {
                    ++end;
                }
                return address.substring(start, end);
            }
        }
        return null;
    }

    private static String driverName(DatabaseMetaData md) throws SQLException {
        final String name = md.getDriverName();
        return name == null ? "" : name.toLowerCase(Locale.ROOT);
    }
}
