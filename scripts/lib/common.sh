# Shared by scripts/run and scripts/test. Sourced, not run.

ZEVRUN_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
export DEBIAN_FRONTEND=noninteractive

# Packages to build and run the Linux app.
ZEVRUN_BUILD_PACKAGES=(
  cmake ninja-build ccache pkg-config g++ python3
  nlohmann-json3-dev libcurl4-openssl-dev ca-certificates libsodium-dev libsecret-1-dev libglib2.0-dev
  libsqlite3-dev libx11-dev libgtk-3-dev libwebkit2gtk-4.1-dev libpulse-dev
  fonts-liberation2
)
# What scripts/package needs to build the installers: NSIS (makensis), the
# icon resizer, and dpkg-shlibdeps for the .deb's dependencies.
ZEVRUN_PACKAGE_PACKAGES=(nsis python3-pil dpkg-dev)
# What the test suites need on top: GoogleTest (also its sources, which the
# Windows build compiles), the Windows cross compiler and Wine, and a private
# D-Bus session with a keyring for the Secret Service tests, the real
# players the end-to-end checks drive (Mixxx; mpv with its MPRIS plugin),
# the Unicode data files the case and space tables are checked against,
# clang-19 for the libFuzzer targets (scripts/fuzz), the locale sources for the
# comma-locale test and the PE reader for the release hardening check.
ZEVRUN_TEST_PACKAGES=(
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev wine64
  dbus dbus-daemon gnome-keyring libsecret-tools
  xvfb x11-utils openbox wmctrl
  mixxx xdotool pulseaudio pulseaudio-utils libasound2-plugins sox libsox-fmt-all sqlite3
  mpv mpv-mpris dbus-bin
  chromium librsvg2-bin
  unicode-data
  "${ZEVRUN_PACKAGE_PACKAGES[@]}" lintian desktop-file-utils
  clang-19 libclang-rt-19-dev locales binutils-mingw-w64-x86-64
)

# Node.js and npm for the browser and conformance checks. Many machines bring
# their own Node.js (whose package includes npm, and conflicts with Debian's
# npm), so Debian's are installed only when the commands are missing.
zevrun_ensure_node() {
  if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
    zevrun_ensure_packages nodejs npm
  fi
}

zevrun_log() { printf '==> %s\n' "$*" >&2; }

# Installs whichever of the given Debian packages are missing; fast when none are.
zevrun_ensure_packages() {
  local missing=() pkg
  for pkg in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$pkg")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=()
  if [ "$(id -u)" -ne 0 ]; then sudo=(sudo); fi
  zevrun_log "installing ${missing[*]}"
  "${sudo[@]}" apt-get update -q >/dev/null
  "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}" >/dev/null
}

zevrun_jobs() {
  local n
  n=$(nproc 2>/dev/null || echo 2)
  echo "$n"
}

# Configures (once) and builds a preset; extra arguments are build targets.
zevrun_build() {
  local preset=$1
  shift
  cd "$ZEVRUN_ROOT"
  if [ ! -f "build/$preset/build.ninja" ]; then
    cmake --preset "$preset" >/dev/null
  fi
  local targets=()
  for t in "$@"; do targets+=(--target "$t"); done
  cmake --build --preset "$preset" -j "$(zevrun_jobs)" "${targets[@]}"
}
