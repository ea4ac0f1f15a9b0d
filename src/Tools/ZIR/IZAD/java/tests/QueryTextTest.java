import java.sql.SQLException;
import java.util.Properties;

/**
 * What the connector decides from the SQL text and the address alone, without a
 * database: whether a text holds several statements, whether a driver refuses them,
 * which addresses are given binary results, and the driver's rows per round trip.
 */
public final class QueryTextTest {
    private static final Check check = new Check();

    public static void main(String[] args) {
        check.group("texts of one and of several statements", QueryTextTest::severalStatements);
        check.group("addresses that refuse several statements", QueryTextTest::refusingAddresses);
        check.group("a refused text is explained, other errors are not", QueryTextTest::explanations);
        check.group("binary results unless the address chooses", QueryTextTest::binaryResultAddresses);
        check.group("rows per round trip", QueryTextTest::fetchSizes);
        System.exit(check.finish());
    }

    private static void severalStatements() {
        final Object[][] cases = {
            // text, holds several statements
            {"select 1", false},
            {"select 1;", false},
            {"select 1 ;  \n ", false},
            {"select 1; -- done", false},
            {"select 1; /* done */", false},
            {"select 1; # done", false},
            {"set @a = 1; select 1", true},
            {"select 1;select 2", true},
            {"select ';' as semicolon", false},
            {"select \"a;b\" from t", false},
            {"select `a;b` from t", false},
            {"select 'it\\'s; fine'", false},
            {"select 'it''s; fine'", false},
            {"select 1 -- a; comment\n", false},
            {"select 1 /* a; comment */", false},
            {"select 1; /* c */ select 2", true},
            {"select 'unterminated; select 2", false},
        };
        for (final Object[] c : cases) {
            check.equal(c[1], StatementText.holdsSeveral((String) c[0]), "[" + c[0] + "]");
        }
    }

    private static void refusingAddresses() {
        final Object[][] cases = {
            // address, refuses several statements
            {"jdbc:mariadb://h/db", true},
            {"jdbc:mysql://h/db?useSSL=false", true},
            {"jdbc:mariadb://h/db?allowMultiQueries=true", false},
            {"jdbc:mariadb://h/db?user=u&allowmultiqueries=TRUE", false},
            {"jdbc:mariadb://h/db?allowMultiQueries=false", true},
            {"jdbc:mariadb://h/db?notallowMultiQueries=true", true},
            {"jdbc:postgresql://h/db", false},
        };
        for (final Object[] c : cases) {
            check.equal(c[1], DriverQuirks.refusesSeveralStatements((String) c[0]), (String) c[0]);
        }
    }

    private static void explanations() {
        final SQLException syntax = new SQLException("You have an error in your SQL syntax", "42000", 1064);
        final SQLException explained = DriverQuirks.explainRefusedStatements(syntax, "set @a = 1; select 1");
        check.contains(explained.getMessage(), "You have an error in your SQL syntax", "the server's text first");
        check.contains(explained.getMessage(), "allowMultiQueries=true", "the way out");
        check.equal("42000", explained.getSQLState(), "SQLSTATE kept");
        check.isTrue(explained.getCause() == syntax, "the server's error is the cause");
        check.isTrue(DriverQuirks.explainRefusedStatements(syntax, "select 1 from") == syntax,
                "one statement: a syntax error of its own");
        final SQLException missing = new SQLException("Table 'x' doesn't exist", "42S02", 1146);
        check.isTrue(DriverQuirks.explainRefusedStatements(missing, "set @a = 1; select * from x") == missing,
                "not a syntax error: not the refusal of several statements");
        final SQLException lost = new SQLException("connection lost", "08006", 0);
        check.isTrue(DriverQuirks.explainRefusedStatements(lost, "set @a = 1; select 1") == lost,
                "other errors come back as they are");
    }

    private static void binaryResultAddresses() {
        final Object[][] cases = {
            // address, given binary results
            {"jdbc:postgresql://h/db", true},
            {"JDBC:PostgreSQL://h:5433/db?ssl=false&ApplicationName=prepareThreshold", true},
            {"jdbc:postgresql://h1,h2/db?targetServerType=primary", true},
            {"jdbc:postgresql://h/db?prepareThreshold=0", false},
            {"jdbc:postgresql://h/db?ssl=false&binaryTransfer=true", false},
            {"jdbc:postgresql://h/db?binarytransferenable=NUMERIC", false},
            {"jdbc:postgresql://h/db?binaryTransferDisable=DATE", false},
            {"jdbc:postgresql://h/db?preferQueryMode=simple", false},
            {"jdbc:mariadb://h/db", false},
            {"jdbc:mysql://h/db?prepareThreshold=-1", false},
        };
        for (final Object[] c : cases) {
            final String address = (String) c[0];
            final Properties properties = new Properties();
            properties.setProperty("user", "u");
            check.equal(c[1], DriverQuirks.addBinaryResultProperties(address, properties), address);
            final Properties expected = new Properties();
            expected.setProperty("user", "u");
            if ((Boolean) c[1]) {
                // The driver's own list off, ours on, and the types it adds apart from its list off.
                expected.setProperty("binaryTransfer", "false");
                expected.setProperty("binaryTransferEnable", DriverQuirks.POSTGRESQL_BINARY_TYPES);
                expected.setProperty("binaryTransferDisable", "POINT,BOX");
            }
            check.equal(expected, properties, "properties for " + address);
        }
    }

    private static void fetchSizes() {
        final int[][] first = {
            // rows per block asked for, rows of the first round trip
            {0, 100}, {-5, 100}, {1, 1}, {50, 50}, {20480, 100},
        };
        for (final int[] c : first) {
            check.equal(c[1], FetchSizing.firstRows(c[0]), "first round trip for " + c[0]);
        }
        final long[][] later = {
            // rows per block, batch bytes, batch rows, rows per round trip
            {20480, 9L * 4096, 4096, 10_000},          // small rows: the row bound
            {20480, 20_000L * 26, 26, 838},            // 20 kB rows: about 16 MiB
            {500, 9L * 4096, 4096, 500},               // never more than a block needs
            {0, 9L * 4096, 4096, 10_000},              // no wish: the row bound
            {20480, 80L << 20, 1, 1},                  // one huge row: one at a time, never 0
        };
        for (final long[] c : later) {
            check.equal((int) c[3], FetchSizing.rowsFor((int) c[0], c[1], (int) c[2]),
                    "rows for " + c[1] + " bytes in " + c[2] + " rows, " + c[0] + " per block");
        }
    }
}
