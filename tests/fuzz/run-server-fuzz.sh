#!/bin/sh
# Builds and runs the course server's fuzz target.
#
#   run-server-fuzz.sh build BUILD_DIR                  configure and build it with clang
#   run-server-fuzz.sh run BUILD_DIR SECONDS [REPLAY]   fuzz for SECONDS; REPLAY (the g++ driver)
#                                                       stands in when clang is missing
#
# The working corpus and any findings (crash-*, timeout-*, leak-*) stay in BUILD_DIR; the seed
# corpus in the source tree is only read.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
mode=$1
mkdir -p "$2"
build=$(cd "$2" && pwd)

clangxx=$(command -v clang++-14 || command -v clang++ || true)
clangc=$(command -v clang-14 || command -v clang || true)
have_clang() {
  [ -n "$clangxx" ] && [ -n "$clangc" ] || return 1
  # libFuzzer's runtime comes with libclang-rt-*-dev.
  [ -f "$("$clangxx" -print-file-name=libclang_rt.fuzzer-x86_64.a)" ]
}

case $mode in
  build)
    if ! have_clang; then
      echo "run-server-fuzz.sh: clang with libFuzzer not found; the g++ replay driver will be used"
      exit 0
    fi
    gen=""
    command -v ninja >/dev/null && gen="-G Ninja"
    [ -f "$build/CMakeCache.txt" ] ||
      cmake -S "$here" -B "$build" $gen -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_C_COMPILER="$clangc" -DCMAKE_CXX_COMPILER="$clangxx" >"$build.configure.log" 2>&1 ||
      { cat "$build.configure.log"; exit 1; }
    cmake --build "$build" --target server_fuzz -j "${FUZZ_BUILD_JOBS:-4}"
    ;;
  run)
    seconds=$3
    replay=${4:-}
    mkdir -p "$build/corpus" "$build/findings"
    # The target's database commits with fsync; on tmpfs that costs nothing, and the fuzzer is
    # after faults in the handlers, not the disk's speed.
    if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi
    cp -n "$here"/corpus/server/* "$build/corpus/" 2>/dev/null || true
    # -timeout is only a backstop: the target tells a hung connection from a slow machine itself
    # (server_fuzz.cpp, raw_input), which a fixed bound on a loaded machine cannot.
    if [ -x "$build/server_fuzz" ]; then
      cd "$build/findings"
      exec "$build/server_fuzz" -max_total_time="$seconds" -timeout=120 -max_len=8192 -rss_limit_mb=4096 \
        -seed="${FUZZ_SEED:-1}" -print_final_stats=1 -artifact_prefix="$build/findings/" \
        -dict="$here/server.dict" "$build/corpus"
    elif [ -n "$replay" ]; then
      cd "$build/findings"
      exec "$replay" -max_total_time="$seconds" -timeout=120 -seed="${FUZZ_SEED:-1}" "$here/corpus/server"
    else
      echo "run-server-fuzz.sh: no fuzz target in $build and no replay driver given" >&2
      exit 1
    fi
    ;;
  *)
    echo "usage: run-server-fuzz.sh build BUILD_DIR | run BUILD_DIR SECONDS [REPLAY]" >&2
    exit 2
    ;;
esac
