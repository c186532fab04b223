#!/usr/bin/env bash
# Many small files at a real round trip: nginx on loopback behind bench/delay-proxy.py, which holds
# every piece RTT/2 in each direction. COUNT files of SIZE bytes, fetched into a new folder by each
# contender in turn, the order rotated every round, at RTT 0 (straight to nginx) and at RTT ms;
# medians of ROUNDS rounds. Contenders: valdris-get with its default connections (16) and with 6 (and
# with one, each file in its turn, when ONE=1), curl -Z --parallel-max 16 then md5sum -c, and
# aria2c -j16 with its MD5 checks.
# With SET=demo, the demo game of scripts/demo instead (266 MB: packs of 24 MiB, maps, music and 150
# small voice lines, in nested folders); COUNT and SIZE are then ignored.
# With BEFORE=PATH, another build's valdris-get runs beside this one (an earlier commit's, to compare).
# With HTTP2=1, nginx serves over TLS with HTTP/2 (a certificate made for the run, which every
# contender is told to trust); the contenders are then valdris-get, curl -Z --http1.1 --parallel-max
# 16 and curl -Z --http2 --parallel-max 100 (each then md5sum -c), and the connections valdris-get's
# requests came over are counted (nginx's log, one more run at RTT ms) with its peak memory.
# Needs curl, aria2c, python3, openssl. Usage: [SET=demo] [BEFORE=PATH] bench/real-link.sh [COUNT] [SIZE_BYTES] [RTT_MS] [ROUNDS]
source "$(dirname "$0")/lib.sh"
count=${1:-2000} size=${2:-16384} rtt=${3:-50} rounds=${4:-3}
proxy_port=$((BENCH_PORT + 1))
build_release
new_workdir real-link
if [ "${SET:-}" = demo ]; then
  game=$work/www/game
  make_demo_game "$game"
  count=$(find "$game" -type f | wc -l) size=mixed
else
  make_files "$work/www/game" "$count" "$size" f
fi
(cd "$work/www/game" && find . -type f -printf '%P\n' | sort > "$work/names" && xargs md5sum < "$work/names" > "$work/files.md5")
scheme=http tls=()
if [ "${HTTP2:-0}" = 1 ]; then
  scheme=https
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 \
    -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
  tls=(--cacert "$work/cert.pem")
  export NGINX_TLS_CERT=$work/cert.pem NGINX_TLS_KEY=$work/key.pem
fi
for target in direct:$BENCH_PORT proxied:$proxy_port; do
  name=${target%%:*} port=${target#*:} base=$scheme://127.0.0.1:${target#*:}
  "$ROOT/build-release/tools/valdris-filelist" build "$work/www/game" --url "$base/game/" \
    -o "$work/www/$name.json" >/dev/null
  while read -r f; do printf 'url = "%s/game/%s"\noutput = "%s"\ncreate-dirs\n' "$base" "$f" "$f"; done \
    < "$work/names" > "$work/$name.curl"
  while read -r sum f; do printf '%s/game/%s\n  out=%s\n  checksum=md5=%s\n' "$base" "$f" "$f" "$sum"; done \
    < "$work/files.md5" > "$work/$name.aria2"
done
"$ROOT/scripts/nginx-serve" start "$work/www" "$BENCH_PORT" "$work/nginx"
python3 "$ROOT/bench/delay-proxy.py" "$proxy_port" "$BENCH_PORT" $((rtt / 2)) &
proxy=$!
trap 'kill $proxy 2>/dev/null; "$ROOT/scripts/nginx-serve" stop "$work/nginx"; rm -rf "$work"' EXIT
wait_for_port "$proxy_port"
get=$ROOT/build-release/tools/valdris-get

# contender NAME LINK: runs one contender into a new folder; prints nothing.
contender() {
  local out
  out=$(mktemp -d "$work/out.XXXXXX")
  case "$1" in
    valdris-get) "$get" --quiet "${tls[@]}" --filelist "$scheme://127.0.0.1:$3/$2.json" --folder "$out" ;;
    valdris-get-6) "$get" --quiet "${tls[@]}" --connections 6 --filelist "$scheme://127.0.0.1:$3/$2.json" --folder "$out" ;;
    valdris-get-1) "$get" --quiet "${tls[@]}" --connections 1 --filelist "$scheme://127.0.0.1:$3/$2.json" --folder "$out" ;;
    valdris-get-before) "$BEFORE" --quiet "${tls[@]}" --filelist "$scheme://127.0.0.1:$3/$2.json" --folder "$out" ;;
    curl-h1-16) (cd "$out" && curl -s -Z --http1.1 --parallel-max 16 "${tls[@]}" -K "$work/$2.curl" 2>/dev/null \
                 && md5sum --quiet -c "$work/files.md5") ;;
    curl-h2-100) (cd "$out" && curl -s -Z --http2 --parallel-max 100 "${tls[@]}" -K "$work/$2.curl" 2>/dev/null \
                  && md5sum --quiet -c "$work/files.md5") ;;
    curl-16) (cd "$out" && curl -s -Z --parallel-max 16 -K "$work/$2.curl" 2>/dev/null && md5sum --quiet -c "$work/files.md5") ;;
    aria2c-16) aria2c -q -j16 --file-allocation=none --auto-file-renaming=false -d "$out" -i "$work/$2.aria2" ;;
  esac
  rm -rf "$out"
}

names=(valdris-get valdris-get-6 curl-16 aria2c-16)
[ "${HTTP2:-0}" = 1 ] && names=(valdris-get curl-h1-16 curl-h2-100)
[ "${ONE:-0}" = 1 ] && names+=(valdris-get-1)
[ -n "${BEFORE:-}" ] && names+=(valdris-get-before)
results=$work/results.txt
for link in direct:$BENCH_PORT:0 proxied:$proxy_port:$rtt; do
  IFS=: read -r name port ms <<< "$link"
  for ((round = 0; round < rounds; ++round)); do
    for ((i = 0; i < ${#names[@]}; ++i)); do
      who=${names[$(((i + round) % ${#names[@]}))]}
      start=$(date +%s%N)
      contender "$who" "$name" "$port"
      echo "$ms $who $(($(date +%s%N) - start))" >> "$results"
    done
  done
done
if [ "${HTTP2:-0}" = 1 ]; then
  # One more run at the round trip, to count the connections its requests came over.
  "$ROOT/scripts/nginx-serve" stop "$work/nginx"
  NGINX_CONNECTION_LOG=$work/connections.log "$ROOT/scripts/nginx-serve" start "$work/www" "$BENCH_PORT" "$work/nginx"
  out=$(mktemp -d "$work/out.XXXXXX")
  peak=$(/usr/bin/time -f %M "$get" --quiet "${tls[@]}" --filelist "$scheme://127.0.0.1:$proxy_port/proxied.json" \
         --folder "$out" 2>&1 >/dev/null | tail -1)
  rm -rf "$out"
  "$ROOT/scripts/nginx-serve" stop "$work/nginx"
  echo "valdris-get at RTT $rtt ms: $(wc -l < "$work/connections.log") requests over" \
       "$(grep -c 'HTTP/2.0' "$work/connections.log") HTTP/2 ones; connections: $(awk '{print $1}' "$work/connections.log" | sort -u | wc -l)" \
       "($(grep 'HTTP/2.0' "$work/connections.log" | awk '{print $1}' | sort -u | wc -l) of them HTTP/2); peak memory $((peak / 1024)) MiB"
fi
python3 - "$results" "$count" "$size" <<'PY'
import statistics, sys
rows = [line.split() for line in open(sys.argv[1])]
print(f"{sys.argv[2]} files of {sys.argv[3]} B, median seconds:")
for rtt in dict.fromkeys(r[0] for r in rows):
    for who in dict.fromkeys(r[1] for r in rows):
        times = [int(r[2]) / 1e9 for r in rows if r[0] == rtt and r[1] == who]
        print(f"  RTT {rtt:>3} ms  {who:<15} {statistics.median(times):8.2f}  ({', '.join(f'{t:.2f}' for t in times)})")
PY
