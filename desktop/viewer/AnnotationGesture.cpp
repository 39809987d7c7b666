/*
 * Turns pointer gestures on a page into annotations and edits existing ones. annotationFromGesture
 * maps a gesture's mode, corners, ink and text to an annotation and rejects degenerate ones.
 * gestureAsksText tells the caller when text must be collected first. markupBoxes groups a
 * selection's glyphs into lines and gives one box per line for underline, strikeout and squiggly.
 * resizeByHandle moves one edge, corner or line end and keeps the box ordered and at least four
 * points wide and high.
 */
#include "desktop/viewer/AnnotationGesture.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace quorvel::desktop::viewer {

namespace {

constexpr double kMinLineExtent = 1.0;  // page points
constexpr double kMinBoxSide = 4.0;     // page points, after a resize
constexpr double kNoteSize = 16.0;
constexpr uint32_t kNoteColor = 0xFF8A00;
constexpr uint32_t kStampColor = 0xC62828;
constexpr double kStampFontSize = 14.0;

// True only when both axes differ, so a purely horizontal or vertical drag has no area.
bool hasArea(const Gesture& g) { return g.start.x != g.end.x && g.start.y != g.end.y; }

// The stamp's box fits its words at the stamp's font size, counted in UTF-16 units as the
// dialog counts them.
double stampWidth(const std::string& text) {
  size_t units = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    // Continuation bytes (10xxxxxx) are skipped. A lead byte of 0xF0 or above starts a four-byte
    // sequence, which takes two UTF-16 units.
    if ((b & 0xC0) == 0x80) continue;
    units += b >= 0xF0 ? 2 : 1;
  }
  // For example, "APPROVED" is 8 units: 8 × 14 × 0.62 + 24 ≈ 93.4 points wide.
  return (static_cast<double>(units) * kStampFontSize * 0.62) + 24.0;
}

}  // namespace

bool drawsOnPage(int mode) {
  // Relies on the mode enumerators' order: two contiguous runs of modes draw, and any mode outside
  // them does not.
  return (mode >= Highlight && mode <= FreeText) || (mode >= Note && mode <= AddText);
}

bool gestureAsksText(const Gesture& g) {
  switch (g.mode) {
    // FreeText asks for text only once a box with area was drawn.
    case FreeText: return hasArea(g);
    case Note:
    case Stamp:
    case AddText: return true;
    default: return false;
  }
}

std::optional<annot::Annotation> annotationFromGesture(const Gesture& g) {
  if (g.page < 0) return std::nullopt;
  annot::Annotation a;
  a.page = g.page;
  a.width = g.style.penWidth;
  a.opacity = 255;
  a.color = g.style.penColor;
  // The box is ordered from the drag corners whichever way the drag went; cases below overwrite
  // the fields they use differently.
  a.x0 = std::min(g.start.x, g.end.x);
  a.y0 = std::min(g.start.y, g.end.y);
  a.x1 = std::max(g.start.x, g.end.x);
  a.y1 = std::max(g.start.y, g.end.y);
  switch (g.mode) {
    case Highlight:
      a.type = annot::AnnotType::Highlight;
      a.color = g.style.highlightColor;
      return hasArea(g) ? std::optional(a) : std::nullopt;
    case Underline:
    case Strikeout:
    case Squiggly:
    case Rectangle:
    case Ellipse: {
      static constexpr annot::AnnotType kinds[] = {
          annot::AnnotType::Underline, annot::AnnotType::StrikeOut, annot::AnnotType::Squiggly,
          annot::AnnotType::Rectangle, annot::AnnotType::Ellipse};
      // Indexes by offset from Underline, so these five modes must stay contiguous and in this
      // order.
      a.type = kinds[g.mode - Underline];
      return hasArea(g) ? std::optional(a) : std::nullopt;
    }
    case Ink:
      if (g.ink.size() < 2) return std::nullopt;
      a.type = annot::AnnotType::Ink;
      // Ink and lines carry their geometry in points, so the box is zeroed.
      a.x0 = a.y0 = a.x1 = a.y1 = 0.0;
      a.points = g.ink;
      return a;
    case Line:
    case Arrow:
      // A drag of at most one point on both axes counts as a click and yields nothing.
      if (std::abs(g.end.x - g.start.x) <= kMinLineExtent &&
          std::abs(g.end.y - g.start.y) <= kMinLineExtent)
        return std::nullopt;
      a.type = g.mode == Line ? annot::AnnotType::Line : annot::AnnotType::Arrow;
      a.x0 = a.y0 = a.x1 = a.y1 = 0.0;
      a.points = {g.start, g.end};
      return a;
    case FreeText:
      if (!hasArea(g) || g.text.empty()) return std::nullopt;
      a.type = annot::AnnotType::FreeText;
      a.text = g.text;
      return a;
    case Note:
      if (g.text.empty()) return std::nullopt;
      a.type = annot::AnnotType::Note;
      a.color = kNoteColor;
      // Notes and stamps are anchored at the release point; a note is a 16-point square.
      a.x0 = g.end.x;
      a.y0 = g.end.y;
      a.x1 = g.end.x + kNoteSize;
      a.y1 = g.end.y + kNoteSize;
      a.text = g.text;
      return a;
    case Stamp:
      if (g.text.empty()) return std::nullopt;
      // A stamp is stored as red FreeText with a 28-point-tall box sized to its text.
      a.type = annot::AnnotType::FreeText;
      a.color = kStampColor;
      a.width = 2.0;
      a.x0 = g.end.x;
      a.y0 = g.end.y;
      a.x1 = a.x0 + stampWidth(g.text);
      a.y1 = a.y0 + 28.0;
      a.text = g.text;
      return a;
    default:
      return std::nullopt;  // AddText edits the page itself
  }
}

namespace {

bool hasInk(const Glyph& g) {
  // Glyphs with no extent, space and control characters, the no-break space and the ideographic
  // space count as having no ink and are skipped.
  return g.right > g.left && g.top > g.bottom && g.ch > 0x20 && g.ch != 0xA0 && g.ch != 0x3000;
}

// A value that most of the sorted values reach: the baseline under letters some of which
// descend, the x-height over lowercase letters some of which rise.
double quantile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  // Takes the nearest-rank element: for 5 values and q 0.3, index 0.3×4+0.5 = 1.7 truncates to 1.
  // Callers pass non-empty vectors: bottoms has one entry per glyph of a non-empty line, and
  // lowTops is checked first.
  return v[static_cast<size_t>(q * static_cast<double>(v.size() - 1) + 0.5)];
}

// Lowercase letters of the Latin and Cyrillic alphabets: their tops give the x-height.
bool isLower(char32_t c) {
  // Covers U+00DF–U+00FF without U+00F7, and U+0430–U+045F.
  return (c >= U'a' && c <= U'z') || (c >= 0xDF && c <= 0xFF && c != 0xF7) || (c >= 0x430 && c <= 0x45F);
}

annot::Rect lineBox(int mode, const std::vector<const Glyph*>& line) {
  std::vector<double> bottoms, lowTops;
  double left = line.front()->left, right = line.front()->right, top = line.front()->top;
  for (const Glyph* g : line) {
    bottoms.push_back(g->bottom);
    if (isLower(g->ch)) lowTops.push_back(g->top);
    left = std::min(left, g->left);
    right = std::max(right, g->right);
    top = std::max(top, g->top);
  }
  // The median bottom ignores the few letters that descend.
  const double base = quantile(bottoms, 0.5);
  const double h = std::max(top - base, 0.5);
  // Capitals stand about a third above the x-height.
  const double xHeight = lowTops.empty() ? 0.68 * h : std::max(quantile(lowTops, 0.3) - base, 0.1);
  double bottom = base - 0.12 * h;                    // underline: drawn along the bottom
  // Mirrors top about half the x-height above the baseline, so the box's middle falls there. For
  // example, base 100, x-height 10 and top 114 give bottom 96, whose middle with 114 is 105.
  if (mode == Strikeout) bottom = 2.0 * (base + xHeight / 2.0) - top;  // its middle
  if (mode == Squiggly) bottom = base - 0.3 * h;      // its waves rise a sixth of the box
  // The bottom never rises above the baseline.
  return {left, std::min(bottom, base), right, top};
}

}  // namespace

std::vector<annot::Rect> markupBoxes(int mode, const std::vector<Glyph>& glyphs) {
  std::vector<annot::Rect> out;
  // Only the three line-markup modes get boxes; any other mode gets an empty list.
  if (mode != Underline && mode != Strikeout && mode != Squiggly) return out;
  std::vector<const Glyph*> line;
  double lineBottom = 0, lineTop = 0, lastRight = 0;
  auto flush = [&] {
    if (!line.empty()) out.push_back(lineBox(mode, line));
    line.clear();
  };
  for (const Glyph& g : glyphs) {
    if (!hasInk(g)) continue;
    // A glyph that shares little of the line's height, or stands back at the left of the last
    // one, begins a new line.
    if (!line.empty()) {
      const double shared = std::min(g.top, lineTop) - std::max(g.bottom, lineBottom);
      const double least = std::min(g.top - g.bottom, lineTop - lineBottom);
      // An overlap under 30% of the shorter height starts a new line. So does a glyph ending more
      // than four line heights left of the previous glyph's right edge.
      if (shared < 0.3 * least || g.right < lastRight - (lineTop - lineBottom) * 4) flush();
    }
    if (line.empty()) {
      lineBottom = g.bottom;
      lineTop = g.top;
    } else {
      lineBottom = std::min(lineBottom, g.bottom);
      lineTop = std::max(lineTop, g.top);
    }
    lastRight = g.right;
    // Stores pointers into glyphs, which stay valid because the vector is not changed before
    // return.
    line.push_back(&g);
  }
  // Adds the box of the last line.
  flush();
  return out;
}

void resizeByHandle(annot::Annotation& a, ResizeHandle handle, double dx, double dy) {
  using H = ResizeHandle;
  switch (handle) {
    // y1 is the top edge, so the top handles move y1 and the bottom handles move y0.
    case H::TopLeft: a.x0 += dx; a.y1 += dy; break;
    case H::Top: a.y1 += dy; break;
    case H::TopRight: a.x1 += dx; a.y1 += dy; break;
    case H::Right: a.x1 += dx; break;
    case H::BottomRight: a.x1 += dx; a.y0 += dy; break;
    case H::Bottom: a.y0 += dy; break;
    case H::BottomLeft: a.x0 += dx; a.y0 += dy; break;
    case H::Left: a.x0 += dx; break;
    case H::LineStart:
    case H::LineEnd: {
      const size_t i = handle == H::LineStart ? 0 : 1;
      if (i < a.points.size()) {
        a.points[i].x += dx;
        a.points[i].y += dy;
      }
      // Line ends move a single point and skip the box checks; with fewer points nothing moves.
      return;
    }
    case H::None: return;
  }
  // An edge dragged past the opposite one swaps with it. Each side is then grown from x0 or y0 to
  // at least 4 points.
  if (a.x1 < a.x0) std::swap(a.x0, a.x1);
  if (a.y1 < a.y0) std::swap(a.y0, a.y1);
  if (a.x1 - a.x0 < kMinBoxSide) a.x1 = a.x0 + kMinBoxSide;
  if (a.y1 - a.y0 < kMinBoxSide) a.y1 = a.y0 + kMinBoxSide;
}

}  // namespace quorvel::desktop::viewer
