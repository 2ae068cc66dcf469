#!/usr/bin/env bash
# Sets up, builds and runs both programs on their built-in samples.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)"

# A generated sample installation of each game, written from code (no game files needed).
for game in gta3 vc sa; do
  ./build/tests/fixtures/make-sample-installation "out/sample/$game" "$game"
  echo "sample installation: out/sample/$game"
done

# kestrel keeps its list of installations in its working folder: the run works in out/, whose
# list names the three samples with San Andreas as the default (rewritten on every run).
bash scripts/write-sample-list.sh out/sample out/Kestrel.ini
(cd out && ../build/editor/app/kestrel "$@") || true
# vanta-npc's game logic is not built yet: it says so and exits with code 1.
./build/npc/vanta-npc || true
