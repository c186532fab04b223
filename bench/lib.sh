# Shared helpers of the benchmark scripts (sourced).
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BENCH_PORT=${BENCH_PORT:-18780}

# A parent folder for benchmark data; every run gets a new, uniquely named folder below it, since
# creating many files right after deleting many is slow on these disks.
bench_parent() {
  local parent=${BENCH_DIR:-/tmp/valdris-bench}
  mkdir -p "$parent"
  chattr +T "$parent" 2>/dev/null || true
  echo "$parent"
}

build_release() {
  cmake -S "$ROOT" -B "$ROOT/build-release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVALDRIS_BUILD_TESTS=OFF >/dev/null
  cmake --build "$ROOT/build-release" >/dev/null
}

# make_files DIR COUNT SIZE_BYTES PREFIX: COUNT files of random bytes in DIR.
make_files() {
  local dir=$1 count=$2 size=$3 prefix=$4
  mkdir -p "$dir"
  if [ "$count" -eq 1 ]; then
    head -c "$size" /dev/urandom > "$dir/${prefix}0.bin"
  else
    local digits=5
    [ "$count" -le 100000 ] || digits=6
    head -c $((count * size)) /dev/urandom | split -a "$digits" -d -b "$size" --additional-suffix=.bin - "$dir/$prefix"
  fi
}

# Writes and deletes a scratch file of the given size, so freed memory is warm for every contender.
warm_memory() {
  local scratch
  scratch=$(bench_parent)/scratch.$$
  head -c "$1" /dev/zero > "$scratch"
  rm -f "$scratch"
}

# new_workdir NAME: makes $work, a new folder below the benchmark parent, and removes it (stopping the
# nginx served from it) when the script ends.
new_workdir() {
  work=$(mktemp -d "$(bench_parent)/$1.XXXXXX")
  trap '"$ROOT/scripts/nginx-serve" stop "$work/nginx"; rm -rf "$work"' EXIT
}

# make_demo_game DIR: a game shaped like the demo's (266 MB: packs of 24 MiB, maps, music and 150
# voice lines of about 16 KiB), of random bytes.
make_demo_game() {
  local game=$1 i
  mkdir -p "$game/Data" "$game/Maps/World" "$game/Maps/Dungeon" "$game/Sound/Music" "$game/Sound/Voice"
  for i in 1 2 3 4 5 6 7 8; do head -c $((24 * 1024 * 1024 + i * 4099)) /dev/urandom > "$game/Data/pack$i.pak"; done
  for i in $(seq 1 6); do head -c $((6 * 1024 * 1024 + i)) /dev/urandom > "$game/Maps/World/region$i.map"; done
  for i in $(seq 1 4); do head -c $((3 * 1024 * 1024 + i)) /dev/urandom > "$game/Maps/Dungeon/dungeon$i.map"; done
  for i in $(seq 1 12); do head -c $((2 * 1024 * 1024 + i)) /dev/urandom > "$game/Sound/Music/track$i.ogg"; done
  for i in $(seq 1 150); do head -c $((16 * 1024 + i * 37)) /dev/urandom > "$game/Sound/Voice/line$i.wav"; done
}

# wait_for_port PORT: until something listens on the loopback port (a helper just started in the
# background, such as the delaying proxy), at most about five seconds.
wait_for_port() {
  local _
  for _ in $(seq 100); do
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
    sleep 0.05
  done
  echo "nothing listens on port $1" >&2
  return 1
}

# Two point releases of a kernel's modules, binaries nobody here wrote (Debian's cloud images,
# unpacked from xz as a publisher would ship them): v0 and v1 in the current folder, each holding
# lib/modules/VERSION/kernel; `images` names the packages.
fetch_kernel_modules() {
  images=$(apt-cache search --names-only '^linux-image-.*-cloud-amd64-unsigned$' | cut -d' ' -f1 | sort -V | tail -2)
  apt-get download -qq $images >/dev/null 2>&1
  local i=0 deb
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
}
