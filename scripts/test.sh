#!/usr/bin/env bash
# Sets up, builds and runs every test: the unit and GUI tests (under a virtual X server),
# then a bounded run of each fuzz target in a separate clang build with sanitizers.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${JOBS:-$(nproc)}

bash scripts/setup.sh

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs"
# -noreset: by default the X server resets whenever its last client leaves, and drops any
# client still connecting at that moment; parallel GUI tests would then fail at random.
xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" \
  ctest --test-dir build --output-on-failure -j "$jobs" --timeout 600

if [ "${SKIP_FUZZ:-0}" != "1" ]; then
  cmake -S . -B build-fuzz -G Ninja -DBUILD_FUZZING=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 >/dev/null
  cmake --build build-fuzz -j "$jobs" --target fuzzers
  ctest --test-dir build-fuzz --output-on-failure -j "$jobs" -L fuzz
fi
