#!/usr/bin/env bash
# The Windows installer under Wine: made with makensis from the Windows build's programs, signed with
# a certificate made for the test, installed silently, then uninstalled; what it installs is where a
# user looks for it (Program Files, the Start menu, the system's list of programs), and what it leaves
# is only the user's log and game. An upgrade goes into the earlier install's folder; a running window
# or a program held by a running copy stops the install (before anything is replaced) and the
# uninstall with exit code 2; the size the system lists is the programs'.
#   tests/windows/installer.sh WINDOWS_BUILD_DIR
# WINEPREFIX must name a prefix made for the run. Ends with "N passed, M failed".
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
source "$root/tests/windows/checks.sh"
drive=$WINEPREFIX/drive_c
program=$drive/Program\ Files/VALDRIS\ Downloader
menu=$drive/ProgramData/Microsoft/Windows/Start\ Menu/Programs/VALDRIS\ Downloader
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\VALDRIS Downloader'
version=$(sed -n 's/^project(valdris_downloader VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")

# A certificate authority and a code-signing certificate of its own, as a publisher's would be.
sig=$work/sig
mkdir -p "$sig"
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$sig/ca.key" -out "$sig/ca.pem" -days 2 -subj "/CN=VALDRIS test CA" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -keyout "$sig/sign.key" -out "$sig/sign.csr" -subj "/CN=VALDRIS test publisher" 2>/dev/null
printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n' > "$sig/ext"
openssl x509 -req -in "$sig/sign.csr" -CA "$sig/ca.pem" -CAkey "$sig/ca.key" -CAcreateserial -out "$sig/sign.pem" \
  -days 2 -extfile "$sig/ext" 2>/dev/null
export VALDRIS_SIGN_CERT=$sig/sign.pem VALDRIS_SIGN_KEY=$sig/sign.key
signed() { osslsigncode verify -CAfile "$sig/ca.pem" -in "$1" 2>&1 | grep -q "^Signature verification: ok"; }

mkdir -p "$work/bin"
cp "$build/winapp/Mervo_Downloader.exe" "$build/tools/valdris-get.exe" "$build/tools/valdris-filelist.exe" "$work/bin/"
"$root/scripts/sign-windows" "$work/bin"/*.exe >/dev/null
makensis -V1 -DBIN="$work/bin" -DOUT="$work/setup.exe" -DSIGN="$root/scripts/sign-windows" \
  "$root/packaging/windows/valdris-downloader.nsi" >/dev/null
check "makensis makes the installer" test -s "$work/setup.exe"
for exe in "$work/setup.exe" "$work"/bin/*.exe; do
  check "$(basename "$exe") is signed by the publisher's certificate" signed "$exe"
done

wine "$work/setup.exe" /S
for exe in Mervo_Downloader.exe valdris-get.exe valdris-filelist.exe Uninstall.exe; do
  check "$exe is in Program Files" test -s "$program/$exe"
done
check "the uninstaller is signed too" signed "$program/Uninstall.exe"
check "the Start menu has the window" test -s "$menu/VALDRIS Downloader.lnk"
check "and the uninstaller" test -s "$menu/Uninstall VALDRIS Downloader.lnk"
check "the list of programs knows the version" bash -c "wine reg query '$key' /v DisplayVersion 2>/dev/null | grep -q '$version'"
check "and the size" bash -c "wine reg query '$key' /v EstimatedSize 2>/dev/null | grep -q 'REG_DWORD *0x[0-9a-f]\{3,\}'"
check "the installed valdris-get.exe runs" bash -c "wine '$program/valdris-get.exe' --version 2>/dev/null | grep -q 'valdris-get $version'"

# What the user made meanwhile: a game and a log.
roaming=$(find "$drive/users" -maxdepth 3 -path '*/AppData/Roaming' | grep -v /Public/ | head -1)
mkdir -p "$drive/DOWNLOAD/VALDRIS" "$roaming/Mervo_Downloader"
echo game > "$drive/DOWNLOAD/VALDRIS/pack.pak"
echo log > "$roaming/Mervo_Downloader/Mervo_Downloader_20261210.txt"

# The uninstaller copies itself away and runs from there: wait for its work.
wine "$program/Uninstall.exe" /S
gone() { [ ! -e "$1" ] && [ ! -e "$menu" ]; }
check "uninstalling removes the programs and the Start menu entries" wait_for 100 gone "$program"
check "and the entry in the list of programs" bash -c "! wine reg query '$key' >/dev/null 2>&1"
check "the user's game stays" test -s "$drive/DOWNLOAD/VALDRIS/pack.pak"
check "and the user's log" test -s "$roaming/Mervo_Downloader/Mervo_Downloader_20261210.txt"

# Installed into a folder of the user's choosing, then upgraded without naming one: the upgrade
# replaces the programs there and puts no second copy in Program Files.
games=$drive/Games/VALDRIS
wine "$work/setup.exe" /S '/D=C:\Games\VALDRIS'
touch -d '2020-01-01' "$games/valdris-get.exe"
touch -d '2021-01-01' "$work/before"
head -c $((40 * 1024 * 1024)) /dev/zero > "$games/game.pak"  # a game installed in the same folder
wine "$work/setup.exe" /S
check "an upgrade replaces the programs in the earlier folder" test "$games/valdris-get.exe" -nt "$work/before"
check "and adds no copy in Program Files" test ! -e "$program"
listed_kb_below() { [ "$(printf '%d' "$(wine reg query "$key" /v EstimatedSize 2>/dev/null | grep -o '0x[0-9a-fA-F]*')")" -lt "$1" ]; }
check "the size in the list of programs is the programs' (not the game's beside them)" listed_kb_below 40000
rm -f "$games/game.pak"

# While the window runs (it holds its single-copy mutex) the installer refuses.
wine 'C:\Games\VALDRIS\Mervo_Downloader.exe' >/dev/null 2>&1 &
window=$!
day_log=$roaming/Mervo_Downloader/Mervo_Downloader_$(date +%Y%m%d).txt
check "(the window started)" wait_for 300 test -s "$day_log"
wine "$work/setup.exe" /S
check "installing while the window runs fails (exit 2)" test $? -eq 2
kill "$window" 2>/dev/null
wait "$window" 2>/dev/null

# A valdris-get.exe still running (here waiting on a server that never answers) holds its program:
# the install fails instead of leaving the old one in place with exit 0.
stall_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
python3 "$root/tests/windows/stall-server.py" "$stall_port" "$work/stall.log" &
stall_server=$!
trap 'kill "$stall_server" 2>/dev/null; rm -rf "$work"' EXIT
wait_for 50 bash -c "exec 3<>/dev/tcp/127.0.0.1/$stall_port" 2>/dev/null
wine 'C:\Games\VALDRIS\valdris-get.exe' --quiet --filelist "http://127.0.0.1:$stall_port/list.json" \
  --folder 'C:\valdris-test\held' >/dev/null 2>&1 &
get=$!
wait_for 300 grep -qs big.bin "$work/stall.log"
touch -d '2020-01-01' "$games/Mervo_Downloader.exe"
wine "$work/setup.exe" /S
check "installing while valdris-get.exe runs fails (exit 2)" test $? -eq 2
check "and replaces no program (checked before any is replaced)" test ! "$games/Mervo_Downloader.exe" -nt "$work/before"
# The uninstaller run in place (not from its copy), so its exit code is seen.
wine "$games/Uninstall.exe" /S '_?=C:\Games\VALDRIS'
check "uninstalling while valdris-get.exe runs fails (exit 2)" test $? -eq 2
check "and removes nothing: the programs, the uninstaller and the entry stay" \
  bash -c "test -s '$games/Mervo_Downloader.exe' && test -s '$games/Uninstall.exe' && wine reg query '$key' >/dev/null 2>&1"
kill "$get" 2>/dev/null
wait "$get" 2>/dev/null
wine "$work/setup.exe" /S
check "and succeeds once it ended" test $? -eq 0

wine "$games/Uninstall.exe" /S
check "uninstalling from there leaves nothing of the programs" wait_for 100 gone "$games"

summary "the Windows installer under Wine"
