#!/usr/bin/env bash
# scripts/check-includes on a copy of src/: passes as it stands, fails on an
# include against the levels and on a folder missing from the list.
set -euo pipefail
raiz="$1"
tmp="$(mktemp -d "${TMPDIR:-/tmp}/check-includes.XXXXXX")"
trap 'rm -rf "$tmp"' EXIT

copia() { rm -rf "$tmp/src"; cp -r "$raiz/src" "$tmp/src"; }
falha() { echo "FAIL: $*" >&2; exit 1; }

copia
"$raiz/scripts/check-includes" "$tmp" || falha "the tree as it stands was refused"

# A lower level reaching up: the store including the downloads.
copia
printf '#include "download/dfe_download.hpp"\n' >>"$tmp/src/store/nota.hpp"
if saida="$("$raiz/scripts/check-includes" "$tmp" 2>&1)"; then falha "store -> download passed"; fi
grep -q 'src/store/nota.hpp:.*store may not include download/' <<<"$saida" || falha "no line for the planted include: $saida"

# Same level, sideways, with spaces after the hash.
copia
printf '#  include "ui_kit/tk.hpp"\n' >>"$tmp/src/platform/abrir.cpp"
if "$raiz/scripts/check-includes" "$tmp" 2>/dev/null; then falha "platform -> ui_kit passed"; fi

# A folder nobody placed in the levels.
copia
mkdir "$tmp/src/avulso" && printf '#include "base/texto.hpp"\n' >"$tmp/src/avulso/a.cpp"
if "$raiz/scripts/check-includes" "$tmp" 2>/dev/null; then falha "an unlisted folder passed"; fi

echo ok
