/*
 * Plans and renders the glyph edits of a text replacement, for page content and appearance streams
 * alike. plan_replacement walks occurrences in order through one LineState, so each fit sees what
 * earlier occurrences dropped and moved. It records per-show GlyphEdits and one outcome per
 * occurrence. rewritten_shows then turns those edits into new show operators.
 */
#include "core/pdfium/replace_plan.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

#include "core/pdfium/line_room.h"
#include "core/text_codec.h"

namespace quorvel::content {

bool blank_char(char32_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == 0xA0; }

// Conversion stops at the first zero unit. A high surrogate followed by a low one becomes one code
// point; an unpaired surrogate is kept as it stands.
std::u32string code_points(const std::string& utf8) {
  const std::vector<unsigned short> units = utf8_to_utf16le(utf8);
  std::u32string out;
  for (size_t i = 0; i < units.size() && units[i] != 0; ++i) {
    char32_t u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      u = 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      ++i;
    }
    out.push_back(u);
  }
  return out;
}

void count_outcome(TextReplacement& r, LeftReason why) {
  switch (why) {
    case LeftReason::None: ++r.replaced; break;
    case LeftReason::MissingGlyph: ++r.missing_glyphs; break;
    case LeftReason::NoRoom: ++r.no_room; break;
    case LeftReason::NotEditable: ++r.not_editable; break;
  }
}

bool blank_glyph(const Show& s, const Glyph& g) {
  // With no font, or no text for the code, only a one-byte code 32 is blank; otherwise every
  // character the code reads as must be blank.
  const std::u32string t = s.font ? s.font->text(g.code.value) : std::u32string();
  return t.empty() ? (g.code.length == 1 && g.code.value == 32) : std::all_of(t.begin(), t.end(), blank_char);
}

namespace {

// A blank glyph of a show whose other glyphs moved goes with the kept glyph before it (the one
// after it when it leads), so that a reader finds its space where the words part.
void move_blanks(const PageContent& c, size_t si, std::vector<GlyphEdit>& e) {
  // `e` holds one edit per glyph of the show. A non-kept non-blank glyph counts as shift 0.
  // Example: A kept at 0, a space, then B moved by 3 gives the space shift 0, so it stays with A.
  // Leading blanks take the first non-blank's shift.
  const Show& s = c.shows[si];
  double last = 0;
  bool have = false;
  std::vector<size_t> leading;
  for (size_t k = 0; k < s.count; ++k) {
    const Glyph& g = c.glyphs[s.first + k];
    const bool kept = !e[k].drop && e[k].insert.empty();
    if (!blank_glyph(s, g)) {
      const double now = kept ? e[k].shift : 0;
      if (!have)
        for (size_t b : leading) e[b].shift = now;
      last = now;
      have = true;
    } else if (kept) {
      if (have) e[k].shift = last;
      else leading.push_back(k);
    }
  }
}

}  // namespace

ReplacementPlan plan_replacement(const PageContent& c, const std::vector<Occurrence>& found, const std::u32string& with,
                                 const LineLimits& limits, const OtherFonts& other) {
  ReplacementPlan plan;
  LineState state(c);
  for (const Occurrence& o : found) {
    // An occurrence stays NotEditable if it has no glyphs, touches a show not editable or a glyph
    // an earlier occurrence dropped, or gets a negative inserted width.
    plan.outcome.push_back(LeftReason::NotEditable);
    plan.moves.push_back(false);
    if (o.glyphs.empty()) continue;
    bool ok = true;
    for (const auto& [si, k] : o.glyphs) ok = ok && c.shows[si].editable && !state.dropped[c.shows[si].first + k];
    if (!ok) continue;
    const Show& first = c.shows[o.glyphs.front().first];
    // Ligature letters outside the match are encoded with the replacement, since their glyph is
    // dropped.
    const std::u32string text = o.before + with + o.after;
    std::vector<Font::Code> codes;
    std::u32string missing;
    std::optional<OtherFont> instead;
    if (!first.font->encode_text(text, codes, missing)) {
      // The whole word in one font that has every letter: a word of two faces reads patched.
      std::u32string none;
      // The other font is asked for only when `other` is set and the show names its font. A miss
      // records the characters the show's own font lacked.
      if (other && !first.font_name.empty())
        instead = other(*first.font, text);
      if (!instead || !instead->font->encode_text(text, codes, none)) {
        for (char32_t ch : missing)
          if (plan.missing.find(ch) == std::u32string::npos) plan.missing.push_back(ch);
        plan.outcome.back() = LeftReason::MissingGlyph;
        continue;
      }
    }
    const double natural = inserted_width(first, codes, instead ? instead->font.get() : nullptr);
    if (natural < 0) continue;
    const Fit where = fit_on_line(c, o, state, natural, limits);
    if (!where.ok) {
      plan.outcome.back() = LeftReason::NoRoom;
      continue;
    }
    // Resizing to the show's glyph count gives the show one edit slot per glyph before any is set.
    auto edit = [&](size_t si, size_t k) -> GlyphEdit& {
      std::vector<GlyphEdit>& e = plan.edits[si];
      e.resize(c.shows[si].count);
      return e[k];
    };
    for (const auto& [si, k] : o.glyphs) edit(si, k).drop = true;
    GlyphEdit& start = edit(o.glyphs.front().first, o.glyphs.front().second);
    // The occurrence's glyphs are all dropped and the new codes go in at its first glyph, with the
    // room and shift the fit found.
    start.insert = codes;
    if (instead) {
      start.font = instead->font;
      start.font_name = instead->resource;
      plan.other_fonts[instead->resource] = instead->dict;
    }
    start.room = where.room;
    start.shift = where.insert_shift;
    for (size_t g : where.drops) {
      const size_t si = state.show_of[g], k = g - c.shows[si].first;
      edit(si, k).drop = true;
      plan.dropped.emplace_back(si, k);
    }
    std::set<size_t> moved_shows;
    for (const Move& m : where.moves) {
      const size_t si = state.show_of[m.glyph];
      // Shifts add up, so a glyph moved by several occurrences carries the sum.
      edit(si, m.glyph - c.shows[si].first).shift += m.shift;
      moved_shows.insert(si);
    }
    for (size_t si : moved_shows) move_blanks(c, si, plan.edits[si]);
    plan.moves.back() = !where.moves.empty() || where.insert_shift != 0 || !where.drops.empty();
    // place() records this occurrence in `state`, which the next occurrence's checks and fit read.
    place(state, c, o, where);
    // Where each moved glyph now stands, with what earlier occurrences did to it.
    for (const Move& m : where.moves) {
      const size_t si = state.show_of[m.glyph];
      // Read after place(), the offset is the glyph's whole displacement so far.
      plan.moved.push_back({si, m.glyph - c.shows[si].first, state.offset[m.glyph].first, state.offset[m.glyph].second});
    }
    for (char32_t ch : text)
      if (!blank_char(ch)) plan.expected.push_back(ch);
    plan.outcome.back() = LeftReason::None;
  }
  return plan;
}

// Any show that cannot be rewritten empties the whole result, so callers apply all of a plan or
// none. Results are keyed by the show's stream and operator index.
std::map<std::pair<size_t, size_t>, std::string> rewritten_shows(const PageContent& c, const ReplacementPlan& plan) {
  std::map<std::pair<size_t, size_t>, std::string> out;
  for (const auto& [si, e] : plan.edits) {
    std::string op = rewrite_show(c, c.shows[si], e);
    if (op.empty()) return {};
    out[{c.shows[si].stream, c.shows[si].op}] = std::move(op);
  }
  return out;
}

}  // namespace quorvel::content
