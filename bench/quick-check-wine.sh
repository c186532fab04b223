#!/usr/bin/env bash
# The Windows build's re-check of a complete install under Wine: COUNT x 4 KiB files, installed by
# valdris-get.exe itself, left older than the record's margin and checked once in full, then
# re-checked with --quick-check and in full, ROUNDS rounds each (medians). With BEFORE_EXE=PATH another
# build's valdris-get.exe re-checks the same install beside it, so the ratio says what the log and the
# looks cost under Wine before and after. A record of what Wine gives, not a target.
# Usage: [BEFORE_EXE=PATH] bench/quick-check-wine.sh [COUNT] [ROUNDS]
source "$(dirname "$0")/lib.sh"
count=${1:-5000} rounds=${2:-3}
build_release
"$ROOT/scripts/build-windows" "$ROOT/build-windows-bench" >/dev/null
exe=$ROOT/build-windows-bench/tools/valdris-get.exe
new_workdir quick-check-wine
export WINEPREFIX=$work/prefix WINEDEBUG=-all
mkdir -p "$WINEPREFIX"
wineserver -p
trap 'wineserver -k 2>/dev/null; "$ROOT/scripts/nginx-serve" stop "$work/nginx"; rm -rf "$work"' EXIT
wineboot -i >/dev/null 2>&1
make_files "$work/www/small" "$count" 4096 f
"$ROOT/build-release/tools/valdris-filelist" build "$work/www/small" --url "http://127.0.0.1:$BENCH_PORT/small/" \
  -o "$work/www/small.json" >/dev/null
"$ROOT/scripts/nginx-serve" start "$work/www" "$BENCH_PORT" "$work/nginx"
list=http://127.0.0.1:$BENCH_PORT/small.json
wine "$exe" --quiet --filelist "$list" --folder 'C:\installed' >/dev/null 2>&1
sleep 2.5  # older than the record's margin: the next full check records every file
wine "$exe" --quiet --filelist "$list" --folder 'C:\installed' >/dev/null 2>&1
results=$work/results.txt
names=(quick full)
[ -n "${BEFORE_EXE:-}" ] && names+=(quick_before full_before)
for ((round = 0; round < rounds; ++round)); do
  for name in "${names[@]}"; do
    program=$exe
    [[ $name == *_before ]] && program=$BEFORE_EXE
    args=(--quiet --filelist "$list" --folder 'C:\installed')
    [[ $name == quick* ]] && args+=(--quick-check)
    start=$(date +%s%N)
    wine "$program" "${args[@]}" >/dev/null 2>&1
    echo "$name $(($(date +%s%N) - start))" >> "$results"
  done
done
python3 - "$results" "$count" <<'PY'
import statistics, sys
rows = [line.split() for line in open(sys.argv[1])]
def median(name):
    values = [int(r[1]) for r in rows if r[0] == name]
    return statistics.median(values) / 1e6 if values else None
q, f, qb, fb = median("quick"), median("full"), median("quick_before"), median("full_before")
print(f"{sys.argv[2]} x 4 KiB under Wine: --quick-check {q:.0f} ms, full check {f:.0f} ms")
if qb:
    print(f"  the build before: --quick-check {qb:.0f} ms, full check {fb:.0f} ms; "
          f"after / before {q / qb:.2f}x quick, {f / fb:.2f}x full")
PY
