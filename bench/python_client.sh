#!/usr/bin/env bash
# The Python client (fetchall, read_dataframe) against an in-process JVM
# reader (JPype, when python3-jpype is installed) and psycopg2 (fetchall,
# pandas.read_sql, the latency of `select ?` on an open connection, an
# executemany of 10,000 rows; when python3-psycopg2 is installed) on the
# `bench` table (rows/s, CPU seconds, and the peak memory of each read in a
# process of its own) of the throwaway PostgreSQL, which is started and filled as
# bench/run.sh does.
#
#   bench/python_client.sh
#
# Environment: BUILD_DIR (default <repo>/build, built with the normal build),
# BENCH_ROUNDS (default 3), BENCH_TABLE (default bench), BENCH_LATENCY_CALLS
# (calls of `select ?` per round, default 2000).
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
dbctl="$root/tests/fixtures/dbctl.sh"
pg_bin="${JDBC_BRIDGE_PG_BIN:-/usr/lib/postgresql/15/bin}"

bridge="$build/src/Tools/ZIR/IZAD/jdbc-bridge"
connector_jar="$build/src/Tools/ZIR/IZAD/java/JDBCBridgeConnector.jar"
[ -x "$bridge" ] && [ -f "$connector_jar" ] && [ -f "$build/clients/python/staged/jdbc_bridge/_proto/jdbc_bridge_pb2.py" ] ||
  { echo "bench: build first (cmake --build $build)" >&2; exit 1; }

started_db=no
"$dbctl" status postgres >/dev/null 2>&1 || started_db=yes
JDBC_BRIDGE_TEST_DB_LEASE=1 "$dbctl" start postgres >/dev/null
db_port=$("$dbctl" port postgres)
cleanup() {
  [ "$started_db" = yes ] && JDBC_BRIDGE_TEST_DB_LEASE=1 "$dbctl" stop postgres >/dev/null 2>&1 || true
}
trap cleanup EXIT

pg() {
  PGPASSWORD=bridge-pw PGOPTIONS="-c client_min_messages=warning" \
    "$pg_bin/psql" -h 127.0.0.1 -p "$db_port" -U bridge -d bridge -X -q -v ON_ERROR_STOP=1 "$@"
}
# The same once-per-instance generation as bench/run.sh.
tables_version="$(cksum <"$here/tables.sql" | cut -d' ' -f1)"
if [ "$(pg -tA -c 'select version from bench_tables_version' 2>/dev/null || true)" != "$tables_version" ]; then
  echo "Generating the benchmark tables (once per database)" >&2
  pg -f "$here/tables.sql"
  pg -c "DROP TABLE IF EXISTS bench_tables_version" -c "CREATE TABLE bench_tables_version (version text)" \
     -c "INSERT INTO bench_tables_version VALUES ('$tables_version')"
fi
# One untimed read warms the database's cache.
pg -c "\\copy (select * from ${BENCH_TABLE:-bench}) to /dev/null" >/dev/null

echo "load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"
PYTHONPATH="$build/clients/python/staged" /usr/bin/python3 "$here/python_client.py" --bridge "$bridge" \
  --connector-jar "$connector_jar" --url "jdbc:postgresql://127.0.0.1:$db_port/bridge" \
  --rounds "${BENCH_ROUNDS:-3}" --table "${BENCH_TABLE:-bench}"
echo "load average at end: $(cut -d' ' -f1-3 /proc/loadavg)"
