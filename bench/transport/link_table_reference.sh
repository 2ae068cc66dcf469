#!/usr/bin/env bash
# Measures the table of links on earlier revisions: builds each one's transport with this tree's
# table program and harness, runs every cell, and prints the lines LinkTableReference.h keeps.
#
#   [LINK_TABLE_ARGS="--table links"] [JOBS=4] bench/transport/link_table_reference.sh [revision ...]
#   (default: e4fd227 611f2ac 94baa08 f153362; JOBS is for the build)
set -euo pipefail
src=$(git -C "$(dirname "$0")" rev-parse --show-toplevel)
revisions=("$@")
[ ${#revisions[@]} -gt 0 ] || revisions=(e4fd227 611f2ac 94baa08 f153362)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for rev in "${revisions[@]}"; do
  tree="$work/$rev"
  mkdir -p "$tree"
  git -C "$src" archive "$rev" | tar -x -C "$tree"
  cp "$src"/tests/transport/{HeavyLossRun.h,LayerHarness.h,LinkTable.h,MemoryNetwork.h} "$tree/tests/transport/"
  cp "$src"/bench/transport/{LinkTableBench.cpp,LinkTableReference.h,LinkTableJudge.h,LinkTableReferenceFigures.inc} "$tree/bench/transport/"
  grep -q bench_transport_link_table "$tree/bench/transport/CMakeLists.txt" ||
    sed -n '/^# The table of links/,$p' "$src/bench/transport/CMakeLists.txt" >> "$tree/bench/transport/CMakeLists.txt"
  cmake -S "$tree" -B "$tree/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
  cmake --build "$tree/build" -j "${JOBS:-4}" --target bench_transport_link_table > /dev/null
  echo "    // $rev"
  "$tree/build/bench/transport/bench_transport_link_table" --no-reference ${LINK_TABLE_ARGS:-} | sed "s/BUILD/\"$rev\"/"
done
