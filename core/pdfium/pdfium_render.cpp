// Page size, tile rendering and text extraction.
#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <system_error>
#include <thread>

#include "core/pdfium/pdfium_document.h"
#include "core/pdfium/qpdf_page_tree.h"
#include "core/text_codec.h"
#include "core/text_runs.h"

namespace quorvel::pdfium {

namespace {

// A PDFium bitmap over memory the caller owns.
struct OwnBitmap {
  FPDF_BITMAP bitmap = nullptr;
  OwnBitmap(int width, int height, uint8_t* pixels, int stride)
      : bitmap(FPDFBitmap_CreateEx(width, height, QV_FPDFBitmap_BGRA, pixels, stride)) {}
  ~OwnBitmap() {
    if (bitmap) FPDFBitmap_Destroy(bitmap);
  }
  OwnBitmap(const OwnBitmap&) = delete;
  OwnBitmap& operator=(const OwnBitmap&) = delete;
};

// PDFium reports the size after the page's own rotation; the contract wants it before.
PageInfo info_of(FPDF_PAGE page) {
  PageInfo info;
  info.width = FPDF_GetPageWidth(page);
  info.height = FPDF_GetPageHeight(page);
  const int turns = FPDFPage_GetRotation(page) & 3;
  info.rotation = turns * 90;
  if (turns & 1) std::swap(info.width, info.height);
  return info;
}

// Pixels of the whole page along one side; false when that is not a sane int.
bool page_pixels(double points, double scale, int& out) {
  const double v = points * scale;
  if (!std::isfinite(v) || v < 0.0 || v > static_cast<double>(INT_MAX)) return false;
  const long r = std::lround(v);
  if (r > INT_MAX) return false;
  out = static_cast<int>(r);
  return true;
}

}  // namespace

std::future<bool> search_rotations(const std::vector<uint8_t>& bytes, const std::string& password) {
  const auto search = [data = bytes.data(), size = bytes.size(), password] {
    return qpdf_bridge::nothing_turned(data, size, password);
  };
  try {
    return std::async(std::launch::async, search);
  } catch (const std::system_error&) {
    return std::async(std::launch::deferred, search);
  }
}

void PdfiumDocument::drop_rotation_search() {
  if (unturned_.valid()) unturned_.wait();
  unturned_ = {};
}

int PdfiumDocument::tree_rotation(int index) const {
  if (!rotations_read_) {
    rotations_read_ = true;
    rotations_.clear();
    const int pages = FPDF_GetPageCount(doc_);
    // PDFium's own saves write no object streams, so its copies are walked straight away.
    bool unturned = false;
    if (rotations_from_bytes_)
      unturned = unturned_.valid() ? unturned_.get() : qpdf_bridge::nothing_turned(bytes_.data(), bytes_.size(), password_);
    if (unturned) {
      rotations_.assign(static_cast<size_t>(std::max(pages, 0)), 0);
    } else {
      std::vector<uint8_t> saved;
      if (!rotations_from_bytes_ && !write_to_memory(doc_, saved)) return -1;
      std::vector<int> turns;
      if (qpdf_bridge::page_rotations(rotations_from_bytes_ ? bytes_ : saved, password_, turns) &&
          turns.size() == static_cast<size_t>(pages)) {
        rotations_.swap(turns);
      }
    }
  }
  return static_cast<size_t>(index) < rotations_.size() ? rotations_[static_cast<size_t>(index)] : -1;
}

// Loading a page parses its whole content; the size and the tree's rotation give the same
// answer without that wherever the tree is plain.
PageInfo PdfiumDocument::page_info(int page) const {
  std::lock_guard<std::mutex> g(lock());
  if (page < 0 || page >= FPDF_GetPageCount(doc_)) return {};
  if (const auto it = cache_.find(page); it != cache_.end()) return info_of(it->second.page);
  const int turns = tree_rotation(page);
  if (turns < 0) {
    OwnPage p(doc_, page);
    return p.page ? info_of(p.page) : PageInfo{};
  }
  // PDFium gives the size after the page's own rotation, as for a loaded page.
  FS_SIZEF size{};
  if (revision_ == open_sizes_revision_ && static_cast<size_t>(page) < open_sizes_.size() &&
      open_sizes_[static_cast<size_t>(page)].width > 0)
    size = open_sizes_[static_cast<size_t>(page)];
  else if (!FPDF_GetPageSizeByIndexF(doc_, page, &size))
    return {};
  PageInfo info;
  info.width = size.width;
  info.height = size.height;
  info.rotation = turns * 90;
  if (turns & 1) std::swap(info.width, info.height);
  return info;
}

RenderedTile PdfiumDocument::render_tile(int page, const RenderRequest& req) {
  std::lock_guard<std::mutex> g(lock());
  return render_locked(page, req);
}

RenderedTile PdfiumDocument::render_tile_soon(int page, const RenderRequest& req, int wait_ms, bool& busy) {
  busy = false;
  std::unique_lock<std::mutex> g(lock(), std::try_to_lock);
  if (!g.owns_lock()) {
    // The lock is no timed one; its holders let go between short steps. The drawing of this
    // very tile ahead of the paint is waited for to its end: it is the paint's own work.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(wait_ms, 0));
    do {
      if (drawing_ahead(page, req)) {
        g.lock();
        break;
      }
      if (std::chrono::steady_clock::now() >= deadline) {
        busy = true;
        return {};
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    } while (!g.try_lock());
  }
  RenderedTile kept = take_prepared(page, req);
  if (kept.width > 0) return kept;
  return render_locked(page, req);
}

bool PdfiumDocument::prepare_tile(int page, const RenderRequest& req, const std::function<bool()>& begin) {
  std::lock_guard<std::mutex> g(lock());
  if (begin && !begin()) return false;
  {
    std::lock_guard<std::mutex> a(ahead_lock_);
    drawing_page_ = page;
    drawing_req_ = req;
  }
  PreparedTile kept{page, req, revision_, render_locked(page, req)};
  {
    std::lock_guard<std::mutex> a(ahead_lock_);
    drawing_page_ = -1;
  }
  std::erase_if(prepared_, [page](const PreparedTile& t) { return t.page == page; });
  if (kept.tile.width <= 0) return false;
  try {
    prepared_.push_back(std::move(kept));
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

size_t PdfiumDocument::kept_tiles() const {
  std::lock_guard<std::mutex> g(lock());
  return prepared_.size();
}

bool PdfiumDocument::drawing_ahead(int page, const RenderRequest& req) const {
  std::lock_guard<std::mutex> a(ahead_lock_);
  return drawing_page_ == page && drawing_req_ == req;
}

RenderedTile PdfiumDocument::take_prepared(int page, const RenderRequest& req) {
  RenderedTile found;
  if (prepared_.empty()) return found;
  for (PreparedTile& t : prepared_) {
    // Pixels of an earlier revision show what the document no longer is.
    if (t.page == page && t.req == req && t.revision == revision_) found = std::move(t.tile);
  }
  // The paint has passed the tiles of this page and of those before it.
  std::erase_if(prepared_, [this, page](const PreparedTile& t) { return t.page <= page || t.revision != revision_; });
  return found;
}

RenderedTile PdfiumDocument::render_locked(int page, const RenderRequest& req) {
  RenderedTile tile;
  if (req.width <= 0 || req.height <= 0) return tile;
  if (!std::isfinite(req.scale) || req.scale <= 0.0) return tile;
  FPDF_PAGE p = shown_page(page);
  if (!p) return tile;

  const int rot = req.rotation & 3;
  const PageInfo info = info_of(p);
  double w = info.width;
  double h = info.height;
  if (((rot + info.rotation / 90) & 1) != 0) std::swap(w, h);
  int full_w = 0;
  int full_h = 0;
  if (!page_pixels(w, req.scale, full_w) || !page_pixels(h, req.scale, full_h)) return tile;

  // PDFium draws straight into the tile's pixels, which start white: no second buffer, no copy.
  // Its own limit on a bitmap's size holds here too.
  if (req.width > INT_MAX / 4) return tile;
  const size_t row = static_cast<size_t>(req.width) * 4;
  if (row * static_cast<size_t>(req.height) > UINT32_MAX) return tile;
  try {
    tile.pixels.assign(row * static_cast<size_t>(req.height), 0xFF);
  } catch (const std::bad_alloc&) {
    return {};
  }
  OwnBitmap bmp(req.width, req.height, tile.pixels.data(), static_cast<int>(row));
  if (!bmp.bitmap) return {};

  // A tile that misses the page stays white; skipping the call also keeps -x and -y in range.
  const int64_t x = req.x;
  const int64_t y = req.y;
  const bool meets_page = x < full_w && y < full_h && x + req.width > 0 && y + req.height > 0;
  if (meets_page) {
    const int sx = static_cast<int>(-x);
    const int sy = static_cast<int>(-y);
    FPDF_RenderPageBitmap(bmp.bitmap, p, sx, sy, full_w, full_h, rot, QV_FPDF_ANNOT);
    if (form_) FPDF_FFLDraw(form_, bmp.bitmap, p, sx, sy, full_w, full_h, rot, QV_FPDF_ANNOT);
  }
  tile.width = req.width;
  tile.height = req.height;
  return tile;
}

namespace {

bool glyph(char32_t c) { return c > 0x20 && c != 0x7F && !(c >= 0x80 && c <= 0xA0); }

// PDFium makes up a space inside a text array wherever a kerning step exceeds half the font's
// space, which parts a word in a font with a narrow space ("8:5 1 AM"). Poppler, and a reader,
// part words where the gap after a glyph's advance reaches a tenth of the type's size; a space
// between two glyphs of one baseline that stand closer loses its text (it keeps its box). A
// typed space always stays, however narrow the type is set: only a space PDFium made up, which
// it gives a box of no size, is a candidate.
void join_kerned_glyphs(FPDF_TEXTPAGE text, std::vector<textruns::Char>& chars) {
  for (size_t k = 1; k + 1 < chars.size(); ++k) {
    if (chars[k].code != U' ' || !glyph(chars[k - 1].code) || !glyph(chars[k + 1].code)) continue;
    if (chars[k].left != chars[k].right || chars[k].bottom != chars[k].top) continue;
    FS_RECTF before{}, after{};
    if (!FPDFText_GetLooseCharBox(text, static_cast<int>(k - 1), &before) ||
        !FPDFText_GetLooseCharBox(text, static_cast<int>(k + 1), &after))
      continue;
    // A loose box runs from the glyph's origin over its advance, from descent to ascent, in
    // page space; the type's size is the font's unless a text matrix scales it.
    const double height = before.top - before.bottom;
    if (!(height > 0) || !(before.right > before.left) || !(after.right > after.left)) continue;
    double em = FPDFText_GetFontSize(text, static_cast<int>(k - 1));
    if (!(em >= 0.8 * height && em <= 1.5 * height)) em = height;
    if (std::fabs(after.bottom - before.bottom) > 0.2 * em || std::fabs(after.top - before.top) > 0.2 * em) continue;
    const double gap = after.left - before.right;
    if (gap > -0.1 * em && gap < 0.1 * em) chars[k].code = 0;
  }
}

}  // namespace

void PdfiumDocument::close_text_page() const {
  if (text_read_.text) FPDFText_ClosePage(text_read_.text);
  text_read_ = {};
}

FPDF_TEXTPAGE PdfiumDocument::text_page(int index) const {
  if (text_read_.text && text_read_.index == index && text_read_.revision == revision_) return text_read_.text;
  close_text_page();
  OwnPage p(doc_, index);
  if (!p.page) return nullptr;
  // The oldest page read before goes only now that this one holds the fonts they share; this
  // one stays open in its place.
  FPDF_PAGE kept = p.page;
  p.page = nullptr;
  if (text_kept_.size() >= kKeptTextPages) {
    FPDF_ClosePage(text_kept_.front());
    text_kept_.pop_front();
  }
  text_kept_.push_back(kept);
  FPDF_TEXTPAGE text = FPDFText_LoadPage(kept);
  if (text) text_read_ = {index, revision_, kept, text};
  return text;
}

TextPage PdfiumDocument::extract_text(int page) const { return read_text(page, true); }

TextPage PdfiumDocument::extract_run_text(int page) const { return read_text(page, false); }

TextPage PdfiumDocument::read_text(int page, bool boxes) const {
  TextPage result;
  std::lock_guard<std::mutex> g(lock());
  FPDF_TEXTPAGE text = text_page(page);
  if (!text) return result;
  const FPDF_PAGE kept = text_read_.page;
  const int n = FPDFText_CountChars(text);
  if (n <= 0) return result;

  // Grouping happens on PDFium's own numbers; only the result moves into page space.
  const int r = FPDFText_CountRects(text, 0, n);
  std::vector<textruns::Rect> rects(r > 0 ? static_cast<size_t>(r) : 0);
  for (int i = 0; i < r; ++i) {
    textruns::Rect& b = rects[static_cast<size_t>(i)];
    if (!FPDFText_GetRect(text, i, &b.left, &b.top, &b.right, &b.bottom)) b = {};
  }
  std::vector<textruns::Char> chars(static_cast<size_t>(n));
  for (int k = 0; k < n; ++k) {
    textruns::Char& c = chars[static_cast<size_t>(k)];
    if (!FPDFText_GetCharBox(text, k, &c.left, &c.right, &c.bottom, &c.top)) {
      c.left = c.right = c.bottom = c.top = 0.0;
    }
    c.code = FPDFText_GetUnicode(text, k);
    c.angle = FPDFText_GetCharAngle(text, k);
  }
  join_kerned_glyphs(text, chars);
  std::vector<textruns::Course> courses;
  std::vector<TextRun> grouped = textruns::group(rects, chars, boxes, &courses);
  std::vector<TextRun> pieces = textruns::join_line_pieces(std::move(grouped), std::move(courses));
  result.runs = boxes ? textruns::line_text(std::move(pieces)) : textruns::line_text_only(std::move(pieces));

  const PageOrigin o = page_origin(kept);
  for (TextRun& run : result.runs) {
    run.left = o.to_page_x(run.left);
    run.right = o.to_page_x(run.right);
    run.top = o.to_page_y(run.top);
    run.bottom = o.to_page_y(run.bottom);
    for (CharBox& c : run.chars) {
      c.left = o.to_page_x(c.left);
      c.right = o.to_page_x(c.right);
      c.top = o.to_page_y(c.top);
      c.bottom = o.to_page_y(c.bottom);
    }
  }

  if (result.runs.empty()) {
    // PDFium may write a surrogate pair for a single character: room for two units each.
    std::vector<uint16_t> buf(static_cast<size_t>(n) * 2 + 2, 0);
    if (FPDFText_GetText(text, 0, n, buf.data()) > 0) {
      const PageInfo info = info_of(kept);
      TextRun run;
      run.text = utf16le_to_utf8(buf);
      run.top = info.height;
      run.right = info.width;
      result.runs = textruns::line_text({std::move(run)});
    }
  }
  return result;
}

}  // namespace quorvel::pdfium
