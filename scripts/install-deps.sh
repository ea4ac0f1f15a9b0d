#!/usr/bin/env bash
# Installs the Debian packages a task needs, starting from a minimal Debian 12
# (debootstrap minbase with ca-certificates, git and sudo):
#
#   scripts/install-deps.sh demo   what scripts/demo.sh needs: the build of the
#                                  two programs and the connector, PostgreSQL
#                                  and its JDBC driver
#   scripts/install-deps.sh [all]  everything: also the tests, the package
#                                  test and the benchmarks (scripts/test.sh,
#                                  bench/run.sh)
#
# Idempotent: when everything is there it says so and installs nothing.
# Shows apt's own progress lines (downloads, unpacking, setting up).
set -euo pipefail

# One package per line, with what needs it. Tools of the minimal system
# (coreutils, util-linux's flock and runuser, dpkg, libc-bin's ldd, ldconfig and
# getent, mawk, sed, grep, findutils, tzdata) are not listed.
build=(
  build-essential            # compilers, make, binutils (readelf for the package test)
  cmake                      # configure, build, ctest, cpack
  ninja-build
  pkg-config                 # gRPC's CMake files look up re2 through it
  libgrpc++-dev
  protobuf-compiler-grpc     # also grpc_python_plugin (the Python client's stubs)
  libprotobuf-dev
  protobuf-compiler
  libboost-program-options-dev
  libboost-locale-dev
  libspdlog-dev
  libfmt-dev
  openjdk-17-jdk-headless    # javac, jar, jni.h and libjvm (no AWT needed)
  default-jdk-headless       # /usr/lib/jvm/default-java, where FindJNI looks first
)
demo=(
  libpostgresql-jdbc-java    # the driver the demo, the tests and the package use
  postgresql                 # the throwaway server (tests/fixtures/dbctl.sh)
  postgresql-client          # psql: demo, tests, fixtures
)
tests=(
  libgtest-dev
  libgmock-dev
  libmariadb-java
  mariadb-server
  mariadb-client             # mariadb, mariadb-admin: fixtures, tests
  # package test: the package's maintainer scripts create the service user
  adduser
  # the Python client and its tests
  python3
  python3-grpcio
  python3-protobuf
  python3-pandas
  python3-pytest
  python3-venv               # the test that installs the client with pip into a virtual environment
  python3-setuptools         # builds it there (pip --no-build-isolation)
  python3-pip
)
bench=(
  libbenchmark-dev           # bench/run.sh's micro-benchmarks
  python3-jpype              # the in-process JVM reader bench/python_client.sh compares with
  python3-psycopg2           # the PostgreSQL client bench/python_client.sh compares with
)

case "${1:-all}" in
  demo) packages=("${build[@]}" "${demo[@]}") ;;
  all) packages=("${build[@]}" "${demo[@]}" "${tests[@]}" "${bench[@]}") ;;
  *) echo "usage: $0 [demo|all]" >&2; exit 2 ;;
esac

say() { echo "install-deps: $*" >&2; }

say "checking ${#packages[@]} packages"
missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -eq 0 ]; then
  say "all present"
  exit 0
fi

# sudo drops the environment: the front end is set on apt-get's own command line.
apt=(env DEBIAN_FRONTEND=noninteractive apt-get)
[ "$(id -u)" -ne 0 ] && apt=(sudo "${apt[@]}")
say "missing ${#missing[@]}: ${missing[*]}"
say "updating the package lists (apt-get update)"
"${apt[@]}" update -q
say "installing with apt-get (on a fresh machine this takes several minutes)"
"${apt[@]}" install -y -q --no-install-recommends "${missing[@]}"
say "done"
