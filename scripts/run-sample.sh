#!/usr/bin/env bash
# Sets up, builds and runs both programs on their built-in samples.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
# Only what the run uses: the two programs, the sample generator and the test server.
cmake --build build -j "$(nproc)" --target kestrel vanta-npc make-sample-installation npc-test-server

# A generated sample installation of each game, written from code (no game files needed).
for game in gta3 vc sa; do
  ./build/tests/fixtures/make-sample-installation "out/sample/$game" "$game"
  echo "sample installation: out/sample/$game"
done

# kestrel keeps its list of installations in its working folder: the run works in out/, whose
# list names the three samples with San Andreas as the default (rewritten on every run).
bash scripts/write-sample-list.sh out/sample out/Kestrel.ini
echo "kestrel opens now; the bot sample (vanta-npc) runs after you close the editor."
(cd out && ../build/editor/app/kestrel "$@") || true

# vanta-npc: one bot against the test server on 127.0.0.1, with a sample mode script that joins,
# spawns, answers chat and drives a short recording (both written from code into out/npc).
./build/tests/npc/npc-test-server make-sample out/npc
server_log=$(mktemp)
./build/tests/npc/npc-test-server run 0 20 >"$server_log" &
server_pid=$!
port=""
for _ in $(seq 100); do
  port=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$server_log")
  [ -n "$port" ] && break
  sleep 0.05
done
if [ -z "$port" ]; then
  echo "the test server did not start"; kill "$server_pid" 2>/dev/null || true; exit 1
fi
bot_status=0
(cd out/npc && ../../build/npc/vanta-npc -h 127.0.0.1 -p "$port" -n SampleBot -m sample) || bot_status=$?
wait "$server_pid" || true
echo "test server (what the bot did):"
cat "$server_log"
rm -f "$server_log"
if [ "$bot_status" -eq 1 ]; then
  # The test server ends the session when the sample is done; a bot whose connection ends exits 1.
  echo "vanta-npc exited with code 1: the test server closed the session (a bot exits 1 whenever its connection ends)"
else
  echo "vanta-npc exited with code $bot_status"
fi
