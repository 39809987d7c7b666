#!/bin/sh
# Makes the Russian office documents that the personal-data redaction is checked on, with the
# programs that write such documents: LibreOffice Writer (headless) and XeLaTeX. Each PDF has a
# list beside it (.values) of what a person would black out there, one value a line. The PDFs are
# committed; run this only to make them again (needs libreoffice-writer, texlive-xetex,
# texlive-lang-cyrillic and fonts-liberation2).
#
# invoice_writer.fodt holds U+00A0 between the groups of the first sum and U+202F in the second;
# its narrow paragraphs break an e-mail address after its hyphen and a telephone number, and a
# narrow table cell breaks a number that has no place to break.
# act_xelatex.tex has the same with XeLaTeX's own breaks, and an address that the line end cuts
# at hyphens the author allowed (\-), which add a hyphen that is not the address's own.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

HOME="$work" soffice --headless --convert-to pdf --outdir "$work" "$here/invoice_writer.fodt" >/dev/null
cp "$work/invoice_writer.pdf" "$here/"

cp "$here/act_xelatex.tex" "$work/"
(cd "$work" && xelatex -interaction=nonstopmode act_xelatex.tex >/dev/null)
cp "$work/act_xelatex.pdf" "$here/"
