#!/bin/sh
# Makes the office fixtures of the replacement tests and benchmark with the real producers:
# LibreOffice Writer, Chromium's print to PDF, cairo (python3-cairo), Ghostscript's ps2pdf,
# XeLaTeX and Qt's QPdfWriter. Each document holds a header and a footer, a bold heading, a
# justified paragraph and a table (the notice a centred paragraph instead), mostly in Russian.
# Writes the PDFs beside this script.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# LibreOffice Writer: a contract and its English twin, and a notice with a centred paragraph.
soffice --headless --convert-to pdf --outdir "$tmp" "$here/contract_ru.fodt" "$here/letter_en.fodt" \
  "$here/notice_ru.fodt" >/dev/null 2>&1
cp "$tmp/contract_ru.pdf" "$here/lo_contract_ru.pdf"
cp "$tmp/letter_en.pdf" "$here/lo_letter_en.pdf"
cp "$tmp/notice_ru.pdf" "$here/lo_notice_ru.pdf"

# Chromium: an invoice in Russian and in English.
for doc in contract_ru invoice_en; do
  chromium --headless --no-sandbox --disable-gpu --no-pdf-header-footer \
    --print-to-pdf="$tmp/$doc.pdf" "file://$here/$doc.html" >/dev/null 2>&1
done
cp "$tmp/contract_ru.pdf" "$here/chromium_invoice_ru.pdf"
cp "$tmp/invoice_en.pdf" "$here/chromium_invoice_en.pdf"

# cairo: a letter whose justified lines draw every word on its own.
/usr/bin/python3 "$here/cairo_letter.py" "$here/cairo_letter_ru.pdf"

# Ghostscript: the LibreOffice contract distilled again by ps2pdf, which writes fonts of its own
# (PostScript printed from it loses the characters' meaning, so the PDF itself is the input).
ps2pdf "$here/lo_contract_ru.pdf" "$here/gs_contract_ru.pdf"

# XeLaTeX: a price list with fancyhdr's header and footer.
xelatex -interaction=nonstopmode -output-directory="$tmp" "$here/price_ru.tex" >/dev/null
cp "$tmp/price_ru.pdf" "$here/xelatex_price_ru.pdf"

# Qt: a purchase order from QTextDocument.
g++ -std=c++17 -fPIC "$here/qt_order.cpp" -o "$tmp/qt_order" $(pkg-config --cflags --libs Qt6Gui)
QT_QPA_PLATFORM=offscreen "$tmp/qt_order" "$here/qt_order_ru.pdf" 2>/dev/null

# cairo and qpdf: a letter whose texts stand in form XObjects, the title in a group of cairo's and
# the running header and footer in one form that qpdf lays over both pages.
/usr/bin/python3 "$here/cairo_form_letter.py" "$tmp/form_body.pdf" "$tmp/form_header.pdf"
qpdf "$tmp/form_body.pdf" --overlay "$tmp/form_header.pdf" --repeat=1 -- "$here/cairo_form_letter_ru.pdf"
