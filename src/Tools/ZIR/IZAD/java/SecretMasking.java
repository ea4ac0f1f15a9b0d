import java.net.URLDecoder;
import java.nio.charset.StandardCharsets;
import java.sql.SQLException;
import java.util.ArrayList;
import java.util.LinkedHashSet;
import java.util.List;
import java.util.Locale;
import java.util.Set;

/**
 * Keeps the password and the credentials an address carries out of every message
 * the connector builds: finds them in the address and replaces them with "***".
 */
final class SecretMasking {
    /** Passwords shorter than this are not masked in messages: masking a one-letter
     *  password would garble the text while hiding nothing. */
    private static final int MIN_MASKED_PASSWORD_LENGTH = 3;

    private SecretMasking() {
    }

    /**
     * The password and the credentials the address carries ("//user:password@host",
     * values of keys such as password=, pwd=, secret=, token=, in '?&', ';' or ','
     * separated parameters), also percent-decoded, longest first so that a secret
     * inside another one cannot split it.
     */
    static List<String> secretsOf(String address, String password) {
        final List<String> found = new ArrayList<>();
        found.add(password == null ? "" : password);
        int pos = 0;
        final int authority = address.indexOf("//");
        if (authority >= 0) {
            final int start = authority + 2;
            int end = address.length();
            for (final char c : new char[] {'/', '?', ';'}) {
                final int at = address.indexOf(c, start);
                if (at >= 0 && at < end) {
                    end = at;
                }
            }
            final int at = address.lastIndexOf('@', end);
            final int colon = address.indexOf(':', start);
            if (at >= start && colon >= 0 && colon < at) {
                found.add(address.substring(colon + 1, at));
                pos = at + 1;
            }
        }
        while (pos < address.length()) {
            final int eq = address.indexOf('=', pos);
            if (eq < 0) {
                break;
            }
            int keyBegin = -1;
            for (int i = eq - 1; i >= 0; --i) {
                if ("?&;,/".indexOf(address.charAt(i)) >= 0) {
                    keyBegin = i;
                    break;
                }
            }
            final int keyFrom = keyBegin < pos ? pos : keyBegin + 1;
            final boolean commaList = keyBegin >= 0 && (address.charAt(keyBegin) == ',' || address.charAt(keyBegin) == '/');
            int valueEnd = address.length();
            for (int i = eq + 1; i < address.length(); ++i) {
                final char c = address.charAt(i);
                if (commaList ? c == ',' : c == '&' || c == ';') {
                    valueEnd = i;
                    break;
                }
            }
            if (keyBegin >= 0 && isSecretKey(address.substring(keyFrom, eq))) {
                found.add(address.substring(eq + 1, valueEnd));
            }
            pos = valueEnd + 1;
        }
        final Set<String> secrets = new LinkedHashSet<>();
        for (final String secret : found) {
            secrets.add(secret);
            secrets.add(percentDecoded(secret));
        }
        secrets.removeIf(secret -> secret.length() < MIN_MASKED_PASSWORD_LENGTH);
        final List<String> sorted = new ArrayList<>(secrets);
        sorted.sort((a, b) -> Integer.compare(b.length(), a.length()));
        return List.copyOf(sorted);
    }

    /** The text with every secret (as secretsOf gives them, longest first) replaced by "***". */
    static String mask(String text, List<String> secrets) {
        String masked = text;
        for (final String secret : secrets) {
            masked = masked.replace(secret, "***");
        }
        return masked;
    }

    /**
     * Some drivers put the reason of a failed connection only into the cause ("The
     * connection attempt failed." caused by UnknownHostException); the native side sees
     * only the exception's own text, so the causes are appended to it, and the whole
     * text is masked. Returns e itself when its text needs neither.
     */
    static SQLException withCauses(SQLException e, List<String> secrets) {
        final StringBuilder text = new StringBuilder(e.getMessage() == null ? "" : e.getMessage());
        final Set<Throwable> seen = new LinkedHashSet<>();
        for (Throwable cause = e.getCause(); cause != null && seen.add(cause); cause = cause.getCause()) {
            final String causeMessage = cause.getMessage();
            if (causeMessage == null || text.indexOf(causeMessage) < 0) {
                text.append(" [caused by ").append(cause).append(']');
            }
        }
        final String message = mask(text.toString(), secrets);
        if (message.equals(e.getMessage())) {
            return e;
        }
        return new SQLException(message, e.getSQLState(), e.getErrorCode(), e);
    }

    private static boolean isSecretKey(String key) {
        final String lower = key.toLowerCase(Locale.ROOT);
        for (final String secret : new String[] {"password", "pwd", "secret", "token", "passwd"}) {
            if (lower.contains(secret)) {
                return true;
            }
        }
        return false;
    }

    private static String percentDecoded(String text) {
        try {
            return URLDecoder.decode(text.replace("+", "%2B"), StandardCharsets.UTF_8);
        } catch (IllegalArgumentException e) {
            return text;  // not percent-encoded after all
        }
    }
}
