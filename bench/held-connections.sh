#!/usr/bin/env bash
# The most connections valdris-get holds to the server at once, sampled every 50 ms, against nginx
# over TLS with HTTP/2 closing each connection after 3 requests (as servers that cap requests a
# connection do): the demo game (266 MB; each connection capped at RATE so the run lasts) or, with
# SET=small, 400 files of 100 KB. A run asked for CONNECTIONS should hold no more.
# With BEFORE=PATH, another build's valdris-get runs the same (an earlier commit's, to compare).
# Needs openssl and ss (iproute2). Usage: [SET=small] [BEFORE=PATH] bench/held-connections.sh [CONNECTIONS] [RATE]
source "$(dirname "$0")/lib.sh"
connections=${1:-16} rate=${2:-8m}
build_release
new_workdir held-connections
if [ "${SET:-demo}" = demo ]; then make_demo_game "$work/www/game"; else make_files "$work/www/game" 400 100000 f; fi
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 \
  -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
export NGINX_TLS_CERT=$work/cert.pem NGINX_TLS_KEY=$work/key.pem NGINX_KEEPALIVE_REQUESTS=3 NGINX_LIMIT_RATE=$rate
export XDG_STATE_HOME=$work/state
trap '"$ROOT/scripts/nginx-serve" stop "$work/nginx"; rm -rf "$work"' EXIT
"$ROOT/scripts/nginx-serve" start "$work/www" "$BENCH_PORT" "$work/nginx"
"$ROOT/build-release/tools/valdris-filelist" build "$work/www/game" --url "https://127.0.0.1:$BENCH_PORT/game/" \
  -o "$work/www/filelist.json" >/dev/null

# held PROGRAM: a fresh install; prints the most connections held at once and the run's seconds.
held() {
  rm -rf "$work/install" "$work/state"
  local start most=0 n
  start=$(date +%s.%N)
  "$1" --quiet --filelist "https://127.0.0.1:$BENCH_PORT/filelist.json" --folder "$work/install" \
    --connections "$connections" --cacert "$work/cert.pem" &
  local pid=$!
  while kill -0 "$pid" 2>/dev/null; do
    n=$(ss -tnH state established "( dport = :$BENCH_PORT )" | wc -l)
    [ "$n" -gt "$most" ] && most=$n
    sleep 0.05
  done
  wait "$pid"
  printf '%-10s most held at once: %3d of %d asked; %.2f s\n' "$2" "$most" "$connections" \
    "$(echo "$(date +%s.%N) - $start" | bc)"
}

[ -n "${BEFORE:-}" ] && held "$BEFORE" before
held "$ROOT/build-release/tools/valdris-get" now
