#!/usr/bin/env bash
# What the file list costs on the wire, plain and compressed: a real release (the files of a Debian
# package, by default the kernel's common headers: about 17,000 files in many folders), its list built
# by the release tool, a gzip copy beside it (nginx's gzip_static), and valdris-get installing it
# twice, once with the copy and once without; nginx's access log gives the list's bytes each time.
# Usage: bench/list-bytes.sh [DEBIAN_PACKAGE]
source "$(dirname "$0")/lib.sh"
package=${1:-$(apt-cache search --names-only '^linux-headers-.*-common$' | sort -V | tail -1 | cut -d' ' -f1)}
build_release
new_workdir list-bytes
(cd "$work" && apt-get download -qq "$package" >/dev/null 2>&1)
mkdir -p "$work/www/game"
dpkg-deb -x "$work"/*.deb "$work/www/game"
find "$work/www/game" -type l -delete  # links are not published
# Nor names that a URL must escape ("+" in a version, "," in a device's name): renamed.
find "$work/www/game" -depth -name '*[+,]*' -exec bash -c 'mv "$0" "${0%/*}/$(basename "$0" | tr +, __)"' {} \;
# Nor names Windows cannot make (aux.h): left out.
find "$work/www/game" -iname 'aux.*' -delete
# Nor two names that differ only in case: the second is left out.
python3 - "$work/www/game" <<'PY'
import os, sys
seen = set()
for top, dirs, files in os.walk(sys.argv[1]):
    for name in sorted(files):
        path = os.path.join(top, name)
        if path.lower() in seen: os.remove(path)
        seen.add(path.lower())
PY
get=$ROOT/build-release/tools/valdris-get
"$ROOT/build-release/tools/valdris-filelist" build "$work/www/game" --url "http://127.0.0.1:$BENCH_PORT/game/" \
  -o "$work/www/list.json" >/dev/null
gzip -9 -k -n "$work/www/list.json"
export XDG_STATE_HOME=$work/state
files=$(find "$work/www/game" -type f | wc -l)
for copy in with without; do
  [ "$copy" = without ] && rm "$work/www/list.json.gz"
  NGINX_ACCESS_LOG=$work/access.log "$ROOT/scripts/nginx-serve" start "$work/www" "$BENCH_PORT" "$work/nginx"
  "$get" --quiet --filelist "http://127.0.0.1:$BENCH_PORT/list.json" --folder "$work/out-$copy"
  "$ROOT/scripts/nginx-serve" stop "$work/nginx"
  sent=$(awk '$1 == "/list.json" {print $2}' "$work/access.log")
  echo "$package ($files files): list $(stat -c %s "$work/www/list.json") B, sent $sent B ($copy the gzip copy)"
  rm -f "$work/access.log"
done
