#!/bin/sh
# Makes the office documents the scanner tests read: LibreOffice writes an open action that only
# shows the first page. Needs soffice (libreoffice-writer, libreoffice-calc); the tests read the
# committed PDFs and need neither.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat > "$work/letter.html" <<'HTML'
<html><body><h1>Письмо</h1><p>Уважаемый клиент, счёт приложен.</p>
<p><a href="https://example.org/invoice">Счёт</a></p></body></html>
HTML
printf 'Товар;Количество;Цена\nБумага;10;250\nКарандаш;5;20\n' > "$work/invoice.csv"
export HOME="$work/home"
soffice --headless --convert-to pdf:writer_pdf_Export --outdir "$work" "$work/letter.html" >/dev/null
soffice --headless --infilter="CSV:59,34,76" --convert-to pdf:calc_pdf_Export --outdir "$work" "$work/invoice.csv" >/dev/null
cp "$work/letter.pdf" "$here/office_letter.pdf"
cp "$work/invoice.pdf" "$here/office_invoice.pdf"
