#!/bin/sh
# Builds and runs the app's fuzz target.
#
#   build-app-fuzz.sh build BUILD_DIR                  the whole app with clang, libFuzzer,
#                                                      ASan and UBSan (takes a while)
#   build-app-fuzz.sh run BUILD_DIR SECONDS [REPLAY]   fuzz for SECONDS; REPLAY (the g++ driver)
#                                                      stands in while no clang build is there
#
# Findings (crash-*, timeout-*) stay in BUILD_DIR/findings; the seed corpus is only read.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
mode=$1
mkdir -p "$2"
build=$(cd "$2" && pwd)
export QT_QPA_PLATFORM=offscreen QT_QUICK_BACKEND=software
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}

case $mode in
  build)
    flags="-g -O1 -fno-omit-frame-pointer -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined"
    gen=""
    command -v ninja >/dev/null && gen="-G Ninja"
    [ -f "$build/CMakeCache.txt" ] ||
      CC=clang CXX=clang++ cmake -S "$root" -B "$build" $gen -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DSOLVANE_FUZZ=ON -DSOLVANE_BUILD_SERVER=OFF -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_C_FLAGS="$flags" \
        -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >"$build.configure.log" 2>&1 ||
      { cat "$build.configure.log"; exit 1; }
    cmake --build "$build" --target app_fuzz -j "${FUZZ_BUILD_JOBS:-8}"
    ;;
  run)
    seconds=$3
    replay=${4:-}
    mkdir -p "$build/corpus" "$build/findings"
    cp -n "$here"/corpus/app/* "$build/corpus/" 2>/dev/null || true
    bin="$build/tests/fuzz/app/app_fuzz"
    cd "$build/findings"
    if [ -x "$bin" ]; then
      exec "$bin" -max_total_time="$seconds" -timeout=30 -max_len=16384 -rss_limit_mb=4096 \
        -seed="${FUZZ_SEED:-1}" -print_final_stats=1 -artifact_prefix="$build/findings/" \
        -dict="$here/app.dict" "$build/corpus"
    elif [ -n "$replay" ]; then
      exec "$replay" -max_total_time="$seconds" -timeout=30 -seed="${FUZZ_SEED:-1}" "$here/corpus/app"
    else
      echo "build-app-fuzz.sh: no fuzz target in $build and no replay driver given" >&2
      exit 1
    fi
    ;;
  *)
    echo "usage: build-app-fuzz.sh build BUILD_DIR | run BUILD_DIR SECONDS [REPLAY]" >&2
    exit 2
    ;;
esac
