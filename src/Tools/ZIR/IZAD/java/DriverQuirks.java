import java.sql.DatabaseMetaData;
import java.sql.SQLException;
import java.util.Locale;
import java.util.Properties;

/**
 * What differs from one JDBC driver to the next, and every check of which driver is
 * in use: how to make it stream, whether its LocalDateTime can be trusted, which of
 * its own properties carry a time-out. A new driver quirk goes here.
 */
final class DriverQuirks {
    private DriverQuirks() {
    }

    /** How a driver has to be asked so that it streams rows instead of buffering them all. */
    enum StreamingMode {
        /** A positive fetch size is enough (MariaDB, Oracle, SQL Server, ...). */
        FETCH_SIZE(false, false),
        /** pgJDBC uses a cursor only outside auto-commit. */
        FETCH_SIZE_WITHOUT_AUTOCOMMIT(true, false),
        /** MySQL Connector/J streams only with the fetch size Integer.MIN_VALUE. */
        ROW_BY_ROW(false, true);

        final boolean needsManualCommit;
        final boolean rowByRow;

        StreamingMode(boolean needsManualCommit, boolean rowByRow) {
            this.needsManualCommit = needsManualCommit;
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

    /** Whether the address's parameters (after '?', or ';'-separated) name the property. */
    private static boolean addressSets(String address, String name) {
        final String lower = address.toLowerCase(Locale.ROOT);
        final String key = name.toLowerCase(Locale.ROOT) + "=";
        for (int at = lower.indexOf(key); at >= 0; at = lower.indexOf(key, at + 1)) {
            final char before = at == 0 ? '\0' : lower.charAt(at - 1);
            if (before == '?' || before == '&' || before == ';') {
                return true;
            }
        }
        return false;
    }

    private static String driverName(DatabaseMetaData md) throws SQLException {
        final String name = md.getDriverName();
        return name == null ? "" : name.toLowerCase(Locale.ROOT);
    }
}
