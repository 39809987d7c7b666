// Pictures over many pages with qpdf: one image a picture, shared by every page that shows it,
// and two small content streams a page around the page's own, which stay as they were.
//
// qpdf reads objects only when asked, so an unencrypted file is changed by appending an update
// section that holds the new objects and those it changed, and a large manual costs what its
// pages cost, not what all its objects cost: creating objects in qpdf, or its own page walk,
// would read every object of the file. An encrypted file, whose new objects qpdf alone can
// encrypt, or a page tree out of the ordinary is written whole by qpdf instead.
#include "core/pdfium/qpdf_stamp.h"
#include "core/pdfium/qpdf_internal.h"
#include "core/pdfium/qpdf_lone.h"

#include <qpdf/Buffer.hh>
#include <qpdf/Pl_Flate.hh>
#include <qpdf/Pl_String.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>

#include <fontconfig/fontconfig.h>
#include <hb-ot.h>
#include <hb.h>

#include <fstream>
#include <mutex>

#include "core/c_locale.h"
#include "core/pdfium/font_subset.h"
#include "core/pdfium/pdfium_fonts.h"
#include "core/pdfium/qpdf_page_tree.h"
#include "core/text_codec.h"

namespace quorvel::qpdf_bridge {

namespace {

using Picture = IDocument::Picture;
using Placement = IDocument::PicturePlacement;
using TextStamp = IDocument::TextStamp;

// As for place_image: far beyond any picture the tools place.
constexpr size_t kMaxPictureBytes = size_t{1} << 30;
// Deeper page trees are not plain (PDFium gives up on them too).
constexpr int kMaxTreeDepth = 64;
// The highest object number a cross-reference table may hold.
constexpr long long kMaxObjectNumber = 8388607;

// Thrown through qpdf when the caller stops the work; guarded() makes it a failure.
struct Stopped {};

class Progress {
 public:
  explicit Progress(const std::function<bool(int)>& callback) : callback_(callback) {}
  void operator()(int percent) {
    if (!callback_ || percent == last_) return;
    last_ = percent;
    if (!callback_(percent)) throw Stopped{};
  }

 private:
  const std::function<bool(int)>& callback_;
  int last_ = -1;
};

bool usable(const Picture& p) {
  if (p.width <= 0 || p.height <= 0) return false;
  const size_t stride = static_cast<size_t>(p.width) * 4;
  if (static_cast<size_t>(p.height) > kMaxPictureBytes / stride) return false;
  return p.bgra.size() == stride * static_cast<size_t>(p.height);
}

// A number a content stream can hold.
bool storable(double v) { return std::isfinite(v) && std::fabs(v) <= FLT_MAX; }

struct Box {
  double l = 0, b = 0, r = 0, t = 0;
  bool empty() const { return !(r > l) || !(t > b); }
};

Box box_of(QPDFObjectHandle o) {
  if (!o.isRectangle()) return {};
  const QPDFObjectHandle::Rectangle r = o.getArrayAsRectangle();
  return {std::min(r.llx, r.urx), std::min(r.lly, r.ury), std::max(r.llx, r.urx), std::max(r.lly, r.ury)};
}

// The value of an inheritable page attribute and the node that holds it; null when no node does.
QPDFObjectHandle inherited(QPDFObjectHandle page, const char* key, QPDFObjectHandle* holder = nullptr) {
  QPDFObjectHandle node = page;
  for (int depth = 0; depth <= kMaxTreeDepth && node.isDictionary(); ++depth) {
    if (node.hasKey(key)) {
      if (holder) *holder = node;
      return node.getKey(key);
    }
    node = node.getKey("/Parent");
  }
  return QPDFObjectHandle::newNull();
}

// Where page space starts in user space, as PDFium finds it: the lower-left corner of the crop
// box within the media box; the media box without a crop box; US Letter without either.
Box page_box(QPDFObjectHandle page) {
  Box media = box_of(inherited(page, "/MediaBox"));
  if (media.empty()) media = {0, 0, 612, 792};
  Box crop = box_of(inherited(page, "/CropBox"));
  if (crop.empty()) return media;
  crop = {std::max(crop.l, media.l), std::max(crop.b, media.b), std::min(crop.r, media.r), std::min(crop.t, media.t)};
  if (crop.l > crop.r || crop.b > crop.t) return {};
  return crop;
}

// New objects and changed ones go out through one of two writers: an update section appended
// to the file, or qpdf writing the whole file.
class Output {
 public:
  virtual ~Output() = default;
  // A new stream: `dict` holds its keys but /Length and /Filter; gives a reference to it.
  virtual QPDFObjectHandle add_stream(QPDFObjectHandle dict, std::string data) = 0;
  // A new object that is no stream, complete when added; gives a reference to it.
  virtual QPDFObjectHandle add_object(QPDFObjectHandle direct) = 0;
  // `object`, indirect, was changed.
  virtual void changed(QPDFObjectHandle /*object*/) {}
};

class WholeFile final : public Output {
 public:
  explicit WholeFile(QPDF& q) : q_(q) {}
  QPDFObjectHandle add_stream(QPDFObjectHandle dict, std::string data) override {
    QPDFObjectHandle s = q_.newStream(data);
    for (const std::string& key : dict.getKeys()) s.getDict().replaceKey(key, dict.getKey(key));
    return s;  // the writer compresses it
  }
  QPDFObjectHandle add_object(QPDFObjectHandle direct) override { return q_.makeIndirectObject(direct); }

 private:
  QPDF& q_;
};

class UpdateSection final : public Output {
 public:
  UpdateSection(QPDF& q, long long first_free) : q_(q), next_(first_free) {}

  QPDFObjectHandle add_stream(QPDFObjectHandle dict, std::string data) override {
    const int number = reserve();
    // Pictures are worth compressing; the small drawing streams are not.
    if (data.size() > 256) {
      std::string packed;
      Pl_String sink("picture", nullptr, packed);
      Pl_Flate flate("picture", &sink, Pl_Flate::a_deflate);
      flate.write(reinterpret_cast<const unsigned char*>(data.data()), data.size());
      flate.finish();
      data.swap(packed);
      dict.replaceKey("/Filter", QPDFObjectHandle::newName("/FlateDecode"));
    }
    dict.replaceKey("/Length", QPDFObjectHandle::newInteger(static_cast<long long>(data.size())));
    added_.push_back({number, dict.unparse(), std::move(data), true});
    return q_.getObject(number, 0);
  }
  QPDFObjectHandle add_object(QPDFObjectHandle direct) override {
    const int number = reserve();
    added_.push_back({number, direct.unparse(), {}, false});
    return q_.getObject(number, 0);
  }
  int reserve() {
    if (next_ > kMaxObjectNumber) throw std::length_error("no object number left");
    const int number = static_cast<int>(next_++);
    // A direct placeholder makes the number known to qpdf, so that references to it are kept,
    // without the reading of every object that making a real object would start.
    q_.replaceObject(number, 0, QPDFObjectHandle::newInteger(0));
    return number;
  }
  // An object written as given under a number from reserve(): `text` is the object, or a
  // stream's dictionary when `stream` is set, whose bytes are `data`.
  void add_text(int number, std::string text, std::string data, bool stream) {
    added_.push_back({number, std::move(text), std::move(data), stream});
  }
  void changed(QPDFObjectHandle object) override {
    if (object.isIndirect()) changed_.emplace(object.getObjGen(), object);
  }

  // `in` with the section after it, its table leading back to the table that `in` ends with.
  bool write(const Bytes& in, Bytes& out) {
    const long long prev = last_table(in);
    if (prev < 0) return false;
    std::string s = "\n";
    std::map<int, std::pair<int, long long>> offsets;  // number: generation, offset
    const auto at = [&] { return static_cast<long long>(in.size() + s.size()); };
    for (auto& [og, object] : changed_) {
      offsets[og.getObj()] = {og.getGen(), at()};
      s += int_text(og.getObj()) + ' ' + int_text(og.getGen()) + " obj\n" + object.unparseResolved() + "\nendobj\n";
    }
    for (const Added& a : added_) {
      offsets[a.number] = {0, at()};
      s += int_text(a.number) + " 0 obj\n" + a.dict;
      s += a.stream ? "\nstream\n" + a.data + "\nendstream\nendobj\n" : std::string("\nendobj\n");
    }
    const long long table = at();
    QPDFObjectHandle trailer = q_.getTrailer();
    std::string keys;
    for (const char* key : {"/Root", "/Info", "/ID"}) {
      if (trailer.hasKey(key)) keys += std::string(" ") + key + ' ' + trailer.getKey(key).unparse();
    }
    keys += " /Prev " + int_text(prev);
    if (ends_with_stream(in, prev)) {
      // A reader that meets a table after a cross-reference stream may keep the stream's
      // entries for objects that live in object streams: the update is a stream too.
      const long long self = next_;
      offsets[static_cast<int>(self)] = {0, table};
      std::string rows, index;
      for (auto it = offsets.begin(); it != offsets.end();) {
        auto end = it;
        int count = 0;
        while (end != offsets.end() && end->first == it->first + count) ++end, ++count;
        index += ' ' + int_text(it->first) + ' ' + int_text(count);
        for (; it != end; ++it) {
          const long long offset = it->second.second;
          rows += '\1';
          for (int shift = 32; shift >= 0; shift -= 8) rows += static_cast<char>((offset >> shift) & 0xFF);
          rows += static_cast<char>((it->second.first >> 8) & 0xFF);
          rows += static_cast<char>(it->second.first & 0xFF);
        }
      }
      s += int_text(self) + " 0 obj\n<< /Type /XRef /Size " + int_text(self + 1) + " /W [1 5 2] /Index [" +
           index.substr(1) + "]" + keys + " /Length " + int_text(static_cast<long long>(rows.size())) +
           " >>\nstream\n" + rows + "\nendstream\nendobj\n";
    } else {
      s += xref_table(offsets, [](const auto& e) { return std::pair<long long, int>(e.second, e.first); });
      s += "trailer\n<< /Size " + int_text(next_) + keys + " >>\n";
    }
    s += "startxref\n" + int_text(table) + "\n%%EOF\n";
    out.reserve(in.size() + s.size());
    out.assign(in.begin(), in.end());
    out.insert(out.end(), s.begin(), s.end());
    return true;
  }

 private:
  struct Added {
    int number;
    std::string dict;
    std::string data;
    bool stream;
  };


  // Whether the section at `offset` is a cross-reference stream rather than a table.
  static bool ends_with_stream(const Bytes& in, long long offset) {
    const size_t at = static_cast<size_t>(offset);
    const std::string_view head(reinterpret_cast<const char*>(in.data()) + at, std::min<size_t>(in.size() - at, 4));
    return head != "xref";
  }
  // Where the file's last cross-reference section starts, by the number after its final
  // "startxref"; -1 when that cannot be read.
  static long long last_table(const Bytes& in) {
    const std::string_view tail(reinterpret_cast<const char*>(in.data()) + (in.size() > 1024 ? in.size() - 1024 : 0),
                                std::min<size_t>(in.size(), 1024));
    const size_t key = tail.rfind("startxref");
    if (key == std::string_view::npos) return -1;
    size_t i = key + 9;
    while (i < tail.size() && (tail[i] == ' ' || tail[i] == '\r' || tail[i] == '\n')) ++i;
    long long v = -1;
    for (; i < tail.size() && tail[i] >= '0' && tail[i] <= '9' && v < (1LL << 40); ++i) v = (v < 0 ? 0 : v * 10) + (tail[i] - '0');
    return v < static_cast<long long>(in.size()) ? v : -1;
  }

  QPDF& q_;
  long long next_;
  std::map<QPDFObjGen, QPDFObjectHandle> changed_;
  std::vector<Added> added_;
};

// The pages in the order of the tree's kids when the tree is plain: every node an indirect
// dictionary reached once, a node being what has /Kids, as PDFium reads it.
bool plain_pages(QPDF& q, std::vector<QPDFObjectHandle>& pages) {
  std::set<QPDFObjGen> seen;
  std::function<bool(QPDFObjectHandle, int)> walk = [&](QPDFObjectHandle node, int depth) {
    if (depth > kMaxTreeDepth || !node.isIndirect() || !node.isDictionary() || !seen.insert(node.getObjGen()).second)
      return false;
    QPDFObjectHandle kids = node.getKey("/Kids");
    if (!kids.isArray()) {
      pages.push_back(node);
      return true;
    }
    for (int i = 0; i < kids.getArrayNItems(); ++i) {
      if (!walk(kids.getArrayItem(i), depth + 1)) return false;
    }
    return true;
  };
  return walk(q.getRoot().getKey("/Pages"), 0);
}

QPDFObjectHandle image_dict(int width, int height, const char* colour_space) {
  QPDFObjectHandle dict = QPDFObjectHandle::newDictionary();
  dict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
  dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
  dict.replaceKey("/Width", QPDFObjectHandle::newInteger(width));
  dict.replaceKey("/Height", QPDFObjectHandle::newInteger(height));
  dict.replaceKey("/ColorSpace", QPDFObjectHandle::newName(colour_space));
  dict.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
  return dict;
}

// The colours as an RGB image and the alpha as its soft mask, which an opaque picture needs not.
QPDFObjectHandle make_image(Output& output, const Picture& p) {
  const size_t n = static_cast<size_t>(p.width) * static_cast<size_t>(p.height);
  std::string rgb(n * 3, '\0');
  std::string alpha(n, '\0');
  bool opaque = true;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* px = p.bgra.data() + i * 4;
    rgb[i * 3] = static_cast<char>(px[2]);
    rgb[i * 3 + 1] = static_cast<char>(px[1]);
    rgb[i * 3 + 2] = static_cast<char>(px[0]);
    alpha[i] = static_cast<char>(px[3]);
    opaque = opaque && px[3] == 0xFF;
  }
  QPDFObjectHandle dict = image_dict(p.width, p.height, "/DeviceRGB");
  if (!opaque) dict.replaceKey("/SMask", output.add_stream(image_dict(p.width, p.height, "/DeviceGray"), std::move(alpha)));
  return output.add_stream(dict, std::move(rgb));
}

// The page's name for `image`: the one it already has there, else the first free one. Shared or
// inherited resources take the name where they are, which is harmless to the other pages.
std::string name_on(Output& output, QPDFObjectHandle page, QPDFObjectHandle image, const char* category = "/XObject",
                    const char* prefix = "/QvPic") {
  QPDFObjectHandle owner = page;  // the indirect object whose text holds what changes
  QPDFObjectHandle resources = inherited(page, "/Resources", &owner);
  if (!resources.isDictionary()) {
    owner = page;
    resources = QPDFObjectHandle::newDictionary();
    page.replaceKey("/Resources", resources);
  } else if (resources.isIndirect()) {
    owner = resources;
  }
  QPDFObjectHandle xobjects = resources.getKey(category);
  if (!xobjects.isDictionary()) {
    xobjects = QPDFObjectHandle::newDictionary();
    resources.replaceKey(category, xobjects);
  } else if (xobjects.isIndirect()) {
    owner = xobjects;
  }
  for (long long k = 0;; ++k) {
    const std::string name = prefix + int_text(k);
    if (!xobjects.hasKey(name)) {
      xobjects.replaceKey(name, image);
      output.changed(owner);
      return name;
    }
    if (xobjects.getKey(name).getObjGen() == image.getObjGen()) return name;
  }
}

// Closes the "q" put before the page's content, so that whatever state that content leaves, the
// picture is drawn in the page's own user space.
std::string drawing(const std::string& name, double a, double d, double e, double f) {
  std::string s = "\nQ\nq ";
  append_fixed(s, a, 4);
  s += " 0 0 ";
  append_fixed(s, d, 4);
  s += ' ';
  append_fixed(s, e, 4);
  s += ' ';
  append_fixed(s, f, 4);
  s += " cm ";
  s += name;
  s += " Do Q\n";
  return s;
}

// The page's contents between `first` and `last`; what they held stays, entry by entry.
void wrap_contents(QPDFObjectHandle page, QPDFObjectHandle first, QPDFObjectHandle last) {
  QPDFObjectHandle contents = page.getKey("/Contents");
  std::vector<QPDFObjectHandle> items{first};
  if (contents.isArray()) {
    for (int i = 0; i < contents.getArrayNItems(); ++i) items.push_back(contents.getArrayItem(i));
  } else if (contents.isStream()) {
    items.push_back(contents);
  }
  items.push_back(last);
  page.replaceKey("/Contents", QPDFObjectHandle::newArray(items));
}

// Draws every usable placement; gives how many were drawn.
int draw(Output& output, const std::vector<QPDFObjectHandle>& pages, const std::vector<Picture>& pictures,
         const std::vector<Placement>& placements, Progress& progress, int share) {
  std::vector<QPDFObjectHandle> images(pictures.size());
  // Pages of one size draw the same bytes: they share the streams, as they share the picture.
  QPDFObjectHandle opening;
  std::map<std::string, QPDFObjectHandle> drawings;
  int drawn = 0;
  for (size_t i = 0; i < placements.size(); ++i) {
    const Placement& p = placements[i];
    progress(static_cast<int>((i + 1) * static_cast<size_t>(share) / placements.size()));
    if (p.page < 0 || static_cast<size_t>(p.page) >= pages.size()) continue;
    if (p.picture < 0 || static_cast<size_t>(p.picture) >= pictures.size()) continue;
    const Picture& picture = pictures[static_cast<size_t>(p.picture)];
    if (!usable(picture) || !storable(p.x0) || !storable(p.y0) || !storable(p.x1) || !storable(p.y1)) continue;
    QPDFObjectHandle page = pages[static_cast<size_t>(p.page)];
    const Box box = page_box(page);
    const double a = std::fabs(p.x1 - p.x0), d = std::fabs(p.y1 - p.y0);
    const double e = std::min(p.x0, p.x1) + box.l, f = std::min(p.y0, p.y1) + box.b;
    if (!storable(a) || !storable(d) || !storable(e) || !storable(f)) continue;
    QPDFObjectHandle& image = images[static_cast<size_t>(p.picture)];
    if (!image.isInitialized()) image = make_image(output, picture);
    const std::string name = name_on(output, page, image);
    if (!opening.isInitialized()) opening = output.add_stream(QPDFObjectHandle::newDictionary(), "q\n");
    std::string text = drawing(name, a, d, e, f);
    QPDFObjectHandle& drawn_by = drawings[text];
    if (!drawn_by.isInitialized()) drawn_by = output.add_stream(QPDFObjectHandle::newDictionary(), std::move(text));
    wrap_contents(page, opening, drawn_by);
    output.changed(page);
    ++drawn;
  }
  return drawn;
}

// Opens `in` and lets `draw` (output, pages, progress, its share of the percentage) add to it;
// then writes the update section or the whole file. Gives what `draw` gave; 0 when it gave 0 or
// anything failed.
int stamp_with(const Bytes& in, std::string_view password, const std::function<bool(int percent)>& progress,
               const std::function<int(Output&, const std::vector<QPDFObjectHandle>&, Progress&, int)>& draw,
               Bytes& out, bool lone = true) {
  int drawn = 0;
  bool lost = false;  // qpdf read again what the stamping had changed: done once more without LoneObjects
  const bool ok = guarded(out, [&](Bytes& result) {
    LaterQPDF holder;
    QPDF& q = *holder;
    Progress report(progress);
    report(0);
    open(q, in, password);
    std::vector<QPDFObjectHandle> pages;
    std::unique_ptr<LoneObjects> alone;
    if (lone && !q.isEncrypted()) {
      alone = std::make_unique<LoneObjects>(q, true);
      alone->load_tree(q.getRoot().getKey("/Pages"));
    }
    if (!q.isEncrypted() && plain_pages(q, pages)) {
      long long size = q.getTrailer().getKey("/Size").isInteger() ? q.getTrailer().getKey("/Size").getIntValue() : 0;
      for (const auto& [og, entry] : q.getXRefTable()) size = std::max<long long>(size, og.getObj() + 1LL);
      UpdateSection section(q, std::max(size, 1LL));
      drawn = draw(section, pages, report, 90);
      if (alone && !alone->intact()) {
        lost = true;
        return false;
      }
      if (drawn == 0 || !section.write(in, result)) return false;
      report(100);
      return true;
    }
    if (alone) {
      // The whole file is written: what was read alone must read as the file has it.
      lost = true;
      return false;
    }
    pages.clear();
    for (QPDFObjectHandle page : q.getAllPages()) {
      // qpdf reads an object it cannot parse as null; such a page would be written as a hole.
      if (!page.isDictionary()) {
        pdfium::note_failure(Failure::Kind::Damaged, "a page object cannot be read");
        return false;
      }
      pages.push_back(page);
    }
    WholeFile whole(q);
    constexpr int kPagesShare = 30;
    drawn = draw(whole, pages, report, kPagesShare);
    if (drawn == 0) return false;
    QPDFWriter w(q);
    w.setOutputMemory();
    // Soft masks came with PDF 1.4.
    w.setMinimumPDFVersion("1.4");
    w.registerProgressReporter(std::make_shared<QPDFWriter::FunctionProgressReporter>(
        [&](int percent) { report(kPagesShare + std::clamp(percent, 0, 100) * (100 - kPagesShare) / 100); }));
    w.write();
    const std::shared_ptr<Buffer> buf = w.getBufferSharedPointer();
    if (!buf || buf->getSize() == 0) return false;
    result.assign(buf->getBuffer(), buf->getBuffer() + buf->getSize());
    return true;
  });
  if (!ok && lost && lone) return stamp_with(in, password, progress, draw, out, false);
  return ok ? drawn : 0;
}

std::vector<uint32_t> code_points(const std::string& utf8) {
  const std::vector<unsigned short> units = utf8_to_utf16le(utf8);
  std::vector<uint32_t> out;
  for (size_t i = 0; i < units.size() && units[i] != 0; ++i) {
    uint32_t u = units[i];
    if (u >= 0xD800 && u < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] < 0xE000) {
      u = 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      ++i;
    }
    out.push_back(u);
  }
  return out;
}

struct HbFree {
  void operator()(hb_blob_t* b) const { hb_blob_destroy(b); }
  void operator()(hb_face_t* f) const { hb_face_destroy(f); }
  void operator()(hb_font_t* f) const { hb_font_destroy(f); }
};
template <typename T>
using HbPtr = std::unique_ptr<T, HbFree>;

// A font file read by HarfBuzz; the file must outlive it.
struct Face {
  HbPtr<hb_blob_t> blob;
  HbPtr<hb_face_t> face;
  HbPtr<hb_font_t> font;
  explicit Face(const std::string& file)
      : blob(hb_blob_create(file.data(), static_cast<unsigned>(file.size()), HB_MEMORY_MODE_READONLY, nullptr,
                            nullptr)),
        face(hb_face_create(blob.get(), 0)),
        font(hb_font_create(face.get())) {}
  unsigned upem() const { return std::max(1u, hb_face_get_upem(face.get())); }
  bool glyph(uint32_t cp, hb_codepoint_t& g) const { return hb_font_get_nominal_glyph(font.get(), cp, &g); }
  bool truetype() const {
    HbPtr<hb_blob_t> glyf(hb_face_reference_table(face.get(), HB_TAG('g', 'l', 'y', 'f')));
    return hb_blob_get_length(glyf.get()) > 0;
  }
  int units(hb_position_t v) const { return static_cast<int>(std::lround(v * 1000.0 / upem())); }
};

// The stamps' font: a Type0 font over the subset, glyph ids as character codes.
struct StampFont {
  QPDFObjectHandle font;
  std::map<uint32_t, uint16_t> glyphs;
};

std::string hex4(unsigned v) {
  static const char* digits = "0123456789ABCDEF";
  std::string s(4, '0');
  for (int i = 3; i >= 0; --i, v >>= 4) s[static_cast<size_t>(i)] = digits[v & 15];
  return s;
}

// The name a PDF may carry: the file's PostScript name without what a name cannot hold.
std::string postscript_name(const Face& f) {
  char buffer[128] = {};
  unsigned size = sizeof buffer;
  hb_ot_name_get_utf8(f.face.get(), HB_OT_NAME_ID_POSTSCRIPT_NAME, HB_LANGUAGE_INVALID, &size, buffer);
  std::string name;
  for (const char* c = buffer; *c; ++c) {
    if ((*c >= 'A' && *c <= 'Z') || (*c >= 'a' && *c <= 'z') || (*c >= '0' && *c <= '9') || *c == '-') name += *c;
  }
  return name.empty() ? std::string("Sans") : name;
}

bool make_font(Output& output, const std::string& file, const std::set<uint32_t>& chars, StampFont& out) {
  const std::string cut = fonts::subset_font(file, 0, chars);
  if (cut.empty()) return false;
  const Face whole(file);
  const Face f(cut);
  std::map<uint16_t, uint32_t> unicode_of;
  std::string widths;
  for (uint32_t cp : chars) {
    hb_codepoint_t g = 0;
    if (!f.glyph(cp, g) || g > 0xFFFF) return false;
    out.glyphs[cp] = static_cast<uint16_t>(g);
    if (unicode_of.emplace(static_cast<uint16_t>(g), cp).second) {
      widths += ' ' + int_text(static_cast<long long>(g)) + " [" +
                int_text(f.units(hb_font_get_glyph_h_advance(f.font.get(), g))) + ']';
    }
  }
  hb_font_extents_t extents{};
  hb_font_get_h_extents(f.font.get(), &extents);
  const std::string name = "/" + fonts::subset_tag(chars) + "+" + postscript_name(whole);

  QPDFObjectHandle file_dict = QPDFObjectHandle::newDictionary();
  file_dict.replaceKey("/Length1", QPDFObjectHandle::newInteger(static_cast<long long>(cut.size())));
  QPDFObjectHandle program = output.add_stream(file_dict, cut);
  QPDFObjectHandle descriptor = QPDFObjectHandle::parse(
      "<< /Type /FontDescriptor /Flags 32 /ItalicAngle 0 /StemV 80 /FontBBox [-1000 -300 2000 1000] /Ascent " +
      int_text(f.units(extents.ascender)) + " /Descent " + int_text(f.units(extents.descender)) + " /CapHeight " +
      int_text(f.units(extents.ascender)) + " >>");
  descriptor.replaceKey("/FontName", QPDFObjectHandle::newName(name));
  descriptor.replaceKey("/FontFile2", program);
  QPDFObjectHandle cid = QPDFObjectHandle::parse(
      "<< /Type /Font /Subtype /CIDFontType2 /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) "
      "/Supplement 0 >> /DW 1000 /CIDToGIDMap /Identity /W [" + widths + " ] >>");
  cid.replaceKey("/BaseFont", QPDFObjectHandle::newName(name));
  cid.replaceKey("/FontDescriptor", output.add_object(descriptor));

  std::string cmap =
      "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n/CIDSystemInfo << /Registry (Adobe) "
      "/Ordering (UCS) /Supplement 0 >> def\n/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
      "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
  for (auto it = unicode_of.begin(); it != unicode_of.end();) {
    std::string block;
    int n = 0;
    for (; it != unicode_of.end() && n < 100; ++it, ++n) {
      const uint32_t u = it->second;
      block += '<' + hex4(it->first) + "> <";
      if (u < 0x10000) {
        block += hex4(u);
      } else {
        block += hex4(0xD800 + ((u - 0x10000) >> 10)) + hex4(0xDC00 + ((u - 0x10000) & 0x3FF));
      }
      block += ">\n";
    }
    cmap += int_text(n) + " beginbfchar\n" + block + "endbfchar\n";
  }
  cmap += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";

  QPDFObjectHandle type0 = QPDFObjectHandle::parse("<< /Type /Font /Subtype /Type0 /Encoding /Identity-H >>");
  type0.replaceKey("/BaseFont", QPDFObjectHandle::newName(name));
  type0.replaceKey("/DescendantFonts", QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{output.add_object(cid)}));
  type0.replaceKey("/ToUnicode", output.add_stream(QPDFObjectHandle::newDictionary(), cmap));
  out.font = output.add_object(type0);
  return true;
}

bool usable(const TextStamp& t) {
  return !t.text.empty() && storable(t.size) && t.size > 0 && storable(t.x) && storable(t.y) && std::isfinite(t.angle);
}

std::string colour(int v) {
  std::string s;
  append_fixed(s, std::clamp(v, 0, 255) / 255.0, 3);
  return s;
}

int draw_texts(Output& output, const std::vector<QPDFObjectHandle>& pages, const std::vector<TextStamp>& stamps,
               const std::string& file, Progress& progress, int share) {
  std::set<uint32_t> chars;
  std::map<int, std::vector<size_t>> by_page;  // pages in order, each with its stamps in order
  for (size_t i = 0; i < stamps.size(); ++i) {
    const TextStamp& t = stamps[i];
    if (t.page < 0 || static_cast<size_t>(t.page) >= pages.size() || !usable(t)) continue;
    for (uint32_t cp : code_points(t.text)) chars.insert(cp);
    by_page[t.page].push_back(i);
  }
  if (by_page.empty()) return 0;
  StampFont font;
  if (!make_font(output, file, chars, font)) return 0;
  QPDFObjectHandle opening;
  std::map<int, QPDFObjectHandle> states;  // alpha: its graphics state
  int drawn = 0;
  size_t done = 0;
  for (const auto& [index, list] : by_page) {
    progress(static_cast<int>(++done * static_cast<size_t>(share) / by_page.size()));
    QPDFObjectHandle page = pages[static_cast<size_t>(index)];
    const Box box = page_box(page);
    const std::string name = name_on(output, page, font.font, "/Font", "/QvF");
    std::string text = "\nQ\n";
    for (const size_t i : list) {
      const TextStamp& t = stamps[i];
      const double rad = t.angle * 3.141592653589793 / 180;
      const double c = std::cos(rad), sn = std::sin(rad), e = t.x + box.l, f = t.y + box.b;
      if (!storable(e) || !storable(f)) continue;
      text += "q ";
      const int alpha = std::clamp(t.a, 0, 255);
      if (alpha < 255) {
        QPDFObjectHandle& gs = states[alpha];
        if (!gs.isInitialized()) {
          QPDFObjectHandle d = QPDFObjectHandle::parse("<< /Type /ExtGState >>");
          d.replaceKey("/ca", QPDFObjectHandle::newReal(alpha / 255.0, 4));
          gs = output.add_object(d);
        }
        text += name_on(output, page, gs, "/ExtGState", "/QvGs") + " gs ";
      }
      text += colour(t.r) + ' ' + colour(t.g) + ' ' + colour(t.b) + " rg BT " + name + ' ';
      append_fixed(text, t.size, 4);
      text += " Tf";
      for (const double v : {c, sn, -sn, c, e, f}) {
        text += ' ';
        append_fixed(text, v, 4);
      }
      text += " Tm <";
      for (uint32_t cp : code_points(t.text)) text += hex4(font.glyphs[cp]);
      text += "> Tj ET Q\n";
      ++drawn;
    }
    if (!opening.isInitialized()) opening = output.add_stream(QPDFObjectHandle::newDictionary(), "q\n");
    wrap_contents(page, opening, output.add_stream(QPDFObjectHandle::newDictionary(), std::move(text)));
    output.changed(page);
  }
  return drawn;
}

}  // namespace

int stamp_pictures(const Bytes& in, std::string_view password, const std::vector<Picture>& pictures,
                   const std::vector<Placement>& placements, const std::function<bool(int percent)>& progress,
                   Bytes& out) {
  return stamp_with(
      in, password, progress,
      [&](Output& output, const std::vector<QPDFObjectHandle>& pages, Progress& report, int share) {
        return draw(output, pages, pictures, placements, report, share);
      },
      out);
}

int stamp_texts(const Bytes& in, std::string_view password, const std::vector<TextStamp>& stamps,
                const std::string& font, const std::function<bool(int percent)>& progress, Bytes& out) {
  if (stamps.empty() || font.empty()) return 0;
  return stamp_with(
      in, password, progress,
      [&](Output& output, const std::vector<QPDFObjectHandle>& pages, Progress& report, int share) {
        return draw_texts(output, pages, stamps, font, report, share);
      },
      out);
}

namespace {

// One file's pages and all they reference written as new objects of an update section, their
// references renumbered; pages of the file's tree keep theirs, other pages, nodes of the tree
// and the catalog become null.
class ForeignPages {
 public:
  ForeignPages(UpdateSection& section, QPDF& src, QPDFObjectHandle parent)
      : section_(section), src_(src), parent_(parent) {}

  // Gives the new pages' numbers, in order.
  std::vector<int> write(std::vector<QPDFObjectHandle> pages) {
    std::vector<int> out;
    for (const QPDFObjectHandle& page : pages) {
      const int n = section_.reserve();
      numbers_[page.getObjGen()] = n;
      out.push_back(n);
    }
    for (QPDFObjectHandle& page : pages) {
      std::string text = "<<";
      for (auto const& [key, value] : page.ditems()) {
        if (key == "/Parent") continue;
        text += QPDFObjectHandle::newName(key).unparse() + ' ' + serial(value, 0) + ' ';
      }
      text += "/Parent " + parent_.getObjGen().unparse(' ') + " R>>";
      section_.add_text(numbers_.at(page.getObjGen()), std::move(text), {}, false);
    }
    while (!work_.empty()) {
      QPDFObjectHandle o = work_.back();
      work_.pop_back();
      const int n = numbers_.at(o.getObjGen());
      if (o.isStream()) {
        const std::shared_ptr<Buffer> raw = o.getRawStreamData();
        std::string data(reinterpret_cast<const char*>(raw->getBuffer()), raw->getSize());
        std::string dict = "<<";
        for (auto const& [key, value] : o.getDict().ditems()) {
          if (key == "/Length") continue;
          dict += QPDFObjectHandle::newName(key).unparse() + ' ' + serial(value, 0) + ' ';
        }
        dict += "/Length " + int_text(static_cast<long long>(data.size())) + ">>";
        section_.add_text(n, std::move(dict), std::move(data), true);
      } else {
        section_.add_text(n, serial_direct(o, 0), {}, false);
      }
    }
    return out;
  }

 private:
  static constexpr int kMaxDepth = 256;

  std::string serial(QPDFObjectHandle h, int depth) {
    if (h.isIndirect()) {
      const int n = number_of(h);
      return n ? int_text(n) + " 0 R" : std::string("null");
    }
    return serial_direct(h, depth);
  }
  std::string serial_direct(QPDFObjectHandle h, int depth) {
    if (depth > kMaxDepth) throw std::length_error("nested too deep");
    if (h.isArray()) {
      std::string s = "[";
      for (QPDFObjectHandle item : h.aitems()) s += serial(item, depth + 1) + ' ';
      return s + ']';
    }
    if (h.isDictionary()) {
      std::string s = "<<";
      for (auto const& [key, value] : h.ditems())
        s += QPDFObjectHandle::newName(key).unparse() + ' ' + serial(value, depth + 1) + ' ';
      return s + ">>";
    }
    if (h.isStream()) throw std::logic_error("stream inside an object");
    return h.unparse();
  }
  // The new number of an indirect object, given at its first mention; 0 for what stays out.
  int number_of(QPDFObjectHandle h) {
    const QPDFObjGen og = h.getObjGen();
    if (const auto it = numbers_.find(og); it != numbers_.end()) return it->second;
    int n = 0;
    const bool out = h.isNull() || (h.isDictionary() && (h.getKey("/Type").isNameAndEquals("/Page") ||
                                                         h.getKey("/Type").isNameAndEquals("/Pages") ||
                                                         h.getKey("/Type").isNameAndEquals("/Catalog") ||
                                                         (h.hasKey("/Kids") && h.hasKey("/Count"))));
    if (!out) {
      n = section_.reserve();
      work_.push_back(h);
    }
    numbers_[og] = n;
    return n;
  }

  UpdateSection& section_;
  QPDF& src_;
  QPDFObjectHandle parent_;
  std::map<QPDFObjGen, int> numbers_;
  std::vector<QPDFObjectHandle> work_;
};

}  // namespace

bool append_files(const Bytes& in, long long pages_now, const std::vector<std::span<const std::byte>>& others,
                  Bytes& out, std::vector<int>* turns) {
  return guarded(out, [&](Bytes& result) {
    LaterQPDF holder;
    QPDF& q = *holder;
    open(q, in, "");
    if (q.isEncrypted()) return false;
    QPDFObjectHandle root = q.getRoot().getKey("/Pages");
    QPDFObjectHandle kids = root.getKey("/Kids");
    // The new count adds to the root's: a count that lies would stay in the file.
    if (!root.isIndirect() || !root.isDictionary() || !kids.isArray() || !root.getKey("/Count").isInteger() ||
        root.getKey("/Count").getIntValue() != pages_now)
      return false;
    long long size = q.getTrailer().getKey("/Size").isInteger() ? q.getTrailer().getKey("/Size").getIntValue() : 0;
    for (const auto& [og, entry] : q.getXRefTable()) size = std::max<long long>(size, og.getObj() + 1LL);
    UpdateSection section(q, std::max(size, 1LL));
    std::vector<QPDFObjectHandle> all_kids = kids.getArrayAsVector();
    long long count = root.getKey("/Count").getIntValue();
    std::vector<int> added_turns;
    for (const auto& other : others) {
      QPDF& src = holder.source();
      open(src, reinterpret_cast<const char*>(other.data()), other.size(), "");
      // Forms need their fields joined to the result's form: the whole rewrite does that.
      QPDFObjectHandle form = src.getRoot().getKey("/AcroForm");
      if (form.isDictionary() && form.getKey("/Fields").isArray() && form.getKey("/Fields").getArrayNItems() > 0)
        return false;
      src.pushInheritedAttributesToPage();
      std::vector<QPDFObjectHandle> pages;
      for (const QPDFPageObjectHelper& p : QPDFPageDocumentHelper(src).getAllPages()) {
        QPDFObjectHandle page = p.getObjectHandle();
        if (!page.isDictionary() || !page.isIndirect()) return false;
        pages.push_back(page);
        added_turns.push_back(own_turns(page));
      }
      if (pages.empty() || src.anyWarnings()) return false;
      ForeignPages copy(section, src, root);
      for (const int n : copy.write(pages)) all_kids.push_back(q.getObject(n, 0));
      count += static_cast<long long>(pages.size());
    }
    if (q.anyWarnings()) return false;
    root.replaceKey("/Kids", QPDFObjectHandle::newArray(all_kids));
    root.replaceKey("/Count", QPDFObjectHandle::newInteger(count));
    section.changed(root);
    if (!section.write(in, result)) return false;
    if (turns) *turns = std::move(added_turns);
    return true;
  });
}

bool stamp_font(const std::vector<uint32_t>& chars, std::string& file) {
  const auto holds_all = [&](const std::string& bytes) {
    const Face f(bytes);
    if (!f.truetype()) return false;
    hb_codepoint_t g = 0;
    return std::all_of(chars.begin(), chars.end(), [&](uint32_t cp) { return f.glyph(cp, g); });
  };
  // fontconfig's first choice for the family that holds these characters, then the engine's own
  // text font.
  std::vector<std::string> candidates;
  {
    static std::mutex fc_lock;
    std::lock_guard<std::mutex> g(fc_lock);
    if (FcConfig* config = FcInitLoadConfigAndFonts()) {
      FcCharSet* set = FcCharSetCreate();
      for (uint32_t cp : chars) FcCharSetAddChar(set, cp);
      for (const char* family : {"DejaVu Sans", "Liberation Sans"}) {
        FcPattern* p = FcPatternCreate();
        FcPatternAddString(p, FC_FAMILY, reinterpret_cast<const FcChar8*>(family));
        FcPatternAddString(p, FC_LANG, reinterpret_cast<const FcChar8*>("ru"));
        FcPatternAddString(p, FC_FONTFORMAT, reinterpret_cast<const FcChar8*>("TrueType"));
        FcPatternAddCharSet(p, FC_CHARSET, set);
        FcConfigSubstitute(config, p, FcMatchPattern);
        FcDefaultSubstitute(p);
        FcResult result = FcResultNoMatch;
        if (FcPattern* m = FcFontMatch(config, p, &result)) {
          FcChar8* path = nullptr;
          int index = 0;
          if (FcPatternGetString(m, FC_FILE, 0, &path) == FcResultMatch && path &&
              (FcPatternGetInteger(m, FC_INDEX, 0, &index) != FcResultMatch || index == 0))
            candidates.emplace_back(reinterpret_cast<const char*>(path));
          FcPatternDestroy(m);
        }
        FcPatternDestroy(p);
      }
      FcCharSetDestroy(set);
      FcConfigDestroy(config);
    }
  }
  for (const std::string& path : pdfium::text_font_paths()) candidates.push_back(path);
  for (const std::string& path : candidates) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) continue;
    const std::streamoff size = in.tellg();
    if (size <= 0 || size > (std::streamoff{64} << 20)) continue;
    std::string bytes(static_cast<size_t>(size), '\0');
    in.seekg(0);
    if (!in.read(bytes.data(), size) || !holds_all(bytes)) continue;
    file.swap(bytes);
    return true;
  }
  return false;
}

}  // namespace quorvel::qpdf_bridge
