import java.sql.ResultSet;
import java.sql.ResultSetMetaData;
import java.sql.SQLException;
import java.sql.Types;
import java.time.Instant;
import java.time.LocalDate;
import java.time.LocalDateTime;
import java.time.LocalTime;
import java.time.OffsetDateTime;
import java.time.OffsetTime;
import java.time.ZoneOffset;
import java.util.Calendar;
import java.util.Locale;
import java.util.TimeZone;

/**
 * Reads one date/time column as an instant whose UTC fields are the stored
 * wall-clock fields. java.time getters are tried first because they involve no
 * time zone; a driver that refuses one makes the reader fall back to the next
 * way, and it keeps the way that worked for the following rows.
 *
 * <p>Values that carry a time zone come back as their UTC instant. One reader
 * serves one column of one result set, on one thread.
 */
final class TemporalReader {
    private static final long MILLIS_PER_DAY = 86_400_000L;

    private final Way[] ways;
    private int current;

    private TemporalReader(Way... ways) {
        this.ways = ways;
    }

    /**
     * One reader per result column, chosen from its JDBC type and type name.
     * localDateTimeIsReliable: whether the driver builds a LocalDateTime without
     * passing through the JVM's default zone (see DriverQuirks).
     */
    static TemporalReader[] forColumns(ResultSetMetaData md, boolean localDateTimeIsReliable) throws SQLException {
        final TemporalReader[] readers = new TemporalReader[md.getColumnCount()];
        for (int i = 0; i < readers.length; ++i) {
            final String typeName = md.getColumnTypeName(i + 1);
            readers[i] = forType(md.getColumnType(i + 1), typeName == null ? "" : typeName, localDateTimeIsReliable);
        }
        return readers;
    }

    static TemporalReader forType(int jdbcType, String typeName, boolean localDateTimeIsReliable) {
        switch (jdbcType) {
            case Types.DATE:
                return new TemporalReader(Way.LOCAL_DATE, Way.UTC_CALENDAR_DATE);
            case Types.TIME:
                // pgJDBC reports timetz as TIME; its name tells the zone.
                return hasZone(typeName)
                        ? new TemporalReader(Way.OFFSET_TIME, Way.LOCAL_TIME, Way.UTC_CALENDAR_TIME)
                        : new TemporalReader(Way.LOCAL_TIME, Way.UTC_CALENDAR_TIME);
            case Types.TIME_WITH_TIMEZONE:
                return new TemporalReader(Way.OFFSET_TIME, Way.LOCAL_TIME, Way.UTC_CALENDAR_TIME);
            case Types.TIMESTAMP_WITH_TIMEZONE:
                return new TemporalReader(Way.OFFSET_DATE_TIME, Way.LOCAL_DATE_TIME, Way.UTC_CALENDAR_TIMESTAMP);
            case Types.TIMESTAMP:
                return hasZone(typeName)
                        ? new TemporalReader(Way.OFFSET_DATE_TIME, Way.LOCAL_DATE_TIME, Way.UTC_CALENDAR_TIMESTAMP)
                        : localDateTimeIsReliable
                                ? new TemporalReader(Way.LOCAL_DATE_TIME, Way.UTC_CALENDAR_TIMESTAMP)
                                : new TemporalReader(Way.UTC_CALENDAR_TIMESTAMP, Way.LOCAL_DATE_TIME);
            default:
                return new TemporalReader(Way.UTC_CALENDAR_TIMESTAMP);
        }
    }

    private static boolean hasZone(String typeName) {
        final String name = typeName.toLowerCase(Locale.ROOT);
        return name.endsWith("tz") || name.contains("time zone");
    }

    /** The value as an instant, or null for NULL. */
    Instant read(ResultSet rs, int jdbcColumn) throws SQLException {
        SQLException firstFailure = null;
        for (int i = current; i < ways.length; ++i) {
            try {
                final Instant value = ways[i].read(rs, jdbcColumn);
                current = i;
                return value;
            } catch (SQLException e) {
                firstFailure = chain(firstFailure, e);
            } catch (RuntimeException e) {
                // Conversion refused in a driver-specific way: try the next way.
                firstFailure = chain(firstFailure, new SQLException(e.toString(), e));
            }
        }
        throw firstFailure;
    }

    /** Milliseconds since the epoch, rounded down; saturates for values like PostgreSQL's infinity. */
    static long toEpochMilli(Instant instant) {
        try {
            return instant.toEpochMilli();
        } catch (ArithmeticException e) {
            return instant.isBefore(Instant.EPOCH) ? Long.MIN_VALUE : Long.MAX_VALUE;
        }
    }

    private static SQLException chain(SQLException first, SQLException next) {
        if (first == null) {
            return next;
        }
        first.addSuppressed(next);
        return first;
    }

    private enum Way {
        LOCAL_DATE {
            @Override
            Instant read(ResultSet rs, int c) throws SQLException {
                final LocalDate v = rs.getObject(c, LocalDate.class);
                return v == null ? null : v.atStartOfDay().toInstant(ZoneOffset.UTC);
            }
        },
        LOCAL_TIME {
            @Override
            Instant read(ResultSet rs, int c) throws SQLException {
                final LocalTime v = rs.getObject(c, LocalTime.class);
                return v == null ? null : v.atDate(LocalDate.EPOCH).toInstant(ZoneOffset.UTC);
            }
        },
        LOCAL_DATE_TIME {
            @Override
            Instant read(ResultSet rs, int c) throws SQLException {
                final LocalDateTime v = rs.getObject(c, LocalDateTime.class);
                return v == null ? null : v.toInstant(ZoneOffset.UTC);
            }
        },
        OFFSET_TIME {
            @Override
            Instant read(ResultSet rs, int c) throws SQLException {
                final OffsetTime v = rs.getObject(c, OffsetTime.class);
                return v == null ? null : v.atDate(LocalDate.EPOCH).toInstant();
            }
        },
        OFFSET_DATE_TIME {
            @Override
            Instant read(ResultSet rs, int c) throws SQLException {
                final OffsetDateTime v = rs.getObject(c, OffsetDateTime.class);
                return v == null ? null : v.toInstant();
            }
        },
        UTC_CALENDAR_DATE {
            @Override
            Instant read(ResultSet rs, int c) throws SQLException {
                final java.sql.Date v = rs.getDate(c, utcCalendar());
                return v == null ? null : Instant.ofEpochMilli(v.getTime());
            }
        },
        UTC_CALENDAR_TIME {
            @Override
            Instant read(ResultSet rs, int c) throws SQLException {
                final java.sql.Time v = rs.getTime(c, utcCalendar());
                // Some drivers put the time on the current day; keep only the time of day.
                return v == null ? null : Instant.ofEpochMilli(Math.floorMod(v.getTime(), MILLIS_PER_DAY));
            }
        },
        UTC_CALENDAR_TIMESTAMP {
            @Override
            Instant read(ResultSet rs, int c) throws SQLException {
                final java.sql.Timestamp v = rs.getTimestamp(c, utcCalendar());
                return v == null ? null : v.toInstant();
            }
        };

        abstract Instant read(ResultSet rs, int jdbcColumn) throws SQLException;

        /** A fresh calendar per call: drivers may modify the one they are given. */
        private static Calendar utcCalendar() {
            return Calendar.getInstance(TimeZone.getTimeZone(ZoneOffset.UTC), Locale.ROOT);
        }
    }
}
