#!/usr/bin/env bash
# The Linux package end to end: builds the .deb, installs it with dpkg on this
# machine, runs the installed program, validates its desktop file, has lintian
# look for errors, and removes it again. Needs root (dpkg). Ends with
# "deb tests: N passed, N failed, N skipped".
set -uo pipefail
source "$(dirname "$0")/common.sh"
cd "$package_root"

deb=$(scripts/package deb | tail -n 1)

check "the package is built" test -f "$deb"
depends=$(dpkg-deb -f "$deb" Depends 2>/dev/null || true)
# dpkg-shlibdeps found the libraries the binary links, and the fonts are named.
# WebKitGTK is the desktop module's, so the module is scanned too.
check "dependencies come from the binaries" grep -q 'libwebkit2gtk-4.1-0' <<<"$depends"
check "dependencies name the fonts" grep -q 'fonts-liberation2' <<<"$depends"
# The program opens these at run time, so no binary names them to dpkg-shlibdeps.
check "dependencies name the libraries opened at run time" grep -Eq 'libcurl4.*libpulse0|libpulse0.*libcurl4' <<<"$depends"
check "dpkg installs it" dpkg -i "$deb"
check "the installed program runs" bash -c '[ "$(/usr/bin/zevrun --version)" = "Zevrun '"$version"' (Build '"$build_date"')" ]'
# The desktop module sits where the program looks and loads with the
# libraries the package depends on.
check "the desktop module is installed and loads" /usr/bin/python3 -c \
  'import ctypes; ctypes.CDLL("/usr/lib/zevrun/zevrun-desktop.so").zevrun_desktop_module'
check "the command line loads no desktop library" bash -c '! ldd /usr/bin/zevrun | grep -Eq "libgtk|libwebkit|libgdk"'
check "the desktop file is valid" desktop-file-validate /usr/share/applications/zevrun.desktop
check "the desktop file starts the installed program" grep -qx 'Exec=zevrun' /usr/share/applications/zevrun.desktop
icons_present() {
  local size
  # Every hicolor size up to the source drawing's own.
  for size in 16 24 32 48 64 128 256; do
    [ "$size" -le "$(/usr/bin/python3 -c 'import sys; from PIL import Image; print(min(Image.open(sys.argv[1]).size))' frontend/dist/assets/appicon.png)" ] || continue
    local icon="/usr/share/icons/hicolor/${size}x${size}/apps/zevrun.png"
    /usr/bin/python3 -c 'import sys; from PIL import Image; im = Image.open(sys.argv[1]); sys.exit(im.format != "PNG" or im.size != (int(sys.argv[2]),) * 2)' \
      "$icon" "$size" || { echo "missing or wrong: $icon"; return 1; }
  done
}
check "the icon is installed in the hicolor sizes" icons_present
lintian_clean() {
  local out
  out=$(lintian --allow-root --no-tag-display-limit "$deb" 2>&1)
  echo "$out"
  ! grep -q '^E:' <<<"$out"
}
check "lintian finds no errors" lintian_clean
check "dpkg removes it" dpkg -r zevrun
check "nothing of it is left" bash -c '! test -e /usr/bin/zevrun && ! test -e /usr/lib/zevrun && ! test -e /usr/share/applications/zevrun.desktop'

finish deb
