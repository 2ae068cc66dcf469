#!/usr/bin/env bash
# Writes kestrel's installations list naming the three generated samples under <sample folder>
# (gta3, vc, sa), San Andreas the default: write-sample-list.sh <sample folder> <list file>
set -euo pipefail
root=$(cd "$1" && pwd)
printf '<Installs>\r\n<Loc ID=0>%s</Loc><Name ID=0>Sample GTA III</Name>\r\n<Loc ID=1>%s</Loc><Name ID=1>Sample Vice City</Name>\r\n<Loc ID=2>%s</Loc><Name ID=2>Sample San Andreas</Name>\r\n<Default>2</Default>' \
  "$root/gta3" "$root/vc" "$root/sa" > "$2"
