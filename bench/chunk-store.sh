#!/usr/bin/env bash
# What a chunk store costs and saves, on a real release of binaries nobody here wrote: a kernel's
# modules (Debian's cloud kernel images, two point releases, unpacked from xz as a publisher would
# ship binaries; the release's folder name kept the same). valdris-filelist build --chunks publishes
# the first release, then the second into the same store; what the packs grew by each time is what a
# fresh install and an update would fetch of them (the index besides). Publisher time and index size
# are said as well. Usage: bench/chunk-store.sh [LEVEL]
source "$(dirname "$0")/lib.sh"
level=${1:-19}
build_release
new_workdir chunk-store
tool=$ROOT/build-release/tools/valdris-filelist
cd "$work"
images=$(apt-cache search --names-only '^linux-image-.*-cloud-amd64-unsigned$' | cut -d' ' -f1 | sort -V | tail -2)
apt-get download -qq $images >/dev/null 2>&1
i=0
for deb in $(ls linux-image-*.deb | sort -V); do
  mkdir -p "v$i" && dpkg-deb -x "$deb" "v$i" && find "v$i" -name '*.ko.xz' -exec xz -d {} +
  # Names Windows could not hold apart (xt_DSCP.ko beside xt_dscp.ko): the second is left out.
  find "v$i" -iname 'xt_*' | sort | python3 -c "
import os, sys
seen = set()
for p in sys.stdin.read().split():
    if p.lower() in seen: os.remove(p)
    seen.add(p.lower())"
  i=$((i + 1))
done
echo "releases: $(echo $images | tr '\n' ' ')(modules, level $level)"
for r in 0 1; do
  rm -rf game/kernel && mkdir -p game && cp -r v$r/lib/modules/*/kernel game/kernel
  files=$(find game/kernel -type f -printf '%s\n' | awk '{s += $1} END {print s}')
  before=$(du -sb game/.chunks/packs 2>/dev/null | cut -f1 || echo 0)
  start=$(date +%s%N)
  "$tool" build game --url http://cdn.example/game/ --chunks --chunk-level "$level" -o "list$r.json" > "out$r.txt"
  took=$((($(date +%s%N) - start) / 1000000))
  after=$(du -sb game/.chunks/packs | cut -f1)
  grep chunks: "out$r.txt"
  awk -v r="$r" -v files="$files" -v grew="$((after - before))" -v ms="$took" 'BEGIN {
    printf "release %d: %d bytes of files; the packs grew by %d bytes (%.1f%%); %.1f s\n", r + 1, files, grew, 100 * grew / files, ms / 1000 }'
done
