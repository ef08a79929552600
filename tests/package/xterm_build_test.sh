#!/bin/sh
# The minified xterm.js and canvas renderer carried in web/vendor are built
# from the TypeScript carried beside them: tools/build-xterm rebuilds both
# from that source, and the rebuilt scripts give the same public names and
# the same screen, cell by cell, as the released ones for one stream of
# escape sequences (xterm_screen.js). Skipped (77) without node, tsc or
# esbuild. Argument: the source directory.
set -eu
source_dir=$1
for tool in node tsc esbuild; do
  command -v $tool >/dev/null || { echo "skipped: no $tool"; exit 77; }
done
scratch=$(mktemp -d /tmp/qv-xterm.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
vendor=$source_dir/web/vendor/@xterm
"$source_dir/tools/build-xterm" "$scratch/built"
screen() { node "$source_dir/tests/package/xterm_screen.js" "$1" "$2"; }
screen "$vendor/xterm/lib/xterm.js" "$vendor/addon-canvas/lib/addon-canvas.js" >"$scratch/released"
screen "$scratch/built/xterm.js" "$scratch/built/addon-canvas.js" >"$scratch/built.txt"
grep -q '^"abcccc"' "$scratch/released" || { echo "the released scripts drew no screen:"; head -5 "$scratch/released"; exit 1; }
if ! cmp -s "$scratch/released" "$scratch/built.txt"; then
  echo "the scripts built from the carried source differ from the released ones:"
  diff "$scratch/released" "$scratch/built.txt" | cut -c1-200 | head -20
  exit 1
fi
echo "rebuilt from the carried TypeScript: the same screen as the released scripts"
