#!/usr/bin/env bash
# Installs every Debian package that building, testing and benchmarking tarnwell needs.
# Idempotent: when everything is present it changes nothing and makes no network access.
set -euo pipefail

packages=(
  build-essential cmake make pkg-config
  clang-19 libclang-rt-19-dev     # fuzz build only: libFuzzer and its sanitizer runtimes
  libboost1.81-dev                # Asio, Beast, URL, Describe
  nlohmann-json3-dev libcli11-dev libfmt-dev libssl-dev ca-certificates openssl
  libgtest-dev libgmock-dev libbenchmark-dev
  libspdlog-dev                   # logger benchmark's side-by-side run only
  hyperfine time curl             # whole-run benchmark of the tool; curl also in the demo
  procps                          # ps, in the demo
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
echo "install-deps: installing ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
