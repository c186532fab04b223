#!/usr/bin/env bash
# Games of many small files, on loopback (nginx): re-checking a complete install against md5sum -c,
# fetching new files against curl (one process, one connection) + md5sum -c, and valdris-get's peak
# memory for a list of COUNT entries and of BIG entries (1-byte files). Medians of ROUNDS rounds,
# the contenders' order rotated every round. With WINE=1 and a Windows build in build-windows/,
# valdris-get.exe under Wine re-checks and fetches the same sets once more (one round). With
# BEFORE=PATH, another build's valdris-get re-checks the same install beside this one.
# Usage: [WINE=1] [BEFORE=PATH] bench/many-files.sh [COUNT] [NEW_COUNT] [BIG] [ROUNDS]    (BIG 0: no big list)
source "$(dirname "$0")/lib.sh"
count=${1:-30000} new_count=${2:-10000} big=${3:-200000} rounds=${4:-3}
build_release
new_workdir many-files
get=$ROOT/build-release/tools/valdris-get
tool=$ROOT/build-release/tools/valdris-filelist
base=http://127.0.0.1:$BENCH_PORT
export XDG_STATE_HOME=$work/state
prepare() {  # NAME COUNT SIZE
  make_files "$work/www/$1" "$2" "$3" f
  "$tool" build "$work/www/$1" --url "$base/$1/" -o "$work/www/$1.json" >/dev/null
  (cd "$work/www/$1" && ls | sort > "$work/$1.names" && xargs md5sum < "$work/$1.names" > "$work/$1.md5")
  while read -r f; do printf 'url = "%s/%s/%s"\noutput = "%s"\n' "$base" "$1" "$f" "$f"; done \
    < "$work/$1.names" > "$work/$1.curl"
}
prepare check "$count" 4096
prepare new "$new_count" 4096
[ "$big" -gt 0 ] && prepare big "$big" 1
"$ROOT/scripts/nginx-serve" start "$work/www" "$BENCH_PORT" "$work/nginx"
# The complete install that is checked again: made by valdris-get itself.
"$get" --quiet --filelist "$base/check.json" --folder "$work/installed"

results=$work/results.txt
contender() {  # NAME: one timed run, into a new folder where it fetches
  local out start
  out=$(mktemp -d "$work/out.XXXXXX")
  start=$(date +%s%N)
  case "$1" in
    check-valdris) /usr/bin/time -f "%M" -o "$work/rss" "$get" --quiet --filelist "$base/check.json" --folder "$work/installed" ;;
    check-before) "$BEFORE" --quiet --filelist "$base/check.json" --folder "$work/installed" ;;
    check-md5sum) (cd "$work/installed" && md5sum --quiet -c "$work/check.md5") ;;
    new-valdris) "$get" --quiet --filelist "$base/new.json" --folder "$out" ;;
    new-curl) (cd "$out" && curl -s -K "$work/new.curl" && md5sum --quiet -c "$work/new.md5") ;;
  esac
  echo "$1 $(($(date +%s%N) - start))" >> "$results"
  [ "$1" = check-valdris ] && echo "rss-check $(cat "$work/rss")" >> "$results"
  rm -rf "$out"
}
names=(check-valdris check-md5sum new-valdris new-curl)
[ -n "${BEFORE:-}" ] && names+=(check-before)
for ((round = 0; round < rounds; ++round)); do
  for ((i = 0; i < ${#names[@]}; ++i)); do
    sync
    contender "${names[$(((i + round) % ${#names[@]}))]}"
  done
done
exe=$ROOT/build-windows/tools/valdris-get.exe
if [ "${WINE:-0}" = 1 ] && [ -x "$exe" ]; then
  export WINEPREFIX=$work/wineprefix WINEDEBUG=-all
  wineboot -i >/dev/null 2>&1
  for name in check new; do
    folder=$work/installed
    [ "$name" = new ] && folder=$(mktemp -d "$work/out.XXXXXX")
    start=$(date +%s%N)
    wine "$exe" --quiet --filelist "$base/$name.json" --folder "Z:${folder//\//\\}"
    echo "wine-$name $(($(date +%s%N) - start))" >> "$results"
  done
fi
if [ "$big" -gt 0 ]; then
  "$get" --quiet --filelist "$base/big.json" --folder "$work/big-installed"
  /usr/bin/time -f "%M" -o "$work/rss" "$get" --quiet --filelist "$base/big.json" --folder "$work/big-installed"
  echo "rss-big $(cat "$work/rss")" >> "$results"
fi
python3 - "$results" "$count" "$new_count" "$big" <<'PY'
import statistics, sys
rows = [line.split() for line in open(sys.argv[1])]
def median(name):
    values = [int(r[1]) for r in rows if r[0] == name]
    return statistics.median(values) if values else None
count, new_count, big = sys.argv[2], sys.argv[3], sys.argv[4]
for what, ours, theirs, label in [(f"{count} x 4 KiB, all valid, checked again", "check-valdris", "check-md5sum", "md5sum -c"),
                                  (f"{new_count} x 4 KiB, new", "new-valdris", "new-curl", "curl + md5sum -c")]:
    a, b = median(ours) / 1e6, median(theirs) / 1e6
    print(f"{what}: valdris-get {a:.0f} ms, {label} {b:.0f} ms, {a / b:.2f}x")
if median("check-before"):
    print(f"{count} x 4 KiB checked again by the build before: {median('check-before') / 1e6:.0f} ms")
print(f"peak memory, re-check of {count} entries: {median('rss-check') / 1024:.1f} MB")
for name, what in [("wine-check", f"{count} valid, checked again"), ("wine-new", f"{new_count} new")]:
    if median(name):
        print(f"valdris-get.exe under Wine, {what}: {median(name) / 1e6:.0f} ms")
if median("rss-big"):
    print(f"peak memory, re-check of {big} entries: {median('rss-big') / 1024:.1f} MB")
PY
