import java.io.ByteArrayOutputStream;
import java.io.PrintStream;
import java.lang.reflect.Proxy;
import java.nio.charset.StandardCharsets;
import java.sql.Connection;
import java.sql.Driver;
import java.sql.DriverManager;
import java.sql.DriverPropertyInfo;
import java.sql.SQLException;
import java.sql.SQLFeatureNotSupportedException;
import java.util.List;
import java.util.Properties;
import java.util.logging.Logger;

/**
 * JDBCBridgeConnector never lets the password out, neither the one it is given nor
 * one the address carries, even when the driver quotes them: a stub driver echoes
 * both in its errors.
 */
public final class ConnectorMaskingTest {
    private static final Check check = new Check();

    /** Accepts "jdbc:echo:..."; refuses addresses containing "refuse", quoting everything it got. */
    public static final class EchoingDriver implements Driver {
        @Override
        public Connection connect(String url, Properties info) throws SQLException {
            if (!acceptsURL(url)) {
                return null;
            }
            final String quoted = "address " + url + ", user " + info.getProperty("user") + ", password "
                    + info.getProperty("password");
            if (url.contains("refuse")) {
                throw new SQLException("login refused [" + quoted + "]", "28000");
            }
            return (Connection) Proxy.newProxyInstance(Connection.class.getClassLoader(),
                    new Class<?>[] {Connection.class}, (proxy, method, args) -> {
                        switch (method.getName()) {
                            case "close":
                                throw new SQLException("close failed [" + quoted + "]");
                            case "isClosed":
                            case "getAutoCommit":
                                return false;
                            case "hashCode":
                                return System.identityHashCode(proxy);
                            case "equals":
                                return proxy == args[0];
                            default:
                                return null;
                        }
                    });
        }

        @Override
        public boolean acceptsURL(String url) {
            return url.startsWith("jdbc:echo:");
        }

        @Override
        public DriverPropertyInfo[] getPropertyInfo(String url, Properties info) {
            return new DriverPropertyInfo[0];
        }

        @Override
        public int getMajorVersion() {
            return 1;
        }

        @Override
        public int getMinorVersion() {
            return 0;
        }

        @Override
        public boolean jdbcCompliant() {
            return false;
        }

        @Override
        public Logger getParentLogger() throws SQLFeatureNotSupportedException {
            throw new SQLFeatureNotSupportedException();
        }
    }

    public static void main(String[] args) throws Exception {
        DriverManager.registerDriver(new EchoingDriver());
        check.group("secrets found in the address", ConnectorMaskingTest::secretsOfAddresses);
        check.group("connect errors quoting the password are masked", ConnectorMaskingTest::connectErrors);
        check.group("close errors printed to the error output are masked", ConnectorMaskingTest::closeErrors);
        System.exit(check.finish());
    }

    private static void secretsOfAddresses() {
        final Object[][] cases = {
            {"jdbc:postgresql://u:pa%40ss-word@h/db", "", List.of("pa%40ss-word", "pa@ss-word")},
            {"jdbc:postgresql://h/db?user=u&password=abcdef&ssl=true", "argument", List.of("argument", "abcdef")},
            {"jdbc:sqlserver://h:1433;user=u;Password=abcdef;encrypt=true", null, List.of("abcdef")},
            {"jdbc:teradata://h/DATABASE=d,PASSWORD=abcdef,TMODE=ANSI", "", List.of("abcdef")},
            {"jdbc:postgresql://h/db?user=u", "ab", List.of()},  // too short to be searched for
        };
        for (final Object[] k : cases) {
            check.equal(k[2], SecretMasking.secretsOf((String) k[0], (String) k[1]), "secrets of " + k[0]);
        }
    }

    private static void connectErrors() throws Exception {
        final String[][] cases = {
            // address, password argument, secret that must not show
            {"jdbc:echo:refuse://h/db", "Argument-S3cret", "Argument-S3cret"},
            {"jdbc:echo:refuse://u:Userinfo-S3cret@h/db", "", "Userinfo-S3cret"},
            {"jdbc:echo:refuse://h/db?user=wrong&password=Query-S3cret", "", "Query-S3cret"},
            {"jdbc:echo-typo://h/db?password=Typo-S3cret", "", "Typo-S3cret"},  // DriverManager quotes the address
        };
        for (final String[] k : cases) {
            final Throwable thrown = check.throwsFrom(() -> new JDBCBridgeConnector().connect(k[0], "u", k[1]), k[0]);
            final String text = String.valueOf(thrown);
            check.doesNotContain(text, k[2], k[0]);
            check.contains(text, "***", k[0]);
        }
    }

    private static void closeErrors() throws Exception {
        final JDBCBridgeConnector c = new JDBCBridgeConnector();
        check.equal(0, c.connect("jdbc:echo://h/db?password=Address-S3cret", "u", "Argument-S3cret"), "connect");
        final PrintStream original = System.err;
        final ByteArrayOutputStream captured = new ByteArrayOutputStream();
        System.setErr(new PrintStream(captured, true, StandardCharsets.UTF_8));
        try {
            check.equal(false, c.closeConnection(), "a failed close is reported");
        } finally {
            System.setErr(original);
        }
        final String text = captured.toString(StandardCharsets.UTF_8);
        check.contains(text, "closing the connection failed", "close failure printed");
        check.doesNotContain(text, "Address-S3cret", "close failure");
        check.doesNotContain(text, "Argument-S3cret", "close failure");
    }
}
