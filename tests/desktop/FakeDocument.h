// A document for viewer tests: pages of one known colour each, scripted text runs and links,
// page edits that really reorder its pages, and a record of what the view asked for.
#pragma once

#include <QColor>

#include <algorithm>
#include <string>
#include <vector>

#include "core/engine.h"

namespace quorvel::test {

// Each page defaults to 600 by 800 points with no rotation and one fixed colour. render_tile fills
// every pixel with `color`, and extract_text and links return `text` and `links` as stored.
struct FakePage {
  PageInfo info{600, 800, 0};
  QRgb color = qRgb(200, 220, 240);
  TextPage text;
  std::vector<Link> links;
};

class FakeDocument : public IDocument {
 public:
  // One entry is pushed for each render_tile call before any check runs, so invalid pages, zero
  // sizes and failing pages are recorded too.
  struct RenderCall {
    int page;
    RenderRequest req;
  };

  // The edit methods change this vector in place, so indices shift after a delete, a move or an
  // insert, and the colour travels with its page.
  std::vector<FakePage> pages;
  // Pages whose tiles come back empty, as a render failure does.
  std::vector<int> failingPages;
  // When set, every edit method still records its call in `calls`, then returns false and leaves
  // the pages untouched.
  bool editsFail = false;
  // Only has_form reads this flag; form_field_at tests `fields` whether or not it is set.
  bool form = false;
  // The boxes of the form's fields, in page points.
  std::vector<annot::Rect> fields;
  // save_as and save_range both return this after recording the path they were given.
  bool saveResult = true;

  // These are mutable so the const overrides extract_text and links can count and record.
  mutable std::vector<RenderCall> renders;
  mutable int extractCalls = 0;
  mutable int linkCalls = 0;
  // Mutating and form requests as strings such as "move 0 2", "rotate 1" or "click 1 30 40 down",
  // so a test can compare the exact order.
  std::vector<std::string> calls;
  std::vector<annot::Annotation> savedAnnotations;
  std::string savedPath;
  std::vector<unsigned> typed;

  FakeDocument() = default;
  // Page i gets colorOf(i), so a tile's pixels tell which original page it shows even after the
  // pages are reordered.
  explicit FakeDocument(int n, PageInfo info = {600, 800, 0}) {
    for (int i = 0; i < n; ++i) pages.push_back(FakePage{info, colorOf(i), {}, {}});
  }

  // Distinct, easily told apart colours for the pages.
  static QRgb colorOf(int i) { return qRgb(40 + (i * 50) % 200, 200 - (i * 30) % 150, 90 + (i * 70) % 160); }

  int page_count() const override { return static_cast<int>(pages.size()); }
  PageInfo page_info(int page) const override {
    return valid(page) ? pages[static_cast<size_t>(page)].info : PageInfo{};
  }
  // Returns a default tile, with no pixels, for an invalid page, a non-positive width or height,
  // or a page listed in failingPages. Otherwise the tile is req.width by req.height at four bytes
  // per pixel.
  RenderedTile render_tile(int page, const RenderRequest& req) override {
    renders.push_back({page, req});
    RenderedTile t;
    if (!valid(page) || req.width <= 0 || req.height <= 0) return t;
    if (std::find(failingPages.begin(), failingPages.end(), page) != failingPages.end()) return t;
    t.width = req.width;
    t.height = req.height;
    // Both sizes are cast to size_t before multiplying, so a large request cannot overflow int.
    // For example, a 2 by 3 request gives 24 bytes.
    t.pixels.resize(static_cast<size_t>(req.width) * static_cast<size_t>(req.height) * 4);
    const QRgb c = pages[static_cast<size_t>(page)].color;
    // Bytes are written blue, green, red, then alpha 0xFF, so each pixel is opaque in BGRA order.
    for (size_t i = 0; i < t.pixels.size(); i += 4) {
      t.pixels[i] = static_cast<uint8_t>(qBlue(c));
      t.pixels[i + 1] = static_cast<uint8_t>(qGreen(c));
      t.pixels[i + 2] = static_cast<uint8_t>(qRed(c));
      t.pixels[i + 3] = 0xFF;
    }
    return t;
  }
  TextPage extract_text(int page) const override {
    ++extractCalls;
    return valid(page) ? pages[static_cast<size_t>(page)].text : TextPage{};
  }
  DocMetadata metadata() const override { return {}; }
  std::vector<Link> links(int page) const override {
    ++linkCalls;
    return valid(page) ? pages[static_cast<size_t>(page)].links : std::vector<Link>{};
  }
  bool has_form() const override { return form; }
  // The page argument is ignored: a point inside any field box hits on every page, and box edges
  // count as inside.
  bool form_field_at(int, double x, double y) override {
    for (const annot::Rect& f : fields)
      if (x >= f.x0 && x <= f.x1 && y >= f.y0 && y <= f.y1) return true;
    return false;
  }
  void form_click(int page, double x, double y, bool down) override {
    // Coordinates are truncated to int so the recorded string is stable; for example, x = 30.7 is
    // written as "30".
    calls.push_back("click " + std::to_string(page) + " " + std::to_string(static_cast<int>(x)) + " " +
                    std::to_string(static_cast<int>(y)) + (down ? " down" : " up"));
  }
  void form_char(unsigned unit) override { typed.push_back(unit); }
  bool save_as(const std::string& path, const std::vector<annot::Annotation>& annots) override {
    calls.push_back("save_as");
    savedPath = path;
    savedAnnotations = annots;
    return saveResult;
  }
  bool save_range(const std::string& path, int first, int last) override {
    calls.push_back("save_range " + std::to_string(first) + " " + std::to_string(last));
    savedPath = path;
    return saveResult;
  }
  bool delete_page(int page) override {
    calls.push_back("delete " + std::to_string(page));
    // The call is recorded even for an out-of-range page, which is then refused.
    if (editsFail || !valid(page)) return false;
    pages.erase(pages.begin() + page);
    return true;
  }
  bool rotate_page(int page, int turns) override {
    calls.push_back("rotate " + std::to_string(page));
    if (editsFail || !valid(page)) return false;
    PageInfo& p = pages[static_cast<size_t>(page)].info;
    // The rotation is turned into quarter turns, the turns are added, and the result is masked to
    // 0..3. For example, 270 with turns 2 gives (3+2)&3 = 1, so 90. Turns −1 from 0 gives −1&3 =
    // 3, so 270.
    p.rotation = ((p.rotation / 90 + turns) & 3) * 90;
    return true;
  }
  bool move_page(int from, int to) override {
    calls.push_back("move " + std::to_string(from) + " " + std::to_string(to));
    // Both indices must already exist and differ. `to` is the page's index after the move. For
    // example, A B C with move(0, 2) gives B C A.
    if (editsFail || !valid(from) || !valid(to) || from == to) return false;
    // The page is copied before the erase, because the erase would invalidate a reference into the
    // vector.
    FakePage p = pages[static_cast<size_t>(from)];
    pages.erase(pages.begin() + from);
    pages.insert(pages.begin() + to, p);
    return true;
  }
  bool insert_blank_page(int at, double w, double h) override {
    calls.push_back("insert " + std::to_string(at));
    // `at` may equal page_count, which appends the new page at the end.
    if (editsFail || at < 0 || at > page_count() || w <= 0 || h <= 0) return false;
    // The new page takes the given size, rotation 0 and white, so it is told apart from colorOf
    // pages.
    pages.insert(pages.begin() + at, FakePage{{w, h, 0}, qRgb(255, 255, 255), {}, {}});
    return true;
  }
  // Only the call is recorded; no page changes, and the result depends on editsFail alone.
  bool crop_page(int page, double, double, double, double) override {
    calls.push_back("crop " + std::to_string(page));
    return !editsFail;
  }
  bool merge(std::span<const std::byte> pdf, int index) override {
    calls.push_back("merge " + std::to_string(index));
    if (editsFail || pdf.empty()) return false;
    // The index and the bytes are ignored: any non-empty input appends two default pages at the
    // end.
    pages.push_back(FakePage{});
    pages.push_back(FakePage{});
    return true;
  }

 private:
  // Every accessor and edit uses this bounds check, with zero-based indices.
  bool valid(int page) const { return page >= 0 && page < page_count(); }
};

// A run whose characters are `text`'s bytes (ASCII), laid side by side from `left` at `bottom`,
// each `advance` wide and `height` tall.
inline TextRun asciiRun(const std::string& text, double left, double bottom, double advance = 6,
                        double height = 10) {
  // Each byte becomes one character box. For example, "ab" at left 10 with advance 6 has boxes
  // from 10 to 16 and from 16 to 22, and the run ends at right 22.
  TextRun r;
  r.text = text;
  r.left = left;
  r.bottom = bottom;
  r.top = bottom + height;
  r.right = left + advance * static_cast<double>(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const double x = left + advance * static_cast<double>(i);
    // Each CharBox takes the byte index, spans x to x+advance across, and spans bottom+height down
    // to bottom.
    r.chars.push_back(CharBox{i, x, bottom + height, x + advance, bottom});
  }
  return r;
}

}  // namespace quorvel::test
