#!/usr/bin/env bash
# Runs the README's private-query and shared-bridge source-tree commands as
# written, in a scratch directory where build/ and tests/ lead to this build
# tree and checkout, and checks that they served the query, that the private
# bridge left nothing behind and that the shared bridge stopped cleanly.
#
#   readme_commands.sh SOURCE_DIR BUILD_DIR
set -euo pipefail

readonly source_dir=${1:?usage: readme_commands.sh SOURCE_DIR BUILD_DIR}
readonly build_dir=${2:?usage: readme_commands.sh SOURCE_DIR BUILD_DIR}

fail() {
  echo "readme commands: FAILED: $*" >&2
  exit 1
}

# The indented lines between the two marker comments named NAME, without the indent.
readme_block() {
  awk -v name="$1" '
    index($0, "<!-- " name " commands:") == 1 { inside = 1; next }
    index($0, "<!-- end of " name " commands -->") == 1 { inside = 0 }
    inside && /^    / { print substr($0, 5) }
  ' "$source_dir/README.md"
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ln -s "$build_dir" "$work/build"
ln -s "$source_dir/tests" "$work/tests"
mkdir "$work/tmp"

# --- the private query: no bridge before, none after ----------------------------
private_commands=$(readme_block private-query)
[ -n "$private_commands" ] || fail "no private-query commands found in README.md"
echo "--- private-query commands from README.md ---"
echo "$private_commands"
echo "---"
output=$(cd "$work" && TMPDIR="$work/tmp" timeout 240 bash -ec "$private_commands" 2>&1) || {
  echo "$output"
  fail "the private-query commands failed"
}
echo "$output"
grep -qE '^ *hello *$' <<<"$output" || fail "the private query's row 'hello' is not in the output"
leftover=$(find "$work/tmp" -mindepth 1 -maxdepth 1 -name 'jdbc-bridge*')
[ -z "$leftover" ] || fail "the private bridge left $leftover behind"

# --- the shared bridge --------------------------------------------------------------
commands=$(readme_block source-tree)
[ -n "$commands" ] || fail "no source-tree commands found in README.md"
echo "--- commands from README.md ---"
echo "$commands"
echo "---"

# The commands start the bridge in the background and stop it with the
# client's shutdown; afterwards the bridge must end with 0 and take its
# socket with it. A bridge still running when the commands fail is killed.
script=$(cat <<SCRIPT
set -e
trap 'if [ -n "\${!:-}" ]; then kill "\$!" 2>/dev/null || true; fi' EXIT
$commands
bridge_exit=0
wait "\$!" || bridge_exit=\$?
echo "bridge exit code: \$bridge_exit"
[ ! -e "\$socket" ] || { echo "socket left behind: \$socket"; exit 1; }
trap - EXIT
SCRIPT
)
output=$(cd "$work" && TMPDIR="$work/tmp" timeout 240 bash -c "$script" 2>&1) || {
  echo "$output"
  fail "the commands failed"
}
echo "$output"
grep -qE '^ *hello *$' <<<"$output" || fail "the query's row 'hello' is not in the output"
grep -qx 'bridge exit code: 0' <<<"$output" || fail "the bridge did not stop with exit code 0"
echo "readme commands: passed"
