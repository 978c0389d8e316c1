#!/usr/bin/env bash
# Installs every Debian package Corvane Studio needs to build, run and test.
# Safe to run any number of times; needs nothing installed beforehand.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config git curl
  qt6-base-dev qt6-base-dev-tools qt6-websockets-dev qt6-httpserver-dev qt6-svg-dev
  libqt6svg6 qt6-qpa-plugins
  qcoro-qt6-dev
  libsqlite3-dev sqlite3 libsqlitecpp-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libhunspell-dev hunspell-en-us
  libsndfile1-dev libavformat-dev libavcodec-dev libavutil-dev libswresample-dev
  libsamplerate0-dev libebur128-dev libmp3lame-dev
  espeak-ng libespeak-ng-dev pocketsphinx pocketsphinx-en-us libpocketsphinx-dev libsphinxbase-dev
  sox lame ffmpeg fonts-inter xvfb xauth libgl-dev libxkbcommon-dev libxcb1-dev
  python3-boto3
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# An S3-compatible store of another make (s3rver, from the npm registry) for
# the tests of the doubles pointed at another store; node and npm from
# Debian when the machine has none.
if ! command -v s3rver >/dev/null 2>&1; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  if ! command -v npm >/dev/null 2>&1; then
    export DEBIAN_FRONTEND=noninteractive
    $SUDO apt-get update -qq
    $SUDO apt-get install -y -qq --no-install-recommends nodejs npm
  fi
  $SUDO npm install -g --no-audit --no-fund s3rver@3.7.1
fi
