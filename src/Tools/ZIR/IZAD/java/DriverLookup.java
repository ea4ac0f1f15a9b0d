import java.sql.Connection;
import java.sql.Driver;
import java.sql.DriverManager;
import java.sql.SQLException;
import java.util.ArrayList;
import java.util.Enumeration;
import java.util.LinkedHashSet;
import java.util.List;
import java.util.Properties;
import java.util.ServiceLoader;
import java.util.Set;

/**
 * Finding the driver for an address from a thread the native side attached to the
 * JVM: such a thread has no context class loader, and DriverManager checks drivers
 * against the caller's class loader, so neither can be taken for granted.
 */
final class DriverLookup {
    private DriverLookup() {
    }

    /**
     * A thread attached to the JVM from native code has no context class loader;
     * drivers and DriverManager look classes up through it, so give it the one that
     * loaded the class path (the connector and the drivers).
     */
    static void ensureContextClassLoader() {
        final Thread current = Thread.currentThread();
        if (current.getContextClassLoader() == null) {
            current.setContextClassLoader(ClassLoader.getSystemClassLoader());
        }
    }

    /**
     * Loads the driver classes named in the system property jdbc.drivers (separated by
     * ':'), so that they register with DriverManager. A class that is not there is no
     * error: another driver may still accept the address. Returns the missing names.
     */
    static List<String> loadConfiguredDrivers() {
        final List<String> missing = new ArrayList<>();
        final String names = System.getProperty("jdbc.drivers", "");
        for (final String raw : names.split(":")) {
            final String name = raw.trim();
            if (name.isEmpty()) {
                continue;
            }
            try {
                Class.forName(name, true, ClassLoader.getSystemClassLoader());
            } catch (ClassNotFoundException | LinkageError e) {
                missing.add(name);
            }
        }
        return missing;
    }

    /**
     * DriverManager first; when it finds no driver (it checks drivers against the
     * caller's class loader, which is not always the one that loaded them), the drivers
     * of the class path are asked directly. missingDrivers, from loadConfiguredDrivers,
     * are named in the error when no driver accepts the address.
     */
    static Connection openConnection(String address, Properties properties, List<String> missingDrivers)
            throws SQLException {
        try {
            return DriverManager.getConnection(address, properties);
        } catch (SQLException e) {
            if (!"08001".equals(e.getSQLState()) || !isNoSuitableDriver(e)) {
                throw e;
            }
            for (final Driver driver : classPathDrivers()) {
                if (driver.acceptsURL(address)) {
                    final Connection c = driver.connect(address, properties);
                    if (c != null) {
                        return c;
                    }
                }
            }
            if (missingDrivers.isEmpty()) {
                throw e;
            }
            throw new SQLException(e.getMessage() + " [driver classes not found: " + String.join(", ", missingDrivers)
                    + "]", e.getSQLState(), e.getErrorCode(), e);
        }
    }

    private static boolean isNoSuitableDriver(SQLException e) {
        final String message = e.getMessage();
        return message != null && message.startsWith("No suitable driver");
    }

    private static Set<Driver> classPathDrivers() {
        final Set<Driver> drivers = new LinkedHashSet<>();
        for (final Enumeration<Driver> registered = DriverManager.getDrivers(); registered.hasMoreElements();) {
            drivers.add(registered.nextElement());
        }
        for (final Driver driver : ServiceLoader.load(Driver.class, ClassLoader.getSystemClassLoader())) {
            drivers.add(driver);
        }
        return drivers;
    }
}
