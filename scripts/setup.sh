#!/usr/bin/env bash
# Installs every Debian package the project builds, tests and runs with.
# Idempotent; run as root (or through sudo) on Debian 12.
set -euo pipefail

packages=(
  build-essential g++ cmake ninja-build pkg-config git python3 curl ca-certificates
  libboost1.81-dev libboost-url1.81-dev
  libssl-dev libnghttp2-dev nlohmann-json3-dev libspdlog-dev libfmt-dev
  libtree-sitter-dev libicu-dev libre2-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  bubblewrap libseccomp-dev
  libsndfile1-dev libsoxr-dev libasound2-dev
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if ((${#missing[@]})); then
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -q
  "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
