// Which glyphs of a content stream the replacement of found text rewrites, with which codes of
// their font, and why an occurrence is left as it was. Shared by page content and annotation
// appearances; knows nothing of PDFium.
#pragma once

#ifndef QUORVEL_CORE_PRIVATE
#error "private header of the core's PDFium adapter: include core/engine.h instead"
#endif

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/engine.h"
#include "core/pdfium/content_stream.h"
#include "core/pdfium/line_room.h"

namespace quorvel::content {

// One occurrence of the searched text as glyphs (show index, glyph index in the show), in the
// order they are read; `before` and `after` are the letters of a ligature at either end that lie
// outside the occurrence and must be drawn again.
struct Occurrence {
  std::vector<std::pair<size_t, size_t>> glyphs;
  std::u32string before, after;
};

enum class LeftReason { None, MissingGlyph, NoRoom, NotEditable };

// A kept glyph (show index, glyph index in the show) drawn elsewhere on its line to make room,
// and how far from where it was, in user space; a glyph moved again is listed again, its later
// entry holding the whole move.
struct MovedGlyph {
  size_t show = 0, glyph = 0;
  double dx = 0, dy = 0;
};

struct ReplacementPlan {
  std::map<size_t, std::vector<GlyphEdit>> edits;  // by show
  std::vector<LeftReason> outcome;                  // by occurrence
  std::u32string missing;                           // characters no glyph of the font shows
  std::u32string expected;                          // printable characters the content gains
  std::vector<MovedGlyph> moved;                    // kept glyphs moved to make room
  std::vector<std::pair<size_t, size_t>> dropped;   // leaders a longer line took the place of
  std::vector<bool> moves;                          // by occurrence: whether it moved any
  std::map<std::string, QPDFObjectHandle> other_fonts;  // the other fonts the edits draw in, by resource
};

// A font other than the show's that draws `text` in its stead, by the font resource `resource`.
struct OtherFont {
  std::shared_ptr<const Font> font;
  std::string resource;
  QPDFObjectHandle dict;  // the font itself, complete with every glyph asked for so far
};
using OtherFonts = std::function<std::optional<OtherFont>(const Font& like, const std::u32string& text)>;

// Where the font of an occurrence lacks a glyph of the replacement, `other` (when set) may give a
// font that has them all; the caller puts it in the resources of the content that shows it.
ReplacementPlan plan_replacement(const PageContent& c, const std::vector<Occurrence>& found, const std::u32string& with,
                                 const LineLimits& limits, const OtherFonts& other = {});

// The rewritten operators of a plan, by stream and operator; empty when one cannot be written.
std::map<std::pair<size_t, size_t>, std::string> rewritten_shows(const PageContent& c, const ReplacementPlan& plan);

// Adds one occurrence's outcome to a page's counts.
void count_outcome(TextReplacement& r, LeftReason why);

bool blank_char(char32_t c);
// Whether a glyph draws nothing a reader sees: a space, or a code the font reads as blanks.
bool blank_glyph(const Show& s, const Glyph& g);
std::u32string code_points(const std::string& utf8);

}  // namespace quorvel::content
