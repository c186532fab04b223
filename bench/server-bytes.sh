#!/usr/bin/env bash
# What the server sends for a fresh install, against the files' own bytes: the demo game (266 MB:
# packs of 24 MiB, maps, music, 150 small voice lines) fetched by valdris-get with its default
# connections into a new folder, nginx's access log summing every answer's body. Three links: loopback,
# every connection capped at RATE a second, and loopback behind bench/delay-proxy.py at RTT ms.
# With BEFORE=PATH, another build's valdris-get runs the same links (an earlier commit's, to compare).
# With SET=medium, 36 files of 1 to 13 MiB (about 240 MB) instead.
# Needs python3. Usage: [SET=medium] [BEFORE=PATH] bench/server-bytes.sh [RATE] [RTT_MS]
source "$(dirname "$0")/lib.sh"
rate=${1:-4m} rtt=${2:-50}
proxy_port=$((BENCH_PORT + 2))
build_release
new_workdir server-bytes
if [ "${SET:-demo}" = demo ]; then
  make_demo_game "$work/www/game"
else
  # Files of a few MiB to a little under the size taken in pieces, as a release of binaries has.
  mkdir -p "$work/www/game"
  for i in $(seq 1 36); do head -c $(((i % 12 + 1) * 1100 * 1024 + i)) /dev/urandom > "$work/www/game/f$i.bin"; done
fi
files=$(find "$work/www/game" -type f -printf '%s\n' | awk '{s += $1} END {print s}')
filelist=$ROOT/build-release/tools/valdris-filelist
"$filelist" build "$work/www/game" --url "http://127.0.0.1:$BENCH_PORT/game/" -o "$work/www/direct.json" >/dev/null
"$filelist" build "$work/www/game" --url "http://127.0.0.1:$proxy_port/game/" -o "$work/www/proxied.json" >/dev/null
export XDG_STATE_HOME=$work/state
proxy=
trap '[ -n "$proxy" ] && kill $proxy 2>/dev/null; "$ROOT/scripts/nginx-serve" stop "$work/nginx"; rm -rf "$work"' EXIT

# serve LIMIT: nginx (again) with each connection capped at LIMIT (0: no cap), its log emptied.
serve() {
  "$ROOT/scripts/nginx-serve" stop "$work/nginx" 2>/dev/null || true
  rm -f "$work/access.log"
  NGINX_LIMIT_RATE=$1 NGINX_ACCESS_LOG=$work/access.log "$ROOT/scripts/nginx-serve" start "$work/www" "$BENCH_PORT" "$work/nginx"
}

# measure WHO LINK LIST: one fresh install; prints the bytes sent for the game's files as a share of them.
measure() {
  local out sent
  out=$(mktemp -d "$work/out.XXXXXX")
  : > "$work/access.log"
  "$3" --quiet --filelist "$2" --folder "$out"
  sleep 0.3  # nginx logs an answer once its connection lets go of it
  sent=$(awk '$1 ~ /^\/game\// {s += $2} END {print s + 0}' "$work/access.log")
  python3 -c 'import sys; w, l, s, f = sys.argv[1:]; print(f"  {w:<20} {l:<9} sent {int(s):>11} B for {int(f)} B: {int(s) / int(f):.3f}x")' "$1" "$4" "$sent" "$files"
  rm -rf "$out"
}

names=(valdris-get) gets=("$ROOT/build-release/tools/valdris-get")
[ -n "${BEFORE:-}" ] && names+=(valdris-get-before) gets+=("$BEFORE")
echo "A fresh install of the ${SET:-demo} game ($files B), bytes sent by the server:"
for link in loopback capped proxied; do
  case $link in
    loopback) serve 0; list=http://127.0.0.1:$BENCH_PORT/direct.json ;;
    capped) serve "$rate"; list=http://127.0.0.1:$BENCH_PORT/direct.json ;;
    proxied)
      serve 0
      python3 "$ROOT/bench/delay-proxy.py" "$proxy_port" "$BENCH_PORT" $((rtt / 2)) &
      proxy=$!
      wait_for_port "$proxy_port"
      list=http://127.0.0.1:$proxy_port/proxied.json ;;
  esac
  for i in "${!names[@]}"; do measure "${names[$i]}" "$list" "${gets[$i]}" "$link"; done
done
