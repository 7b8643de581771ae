#!/usr/bin/env bash
# scripts/check-includes on a copy of src/: passes as it stands, fails on an
# include against the levels and on a folder missing from the list.
set -euo pipefail
raiz="$1"
tmp="$(mktemp -d "${TMPDIR:-/tmp}/check-includes.XXXXXX")"
trap 'rm -rf "$tmp"' EXIT

copia() { rm -rf "$tmp/src" "$tmp/tests"; cp -r "$raiz/src" "$tmp/src"; }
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

# Internal headers: their folder and its tests only.
interno='#include "certificates/certificado_interno.hpp"\n'
costura='#include "certificates/tabela_windows_costura.hpp"\n'
recusa() {  # recusa WHAT FILE LINE-PATTERN: the planted include must fail with its line
  local saida
  if saida="$("$raiz/scripts/check-includes" "$tmp" 2>&1)"; then falha "$1 passed"; fi
  grep -q "$2:.*$3" <<<"$saida" || falha "no line for $1: $saida"
}
aceita() { "$raiz/scripts/check-includes" "$tmp" >/dev/null 2>&1 || falha "$1 was refused"; }

copia; printf "$interno" >>"$tmp/src/download/diagnostico.cpp"
recusa "an internal header from another folder" src/download/diagnostico.cpp "internal to src/certificates/"
copia; mkdir -p "$tmp/tests/download"; printf "$interno" >"$tmp/tests/download/a_test.cpp"
recusa "an internal header from another folder's tests" tests/download/a_test.cpp "internal to src/certificates/"
copia; mkdir -p "$tmp/tests/certificates"; printf "$interno" >"$tmp/tests/certificates/a_test.cpp"
aceita "an internal header from its folder's tests"
copia; printf "$interno" >>"$tmp/src/certificates/certificado.hpp"
recusa "an internal header in a public one" src/certificates/certificado.hpp "public header may not include"
copia; printf "$costura" >>"$tmp/src/download/diagnostico.cpp"
recusa "a seam header in another folder's code" src/download/diagnostico.cpp "test seam"
copia; mkdir -p "$tmp/tests/events"; printf "$costura" >"$tmp/tests/events/apoio.hpp"
aceita "a seam header from any test"
# The clock and opener seams: production code above them never swaps them.
copia; printf '#include "base/relogio_costura.hpp"\n' >>"$tmp/src/store/arquivamento.cpp"
recusa "the clock seam in the store" src/store/arquivamento.cpp "test seam"
copia; printf '#include "platform/abrir_costura.hpp"\n' >>"$tmp/src/main_window/navegador.cpp"
recusa "the opener seam in the window" src/main_window/navegador.cpp "test seam"
copia; printf '#include "email/imap_interno.hpp"\n' >>"$tmp/src/main_window/email_entrada.cpp"
recusa "the mailbox helpers in the window" src/main_window/email_entrada.cpp "internal to src/email/"

echo ok
