#!/usr/bin/python3
# The peer of bench_desktop_page_tools: the same page tools written with PyMuPDF (python3-fitz),
# as a user who picked that library would write them.
#   pymupdf_page_tools.py numbers IN OUT      page "i / n" at the foot of every page
#   pymupdf_page_tools.py nup IN OUT COLS ROWS pages side by side on sheets of the first page's size
import sys

import fitz


def numbers(src, out):
    doc = fitz.open(src)
    n = doc.page_count
    for i, page in enumerate(doc):
        r = page.rect
        page.insert_text((r.width * 0.5 - 16, r.height - 18), f"{i + 1} / {n}", fontsize=10)
    doc.save(out, garbage=0, deflate=True)


def nup(src, out, cols, rows):
    doc = fitz.open(src)
    sheets = fitz.open()
    w, h = doc[0].rect.width, doc[0].rect.height
    cw, ch = w / cols, h / rows
    per = cols * rows
    page = None
    for i in range(doc.page_count):
        k = i % per
        if k == 0:
            page = sheets.new_page(width=w, height=h)
        col, row = k % cols, k // cols
        page.show_pdf_page(fitz.Rect(col * cw, row * ch, (col + 1) * cw, (row + 1) * ch), doc, i)
    sheets.save(out, garbage=0, deflate=True)


if __name__ == "__main__":
    if sys.argv[1] == "numbers":
        numbers(sys.argv[2], sys.argv[3])
    else:
        nup(sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5]))
