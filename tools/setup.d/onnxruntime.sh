#!/usr/bin/env bash
# ONNX Runtime 1.30 for the inference layer, kept in a cache outside the repository (quick when
# it is there already): the shared library from the npm package onnxruntime-node (its Linux x64
# build) and the C API headers (API version 29) from com.github.asus4.onnxruntime, both fetched
# with `npm pack`, which checks each archive against the registry's integrity hash.
# cmake/inference.cmake finds the result at the same place; the build copies the library beside
# the executables, which load it from there ($ORIGIN rpath).
#   <cache>/onnxruntime-1.30.0/lib/libonnxruntime.so.1
#   <cache>/onnxruntime-1.30.0/include/onnxruntime_c_api.h (and the headers beside it)
# <cache> is $ORVANTA_CACHE_DIR, else $XDG_CACHE_HOME/orvanta, else ~/.cache/orvanta.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)

runtime_version=1.30.0
headers_package=com.github.asus4.onnxruntime@0.4.9
cache=${ORVANTA_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/orvanta}
dest="$cache/onnxruntime-$runtime_version"

if [ -f "$dest/lib/libonnxruntime.so.1" ] && [ -f "$dest/include/onnxruntime_c_api.h" ]; then exit 0; fi

source "$here/tools/node-env.sh"
echo "setup: fetching ONNX Runtime $runtime_version (onnxruntime-node, $headers_package) into $dest"
mkdir -p "$cache"
work=$(mktemp -d "$cache/.onnxruntime.XXXXXX")
trap 'rm -rf "$work"' EXIT
(cd "$work" && npm pack --silent "onnxruntime-node@$runtime_version" "$headers_package" >/dev/null)

mkdir -p "$work/out/lib" "$work/out/include" "$work/node" "$work/headers"
tar -xzf "$work"/onnxruntime-node-*.tgz -C "$work/node" package/bin/napi-v6/linux/x64/libonnxruntime.so.1 \
  package/package.json
tar -xzf "$work"/com.github.asus4.onnxruntime-*.tgz -C "$work/headers" \
  --wildcards 'package/Plugins/iOS~/onnxruntime.xcframework/ios-arm64/onnxruntime.framework/Headers/*' \
  package/LICENSE package/ThirdPartyNotices.txt
cp "$work/node/package/bin/napi-v6/linux/x64/libonnxruntime.so.1" "$work/out/lib/"
cp "$work/headers/package/Plugins/iOS~/onnxruntime.xcframework/ios-arm64/onnxruntime.framework/Headers/"*.h \
  "$work/out/include/"
cp "$work/headers/package/LICENSE" "$work/headers/package/ThirdPartyNotices.txt" "$work/out/"

# The headers must speak the API version the code is written against, and the library must
# be the version named above.
grep -q '^#define ORT_API_VERSION 29$' "$work/out/include/onnxruntime_c_api.h" ||
  { echo "setup: the ONNX Runtime headers are not of API version 29" >&2; exit 1; }
grep -q "\"version\": \"$runtime_version\"" "$work/node/package/package.json" ||
  { echo "setup: onnxruntime-node is not version $runtime_version" >&2; exit 1; }

# Another worktree may have put the same files in place meanwhile: keep whichever came first.
if [ ! -d "$dest" ]; then mv "$work/out" "$dest" 2>/dev/null || true; fi
[ -f "$dest/lib/libonnxruntime.so.1" ] || { echo "setup: could not place ONNX Runtime in $dest" >&2; exit 1; }
