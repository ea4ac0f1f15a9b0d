import java.io.ByteArrayOutputStream;
import java.nio.charset.StandardCharsets;
import java.sql.SQLException;
import java.util.ArrayList;
import java.util.Comparator;
import java.util.LinkedHashSet;
import java.util.List;
import java.util.Locale;
import java.util.Set;

/**
 * Keeps the password and the credentials an address carries out of every message
 * the connector builds: finds them in the address by the forms the drivers of the
 * seven kinds document, and replaces them with "***".
 *
 * <p>The native side masks by the same rules (secrets/address_redaction.cpp and
 * secret_mask.cpp); both test suites run one table of address forms
 * (secrets/tests/address_forms.txt), so the two cannot drift apart. The rules:
 * <ul>
 * <li>"user:password@" after "//": the password runs from the first ':' of the
 * authority to its last '@' (the authority ends at '?' or '#', also at ';' for
 * SQL Server and Hive and at '/' for Teradata);
 * <li>"user/password@" right after "jdbc:oracle:&lt;driver&gt;:": quoted with double
 * quotes, or up to the last '@' before the first '?' that follows the first '@';
 * <li>values of keys naming a secret (password, pwd, passwd, secret, token,
 * logdata), the key introduced by '?', '&amp;', ';', ',', '/' or '('; a value runs
 * to the separator that introduced its key ('&amp;' after '?' or '&amp;', ';' after
 * ';', ',' after ',' or '/', ',' or ')' after '(' and in MySQL's host lists),
 * past a closing quote first when it opens with one ('...', "...", {...}).
 * </ul>
 * A text is masked in three steps: the whole address becomes its redacted form;
 * secrets of three characters or more are replaced wherever they appear; shorter
 * ones only where they stand as a token the way an address holds them.
 */
final class SecretMasking {
    /** Secrets shorter than this are masked only where they stand as an address token. */
    private static final int MIN_LENGTH = 3;
    private static final String MASK = "***";
    private static final String TOKEN_OPENERS = "=:/{'\"";
    private static final String TOKEN_CLOSERS = "@&;,)}'\"#?]";

    private SecretMasking() {
    }

    /** The credentials of one connection, and the masking of a text with them. */
    static final class Secrets {
        static final Secrets NONE = new Secrets("", "", List.of(), List.of());

        private final String address;
        private final String redactedAddress;
        private final List<String> longSecrets;
        private final List<String> shortSecrets;

        private Secrets(String address, String redactedAddress, List<String> longSecrets, List<String> shortSecrets) {
            this.address = address;
            this.redactedAddress = redactedAddress;
            this.longSecrets = longSecrets;
            this.shortSecrets = shortSecrets;
        }

        /** The text with every secret replaced by "***". */
        String mask(String text) {
            String masked = text;
            if (!address.isEmpty() && !address.equals(redactedAddress)) {
                masked = masked.replace(address, redactedAddress);
            }
            for (final String secret : longSecrets) {
                masked = masked.replace(secret, MASK);
            }
            for (final String secret : shortSecrets) {
                masked = replaceTokens(masked, secret);
            }
            return masked;
        }
    }

    /** The password and the credentials the address carries. */
    static Secrets secretsOf(String address, String password) {
        final String text = address == null ? "" : address;
        final List<String> all = new ArrayList<>(addressSecrets(text));
        all.add(password == null ? "" : password);
        final Set<String> longOnes = new LinkedHashSet<>();
        final Set<String> shortOnes = new LinkedHashSet<>();
        for (final String secret : all) {
            if (!secret.isEmpty()) {
                (secret.length() >= MIN_LENGTH ? longOnes : shortOnes).add(secret);
            }
        }
        return new Secrets(text, redactAddress(text), longestFirst(longOnes), longestFirst(shortOnes));
    }

    /** The address with every credential replaced by "***". */
    static String redactAddress(String address) {
        final StringBuilder text = new StringBuilder(address);
        final List<int[]> spans = merged(spansOf(address));
        for (int i = spans.size() - 1; i >= 0; --i) {
            text.replace(spans.get(i)[0], spans.get(i)[1], MASK);
        }
        return text.toString();
    }

    /** The credentials as written, without their quotes and percent-decoded; each once, in order. */
    static List<String> addressSecrets(String address) {
        final Set<String> secrets = new LinkedHashSet<>();
        for (final int[] span : spansOf(address)) {
            final String raw = address.substring(span[0], span[1]);
            final String value = trimmed(raw);
            final String inner = unquoted(value);
            for (final String form : new String[] {raw, value, inner == null ? "" : inner}) {
                secrets.add(form);
                secrets.add(percentDecoded(form));
            }
        }
        secrets.remove("");
        return List.copyOf(secrets);
    }

    /**
     * Some drivers put the reason of a failed connection only into the cause ("The
     * connection attempt failed." caused by UnknownHostException); the native side sees
     * only the exception's own text, so the causes are appended to it, and the whole
     * text is masked. Returns e itself when its text needs neither.
     */
    static SQLException withCauses(SQLException e, Secrets secrets) {
        final StringBuilder text = new StringBuilder(e.getMessage() == null ? "" : e.getMessage());
        final Set<Throwable> seen = new LinkedHashSet<>();
        for (Throwable cause = e.getCause(); cause != null && seen.add(cause); cause = cause.getCause()) {
            final String causeMessage = cause.getMessage();
            if (causeMessage == null || text.indexOf(causeMessage) < 0) {
                text.append(" [caused by ").append(cause).append(']');
            }
        }
        final String message = secrets.mask(text.toString());
        if (message.equals(e.getMessage())) {
            return e;
        }
        return new SQLException(message, e.getSQLState(), e.getErrorCode(), e);
    }

    // ------------------------------------------------------------------ finding the spans

    private static String authorityEnds(String address) {
        if (startsWithAny(address, "jdbc:sqlserver:", "jdbc:jtds:", "jdbc:hive2:", "jdbc:hive:")) {
            return ";?#";
        }
        if (startsWithAny(address, "jdbc:teradata:")) {
            return "/?#";
        }
        return "?#";
    }

    private static boolean parenthesisedLists(String address) {
        return startsWithAny(address, "jdbc:mysql:", "jdbc:mariadb:");
    }

    /** In any case: a driver refuses an address in the wrong case, and the error quotes it. */
    private static boolean startsWithAny(String text, String... prefixes) {
        for (final String prefix : prefixes) {
            if (text.regionMatches(true, 0, prefix, 0, prefix.length())) {
                return true;
            }
        }
        return false;
    }

    /** Every credential's [begin, end), in the order found; they may overlap. */
    private static List<int[]> spansOf(String address) {
        final List<int[]> spans = new ArrayList<>();
        final int[] password = oraclePassword(address);
        if (password != null) {
            spans.add(password);
        } else {
            final int[] userInfo = userInfoPassword(address);
            if (userInfo != null) {
                spans.add(userInfo);
            }
        }
        final boolean lists = parenthesisedLists(address);
        for (int eq = address.indexOf('='); eq >= 0; eq = address.indexOf('=', eq + 1)) {
            final int introducer = lastIndexOfAny(address, "?&;,/(", eq);
            if (introducer < 0 || !isSecretKey(address.substring(introducer + 1, eq))) {
                continue;
            }
            final int begin = eq + 1;
            int from = begin;
            if (begin < address.length()) {
                final int close = closingQuote(address, begin);
                if (close >= 0) {
                    from = close + 1;
                }
            }
            final int end = indexOfAny(address, terminators(address.charAt(introducer), lists), from);
            spans.add(new int[] {begin, end < 0 ? address.length() : end});
        }
        return spans;
    }

    private static String terminators(char introducer, boolean parenthesisedLists) {
        switch (introducer) {
            case '?':
            case '&':
                return "&";
            case ';':
                return ";";
            case '(':
                return ",)";
            default:
                return parenthesisedLists ? ",)" : ",";
        }
    }

    private static int[] userInfoPassword(String address) {
        final int slashes = address.indexOf("//");
        if (slashes < 0) {
            return null;
        }
        final int start = slashes + 2;
        final int found = indexOfAny(address, authorityEnds(address), start);
        final String authority = address.substring(start, found < 0 ? address.length() : found);
        final int at = authority.lastIndexOf('@');
        final int colon = authority.indexOf(':');
        if (at < 0 || colon < 0 || colon > at) {
            return null;
        }
        return new int[] {start + colon + 1, start + at};
    }

    private static int[] oraclePassword(String address) {
        final String scheme = "jdbc:oracle:";
        if (!startsWithAny(address, scheme)) {
            return null;
        }
        final int driverEnd = address.indexOf(':', scheme.length());
        if (driverEnd < 0) {
            return null;
        }
        int userEnd = driverEnd + 1;
        if (userEnd < address.length() && address.charAt(userEnd) == '"') {
            final int close = address.indexOf('"', userEnd + 1);
            if (close < 0) {
                return null;
            }
            userEnd = close + 1;
        }
        final int firstAt = address.indexOf('@', userEnd);
        final int slash = address.indexOf('/', userEnd);
        if (firstAt < 0 || slash < 0 || slash > firstAt) {
            return null;
        }
        final int begin = slash + 1;
        final int close = begin < address.length() ? closingQuote(address, begin) : -1;
        if (close >= 0 && close + 1 < address.length() && address.charAt(close + 1) == '@') {
            return new int[] {begin, close + 1};
        }
        final int query = address.indexOf('?', firstAt);
        return new int[] {begin, address.lastIndexOf('@', query < 0 ? address.length() : query)};
    }

    /** The closing quote of a value opening with one at open, or -1. */
    private static int closingQuote(String text, int open) {
        final char first = text.charAt(open);
        if (first != '\'' && first != '"' && first != '{') {
            return -1;
        }
        final char close = first == '{' ? '}' : first;
        for (int i = open + 1; i < text.length(); ++i) {
            if (text.charAt(i) == close) {
                if (i + 1 < text.length() && text.charAt(i + 1) == close) {
                    ++i;  // a doubled quote stands for one
                    continue;
                }
                return i;
            }
        }
        return -1;
    }

    private static List<int[]> merged(List<int[]> spans) {
        final List<int[]> sorted = new ArrayList<>(spans);
        sorted.sort(Comparator.<int[]>comparingInt(s -> s[0]).thenComparingInt(s -> s[1]));
        final List<int[]> result = new ArrayList<>();
        for (final int[] span : sorted) {
            final int[] last = result.isEmpty() ? null : result.get(result.size() - 1);
            if (last != null && span[0] < last[1]) {
                last[1] = Math.max(last[1], span[1]);
            } else {
                result.add(new int[] {span[0], span[1]});
            }
        }
        return result;
    }

    // ------------------------------------------------------------------ small helpers

    private static boolean isSecretKey(String key) {
        final String lower = key.toLowerCase(Locale.ROOT);
        for (final String secret : new String[] {"password", "pwd", "passwd", "secret", "token", "logdata"}) {
            if (lower.contains(secret)) {
                return true;
            }
        }
        return false;
    }

    private static String replaceTokens(String text, String secret) {
        final StringBuilder result = new StringBuilder(text);
        int pos = result.indexOf(secret);
        while (pos >= 0) {
            final int after = pos + secret.length();
            final boolean opened = pos > 0 && TOKEN_OPENERS.indexOf(result.charAt(pos - 1)) >= 0;
            final boolean closed = after == result.length() || TOKEN_CLOSERS.indexOf(result.charAt(after)) >= 0
                    || isBlank(result.charAt(after));
            if (opened && closed) {
                result.replace(pos, after, MASK);
                pos = result.indexOf(secret, pos + MASK.length());
            } else {
                pos = result.indexOf(secret, pos + 1);
            }
        }
        return result.toString();
    }

    /** The blanks of C's isspace in the "C" locale. */
    private static boolean isBlank(char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\u000b' || c == '\f' || c == '\r';
    }

    private static String trimmed(String text) {
        int begin = 0;
        int end = text.length();
        while (begin < end && text.charAt(begin) == ' ') {
            ++begin;
        }
        while (end > begin && text.charAt(end - 1) == ' ') {
            --end;
        }
        return text.substring(begin, end);
    }

    /** The value inside its quotes, a doubled closing quote read as one; null when not quoted as a whole. */
    private static String unquoted(String value) {
        if (value.isEmpty() || closingQuote(value, 0) != value.length() - 1) {
            return null;
        }
        final char close = value.charAt(0) == '{' ? '}' : value.charAt(0);
        final StringBuilder inner = new StringBuilder();
        for (int i = 1; i + 1 < value.length(); ++i) {
            inner.append(value.charAt(i));
            if (value.charAt(i) == close) {
                ++i;
            }
        }
        return inner.toString();
    }

    /** "p%40ss" is "p@ss": drivers decode the address before they quote it. A '%' not
     *  followed by two hexadecimal digits stays as it is. */
    private static String percentDecoded(String text) {
        if (text.indexOf('%') < 0) {
            return text;
        }
        final byte[] bytes = text.getBytes(StandardCharsets.UTF_8);
        final ByteArrayOutputStream decoded = new ByteArrayOutputStream(bytes.length);
        for (int i = 0; i < bytes.length; ++i) {
            if (bytes[i] == '%' && i + 2 < bytes.length) {
                final int high = Character.digit(bytes[i + 1], 16);
                final int low = Character.digit(bytes[i + 2], 16);
                if (high >= 0 && low >= 0) {
                    decoded.write(high * 16 + low);
                    i += 2;
                    continue;
                }
            }
            decoded.write(bytes[i]);
        }
        return decoded.toString(StandardCharsets.UTF_8);
    }

    private static int indexOfAny(String text, String chars, int from) {
        for (int i = Math.max(0, from); i < text.length(); ++i) {
            if (chars.indexOf(text.charAt(i)) >= 0) {
                return i;
            }
        }
        return -1;
    }

    private static int lastIndexOfAny(String text, String chars, int before) {
        for (int i = before - 1; i >= 0; --i) {
            if (chars.indexOf(text.charAt(i)) >= 0) {
                return i;
            }
        }
        return -1;
    }

    private static List<String> longestFirst(Set<String> secrets) {
        final List<String> sorted = new ArrayList<>(secrets);
        sorted.sort((a, b) -> Integer.compare(b.length(), a.length()));
        return List.copyOf(sorted);
    }
}
