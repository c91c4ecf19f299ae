# Shared set-up of ./scripts/run and ./scripts/test: Debian packages, npm packages, the build.
# Sourced, not run. Idempotent: each step does nothing when its work is already done.

QUORVIN_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

quorvin_packages=(
  build-essential cmake ninja-build pkg-config git nodejs npm
  libwebkit2gtk-4.1-dev libdbusmenu-glib-dev libsecret-1-dev
  nlohmann-json3-dev libssl-dev libsqlite3-dev libcurl4-openssl-dev libzip-dev
  libx11-dev libxext-dev libxtst-dev libgl-dev libidn2-dev librust-blake3-dev libbrotli-dev libgtest-dev libgmock-dev
  xvfb xauth weston webkit2gtk-driver dbus-daemon dbus-x11 gnome-keyring libsecret-tools dunst
  xdotool imagemagick x11-apps xclip fonts-noto-cjk fonts-noto-color-emoji chromium python3 python3-dbus python3-gi curl zip unzip
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-libav gstreamer1.0-plugins-bad gstreamer1.0-nice
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev
  iproute2 dpkg-dev fakeroot lintian binutils clang libclang-rt-14-dev
)

quorvin_install_packages() {
  local missing=()
  for package in "${quorvin_packages[@]}"; do
    # nodejs and npm may come from outside Debian's packages on a prepared machine.
    if [[ $package == nodejs || $package == npm ]] && command -v "${package/nodejs/node}" >/dev/null; then continue; fi
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
  done
  if ((${#missing[@]})); then
    echo "Installing Debian packages: ${missing[*]}"
    local sudo=""
    [[ $(id -u) -ne 0 ]] && sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  fi
}

quorvin_npm_ci() {
  local dir="$1"
  # npm ci again only when the lock file changed since the last install.
  if [[ ! -f $dir/node_modules/.package-lock.json || $dir/package-lock.json -nt $dir/node_modules/.package-lock.json ]]; then
    (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
  fi
}

# quorvin_build [preset] [target ...]: configures and builds (every target when none is named).
quorvin_build() {
  local preset="${1:-dev}"
  shift || true
  cmake --preset "$preset" -S "$QUORVIN_ROOT" >/dev/null
  local targets=()
  (($#)) && targets=(--target "$@")
  cmake --build --preset "$preset" -j "$(nproc)" "${targets[@]}"
}
