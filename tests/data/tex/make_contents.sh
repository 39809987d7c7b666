#!/bin/sh
# Makes contents.pdf: a pdfTeX document whose table of contents links its page numbers to named
# destinations kept in object streams, with a web link and a title in its information.
# Needs texlive-latex-base and texlive-latex-recommended (hyperref); run from this folder.
set -e
for pass in 1 2; do pdflatex -interaction=batchmode contents.tex >/dev/null; done
rm -f contents.aux contents.log contents.out contents.toc
