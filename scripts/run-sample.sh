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

# kestrel's installation chooser and map window are not built yet: it says so and exits.
./build/editor/app/kestrel "$@" || true
# vanta-npc's game logic is not built yet: it says so and exits with code 1.
./build/npc/vanta-npc || true
