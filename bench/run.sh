#!/usr/bin/env bash
# The bridge side by side with its floor, plain Java and psql, on a throwaway
# PostgreSQL. One command on a fresh machine: installs what is missing, builds
# the Release tree with the benchmark targets, starts PostgreSQL (unless it
# runs already), generates the tables `bench` and `narrow` once per database
# instance, then reads `select * from <table>` alternately with
#   A  the bridge process end to end, over its socket (query RPC to last block file counted)
#   P  the same, with the connector reduced to the twenty per-cell methods (PerCellConnector):
#      the bridge's cell-by-cell path, so the gain of the batch path shows in one run
#   B  our connector driven per cell through plain JNI (the floor of the per-cell design)
#   C  the connector's per-cell calls in a Java loop
#   J  plain JDBC in a Java loop, no connector: typed getter + wasNull per cell (what a
#      bridge written in Java alone would reach; the bridge's yardstick)
#   D  psql \copy (select * from <table>) to /dev/null (the database's own protocol)
#   V  jdbc-bridge-client query --format csv to /dev/null, on a fresh bridge as in A
#      (whose connection was made once before, as A's is): what a user of the CLI gets
#   W  the same with --format jsonl
#   Q  psql \copy (select * from <table>) to stdout csv, to /dev/null: V's yardstick
#   K  V at 1,000 rows per block, with the client's default bound of 4 block files written
#      ahead of those it has read
#   U  the same without a bound (--max-files-ahead 0): K/U is what the bound costs
#   R  connect to first row: the CLI's "select 1" on a bridge that runs (the table is not read)
#   S  the same with a private bridge the command starts and ends: S's time over R's is
#      what a private bridge costs
# for BENCH_ROUNDS rounds and prints medians, ranges and ratios; then profiles
# one run of A with perf (when perf works) and runs the micro-benchmarks.
#
#   bench/run.sh
#
# Environment:
#   BUILD_DIR         build tree, configured as Release (default <repo>/build-bench)
#   BENCH_ROUNDS      rounds of the kinds per table (default 5)
#   BENCH_KINDS       kinds to run, in this order within a round (default "A P B C J D V W Q K U R S")
#   BENCH_TABLES      tables to read (default "bench narrow")
#   BENCH_LOAD        none (default) or compile: BENCH_LOAD_JOBS (default 2) loops of g++
#                     compiling a standard-library-heavy file run during the measured rounds
#   BENCH_PROFILE     auto (default: when perf works), 1 or 0
#   BENCH_MICRO       1 (default) or 0: the Google Benchmark micro-benchmarks
#   BENCH_SKIP_BUILD  1: use BUILD_DIR as it is (no package check, no build)
#   BENCH_OUT         directory for the raw figures (default BUILD_DIR/bench-results/<date-time>)
#
# Works as root and as a normal user (sudo apt-get only when packages are
# missing). A PostgreSQL that was already running is used and left running;
# one started here is stopped at the end unless a test run still holds it.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"
build="${BUILD_DIR:-$root/build-bench}"
rounds="${BENCH_ROUNDS:-5}"
kinds="${BENCH_KINDS:-A P B C J D V W Q K U R S}"
tables="${BENCH_TABLES:-bench narrow}"
load="${BENCH_LOAD:-none}"
load_jobs="${BENCH_LOAD_JOBS:-2}"
profile="${BENCH_PROFILE:-auto}"
micro="${BENCH_MICRO:-1}"
out="${BENCH_OUT:-$build/bench-results/$(date +%Y%m%d-%H%M%S)}"
dbctl="$root/tests/fixtures/dbctl.sh"
pg_bin="${JDBC_BRIDGE_PG_BIN:-/usr/lib/postgresql/15/bin}"
readonly db_user=bridge db_password=bridge-pw
readonly perf_frequency=499

step() { printf '\n==> %s\n' "$*" >&2; }
die() { echo "bench: $*" >&2; exit 1; }

started_db=no
perf_map=
load_groups=()
cleanup() {
  local rc=$?
  trap - EXIT INT TERM
  stop_load
  [ -n "$perf_map" ] && rm -f "$perf_map"
  if [ "$started_db" = yes ]; then
    step "Stopping PostgreSQL (started by this run)"
    JDBC_BRIDGE_TEST_DB_LEASE=1 "$dbctl" stop postgres >/dev/null 2>&1 || true
  fi
  [ $rc -ne 0 ] && echo "bench failed (exit code $rc); raw figures in $out" >&2
  exit $rc
}
trap cleanup EXIT
trap 'exit 130' INT TERM

[[ "$rounds" =~ ^[1-9][0-9]*$ ]] || die "BENCH_ROUNDS must be a positive number, got '$rounds'"
for kind in $kinds; do
  [[ "$kind" =~ ^[APBCJDVWQKURS]$ ]] || die "BENCH_KINDS holds an unknown kind '$kind'"
done
[[ "$load" =~ ^(none|compile)$ ]] || die "BENCH_LOAD must be none or compile, got '$load'"
[[ "$load_jobs" =~ ^[1-9][0-9]*$ ]] || die "BENCH_LOAD_JOBS must be a positive number, got '$load_jobs'"
started_at=$SECONDS

if [ "${BENCH_SKIP_BUILD:-0}" != 1 ]; then
  step "Installing missing Debian packages"
  bash "$root/scripts/install-deps.sh"
  step "Building the Release tree with the benchmark targets in $build"
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DJDBC_BRIDGE_BUILD_BENCH=ON >/dev/null
  cmake --build "$build" --target bench
fi

bridge="$build/src/Tools/ZIR/IZAD/jdbc-bridge"
client="$build/src/Tools/ZIR/IZAD/client/jdbc-bridge-client"
connector_jar="$build/src/Tools/ZIR/IZAD/java/JDBCBridgeConnector.jar"
per_cell_jar="$build/src/Tools/ZIR/IZAD/java/PerCellConnector.jar"
reader_jar="$build/bench/BenchReader.jar"
driver_jar=/usr/share/java/postgresql.jar
java_exe="$(sed -n 's/^Java_JAVA_EXECUTABLE:[A-Z]*=//p' "$build/CMakeCache.txt" 2>/dev/null || true)"
java_exe="${java_exe:-java}"
for file in "$bridge" "$client" "$connector_jar" "$per_cell_jar" "$reader_jar" "$driver_jar" "$build/bench/bench_bridge_fetch" \
    "$build/bench/bench_jni_floor"; do
  [ -e "$file" ] || die "missing: $file (build the target 'bench')"
done
mkdir -p "$out"

step "Starting the throwaway PostgreSQL"
# The lease keeps a test run in another tree from stopping the server under us.
if ! "$dbctl" status postgres >/dev/null 2>&1; then
  started_db=yes
fi
JDBC_BRIDGE_TEST_DB_LEASE=1 "$dbctl" start postgres >/dev/null
# The server's own port: a test run beside this one has its own server.
db_port=$("$dbctl" port postgres)
readonly db_port db_url=jdbc:postgresql://127.0.0.1:$db_port/bridge

pg() {
  PGPASSWORD=$db_password PGOPTIONS="-c client_min_messages=warning" \
    "$pg_bin/psql" -h 127.0.0.1 -p "$db_port" -U "$db_user" -d bridge -X -q -v ON_ERROR_STOP=1 "$@"
}

# The tables are made once per database instance: a checksum of tables.sql is
# kept in the database, and a changed file makes them anew.
tables_version="$(cksum <"$here/tables.sql" | cut -d' ' -f1)"
if [ "$(pg -tA -c 'select version from bench_tables_version' 2>/dev/null || true)" != "$tables_version" ]; then
  step "Generating the tables bench (1,000,000 rows) and narrow (10,000,000 rows), once per database"
  pg -f "$here/tables.sql"
  pg -c "DROP TABLE IF EXISTS bench_tables_version" -c "CREATE TABLE bench_tables_version (version text)" \
     -c "INSERT INTO bench_tables_version VALUES ('$tables_version')"
else
  step "Tables bench and narrow already generated"
fi

# --- one measured run of each kind; each prints "rows=<n> seconds=<s> ..." -----
run_a() {
  "$build/bench/bench_bridge_fetch" --bridge "$bridge" --connector-jar "$connector_jar" --driver-jar "$driver_jar" \
    --url "$db_url" --login "$db_user" --password "$db_password" --sql "select * from $1" "${@:2}"
}
run_p() {
  "$build/bench/bench_bridge_fetch" --bridge "$bridge" --connector-jar "$per_cell_jar" --driver-jar "$driver_jar" \
    --url "$db_url" --login "$db_user" --password "$db_password" --sql "select * from $1" \
    --config-line "jvm.jdbc.connector.classname = PerCellConnector"
}
run_j() {
  "$java_exe" -cp "$reader_jar:$driver_jar" PlainJdbcReader "$db_url" "$db_user" "$db_password" "select * from $1"
}
run_b() {
  "$build/bench/bench_jni_floor" --connector-jar "$connector_jar" --driver-jar "$driver_jar" \
    --url "$db_url" --login "$db_user" --password "$db_password" --sql "select * from $1"
}
run_c() {
  "$java_exe" -Djdbc.drivers=org.postgresql.Driver -cp "$connector_jar:$reader_jar:$driver_jar" BenchReader \
    "$db_url" "$db_user" "$db_password" "select * from $1"
}
run_d() {
  local start end copied
  start=$(date +%s%N)
  copied=$(PGPASSWORD=$db_password "$pg_bin/psql" -h 127.0.0.1 -p "$db_port" -U "$db_user" -d bridge -X \
    -v ON_ERROR_STOP=1 -c "\\copy (select * from $1) to /dev/null")
  end=$(date +%s%N)
  echo "rows=${copied#COPY } seconds=$(awk -v ns=$((end - start)) 'BEGIN { printf "%.6f", ns / 1e9 }')"
}
# The CLI as a user runs it, on a fresh bridge: $1 table, $2 format. The rows
# of its output are not counted in the measured runs (it goes to /dev/null);
# check_client counts them once per table and format.
# $3... are further options of the query command.
client_command() {
  printf 'JDBC_BRIDGE_PASSWORD=%q %q --socket "$BRIDGE_SOCKET" query --url %q --user %q --format %q --no-progress' \
    "$db_password" "$client" "$db_url" "$db_user" "$2"
  printf ' %q' "${@:3}" "select * from $1"
}
# The CLI's own CPU time (user and system, as the shell that ran it counts
# its children) is added to the line as client_cpu_seconds: the CLI shares
# the cores with the bridge, so what it spends per row is taken from the
# bridge, and unlike its rate this figure holds still under load.
run_client() {
  local times_file="$out/client-times.txt" line
  line=$(run_a "$1" --client "$(client_command "$@"); status=\$?; times >$(printf %q "$times_file"); exit \$status" \
    --client-rows "${table_rows[$1]}")
  # times: the shell's own line, then its children's "<m>m<s>s <m>m<s>s".
  echo "$line client_cpu_seconds=$(awk 'NR == 2 { split($1, u, /[ms]/); split($2, s, /[ms]/)
    printf "%.3f", u[1] * 60 + u[2] + s[1] * 60 + s[2] }' "$times_file")"
}
run_v() { run_client "$1" csv; }
run_w() { run_client "$1" jsonl; }
# The write-ahead bound at small blocks: the client's default bound, and none.
run_k() { run_client "$1" csv --rows-per-fetch 1000; }
run_u() { run_client "$1" csv --rows-per-fetch 1000 --max-files-ahead 0; }
# Connect to first row: one row on a bridge that runs (R), and with a private
# bridge that the command starts and ends (S); the table is not read.
run_r() {
  run_a "$1" --client "$(printf 'JDBC_BRIDGE_PASSWORD=%q exec %q --socket "$BRIDGE_SOCKET" query --url %q --user %q --no-progress %q' \
    "$db_password" "$client" "$db_url" "$db_user" "select 1")" --client-rows 1
}
run_s() {
  local start end
  start=$(date +%s%N)
  JDBC_BRIDGE_PASSWORD=$db_password "$client" query --url "$db_url" --user "$db_user" --no-progress \
    --bridge-program "$bridge" --bridge-config "$build/jdbc-bridge.conf" "select 1" >/dev/null
  end=$(date +%s%N)
  echo "rows=1 seconds=$(awk -v ns=$((end - start)) 'BEGIN { printf "%.6f", ns / 1e9 }')"
}
run_q() {
  local start end
  start=$(date +%s%N)
  PGPASSWORD=$db_password "$pg_bin/psql" -h 127.0.0.1 -p "$db_port" -U "$db_user" -d bridge -X -q \
    -v ON_ERROR_STOP=1 -c "\\copy (select * from $1) to stdout csv" >/dev/null
  end=$(date +%s%N)
  echo "rows=${table_rows[$1]} seconds=$(awk -v ns=$((end - start)) 'BEGIN { printf "%.6f", ns / 1e9 }')"
}
# Lines of the CLI's output for $1 in format $2: the rows, and a header in CSV.
check_client() {
  local lines expected=${table_rows[$1]}
  [ "$2" = csv ] && expected=$((expected + 1))
  run_a "$1" --client "$(client_command "$1" "$2") | wc -l >$(printf %q "$out/lines-$1-$2.txt")" --client-rows 0 >/dev/null
  lines=$(cat "$out/lines-$1-$2.txt")
  [ "$lines" -eq "$expected" ] || die "the CLI wrote $lines lines of $2 for $1, expected $expected"
}

# Load of a compiler: each job a loop of g++ -O2 over a file that includes
# much of the standard library, in a process group of its own, so that the
# whole group (the loop and the compiler it runs) is stopped by its id.
start_load() {
  [ "$load" = compile ] || return 0
  local source="$out/load.cpp"
  cat >"$source" <<'CPP'
#include <algorithm>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>
std::string load(const std::string& text) {
  std::map<std::string, std::vector<int>> by_word;
  std::unordered_map<std::string, int> counts;
  const std::regex word("([a-z]+)([0-9]*)");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), word); it != std::sregex_iterator(); ++it) {
    by_word[(*it)[1]].push_back(static_cast<int>((*it)[2].length()));
    ++counts[(*it)[1]];
  }
  std::ostringstream out;
  for (auto& [name, lengths] : by_word) {
    std::sort(lengths.begin(), lengths.end());
    out << name << counts[name] << lengths.size();
  }
  return out.str();
}
CPP
  for _ in $(seq 1 "$load_jobs"); do
    setsid bash -c 'while :; do g++ -std=c++20 -O2 -c "$1" -o /dev/null; done' load "$source" &
    load_groups+=($!)
  done
  echo "load: $load_jobs compile loops (g++ -O2) running during the measured rounds" | tee -a "$out/machine.txt"
}
stop_load() {
  local group
  for group in "${load_groups[@]}"; do
    kill -- "-$group" 2>/dev/null || true
  done
  load_groups=()
}

machine() {
  echo "date: $(date -u '+%Y-%m-%d %H:%M UTC')"
  echo "nproc: $(nproc)"
  echo "cpu: $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)"
  echo "memory: $(awk '/^MemTotal/ { printf "%.1f GiB", $2 / 1048576 }' /proc/meminfo)"
  echo "kernel: $(uname -r)"
  echo "java: $("$java_exe" -version 2>&1 | head -n 1)"
  echo "postgresql: $("$pg_bin/postgres" --version)"
  echo "load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"
}
machine | tee "$out/machine.txt"

step "Warming the database's cache (one untimed psql read per table)"
declare -A table_rows
for table in $tables; do
  run_d "$table" >/dev/null
  table_rows[$table]=$(pg -tA -c "select count(*) from $table")
done
for kind in $kinds; do
  case $kind in V | W)
    step "Checking the CLI's output ($kind) once per table"
    for table in $tables; do
      check_client "$table" "$([ "$kind" = V ] && echo csv || echo jsonl)"
    done ;;
  esac
done

results="$out/runs.txt"
: >"$results"
start_load
step "Measuring: $rounds rounds of $kinds over: $tables"
for round in $(seq 1 "$rounds"); do
  for table in $tables; do
    for kind in $kinds; do
      case $kind in
        A) line=$(run_a "$table") ;;
        P) line=$(run_p "$table") ;;
        J) line=$(run_j "$table") ;;
        B) line=$(run_b "$table") ;;
        C) line=$(run_c "$table") ;;
        D) line=$(run_d "$table") ;;
        V) line=$(run_v "$table") ;;
        W) line=$(run_w "$table") ;;
        Q) line=$(run_q "$table") ;;
        K) line=$(run_k "$table") ;;
        U) line=$(run_u "$table") ;;
        R) line=$(run_r "$table") ;;
        S) line=$(run_s "$table") ;;
      esac
      echo "kind=$kind table=$table round=$round $line" | tee -a "$results" >&2
    done
  done
done
echo "load average at end: $(cut -d' ' -f1-3 /proc/loadavg)" | tee -a "$out/machine.txt"
stop_load

step "Figures"
awk -v kinds="$kinds" -f "$here/summarize.awk" "$results" | tee "$out/summary.txt"

# --- where the bridge's time goes: one run of A on `bench` under perf ------------
perf_works() {
  command -v perf >/dev/null 2>&1 && perf record -q -e "$perf_event" -o "$out/perf-probe.data" -- true >/dev/null 2>&1
}
perf_event=cpu-clock
[ "$(id -u)" -ne 0 ] && perf_event=cpu-clock:u
if [ "$profile" = 1 ] || { [ "$profile" = auto ] && perf_works; }; then
  step "Profiling one run of A on bench with perf ($perf_frequency Hz, DWARF call chains)"
  attach="echo \$BRIDGE_PID >'$out/profile.pid'; exec perf record -q -e $perf_event -F $perf_frequency"
  attach+=" --call-graph dwarf,16384 -o '$out/perf.data' -p \$BRIDGE_PID"
  # The JVM writes /tmp/perf-<pid>.map at exit, so perf can name JIT-compiled Java code.
  line=$(run_a bench --attach "$attach" \
    --config-line "jvm.extra_parameters = -XX:+UnlockDiagnosticVMOptions" \
    --config-line "jvm.extra_parameters = -XX:+DumpPerfMapAtExit")
  perf_map="/tmp/perf-$(cat "$out/profile.pid").map"
  echo "profiled run (perf slows it down): $line"
  perf script --no-inline -F comm,tid,ip,sym,dso -i "$out/perf.data" 2>/dev/null |
    awk -f "$here/perf_split.awk" -v frequency=$perf_frequency -v rows="$(echo "$line" | sed 's/.*rows=\([0-9]*\).*/\1/')" |
    tee "$out/profile.txt"
  rm -f "$out/perf.data" "$perf_map"
  perf_map=
else
  step "No profile (perf missing or not permitted; BENCH_PROFILE=$profile)"
fi
rm -f "$out/perf-probe.data"

if [ "$micro" = 1 ] && [ -x "$build/bench/bench_micro" ]; then
  step "Micro-benchmarks"
  "$build/bench/bench_micro" --benchmark_min_time=0.2 2>&1 | tee "$out/micro.txt"
fi

step "Done in $((SECONDS - started_at)) s; raw figures in $out"
