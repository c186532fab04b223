#!/usr/bin/env bash
# valdris-get.exe under Wine against nginx on loopback, as a player's machine would run it: a game of
# nested folders completes and verifies, a killed run resumes with a Range request, a run under a speed
# cap tells its progress in JSON lines and a check without fetching finds a changed file, a hostile
# name is refused, a refused connection says 12029, Ctrl-C stops a transfer, a server that stalls is given up
# at the time-out or at Ctrl-C, a redirection loop ends after ten, and the log is the
# design's UTF-16LE file in the roaming application-data folder.
#   tests/windows/valdris-get.sh WINDOWS_BUILD_DIR LINUX_BUILD_DIR
# WINEPREFIX must name a prefix made for the run. Ends with "N passed, M failed".
set -uo pipefail
# Job control: background runs keep their own signals, as a program in a terminal would.
set -m
root=$(cd "$(dirname "$0")/../.." && pwd)
exe=$1/tools/valdris-get.exe
filelist=$2/tools/valdris-filelist
port=${VALDRIS_WINE_TEST_PORT:-18795}
work=$(mktemp -d)
trap '"$root/scripts/nginx-serve" stop "$work/nginx"; rm -rf "$work"' EXIT
source "$root/tests/windows/checks.sh"
drive=$WINEPREFIX/drive_c
run() { wine "$exe" "$@"; }  # in the foreground only: a background run is started directly, to have its pid

mkdir -p "$work/www/game/Data/Maps/World" "$work/www/bad"
head -c 3000000 /dev/urandom > "$work/www/game/Data/Maps/World/world.map"
head -c 70000 /dev/urandom > "$work/www/game/Data/a.pak"
printf 'setup\n' > "$work/www/game/VALDRIS_Setup.exe"
"$filelist" build "$work/www/game" --url "http://127.0.0.1:$port/game/" -o "$work/www/filelist.json" >/dev/null
sed 's#"Data/a.pak"#"../escape.bin"#' "$work/www/filelist.json" > "$work/www/bad/filelist.json"
# Names Windows takes as one file, and a device name.
mkdir -p "$work/www/case" "$work/www/device"
sed 's#"VALDRIS_Setup.exe"#"data/A.PAK"#' "$work/www/filelist.json" > "$work/www/case/filelist.json"
sed 's#"Data/a.pak"#"Data/aux.pak"#' "$work/www/filelist.json" > "$work/www/device/filelist.json"
NGINX_LIMIT_RATE=1m NGINX_ACCESS_LOG=$work/access.log "$root/scripts/nginx-serve" start "$work/www" "$port" "$work/nginx"
list=http://127.0.0.1:$port/filelist.json
rm -rf "$drive/valdris-test"

# A killed run, then a run that resumes the part. Over one connection a file is written in place
# (over several, a file of this size comes whole in moments).
folder='C:\valdris-test\VALDRIS'
target=$drive/valdris-test/VALDRIS
wine "$exe" --quiet --connections 1 --filelist "$list" --folder "$folder" >/dev/null 2>&1 &
pid=$!
for _ in $(seq 100); do
  size=$(stat -c %s "$target/Data/Maps/World/world.map" 2>/dev/null || echo 0)
  [ "$size" -gt 100000 ] && break
  sleep 0.05
done
kill -KILL "$pid" 2>/dev/null
wait "$pid" 2>/dev/null
partial=$(stat -c %s "$target/Data/Maps/World/world.map" 2>/dev/null || echo 0)
check "a killed run leaves a part" test "$partial" -gt 0 -a "$partial" -lt 3000000
run --quiet --filelist "$list" --folder "$folder" > "$work/out" 2>&1
status=$?
check "the next run completes (exit 0)" test "$status" -eq 0
check "the part was resumed with Range:bytes=$partial-" grep -q "world.map [0-9]* bytes=$partial-" "$work/access.log"
same=true
for f in Data/Maps/World/world.map Data/a.pak VALDRIS_Setup.exe; do cmp -s "$work/www/game/$f" "$target/$f" || same=false; done
check "every file is the server's" $same
log=$(find "$drive/users" -path '*AppData/Roaming/Mervo_Downloader/Mervo_Downloader_*.txt' | head -1)
check "the log is in the roaming application-data folder" test -n "$log"
check "the log is UTF-16LE with the design's lines" \
  bash -c "iconv -f UTF-16LE -t UTF-8 '$log' | grep -q '\[INFO\] (100%) file download success'"

# An install folder over 1,100 characters deep: every file call takes the long path.
deep='C:\valdris-test\deep'
deepTarget=$drive/valdris-test/deep
segment=$(printf 'f%.0s' $(seq 90))
while [ ${#deep} -lt 1100 ]; do deep="$deep\\$segment"; deepTarget="$deepTarget/$segment"; done
run --quiet --filelist "$list" --folder "$deep" > "$work/out" 2>&1
status=$?
check "a folder of ${#deep} characters completes (exit 0)" test "$status" -eq 0
same=true
for f in Data/Maps/World/world.map Data/a.pak VALDRIS_Setup.exe; do cmp -s "$work/www/game/$f" "$deepTarget/$f" || same=false; done
check "and holds every file" $same

# Windows trusts authorities through its own store: --cacert is a usage error that says so.
printf -- '-----BEGIN CERTIFICATE-----\n' > "$work/extra.pem"
run --quiet --filelist "$list" --folder 'C:\valdris-test\cacert' --cacert "Z:${work//\//\\}\\extra.pem" > "$work/out" 2>&1
status=$?
check "--cacert is a usage error on Windows (exit 2)" test "$status" -eq 2
check "that names the system's store" grep -q "system's certificate store" "$work/out"

# A folder named in letters outside the ANSI code page (a player's Korean or German user name): the
# program takes its command line as UTF-16 and installs there, not into the default folder.
run --quiet --filelist "$list" --folder 'C:\valdris-test\Jürgen 게임' > "$work/out" 2>&1
status=$?
check "a folder named Jürgen 게임 completes (exit 0)" test "$status" -eq 0
check "and holds the files there" cmp -s "$work/www/game/Data/a.pak" "$drive/valdris-test/Jürgen 게임/Data/a.pak"

# As a launcher drives it: a speed cap, progress as JSON lines, and the check without fetching.
capped='C:\valdris-test\capped'
cappedTarget=$drive/valdris-test/capped
game_bytes=$(find "$work/www/game" -type f -printf '%s\n' | awk '{ s += $1 } END { print s }')
start=$(date +%s%N)
run --progress=json --limit-rate 512K --filelist "$list" --folder "$capped" > "$work/json" 2> "$work/out"
status=$?
took=$(( ($(date +%s%N) - start) / 1000000 ))
check "a capped run completes (exit 0)" test "$status" -eq 0
# Only the lower bound: the cap may not be exceeded (a 50 ms burst allowed); load only slows a run.
check "no faster than the cap allows (${took} ms)" test "$took" -ge $(( (game_bytes - 26214) * 1000 / 524288 ))
cat > "$work/json-check.py" <<'PY'
import json, sys
lines = [json.loads(line) for line in open(sys.argv[1], encoding="utf-8")]
events = [line["event"] for line in lines]
result = lines[-1]
assert events[0] == "start" and result["event"] == "result", events
if sys.argv[2] == "run":
    assert events.count("entry") == events.count("done") == lines[0]["files"], events
    assert result["success"] and result["exit_code"] == 0 and result["downloaded"] == lines[0]["files"], result
    assert result["bytes_received"] == result["bytes_of_files"] == lines[0]["bytes"], result
else:
    assert not result["success"] and result["exit_code"] == 1 and result["to_do"] == 1, result
    assert events.count("check") == lines[0]["files"], events
    states = [line["state"] for line in lines if line["event"] == "check"]
    assert sorted(states) == ["corrupt", "valid", "valid"], states
PY
check "its JSON lines tell every entry and the result" python3 "$work/json-check.py" "$work/json" run
run --verify --filelist "$list" --folder "$capped" > "$work/out" 2>&1
status=$?
check "--verify finds nothing to do (exit 0)" test "$status" -eq 0
printf 'changed' | dd of="$cappedTarget/Data/a.pak" bs=1 seek=100 conv=notrunc status=none
before=$(find "$drive/valdris-test/capped" -printf '%p %s %T@\n' | sort | md5sum)
run --verify --progress=json --filelist "$list" --folder "$capped" > "$work/json" 2> "$work/out"
status=$?
check "and a changed file once one is (exit 1)" test "$status" -eq 1
check "says which, in JSON" python3 "$work/json-check.py" "$work/json" verify
check "and writes nothing in the folder" test "$(find "$drive/valdris-test/capped" -printf '%p %s %T@\n' | sort | md5sum)" = "$before"

# A hostile name in the list.
run --quiet --filelist "http://127.0.0.1:$port/bad/filelist.json" --folder 'C:\valdris-test\bad' > "$work/out" 2>&1
status=$?
check "a ../ entry ends the run (exit 1)" test "$status" -eq 1
check "with message 118 (123)" grep -q "Failed to create file. (123)" "$work/out"
check "and nothing is written outside the folder" test ! -e "$drive/valdris-test/escape.bin"
run --quiet --filelist "http://127.0.0.1:$port/case/filelist.json" --folder 'C:\valdris-test\case' > "$work/out" 2>&1
status=$?
check "names differing only in case end the run (exit 1)" test "$status" -eq 1
check "before anything is fetched, naming both" grep -q "Data/a.pak and data/A.PAK: the same file" "$work/out"
check "and nothing is written" test ! -e "$drive/valdris-test/case"
run --quiet --filelist "http://127.0.0.1:$port/device/filelist.json" --folder 'C:\valdris-test\device' > "$work/out" 2>&1
status=$?
check "a device name ends the run (exit 1) with (123), naming the entry" \
  test "$status" -eq 1 -a -n "$(grep -F "(123)" "$work/out")" -a -n "$(grep -F "aux.pak" "$work/out")"

# A refused connection.
run --quiet --filelist "http://127.0.0.1:1/filelist.json" --folder 'C:\valdris-test\none' > "$work/out" 2>&1
status=$?
check "a refused connection ends with exit 1" test "$status" -eq 1
check "and says (12029)" grep -q "(12029)" "$work/out"

# Ctrl-C in the middle of a file (over one connection, as above).
wine "$exe" --quiet --connections 1 --filelist "$list" --folder 'C:\valdris-test\stop' >/dev/null 2>&1 &
pid=$!
for _ in $(seq 100); do
  [ "$(stat -c %s "$drive/valdris-test/stop/Data/Maps/World/world.map" 2>/dev/null || echo 0)" -gt 0 ] && break
  sleep 0.05
done
start=$(date +%s%N)
kill -INT "$pid"
wait "$pid"
status=$?
elapsed=$(( ($(date +%s%N) - start) / 1000000 ))
check "Ctrl-C stops with exit 130 (${elapsed} ms)" test "$status" -eq 130
check "and keeps the part" test -s "$drive/valdris-test/stop/Data/Maps/World/world.map"

# A server that keeps the program waiting: every wait ends by the time-out or at Ctrl-C, long before
# the server would end it (it stalls for 10 minutes), and a redirection loop ends after ten.
stall_port=$((port + 1))
python3 "$root/tests/windows/stall-server.py" "$stall_port" "$work/stall.log" &
stall_server=$!
trap '"$root/scripts/nginx-serve" stop "$work/nginx"; kill "$stall_server" 2>/dev/null; rm -rf "$work"' EXIT
wait_for 50 bash -c "exec 3<>/dev/tcp/127.0.0.1/$stall_port" 2>/dev/null
stall=http://127.0.0.1:$stall_port
interrupt_when() {  # NAME FOLDER CONDITION...: starts a run, Ctrl-C once the condition holds
  local name=$1 list=$2
  shift 2
  wine "$exe" --quiet --filelist "$stall/$list" --folder 'C:\valdris-test\stall' >/dev/null 2>&1 &
  local pid=$!
  wait_for 200 "$@"
  local start
  start=$(date +%s%N)
  kill -INT "$pid"
  wait "$pid"
  local status=$? elapsed=$(( ($(date +%s%N) - start) / 1000000 ))
  check "Ctrl-C during $name stops with exit 130 (${elapsed} ms)" test "$status" -eq 130 -a "$elapsed" -lt 20000
}
interrupt_when "a stalled list" list-stall.json grep -qs list-stall "$work/stall.log"
interrupt_when "a stalled file" list.json test -s "$drive/valdris-test/stall/big.bin"
start=$(date +%s)
run --filelist "$stall/list.json" --folder 'C:\valdris-test\stall' > "$work/out" 2>&1
status=$?
elapsed=$(( $(date +%s) - start ))
check "a stalled file ends with exit 1 (${elapsed} s)" test "$status" -eq 1 -a "$elapsed" -lt 120
check "after the 30-second time-out (12002)" grep -q "(12002)" "$work/out"
run --filelist "$stall/loop.json" --folder 'C:\valdris-test\stall' > "$work/out" 2>&1
status=$?
check "a redirection loop ends with exit 1" test "$status" -eq 1
check "and says (12156)" grep -q "(12156)" "$work/out"
check "after the first request and ten redirections" test "$(grep -c 'GET /loop.json' "$work/stall.log")" -eq 11

# valdris-filelist.exe: a key made by CNG, a list built and signed on Windows, checked by the Linux
# build (OpenSSL), and the other way round.
tool_exe=$1/tools/valdris-filelist.exe
mkdir -p "$work/keys"
wine "$tool_exe" keygen -o 'Z:'"$work/keys/win.pem" > "$work/out" 2>&1
check "valdris-filelist.exe makes a key pair" test -s "$work/keys/win.pem" -a -s "$work/keys/win.pem.pub"
wine "$tool_exe" build 'Z:'"$work/www/game" --url "http://127.0.0.1:$port/game/" -o 'Z:'"$work/www/signed.json" \
  --sign 'Z:'"$work/keys/win.pem" --expires 3 > "$work/out" 2>&1
check "and builds a signed list of the game" test -s "$work/www/signed.json.sig"
check "which the Linux build takes as signed by that key" \
  "$filelist" check "$work/www/signed.json" --key "$work/keys/win.pem.pub"
"$filelist" keygen -o "$work/keys/linux.pem" >/dev/null
wine "$tool_exe" sign 'Z:'"$work/www/filelist.json" --key 'Z:'"$work/keys/linux.pem" > "$work/out" 2>&1
check "a key made by the Linux build signs on Windows" \
  wine "$tool_exe" check "http://127.0.0.1:$port/filelist.json" --key 'Z:'"$work/keys/linux.pem.pub" --server

# A publisher's folder named in letters outside the ANSI code page: the tool takes its command line
# as UTF-16, builds the list of it, and checks the folder against it.
mkdir -p "$drive/valdris-test/Jürgen 게임/Data"
cp "$work/www/game/Data/a.pak" "$drive/valdris-test/Jürgen 게임/Data/a.pak"
wine "$tool_exe" build 'C:\valdris-test\Jürgen 게임' --url "http://127.0.0.1:$port/game/" \
  -o 'C:\valdris-test\게임.json' > "$work/out" 2>&1
check "valdris-filelist.exe builds the list of a folder named Jürgen 게임" grep -q '"Data/a.pak"' "$drive/valdris-test/게임.json"
wine "$tool_exe" check 'C:\valdris-test\게임.json' --folder 'C:\valdris-test\Jürgen 게임' > "$work/out" 2>&1
check "and checks that folder against it (exit 0)" test $? -eq 0

# A publisher's folder deeper than 260 characters: built, written and checked by its long name.
deep='C:\valdris-test\deep'
deepDir=$drive/valdris-test/deep
for _ in 1 2 3 4 5; do deep="$deep\\$(printf 'p%.0s' $(seq 60))"; deepDir="$deepDir/$(printf 'p%.0s' $(seq 60))"; done
mkdir -p "$deepDir/game/Data/Maps"
cp "$work/www/game/Data/a.pak" "$deepDir/game/Data/a.pak"
cp "$work/www/game/Data/Maps/World/world.map" "$deepDir/game/Data/Maps/world.map"
wine "$tool_exe" build "$deep\\game" --url "http://127.0.0.1:$port/game/" -o "$deep\\list.json" > "$work/out" 2>&1
check "valdris-filelist.exe builds the list of a folder 300 characters deep" \
  grep -q '"Data/Maps/world.map"' "$deepDir/list.json"
wine "$tool_exe" check "$deep\\list.json" --folder "$deep\\game" > "$work/out" 2>&1
check "and checks that folder against it (exit 0)" test $? -eq 0

# A chunk store built on Windows (its threads compress on every core), checked by the Linux build in
# the folder and on the server.
cp -r "$work/www/game" "$work/www/chunked"
wine "$tool_exe" build 'Z:'"$work/www/chunked" --url "http://127.0.0.1:$port/chunked/" --chunks --chunk-level 3 \
  -o 'Z:'"$work/www/chunked.json" > "$work/out" 2>&1
check "valdris-filelist.exe builds a chunk store of the game" grep -q '"Chunks"' "$work/www/chunked.json"
check "which the Linux build checks in the folder and on the server" \
  "$filelist" check "$work/www/chunked.json" --folder "$work/www/chunked" --server
# A player installs from the store, then updates from the next release (100 KB inserted into the
# 3 MB map): the update asks the packs for the new bytes and the chunks around them (at most two of
# 512 KiB), not the file.
chunked='C:\valdris-test\Chunked'
run --quiet --filelist "http://127.0.0.1:$port/chunked.json" --folder "$chunked" > "$work/out" 2>&1
check "valdris-get.exe installs from the chunk store (exit 0)" test $? -eq 0
check "its files came from the packs" grep -q '^/chunked/.chunks/packs/000001.pack' "$work/access.log"
python3 - "$work/www/chunked/Data/Maps/World/world.map" <<'PY'
import os, sys
data = open(sys.argv[1], 'rb').read()
open(sys.argv[1], 'wb').write(data[:1000000] + os.urandom(100000) + data[1000000:])
PY
"$filelist" build "$work/www/chunked" --url "http://127.0.0.1:$port/chunked/" --chunks --chunk-level 3 \
  -o "$work/www/chunked.json" >/dev/null
: > "$work/access.log"
run --quiet --filelist "http://127.0.0.1:$port/chunked.json" --folder "$chunked" > "$work/out" 2>&1
check "and updates from the next release (exit 0)" test $? -eq 0
cmp -s "$work/www/chunked/Data/Maps/World/world.map" "$drive/valdris-test/Chunked/Data/Maps/World/world.map"
check "to the new map" test $? -eq 0
packed=$(awk '/packs/ {s += $2} END {print s + 0}' "$work/access.log")
check "asking the packs for $packed bytes (the new ones and the chunks they fell in)" test "$packed" -lt 1200000

# Both console programs carry their version with the company's name, and declare long paths.
for program in "$exe" "$tool_exe"; do
  check "$(basename "$program") has a version resource with its company and copyright" \
    test "$(strings -el "$program" | grep -c -e '^Mervolink$' -e '^Copyright (C) Mervolink$')" -eq 2
  check "$(basename "$program") declares longPathAware" grep -q longPathAware "$program"
done

summary "valdris-get.exe under Wine"
