#include "core/text_runs.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>

#include "core/text_codec.h"

namespace quorvel::textruns {

namespace {

// Fewer upright glyphs than this tell no course: two may stand one over the other (an integral
// sign and its limit, a stroke over a sign).
constexpr size_t kCourseGlyphs = 3;

// Which way a step from one glyph to a later one goes along a line across the page: +1 right,
// -1 left, 0 when it goes up or down as much.
int way(double dx, double dy) {
  if (std::fabs(dx) > 2 * std::fabs(dy)) return dx > 0 ? 1 : -1;
  return 0;
}

// The course a glyph's turn gives (PDFium counts it clockwise): upside down runs left, a quarter
// turn down or up; 0 upright.
int turned(double angle) {
  constexpr double kQuarter = 1.5707963267948966, kNear = 0.3;
  if (!(angle >= 0)) return 0;
  if (std::fabs(angle - kQuarter) < kNear) return -2;
  if (std::fabs(angle - 2 * kQuarter) < kNear) return -1;
  if (std::fabs(angle - 3 * kQuarter) < kNear) return 2;
  return 0;
}

struct Box {
  double left, bottom, right, top;
  bool holds(double x, double y) const { return left <= x && x <= right && bottom <= y && y <= top; }
};

// Finds the first rectangle, in rectangle order, that holds a point. Dense pages have tens of
// thousands of rectangles, so past a few dozen they are sorted into horizontal bands; a
// rectangle that spans many bands is kept on one list that every lookup checks.
class FirstHolder {
 public:
  explicit FirstHolder(std::vector<Box> boxes) : boxes_(std::move(boxes)) {
    if (boxes_.size() <= kLinearUpTo) return;
    double lo = HUGE_VAL, hi = -HUGE_VAL;
    for (const Box& b : boxes_) {
      if (!std::isfinite(b.left) || !std::isfinite(b.right) || !std::isfinite(b.bottom) || !std::isfinite(b.top)) {
        return;
      }
      lo = std::min(lo, b.bottom);
      hi = std::max(hi, b.top);
    }
    const size_t count = std::min(boxes_.size(), kMaxBands);
    if (!(hi > lo) || !std::isfinite((hi - lo) / static_cast<double>(count))) return;
    lo_ = lo;
    hi_ = hi;
    band_height_ = (hi - lo) / static_cast<double>(count);
    bands_.resize(count);
    for (size_t i = 0; i < boxes_.size(); ++i) {
      const Box& b = boxes_[i];
      if (b.bottom > b.top) continue;  // holds no point
      const size_t first = band(b.bottom), last = band(b.top);
      if (last - first >= kMaxSpan) {
        tall_.push_back(i);
      } else {
        for (size_t k = first; k <= last; ++k) bands_[k].push_back(i);
      }
    }
  }

  // Index of the first holder, or boxes.size() when none holds the point.
  size_t find(double x, double y) const {
    const size_t none = boxes_.size();
    if (bands_.empty()) return first_of_all(x, y);
    if (!(y >= lo_ && y <= hi_)) return none;
    size_t best = none;
    for (size_t i : bands_[band(y)]) {
      if (boxes_[i].holds(x, y)) {
        best = i;
        break;
      }
    }
    for (size_t i : tall_) {
      if (i >= best) break;
      if (boxes_[i].holds(x, y)) {
        best = i;
        break;
      }
    }
    return best;
  }

 private:
  static constexpr size_t kLinearUpTo = 32;
  static constexpr size_t kMaxBands = 1024;
  static constexpr size_t kMaxSpan = 16;

  // Monotone in y, so a box's bands run from the band of its bottom to the band of its top.
  size_t band(double y) const {
    const double k = std::floor((y - lo_) / band_height_);
    if (!(k > 0)) return 0;
    return std::min(static_cast<size_t>(std::min(k, 1e9)), bands_.size() - 1);
  }

  size_t first_of_all(double x, double y) const {
    for (size_t i = 0; i < boxes_.size(); ++i) {
      if (boxes_[i].holds(x, y)) return i;
    }
    return boxes_.size();
  }

  std::vector<Box> boxes_;
  double lo_ = 0, hi_ = 0, band_height_ = 0;
  std::vector<std::vector<size_t>> bands_;
  std::vector<size_t> tall_;
};

}  // namespace

std::vector<TextRun> group(const std::vector<Rect>& rects, const std::vector<Char>& chars, bool boxes,
                           std::vector<Course>* courses) {
  std::vector<TextRun> runs(rects.size());
  // The centres of each run's first and last glyph (x0, y0, x1, y1), how many it has, and its
  // course.
  std::vector<std::array<double, 4>> ends(courses ? rects.size() : 0, {HUGE_VAL, HUGE_VAL, HUGE_VAL, HUGE_VAL});
  std::vector<size_t> glyphs(courses ? rects.size() : 0, 0);
  std::vector<int> turns(courses ? rects.size() : 0, 0);  // of each run's first glyph
  std::vector<Course> course(courses ? rects.size() : 0);
  std::vector<Box> widened(rects.size());
  for (size_t i = 0; i < rects.size(); ++i) {
    const Rect& r = rects[i];
    runs[i].left = r.left;
    runs[i].top = r.top;
    runs[i].right = r.right;
    runs[i].bottom = r.bottom;
    widened[i] = {r.left - kSlack, r.bottom - kSlack, r.right + kSlack, r.top + kSlack};
  }
  const FirstHolder holders(std::move(widened));
  size_t previous = runs.size();
  for (size_t k = 0; k < chars.size(); ++k) {
    const Char& c = chars[k];
    // PDFium puts the spaces and line ends it makes up at a point of no size, somewhere past the
    // glyph before them: often outside every rectangle, and where glyphs stand apart, inside the
    // rectangle of a later glyph or of another line ("8:5 1 AM"). They follow the character
    // before them in the text, so they join its run.
    const bool made_up = c.left == c.right && c.bottom == c.top;
    size_t at = made_up && previous < runs.size() ? previous
                                                  : holders.find((c.left + c.right) * 0.5, (c.bottom + c.top) * 0.5);
    // A space that no rectangle holds, as above.
    if (at == runs.size() && c.code == U' ') at = previous;
    previous = at;
    if (at == runs.size()) continue;
    TextRun* run = &runs[at];
    const size_t offset = run->text.size();
    char32_t code = c.code;
    // A character outside the Basic Multilingual Plane may come as two surrogate halves: the
    // pair becomes one character and the low half keeps its box without text of its own.
    if (code >= 0xD800 && code <= 0xDBFF && k + 1 < chars.size() && chars[k + 1].code >= 0xDC00 &&
        chars[k + 1].code <= 0xDFFF) {
      code = 0x10000 + ((code - 0xD800) << 10) + (chars[k + 1].code - 0xDC00);
      if (boxes) run->chars.push_back({offset, c.left, c.top, c.right, c.bottom});
      append_utf8(run->text, code);
      const Char& low = chars[++k];
      if (boxes) run->chars.push_back({run->text.size(), low.left, low.top, low.right, low.bottom});
      continue;
    }
    if (code != 0) append_utf8(run->text, code);
    if (boxes) run->chars.push_back({offset, c.left, c.top, c.right, c.bottom});
    if (courses && c.right > c.left && code != U' ' && code != 0) {
      const double mx = (c.left + c.right) * 0.5, my = (c.bottom + c.top) * 0.5;
      if (ends[at][0] == HUGE_VAL) ends[at][0] = mx, ends[at][1] = my;
      ends[at][2] = mx, ends[at][3] = my;
      if (glyphs[at]++ == 0) turns[at] = turned(c.angle);
      course[at].left = std::min(course[at].left, c.left);
      course[at].right = std::max(course[at].right, c.right);
      course[at].bottom = std::min(course[at].bottom, std::min(c.bottom, c.top));
      course[at].top = std::max(course[at].top, std::max(c.bottom, c.top));
    }
  }
  std::vector<TextRun> out;
  out.reserve(runs.size());
  if (courses) courses->clear();
  for (size_t i = 0; i < runs.size(); ++i) {
    if (runs[i].text.empty()) continue;
    out.push_back(std::move(runs[i]));
    if (!courses) continue;
    if (turns[i] != 0) course[i].direction = turns[i];
    else if (glyphs[i] >= kCourseGlyphs) course[i].direction = way(ends[i][2] - ends[i][0], ends[i][3] - ends[i][1]);
    courses->push_back(course[i]);
  }
  return out;
}

namespace {

// A run's course from its character boxes.
Course course_of(const TextRun& r) {
  Course c;
  const CharBox* first = nullptr;
  const CharBox* last = nullptr;
  size_t count = 0;
  for (const CharBox& b : r.chars) {
    if (!(b.right > b.left) || b.offset >= r.text.size() || r.text[b.offset] == ' ') continue;
    if (!first) first = &b;
    last = &b;
    ++count;
    c.left = std::min(c.left, b.left);
    c.right = std::max(c.right, b.right);
    c.bottom = std::min(c.bottom, std::min(b.bottom, b.top));
    c.top = std::max(c.top, std::max(b.bottom, b.top));
  }
  if (count >= kCourseGlyphs)
    c.direction = way((last->left + last->right - first->left - first->right) * 0.5,
                      (last->bottom + last->top - first->bottom - first->top) * 0.5);
  return c;
}

enum class Join { No, After, Before };

// Whether b continues a's line: to the right, or to the left where the text runs that way, or
// along a column, after a's text or before it.
Join continues_line(const TextRun& a, const Course& ca, const TextRun& b, const Course& cb) {
  const bool vertical = std::abs(ca.direction) == 2 || std::abs(cb.direction) == 2;
  if (vertical) {
    // Up or down, and neither the other way nor across.
    const bool up = ca.direction == 2 || cb.direction == 2, down = ca.direction == -2 || cb.direction == -2;
    if (up == down || std::abs(ca.direction) == 1 || std::abs(cb.direction) == 1) return Join::No;
    const double wa = a.right - a.left, wb = b.right - b.left;
    if (!(wa > 0) || !(wb > 0)) return Join::No;
    const double overlap = std::min(a.right, b.right) - std::max(a.left, b.left);
    if (!(overlap >= 0.5 * std::min(wa, wb))) return Join::No;
    const double reach = kLineGap * std::max(wa, wb);
    auto near = [&](double gap) { return gap >= -kSlack && gap <= reach; };
    const double a_bottom = std::isfinite(ca.bottom) ? ca.bottom : a.bottom, a_top = std::isfinite(ca.top) ? ca.top : a.top;
    const double b_bottom = std::isfinite(cb.bottom) ? cb.bottom : b.bottom, b_top = std::isfinite(cb.top) ? cb.top : b.top;
    const double above = b_bottom - a_top, below = a_bottom - b_top;  // b above a, b below a
    if (near(up ? above : below)) return Join::After;
    if (near(up ? below : above)) return Join::Before;
    return Join::No;
  }
  const double ha = a.top - a.bottom;
  const double hb = b.top - b.bottom;
  if (!(ha > 0) || !(hb > 0)) return Join::No;
  const double overlap = std::min(a.top, b.top) - std::max(a.bottom, b.bottom);
  if (!(overlap >= 0.5 * std::min(ha, hb))) return Join::No;
  const double reach = kLineGap * std::max(ha, hb);
  const double gap = b.left - a.right;
  if (gap >= -kSlack && gap <= reach) return Join::After;
  if (!((ca.direction < 0 || cb.direction < 0) && ca.direction <= 0 && cb.direction <= 0)) return Join::No;
  // By the glyphs: a piece's box, and its last space, may reach over the next word.
  const double back = ca.left - cb.right;
  return back >= -kSlack && back <= reach ? Join::After : Join::No;
}

}  // namespace

std::vector<TextRun> join_line_pieces(std::vector<TextRun> runs, std::vector<Course> courses) {
  if (courses.size() != runs.size()) {
    courses.clear();
    for (const TextRun& r : runs) courses.push_back(course_of(r));
  }
  std::vector<TextRun> out;
  out.reserve(runs.size());
  Course line_course;
  for (size_t i = 0; i < runs.size(); ++i) {
    TextRun& run = runs[i];
    const Course& c = courses[i];
    const Join join = out.empty() ? Join::No : continues_line(out.back(), line_course, run, c);
    if (join == Join::No) {
      out.push_back(std::move(run));
      line_course = c;
      continue;
    }
    if (line_course.direction == 0) line_course.direction = c.direction;
    line_course.left = std::min(line_course.left, c.left);
    line_course.right = std::max(line_course.right, c.right);
    line_course.bottom = std::min(line_course.bottom, c.bottom);
    line_course.top = std::max(line_course.top, c.top);
    TextRun& line = out.back();
    if (join == Join::Before) {
      // The piece's text goes first, and the line's characters after it.
      const size_t shift = run.text.size();
      line.text.insert(0, run.text);
      for (CharBox& ch : line.chars) ch.offset += shift;
      line.chars.insert(line.chars.begin(), run.chars.begin(), run.chars.end());
    } else {
      const size_t offset = line.text.size();
      line.text += run.text;
      for (CharBox ch : run.chars) {
        ch.offset += offset;
        line.chars.push_back(ch);
      }
    }
    line.left = std::min(line.left, run.left);
    line.right = std::max(line.right, run.right);
    line.top = std::max(line.top, run.top);
    line.bottom = std::min(line.bottom, run.bottom);
  }
  return out;
}

}  // namespace quorvel::textruns

namespace quorvel::textruns {

namespace {

bool is_break(std::string_view s) {
  return !s.empty() && s.find_first_not_of("\r\n") == std::string_view::npos;
}

// The bytes of one character without control characters; U+0002 is PDFium's mark of a hyphen.
void append_clean(std::string& out, std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b == 0x02) {
      out.push_back('-');
    } else if ((b < 0x20 && b != '\t') || b == 0x7F) {
      continue;
    } else if (b == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) < 0xA0 &&
               static_cast<unsigned char>(s[i + 1]) >= 0x80) {
      ++i;  // a C1 control character
    } else {
      out.push_back(s[i]);
    }
  }
}

bool ends_blank(const std::string& s) { return !s.empty() && (s.back() == ' ' || s.back() == '\t'); }

void split_lines(const TextRun& run, std::vector<TextRun>& out) {
  size_t start = 0;
  while (start <= run.text.size()) {
    size_t end = run.text.find_first_of("\r\n", start);
    if (end == std::string::npos) end = run.text.size();
    TextRun line;
    line.left = run.left;
    line.top = run.top;
    line.right = run.right;
    line.bottom = run.bottom;
    append_clean(line.text, std::string_view(run.text).substr(start, end - start));
    if (!line.text.empty()) out.push_back(std::move(line));
    start = end + 1;
  }
}

}  // namespace

namespace {

// A line's text built from one character's bytes after another: a run of line breaks between
// words becomes one space, control characters go.
class LineText {
 public:
  explicit LineText(std::string& out) : out_(out) {}
  // False for a line break, `starts_break` telling whether it began a run of them. Else the
  // character's text went in at `at`, after the space made for the breaks before it at
  // `space_at` (npos when none was made).
  bool add(std::string_view bytes, bool& starts_break, size_t& space_at, size_t& at) {
    space_at = std::string::npos;
    if (is_break(bytes)) {
      starts_break = !pending_break_;
      pending_break_ = true;
      return false;
    }
    clean_.clear();
    append_clean(clean_, bytes);
    if (pending_break_ && !clean_.empty()) {
      pending_break_ = false;
      if (!out_.empty() && !ends_blank(out_) && clean_.front() != ' ' && clean_.front() != '\t') {
        space_at = out_.size();
        out_.push_back(' ');
      }
    }
    at = out_.size();
    out_ += clean_;
    return true;
  }

 private:
  std::string& out_;
  std::string clean_;
  bool pending_break_ = false;
};

size_t utf8_length(unsigned char lead) {
  if (lead < 0xC0) return 1;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  return 4;
}

}  // namespace

std::vector<TextRun> line_text_only(std::vector<TextRun> runs) {
  std::vector<TextRun> out;
  out.reserve(runs.size());
  for (TextRun& run : runs) {
    TextRun line;
    line.left = run.left;
    line.top = run.top;
    line.right = run.right;
    line.bottom = run.bottom;
    line.text.reserve(run.text.size());
    LineText text(line.text);
    const std::string_view all = run.text;
    bool starts = false;
    size_t space_at = 0, at = 0;
    for (size_t i = 0; i < all.size();) {
      const size_t n = std::min(utf8_length(static_cast<unsigned char>(all[i])), all.size() - i);
      text.add(all.substr(i, n), starts, space_at, at);
      i += n;
    }
    if (!line.text.empty()) out.push_back(std::move(line));
  }
  return out;
}

std::vector<TextRun> line_text(std::vector<TextRun> runs) {
  std::vector<TextRun> out;
  out.reserve(runs.size());
  for (TextRun& run : runs) {
    if (run.chars.empty()) {
      split_lines(run, out);
      continue;
    }
    TextRun line;
    line.left = run.left;
    line.top = run.top;
    line.right = run.right;
    line.bottom = run.bottom;
    line.chars.reserve(run.chars.size());
    line.text.reserve(run.text.size());
    const std::string_view text = run.text;
    LineText built(line.text);
    CharBox break_box;
    bool starts = false;
    size_t space_at = 0, at = 0;
    for (size_t i = 0; i < run.chars.size(); ++i) {
      const CharBox& c = run.chars[i];
      const size_t begin = std::min(c.offset, text.size());
      const size_t end = i + 1 < run.chars.size() ? std::clamp(run.chars[i + 1].offset, begin, text.size()) : text.size();
      if (!built.add(text.substr(begin, end - begin), starts, space_at, at)) {
        if (starts) break_box = c;
        continue;
      }
      if (space_at != std::string::npos) {
        break_box.offset = space_at;
        line.chars.push_back(break_box);
      }
      CharBox kept = c;
      kept.offset = at;
      line.chars.push_back(kept);
    }
    if (!line.text.empty()) out.push_back(std::move(line));
  }
  return out;
}

}  // namespace quorvel::textruns
