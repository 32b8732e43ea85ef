#!/usr/bin/env bash
# The Windows installer end to end under Wine: builds it, installs it
# silently into a fresh Wine prefix, checks the files, the Start-menu
# shortcut and the uninstall entry, runs the installed program, uninstalls
# silently and checks that the program is gone and the settings stayed.
# Ends with "nsis tests: N passed, N failed, N skipped".
set -uo pipefail
source "$(dirname "$0")/common.sh"
cd "$package_root"
WINEPREFIX=$(mktemp -d)
export WINEPREFIX WINEDEBUG=-all
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
trap '"$wineserver" -k >/dev/null 2>&1 || true; rm -rf "$WINEPREFIX"' EXIT

# Polls a condition for up to a minute: the uninstaller re-launches itself
# from a temporary copy, so its work ends after the first process does.
eventually() {
  local i
  for i in $(seq 1 120); do
    if "$@"; then return 0; fi
    sleep 0.5
  done
  "$@"
}

setup=$(scripts/package windows | tail -n 1)
check "the installer is built" test -f "$setup"

uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Zevrun'
check "the installer runs silently" timeout 300 "$wine" "$setup" /S
"$wineserver" -w
users="$WINEPREFIX/drive_c/users"
user_home=$(find "$users" -mindepth 1 -maxdepth 1 -type d ! -name Public | head -n 1)
programs="$user_home/AppData/Local/Programs/Zevrun"
shortcut="$user_home/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Zevrun.lnk"
check "the program is installed per user" test -f "$programs/zevrun.exe"
check "the uninstaller is installed" test -f "$programs/Uninstall.exe"
check "the Start-menu shortcut exists" test -f "$shortcut"
registered() {
  local out
  out=$(timeout 120 "$wine" reg query "$uninstall_key" 2>/dev/null | tr -d '\r')
  echo "$out"
  grep -q 'DisplayName.*Zevrun' <<<"$out" &&
    grep -q "DisplayVersion.*$version" <<<"$out" &&
    grep -qi 'UninstallString.*AppData\\Local\\Programs\\Zevrun\\Uninstall.exe' <<<"$out"
}
check "the uninstall entry is registered under HKCU" registered
runs() {
  local out
  out=$(timeout 120 "$wine" "$programs/zevrun.exe" --version 2>&1 | tr -d '\r')
  echo "$out"
  [ "$out" = "Zevrun $version (Build $build_date)" ]
}
check "the installed program runs" runs

# What the user keeps and what goes: the settings stay, the web view's cache goes.
settings="$user_home/AppData/Roaming/Zevrun/config.json"
cache="$user_home/AppData/Local/Zevrun/WebView2"
mkdir -p "$(dirname "$settings")" "$cache"
echo '{"theme":"dark"}' > "$settings"
echo cache > "$cache/entry"

check "the uninstaller runs silently" timeout 300 "$wine" "$programs/Uninstall.exe" /S
"$wineserver" -w
check "the program folder is removed" eventually bash -c "! test -e '$programs'"
check "the shortcut is removed" eventually bash -c "! test -e '$shortcut'"
unregistered() { ! timeout 120 "$wine" reg query "$uninstall_key" >/dev/null 2>&1; }
check "the uninstall entry is removed" unregistered
check "the settings are kept" grep -q dark "$settings"
check "the web view's cache is removed" bash -c "! test -e '$cache'"

finish nsis
