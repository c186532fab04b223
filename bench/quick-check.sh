#!/usr/bin/env bash
# Re-checking a complete install with --quick-check (files whose recorded stamps are unchanged are
# not read) against md5sum -c and against the full check: COUNT x 4 KiB files, and LARGE files of
# LARGE_MIB MiB each. The install is made by valdris-get itself, then left older than the record's
# margin and checked once in full, so the record holds every file. Medians of ROUNDS rounds, the
# contenders' order rotated every round; the page cache is warm for all (the same files every time).
# Usage: bench/quick-check.sh [COUNT] [LARGE] [LARGE_MIB] [ROUNDS]
source "$(dirname "$0")/lib.sh"
count=${1:-30000} large=${2:-4} large_mib=${3:-1024} rounds=${4:-3}
build_release
new_workdir quick-check
get=$ROOT/build-release/tools/valdris-get
tool=$ROOT/build-release/tools/valdris-filelist
base=http://127.0.0.1:$BENCH_PORT
export XDG_STATE_HOME=$work/state
prepare() {  # NAME COUNT SIZE
  make_files "$work/www/$1" "$2" "$3" f
  "$tool" build "$work/www/$1" --url "$base/$1/" -o "$work/www/$1.json" >/dev/null
  (cd "$work/www/$1" && ls | sort | xargs md5sum > "$work/$1.md5")
}
prepare small "$count" 4096
prepare large "$large" $((large_mib * 1024 * 1024))
"$ROOT/scripts/nginx-serve" start "$work/www" "$BENCH_PORT" "$work/nginx"
for set in small large; do
  "$get" --quiet --filelist "$base/$set.json" --folder "$work/$set-installed"
done
sleep 2.5  # older than the record's margin: the next full check records every file
for set in small large; do
  "$get" --quiet --filelist "$base/$set.json" --folder "$work/$set-installed"
done

results=$work/results.txt
contender() {  # NAME
  local set=${1%%-*} how=${1#*-} start
  start=$(date +%s%N)
  case "$how" in
    quick) /usr/bin/time -f %M -o "$work/rss" "$get" --quiet --quick-check --filelist "$base/$set.json" --folder "$work/$set-installed" ;;
    full) /usr/bin/time -f %M -o "$work/rss" "$get" --quiet --filelist "$base/$set.json" --folder "$work/$set-installed" ;;
    quick_before) /usr/bin/time -f %M -o "$work/rss" "$BEFORE" --quiet --quick-check --filelist "$base/$set.json" --folder "$work/$set-installed" ;;
    full_before) /usr/bin/time -f %M -o "$work/rss" "$BEFORE" --quiet --filelist "$base/$set.json" --folder "$work/$set-installed" ;;
    md5sum) (cd "$work/$set-installed" && md5sum --quiet -c "$work/$set.md5") ;;
  esac
  echo "$1 $(($(date +%s%N) - start))" >> "$results"
  [ "$how" = md5sum ] || echo "rss-$1 $(tail -n1 "$work/rss")" >> "$results"
}
names=(small-quick small-full small-md5sum large-quick large-full large-md5sum)
[ -n "${BEFORE:-}" ] && names+=(small-quick_before small-full_before large-quick_before large-full_before)
for ((round = 0; round < rounds; ++round)); do
  for ((i = 0; i < ${#names[@]}; ++i)); do
    contender "${names[$(((i + round) % ${#names[@]}))]}"
  done
done
python3 - "$results" "$count" "$large" "$large_mib" <<'PY'
import statistics, sys
rows = [line.split() for line in open(sys.argv[1])]
def median(name):
    return statistics.median(int(r[1]) for r in rows if r[0] == name) / 1e6
def rss(name):
    return max(int(r[1]) for r in rows if r[0] == f"rss-{name}") / 1024
names = {r[0] for r in rows}
count, large, mib = sys.argv[2], sys.argv[3], int(sys.argv[4])
for set, what in [("small", f"{count} x 4 KiB"), ("large", f"{large} x {mib} MiB")]:
    q, f, m = median(f"{set}-quick"), median(f"{set}-full"), median(f"{set}-md5sum")
    print(f"{what}, all valid: --quick-check {q:.0f} ms, full check {f:.0f} ms, md5sum -c {m:.0f} ms; "
          f"quick/md5sum {q / m:.2f}x, full/md5sum {f / m:.2f}x; peak memory {rss(set + '-quick'):.1f} / "
          f"{rss(set + '-full'):.1f} MB")
    if f"{set}-quick_before" in names:
        qb, fb = median(f"{set}-quick_before"), median(f"{set}-full_before")
        print(f"  the build before: --quick-check {qb:.0f} ms ({qb / m:.2f}x), full check {fb:.0f} ms "
              f"({fb / m:.2f}x); peak memory {rss(set + '-quick_before'):.1f} / {rss(set + '-full_before'):.1f} MB")
PY
