#!/usr/bin/env bash
# Fetches a large manual that set-up does not install, so that start-up is also measured on a
# file neither the program nor the page cache has seen: the 874-page notation manual of Debian's
# lilypond-doc-pdf (Ghostscript-made, 29 MB). Prints its path; prints nothing when the package
# cannot be fetched.
set -euo pipefail
cache="${XDG_CACHE_HOME:-$HOME/.cache}/quorvel-bench"
pdf="$cache/lilypond-notation.pdf"
if [[ ! -s "$pdf" ]]; then
  mkdir -p "$cache"
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  ( cd "$work" && apt-get download lilypond-doc-pdf >/dev/null 2>&1 ) || exit 0
  deb=$(ls "$work"/lilypond-doc-pdf_*.deb 2>/dev/null | head -1)
  [[ -n "$deb" ]] || exit 0
  member=./usr/share/doc/lilypond/html/Documentation/notation.pdf
  dpkg-deb --fsys-tarfile "$deb" | tar -x -C "$work" "$member" 2>/dev/null || exit 0
  mv "$work/$member" "$pdf"
fi
echo "$pdf"
