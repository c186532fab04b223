#!/usr/bin/env bash
# End to end, as a publisher and players would: what nginx sends (its access log, the list, indexes
# and packs included) for a fresh install and for updates, made three ways from the same releases:
# raw files, block patches (--blocks), and the chunk store (--chunks). Each player installs the
# release before in the same folder the same way first, as a player of that kind would have it.
#   binaries: a kernel's modules (Debian's cloud kernel images, two point releases, unpacked from xz),
#             then the second with a 30 MB folder renamed and 1 MiB inserted into its largest file;
#   assets:   a game's data (Debian's pingus-data: PNG images, Ogg sounds), a fresh install.
# Usage: bench/chunk-update.sh [LEVEL]    (zstd level of the packs, 19 by default)
source "$(dirname "$0")/lib.sh"
level=${1:-19}
build_release
new_workdir chunk-update
tool=$ROOT/build-release/tools/valdris-filelist
get=$ROOT/build-release/tools/valdris-get
port=$BENCH_PORT
cd "$work"

fetch_kernel_modules
apt-get download -qq pingus-data >/dev/null 2>&1
for i in 0 1; do mkdir -p "bin$i" && cp -r v$i/lib/modules/*/kernel "bin$i/kernel" && rm -rf "v$i"; done
# The third release: the second with drivers/net renamed and 1 MiB inserted into its largest file.
cp -r bin1 bin2 && mv bin2/kernel/drivers/net bin2/kernel/drivers/network
largest=$(find bin2 -type f -printf '%s %p\n' | sort -n | tail -1 | cut -d' ' -f2)
python3 - "$largest" <<'PY'
import os, sys
p = sys.argv[1]
data = open(p, 'rb').read()
open(p, 'wb').write(data[:len(data) // 2] + os.urandom(1 << 20) + data[len(data) // 2:])
PY
mkdir -p assets0 && dpkg-deb -x pingus-data_*.deb x && mv x/usr/share/games/pingus assets0/pingus && rm -rf x
# Names that would need escaping in an address are not the publisher's to ship: left out.
find assets0 -type f | grep -v '^[A-Za-z0-9._~/-]*$' | tr '\n' '\0' | xargs -0 rm -f --

mkdir -p www
"$ROOT/scripts/nginx-serve" stop "$work/nginx" 2>/dev/null || true
NGINX_ACCESS_LOG=$work/access.log "$ROOT/scripts/nginx-serve" start "$work/www" "$port" "$work/nginx"
wait_for_port "$port"

# publish RELEASE: the release's files, block indexes and the store (which grows release by release)
# in www, and a list for each way: list-raw.json, list-blocks.json, list-chunks.json.
publish() {
  find www -mindepth 1 -maxdepth 1 ! -name .chunks -exec rm -rf {} +
  cp -r "$1/." www/
  local start=$(date +%s%N)
  "$tool" build www --url "http://127.0.0.1:$port/" --blocks --chunks --chunk-level "$level" -o www/both.json > publish.txt
  echo "  published $1 in $((($(date +%s%N) - start) / 1000000)) ms: $(grep chunks: publish.txt)"
  python3 - www <<'PY'
import json, sys
www = sys.argv[1]
both = json.load(open(www + '/both.json'))
for way in ('raw', 'blocks', 'chunks'):
    list_ = json.loads(json.dumps(both))
    if way != 'chunks': list_.pop('Chunks', None)
    if way != 'blocks':
        for entry in list_['FileList']: entry.pop('Blocks', None)
    json.dump(list_, open(f'{www}/list-{way}.json', 'w'))
PY
}
# install WAY: runs valdris-get into that way's folder; prints the bytes nginx sent and the time.
install() {
  : > access.log
  local start=$(date +%s%N)
  XDG_STATE_HOME=$work/state-$1 "$get" --filelist "http://127.0.0.1:$port/list-$1.json" --folder "$work/inst-$1" --quiet
  local ms=$((($(date +%s%N) - start) / 1000000))
  sleep 0.2  # nginx writes its log line as the request ends
  awk '{s += $2} END {printf "%d", s}' access.log
  echo " $ms"
}
# step NAME RELEASE: publishes RELEASE and installs it each way, the bytes as a share of its files.
step() {
  echo "$1:"
  publish "$2"
  local files=$(find "$2" -type f -printf '%s\n' | awk '{s += $1} END {print s}')
  for way in raw blocks chunks; do
    read -r bytes ms < <(install "$way")
    awk -v w="$way" -v b="$bytes" -v f="$files" -v ms="$ms" 'BEGIN {
      printf "  %-7s %11d bytes sent for %d bytes of files (%5.1f%%), %.2f s\n", w, b, f, 100 * b / f, ms / 1000 }'
  done
}

echo "releases: $(echo $images | tr '\n' ' ')(modules), pingus-data; packs at level $level"
step "binaries, a fresh install of release 1" bin0
step "binaries, an update to release 2" bin1
step "binaries, a folder renamed and 1 MiB inserted" bin2
# Files of the earlier releases stay in the folder (nothing removes what a list no longer names).
for way in raw blocks chunks; do
  diff -r bin2 "inst-$way" | grep -qv '^Only in inst' && echo "  $way: the install differs from the release"
done
rm -rf www/.chunks www/.blocks inst-* state-*
step "assets, a fresh install" assets0
