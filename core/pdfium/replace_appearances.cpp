/*
 * Rewrites the text of annotation appearance streams. Each annotation's normal appearance is
 * parsed into glyphs and flattened into text with inferred spaces and line breaks. That text is
 * searched for `find`, and the matching glyphs are passed to the shared replacement planner.
 * appearance_text maps each character back to its glyph, which turns string positions into
 * Occurrence glyph lists. A rewritten stream is installed only if, parsed again, its text with
 * blanks ignored equals the expected result.
 */
#include "core/pdfium/replace_appearances.h"

#include <qpdf/QPDF.hh>

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/pdfium/qpdf_lean.h"
#include "core/pdfium/replace_plan.h"
#include "core/text_codec.h"

namespace quorvel::content {

namespace {

// Marks an added space or line break in AppearanceText::glyph, a character no glyph drew.
constexpr size_t kNone = static_cast<size_t>(-1);

// Read-back text is compared through this, so spaces gained or lost around a moved word do not
// fail the check.
std::u32string without_blanks(const std::u32string& s) {
  std::u32string out;
  for (char32_t c : s)
    if (!blank_char(c)) out.push_back(c);
  return out;
}

std::string utf8(const std::u32string& s) {
  std::string out;
  for (char32_t c : s) append_utf8(out, c);
  return out;
}

// Every occurrence of `find` in `text`, left to right, none overlapping.
std::vector<size_t> positions(const std::u32string& text, const std::u32string& find) {
  std::vector<size_t> out;
  // The empty-find test stops the loop at once; an empty needle would be found at the same
  // position forever. Example: "aaaa" with "aa" gives 0 and 2, since the search resumes after each
  // match.
  for (size_t at = text.find(find); !find.empty() && at != std::u32string::npos; at = text.find(find, at + find.size()))
    out.push_back(at);
  return out;
}

// The new stream keeps every entry of the original's dictionary, such as /BBox and /Resources. It
// drops the length and filter entries, which describe the original's encoded bytes rather than
// `data`.
QPDFObjectHandle stream_like(QPDF& q, QPDFObjectHandle original, const std::string& data) {
  QPDFObjectHandle copy = qpdf_bridge::new_stream(&q, data);
  QPDFObjectHandle dict = copy.getDict();
  for (const std::string& key : original.getDict().getKeys())
    if (key != "/Length" && key != "/Filter" && key != "/DecodeParms") dict.replaceKey(key, original.getDict().getKey(key));
  return copy;
}

}  // namespace

// Each glyph is compared with the one read before it, across shows. Its origin is mapped into the
// previous glyph's own coordinates, where that glyph spans 0 to prev->width. A vertical offset
// over 0.5 starts a line. A gap over 0.15 past the previous glyph's end, or a step back of more
// than 0.05, adds a space. Example: width 0.5 and next origin at u = 0.7 leave a gap of 0.2, so a
// space is added.
AppearanceText appearance_text(const PageContent& c) {
  AppearanceText out;
  const Glyph* prev = nullptr;
  for (size_t si = 0; si < c.shows.size(); ++si) {
    const Show& s = c.shows[si];
    for (size_t k = 0; k < s.count; ++k) {
      const Glyph& g = c.glyphs[s.first + k];
      if (prev) {
        Matrix inv;
        double u = 0, v = 0;
        // When the previous placement cannot be inverted, u and v stay 0, so no line break is
        // added.
        if (prev->place.inverse(inv)) inv.apply(g.place.e, g.place.f, u, v);
        if (std::fabs(v) > 0.5) {
          out.text.push_back('\n');
          out.glyph.push_back({kNone, kNone});
        } else if (u - prev->width > 0.15 || u < -0.05) {
          out.text.push_back(' ');
          out.glyph.push_back({kNone, kNone});
        }
      }
      std::u32string t = s.font ? s.font->text(g.code.value) : std::u32string();
      // A glyph the font cannot read still yields one character, U+FFFD, so it keeps a position. A
      // ligature yields several characters, all mapped to the same (show, index).
      if (t.empty()) t.assign(1, 0xFFFD);
      for (char32_t ch : t) {
        out.text.push_back(ch);
        out.glyph.push_back({si, k});
      }
      prev = &g;
    }
  }
  return out;
}

bool replace_in_appearances(QPDFPageObjectHelper& page, const Font::StandardWidth& widths, const std::u32string& find,
                            const std::u32string& with, TextReplacement& r, const OtherFonts& other) {
  QPDFObjectHandle annots = page.getObjectHandle().getKey("/Annots");
  // An empty search would match everywhere, so it changes nothing.
  if (!annots.isArray() || find.empty()) return false;
  QPDF* q = page.getObjectHandle().getOwningQPDF();
  bool changed = false;
  for (int i = 0; i < annots.getArrayNItems(); ++i) {
    QPDFObjectHandle a = annots.getArrayItem(i);
    if (!a.isDictionary()) continue;
    QPDFObjectHandle ap = a.getKey("/AP");
    QPDFObjectHandle normal = ap.isDictionary() ? ap.getKey("/N") : QPDFObjectHandle();
    if (!normal.isStream()) continue;
    PageContent c;
    try {
      if (!read_form(normal, widths, c)) continue;
    } catch (...) {
      continue;
    }
    const AppearanceText shown = appearance_text(c);
    const std::vector<size_t> at = positions(shown.text, find);
    if (at.empty()) continue;
    const bool field = a.getKey("/Subtype").isName() && a.getKey("/Subtype").getName() == "/Widget";
    // Without an owning QPDF no new stream can be made, so such matches are only counted.
    if (field || !q) {
      r.in_fields += static_cast<int>(at.size());
      continue;
    }
    // The glyphs of each occurrence, with a ligature's letters outside it drawn again.
    std::vector<Occurrence> occ;
    for (size_t n = 0; n < at.size(); ++n) {
      Occurrence o;
      // Added breaks are skipped, and consecutive characters of one ligature glyph collapse into a
      // single glyph entry.
      for (size_t p = at[n]; p < at[n] + find.size(); ++p) {
        const auto g = shown.glyph[p];
        if (g.first == kNone) continue;
        if (o.glyphs.empty() || o.glyphs.back() != g) o.glyphs.push_back(g);
      }
      if (!o.glyphs.empty()) {
        // Letters of the first glyph that lie before the match are gathered, and the last glyph's
        // letters after it likewise. Example: a ligature reading "fi" in "fin", searched for "in",
        // gives glyphs {ligature, n} and before = "f".
        for (size_t p = at[n]; p-- > 0 && shown.glyph[p] == o.glyphs.front();) o.before.insert(o.before.begin(), shown.text[p]);
        for (size_t p = at[n] + find.size(); p < shown.text.size() && shown.glyph[p] == o.glyphs.back(); ++p)
          o.after.push_back(shown.text[p]);
      }
      occ.push_back(std::move(o));
    }
    // The appearance's box bounds it, less a point of padding; beyond it nothing is drawn.
    content::LineLimits right;
    QPDFObjectHandle bbox = normal.getDict().getKey("/BBox");
    // Only items 0 and 2, the box's x edges, are read; the larger one less a point is the right
    // limit, so [0 0 200 20] gives 199. A malformed box leaves LineLimits at its default.
    if (bbox.isArray() && bbox.getArrayNItems() == 4 && bbox.getArrayItem(0).isNumber() && bbox.getArrayItem(2).isNumber())
      right.text = std::max(bbox.getArrayItem(0).getNumericValue(), bbox.getArrayItem(2).getNumericValue()) - 1;
    ReplacementPlan plan = plan_replacement(c, occ, with, right, other);
    for (char32_t ch : plan.missing)
      if (r.missing.find(ch) == std::u32string::npos) r.missing.push_back(ch);
    const auto replaced = rewritten_shows(c, plan);
    // If no occurrence is planned as None, or any show fails to rewrite, nothing is installed.
    const int planned = static_cast<int>(std::count(plan.outcome.begin(), plan.outcome.end(), LeftReason::None));
    bool kept = false;
    if (planned > 0 && !replaced.empty()) {
      // Read back: the appearance shows what it showed, with the replaced occurrences' text
      // changed, whatever spaces stand around it.
      std::u32string want;
      size_t from = 0;
      for (size_t n = 0; n < at.size(); ++n) {
        if (plan.outcome[n] != LeftReason::None) continue;
        // Text between replaced occurrences is copied unchanged, so an occurrence that is left
        // keeps `find` in the expected text.
        want += shown.text.substr(from, at[n] - from) + with;
        from = at[n] + find.size();
      }
      want += shown.text.substr(from);
      // Forms the appearance draws are copied where they change: another may draw them too.
      std::map<std::pair<size_t, size_t>, std::string> all = replaced;
      const auto drawn = copy_changed_forms(*q, c, all, normal.getDict().getKey("/Resources"), plan.other_fonts);
      QPDFObjectHandle fresh = stream_like(*q, normal, spliced_stream(c, 0, all));
      if (!plan.other_fonts.empty() || !drawn.empty()) {
        // The faces of the system it now draws in, and the copies, join its own resources.
        QPDFObjectHandle res = fresh.getDict().getKey("/Resources");
        // /Resources and its /Font or /XObject dictionaries are shallow copied because fresh
        // shares them with the original appearance. Changing them in place would change what the
        // old stream and any other user see.
        res = res.isDictionary() ? res.shallowCopy() : QPDFObjectHandle::newDictionary();
        auto add = [&](const char* kind, const auto& named) {
          if (named.empty()) return;
          QPDFObjectHandle d = res.getKey(kind);
          d = d.isDictionary() ? d.shallowCopy() : QPDFObjectHandle::newDictionary();
          for (const auto& [name, object] : named) d.replaceKey("/" + name, object);
          res.replaceKey(kind, d);
        };
        add("/Font", plan.other_fonts);
        add("/XObject", drawn);
        fresh.getDict().replaceKey("/Resources", res);
      }
      PageContent after;
      try {
        // A throw while parsing the new stream counts as a failed read back, as does any text
        // difference beyond blanks.
        kept = read_form(fresh, widths, after) && without_blanks(appearance_text(after).text) == without_blanks(want);
      } catch (...) {
        kept = false;
      }
      if (kept) {
        // /AP is copied before /N is replaced, so an appearance dictionary other annotations may
        // share keeps its old stream.
        QPDFObjectHandle own = ap.shallowCopy();
        own.replaceKey("/N", fresh);
        a.replaceKey("/AP", own);
        // A viewer that draws the annotation again from its text shows the same.
        QPDFObjectHandle contents = a.getKey("/Contents");
        if (contents.isString()) {
          std::string text = contents.getUTF8Value();
          const std::string f = utf8(find), w = utf8(with);
          // The search resumes after the inserted text, so a `with` containing `find` is not
          // replaced again.
          for (size_t p = text.find(f); p != std::string::npos; p = text.find(f, p + w.size())) text.replace(p, f.size(), w);
          a.replaceKey("/Contents", QPDFObjectHandle::newUnicodeString(text));
        }
        r.operators += static_cast<int>(replaced.size());
        // An occurrence counts as a moved word only when its plan moved, dropped or shifted glyphs
        // and it was replaced.
        for (size_t n = 0; n < plan.moves.size(); ++n) r.moved_words += plan.moves[n] && plan.outcome[n] == LeftReason::None;
        changed = true;
      }
    }
    // When the stream is not kept, each occurrence planned as None is counted in not_read_back;
    // the others are counted by their reason.
    for (LeftReason why : plan.outcome) {
      if (why == LeftReason::None && !kept) ++r.not_read_back;
      else count_outcome(r, why);
    }
  }
  return changed;
}

}  // namespace quorvel::content
