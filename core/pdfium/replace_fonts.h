// Faces of the system drawn in a document where its own subset fonts lack a glyph a replacement
// needs: each embedded once per rewrite as an Identity-H TrueType subset with its widths and a
// ToUnicode map, grown as later pages need more glyphs. Works on qpdf objects only.
#pragma once

#ifndef QUORVEL_CORE_PRIVATE
#error "private header of the core's PDFium adapter: include core/engine.h instead"
#endif

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/pdfium/content_stream.h"
#include "core/pdfium/system_fonts.h"

namespace quorvel::content {

class SystemFonts {
 public:
  explicit SystemFonts(QPDF& q);
  ~SystemFonts();
  SystemFonts(const SystemFonts&) = delete;
  SystemFonts& operator=(const SystemFonts&) = delete;

  struct Use {
    std::shared_ptr<const Font> font;  // draws by glyph id
    std::string resource;              // the name pages give it
    QPDFObjectHandle dict;             // the Type0 font
    std::string family;                // the system's family
    bool same_family = false;
  };
  // A face that draws every character of `text` like `like`, its glyphs for `text` added; nothing
  // when no installed face holds them all.
  std::optional<Use> drawing(const Font& like, const std::u32string& text);
  // Writes the embedded programs again with every glyph taken so far; false when one cannot be cut.
  bool embed();

 private:
  struct Embedded;
  QPDF& q_;
  std::string tag_;
  std::map<std::pair<std::string, int>, std::unique_ptr<Embedded>> faces_;
};

// Adds the fonts named to the page's own resources (a copy of what it inherits or shares).
void add_page_fonts(QPDFPageObjectHelper& page, const std::map<std::string, QPDFObjectHandle>& fonts);

}  // namespace quorvel::content
