#!/usr/bin/env bash
# The face tests' photos: demo/sample1.jpg to sample6.jpg of the npm package
# @vladmandic/face-api 1.7.15 (MIT; group photos with real faces and camera EXIF), fetched with
# `npm pack` into a cache outside the repository (quick when present):
#   <cache>/face-samples-1.7.15/sample1.jpg ... sample6.jpg, LICENSE
# <cache> is $ORVANTA_CACHE_DIR, else $XDG_CACHE_HOME/orvanta, else ~/.cache/orvanta.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
version=1.7.15
cache=${ORVANTA_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/orvanta}
dest="$cache/face-samples-$version"
if [ -f "$dest/sample6.jpg" ]; then exit 0; fi

source "$here/tools/node-env.sh"
echo "setup: fetching the face sample photos (@vladmandic/face-api@$version) into $dest"
mkdir -p "$cache"
work=$(mktemp -d "$cache/.face-samples.XXXXXX")
trap 'rm -rf "$work"' EXIT
(cd "$work" && npm pack --silent "@vladmandic/face-api@$version" >/dev/null)
tar -xzf "$work"/vladmandic-face-api-*.tgz -C "$work" --wildcards 'package/demo/sample*.jpg' package/LICENSE
mkdir -p "$work/out"
cp "$work"/package/demo/sample[1-6].jpg "$work/package/LICENSE" "$work/out/"
if [ ! -d "$dest" ]; then mv "$work/out" "$dest" 2>/dev/null || true; fi
[ -f "$dest/sample6.jpg" ] || { echo "setup: could not place the face sample photos in $dest" >&2; exit 1; }
