#!/bin/sh
# Makes the office fixtures of the replacement tests and benchmark with the real producers.
# Needs libreoffice-writer. Run from anywhere; writes the PDFs beside this script.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# LibreOffice Writer: a contract (Russian) and its English twin, each with a header and footer,
# bold centred headings, justified paragraphs and a table.
soffice --headless --convert-to pdf --outdir "$tmp" "$here/contract_ru.fodt" "$here/letter_en.fodt" >/dev/null
cp "$tmp/contract_ru.pdf" "$here/lo_contract_ru.pdf"
cp "$tmp/letter_en.pdf" "$here/lo_letter_en.pdf"
