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
fetch_kernel_modules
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
