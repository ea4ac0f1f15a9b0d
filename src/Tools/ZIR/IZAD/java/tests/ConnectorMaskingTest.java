import java.io.ByteArrayOutputStream;
import java.io.PrintStream;
import java.lang.reflect.Proxy;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.sql.Connection;
import java.sql.Driver;
import java.sql.DriverManager;
import java.sql.DriverPropertyInfo;
import java.sql.SQLException;
import java.sql.SQLFeatureNotSupportedException;
import java.util.ArrayList;
import java.util.List;
import java.util.Properties;
import java.util.TreeSet;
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
        final Path forms = Path.of(args[0]);
        check.group("address forms as the native masker reads them", () -> addressForms(forms));
        check.group("connect errors quoting the password are masked", ConnectorMaskingTest::connectErrors);
        check.group("close errors printed to the error output are masked", ConnectorMaskingTest::closeErrors);
        System.exit(check.finish());
    }

    /** Every case of secrets/tests/address_forms.txt (its format is described there). */
    private static void addressForms(Path table) throws Exception {
        String address = null;
        String password = "";
        String redacted = null;
        final List<String> secrets = new ArrayList<>();
        final List<String[]> texts = new ArrayList<>();
        int cases = 0;
        final List<String> lines = new ArrayList<>(Files.readAllLines(table, StandardCharsets.UTF_8));
        lines.add("address: <end>");
        for (final String line : lines) {
            final int colon = line.indexOf(':');
            if (line.isEmpty() || line.startsWith("#") || colon < 0) {
                continue;
            }
            final String field = line.substring(0, colon);
            String value = line.substring(colon + 1);
            if (value.startsWith(" ")) {
                value = value.substring(1);
            }
            switch (field) {
                case "address":
                    if (address != null) {
                        checkAddressForm(address, password, redacted, secrets, texts);
                        ++cases;
                    }
                    address = value;
                    password = "";
                    redacted = null;
                    secrets.clear();
                    texts.clear();
                    break;
                case "password":
                    password = value;
                    break;
                case "redacted":
                    redacted = value;
                    break;
                case "secret":
                    secrets.add(value);
                    break;
                case "text":
                    texts.add(new String[] {value, null});
                    break;
                case "masked":
                    texts.get(texts.size() - 1)[1] = value;
                    break;
                default:
                    check.fail("unknown line: " + line);
            }
        }
        check.isTrue(cases > 30, "the table has its cases (" + cases + ")");
    }

    private static void checkAddressForm(String address, String password, String redacted, List<String> secrets,
            List<String[]> texts) {
        final List<String> found = SecretMasking.addressSecrets(address);
        check.equal(redacted, SecretMasking.redactAddress(address), "redacted " + address);
        check.equal(new TreeSet<>(secrets), new TreeSet<>(found), "secrets of " + address);
        check.equal(secrets.size(), found.size(), "secrets counted once, " + address);
        final SecretMasking.Secrets masking = SecretMasking.secretsOf(address, password);
        for (final String[] text : texts) {
            check.equal(text[1], masking.mask(text[0]), "masked text of " + address);
        }
    }

    private static void connectErrors() throws Exception {
        final String[][] cases = {
            // address, password argument, secret that must not show
            {"jdbc:echo:refuse://h/db", "Argument-S3cret", "Argument-S3cret"},
            {"jdbc:echo:refuse://u:Userinfo-S3cret@h/db", "", "Userinfo-S3cret"},
            {"jdbc:echo:refuse://h/db?user=wrong&password=Query-S3cret", "", "Query-S3cret"},
            {"jdbc:echo-typo://h/db?password=Typo-S3cret", "", "Typo-S3cret"},  // DriverManager quotes the address
            // No Oracle driver here: DriverManager quotes the address whole.
            {"jdbc:oracle:thin:u/Oracle-S3cret@h:1521:s", "", "Oracle-S3cret"},
            {"jdbc:oracle:thin:u/ab@h:1521:s", "", "/ab@"},
            {"jdbc:echo:refuse://h/db?password=p;Zq7&x=1", "", "Zq7"},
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
