import java.lang.reflect.Proxy;
import java.sql.ResultSet;
import java.sql.ResultSetMetaData;
import java.sql.SQLException;
import java.sql.SQLFeatureNotSupportedException;
import java.sql.Types;
import java.time.Instant;
import java.time.LocalDate;
import java.time.LocalDateTime;
import java.time.LocalTime;
import java.time.OffsetDateTime;
import java.time.OffsetTime;
import java.time.ZoneOffset;
import java.util.ArrayList;
import java.util.Calendar;
import java.util.HashMap;
import java.util.List;
import java.util.Map;

/**
 * The temporal readers against a stub result set standing for a driver: every value
 * must come back as its stored wall-clock fields read as UTC (or, for a value with an
 * offset, its UTC instant), whichever getter the driver accepts and whatever the JVM's
 * zone (CTest runs this in two zones that are not UTC).
 */
public final class TemporalReaderTest {
    private static final Check check = new Check();

    /** Where a refused getter throws: what drivers do, SQL errors or their own runtime ones. */
    enum Refusal { NONE, SQL, RUNTIME }

    /**
     * One stored value, served by the getters a driver has. The calendar getters build
     * their result from the calendar they are given, as drivers do, so a calendar in the
     * JVM's zone would shift the value. Every call is recorded, e.g. "getObject LocalDate"
     * or "getTimestamp UTC".
     */
    static final class StubValue {
        final LocalDateTime wallClock;
        final ZoneOffset offset;
        /** Refused getters and how each refuses. */
        final Map<String, Refusal> refused = new HashMap<>();
        /** The day getTime puts a time on, as some drivers do; the epoch day by default. */
        LocalDate timeDay = LocalDate.EPOCH;
        final List<String> calls = new ArrayList<>();

        StubValue(LocalDateTime wallClock, ZoneOffset offset) {
            this.wallClock = wallClock;
            this.offset = offset;
        }

        /** Refuses the named getters ("LocalDate", ..., "getDate", "getTime", "getTimestamp"). */
        StubValue refusing(Refusal how, String... getters) {
            for (final String getter : getters) {
                refused.put(getter, how);
            }
            return this;
        }

        ResultSet resultSet() {
            return (ResultSet) Proxy.newProxyInstance(ResultSet.class.getClassLoader(),
                    new Class<?>[] {ResultSet.class}, (proxy, method, args) -> {
                        switch (method.getName()) {
                            case "getObject":
                                return object((Class<?>) args[1]);
                            case "getDate":
                            case "getTime":
                            case "getTimestamp":
                                return calendarGetter(method.getName(), (Calendar) args[1]);
                            default:
                                throw new AssertionError("the reader called " + method);
                        }
                    });
        }

        private Object object(Class<?> type) throws SQLException {
            final String name = type.getSimpleName();
            calls.add("getObject " + name);
            refuseIfAsked(name);
            if (wallClock == null) {
                return null;
            }
            switch (name) {
                case "LocalDate":
                    return wallClock.toLocalDate();
                case "LocalTime":
                    return wallClock.toLocalTime();
                case "LocalDateTime":
                    return wallClock;
                case "OffsetTime":
                    return OffsetTime.of(wallClock.toLocalTime(), offset);
                case "OffsetDateTime":
                    return OffsetDateTime.of(wallClock, offset);
                default:
                    throw new AssertionError("getObject of " + type);
            }
        }

        private Object calendarGetter(String getter, Calendar calendar) throws SQLException {
            calls.add(getter + " " + calendar.getTimeZone().getID());
            refuseIfAsked(getter);
            if (wallClock == null) {
                return null;
            }
            switch (getter) {
                case "getDate":
                    return new java.sql.Date(millis(wallClock.toLocalDate().atStartOfDay(), calendar));
                case "getTime":
                    return new java.sql.Time(millis(wallClock.toLocalTime().atDate(timeDay), calendar));
                default:
                    final java.sql.Timestamp t = new java.sql.Timestamp(millis(wallClock, calendar));
                    t.setNanos(wallClock.getNano());
                    return t;
            }
        }

        /** The wall clock as the calendar's zone reads it; a value with an offset is its instant. */
        private long millis(LocalDateTime fields, Calendar calendar) {
            if (offset != null) {
                return fields.toInstant(offset).toEpochMilli();
            }
            calendar.clear();
            calendar.set(fields.getYear(), fields.getMonthValue() - 1, fields.getDayOfMonth(), fields.getHour(),
                    fields.getMinute(), fields.getSecond());
            calendar.set(Calendar.MILLISECOND, fields.getNano() / 1_000_000);
            return calendar.getTimeInMillis();
        }

        private void refuseIfAsked(String getter) throws SQLException {
            final Refusal how = refused.getOrDefault(getter, Refusal.NONE);
            if (how == Refusal.NONE) {
                return;
            }
            if (how == Refusal.RUNTIME) {
                throw new IllegalArgumentException("cannot convert to " + getter);
            }
            throw new SQLFeatureNotSupportedException("conversion to " + getter + " not supported");
        }
    }

    public static void main(String[] args) {
        check.group("every column type reads its stored wall clock", TemporalReaderTest::wallClocks);
        check.group("a refused getter falls back, and the fallback is kept", TemporalReaderTest::fallbacks);
        check.group("a time on the current day keeps only its time of day", TemporalReaderTest::timeOfDay);
        check.group("NULL reads as null on every way", TemporalReaderTest::nulls);
        check.group("every way refused: the first failure is thrown", TemporalReaderTest::allRefused);
        check.group("readers per column follow the result's metadata", TemporalReaderTest::perColumn);
        check.group("milliseconds round down and saturate", TemporalReaderTest::epochMillis);
        System.exit(check.finish());
    }

    private static final ZoneOffset PLUS_2 = ZoneOffset.ofHours(2);
    private static final ZoneOffset PLUS_5_30 = ZoneOffset.ofHoursMinutes(5, 30);
    /** Skipped by America/Los_Angeles (spring forward), a date in Asia/Kolkata's past offset. */
    private static final LocalDateTime GAP = LocalDateTime.parse("2024-03-10T02:30:15.250");
    private static final LocalDateTime OLD = LocalDateTime.parse("1941-09-30T23:45:00");

    private static void wallClocks() throws SQLException {
        final Object[][] cases = {
            // JDBC type, type name, LocalDateTime reliable, stored, offset, expected, getter used
            {Types.DATE, "date", true, GAP, null, "2024-03-10T00:00:00Z", "getObject LocalDate"},
            {Types.DATE, "date", true, OLD, null, "1941-09-30T00:00:00Z", "getObject LocalDate"},
            {Types.TIME, "time", true, GAP, null, "1970-01-01T02:30:15.250Z", "getObject LocalTime"},
            {Types.TIME, "timetz", true, GAP, PLUS_2, "1970-01-01T00:30:15.250Z", "getObject OffsetTime"},
            {Types.TIME, "TIME WITH TIME ZONE", true, GAP, PLUS_2, "1970-01-01T00:30:15.250Z", "getObject OffsetTime"},
            {Types.TIME_WITH_TIMEZONE, "time", true, GAP, PLUS_2, "1970-01-01T00:30:15.250Z", "getObject OffsetTime"},
            {Types.TIMESTAMP, "timestamp", true, GAP, null, "2024-03-10T02:30:15.250Z", "getObject LocalDateTime"},
            {Types.TIMESTAMP, "datetime", false, GAP, null, "2024-03-10T02:30:15.250Z", "getTimestamp UTC"},
            {Types.TIMESTAMP, "datetime", false, OLD, null, "1941-09-30T23:45:00Z", "getTimestamp UTC"},
            {Types.TIMESTAMP, "timestamptz", false, GAP, PLUS_5_30, "2024-03-09T21:00:15.250Z",
                "getObject OffsetDateTime"},
            {Types.TIMESTAMP_WITH_TIMEZONE, "timestamp", true, GAP, PLUS_5_30, "2024-03-09T21:00:15.250Z",
                "getObject OffsetDateTime"},
            {Types.OTHER, "datetime2", true, GAP, null, "2024-03-10T02:30:15.250Z", "getTimestamp UTC"},
        };
        for (final Object[] k : cases) {
            final String what = k[1] + " (type " + k[0] + ", reliable " + k[2] + ") of " + k[3];
            final StubValue stub = new StubValue((LocalDateTime) k[3], (ZoneOffset) k[4]);
            final TemporalReader reader = TemporalReader.forType((Integer) k[0], (String) k[1], (Boolean) k[2]);
            check.equal(Instant.parse((String) k[5]), reader.read(stub.resultSet(), 1), what);
            check.equal(List.of(k[6]), stub.calls, what + ": getters called");
        }
    }

    private static void fallbacks() throws SQLException {
        final Object[][] cases = {
            // JDBC type, type name, reliable, refused getter, expected, getters of the first row
            {Types.DATE, "date", true, "LocalDate", "2024-03-10T00:00:00Z",
                List.of("getObject LocalDate", "getDate UTC")},
            {Types.TIME, "time", true, "LocalTime", "1970-01-01T02:30:15.250Z",
                List.of("getObject LocalTime", "getTime UTC")},
            {Types.TIMESTAMP, "timestamp", true, "LocalDateTime", "2024-03-10T02:30:15.250Z",
                List.of("getObject LocalDateTime", "getTimestamp UTC")},
            {Types.TIMESTAMP, "datetime", false, "getTimestamp", "2024-03-10T02:30:15.250Z",
                List.of("getTimestamp UTC", "getObject LocalDateTime")},
        };
        for (final Refusal how : new Refusal[] {Refusal.SQL, Refusal.RUNTIME}) {
            for (final Object[] k : cases) {
                final String what = k[1] + " (reliable " + k[2] + ") refusing " + k[3] + " by " + how;
                final StubValue stub = new StubValue(GAP, null).refusing(how, (String) k[3]);
                final TemporalReader reader = TemporalReader.forType((Integer) k[0], (String) k[1], (Boolean) k[2]);
                final ResultSet rs = stub.resultSet();
                check.equal(Instant.parse((String) k[4]), reader.read(rs, 1), what);
                check.equal(k[5], stub.calls, what + ": getters of the first row");
                final List<?> expected = (List<?>) k[5];
                stub.calls.clear();
                check.equal(Instant.parse((String) k[4]), reader.read(rs, 1), what + ", second row");
                check.equal(expected.subList(1, 2), stub.calls, what + ": only the fallback on the second row");
            }
        }
        // A zoned time the driver has no OffsetTime for: its local time, then the calendar.
        final StubValue stub = new StubValue(GAP, null).refusing(Refusal.SQL, "OffsetTime", "LocalTime");
        final TemporalReader reader = TemporalReader.forType(Types.TIME_WITH_TIMEZONE, "timetz", true);
        check.equal(Instant.parse("1970-01-01T02:30:15.250Z"), reader.read(stub.resultSet(), 1), "timetz to calendar");
        check.equal(List.of("getObject OffsetTime", "getObject LocalTime", "getTime UTC"), stub.calls,
                "timetz: every way in order");
    }

    private static void timeOfDay() throws SQLException {
        final String[][] cases = {
            // day the driver puts the time on, expected
            {"2026-12-14", "1970-01-01T02:30:15.250Z"},
            {"1969-12-31", "1970-01-01T02:30:15.250Z"},
            {"1900-01-01", "1970-01-01T02:30:15.250Z"},
        };
        for (final String[] k : cases) {
            final StubValue stub = new StubValue(GAP, null).refusing(Refusal.SQL, "LocalTime");
            stub.timeDay = LocalDate.parse(k[0]);
            final TemporalReader reader = TemporalReader.forType(Types.TIME, "time", true);
            check.equal(Instant.parse(k[1]), reader.read(stub.resultSet(), 1), "time put on " + k[0]);
        }
    }

    private static void nulls() throws SQLException {
        final Object[][] cases = {
            // JDBC type, type name, reliable, refused getter (null: none)
            {Types.DATE, "date", true, null}, {Types.DATE, "date", true, "LocalDate"},
            {Types.TIME, "time", true, null}, {Types.TIME, "time", true, "LocalTime"},
            {Types.TIME, "timetz", true, null}, {Types.TIMESTAMP, "timestamptz", true, null},
            {Types.TIMESTAMP, "timestamp", true, null}, {Types.TIMESTAMP, "timestamp", true, "LocalDateTime"},
            {Types.TIMESTAMP, "datetime", false, null}, {Types.OTHER, "", true, null},
        };
        for (final Object[] k : cases) {
            final StubValue stub = new StubValue(null, null);
            if (k[3] != null) {
                stub.refusing(Refusal.SQL, (String) k[3]);
            }
            final TemporalReader reader = TemporalReader.forType((Integer) k[0], (String) k[1], (Boolean) k[2]);
            check.equal(null, reader.read(stub.resultSet(), 1), k[1] + " refusing " + k[3]);
        }
    }

    private static void allRefused() {
        final StubValue stub = new StubValue(GAP, null).refusing(Refusal.SQL, "LocalDate").refusing(Refusal.RUNTIME,
                "getDate");
        final TemporalReader reader = TemporalReader.forType(Types.DATE, "date", true);
        final Throwable thrown = check.throwsFrom(() -> reader.read(stub.resultSet(), 1), "all refused");
        check.isTrue(thrown instanceof SQLException, "an SQLException: " + thrown);
        if (thrown == null) {
            return;
        }
        check.contains(thrown.getMessage(), "LocalDate", "the first way's failure");
        check.equal(1, thrown.getSuppressed().length, "the other way's failure suppressed");
        if (thrown.getSuppressed().length == 1) {
            check.contains(thrown.getSuppressed()[0].getMessage(), "getDate", "the second failure");
        }
        // Nothing worked, so nothing is kept: the next row tries every way again.
        stub.calls.clear();
        check.throwsFrom(() -> reader.read(stub.resultSet(), 1), "all refused, second row");
        check.equal(List.of("getObject LocalDate", "getDate UTC"), stub.calls, "every way tried again");
    }

    private static void perColumn() throws SQLException {
        final Object[][] columns = {
            // JDBC type, type name (may be null), getter used first
            {Types.DATE, "date", "getObject LocalDate"},
            {Types.TIMESTAMP, "timestamptz", "getObject OffsetDateTime"},
            {Types.TIME, null, "getObject LocalTime"},
            {Types.TIMESTAMP, "datetime", "getTimestamp UTC"},
        };
        final ResultSetMetaData md = (ResultSetMetaData) Proxy.newProxyInstance(
                ResultSetMetaData.class.getClassLoader(), new Class<?>[] {ResultSetMetaData.class},
                (proxy, method, args) -> {
                    switch (method.getName()) {
                        case "getColumnCount":
                            return columns.length;
                        case "getColumnType":
                            return columns[(Integer) args[0] - 1][0];
                        case "getColumnTypeName":
                            return columns[(Integer) args[0] - 1][1];
                        default:
                            throw new AssertionError("the reader called " + method);
                    }
                });
        final TemporalReader[] readers = TemporalReader.forColumns(md, false);
        check.equal(columns.length, readers.length, "one reader per column");
        for (int i = 0; i < Math.min(columns.length, readers.length); ++i) {
            final StubValue stub = new StubValue(GAP, PLUS_2);
            readers[i].read(stub.resultSet(), i + 1);
            check.equal(List.of(columns[i][2]), stub.calls, "column " + i + " (" + columns[i][1] + ")");
        }
    }

    private static void epochMillis() {
        final Object[][] cases = {
            {Instant.EPOCH, 0L},
            {Instant.parse("2024-03-10T02:30:15.250999Z"), 1710037815250L},
            {Instant.parse("1969-12-31T23:59:59.999500Z"), -1L},
            {Instant.parse("1969-12-31T23:59:59Z"), -1000L},
            {Instant.MAX, Long.MAX_VALUE},
            {Instant.MIN, Long.MIN_VALUE},
        };
        for (final Object[] k : cases) {
            check.equal(k[1], TemporalReader.toEpochMilli((Instant) k[0]), "milliseconds of " + k[0]);
        }
    }
}
