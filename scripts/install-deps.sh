#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the demo need.
# Idempotent: exits quietly when everything is already there.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  # protobuf-compiler-grpc also ships grpc_python_plugin (the Python client's stubs)
  libgrpc++-dev protobuf-compiler-grpc libprotobuf-dev protobuf-compiler
  libboost-program-options-dev libboost-locale-dev
  libspdlog-dev libfmt-dev
  default-jdk-headless openjdk-17-jdk-headless
  libgtest-dev libgmock-dev libbenchmark-dev
  libpostgresql-jdbc-java libmariadb-java
  postgresql mariadb-server mariadb-client
  # the Python client, its tests, and the in-process JVM reader its benchmark compares with
  python3 python3-grpcio python3-protobuf python3-pandas python3-pytest python3-jpype
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
echo "Installing: ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq >/dev/null
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
