#!/usr/bin/env bash
# Installs everything the build, the program and the tests need on Debian 12.
# Safe to run again: apt-get skips what is installed, npm ci restores the lock file.
set -euo pipefail
cd "$(dirname "$0")/.."

APT_PACKAGES=(
  build-essential cmake ninja-build pkg-config git ca-certificates
  libsqlite3-dev nlohmann-json3-dev libcurl4-openssl-dev libsodium-dev libfmt-dev libicu-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libx11-dev libxcb1-dev libxi-dev libxss-dev libxtst-dev libxext-dev libxrandr-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libsoup-3.0-dev libayatana-appindicator3-dev libsecret-1-dev
  libpng-dev libjpeg-dev libtesseract-dev libleptonica-dev tesseract-ocr tesseract-ocr-eng
  xvfb xauth x11-utils xdotool openbox dbus dbus-x11 xdg-utils fonts-dejavu-core
  gnome-keyring libsecret-tools tzdata procps faketime
  chromium minisign
  poppler-utils
  librsvg2-bin icnsutils icoutils  # web/scripts/make-icons.sh
)

missing=()
for p in "${APT_PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The page's build tools need Node.js 20.19 or newer with its npm; Debian 12's
# own nodejs package is older, so it is not installed in its place.
if ! command -v npm >/dev/null 2>&1 ||
   ! node -e 'const [a, b] = process.versions.node.split(".").map(Number); process.exit(a > 20 || (a === 20 && b >= 19) ? 0 : 1)' 2>/dev/null; then
  echo "setup: the page needs Node.js 20.19 or newer with npm (found: $(node --version 2>/dev/null || echo none))" >&2
  exit 1
fi

if [ -f web/package-lock.json ]; then
  (cd web && npm ci --no-audit --no-fund --loglevel=error)
fi
