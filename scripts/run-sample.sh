#!/usr/bin/env bash
# Sets up, builds and runs both programs on their built-in samples.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)"
# The sample installation and the bot's test server come with their subsystems.
./build/editor/app/kestrel "$@" || true
./build/npc/vanta-npc || true
