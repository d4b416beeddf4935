#!/usr/bin/env bash
# The layer rule of the README's Layout, checked over every #include in src/: a folder includes
# the folders below it and nothing above. Fails with one line per include against the table.
# $1 (the native build folder) is not needed here.
set -euo pipefail
cd "$(dirname "$0")/../.."

# Domain modules build on util, the platform services, tasks and each other.
domain="date_parse metadata geocode audit_log file_ops organize rename image_util duplicates cleanup inference
        classify faces updater"
domain=$(echo $domain)

# The table: a folder and the project folders it may include (itself included).
may_include() {
  case "$1" in
    util) echo "util" ;;
    platform) echo "util platform" ;;
    tasks) echo "util tasks" ;;
    commands) echo "util platform tasks $domain commands" ;;
    app) echo "util platform tasks $domain commands app" ;;
    platform/gtk) echo "util platform tasks $domain commands app" ;;
    *) if [[ " $domain " == *" $1 "* ]]; then echo "util platform tasks $domain"; fi ;;
  esac
}

# The layer of a path below src/: platform/gtk, else the first folder.
layer_of() {
  case "$1" in
    platform/gtk/*) echo "platform/gtk" ;;
    */*) echo "${1%%/*}" ;;
    *) echo "" ;;
  esac
}

# System headers only some folders may include.
toolkit='<(gtk|gdk|gdk-pixbuf|webkit2|jsc|libsoup|glib|gio|gobject|libayatana-appindicator)[/.-]'
onnx='<onnxruntime'

failures=0
fail() {
  echo "layers: $1" >&2
  failures=$((failures + 1))
}

while IFS= read -r file; do
  rel=${file#src/}
  from=$(layer_of "$rel")
  allowed=$(may_include "$from")
  if [[ -z "$allowed" ]]; then
    fail "$file: folder '$from' is not in the layer table (tools/test.d/layers.sh, README Layout)"
    continue
  fi
  while IFS=: read -r line text; do
    if [[ "$text" =~ \#include[[:space:]]*\"([^\"]+)\" ]]; then
      target=${BASH_REMATCH[1]}
      to=$(layer_of "$target")
      [[ -z "$to" ]] && continue  # a file beside this one
      if [[ "$to" == "platform/gtk" ]]; then
        # The window sits on top; only the composition root reaches it.
        if [[ "$from" != "platform/gtk" && "$rel" != "app/main.cpp" ]]; then
          fail "$file:$line: includes \"$target\": the window is included only by src/app/main.cpp"
        fi
      elif [[ " $allowed " != *" $to "* ]]; then
        fail "$file:$line: includes \"$target\": $from may include only: $allowed"
      fi
    elif [[ "$text" =~ $toolkit && "$from" != platform && "$from" != platform/gtk ]]; then
      fail "$file:$line: $text: only src/platform/ knows GTK, WebKit and GLib/GIO"
    elif [[ "$text" =~ $onnx && "$from" != inference ]]; then
      fail "$file:$line: $text: only src/inference/ includes the ONNX Runtime header"
    fi
  done < <(grep -nE '^[[:space:]]*#[[:space:]]*include' "$file" || true)
done < <(find src -type f \( -name '*.h' -o -name '*.cpp' \) | sort)

if ((failures > 0)); then
  echo "layers: $failures include(s) against the layer table" >&2
  exit 1
fi
echo "layers: every include in src/ keeps to the layer table"
