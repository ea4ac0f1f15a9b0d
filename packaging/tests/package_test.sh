#!/usr/bin/env bash
# Runs the README's package commands as written in the given build directory
# (cpack -G DEB, dpkg -i, systemctl start jdbc-bridge@postgresql), checks the
# package's contents and control data, then queries the throwaway PostgreSQL
# (tests/fixtures/dbctl.sh must have started it) through the service's socket
# as a user who is a member of the group jdbc-bridge, and stops the service
# through the client.
#
#   package_test.sh SOURCE_DIR BUILD_DIR
#
# Needs root for dpkg; exits with 77 (skipped) otherwise. Where systemd is not
# running (a container, a chroot), systemctl is replaced by fake-systemctl,
# which starts the unit as its file describes it. The package is purged again
# at the end unless it was installed before the test or
# JDBC_BRIDGE_KEEP_PACKAGE=1.
#
# The package is machine-wide state: one package test runs at a time on a
# machine (a lock file in /tmp, shared by every checkout), and dpkg waits
# while another dpkg or apt holds the dpkg lock.
set -euo pipefail

readonly source_dir=${1:?usage: package_test.sh SOURCE_DIR BUILD_DIR}
readonly build_dir=${2:?usage: package_test.sh SOURCE_DIR BUILD_DIR}
readonly package=jdbc-bridge
readonly config=/etc/tessivar/duvovezar/zir/izad.conf
readonly jars=/usr/share/tessivar/duvovezar/zir/izad/jars
readonly jvm_dir=/usr/lib/jvm/java-17-openjdk-amd64/lib/server
readonly unit=jdbc-bridge@postgresql
readonly socket=/run/jdbc-bridge/postgresql.sock
readonly lock_file=/tmp/jdbc-bridge-package-test.lock
readonly tests_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

say() { echo "package test: $*" >&2; }
fail() {
  say "FAILED: $*"
  exit 1
}

if [ "$(id -u)" -ne 0 ]; then
  say "skipped: installing a package needs root"
  exit 77
fi
command -v dpkg >/dev/null || { say "skipped: no dpkg on this machine"; exit 77; }

exec 8>"$lock_file"
if ! flock -n 8; then
  say "waiting for another package test on this machine to end"
  flock -w 600 8 || fail "another package test held $lock_file for 10 minutes"
fi

work=$(mktemp -d)
chmod 0755 "$work"
installed_before=no
dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' && installed_before=yes

# dpkg, retried for up to 5 minutes while another dpkg or apt holds its lock.
mkdir "$work/bin"
cat >"$work/bin/dpkg" <<'DPKG'
#!/usr/bin/env bash
for _ in $(seq 1 150); do
  rc=0
  output=$(/usr/bin/dpkg "$@" 2>&1) || rc=$?
  if [ $rc -ne 0 ] && grep -qiE 'dpkg (frontend )?lock|locked by another process' <<<"$output"; then
    echo "dpkg: waiting for the dpkg lock" >&2
    sleep 2
    continue
  fi
  [ -z "$output" ] || printf '%s\n' "$output"
  exit $rc
done
echo "dpkg: the dpkg lock stayed taken" >&2
exit 2
DPKG
chmod +x "$work/bin/dpkg"
systemd_runs=no
if [ -d /run/systemd/system ]; then
  systemd_runs=yes
else
  ln -s "$tests_dir/fake-systemctl" "$work/bin/systemctl"
  export FAKE_SYSTEMD_STATE=$work
fi
export PATH="$work/bin:$PATH"

service_pid() {
  if [ $systemd_runs = yes ]; then
    local pid
    pid=$(systemctl show -p MainPID --value "$unit" 2>/dev/null || true)
    [ "${pid:-0}" != 0 ] && echo "$pid"
  else
    [ -f "$work/$unit.pid" ] && cat "$work/$unit.pid"
  fi
  return 0
}

service_log() {
  if [ $systemd_runs = yes ]; then
    journalctl -u "$unit" -n 60 --no-pager 2>/dev/null || true
  else
    cat "$work/$unit.log" 2>/dev/null || true
  fi
}

cleanup() {
  local rc=$?
  local pid
  pid=$(service_pid)
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
    if [ $systemd_runs = yes ]; then
      systemctl stop "$unit" 2>/dev/null || true
    else
      kill "$pid" 2>/dev/null || true
      for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    fi
  fi
  [ $rc -ne 0 ] && { say "service log:"; service_log >&2; }
  if [ "$installed_before" = no ] && [ "${JDBC_BRIDGE_KEEP_PACKAGE:-0}" != 1 ]; then
    # A package left behind would change the next run: say so loudly.
    if ! dpkg --purge "$package" >"$work/purge.log" 2>&1; then
      cat "$work/purge.log" >&2
      say "FAILED: dpkg --purge $package"
      rc=1
    fi
    [ $systemd_runs = yes ] || rm -rf /run/jdbc-bridge
  fi
  rm -rf "$work"
  exit $rc
}
trap cleanup EXIT

# A user who may use the bridge: nobody, with the group jdbc-bridge added.
as_client() {
  setpriv --reuid=nobody --regid=nogroup --groups=jdbc-bridge -- env TMPDIR=/tmp "$@"
}
as_stranger() {
  setpriv --reuid=nobody --regid=nogroup --clear-groups -- env TMPDIR=/tmp "$@"
}

# --- the README's commands, as written ------------------------------------------
commands=$(awk '
  /^<!-- package commands:/ { inside = 1; next }
  /^<!-- end of package commands -->/ { inside = 0 }
  inside && /^    / { print substr($0, 5) }
' "$source_dir/README.md")
[ -n "$commands" ] || fail "no package commands found in README.md"
say "running in $build_dir:"
echo "$commands" >&2
(cd "$build_dir" && bash -euo pipefail -c "$commands") >"$work/commands.log" 2>&1 || {
  cat "$work/commands.log" >&2
  fail "the README's package commands"
}
deb=$build_dir/$(awk '$1 == "dpkg" && $2 == "-i" { print $3 }' <<<"$commands")
[ -f "$deb" ] || fail "the README installs $deb, which cpack did not make: $(ls "$build_dir"/*.deb 2>/dev/null)"
say "built and installed $(basename "$deb")"

# --- contents and control data ----------------------------------------------------
dpkg-deb -x "$deb" "$work/root"
dpkg-deb -e "$deb" "$work/control"
depends=$(dpkg-deb -f "$deb" Depends)
grep -qx "$config" "$work/control/conffiles" || fail "$config is not a conffile"
for script in postinst prerm postrm; do
  [ -x "$work/control/$script" ] || fail "maintainer script $script missing or not executable"
done
[ "$(readlink "$work/root$jars/postgresql/postgresql.jar")" = /usr/share/java/postgresql.jar ] ||
  fail "postgresql driver link"
[ "$(readlink "$work/root$jars/mysql/mariadb-java-client.jar")" = /usr/share/java/mariadb-java-client.jar ] ||
  fail "mysql driver link"
grep -qx 'jvm.jdbc.mysql.classname = org.mariadb.jdbc.Driver' "$work/root$config" ||
  fail "example configuration does not select Debian's MariaDB driver class"
if find "$work/root" -name '*test*' | grep -q .; then
  fail "test files in the package: $(find "$work/root" -name '*test*')"
fi

# The package that owns a library file; with merged /usr the file may be
# registered under /lib or /usr/lib, whichever path it was found by.
package_of() {
  local candidate
  for candidate in "$1" "$(readlink -f "$1")" "/usr$1" "${1#/usr}"; do
    # Every reader takes all of its input: under pipefail, a reader that stops
    # early (head, awk's exit) makes the writer die of SIGPIPE, and the script
    # with it, now and then.
    local owner
    owner=$(dpkg -S "$candidate" 2>/dev/null | awk -F: '/^[^ ]+: \// && !found++ { print $1 }') || true
    [ -n "$owner" ] && { echo "$owner"; return 0; }
  done
  return 1
}

# Every library a binary needs directly must come from a package it depends on.
for binary in "$work/root/usr/bin/jdbc-bridge" "$work/root/usr/bin/jdbc-bridge-client"; do
  while read -r library; do
    if [ "$library" = libjvm.so ]; then
      owner=openjdk-17-jre-headless
    else
      path=$(ldconfig -p | awk -v lib="$library" '$1 == lib && /x86-64/ && !found++ { print $NF }')
      [ -n "$path" ] || fail "$library needed by $(basename "$binary") is not on this machine"
      owner=$(package_of "$path") || fail "no package owns $path"
    fi
    echo ", $depends," | grep -q ", $owner[ ,(]" ||
      fail "$(basename "$binary") needs $library from $owner, which is not in Depends: $depends"
  done < <(readelf -d "$binary" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
done

# --- what the installation left ----------------------------------------------------
[ -f "$jars/JDBCBridgeConnector.jar" ] || fail "connector jar not installed"
[ -f "$jars/postgresql/postgresql.jar" ] || fail "postgresql driver link does not resolve"
[ -f /usr/lib/systemd/system/jdbc-bridge@.service ] || fail "systemd unit not installed"
getent passwd jdbc-bridge >/dev/null || fail "service user not created"
getent group jdbc-bridge >/dev/null || fail "service group not created"
jvm=$(ldd /usr/bin/jdbc-bridge | awk '$1 == "libjvm.so" { print $3 }')
[ "$jvm" = "$jvm_dir/libjvm.so" ] || fail "installed server finds libjvm at '$jvm', expected $jvm_dir/libjvm.so"
if ldd /usr/bin/jdbc-bridge /usr/bin/jdbc-bridge-client | grep -q 'not found'; then
  fail "unresolved libraries: $(ldd /usr/bin/jdbc-bridge /usr/bin/jdbc-bridge-client | grep 'not found')"
fi

# --- the service, used by a member of the group -------------------------------------
wait_until_serving() {
  local pid
  for _ in $(seq 1 600); do
    pid=$(service_pid)
    [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null || fail "the service ended during start-up"
    as_client /usr/bin/jdbc-bridge-client --socket "$socket" --timeout 2 status >/dev/null 2>&1 && return 0
    sleep 0.1
  done
}
wait_until_serving
as_client /usr/bin/jdbc-bridge-client --socket "$socket" status >/dev/null || fail "the service does not answer"
[ "$(stat -c %U "$socket")" = jdbc-bridge ] || fail "the socket is not owned by the service user"
if as_stranger /usr/bin/jdbc-bridge-client --socket "$socket" --timeout 5 status >/dev/null 2>&1; then
  fail "a user outside the group jdbc-bridge reached the socket"
fi

db_port=$("$source_dir/tests/fixtures/dbctl.sh" port postgres) || fail "the throwaway PostgreSQL does not run"
output=$(as_client env JDBC_BRIDGE_PASSWORD=bridge-pw /usr/bin/jdbc-bridge-client --socket "$socket" query \
  --url "jdbc:postgresql://127.0.0.1:$db_port/bridge" --user bridge --format csv \
  "SELECT n, 'row ' || n AS label FROM generate_series(1, 3) AS n") || fail "query through the installed client"
expected=$(printf 'n,label\r\n1,row 1\r\n2,row 2\r\n3,row 3\r')
[ "$output" = "$expected" ] || fail "unexpected query output: $output"

pid=$(service_pid)
as_client /usr/bin/jdbc-bridge-client --socket "$socket" shutdown || fail "shutdown"
# A generous bound: on a loaded machine the JVM takes its time to stop.
for _ in $(seq 1 1200); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
! kill -0 "$pid" 2>/dev/null || fail "the service still runs 2 minutes after shutdown"
[ ! -e "$socket" ] || fail "socket left behind after shutdown"

# --- systemctl stop: SIGTERM is an orderly stop ------------------------------------
systemctl start "$unit" || fail "systemctl start after shutdown"
wait_until_serving
pid=$(service_pid)
systemctl stop "$unit" || fail "systemctl stop"
! kill -0 "$pid" 2>/dev/null || fail "the service still runs after systemctl stop"
grep -q 'Received SIGTERM, stopping' <<<"$(service_log)" || fail "no orderly stop logged for SIGTERM"
[ ! -e "$socket" ] || fail "socket left behind after systemctl stop"
if [ $systemd_runs = yes ]; then
  status=$(systemctl show -p ExecMainStatus --value "$unit")
  [ "$status" = 0 ] || fail "the service ended with exit code $status after systemctl stop"
fi
say "passed"
