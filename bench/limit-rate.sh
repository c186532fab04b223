#!/usr/bin/env bash
# The speed cap against its target: valdris-get --limit-rate CAP on the demo game (266 MB, files of
# every size over its connections) and on one large file, the rate measured over the whole run (list,
# transfers, the last digest) against the cap; curl --limit-rate on the large file for comparison,
# and valdris-get.exe under Wine (WinINet) where a Windows build is there (build-windows/): over one
# connection and at WINE_CAP (10M unless set), since Wine's WinINet itself carries only about 27 MiB/s
# on one connection and less over sixteen (every read crosses into the Wine server).
# Usage: [WINE_CAP=RATE] bench/limit-rate.sh [CAP] [LARGE_BYTES]   (curl's spelling: 20M = 20 MiB/s)
source "$(dirname "$0")/lib.sh"
cap=${1:-20M} large=${2:-$((1024 * 1024 * 1024))}
build_release
new_workdir limit-rate
make_demo_game "$work/www/demo"
make_files "$work/www/large" 1 "$large" big
"$ROOT/scripts/nginx-serve" start "$work/www" "$BENCH_PORT" "$work/nginx"
base=http://127.0.0.1:$BENCH_PORT
for set in demo large; do
  "$ROOT/build-release/tools/valdris-filelist" build "$work/www/$set" --url "$base/$set/" -o "$work/www/$set.json" >/dev/null
done
get=$ROOT/build-release/tools/valdris-get
exe=$ROOT/build-windows/tools/valdris-get.exe
export XDG_STATE_HOME=$work/state
bytes_of() { du -sb --apparent-size "$1" | cut -f1; }
# measure NAME BYTES CAP COMMAND...: runs the command, prints the rate it kept against the cap.
measure() {
  local name=$1 bytes=$2 cap=$3
  shift 3
  local start end
  start=$(date +%s%N)
  "$@"
  end=$(date +%s%N)
  python3 - "$name" "$bytes" "$start" "$end" "$cap" <<'PY'
import sys
name, size, start, end, cap = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), sys.argv[5]
units = {"K": 1024, "M": 1024**2, "G": 1024**3}
limit = float(cap[:-1]) * units[cap[-1].upper()] if cap[-1].upper() in units else float(cap)
seconds = (end - start) / 1e9
rate = size / seconds
print(f"{name:32s} {size / 1e6:9.1f} MB in {seconds:6.2f} s = {rate / 2**20:6.2f} MiB/s, {rate / limit * 100:6.1f} % of the cap")
PY
}
echo "cap $cap (curl's spelling)"
for set in demo large; do
  out=$(mktemp -d "$work/out.XXXXXX")
  measure "valdris-get $set" "$(bytes_of "$work/www/$set")" "$cap" \
    "$get" --quiet --limit-rate "$cap" --filelist "$base/$set.json" --folder "$out"
  rm -rf "$out"
done
out=$(mktemp -d "$work/out.XXXXXX")
measure "curl --limit-rate large" "$large" "$cap" curl -s --limit-rate "$cap" -o "$out/big0.bin" "$base/large/big0.bin"
rm -rf "$out"
if [ -x "$exe" ] && command -v wine >/dev/null; then
  export WINEPREFIX=$work/wineprefix WINEDEBUG=-all
  wineboot -i >/dev/null 2>&1
  wine_cap=${WINE_CAP:-10M}
  measure "valdris-get.exe (Wine, 1 conn.) large" "$large" "$wine_cap" \
    wine "$exe" --quiet --connections 1 --limit-rate "$wine_cap" --filelist "$base/large.json" --folder 'C:\limit-rate'
  wineserver -k 2>/dev/null || true
fi
