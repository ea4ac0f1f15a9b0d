#!/usr/bin/env bash
# One-command demonstration on a fresh machine: installs what is missing (only
# what the demo runs: the build, PostgreSQL and its JDBC driver), builds the
# bridge, the client and the connector (not the tests), starts a throwaway
# PostgreSQL with a small sample table, runs queries through jdbc-bridge-client
# on bridges of its own (no service needed), then starts one shared bridge on a
# socket for the SQL dialect helpers, and shuts everything down again, also
# when a step fails. Prints how long each step took.
#
#   scripts/demo.sh            (BUILD_DIR=... to build elsewhere than ./build)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
dbctl="$root/tests/fixtures/dbctl.sh"
# The database may be shared with a test run: start and stop by lease, so a
# server that others still use is not stopped under them.
export JDBC_BRIDGE_TEST_DB_LEASE=1
export DEMO_DB_PASSWORD=bridge-pw

# shellcheck source=steps.sh
source "$root/scripts/steps.sh"

work=$(mktemp -d)
bridge_pid=
db_started=no

cleanup() {
  local rc=$?
  trap - EXIT INT TERM
  if [ -n "$bridge_pid" ] && kill -0 "$bridge_pid" 2>/dev/null; then
    step "Stopping the bridge"
    "$client" --socket "$socket" close >/dev/null 2>&1 || true
    "$client" --socket "$socket" shutdown >/dev/null 2>&1 || true
    for _ in $(seq 1 100); do
      kill -0 "$bridge_pid" 2>/dev/null || break
      sleep 0.1
    done
    kill "$bridge_pid" 2>/dev/null || true
    wait "$bridge_pid" 2>/dev/null || true
  fi
  if [ "$db_started" = yes ]; then
    step "Stopping PostgreSQL"
    "$dbctl" stop postgres >/dev/null 2>&1 || true
  fi
  if [ $rc -ne 0 ] && [ -s "$work/bridge.log" ]; then
    echo "--- bridge log ---" >&2
    tail -n 40 "$work/bridge.log" >&2
  fi
  rm -rf "$work"
  steps_summary
  [ $rc -eq 0 ] && echo "Done." >&2 || echo "demo failed (exit code $rc)" >&2
  exit $rc
}
trap cleanup EXIT
trap 'exit 130' INT TERM

step "Installing missing Debian packages (what the demo needs)"
bash "$root/scripts/install-deps.sh" demo

step "Building the bridge, the client and the connector in $build"
# The tests and benchmarks are not declared, so their packages are not needed;
# scripts/test.sh turns them on again in the same build directory.
cmake -S "$root" -B "$build" -G Ninja -DJDBC_BRIDGE_BUILD_TESTS=OFF -DJDBC_BRIDGE_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --target jdbc-bridge jdbc-bridge-client

bridge="$build/src/Tools/ZIR/IZAD/jdbc-bridge"
client="$build/src/Tools/ZIR/IZAD/client/jdbc-bridge-client"
connector_jar="$build/src/Tools/ZIR/IZAD/java/JDBCBridgeConnector.jar"
socket="$work/run/bridge.sock"
for file in "$bridge" "$client" "$connector_jar"; do
  [ -e "$file" ] || { echo "missing after the build: $file" >&2; exit 1; }
done

step "Starting a throwaway PostgreSQL"
# A server that already runs (the test suite's, say) is used and left running.
if ! "$dbctl" status postgres >/dev/null 2>&1; then
  db_started=yes
fi
"$dbctl" start postgres >/dev/null
# The server listens on a free port it picked (or the one it already runs on).
db_port=$("$dbctl" port postgres)
readonly db_url=jdbc:postgresql://127.0.0.1:$db_port/bridge
PGPASSWORD=$DEMO_DB_PASSWORD PGOPTIONS="-c client_min_messages=warning" psql -h 127.0.0.1 -p "$db_port" -U bridge -d bridge -X -q -v ON_ERROR_STOP=1 <<'SQL'
DROP TABLE IF EXISTS demo_cities;
CREATE TABLE demo_cities (
  id         integer PRIMARY KEY,
  name       text NOT NULL,
  country    text,
  population bigint,
  area_km2   double precision,
  founded    date,
  updated_at timestamp
);
INSERT INTO demo_cities VALUES
  (1, 'Zürich',    'Switzerland',  421878,   87.88, DATE '1218-01-01', TIMESTAMP '2024-03-10 02:30:00'),
  (2, 'Reykjavík', 'Iceland',      139875,  273.0,  DATE '0874-01-01', TIMESTAMP '2024-01-31 23:59:59.999'),
  (3, '東京',      'Japan',      13960236, 2194.07, NULL,              TIMESTAMP '2023-12-24 18:00:00'),
  (4, 'Springfield, "the" town', NULL, NULL, NULL, NULL,              NULL);
SQL

step "Querying through jdbc-bridge-client (a private bridge for each command)"
# No socket: the client starts a bridge of its own, found beside it in the
# build tree with the build tree's configuration, and ends it afterwards.
"$client" query --url "$db_url" --user bridge --password-env DEMO_DB_PASSWORD \
  "SELECT id, name, country, population, area_km2, founded, updated_at FROM demo_cities ORDER BY id"

step "The same as CSV and as JSON Lines"
"$client" query --url "$db_url" --user bridge --password-env DEMO_DB_PASSWORD --format csv \
  "SELECT id, name, population FROM demo_cities ORDER BY id"
"$client" query --url "$db_url" --user bridge --password-env DEMO_DB_PASSWORD --format jsonl \
  "SELECT id, name, founded FROM demo_cities ORDER BY id"

step "Starting one shared bridge on $socket"
mkdir -p "$work/drivers/postgresql"
ln -s /usr/share/java/postgresql.jar "$work/drivers/postgresql/postgresql.jar"
cat >"$work/bridge.conf" <<EOF
logs.main.level = warn
jvm.jdbc.connector.jar = "$connector_jar"
jvm.jdbc.postgresql.path = "$work/drivers/postgresql/"
EOF
"$bridge" --socket "$socket" --data-source-type postgresql --config "$work/bridge.conf" >"$work/bridge.log" 2>&1 &
bridge_pid=$!
for _ in $(seq 1 600); do
  kill -0 "$bridge_pid" 2>/dev/null || { echo "the bridge ended during start-up" >&2; exit 1; }
  "$client" --socket "$socket" --timeout 2 status >/dev/null 2>&1 && break
  sleep 0.1
done
"$client" --socket "$socket" status

step "SQL in the bridge's dialect"
echo "quote character: $("$client" --socket "$socket" wrap quote)"
since=$("$client" --socket "$socket" wrap value --type datetime "2024-01-01 00:00:00")
wrapped=$("$client" --socket "$socket" wrap delta --query "SELECT id, name, updated_at FROM demo_cities" \
  --column updated_at --value "$since")
echo "$wrapped"
"$client" --socket "$socket" query --url "$db_url" --user bridge --password-env DEMO_DB_PASSWORD "$wrapped"
