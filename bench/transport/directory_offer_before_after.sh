#!/usr/bin/env bash
# Runs bench_transport_directory_offer as built from another revision (main by default) and as
# built in this tree, one after the other on the same machine, and prints each case's figures side
# by side. The program's source is this tree's in both builds; only the transport under it differs.
#
#   bench/transport/directory_offer_before_after.sh [revision] [runs per case] [build dir of this tree]
#       [case, 1 to 3 (0: all)] [seconds a run lasts at most]
set -euo pipefail
base=${1:-main}
runs=${2:-2}
src=$(git -C "$(dirname "$0")" rev-parse --show-toplevel)
build=${3:-$src/build}
only=${4:-0}
limit=${5:-600}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/src"
git -C "$src" archive "$base" | tar -x -C "$work/src"
cp "$src/bench/transport/DirectoryOfferBench.cpp" "$work/src/bench/transport/"
launcher=()
command -v ccache > /dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
cmake -S "$work/src" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" > /dev/null
cmake --build "$work/build" -j 4 --target bench_transport_directory_offer > /dev/null
cmake --build "$build" -j 4 --target bench_transport_directory_offer > /dev/null

cd "$work"
"$work/build/bench/transport/bench_transport_directory_offer" "$runs" "$only" "$limit" | tail -n +2 > before.txt
"$build/bench/transport/bench_transport_directory_offer" "$runs" "$only" "$limit" | tail -n +2 > after.txt
printf '%-30s %12s %12s %14s %14s\n' "case" "longest ms" "longest ms" "queued at ms" "queued at ms"
printf '%-30s %12s %12s %14s %14s\n' "" "($base)" "(this tree)" "($base)" "(this tree)"
# Each line: the case (30 characters), the longest Receive, when the answers were queued, calls.
paste -d '\n' before.txt after.txt | awk '
    NR % 2 == 1 { name = substr($0, 1, 30); split(substr($0, 31), b, " ") }
    NR % 2 == 0 { split(substr($0, 31), a, " ");
                  printf "%-30s %12s %12s %14s %14s\n", name, b[1], a[1], b[2], a[2] }'
