#!/bin/sh
# Prints the folder-to-folder include graph of the project's own sources and
# reports every cycle between folders: exit status 1 on a cycle, 0 without.
#
#   tools/include_graph.sh [source root]
#
# A folder is a top-level directory of the source tree (font/glyphos belongs
# to font), or a room that tools/layers.txt names as folder/room (the
# server's rooms); tests, tools, benchmarks, examples and build trees are
# left out. When the tree has tools/layers.txt, which lists the folders from
# the bottom up (folders on one line side by side), an arrow that does not
# point to a lower line is an upward arrow and fails as a cycle does.
# A quoted include is looked up beside the including file first, then by name
# among all the sources, as the build's include paths find it; a name the
# sources do not hold (a system header) draws no arrow.
set -eu
root=${1:-$(dirname "$0")/..}
cd "$root"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for dir in */; do
  dir=${dir%/}
  case $dir in
    tests | tools | bench | examples | man | quickstart | build*) continue ;;
  esac
  # A configured build tree anywhere else: its generated files are not ours.
  [ -e "$dir/CMakeCache.txt" ] && continue
  find "$dir" -type f \( -name '*.h' -o -name '*.hpp' -o -name '*.cpp' -o -name '*.cc' -o -name '*.c' \)
done | LC_ALL=C sort >"$work/files"

layers=tools/layers.txt
# Rooms: the entries of the layers file that name a folder inside a folder.
if [ -f "$layers" ]; then
  grep -v '^#' "$layers" | tr ' ' '\n' | grep / >"$work/rooms" || true
else
  : >"$work/rooms"
fi

# One line per arrow: "from to include-lines".
awk '
  function folderOf(file,   p, k) {
    for (k = 1; k <= rooms; k++) if (index(file, room[k] "/") == 1) return room[k]
    split(file, p, "/"); return p[1]
  }
  FILENAME == ARGV[1] { room[++rooms] = $0; next }
  { files[++nfiles] = $0; path[$0] = 1; n = split($0, part, "/"); folder = folderOf($0)
    name = part[n]
    if ((name in owner) && owner[name] != folder && name ~ /\.h(pp)?$/)
      printf "ambiguous name %s: in %s and %s\n", name, owner[name], folder > "/dev/stderr"
    if (!(name in owner)) owner[name] = folder }
  END {
    for (i = 1; i <= nfiles; i++) {
      file = files[i]; from = folderOf(file)
      dir = file; sub(/\/[^\/]*$/, "", dir)
      while ((getline line < file) > 0) {
        if (line !~ /^[ \t]*#[ \t]*include[ \t]*"/) continue
        sub(/^[^"]*"/, "", line); sub(/".*$/, "", line)
        if ((dir "/" line) in path) to = folderOf(dir "/" line)
        else {
          base = line; sub(/^.*\//, "", base)
          if (!(base in owner)) continue
          to = owner[base]
        }
        if (to != from) count[from " " to]++
      }
      close(file)
    }
    for (edge in count) print edge, count[edge]
  }' "$work/rooms" "$work/files" | LC_ALL=C sort >"$work/edges"

awk 'FILENAME == ARGV[1] { room[++rooms] = $0; next }
  { f = $0; sub(/\/.*$/, "", f)
    for (k = 1; k <= rooms; k++) if (index($0, room[k] "/") == 1) f = room[k]
    print f }' "$work/rooms" "$work/files" | LC_ALL=C sort -u >"$work/folders"

echo "folder -> folders it includes from (include lines)"
while read -r folder; do
  uses=$(awk -v f="$folder" '$1 == f { printf "%s%s (%s)", sep, $2, $3; sep = ", " }' "$work/edges")
  echo "  $folder${uses:+ -> $uses}"
done <"$work/folders"

# Folders that reach each other through arrows form a cycle; each such group
# is shown with the arrows inside it.
awk '
  FILENAME == ARGV[1] { folder[++n] = $1; next }
  { reach[$1, $2] = 1; edge[$1, $2] = 1 }
  END {
    for (k = 1; k <= n; k++) for (i = 1; i <= n; i++) if (reach[folder[i], folder[k]])
      for (j = 1; j <= n; j++) if (reach[folder[k], folder[j]]) reach[folder[i], folder[j]] = 1
    for (i = 1; i <= n; i++) {
      a = folder[i]
      if (done[a] || !reach[a, a]) continue
      group = ""
      for (j = 1; j <= n; j++) if (reach[a, folder[j]] && reach[folder[j], a]) {
        done[folder[j]] = 1; member[a, folder[j]] = 1; group = group " " folder[j]
      }
      print "cycle between folders:" group
      for (x = 1; x <= n; x++) for (y = 1; y <= n; y++)
        if (member[a, folder[x]] && member[a, folder[y]] && edge[folder[x], folder[y]])
          print "  " folder[x] " -> " folder[y]
    }
  }' "$work/folders" "$work/edges" >"$work/cycles"
if [ -f "$layers" ]; then
  awk '
    FILENAME == ARGV[1] { if ($0 ~ /^#/ || NF == 0) next; level++; for (k = 1; k <= NF; k++) at[$k] = level; next }
    FILENAME == ARGV[2] { if (!($1 in at)) print "folder " $1 " is not placed in tools/layers.txt"; next }
    ($1 in at) && ($2 in at) && at[$2] >= at[$1] { print "upward arrow: " $1 " -> " $2 " (" $3 ")" }
  ' "$layers" "$work/folders" "$work/edges" >>"$work/cycles"
fi
if [ -s "$work/cycles" ]; then
  cat "$work/cycles"
  exit 1
fi
# tsort puts the used folder before its user.
{ awk '{ print $1, $1 }' "$work/folders"; awk '{ print $2, $1 }' "$work/edges"; } | tsort >"$work/order"
echo "folders from the bottom up: $(tr '\n' ' ' <"$work/order" | sed 's/ $//')"
if [ -f "$layers" ]; then
  echo "no cycle between folders, every arrow points down the layers of $layers"
else
  echo "no cycle between folders"
fi
