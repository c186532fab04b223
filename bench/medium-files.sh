#!/usr/bin/env bash
# Many files of a few MiB from servers that cap each connection (as CDN edges and busy servers do):
# COUNT files of SIZE bytes, nginx capping each connection at RATE per second. Contenders, each into
# a new folder, order rotated every round, medians of ROUNDS rounds: valdris-get (16 connections),
# aria2c -j16 with its MD5 checks, and, with three servers (the list's and two mirrors, the same
# files), valdris-get over all three with one of them stopped a second into the run, against
# valdris-get over the two that stay. Peak memory (max RSS) of valdris-get is printed as well.
# With BEFORE=PATH, another build's valdris-get runs beside this one (an earlier commit's, to compare).
# Needs aria2c. Usage: [BEFORE=PATH] bench/medium-files.sh [COUNT] [SIZE_BYTES] [RATE] [ROUNDS]
source "$(dirname "$0")/lib.sh"
count=${1:-24} size=${2:-$((4 * 1024 * 1024))} rate=${3:-1m} rounds=${4:-3}
build_release
new_workdir medium-files
make_files "$work/www/game" "$count" "$size" f
ports=($BENCH_PORT $((BENCH_PORT + 1)) $((BENCH_PORT + 2)))
for i in 0 1 2; do
  NGINX_LIMIT_RATE=$rate "$ROOT/scripts/nginx-serve" start "$work/www" "${ports[$i]}" "$work/nginx$i"
done
trap 'for i in 0 1 2; do "$ROOT/scripts/nginx-serve" stop "$work/nginx$i"; done; rm -rf "$work"' EXIT
base() { echo "http://127.0.0.1:${ports[$1]}/game/"; }
filelist=$ROOT/build-release/tools/valdris-filelist
"$filelist" build "$work/www/game" --url "$(base 0)" -o "$work/www/one.json" >/dev/null
"$filelist" build "$work/www/game" --url "$(base 0)" --mirror "$(base 1)" --mirror "$(base 2)" \
  -o "$work/www/three.json" >/dev/null
"$filelist" build "$work/www/game" --url "$(base 1)" --mirror "$(base 2)" -o "$work/www/two.json" >/dev/null
(cd "$work/www/game" && for f in *.bin; do printf '%s/%s\n  out=%s\n  checksum=md5=%s\n' "$(base 0)" "$f" "$f" \
  "$(md5sum "$f" | cut -d' ' -f1)"; done) > "$work/aria2.txt"
get=$ROOT/build-release/tools/valdris-get
export XDG_STATE_HOME=$work/state

contender() {
  local out list=http://127.0.0.1:${ports[1]}
  out=$(mktemp -d "$work/out.XXXXXX")
  case "$1" in
    valdris-get) /usr/bin/time -f "%M" -o "$work/rss" "$get" --quiet --filelist "$list/one.json" --folder "$out" ;;
    aria2c-j16) aria2c -q -j16 --file-allocation=none --auto-file-renaming=false -d "$out" -i "$work/aria2.txt" ;;
    three-one-stopped)
      "$get" --quiet --filelist "$list/three.json" --folder "$out" &
      local run=$!
      sleep 1
      "$ROOT/scripts/nginx-serve" stop "$work/nginx0"
      wait "$run" ;;
    two) "$get" --quiet --filelist "$list/two.json" --folder "$out" ;;
    valdris-get-before) "$BEFORE" --quiet --filelist "$list/one.json" --folder "$out" ;;
  esac
  (cd "$out" && [ "$(find . -type f | wc -l)" -eq "$count" ]) || { echo "$1: not every file" >&2; exit 1; }
  rm -rf "$out"
}

names=(valdris-get aria2c-j16 three-one-stopped two)
[ -n "${BEFORE:-}" ] && names+=(valdris-get-before)
results=$work/results.txt
for ((round = 0; round < rounds; ++round)); do
  for ((i = 0; i < ${#names[@]}; ++i)); do
    who=${names[$(((i + round) % ${#names[@]}))]}
    start=$(date +%s%N)
    contender "$who"
    echo "$who $(($(date +%s%N) - start))" >> "$results"
    [ "$who" = valdris-get ] && echo "rss $(cat "$work/rss")" >> "$results"
    # The stopped server comes back for the next contender, outside the time.
    [ "$who" = three-one-stopped ] && NGINX_LIMIT_RATE=$rate "$ROOT/scripts/nginx-serve" start "$work/www" "${ports[0]}" "$work/nginx0"
  done
done
python3 - "$results" "$count" "$size" "$rate" <<'PY'
import statistics, sys
rows = [line.split() for line in open(sys.argv[1])]
print(f"{sys.argv[2]} files of {sys.argv[3]} B, each connection capped at {sys.argv[4]}/s; median seconds:")
for who in dict.fromkeys(r[0] for r in rows if r[0] != "rss"):
    times = [int(r[1]) / 1e9 for r in rows if r[0] == who]
    print(f"  {who:<18} {statistics.median(times):8.2f}  ({', '.join(f'{t:.2f}' for t in times)})")
rss = [int(r[1]) for r in rows if r[0] == "rss"]
print(f"  valdris-get peak memory: {max(rss) / 1024:.1f} MB")
PY
