#!/usr/bin/env bash
# Which average chunk size: for two releases of real packages that nobody here wrote, the share of the
# second release's bytes in chunks the first does not have, at each average from 64 KiB to 1 MiB
# (bench/chunk_sizes.cpp). The sets: a kernel's modules (Debian's cloud kernel images, two point
# releases, the modules unpacked from xz as a publisher would ship binaries), and two npm packages
# of compiled binaries (one large file each), two releases apart.
# Needs apt-get and npm. Usage: bench/chunk-sizes.sh
source "$(dirname "$0")/lib.sh"
build_release
cmake --build "$ROOT/build-release" --target chunk_sizes >/dev/null
new_workdir chunk-sizes
sizes=$ROOT/build-release/bench/chunk_sizes
cd "$work"
images=$(apt-cache search --names-only '^linux-image-.*-cloud-amd64-unsigned$' | cut -d' ' -f1 | sort -V | tail -2)
apt-get download -qq $images >/dev/null 2>&1
i=0
for deb in $(ls linux-image-*.deb | sort -V); do
  mkdir -p "kernel$i" && dpkg-deb -x "$deb" "kernel$i" && find "kernel$i" -name '*.ko.xz' -exec xz -d {} +
  i=$((i + 1))
done
echo "== kernel modules: $(echo $images | tr '\n' ' ')"
"$sizes" kernel0 kernel1
for pair in "@esbuild/linux-x64 0.24.0 0.24.2" "@next/swc-linux-x64-gnu 14.2.3 14.2.4"; do
  set -- $pair
  for v in "$2" "$3"; do
    mkdir -p "npm-$v" && tar -xzf "$(npm pack --silent "$1@$v")" -C "npm-$v"
  done
  echo "== $1 $2 -> $3"
  "$sizes" "npm-$2" "npm-$3"
done
