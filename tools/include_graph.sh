#!/bin/sh
# Prints the folder-to-folder include graph of the project's own sources and
# reports every cycle between folders: exit status 1 on a cycle, 0 without.
#
#   tools/include_graph.sh [source root]
#
# A folder is a top-level directory of the source tree (font/glyphos belongs
# to font); tests, tools, benchmarks, examples and build trees are left out.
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

# One line per arrow: "from to include-lines".
awk '
  { files[NR] = $0; path[$0] = 1; n = split($0, part, "/"); folder = part[1]
    name = part[n]
    if ((name in owner) && owner[name] != folder && name ~ /\.h(pp)?$/)
      printf "ambiguous name %s: in %s and %s\n", name, owner[name], folder > "/dev/stderr"
    if (!(name in owner)) owner[name] = folder }
  END {
    for (i = 1; i <= NR; i++) {
      file = files[i]; split(file, part, "/"); from = part[1]
      dir = file; sub(/\/[^\/]*$/, "", dir)
      while ((getline line < file) > 0) {
        if (line !~ /^[ \t]*#[ \t]*include[ \t]*"/) continue
        sub(/^[^"]*"/, "", line); sub(/".*$/, "", line)
        if ((dir "/" line) in path) { split(dir "/" line, part, "/"); to = part[1] }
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
  }' "$work/files" | LC_ALL=C sort >"$work/edges"

cut -d/ -f1 "$work/files" | LC_ALL=C sort -u >"$work/folders"

echo "folder -> folders it includes from (include lines)"
while read -r folder; do
  uses=$(awk -v f="$folder" '$1 == f { printf "%s%s (%s)", sep, $2, $3; sep = ", " }' "$work/edges")
  echo "  $folder${uses:+ -> $uses}"
done <"$work/folders"

# Folders that reach each other through arrows form a cycle; each such group
# is shown with the arrows inside it.
awk '
  FNR == NR { folder[++n] = $1; next }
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
if [ -s "$work/cycles" ]; then
  cat "$work/cycles"
  exit 1
fi
# tsort puts the used folder before its user.
{ awk '{ print $1, $1 }' "$work/folders"; awk '{ print $2, $1 }' "$work/edges"; } | tsort >"$work/order"
echo "folders from the bottom up: $(tr '\n' ' ' <"$work/order" | sed 's/ $//')"
echo "no cycle between folders"
