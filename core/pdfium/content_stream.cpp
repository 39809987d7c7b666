// Reading a page's content as operators with the state that places each glyph and image, and
// writing back only the operators that an edit changed.
#include "core/pdfium/content_stream.h"

#include <qpdf/Buffer.hh>
#include <qpdf/BufferInputSource.hh>
#include <qpdf/Pipeline.hh>
#include <qpdf/Pl_Buffer.hh>
#include <qpdf/Pl_Flate.hh>
#include <qpdf/QPDFTokenizer.hh>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <set>
#include <stdexcept>

#include "core/c_locale.h"
#include "core/pdfium/qpdf_lean.h"

namespace quorvel::content {

Matrix Matrix::then(const Matrix& m) const {
  return {a * m.a + b * m.c,       a * m.b + b * m.d,       c * m.a + d * m.c,
          c * m.b + d * m.d,       e * m.a + f * m.c + m.e, e * m.b + f * m.d + m.f};
}

void Matrix::apply(double x, double y, double& ox, double& oy) const {
  ox = x * a + y * c + e;
  oy = x * b + y * d + f;
}

bool Matrix::inverse(Matrix& out) const {
  const double det = a * d - b * c;
  if (!std::isfinite(det) || std::fabs(det) < 1e-12) return false;
  out = {d / det, -b / det, -c / det, a / det, (c * f - d * e) / det, (b * e - a * f) / det};
  return true;
}

double Token::number() const { return kind == Number ? c_strtod(value) : 0; }

std::string number_text(double v, int decimals) {
  std::string s;
  if (!std::isfinite(v)) v = 0;
  append_fixed(s, v, decimals);
  if (s.find('.') != std::string::npos) {
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
  }
  if (s == "-0") s = "0";
  return s;
}

namespace {

// The shortest text that reads back as the same number: a font size written rounded (13.3299999
// as 13.33) is another size to a reader, which then parts the word from what clings to it.
std::string exact_text(double v) {
  char buf[400];
  const auto r = std::to_chars(buf, buf + sizeof buf, std::isfinite(v) ? v : 0.0, std::chars_format::fixed);
  return r.ec == std::errc() ? std::string(buf, r.ptr) : number_text(v, 6);
}

}  // namespace

bool parse_ops(std::string_view data, std::vector<Op>& out, size_t* items) {
  out.clear();
  // Read in place: a copy would double what a large stream costs.
  Buffer buffer(reinterpret_cast<unsigned char*>(const_cast<char*>(data.data())), data.size());
  auto input = std::make_shared<BufferInputSource>("content", &buffer);
  auto spend = [items] {
    if (!items) return true;
    if (*items == 0) return false;
    --*items;
    return true;
  };
  QPDFTokenizer tokenizer;
  tokenizer.allowEOF();
  tokenizer.includeIgnorable();
  Op current;
  bool started = false;
  size_t nesting = 0;
  auto next = [&](size_t& begin) {
    begin = static_cast<size_t>(input->tell());
    return tokenizer.readToken(input, "content", true);
  };
  for (;;) {
    size_t begin = 0;
    QPDFTokenizer::Token t = next(begin);
    const size_t end = static_cast<size_t>(input->tell());
    switch (t.getType()) {
      case QPDFTokenizer::tt_eof:
        // Operands without an operator at the end are ignored by readers; so are they here.
        return true;
      case QPDFTokenizer::tt_bad:
        return false;
      case QPDFTokenizer::tt_space:
      case QPDFTokenizer::tt_comment:
        continue;
      default:
        break;
    }
    if (!started) {
      current.begin = begin;
      started = true;
    }
    if (!spend()) return false;
    // Inside an array or a dictionary a word is an item, not an operator ("1e999" in a TJ array).
    const bool item = t.getType() != QPDFTokenizer::tt_word || nesting > 0;
    switch (t.getType()) {
      case QPDFTokenizer::tt_array_open:
      case QPDFTokenizer::tt_dict_open: ++nesting; break;
      case QPDFTokenizer::tt_array_close:
      case QPDFTokenizer::tt_dict_close: nesting -= nesting > 0; break;
      default: break;
    }
    if (item) {
      Token k;
      switch (t.getType()) {
        case QPDFTokenizer::tt_integer:
        case QPDFTokenizer::tt_real: k.kind = Token::Number; break;
        case QPDFTokenizer::tt_name: k.kind = Token::Name; break;
        case QPDFTokenizer::tt_string: k.kind = Token::String; break;
        case QPDFTokenizer::tt_array_open: k.kind = Token::ArrayOpen; break;
        case QPDFTokenizer::tt_array_close: k.kind = Token::ArrayClose; break;
        case QPDFTokenizer::tt_dict_open: k.kind = Token::DictOpen; break;
        case QPDFTokenizer::tt_dict_close: k.kind = Token::DictClose; break;
        default: k.kind = Token::Other; break;
      }
      k.value = t.getType() == QPDFTokenizer::tt_name ? t.getValue().substr(1) : t.getValue();
      k.begin = begin;
      k.end = end;
      current.operands.push_back(std::move(k));
      continue;
    }
    current.name = t.getValue();
    current.end = end;
    if (current.name == "BI") {
      // The image's dictionary, then its data up to EI.
      for (;;) {
        size_t b = 0;
        QPDFTokenizer::Token d = next(b);
        if (d.getType() == QPDFTokenizer::tt_eof || d.getType() == QPDFTokenizer::tt_bad) return false;
        if (d.getType() == QPDFTokenizer::tt_word && d.getValue() == "ID") break;
      }
      char ch = 0;
      input->read(&ch, 1);
      tokenizer.expectInlineImage(input);
      size_t b = 0;
      if (next(b).getType() != QPDFTokenizer::tt_inline_image) return false;
      QPDFTokenizer::Token ei;
      do {
        ei = next(b);
      } while (ei.getType() == QPDFTokenizer::tt_space || ei.getType() == QPDFTokenizer::tt_comment);
      if (!(ei.getType() == QPDFTokenizer::tt_word && ei.getValue() == "EI")) return false;
      current.end = static_cast<size_t>(input->tell());
    }
    out.push_back(std::move(current));
    current = Op{};
    started = false;
  }
}

void Glyph::centre(double& x, double& y) const { place.apply(width / 2, 1.0 / 3, x, y); }

bool hidden_glyph_in(const HiddenText& t, size_t glyph, const std::array<double, 4>& area,
                      const std::array<double, 4>& box) {
  // Nothing painted with the pattern draws none of its cells.
  if (t.tiled && !(area[0] <= area[2] && area[1] <= area[3])) return false;
  if (t.anywhere || glyph >= t.spots.size()) return true;
  // The spot's middle against the box grown by the spot's half size.
  const std::array<double, 4>& s = t.spots[glyph];
  if (!t.tiled) return s[0] < box[2] && s[2] > box[0] && s[1] < box[3] && s[3] > box[1];
  const double x = (s[0] + s[2]) / 2, y = (s[1] + s[3]) / 2, hx = (s[2] - s[0]) / 2, hy = (s[3] - s[1]) / 2;
  auto inside = [&](double px, double py) {
    return px > box[0] - hx && px < box[2] + hx && py > box[1] - hy && py < box[3] + hy;
  };
  auto reaches = [&](double dx, double dy) {
    return t.cell[0] + dx <= area[2] && t.cell[2] + dx >= area[0] && t.cell[1] + dy <= area[3] &&
           t.cell[3] + dy >= area[1];
  };
  // The cells (i, j) whose copy of the glyph may fall in the box: the box's corners in steps.
  const double det = t.ux * t.vy - t.uy * t.vx;
  if (!std::isfinite(det) || std::fabs(det) < 1e-9) return true;
  double i0 = INFINITY, i1 = -INFINITY, j0 = INFINITY, j1 = -INFINITY;
  for (double px : {box[0] - hx, box[2] + hx})
    for (double py : {box[1] - hy, box[3] + hy}) {
      const double dx = px - x, dy = py - y;
      const double i = (dx * t.vy - dy * t.vx) / det, j = (t.ux * dy - t.uy * dx) / det;
      i0 = std::min(i0, i), i1 = std::max(i1, i), j0 = std::min(j0, j), j1 = std::max(j1, j);
    }
  if (!std::isfinite(i0) || !std::isfinite(i1) || !std::isfinite(j0) || !std::isfinite(j1)) return true;
  i0 = std::floor(i0), i1 = std::ceil(i1), j0 = std::floor(j0), j1 = std::ceil(j1);
  // Cells finer than anything a reader would tell apart cover the box.
  if ((i1 - i0 + 1) * (j1 - j0 + 1) > 100'000) return true;
  for (double i = i0; i <= i1; ++i)
    for (double j = j0; j <= j1; ++j) {
      const double dx = i * t.ux + j * t.vx, dy = i * t.uy + j * t.vy;
      if (inside(x + dx, y + dy) && reaches(dx, dy)) return true;
    }
  return false;
}

std::vector<size_t> array_items(const std::vector<Token>& o, bool* foreign) {
  std::vector<size_t> out;
  bool other = false;
  size_t k = 0;
  while (k < o.size() && o[k].kind != Token::ArrayOpen) ++k;
  int depth = 0;
  for (++k; k < o.size(); ++k) {
    const Token::Kind kind = o[k].kind;
    if (kind == Token::ArrayClose && depth == 0) break;
    if (kind == Token::ArrayOpen || kind == Token::DictOpen) ++depth;
    if ((kind == Token::ArrayClose || kind == Token::DictClose) && depth > 0) --depth;
    if (depth == 0 && (kind == Token::Number || kind == Token::String)) out.push_back(k);
    else other = true;
  }
  if (foreign) *foreign = other;
  return out;
}

namespace {

constexpr size_t kNoArea = SIZE_MAX;

struct GState {
  Matrix ctm;
  std::shared_ptr<Font> font;
  std::string font_name;
  double size = 0, tc = 0, tw = 0, th = 1, tl = 0, rise = 0;
  // The tiling patterns fills and strokes paint with, by their areas; kNoArea for a colour.
  size_t fill_area = kNoArea, stroke_area = kNoArea;
};

using Area = std::array<double, 4>;

void extend(Area& a, const Area& by) {
  a = {std::min(a[0], by[0]), std::min(a[1], by[1]), std::max(a[2], by[2]), std::max(a[3], by[3])};
}

// The box of the unit square (an image, a glyph cell) under `m`.
Area box_of(const Matrix& m, double w, double h) {
  Area out{INFINITY, INFINITY, -INFINITY, -INFINITY};
  const double xs[2] = {0, w}, ys[2] = {0, h};
  for (double x : xs)
    for (double y : ys) {
      double ux = 0, uy = 0;
      m.apply(x, y, ux, uy);
      extend(out, {ux, uy, ux, uy});
    }
  return out;
}

Matrix matrix_of(const std::vector<Token>& o) {
  if (o.size() < 6) return {};
  const size_t s = o.size() - 6;
  return {o[s].number(), o[s + 1].number(), o[s + 2].number(), o[s + 3].number(), o[s + 4].number(), o[s + 5].number()};
}

double operand(const std::vector<Token>& o, size_t from_end) {
  return o.size() > from_end ? o[o.size() - 1 - from_end].number() : 0;
}

Matrix translate(double x, double y) { return {1, 0, 0, 1, x, y}; }

// Collects decoded bytes up to a limit: a small stream that inflates without end costs no more
// than the limit.
class Bounded final : public Pipeline {
 public:
  Bounded(std::string& out, size_t limit) : Pipeline("bounded", nullptr), out_(out), limit_(limit) {}
  void write(unsigned char const* data, size_t len) override {
    if (len > limit_ - out_.size()) {
      over = true;
      throw std::length_error("content past the page's budget");
    }
    out_.append(reinterpret_cast<const char*>(data), len);
  }
  void finish() override {}
  bool over = false;

 private:
  std::string& out_;
  size_t limit_;
};

// The stream's data decoded, at most `limit` bytes; false when it cannot be decoded whole.
bool decoded(QPDFObjectHandle stream, size_t limit, std::string& out) {
  out.clear();
  if (!stream.isStream()) return false;
  Bounded sink(out, limit);
  bool ok = false;
  try {
    ok = stream.pipeStreamData(&sink, 0, qpdf_dl_generalized, true);
  } catch (const std::exception&) {
    ok = false;
  }
  if (!ok || sink.over) {
    std::string().swap(out);
    return false;
  }
  return true;
}

class Reader {
  // What the text of a pattern's cell or a mask's group being read belongs to.
  struct Cell {
    size_t area = kNoArea;
    double ux = 0, uy = 0, vx = 0, vy = 0;
    Area box{};
    bool nested = false;
    bool tiled = true;
  };
 public:
  // Every reader has a budget: one without would find itself past it at once.
  Reader(QPDFObjectHandle resources, const Font::StandardWidth& standard, PageContent& out, const Budget& budget,
         size_t items_used, size_t bytes_used)
      : resources_(resources), standard_(standard), out_(out) {
    items_ = budget.items > items_used ? budget.items - items_used : 0;
    bytes_ = budget.bytes > bytes_used ? budget.bytes - bytes_used : 0;
    draws_ = budget.form_draws;
    font_work_ = budget.font_work;
    stop_ = budget.stop;
    shared_fonts_ = budget.fonts;
  }

  void run(size_t stream) {
    // By index: reading a form adds streams, which moves the vectors of operators but not the
    // operators themselves.
    for (size_t i = 0; i < out_.ops[stream].size() && !over_; ++i) step(stream, i, out_.ops[stream][i]);
  }

  bool over_budget() const { return over_; }

  void finish() {
    out_.final_depth = static_cast<int>(stack_.size());
    out_.final_ctm = gs_.ctm;
    out_.open_text = in_text_;
  }

 private:
  // Takes `n` items off what the page may still cost.
  bool spend(size_t n) {
    if (over_ || n > items_) {
      over_ = true;
      return false;
    }
    items_ -= n;
    return true;
  }

  std::shared_ptr<Font> font(QPDFObjectHandle dict) {
    if (!dict.isDictionary()) return nullptr;
    const QPDFObjGen id = dict.getObjGen();
    if (id.isIndirect()) {
      auto it = fonts_.find(id);
      if (it != fonts_.end()) return it->second;
      if (shared_fonts_) {
        it = shared_fonts_->find(id);
        if (it != shared_fonts_->end()) return fonts_.emplace(id, it->second).first->second;
      }
    }
    if (stop_ && stop_()) {
      over_ = true;
      return nullptr;
    }
    std::shared_ptr<Font> f = Font::load(dict, standard_, &font_work_);
    if (id.isIndirect()) fonts_.emplace(id, f);
    // A font this page's allowance cut short may read whole on another page.
    if (id.isIndirect() && shared_fonts_ && f->kind != Font::Kind::Unknown) shared_fonts_->emplace(id, f);
    return f;
  }

  QPDFObjectHandle resource(const char* kind, const std::string& name) {
    if (!resources_.isDictionary()) return {};
    QPDFObjectHandle group = resources_.getKey(kind);
    return group.isDictionary() ? group.getKey("/" + name) : QPDFObjectHandle();
  }

  void next_line(double tx, double ty) {
    tlm_ = translate(tx, ty).then(tlm_);
    tm_ = reader_tm_ = tlm_;
    tm_known_ = true;
  }

  void show(size_t stream, size_t index, const Op& op) {
    Show s;
    s.stream = stream;
    s.op = index;
    s.font = gs_.font;
    s.font_name = gs_.font_name;
    s.size = gs_.size;
    s.hscale = gs_.th;
    s.char_spacing = gs_.tc;
    s.word_spacing = gs_.tw;
    s.rise = gs_.rise;
    s.first = out_.glyphs.size();
    const Font* f = gs_.font.get();
    const bool placed = tm_known_ && f && !f->vertical;  // where its first glyph stands
    bool known = tm_known_ && f && f->kind != Font::Kind::Unknown && !f->vertical;
    s.movable = known && f->kind != Font::Kind::Unknown && gs_.size != 0 && gs_.th != 0;
    s.editable = s.movable && f->kind != Font::Kind::Type3;
    auto move = [&](double d, double reader_d) {
      tm_ = translate(d * gs_.th, 0).then(tm_);
      reader_tm_ = translate(reader_d * gs_.th, 0).then(reader_tm_);
    };
    auto text = [&](const Token& t, size_t element) {
      if (!f) {
        known = false;
        return;
      }
      // A string yields at most a glyph a byte.
      if (!spend(t.value.size())) return;
      for (const Font::Code& code : f->split(t.value)) {
        Glyph g;
        g.element = element;
        g.code = code;
        const std::optional<double> w = known ? f->width(code.value) : std::nullopt;
        if (!w) known = false;
        g.known = known;
        g.width = w.value_or(0);
        g.place = Matrix{gs_.size * gs_.th, 0, 0, gs_.size, 0, gs_.rise}.then(tm_).then(gs_.ctm);
        const double spacing = gs_.tc + (code.length == 1 && code.value == 32 ? gs_.tw : 0);
        g.advance = g.width * gs_.size + spacing;
        Matrix{gs_.size * gs_.th, 0, 0, gs_.size, 0, gs_.rise}.then(reader_tm_).then(gs_.ctm).apply(0, 0, g.reader_x,
                                                                                                     g.reader_y);
        out_.glyphs.push_back(g);
        move(g.advance, (known ? f->reader_width(code.value).value_or(0) : 0) * gs_.size + spacing);
      }
    };
    const std::vector<Token>& o = op.operands;
    if (op.name == "TJ") {
      for (size_t k : array_items(o, &s.foreign)) {
        if (o[k].kind == Token::Number) move(-o[k].number() / 1000 * gs_.size, -o[k].number() / 1000 * gs_.size);
        else text(o[k], k);
      }
    } else if (!o.empty() && o.back().kind == Token::String) {
      text(o.back(), o.size() - 1);
    }
    s.count = out_.glyphs.size() - s.first;
    if (!known) {
      s.editable = s.movable = false;
      tm_known_ = false;
    }
    if (pattern_depth_ > 0) return divert(s, placed);
    // Text fills or strokes (its render mode is not followed) with the colours set.
    if (gs_.fill_area != kNoArea || gs_.stroke_area != kNoArea) {
      for (size_t k = s.first; k < out_.glyphs.size(); ++k) {
        const Glyph& g = out_.glyphs[k];
        const Area glyph = box_of(g.place, g.known ? g.width : 1, 1);
        if (gs_.fill_area != kNoArea) extend(out_.pattern_areas[gs_.fill_area], glyph);
        if (gs_.stroke_area != kNoArea) extend(out_.pattern_areas[gs_.stroke_area], glyph);
      }
    }
    out_.shows.push_back(std::move(s));
  }

  // A show within a pattern's cell: its text goes to the pattern's, not to the page's glyphs.
  void divert(const Show& s, bool placed) {
    HiddenText t;
    t.cell = cell_.box;
    t.ux = cell_.ux, t.uy = cell_.uy, t.vx = cell_.vx, t.vy = cell_.vy;
    t.area = cell_.area;
    t.tiled = cell_.tiled;
    t.anywhere = cell_.nested || !placed;
    const std::vector<std::u32string> chars = shown_characters(out_, s);
    size_t unknown = 0;  // glyphs so far whose width is unknown: each may be up to two ems
    for (size_t k = 0; k < s.count; ++k) {
      const Glyph& g = out_.glyphs[s.first + k];
      t.text += chars[k];
      double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
      if (g.known) {
        g.centre(x0, y0);
        x1 = x0, y1 = y0;
      } else {
        ++unknown;
        g.place.apply(0, 1.0 / 3, x0, y0);
        g.place.apply(2.0 * static_cast<double>(unknown), 1.0 / 3, x1, y1);
      }
      if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1)) t.anywhere = true;
      t.spots.push_back({std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1)});
    }
    out_.glyphs.resize(s.first);
    if (!t.text.empty() && (!t.tiled || cell_.area != kNoArea)) out_.hidden_texts.push_back(std::move(t));
  }

  // The area of what is painted with the pattern named by a colour operator's last operand;
  // kNoArea for anything else. A tiling pattern's cell is read when it is first chosen in a
  // space; a pattern chosen within a cell paints nothing of the page's own.
  size_t chosen_pattern(const std::vector<Token>& o) {
    if (o.empty() || o.back().kind != Token::Name) return kNoArea;
    QPDFObjectHandle x = resource("/Pattern", o.back().value);
    if (!x.isStream()) return kNoArea;
    QPDFObjectHandle type = x.getDict().getKey("/PatternType");
    if (!type.isInteger() || type.getIntValue() != 1) return kNoArea;
    if (pattern_depth_ > 0) {
      read_cell(x, cell_.area, true);
      return kNoArea;
    }
    const Matrix& b = base_ctm_;
    const auto key = std::make_pair(x.getObjGen(), std::array<double, 6>{b.a, b.b, b.c, b.d, b.e, b.f});
    const auto known = pattern_uses_.find(key);
    if (known != pattern_uses_.end()) return known->second;
    const size_t area = out_.pattern_areas.size();
    out_.pattern_areas.push_back({INFINITY, INFINITY, -INFINITY, -INFINITY});
    pattern_uses_.emplace(key, area);
    read_cell(x, area, false);
    return area;
  }

  void step(size_t stream, size_t index, const Op& op) {
    const std::string& n = op.name;
    const std::vector<Token>& o = op.operands;
    if (n == "q") {
      stack_.push_back(gs_);
    } else if (n == "Q") {
      if (stack_.empty()) {
        out_.underflow = true;
      } else {
        gs_ = stack_.back();
        stack_.pop_back();
      }
    } else if (n == "cm") {
      gs_.ctm = matrix_of(o).then(gs_.ctm);
    } else if (n == "BT") {
      in_text_ = true;
      tm_ = tlm_ = reader_tm_ = Matrix{};
      tm_known_ = true;
    } else if (n == "ET") {
      in_text_ = false;
    } else if (n == "Tm") {
      tm_ = tlm_ = reader_tm_ = matrix_of(o);
      tm_known_ = true;
    } else if (n == "Td") {
      next_line(operand(o, 1), operand(o, 0));
    } else if (n == "TD") {
      gs_.tl = -operand(o, 0);
      next_line(operand(o, 1), operand(o, 0));
    } else if (n == "T*") {
      next_line(0, -gs_.tl);
    } else if (n == "Tc") {
      gs_.tc = operand(o, 0);
    } else if (n == "Tw") {
      gs_.tw = operand(o, 0);
    } else if (n == "Tz") {
      gs_.th = operand(o, 0) / 100;
    } else if (n == "TL") {
      gs_.tl = operand(o, 0);
    } else if (n == "Ts") {
      gs_.rise = operand(o, 0);
    } else if (n == "Tf") {
      gs_.size = operand(o, 0);
      const bool named = o.size() >= 2 && o[o.size() - 2].kind == Token::Name;
      gs_.font = named ? font(resource("/Font", o[o.size() - 2].value)) : nullptr;
      gs_.font_name = named ? o[o.size() - 2].value : std::string();
    } else if (n == "gs") {
      if (!o.empty() && o.back().kind == Token::Name) {
        QPDFObjectHandle g = resource("/ExtGState", o.back().value);
        QPDFObjectHandle mask = g.isDictionary() ? g.getKey("/SMask") : QPDFObjectHandle();
        if (mask.isDictionary() && mask.getKey("/G").isStream()) read_mask(mask.getKey("/G"));
        QPDFObjectHandle f = g.isDictionary() ? g.getKey("/Font") : QPDFObjectHandle();
        if (f.isArray() && f.getArrayNItems() == 2) {
          gs_.font = font(f.getArrayItem(0));
          gs_.font_name.clear();
          gs_.size = f.getArrayItem(1).isNumber() ? f.getArrayItem(1).getNumericValue() : 0;
        }
      }
    } else if (n == "scn" || n == "sc" || n == "rg" || n == "g" || n == "k" || n == "cs") {
      gs_.fill_area = n == "scn" ? chosen_pattern(o) : kNoArea;
    } else if (n == "SCN" || n == "SC" || n == "RG" || n == "G" || n == "K" || n == "CS") {
      gs_.stroke_area = n == "SCN" ? chosen_pattern(o) : kNoArea;
    } else if (n == "Tj" || n == "TJ") {
      show(stream, index, op);
    } else if (n == "'") {
      next_line(0, -gs_.tl);
      show(stream, index, op);
    } else if (n == "\"") {
      gs_.tw = operand(o, 2);
      gs_.tc = operand(o, 1);
      next_line(0, -gs_.tl);
      show(stream, index, op);
    } else if (n == "Do") {
      if (!o.empty() && o.back().kind == Token::Name) {
        QPDFObjectHandle x = resource("/XObject", o.back().value);
        const std::string subtype = x.isStream() && x.getDict().getKey("/Subtype").isName()
                                        ? x.getDict().getKey("/Subtype").getName()
                                        : "";
        if (subtype == "/Image" && depth_ == 0) out_.images.push_back({stream, index, gs_.ctm});
        // A stencil mask paints with the fill colour.
        if (subtype == "/Image" && gs_.fill_area != kNoArea)
          extend(out_.pattern_areas[gs_.fill_area], box_of(gs_.ctm, 1, 1));
        if (subtype == "/Form") form(stream, index, x);
      }
    } else if (n == "BI") {
      if (depth_ == 0) out_.images.push_back({stream, index, gs_.ctm});
      if (gs_.fill_area != kNoArea) extend(out_.pattern_areas[gs_.fill_area], box_of(gs_.ctm, 1, 1));
    } else if (n == "m" || n == "l" || n == "c" || n == "v" || n == "y") {
      for (size_t k = 0; k + 1 < o.size(); k += 2) path_point(o[k].number(), o[k + 1].number());
    } else if (n == "re") {
      const double x = operand(o, 3), y = operand(o, 2), w = operand(o, 1), h = operand(o, 0);
      path_point(x, y);
      path_point(x + w, y + h);
      path_point(x + w, y);
      path_point(x, y + h);
    } else if (n == "S" || n == "s" || n == "f" || n == "F" || n == "f*" || n == "B" || n == "B*" || n == "b" ||
               n == "b*" || n == "n") {
      const bool painted = n != "n" && path_box_[0] <= path_box_[2];
      const bool fills = n != "S" && n != "s", strokes = n == "S" || n == "s" || n[0] == 'B' || n[0] == 'b';
      if (painted && fills && gs_.fill_area != kNoArea) extend(out_.pattern_areas[gs_.fill_area], path_box_);
      if (painted && strokes && gs_.stroke_area != kNoArea) extend(out_.pattern_areas[gs_.stroke_area], path_box_);
      // A page of many paths (a plot) keeps the first ones: text rarely stands among the rest.
      if (painted && pattern_depth_ == 0 && out_.paths.size() < 100'000) out_.paths.push_back(path_box_);
      path_box_ = {INFINITY, INFINITY, -INFINITY, -INFINITY};
    }
  }

  void path_point(double x, double y) {
    double ux = 0, uy = 0;
    gs_.ctm.apply(x, y, ux, uy);
    if (!std::isfinite(ux) || !std::isfinite(uy)) return;
    path_box_ = {std::min(path_box_[0], ux), std::min(path_box_[1], uy), std::max(path_box_[2], ux),
                 std::max(path_box_[3], uy)};
  }

  // The stream of a form or a pattern cell, parsed once; false when it cannot be read (the page
  // is then not read in part: it may hold what the page shows) or is being read already.
  bool parsed(QPDFObjectHandle x, size_t& mine) {
    if (draws_ == 0) {
      over_ = true;
      return false;
    }
    --draws_;
    const auto parsed = parsed_.find(x.getObjGen());
    if (parsed != parsed_.end() && x.getObjGen().isIndirect()) {
      mine = parsed->second;
      return !open_forms_.count(mine);
    }
    std::string data;
    std::vector<Op> ops;
    size_t items = items_;
    if (!decoded(x, bytes_, data) || !parse_ops(data, ops, &items)) {
      over_ = true;
      return false;
    }
    bytes_ -= data.size();
    items_ = items;
    mine = out_.data.size();
    out_.data.push_back(std::move(data));
    out_.ops.push_back(std::move(ops));
    parsed_.emplace(x.getObjGen(), mine);
    return true;
  }

  static Matrix matrix_key(QPDFObjectHandle dict) {
    Matrix m;
    QPDFObjectHandle a = dict.getKey("/Matrix");
    if (!a.isArray() || a.getArrayNItems() != 6) return m;
    double* v[6] = {&m.a, &m.b, &m.c, &m.d, &m.e, &m.f};
    for (int i = 0; i < 6; ++i) *v[i] = a.getArrayItem(i).isNumber() ? a.getArrayItem(i).getNumericValue() : 0;
    return m;
  }

  // Runs a stream of its own (a pattern's cell, a mask's group) in a fresh graphics state at
  // `at`, with its own resources and its text going to `cell`'s; the state comes back after.
  void run_apart(size_t mine, QPDFObjectHandle dict, const Matrix& at, const Cell& cell) {
    const GState saved = gs_;
    const std::vector<GState> saved_stack = std::move(stack_);
    const Matrix tm = tm_, tlm = tlm_, reader_tm = reader_tm_, saved_base = base_ctm_;
    const bool tm_known = tm_known_, text = in_text_;
    const Area saved_path = path_box_;
    const Cell saved_cell = cell_;
    QPDFObjectHandle saved_resources = resources_;
    gs_ = GState{};
    gs_.ctm = base_ctm_ = at;
    stack_.clear();
    in_text_ = false;
    tm_known_ = true;
    path_box_ = {INFINITY, INFINITY, -INFINITY, -INFINITY};
    resources_ = dict.getKey("/Resources").isDictionary() ? dict.getKey("/Resources") : QPDFObjectHandle::newDictionary();
    cell_ = cell;
    ++depth_;
    ++pattern_depth_;
    open_forms_.insert(mine);
    run(mine);
    open_forms_.erase(mine);
    --pattern_depth_;
    --depth_;
    cell_ = saved_cell;
    gs_ = saved;
    stack_ = saved_stack;
    tm_ = tm, tlm_ = tlm, reader_tm_ = reader_tm, base_ctm_ = saved_base;
    tm_known_ = tm_known, in_text_ = text;
    path_box_ = saved_path;
    resources_ = saved_resources;
  }

  // Reads a tiling pattern's cell for its text, in the state a cell starts with: the pattern's
  // matrix on the space of the content that chose it.
  void read_cell(QPDFObjectHandle x, size_t area, bool nested) {
    // No other reader of ours reads what cells and masks hold: past any real depth the page is
    // refused rather than passed as read.
    if (depth_ >= 8) {
      over_ = true;
      return;
    }
    size_t mine = 0;
    if (!parsed(x, mine)) return;
    QPDFObjectHandle dict = x.getDict();
    const Matrix m = matrix_key(dict).then(base_ctm_);
    auto number = [&](const char* key) {
      QPDFObjectHandle v = dict.getKey(key);
      return v.isNumber() ? v.getNumericValue() : 0.0;
    };
    Cell cell;
    cell.area = area;
    cell.nested = nested;
    cell.tiled = !nested || cell_.tiled;
    const double xs = number("/XStep"), ys = number("/YStep");
    cell.ux = xs * m.a, cell.uy = xs * m.b, cell.vx = ys * m.c, cell.vy = ys * m.d;
    QPDFObjectHandle bbox = dict.getKey("/BBox");
    if (bbox.isArray() && bbox.getArrayNItems() == 4) {
      double v[4];
      for (int i = 0; i < 4; ++i) v[i] = bbox.getArrayItem(i).isNumber() ? bbox.getArrayItem(i).getNumericValue() : 0;
      cell.box = box_of(Matrix{v[2] - v[0], 0, 0, v[3] - v[1], v[0], v[1]}.then(m), 1, 1);
    } else {
      cell.nested = true;  // a cell of no known size
    }
    run_apart(mine, dict, m, cell);
  }

  // Reads a soft mask's group for its text, in the space in effect where the mask is set.
  void read_mask(QPDFObjectHandle x) {
    if (depth_ >= 8) {
      over_ = true;
      return;
    }
    const Matrix at = matrix_key(x.getDict()).then(gs_.ctm);
    const auto key = std::make_pair(x.getObjGen(), std::array<double, 6>{at.a, at.b, at.c, at.d, at.e, at.f});
    if (!masks_read_.insert(key).second) return;
    size_t mine = 0;
    if (!parsed(x, mine)) return;
    Cell cell;
    cell.nested = pattern_depth_ > 0 && cell_.nested;
    cell.tiled = false;
    run_apart(mine, x.getDict(), at, cell);
  }

  void form(size_t stream, size_t index, QPDFObjectHandle x) {
    // Forms drawing themselves, or nested past any real use, are not followed.
    if (depth_ >= 8) return;
    size_t mine = 0;
    if (!parsed(x, mine)) return;
    bool known = false;
    for (const FormUse& f : out_.forms) known = known || (f.stream == mine && f.parent_stream == stream && f.parent_op == index);
    // A form within a pattern's cell is nothing the page's edits reach.
    if (!known && pattern_depth_ == 0) out_.forms.push_back({x, mine, stream, index});
    // A form draws in a state of its own, with its matrix and its resources.
    const GState saved = gs_;
    const std::vector<GState> saved_stack = std::move(stack_);
    const Matrix tm = tm_, tlm = tlm_, reader_tm = reader_tm_;
    const bool tm_known = tm_known_, text = in_text_;
    QPDFObjectHandle saved_resources = resources_;
    stack_.clear();
    gs_.ctm = matrix_key(x.getDict()).then(gs_.ctm);
    if (x.getDict().getKey("/Resources").isDictionary()) resources_ = x.getDict().getKey("/Resources");
    // Patterns the form chooses are set in its space.
    const Matrix saved_base = base_ctm_;
    base_ctm_ = gs_.ctm;
    ++depth_;
    open_forms_.insert(mine);
    run(mine);
    open_forms_.erase(mine);
    --depth_;
    base_ctm_ = saved_base;
    gs_ = saved;
    stack_ = saved_stack;
    tm_ = tm, tlm_ = tlm, reader_tm_ = reader_tm;
    tm_known_ = tm_known, in_text_ = text;
    resources_ = saved_resources;
  }

  QPDFObjectHandle resources_;
  const Font::StandardWidth& standard_;
  PageContent& out_;
  Matrix base_ctm_;  // the space patterns are set in: the page's, or the form's being read
  int pattern_depth_ = 0;
  Cell cell_;        // the pattern cell being read
  std::map<std::pair<QPDFObjGen, std::array<double, 6>>, size_t> pattern_uses_;
  std::set<std::pair<QPDFObjGen, std::array<double, 6>>> masks_read_;
  std::map<QPDFObjGen, std::shared_ptr<Font>> fonts_;
  GState gs_;
  std::vector<GState> stack_;
  Matrix tm_, tlm_, reader_tm_;
  std::array<double, 4> path_box_{INFINITY, INFINITY, -INFINITY, -INFINITY};  // the path being built
  bool tm_known_ = true;
  bool in_text_ = false;
  int depth_ = 0;
  std::set<size_t> open_forms_;
  std::map<QPDFObjGen, size_t> parsed_;  // forms by object, to their stream
  size_t items_ = 0, bytes_ = 0, draws_ = 0;
  bool over_ = false;
  size_t font_work_ = 0;
  std::function<bool()> stop_;
  FontCache* shared_fonts_ = nullptr;
};

}  // namespace

bool read_page(QPDFPageObjectHelper& page, const Font::StandardWidth& standard, PageContent& out,
               const Budget& budget) {
  out = PageContent{};
  out.streams = page.getPageContents();
  size_t items = budget.items, bytes = 0;
  for (QPDFObjectHandle& s : out.streams) {
    out.data.emplace_back();
    out.ops.emplace_back();
    if (!decoded(s, budget.bytes - bytes, out.data.back()) || !parse_ops(out.data.back(), out.ops.back(), &items))
      return false;
    bytes += out.data.back().size();
  }
  Reader reader(page.getAttribute("/Resources", false), standard, out, budget, budget.items - items, bytes);
  const size_t own = out.streams.size();
  for (size_t s = 0; s < own; ++s) reader.run(s);
  reader.finish();
  return !reader.over_budget();
}

std::vector<std::u32string> shown_characters(const PageContent& page, const Show& show) {
  std::vector<std::u32string> out;
  out.reserve(show.count);
  for (size_t k = 0; k < show.count; ++k) {
    const Glyph& g = page.glyphs[show.first + k];
    // A ligature stands for all its letters.
    std::u32string text = show.font ? show.font->text(g.code.value) : std::u32string();
    // A simple font without an encoding of its own reads printable ASCII as itself.
    if (text.empty() && show.font && show.font->kind == Font::Kind::Simple && g.code.value >= 0x20 &&
        g.code.value < 0x7F)
      text = std::u32string(1, static_cast<char32_t>(g.code.value));
    out.push_back(text.empty() ? std::u32string(1, U'\uFFFD') : std::move(text));
  }
  return out;
}

bool read_form(QPDFObjectHandle xobject, const Font::StandardWidth& standard, PageContent& out,
               const Budget& budget) {
  out = PageContent{};
  if (!xobject.isStream()) return false;
  out.streams.push_back(xobject);
  out.data.emplace_back();
  out.ops.emplace_back();
  // An appearance is read within the same budget as a page.
  size_t items = budget.items;
  if (!decoded(xobject, budget.bytes, out.data.back()) || !parse_ops(out.data.back(), out.ops.back(), &items))
    return false;
  Reader reader(xobject.getDict().getKey("/Resources"), standard, out, budget, budget.items - items,
                out.data.back().size());
  reader.run(0);
  reader.finish();
  return !reader.over_budget();
}

double inserted_width(const Show& show, const std::vector<Font::Code>& codes, const Font* font) {
  double natural = 0;
  if (!font) font = show.font.get();
  for (const Font::Code& c : codes) {
    const std::optional<double> w = c.length == 0 ? std::optional<double>(0.333) : font->width(c.value);
    if (!w) return -1;
    natural += *w * show.size +
               (c.length == 0 ? 0 : show.char_spacing + (c.length == 1 && c.value == 32 ? show.word_spacing : 0));
  }
  return natural;
}

std::string rewrite_show(const PageContent& page, const Show& show, const std::vector<GlyphEdit>& edits) {
  if (!show.movable || edits.size() != show.count || !show.font) return {};
  // A Type 3 font's glyphs are drawn by procedures of the document's own: they move, or go
  // (redaction), but no glyph of another character can be drawn with them.
  if (!show.editable && std::any_of(edits.begin(), edits.end(), [](const GlyphEdit& e) { return !e.insert.empty(); }))
    return {};
  const Op& op = page.ops[show.stream][show.op];
  const std::string& data = page.data[show.stream];
  const Font& font = *show.font;
  const std::vector<Token>& o = op.operands;
  auto raw = [&](const Token& t) { return data.substr(t.begin, t.end - t.begin); };

  std::string prefix;
  if (op.name == "'") {
    prefix = "T* ";
  } else if (op.name == "\"") {
    if (o.size() < 3) return {};
    prefix = raw(o[o.size() - 3]) + " Tw " + raw(o[o.size() - 2]) + " Tc T* ";
  }

  std::vector<std::string> elements;
  std::string closed;  // operators already complete, when narrowed text split the array
  auto join = [](const std::vector<std::string>& parts) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) out += (i ? " " : "") + parts[i];
    return out;
  };
  std::string run;  // hex digits of the glyphs shown since the last move
  double x = 0;     // where the original pen is, from the operator's start
  double pen = 0;   // where the new pen is
  auto flush = [&] {
    if (!run.empty()) elements.push_back("<" + run + ">");
    run.clear();
  };
  auto move_to = [&](double target) {
    if (std::fabs(target - pen) < 1e-7) return;
    flush();
    // Finely: the glyphs after a move stand where they stood to within what a pixel's edge can tell.
    elements.push_back(number_text(-(target - pen) * 1000 / show.size, 6));
    pen = target;
  };
  // A glyph drawn on another line is raised or lowered by the text rise, which only a text state
  // change outside TJ can do; the show's own is set again after it.
  double rise = 0;
  auto raise = [&](double to) {
    if (std::fabs(to - rise) < 1e-7) return;
    flush();
    closed += "[" + join(elements) + "] TJ " + number_text(show.rise + to) + " Ts ";
    elements.clear();
    rise = to;
  };
  auto put = [&](const Font::Code& c, const Font& by) {
    static const char* digits = "0123456789ABCDEF";
    for (unsigned char b : by.bytes(c.value, c.length)) {
      run += digits[b >> 4];
      run += digits[b & 15];
    }
  };
  size_t gi = 0;
  bool ok = true;
  auto text = [&](size_t element) {
    while (gi < show.count && page.glyphs[show.first + gi].element == element) {
      const Glyph& g = page.glyphs[show.first + gi];
      const GlyphEdit& e = edits[gi];
      if (!e.drop && e.insert.empty()) {
        raise(e.rise);
        move_to(x + e.shift);
        put(g.code, font);
        pen = x + e.shift + g.advance;
      } else if (!e.insert.empty()) {
        raise(e.rise);
        move_to(x + e.shift);
        const Font& by = e.font ? *e.font : font;
        // Another font is chosen outside TJ, and the show's own chosen again after it.
        const bool other = e.font && !e.font_name.empty() && !show.font_name.empty();
        if (e.font && !other) ok = false;
        const double natural = inserted_width(show, e.insert, &by);
        if (natural < 0) ok = false;
        double scale = e.room >= 0 && natural > e.room + 1e-9 && natural > 0 ? e.room / natural : 1;
        // The scaling as written, not as wanted: the pen after it is where the rest of the line
        // is measured from, and a glyph a rounding off its place may fall into another pixel.
        std::string scaling = scale != 1 ? number_text(show.hscale * 100 * scale) : std::string();
        if (scale != 1 && show.hscale != 0) scale = c_strtod(scaling) / (show.hscale * 100);
        if (scale == 1) scaling.clear();
        if (scale != 1 || other) {
          // Narrowed by horizontal scaling, which only a text state change outside TJ can do.
          flush();
          closed += "[" + join(elements) + "] TJ ";
          if (!scaling.empty()) closed += scaling + " Tz ";
          if (other) closed += QPDFObjectHandle::newName("/" + e.font_name).unparse() + " " + exact_text(show.size) + " Tf ";
          elements.clear();
        }
        for (const Font::Code& c : e.insert) {
          if (c.length == 0) {
            // A space the font has no glyph for: a word gap of a third of the size.
            flush();
            elements.push_back("-333");
            continue;
          }
          put(c, by);
        }
        pen += natural * scale;
        if (scale != 1 || other) {
          flush();
          closed += "[" + join(elements) + "] TJ ";
          if (!scaling.empty()) closed += number_text(show.hscale * 100, 6) + " Tz ";
          if (other) closed += QPDFObjectHandle::newName("/" + show.font_name).unparse() + " " + exact_text(show.size) + " Tf ";
          elements.clear();
        }
      }
      x += g.advance;
      ++gi;
    }
  };
  if (op.name == "TJ") {
    // Only the strings and numbers: what else the array held goes, so that every reader reads
    // the rewritten operator alike.
    for (size_t k : array_items(o)) {
      if (o[k].kind == Token::Number) x += -o[k].number() / 1000 * show.size;
      else text(k);
    }
  } else if (!o.empty()) {
    text(o.size() - 1);
  }
  raise(0);
  move_to(x);
  flush();
  if (!ok || gi != show.count) return {};
  return prefix + closed + "[" + join(elements) + "] TJ";
}

namespace {

using Replacements = std::map<std::pair<size_t, size_t>, std::string>;

bool changes(const Replacements& r, size_t stream) {
  auto it = r.lower_bound({stream, 0});
  return it != r.end() && it->first.first == stream;
}

// The stream's text with the given operators replaced and every other byte as it was.
std::string spliced(const PageContent& content, size_t stream, const Replacements& r) {
  const std::string& data = content.data[stream];
  std::string text;
  size_t pos = 0;
  for (auto it = r.lower_bound({stream, 0}); it != r.end() && it->first.first == stream; ++it) {
    const Op& op = content.ops[stream][it->first.second];
    text.append(data, pos, op.begin - pos);
    // Spaces keep the new operator apart from its neighbours whatever touched them before.
    text += ' ';
    text += it->second;
    text += ' ';
    pos = op.end;
  }
  text.append(data, pos, std::string::npos);
  return text;
}

// A copy of `resources` whose XObjects include `added`.
QPDFObjectHandle with_xobjects(QPDFObjectHandle resources,
                               const std::vector<std::pair<std::string, QPDFObjectHandle>>& added) {
  QPDFObjectHandle res = resources.isDictionary() ? resources.shallowCopy() : QPDFObjectHandle::newDictionary();
  QPDFObjectHandle old = res.getKey("/XObject");
  QPDFObjectHandle x = old.isDictionary() ? old.shallowCopy() : QPDFObjectHandle::newDictionary();
  for (const auto& [name, object] : added) x.replaceKey("/" + name, object);
  res.replaceKey("/XObject", x);
  return res;
}

// An edited stream, compressed now: a manual's pages rewritten in one pass would otherwise hold
// all their content uncompressed until the file is written, and the writer keeps flate data as
// it is.
QPDFObjectHandle packed_stream(QPDF* q, const std::string& data) {
  if (data.size() < 1024) return qpdf_bridge::new_stream(q, data);
  Pl_Buffer buffer("edited content");
  Pl_Flate flate("edited content", &buffer, Pl_Flate::a_deflate);
  flate.write(reinterpret_cast<const unsigned char*>(data.data()), data.size());
  flate.finish();
  const std::shared_ptr<Buffer> packed = buffer.getBufferSharedPointer();
  QPDFObjectHandle stream = qpdf_bridge::new_stream(q);
  stream.replaceStreamData(std::string(reinterpret_cast<const char*>(packed->getBuffer()), packed->getSize()),
                           QPDFObjectHandle::newName("/FlateDecode"), QPDFObjectHandle::newNull());
  return stream;
}

}  // namespace

std::vector<std::pair<std::string, QPDFObjectHandle>> copy_changed_forms(
    QPDF& q, const PageContent& content, Replacements& all, QPDFObjectHandle root_resources,
    const std::map<std::string, QPDFObjectHandle>& fonts) {
  std::map<size_t, std::vector<std::pair<std::string, QPDFObjectHandle>>> added;  // by the stream that draws them
  size_t serial = 0;
  auto fresh_name = [&](QPDFObjectHandle resources) {
    QPDFObjectHandle x = resources.isDictionary() ? resources.getKey("/XObject") : QPDFObjectHandle();
    std::string name;
    do {
      name = "QvEdited" + std::to_string(++serial);
    } while (x.isDictionary() && x.hasKey("/" + name));
    return name;
  };
  // A form's copies are made before those of the forms that draw it: they come after them.
  for (size_t k = content.forms.size(); k-- > 0;) {
    const FormUse& f = content.forms[k];
    if (!changes(all, f.stream)) continue;
    QPDFObjectHandle copy = packed_stream(&q, spliced(content, f.stream, all));
    QPDFObjectHandle dict = copy.getDict();
    QPDFObjectHandle xobject = f.xobject;
    QPDFObjectHandle original = xobject.getDict();
    for (const std::string& key : original.getKeys())
      if (key != "/Length" && key != "/Filter" && key != "/DecodeParms") dict.replaceKey(key, original.getKey(key));
    QPDFObjectHandle own = original.getKey("/Resources").isDictionary() ? original.getKey("/Resources") : root_resources;
    if (added.count(f.stream)) dict.replaceKey("/Resources", with_xobjects(own, added[f.stream]));
    if (!fonts.empty()) {
      // The copy's own resources only: the original may be drawn elsewhere, and shares them.
      QPDFObjectHandle res = dict.getKey("/Resources").isDictionary() ? dict.getKey("/Resources") : own;
      res = res.isDictionary() ? res.shallowCopy() : QPDFObjectHandle::newDictionary();
      QPDFObjectHandle font = res.getKey("/Font");
      font = font.isDictionary() ? font.shallowCopy() : QPDFObjectHandle::newDictionary();
      for (const auto& [name, object] : fonts) font.replaceKey("/" + name, object);
      res.replaceKey("/Font", font);
      dict.replaceKey("/Resources", res);
    }
    const bool from_root = f.parent_stream < content.streams.size();
    QPDFObjectHandle parent_resources =
        from_root ? root_resources : [&] {
          for (const FormUse& p : content.forms)
            if (p.stream == f.parent_stream) {
              QPDFObjectHandle parent = p.xobject;
              QPDFObjectHandle r = parent.getDict().getKey("/Resources");
              return r.isDictionary() ? r : root_resources;
            }
          return root_resources;
        }();
    const std::string name = fresh_name(parent_resources);
    all[{f.parent_stream, f.parent_op}] = "/" + name + " Do";
    added[from_root ? 0 : f.parent_stream].emplace_back(name, copy);
  }
  return added.count(0) ? added[0] : std::vector<std::pair<std::string, QPDFObjectHandle>>();
}

void write_page(QPDFPageObjectHelper& page, const PageContent& content, const Replacements& replaced,
                const std::string& append, const std::map<std::string, QPDFObjectHandle>& fonts) {
  QPDFObjectHandle oh = page.getObjectHandle();
  QPDF* q = oh.getOwningQPDF();
  QPDFObjectHandle page_resources = page.getAttribute("/Resources", false);
  Replacements all = replaced;
  const auto drawn = copy_changed_forms(*q, content, all, page_resources, fonts);
  if (!drawn.empty()) oh.replaceKey("/Resources", with_xobjects(page_resources, drawn));

  QPDFObjectHandle contents = QPDFObjectHandle::newArray();
  const bool wrap = !append.empty() && !content.underflow;
  if (wrap) contents.appendItem(qpdf_bridge::new_stream(q, std::string("q\n")));
  for (size_t s = 0; s < content.streams.size(); ++s) {
    if (!changes(all, s)) contents.appendItem(content.streams[s]);
    else contents.appendItem(packed_stream(q, spliced(content, s, all)));
  }
  if (!append.empty()) {
    std::string tail = "\n";
    if (content.open_text) tail += "ET\n";
    if (wrap) {
      for (int i = 0; i <= content.final_depth; ++i) tail += "Q\n";
      tail += append;
    } else {
      // A Q without its q makes the start state unreachable: undo the final transform instead.
      Matrix inv;
      if (!content.final_ctm.inverse(inv)) inv = Matrix{};
      tail += "q " + number_text(inv.a, 6) + " " + number_text(inv.b, 6) + " " + number_text(inv.c, 6) + " " +
              number_text(inv.d, 6) + " " + number_text(inv.e, 6) + " " + number_text(inv.f, 6) + " cm\n" + append +
              "\nQ\n";
    }
    contents.appendItem(qpdf_bridge::new_stream(q, tail));
  }
  oh.replaceKey("/Contents", contents);
}

std::string spliced_stream(const PageContent& content, size_t stream, const Replacements& replaced) {
  return spliced(content, stream, replaced);
}

}  // namespace quorvel::content
