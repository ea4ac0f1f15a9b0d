/** Target of the JNI layer tests: one method per call shape the layer supports. */
public class JniProbe {
    private int stored;

    public JniProbe() {
    }

    public String echo(String text) {
        return text;
    }

    public int codePoints(String text) {
        return text.codePointCount(0, text.length());
    }

    public String join(String a, String b, String c) {
        return a + "|" + b + "|" + c;
    }

    public String nullString() {
        return null;
    }

    public String withNul() {
        return "a\u0000b";
    }

    /** A lone high surrogate, which has no standard UTF-8 form. */
    public String loneSurrogate() {
        return "x\uD83Dy";
    }

    public int fail(int code) {
        throw new IllegalStateException("probe failure " + code);
    }

    public int failWith(String text) {
        throw new IllegalStateException(text);
    }

    public boolean truth() {
        return true;
    }

    public long shifted(int value) {
        return ((long) value) << 32;
    }

    public double half(int value) {
        return value / 2.0;
    }

    public void store(int value) {
        stored = value;
    }

    public int stored() {
        return stored;
    }

    public int sum(int a, int b) {
        return a + b;
    }
}
