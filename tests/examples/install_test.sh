#!/usr/bin/env bash
# cmake --install puts every program, the font and its licence, the examples
# and the manual pages in place; the manual pages format without warnings.
#   install_test.sh BUILD_DIR
set -uo pipefail
prefix=$(mktemp -d "${TMPDIR:-/tmp}/tarno-install-XXXXXX")
trap 'rm -rf "$prefix"' EXIT
cmake --install "$1" --prefix "$prefix" >/dev/null || { echo "FAIL: cmake --install"; exit 1; }
status=0
for file in bin/tarno bin/rastron bin/glyphos bin/tarno-loop share/tarno/TARNO.FNT share/tarno/TARNO.FNT.LICENSE \
  share/tarno/examples/EXEPRINT.SH share/tarno/examples/EXEBBS.SH share/tarno/examples/tarno-loop \
  share/tarno/examples/tarno@.service share/tarno/examples/tarno.logrotate \
  share/man/man1/tarno.1 share/man/man1/rastron.1 share/man/man1/glyphos.1 share/man/man5/tarno.cnf.5; do
  [ -s "$prefix/$file" ] || { echo "FAIL: $file not installed"; status=1; }
done
for program in bin/tarno bin/rastron bin/glyphos bin/tarno-loop share/tarno/examples/EXEPRINT.SH; do
  [ -x "$prefix/$program" ] || { echo "FAIL: $program is not executable"; status=1; }
done
for page in "$prefix"/share/man/man*/*; do
  warnings=$(groff -man -ww -z "$page" 2>&1)
  [ -z "$warnings" ] || { echo "FAIL: $(basename "$page"): $warnings"; status=1; }
done
grep -q "^ExecStart=/.*/tarno-loop /HOST$" "$prefix/share/tarno/examples/tarno@.service" ||
  { echo "FAIL: the service file does not run the loop"; status=1; }
for script in "$prefix"/bin/tarno-loop "$prefix"/share/tarno/examples/*.SH; do
  sh -n "$script" || { echo "FAIL: $script does not parse"; status=1; }
done
[ $status -eq 0 ] && echo PASS
exit $status
