#!/usr/bin/env bash
# Checks that every relative link of the Markdown notes under FOLDER reaches a file or a folder
# that is there. Run on the installed documentation folder, it shows that the notes link only
# to what is installed. Addresses with a scheme (https:, file:, mailto:) and links within a
# page (#...) are left alone.
# Usage: tools/doc-links.sh FOLDER
set -euo pipefail
folder=${1:?usage: tools/doc-links.sh FOLDER}
[ -d "$folder" ] || { echo "doc-links: $folder is not a folder" >&2; exit 1; }

broken=0
notes=0
while IFS= read -r -d '' note; do
  ((++notes))
  here=$(dirname "$note")
  # Code spans and blocks can show a link's form without being one.
  while IFS= read -r target; do
    case $target in
      *:* | '#'*) continue ;;
    esac
    path=${target%%#*}
    if [ ! -e "$here/$path" ]; then
      echo "doc-links: ${note#"$folder"/} links $target, which is not there" >&2
      broken=1
    fi
  done < <(awk '/^```/ { fenced = !fenced; next } !fenced { gsub(/`[^`]*`/, ""); print }' "$note" |
    grep -o '\]([^) ]*)' | sed 's/^](//; s/)$//')
done < <(find "$folder" -name '*.md' -print0)
[ "$notes" -gt 0 ] || { echo "doc-links: no note under $folder" >&2; exit 1; }
exit "$broken"
