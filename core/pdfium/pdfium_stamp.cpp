// Pictures and texts shared by many pages. PDFium would store a picture once for every page it is placed
// on, so the document is saved to memory, drawn on with qpdf and loaded in place of the old one.
// Only the save and the load hold the engine's lock: renders and other calls wait for those,
// not for the qpdf pass.
#include <climits>
#include <set>
#include <string>

#include "core/pdfium/failure_note.h"
#include "core/pdfium/pdfium_document.h"
#include "core/pdfium/qpdf_stamp.h"
#include "core/text_codec.h"

namespace quorvel::pdfium {

int PdfiumDocument::stamp_copy(
    const std::function<int(const std::vector<uint8_t>& current, std::vector<uint8_t>& stamped)>& draw) {
  FailureScope failing(*this);
  std::vector<uint8_t> current;
  std::vector<int> turns;  // pictures and texts turn no page
  int pages = 0;
  uint64_t source = 0;
  {
    std::lock_guard<std::mutex> g(lock());
    // The file itself while nothing has changed it, object streams and all.
    if (!copy_file(current)) return 0;
    pages = FPDF_GetPageCount(doc_);
    source = revision_locked();
    turns = known_turns_locked();
  }
  std::vector<uint8_t> stamped;
  const int drawn = draw(current, stamped);
  std::vector<uint8_t>().swap(current);
  if (drawn <= 0) return 0;
  // Nothing is drawn over a document that changed meanwhile.
  return swap_in_unchanged(source, stamped, pages, pages, false, std::move(turns)) ? drawn : 0;
}

int PdfiumDocument::place_shared_pictures(const std::vector<Picture>& pictures,
                                          const std::vector<PicturePlacement>& placements,
                                          const std::function<bool(int percent)>& progress) {
  if (pictures.empty() || placements.empty()) return 0;
  return stamp_copy([&](const std::vector<uint8_t>& current, std::vector<uint8_t>& stamped) {
    return qpdf_bridge::stamp_pictures(current, password_, pictures, placements, progress, stamped);
  });
}

int PdfiumDocument::stamp_texts(const std::vector<TextStamp>& stamps, const std::function<bool(int percent)>& progress) {
  // One font holding every character of every text, found before the document is copied.
  std::set<uint32_t> all;
  for (const TextStamp& t : stamps) {
    const std::vector<unsigned short> u = utf8_to_utf16le(t.text);
    for (size_t i = 0; i < u.size() && u[i] != 0; ++i) {
      const bool pair = u[i] >= 0xD800 && u[i] < 0xDC00 && i + 1 < u.size() && u[i + 1] >= 0xDC00 && u[i + 1] < 0xE000;
      all.insert(pair ? 0x10000 + ((u[i] - 0xD800u) << 10) + (u[i + 1] - 0xDC00u) : u[i]);
      if (pair) ++i;
    }
  }
  std::string font;
  if (all.empty() || !qpdf_bridge::stamp_font({all.begin(), all.end()}, font)) return 0;
  return stamp_copy([&](const std::vector<uint8_t>& current, std::vector<uint8_t>& stamped) {
    return qpdf_bridge::stamp_texts(current, password_, stamps, font, progress, stamped);
  });
}

}  // namespace quorvel::pdfium
