// PDFium functions of the render area: the text page that text extraction reads.
#pragma once

#ifndef QUORVEL_CORE_PRIVATE
#error "private header of the core's PDFium adapter: include core/engine.h instead"
#endif

extern "C" {

// Each text page must be closed with FPDFText_ClosePage before the page it was loaded from closes.
QV_PDFIUM_FN FPDF_TEXTPAGE FPDFText_LoadPage(FPDF_PAGE page);
QV_PDFIUM_FN void FPDFText_ClosePage(FPDF_TEXTPAGE text_page);
QV_PDFIUM_FN int FPDFText_CountChars(FPDF_TEXTPAGE text_page);
QV_PDFIUM_FN unsigned int FPDFText_GetUnicode(FPDF_TEXTPAGE text_page, int index);
// The box comes in the file's user space, so callers convert it through PageOrigin before handing
// it out.
QV_PDFIUM_FN FPDF_BOOL FPDFText_GetCharBox(FPDF_TEXTPAGE text_page, int index, double* left, double* right, double* bottom, double* top);
// Writes UTF-16 code units into `result`, which needs room for `count` characters plus a
// terminating zero.
QV_PDFIUM_FN int FPDFText_GetText(FPDF_TEXTPAGE text_page, int start_index, int count, unsigned short* result);
QV_PDFIUM_FN int FPDFText_CountRects(FPDF_TEXTPAGE text_page, int start_index, int count);
QV_PDFIUM_FN FPDF_BOOL FPDFText_GetLooseCharBox(FPDF_TEXTPAGE text_page, int index, FS_RECTF* rect);
QV_PDFIUM_FN double FPDFText_GetFontSize(FPDF_TEXTPAGE text_page, int index);
// Radians from 0 to 2 pi, clockwise; -1 on error.
QV_PDFIUM_FN float FPDFText_GetCharAngle(FPDF_TEXTPAGE text_page, int index);
// Indexes the rectangles that the last FPDFText_CountRects call computed, so that call must come
// first.
QV_PDFIUM_FN FPDF_BOOL FPDFText_GetRect(FPDF_TEXTPAGE text_page, int rect_index, double* left, double* top, double* right, double* bottom);

}  // extern "C"
