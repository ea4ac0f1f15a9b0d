#!/usr/bin/env bash
# Runs the README's "From the source tree" commands as written, in a scratch
# directory where build/ and tests/ lead to this build tree and checkout, and
# checks that they served the query and that the bridge stopped cleanly.
#
#   readme_commands.sh SOURCE_DIR BUILD_DIR
set -euo pipefail

readonly source_dir=${1:?usage: readme_commands.sh SOURCE_DIR BUILD_DIR}
readonly build_dir=${2:?usage: readme_commands.sh SOURCE_DIR BUILD_DIR}

fail() {
  echo "readme commands: FAILED: $*" >&2
  exit 1
}

# The indented lines between the two marker comments, without the indent.
commands=$(awk '
  /^<!-- source-tree commands:/ { inside = 1; next }
  /^<!-- end of source-tree commands -->/ { inside = 0 }
  inside && /^    / { print substr($0, 5) }
' "$source_dir/README.md")
[ -n "$commands" ] || fail "no source-tree commands found in README.md"
echo "--- commands from README.md ---"
echo "$commands"
echo "---"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ln -s "$build_dir" "$work/build"
ln -s "$source_dir/tests" "$work/tests"
mkdir "$work/tmp"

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
