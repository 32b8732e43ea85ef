# Shared by the installer checks. Sourced, not run.
# check NAME COMMAND...: runs the command quietly, counts it as passed or
# failed, and shows its output when it failed.

package_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
passed=0
failed=0
check_log=$(mktemp)

check() {
  local name=$1
  shift
  if "$@" >"$check_log" 2>&1; then
    echo "PASS $name"
    passed=$((passed + 1))
  else
    echo "FAIL $name"
    sed 's/^/    /' "$check_log"
    failed=$((failed + 1))
  fi
}

# The version and build date the program reports, as CMakeLists.txt sets them.
version=$(sed -n 's/^set(ZEVRUN_VERSION "\([^"]*\)".*/\1/p' "$package_root/CMakeLists.txt")
build_date=$(sed -n 's/^set(ZEVRUN_BUILD_DATE "\([^"]*\)".*/\1/p' "$package_root/CMakeLists.txt")

# finish NAME: the summary line, and the status.
finish() {
  rm -f "$check_log"
  echo "$1 tests: $passed passed, $failed failed, 0 skipped"
  [ "$failed" -eq 0 ]
}
