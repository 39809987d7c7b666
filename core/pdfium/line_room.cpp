#include "core/pdfium/line_room.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>

#include "core/pdfium/replace_plan.h"

namespace quorvel::content {

LineState::LineState(const PageContent& c)
    : show_of(c.glyphs.size(), 0),
      dropped(c.glyphs.size(), false),
      offset(c.glyphs.size(), {0.0, 0.0}),
      movable(c.shows.size(), false) {
  std::map<std::pair<size_t, size_t>, int> drawn;
  for (const Show& s : c.shows) ++drawn[{s.stream, s.op}];
  for (size_t si = 0; si < c.shows.size(); ++si) {
    const Show& s = c.shows[si];
    for (size_t k = 0; k < s.count && s.first + k < c.glyphs.size(); ++k) show_of[s.first + k] = si;
    // A form drawn twice shares its operators between both drawings; an array that readers read
    // differently is left as it is unless its own text changes.
    movable[si] = s.movable && !s.foreign && s.font && s.size > 0 && drawn[{s.stream, s.op}] == 1;
  }
}

namespace {

constexpr size_t kOwn = std::numeric_limits<size_t>::max();
constexpr size_t kWord = kOwn - 1;
// In ems of the occurrence's font: a gap this wide parts words; a glyph this close to the
// baseline stands on it; one within the band belongs to the line (lower down, a raised glyph of
// the next line may reach into it).
constexpr double kWordGap = 0.15;
// A gap wider than this parts columns, a label from its item or a tab stop: it never shrinks,
// and nothing moves across it.
constexpr double kWideGap = 1.0;
constexpr double kOnBaseline = 0.05;
constexpr double kBandBelow = 0.5, kBandAbove = 0.75;
constexpr double kLowered = 0.25;

// The painted paths of a line (rules, underlines) within `lo`..`hi` across it and `left`..`right`
// along it, in a glyph space whose inverse is `inv`, as boxes of it: u0, v0, u1, v1. Only thin
// ones that keep within the text: a table's borders reach past its cells' text, and a frame or a
// shading stays where it is whatever moves inside it. Nor a border that a rule across it meets
// (a table's or a frame's, drawn as wide as the paragraph above it).
std::vector<std::array<double, 4>> paths_near(const PageContent& c, const Matrix& inv, double lo, double hi,
                                              double left, double right) {
  std::vector<std::array<double, 4>> all, out;
  all.reserve(c.paths.size());
  for (const auto& p : c.paths) {
    std::array<double, 4> b{INFINITY, INFINITY, -INFINITY, -INFINITY};
    for (const auto& [x, y] : {std::pair{p[0], p[1]}, {p[2], p[1]}, {p[0], p[3]}, {p[2], p[3]}}) {
      double u = 0, v = 0;
      inv.apply(x, y, u, v);
      b = {std::min(b[0], u), std::min(b[1], v), std::max(b[2], u), std::max(b[3], v)};
    }
    all.push_back(b);
  }
  auto across = [](const std::array<double, 4>& b) { return b[2] - b[0] < 0.3 && b[3] - b[1] > 0.5; };
  auto meets = [](const std::array<double, 4>& a, const std::array<double, 4>& b) {
    return a[0] < b[2] + 0.1 && a[2] > b[0] - 0.1 && a[1] < b[3] + 0.1 && a[3] > b[1] - 0.1;
  };
  for (const auto& b : all) {
    if (!(b[3] - b[1] < 0.3 && b[3] > lo && b[1] < hi && b[0] > left - 0.1 && b[2] < right + 0.1)) continue;
    if (std::any_of(all.begin(), all.end(), [&](const auto& o) { return across(o) && meets(o, b); })) continue;
    out.push_back(b);
  }
  return out;
}

// Whether a glyph at `u0`..`u1` on the baseline `v` touches one of them: moved, it would part
// from its underline, or run over a rule that stands in for letters.
bool by_path(const std::vector<std::array<double, 4>>& paths, double u0, double u1, double v) {
  return std::any_of(paths.begin(), paths.end(), [&](const std::array<double, 4>& p) {
    return p[1] < v + 0.9 && p[3] > v - 0.35 && p[0] < u1 + 0.1 && p[2] > u0 - 0.1;
  });
}

bool script(double v) { return v > kOnBaseline || (v < -kOnBaseline && v > -kLowered); }

struct Item {
  double u0, u1;
  size_t glyph;  // or kOwn, kWord
  bool movable;
  bool baseline;
  bool script;  // raised, or lowered less than the next line's glyphs could reach: an exponent, an index
  bool mono;  // of a fixed-pitch font, whose gaps are part of its layout
};

struct Block {
  double b0, b1;
  std::vector<size_t> items;
  bool movable = true;
  bool mono_start = false, mono_end = false;
};

// What the gap after block `i` may give: nothing between fixed-pitch glyphs (TeX does not
// shrink them either), nor after a line's first block, which may be a label (a bullet, a section
// number) whose item lines up with other lines.
double shrink(const std::vector<Block>& blocks, size_t i) {
  const double gap = blocks[i + 1].b0 - blocks[i].b1;
  const bool first = i == 0 || blocks[i].b0 - blocks[i - 1].b1 > kWideGap;
  if (gap < kWordGap || gap > kWideGap || first || (blocks[i].mono_end && blocks[i + 1].mono_start)) return 0;
  return std::max(0.0, gap - kNarrowestGap);
}

// An occurrence seen from the glyph space of its first glyph, where an earlier occurrence on the
// line moved it: a unit is an em of that glyph, along its line (u) and across (v, upwards).
struct OccurrenceFrame {
  const PageContent& c;
  const LineState& st;
  const Show& s1;  // the shows of its first and last glyph
  const Show& sn;
  size_t first = 0;  // its first glyph
  Matrix at, inv;
  std::vector<bool> own;  // its glyphs
  double end = 0;         // where its last glyph ends
  bool ok = false;        // false for an empty occurrence, a size of 0 or a flat matrix

  OccurrenceFrame(const PageContent& content, const Occurrence& o, const LineState& state)
      : c(content), st(state), s1(c.shows[o.glyphs.front().first]), sn(c.shows[o.glyphs.back().first]) {
    first = s1.first + o.glyphs.front().second;
    at = c.glyphs[first].place;
    at.e += st.offset[first].first;
    at.f += st.offset[first].second;
    if (!at.inverse(inv) || !(s1.size > 0) || !(sn.size > 0)) return;
    own.assign(c.glyphs.size(), false);
    for (const auto& [si, k] : o.glyphs) own[c.shows[si].first + k] = true;
    const size_t last = sn.first + o.glyphs.back().second;
    double v_end = 0;
    local(last, c.glyphs[last].advance / sn.size, end, v_end);
    end = std::max(0.0, end);
    ok = true;
  }

  // Where the point `along` (text space) of glyph `gi` stands.
  void local(size_t gi, double along, double& u, double& v) const {
    double x = 0, y = 0;
    c.glyphs[gi].place.apply(along, 0, x, y);
    inv.apply(x + st.offset[gi].first, y + st.offset[gi].second, u, v);
  }
};

}  // namespace

Fit fit_on_line(const PageContent& c, const Occurrence& o, const LineState& st, double natural,
                const LineLimits& limits) {
  Fit f;
  if (o.glyphs.empty()) return f;
  const OccurrenceFrame fr(c, o, st);
  const Show& s1 = fr.s1;
  const size_t first = fr.first;
  const Matrix& at = fr.at;
  const Matrix& inv = fr.inv;
  const double ax = at.a, ay = at.b, ox = at.e, oy = at.f;
  const double alen = std::hypot(ax, ay);
  if (!fr.ok || !(alen > 0) || !(natural >= 0)) return f;
  const double moved_by = (st.offset[first].first * inv.a + st.offset[first].second * inv.c) * s1.size;
  auto local = [&fr](size_t gi, double along, double& u, double& v) { fr.local(gi, along, u, v); };
  const std::vector<bool>& own = fr.own;
  const double end = fr.end;
  const double want = natural / s1.size;

  // The glyphs of the line, and how far the page's text of the same direction reaches.
  std::vector<Item> items;
  double edge = end, next = INFINITY;
  std::map<long long, double> line_ends;  // by baseline, a tenth of an em apart
  auto seen = [&](double u0, double v0, double u1) {
    edge = std::max(edge, u1);
    // What follows the word, kerned into it or not (TeX tucks a period under a "y").
    if (std::fabs(v0) < 0.3 && (u0 > end - 0.05 || (u0 > 0 && u1 > end + 0.05))) next = std::min(next, u0);
    if (std::fabs(v0) < 1e6) {
      double& e = line_ends.try_emplace(std::llround(v0 * 10), -INFINITY).first->second;
      e = std::max(e, u1);
    }
  };
  for (size_t si = 0; si < c.shows.size(); ++si) {
    const Show& s = c.shows[si];
    for (size_t k = 0; k < s.count; ++k) {
      const size_t gi = s.first + k;
      const Glyph& g = c.glyphs[gi];
      if (!g.known || st.dropped[gi] || own[gi] || blank_glyph(s, g)) continue;
      const double gx = g.place.a, gy = g.place.b;
      if (ax * gx + ay * gy <= 0 || std::fabs(ax * gy - ay * gx) > 1e-3 * alen * std::hypot(gx, gy)) continue;
      double u0 = 0, v0 = 0, u1 = 0, v1 = 0;
      local(gi, 0, u0, v0);
      local(gi, g.width, u1, v1);
      seen(u0, v0, u1);
      if (v0 <= -kBandBelow || v0 >= kBandAbove) continue;
      items.push_back({u0, std::max(u0, u1), gi, s.stream == s1.stream && st.movable[si],
                       std::fabs(v0) <= kOnBaseline, script(v0), s.font && s.font->monospaced});
    }
  }
  for (const auto& w : st.words) {
    double u0 = 0, v0 = 0, u1 = 0, v1 = 0;
    inv.apply(w[0], w[1], u0, v0);
    inv.apply(w[2], w[3], u1, v1);
    if (u1 < u0 || std::fabs(v1 - v0) > 0.01) continue;
    seen(u0, v0, u1);
    if (v0 > -kBandBelow && v0 < kBandAbove)
      items.push_back({u0, u1, kWord, false, std::fabs(v0) <= kOnBaseline, script(v0), false});
  }
  {
    // A glyph by a rule or an underline stays, and nothing moves across it.
    double lo = 0, hi = end;
    for (const Item& it : items) lo = std::min(lo, it.u0), hi = std::max(hi, it.u1);
    const std::vector<std::array<double, 4>> rules = paths_near(c, inv, -kBandBelow - 0.5, kBandAbove + 1, lo, hi);
    for (Item& it : items)
      if (it.glyph != kWord && by_path(rules, it.u0, it.u1, 0)) it.movable = false;
  }
  const bool upright = ax > 0 && std::fabs(ay) < 1e-6 * ax;
  auto along = [&](double x) {
    double u = NAN, v = 0;
    if (upright && std::isfinite(x)) inv.apply(x, oy, u, v);
    return u;
  };
  const double text_end = along(limits.text);
  const double line_end = std::isfinite(text_end) ? std::max(edge, text_end) : edge;
  auto fitted = [&](double left, double width, double room) {
    f.ok = true;
    f.room = room;
    f.insert_shift = moved_by - left * s1.size;
    f.insert_rise = (st.offset[first].first * inv.b + st.offset[first].second * inv.d) * s1.size;
    f.word = {ox - left * ax, oy - left * ay, ox + (width - left) * ax, oy + (width - left) * ay};
    return f;
  };

  // Into the free space after it, at full width or narrowed a little, before anything moves; the
  // gap left to the next word is one a reader still parts words at, and a wide one keeps more
  // than its least width (as below).
  const double after = next - end;
  const double free = std::max(end, !std::isfinite(next) ? line_end
                                    : after > kWideGap ? end + (after - kWideGap) / 2
                                                       : next - kNarrowestGap);
  // A centred line (a heading, a title) stays centred: what stands before the word moves back
  // by half its change of width, what follows it on by half. A line is taken as centred when it
  // keeps clear of both edges of the text, its middle is the text's, and no wide gap parts it.
  const double left_edge = along(limits.left);
  if (std::isfinite(left_edge) && std::isfinite(text_end) && std::fabs(want - end) > 1e-6) {
    std::vector<const Item*> sorted;
    for (const Item& it : items) sorted.push_back(&it);
    std::sort(sorted.begin(), sorted.end(), [](const Item* a, const Item* b) { return a->u0 < b->u0; });
    std::vector<std::pair<double, double>> spans{{0, end}};
    for (const Item* it : sorted) spans.emplace_back(it->u0, it->u1);
    std::sort(spans.begin(), spans.end());
    double lo = spans.front().first, hi = -INFINITY;
    bool parted = false;
    for (const auto& [u0, u1] : spans) {
      if (std::isfinite(hi) && u0 - hi > kWideGap) parted = true;
      hi = std::max(hi, u1);
    }
    const double half = (want - end) / 2;
    const bool centred = !parted && lo > left_edge + 1 && hi < text_end - 1 &&
                         std::fabs((lo + hi) - (left_edge + text_end)) < 0.5 && lo - half >= left_edge &&
                         hi + half <= text_end;
    std::vector<Move> moves;
    bool ok = centred;
    for (const Item* it : sorted) {
      if (!ok) break;
      const double mid = (it->u0 + it->u1) / 2;
      const double by = mid < 0 ? -half : mid > end ? half : 0;
      if (std::fabs(by) < 1e-7) continue;
      Matrix back;
      if (!it->movable || it->glyph == kWord || !c.glyphs[it->glyph].place.inverse(back)) {
        ok = false;
        break;
      }
      Move m;
      m.glyph = it->glyph;
      m.dx = by * ax;
      m.dy = by * ay;
      m.shift = (m.dx * back.a + m.dy * back.c) * c.shows[st.show_of[it->glyph]].size;
      moves.push_back(m);
    }
    if (ok) {
      f.moves = std::move(moves);
      return fitted(half, want, -1);
    }
  }
  // A word narrower by less than this leaves a gap no reader or eye tells from its neighbours'.
  const bool narrower = want < end - 0.05;
  if (!narrower && want <= free + 1e-9) return fitted(0, want, -1);
  if (!narrower && want * kNarrowestScale <= free + 1e-9) {
    f.squeezed = true;
    return fitted(0, free, free * s1.size);
  }

  // A glyph off the baseline goes with the glyph it stands over (an accent), and an exponent or an
  // index with the glyphs it touches; any other (one standing alone, a formula's parts) stays,
  // and nothing moves across it. Further below the baseline, a glyph may be the next line's.
  items.push_back({0, end, kOwn, true, true, false, s1.font && s1.font->monospaced});
  std::vector<Item> line = std::move(items);
  std::vector<bool> attached(line.size(), false);
  for (size_t i = 0; i < line.size(); ++i) {
    const Item& it = line[i];
    attached[i] = it.baseline || std::any_of(line.begin(), line.end(), [&](const Item& b) {
                    return b.baseline && std::min(it.u1, b.u1) - std::max(it.u0, b.u0) >= (it.u1 - it.u0) / 2;
                  });
  }
  // Scripts chain: the "3" of an exponent "-308" touches its "-", which touches the "10".
  for (bool grew = true; grew;) {
    grew = false;
    for (size_t i = 0; i < line.size(); ++i) {
      if (attached[i] || !line[i].script) continue;
      for (size_t j = 0; j < line.size() && !attached[i]; ++j)
        attached[i] = attached[j] && line[j].u0 < line[i].u1 + kWordGap && line[i].u0 < line[j].u1 + kWordGap;
      grew = grew || attached[i];
    }
  }
  for (size_t i = 0; i < line.size(); ++i) line[i].movable = line[i].movable && attached[i];
  std::sort(line.begin(), line.end(), [](const Item& a, const Item& b) { return a.u0 < b.u0; });
  std::vector<Block> blocks;
  size_t ob = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    if (blocks.empty() || line[i].u0 - blocks.back().b1 >= kWordGap) blocks.push_back({line[i].u0, line[i].u1, {}});
    Block& b = blocks.back();
    if (b.items.empty()) b.mono_start = line[i].mono;
    b.items.push_back(i);
    if (line[i].u1 >= b.b1) b.mono_end = line[i].mono;
    b.b1 = std::max(b.b1, line[i].u1);
    b.movable = b.movable && line[i].movable;
    if (line[i].glyph == kOwn) ob = blocks.size() - 1;
  }
  // Leaders (a row of the same glyph, alone between gaps, as dots towards a page number) line up
  // with those of the lines around them: they stay, and nothing moves across them. A longer
  // entry before them may take the place of their first ones, as a typesetter's would.
  auto single = [&](const Block& b) -> const Glyph* {
    return b.items.size() == 1 && line[b.items[0]].glyph < c.glyphs.size() ? &c.glyphs[line[b.items[0]].glyph] : nullptr;
  };
  std::vector<size_t> leaders(blocks.size(), 0);  // at a row's first block: how many it has
  for (size_t i = 0; i < blocks.size();) {
    size_t j = i + 1;
    const Glyph* g = single(blocks[i]);
    while (g && j < blocks.size() && single(blocks[j]) && single(blocks[j])->code.value == g->code.value &&
           st.show_of[line[blocks[j].items[0]].glyph] == st.show_of[line[blocks[i].items[0]].glyph])
      ++j;
    if (j - i >= 3) {
      for (size_t k = i; k < j; ++k) blocks[k].movable = false;
      if (c.shows[st.show_of[line[blocks[i].items[0]].glyph]].editable) leaders[i] = j - i;
    }
    i = j;
  }
  // The rest of the word's own block: letters before it go left with it, letters after go right.
  enum Part { Before, Over, After };
  auto part = [&](const Item& it) {
    const double mid = (it.u0 + it.u1) / 2;
    return mid < 0 ? Before : mid > end ? After : Over;
  };
  bool before_ok = true, after_ok = true;
  for (size_t i : blocks[ob].items) {
    if (line[i].glyph == kOwn || line[i].movable) continue;
    if (part(line[i]) == Before) before_ok = false;
    if (part(line[i]) == After) after_ok = false;
  }
  if (narrower) {
    // A narrower word: what clings to its end (a period) follows it, so that no reader parts
    // them; on a justified line the words after it share the gap out up to the text's edge, as
    // the line would have been set. Elsewhere they keep their places (a column, a tab stop, text
    // lined up with other lines' may follow). Where something cannot move, the word is drawn
    // where it was, the gap left as it is.
    const double d = end - want;
    size_t last = ob;
    for (size_t j = ob + 1; after_ok && j < blocks.size(); ++j) {
      if (blocks[j].b0 - blocks[j - 1].b1 > kWideGap || !blocks[j].movable) break;
      last = j;
    }
    int sharing = 0;
    for (const auto& [v, e] : line_ends) sharing += std::fabs(e - blocks[last].b1) < 0.1;
    const bool justified = last > ob && last + 1 == blocks.size() && sharing >= 3;
    const size_t m = last - ob;
    std::vector<Move> moves;
    bool ok = after_ok;
    for (size_t b = ob; ok && b <= (justified ? last : ob); ++b) {
      const double by = b == ob ? -d : -d * static_cast<double>(m - (b - ob)) / static_cast<double>(m);
      for (size_t i : blocks[b].items) {
        const Item& it = line[i];
        if (it.glyph == kOwn || (b == ob && part(it) != After) || std::fabs(by) < 1e-7) continue;
        Matrix back;
        if (!it.movable || it.glyph == kWord || !c.glyphs[it.glyph].place.inverse(back)) {
          ok = false;
          break;
        }
        Move mv;
        mv.glyph = it.glyph;
        mv.dx = by * ax;
        mv.dy = by * ay;
        mv.shift = (mv.dx * back.a + mv.dy * back.c) * c.shows[st.show_of[it.glyph]].size;
        moves.push_back(mv);
      }
    }
    if (ok) f.moves = std::move(moves);
    return fitted(0, want, -1);
  }
  std::vector<double> left, right;  // shrinkable gaps, nearest first
  if (before_ok) {
    for (size_t i = ob; i-- > 0 && blocks[i + 1].b0 - blocks[i].b1 <= kWideGap;) {
      left.push_back(shrink(blocks, i));
      if (!blocks[i].movable) break;
    }
  }
  // The free end: half of what a wide gap has beyond its least width, so that what stands apart
  // (a right-aligned tag, a column) still reads apart; or up to the page's text edge unless the
  // line ends where other lines do (a justified line has none).
  double tail = 0, margin = 0;
  size_t leader = blocks.size();  // the row of leaders the line runs into
  if (after_ok) {
    bool open = true;
    size_t j = ob + 1;
    for (; j < blocks.size() && open; ++j) {
      if (blocks[j].b0 - blocks[j - 1].b1 > kWideGap) break;
      right.push_back(shrink(blocks, j - 1));
      open = blocks[j].movable;
    }
    if (!open && leaders[j - 1] > 0) {
      // Up to the row's last leader, which stays.
      right.pop_back();
      leader = j - 1;
      tail = std::max(0.0, blocks[leader + leaders[leader] - 1].b0 - kNarrowestGap - blocks[leader - 1].b1);
    } else if (open && j < blocks.size()) {
      tail = (blocks[j].b0 - blocks[j - 1].b1 - kWideGap) / 2;
    } else if (open) {
      // The text block's right edge: the furthest end that several lines share (lines of
      // program text may share another one further left).
      const double last = blocks.back().b1;
      auto sharing = [&](double at) {
        int n = 0;
        for (const auto& [v, e] : line_ends) n += std::fabs(e - at) < 0.1;
        return n;
      };
      double block_edge = -INFINITY;
      for (const auto& [v, e] : line_ends)
        if (e > block_edge && sharing(e) >= 3) block_edge = e;
      if (std::fabs(last - block_edge) >= 0.1) tail = std::max(0.0, line_end - last);
      const double m = along(limits.margin);
      if (std::isfinite(m)) margin = std::max(0.0, m - (last + tail));
    }
  }
  double sum_left = 0, sum_right = 0;
  for (double g : left) sum_left += g;
  for (double g : right) sum_right += g;
  const double capacity = sum_left + sum_right + tail;
  double scale = 1;
  if (want - end > capacity + 1e-9) {
    scale = (end + capacity) / want;
    // Every gap at its least and the word narrowed as far as it goes: the line's end runs into
    // the margin for the rest.
    if (scale < kNarrowestScale - 1e-9) {
      scale = kNarrowestScale;
      if (want * scale - end > capacity + margin + 1e-9) return f;
    }
  }
  // The line's free end first; the rest is shared by every gap in proportion to what it can
  // give, so that the line keeps an even look, and what they cannot give goes into the margin.
  const double width = want * scale, need = std::max(0.0, width - end);
  const double from_tail = std::min(need, tail), gaps = sum_left + sum_right;
  const double share = gaps > 0 ? std::min(1.0, (need - from_tail) / gaps) : 0;
  const double to_left = share * sum_left, to_right = need - to_left;
  std::vector<double> shift(blocks.size(), 0);
  double s = -to_left;
  for (size_t j = 0; j < left.size(); ++j) shift[ob - 1 - j] = s += share * left[j];
  s = to_right;
  for (size_t j = 0; j < right.size(); ++j) shift[ob + 1 + j] = s -= share * right[j];
  for (size_t b = 0; b < blocks.size(); ++b) {
    for (size_t i : blocks[b].items) {
      const Item& it = line[i];
      if (it.glyph == kOwn) continue;
      const double by = b != ob ? shift[b] : part(it) == Before ? -to_left : part(it) == After ? to_right : 0;
      if (std::fabs(by) < 1e-7) continue;
      if (!it.movable || it.glyph == kWord) return Fit{};
      const Glyph& g = c.glyphs[it.glyph];
      Matrix back;
      if (!g.place.inverse(back)) return Fit{};
      Move m;
      m.glyph = it.glyph;
      m.dx = by * ax;
      m.dy = by * ay;
      m.shift = (m.dx * back.a + m.dy * back.c) * c.shows[st.show_of[it.glyph]].size;
      f.moves.push_back(m);
    }
  }
  if (leader < blocks.size()) {
    // The leaders the line now reaches give way.
    double reach = width - to_left;
    for (size_t b = ob; b < leader; ++b)
      for (size_t i : blocks[b].items)
        if (line[i].glyph != kOwn) reach = std::max(reach, line[i].u1 + (b != ob ? shift[b] : to_right));
    for (size_t b = leader; b < leader + leaders[leader] && blocks[b].b0 < reach + kNarrowestGap - 1e-9; ++b)
      f.drops.push_back(line[blocks[b].items[0]].glyph);
  }
  f.squeezed = share > 0 || scale < 1;
  return fitted(to_left, width, scale < 1 ? width * s1.size : -1);
}

Fit reflow_paragraph(const PageContent& c, const Occurrence& o, const LineState& st, double natural,
                     const LineLimits& limits) {
  Fit f;
  if (o.glyphs.empty()) return f;
  const OccurrenceFrame fr(c, o, st);
  if (!fr.ok || !(natural >= 0)) return f;
  const Show& s1 = fr.s1;
  const size_t first = fr.first;
  const Matrix& at = fr.at;
  const Matrix& inv = fr.inv;
  auto local = [&fr](size_t gi, double along, double& u, double& v) { fr.local(gi, along, u, v); };
  const std::vector<bool>& own = fr.own;
  const double end = fr.end;
  const double want = natural / s1.size;
  if (want <= end + 0.05) return f;

  struct Piece {
    double u0, u1, v;
    size_t glyph;  // or kOwn, kWord
    bool movable;
    size_t word = 0;  // of an inserted one, in LineState::words
  };
  std::vector<Piece> pieces{{0, end, 0, kOwn, true}};
  const double ax = at.a, ay = at.b, alen = std::hypot(ax, ay);
  for (size_t si = 0; si < c.shows.size(); ++si) {
    const Show& s = c.shows[si];
    for (size_t k = 0; k < s.count; ++k) {
      const size_t gi = s.first + k;
      const Glyph& g = c.glyphs[gi];
      if (st.dropped[gi] || own[gi]) continue;
      const double gx = g.place.a, gy = g.place.b;
      if (ax * gx + ay * gy <= 0 || std::fabs(ax * gy - ay * gx) > 1e-3 * alen * std::hypot(gx, gy)) continue;
      if (!g.known) continue;
      if (blank_glyph(s, g)) continue;
      double u0 = 0, v0 = 0, u1 = 0, v1 = 0;
      local(gi, 0, u0, v0);
      local(gi, g.width, u1, v1);
      pieces.push_back({u0, std::max(u0, u1), v0, gi, s.stream == s1.stream && st.movable[si]});
    }
  }
  for (size_t w = 0; w < st.words.size(); ++w) {
    // An earlier occurrence's word moves as its show's glyphs do.
    double u0 = 0, v0 = 0, u1 = 0, v1 = 0;
    inv.apply(st.words[w][0], st.words[w][1], u0, v0);
    inv.apply(st.words[w][2], st.words[w][3], u1, v1);
    const size_t si = w < st.word_glyph.size() ? st.show_of[st.word_glyph[w]] : c.shows.size();
    const bool movable = si < c.shows.size() && c.shows[si].stream == s1.stream && st.movable[si];
    if (u1 >= u0 && std::fabs(v1 - v0) <= 0.01) pieces.push_back({u0, u1, v0, kWord, movable, w});
  }
  // The lines below the occurrence's, one spacing apart; whatever stands between them (an
  // index, a formula's part, a rule's text) ends the paragraph above it.
  std::vector<double> below;
  for (const Piece& p : pieces)
    if (p.v < -0.5 && p.v > -3.5) below.push_back(p.v);
  if (below.empty()) return f;
  const double spacing = -*std::max_element(below.begin(), below.end());
  if (spacing < 0.9) return f;
  constexpr double kSameLine = 0.02;
  auto line_of = [&](double v) -> long {
    const double k = -v / spacing;
    const long n = std::lround(k);
    return std::fabs(k - static_cast<double>(n)) * spacing <= kSameLine ? n : -1;
  };
  // By line: the pieces, in order along it.
  std::map<long, std::vector<size_t>> lines;
  std::map<long, bool> stray;  // lines near which something stands off the baseline
  for (size_t i = 0; i < pieces.size(); ++i) {
    const double v = pieces[i].v;
    if (v > 0.75 || v < -(spacing * 40)) continue;
    const long n = line_of(v);
    if (n >= 0) lines[n].push_back(i);
    else stray[std::max(0L, static_cast<long>(std::ceil(-v / spacing)) - 1)] = true;
  }
  for (auto& [n, l] : lines)
    std::sort(l.begin(), l.end(), [&](size_t a, size_t b) { return pieces[a].u0 < pieces[b].u0; });
  auto left_of = [&](long n) { return pieces[lines[n].front()].u0; };
  auto right_of = [&](long n) {
    double r = -INFINITY;
    for (size_t i : lines[n]) r = std::max(r, pieces[i].u1);
    return r;
  };
  if (!lines.count(1) || stray[0]) return f;
  // A centred paragraph: its lines, of differing ends, share their middle with the text's, and
  // may run from one edge of the text to the other; each is centred again once words move.
  const double axis = (left_of(0) + right_of(0)) / 2;
  double text_left = NAN, text_right = NAN;
  if (std::isfinite(limits.left) && std::isfinite(limits.text) && std::fabs(at.b) < 1e-6 * std::fabs(at.a)) {
    double v = 0;
    inv.apply(limits.left, at.f, text_left, v);
    inv.apply(limits.text, at.f, text_right, v);
  }
  auto centred_line = [&](long n) {
    return std::fabs((left_of(n) + right_of(n)) / 2 - axis) < 0.1 && left_of(n) > text_left - 0.1 &&
           right_of(n) < text_right + 0.1;
  };
  const bool centred = std::isfinite(text_left) && std::isfinite(text_right) && text_right > text_left &&
                       std::fabs(2 * axis - (text_left + text_right)) < 0.5 && centred_line(0) && centred_line(1) &&
                       (std::fabs(left_of(1) - left_of(0)) > 0.1 || std::fabs(right_of(1) - right_of(0)) > 0.1);
  const double left = centred ? text_left : left_of(1);
  if (!centred && left_of(0) < left - 0.1) return f;
  // Justified when the occurrence's line ends where the next one does: that end is the edge the
  // full lines reach. Otherwise lines run up to the page's text edge.
  double right = centred ? text_right : right_of(0);
  bool justified = !centred && std::fabs(right_of(1) - right) < 0.1;
  if (!justified && !centred) {
    // The next line may be the paragraph's last: the line above, at the same spacing, tells.
    double above = -INFINITY, above_left = INFINITY;
    for (const Piece& p : pieces)
      if (std::fabs(p.v - spacing) <= kSameLine) {
        above = std::max(above, p.u1);
        above_left = std::min(above_left, p.u0);
      }
    justified = std::fabs(above - right) < 0.1 && above_left > left - 0.1;
  }
  if (!justified) {
    double u = NAN, v = 0;
    if (std::isfinite(limits.text) && std::fabs(at.b) < 1e-6 * std::fabs(at.a)) inv.apply(limits.text, at.f, u, v);
    if (!std::isfinite(u) || u < right) return f;
    right = u;
  }
  // The paragraph: down to the first line that does not reach the edge (justified), or to the
  // last one at the same spacing and left edge.
  long last = 0;
  if (centred)
    for (long n = 1; lines.count(n) && centred_line(n) && !stray[n - 1]; ++n) last = n;
  for (long n = 1; !centred && lines.count(n) && std::fabs(left_of(n) - left) < 0.1 && !stray[n - 1]; ++n) {
    if (right_of(n) > right + 0.1) return f;
    last = n;
    if (justified && right_of(n) < right - 0.1) break;
  }
  if (last == 0 || (justified && right_of(last) >= right - 0.1)) return f;

  // Words: runs of pieces closer than a word gap. The occurrence's own takes its new width.
  struct Word {
    double u0, u1;
    long line;
    std::vector<size_t> pieces;
    bool hyphen = false;  // ends in a hyphen: the part of a word broken at its line's end
  };
  const double grow = want - end;
  std::vector<std::vector<Word>> words(static_cast<size_t>(last) + 1);
  double natural_gap = INFINITY;
  for (long n = 0; n <= last; ++n) {
    std::vector<Word>& ws = words[static_cast<size_t>(n)];
    for (size_t i : lines[n]) {
      const Piece& p = pieces[i];
      if (ws.empty() || p.u0 - ws.back().u1 >= kWordGap) ws.push_back({p.u0, p.u1, n, {}});
      ws.back().u1 = std::max(ws.back().u1, p.u1);
      ws.back().pieces.push_back(i);
    }
    for (size_t w = 1; w < ws.size(); ++w) {
      // A gap wider than a justified line's could stretch to parts columns or a tab stop.
      const double gap = ws[w].u0 - ws[w - 1].u1;
      if (gap > (justified && n < last ? 3.0 : kWideGap)) return f;
      if (n == last || !justified) natural_gap = std::min(natural_gap, gap);
    }
    if (!ws.empty()) {
      const size_t p = ws.back().pieces.back();
      const Piece& lp = pieces[p];
      if (lp.glyph < c.glyphs.size()) {
        const Show& s = c.shows[st.show_of[lp.glyph]];
        const std::u32string t = s.font ? s.font->text(c.glyphs[lp.glyph].code.value) : std::u32string();
        ws.back().hyphen = t == U"-" || t == U"\u2010" || t == U"\u00AD";
      }
    }
  }
  if (!std::isfinite(natural_gap)) {
    // A last line of one word: the narrowest gap of the full lines, as near natural as any.
    for (long n = 0; n < last; ++n)
      for (size_t w = 1; w < words[static_cast<size_t>(n)].size(); ++w)
        natural_gap = std::min(natural_gap, words[static_cast<size_t>(n)][w].u0 - words[static_cast<size_t>(n)][w - 1].u1);
  }
  if (!std::isfinite(natural_gap) || natural_gap < kWordGap) return f;
  size_t own_word = 0;
  for (size_t w = 0; w < words[0].size(); ++w)
    for (size_t i : words[0][w].pieces)
      if (pieces[i].glyph == kOwn) own_word = w;
  words[0][own_word].u1 += grow;

  // Each line keeps what it can take with natural gaps; the rest goes to the start of the next.
  struct Placed {
    const Word* word;
    long line;
    double u0;
  };
  std::vector<Placed> placed;
  std::vector<const Word*> carry;
  long n = 0;
  for (; n <= last; ++n) {
    std::vector<const Word*> ws = carry;
    for (const Word& w : words[static_cast<size_t>(n)]) ws.push_back(&w);
    carry.clear();
    // A ragged line's words keep the gap they had beside the same word, unless that gap was
    // stretched to justify their line.
    auto gap = [&](const Word* a, const Word* b) {
      const bool neighbours = a->line == b->line && a + 1 == b && (!justified || a->line == last);
      return neighbours ? b->u0 - (a == &words[0][own_word] ? a->u1 - grow : a->u1) : natural_gap;
    };
    const double start = centred ? left : n == 0 ? left_of(0) : left;
    auto width = [&] {
      double sum = 0;
      for (size_t i = 0; i < ws.size(); ++i) sum += ws[i]->u1 - ws[i]->u0 + (!i ? 0 : centred ? gap(ws[i - 1], ws[i]) : natural_gap);
      return sum;
    };
    while (ws.size() > 1 && start + width() > right + 1e-6 && n < last) {
      carry.insert(carry.begin(), ws.back());
      ws.pop_back();
    }
    if (start + width() > right + 1e-6) return f;
    // A word broken at its line's end stays there: joined again, it would read as two.
    for (const Word* w : carry)
      if (w->hyphen) return f;
    double sum = 0;
    for (const Word* w : ws) sum += w->u1 - w->u0;
    const bool spread = justified && n < last && ws.size() > 1;
    const double even = spread ? (right - start - sum) / static_cast<double>(ws.size() - 1) : 0;
    double u = centred ? axis - width() / 2 : start;
    for (size_t i = 0; i < ws.size(); ++i) {
      if (i > 0) u += spread ? even : gap(ws[i - 1], ws[i]);
      placed.push_back({ws[i], n, u});
      u += ws[i]->u1 - ws[i]->u0;
    }
    if (carry.empty()) break;
  }
  if (!carry.empty()) return f;

  // The moves, with the word's own block: what stands after the occurrence in it moves on by
  // what the word grew. A glyph by a rule or an underline stays.
  const std::vector<std::array<double, 4>> rules =
      paths_near(c, inv, -spacing * static_cast<double>(last) - 1, 1.5, std::min(left, left_of(0)), right);
  const Matrix& pl = at;
  for (const Placed& p : placed) {
    const double dv = -spacing * static_cast<double>(p.line - p.word->line);
    for (size_t i : p.word->pieces) {
      const Piece& pc = pieces[i];
      double du = p.u0 - p.word->u0;
      if (p.word == &words[0][own_word] && pc.glyph != kOwn && (pc.u0 + pc.u1) / 2 > end) du += grow;
      if (pc.glyph == kOwn) {
        f.insert_shift = (st.offset[first].first * inv.a + st.offset[first].second * inv.c + du) * s1.size;
        f.insert_rise = (st.offset[first].first * inv.b + st.offset[first].second * inv.d + dv) * s1.size;
        double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        pl.apply(du, dv, x0, y0);
        pl.apply(du + want, dv, x1, y1);
        f.word = {x0, y0, x1, y1};
        continue;
      }
      if (std::fabs(du) < 1e-7 && std::fabs(dv) < 1e-7) continue;
      Matrix back;
      const size_t drawn_by = pc.glyph == kWord ? st.word_glyph[pc.word] : pc.glyph;
      if (!pc.movable || by_path(rules, pc.u0, pc.u1, pc.v) || !c.glyphs[drawn_by].place.inverse(back))
        return Fit{};
      Move m;
      m.glyph = drawn_by;
      if (pc.glyph == kWord) m.word = static_cast<long>(pc.word);
      m.dx = du * pl.a + dv * pl.c;
      m.dy = du * pl.b + dv * pl.d;
      const double size = c.shows[st.show_of[drawn_by]].size;
      m.shift = (m.dx * back.a + m.dy * back.c) * size;
      m.rise = (m.dx * back.b + m.dy * back.d) * size;
      f.moves.push_back(m);
    }
  }
  f.ok = true;
  return f;
}

void place(LineState& state, const PageContent& c, const Occurrence& o, const Fit& f) {
  for (const auto& [si, k] : o.glyphs) state.dropped[c.shows[si].first + k] = true;
  for (size_t g : f.drops) state.dropped[g] = true;
  state.words.push_back(f.word);
  state.word_glyph.push_back(c.shows[o.glyphs.front().first].first + o.glyphs.front().second);
  for (const Move& m : f.moves) {
    if (m.word >= 0) {
      auto& w = state.words[static_cast<size_t>(m.word)];
      w = {w[0] + m.dx, w[1] + m.dy, w[2] + m.dx, w[3] + m.dy};
      continue;
    }
    state.offset[m.glyph].first += m.dx;
    state.offset[m.glyph].second += m.dy;
  }
}

}  // namespace quorvel::content
