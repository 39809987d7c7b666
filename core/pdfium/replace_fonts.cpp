/*
 * Embeds installed system faces for replacement text the document's own fonts cannot show.
 * drawing() looks a face up through fonts::system_face and opens it once per file and face index
 * with HarfBuzz. It records the glyph ids and widths each new character needs. The Type0, CIDFont
 * and descriptor objects are made empty and indirect at first use, so pages may refer to them at
 * once. embed() must run after drawing() to fill them, cutting a subset of the glyphs taken so far
 * for every dirty face. It can be run again as later pages add glyphs.
 */
#include "core/pdfium/replace_fonts.h"

#include <hb.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <random>

#include "core/pdfium/font_subset.h"
#include "core/pdfium/qpdf_lean.h"

namespace quorvel::content {

// One system face being embedded. The HarfBuzz blob reads `file`'s bytes in place, so `file` must
// not change after open(). The destructor frees font, face and blob in that order, before `file`
// is destroyed.
struct SystemFonts::Embedded {
  fonts::Face face;
  std::string file;
  hb_blob_t* blob = nullptr;
  hb_face_t* hb_face = nullptr;
  hb_font_t* hb_font = nullptr;
  // Units per em, replaced by the face's own in open().
  double units = 1000;
  std::shared_ptr<Font> font = Font::identity();
  std::map<uint32_t, char32_t> chars;  // glyph id to the character it was taken for
  std::map<uint32_t, double> widths;   // glyph id to its width, size 1
  // Set when take() records glyphs; embed() skips faces left clean.
  bool dirty = true;
  // Indirect objects made once in drawing() and refilled in place by each embed(), so references
  // pages already hold stay valid.
  QPDFObjectHandle type0, cid, descriptor;
  std::string resource;

  ~Embedded() {
    if (hb_font) hb_font_destroy(hb_font);
    if (hb_face) hb_face_destroy(hb_face);
    if (blob) hb_blob_destroy(blob);
  }

  // Reads the whole file; a missing or empty file fails. Succeeds only when the face has a
  // positive units-per-em and at least one glyph.
  bool open() {
    std::ifstream in(face.path, std::ios::binary);
    file.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (file.empty()) return false;
    blob = hb_blob_create(file.data(), static_cast<unsigned>(file.size()), HB_MEMORY_MODE_READONLY, nullptr, nullptr);
    hb_face = hb_face_create(blob, static_cast<unsigned>(face.index));
    hb_font = hb_font_create(hb_face);
    units = hb_face_get_upem(hb_face);
    return units > 0 && hb_face_get_glyph_count(hb_face) > 0;
  }

  // Adds the glyphs of `text`; false when the face lacks one.
  bool take(const std::u32string& text) {
    // Every needed glyph is looked up before any is recorded, so a face missing one character is
    // left as it was. Spaces and characters the font already encodes are skipped, and glyph 0
    // counts as absent.
    std::vector<std::pair<char32_t, uint32_t>> found;
    for (char32_t c : text) {
      if (c == ' ' || font->encode(c)) continue;
      hb_codepoint_t gid = 0;
      if (!hb_font_get_nominal_glyph(hb_font, c, &gid) || gid == 0) return false;
      found.emplace_back(c, gid);
    }
    for (const auto& [c, gid] : found) {
      // As /W writes it: the line after the word is placed by what readers take its width to be.
      const double w = std::round(hb_font_get_glyph_h_advance(hb_font, gid) / units * 1e6) / 1e6;
      // A glyph drawn for two characters reads back as the first.
      if (!chars.count(gid)) {
        chars[gid] = c;
        widths[gid] = w;
        font->add(c, gid, w);
      }
      dirty = true;
    }
    return true;
  }
};

SystemFonts::SystemFonts(QPDF& q) : q_(q) {
  // A name of this rewrite's own: a page edited before may name a face of an earlier one so.
  std::random_device random;
  // Two random values seed the tag; equal draws collapse to one in the set.
  std::set<uint32_t> seed{random(), random()};
  tag_ = fonts::subset_tag(seed);
}
SystemFonts::~SystemFonts() = default;

// Spaces are removed before the lookup, since they are never drawn from the face. The resource
// name counts the cache including the new entry, so the first face is QvSys plus the tag plus 1. A
// face that fails to open leaves an empty entry that the next call tries again. A failed take()
// returns nothing but keeps the face and its earlier glyphs.
std::optional<SystemFonts::Use> SystemFonts::drawing(const Font& like, const std::u32string& text) {
  fonts::Wanted wanted{like.style.name, like.style.bold, like.style.italic, like.style.serif, like.style.fixed};
  std::u32string shown;
  for (char32_t c : text)
    if (c != ' ') shown.push_back(c);
  const std::optional<fonts::Face> face = fonts::system_face(wanted, shown);
  if (!face) return std::nullopt;
  std::unique_ptr<Embedded>& e = faces_[{face->path, face->index}];
  if (!e) {
    auto made = std::make_unique<Embedded>();
    made->face = *face;
    if (!made->open()) return std::nullopt;
    made->resource = "QvSys" + tag_ + std::to_string(faces_.size());
    made->descriptor = qpdf_bridge::new_indirect(q_, QPDFObjectHandle::newDictionary());
    made->cid = qpdf_bridge::new_indirect(q_, QPDFObjectHandle::newDictionary());
    made->type0 = qpdf_bridge::new_indirect(q_, QPDFObjectHandle::newDictionary());
    e = std::move(made);
  }
  if (!e->take(text)) return std::nullopt;
  return Use{e->font, e->resource, e->type0, e->face.family, face->same_family};
}

namespace {

// Four uppercase hex digits of the low 16 bits; 0x41 gives "0041".
std::string hex4(uint32_t v) {
  static const char* digits = "0123456789ABCDEF";
  std::string s(4, '0');
  for (int i = 3; i >= 0; --i, v >>= 4) s[static_cast<size_t>(i)] = digits[v & 15];
  return s;
}

// A character past U+FFFF becomes a surrogate pair, as ToUnicode maps take UTF-16. Example:
// U+1F600 gives D83DDE00.
std::string utf16_hex(char32_t c) {
  if (c < 0x10000) return hex4(c);
  const char32_t v = c - 0x10000;
  return hex4(0xD800 + (v >> 10)) + hex4(0xDC00 + (v & 0x3FF));
}

// A qpdf real written with at most three decimals, trailing zeros trimmed.
QPDFObjectHandle number(double v) { return QPDFObjectHandle::newReal(v, 3, true); }

}  // namespace

// Returns false at the first face whose subset cannot be cut; faces before it in the map are
// already rewritten, and those after it are not.
bool SystemFonts::embed() {
  for (auto& [key, e] : faces_) {
    if (!e->dirty) continue;
    std::set<uint32_t> gids, chars;
    for (const auto& [gid, c] : e->chars) {
      gids.insert(gid);
      chars.insert(c);
    }
    const std::string cut = fonts::subset_font(e->file, static_cast<unsigned>(e->face.index), {}, gids, true);
    if (cut.empty()) return false;
    std::string ps = e->face.postscript_name.empty() ? fonts::family_of(e->face.family) : e->face.postscript_name;
    for (char& ch : ps)
      if (ch == ' ') ch = '-';
    // Two faces cut to the same glyph ids still get names of their own.
    std::set<uint32_t> marks = gids;
    // Each letter of the name goes above the Unicode range, offset by 256 times the set's growing
    // size. The tag thus depends on the glyph ids and on the name's letters and their order.
    for (char ch : ps) marks.insert(0x110000 + static_cast<unsigned char>(ch) + 256 * static_cast<uint32_t>(marks.size()));
    const std::string name = "/" + fonts::subset_tag(marks) + "+" + ps;

    QPDFObjectHandle program = qpdf_bridge::new_stream(&q_, cut);
    // /Length1 is the length of the TrueType program before any filter.
    program.getDict().replaceKey("/Length1", QPDFObjectHandle::newInteger(static_cast<long long>(cut.size())));

    hb_font_extents_t ext{};
    hb_font_get_h_extents(e->hb_font, &ext);
    const double u = e->units;
    QPDFObjectHandle d = e->descriptor;
    d.replaceKey("/Type", QPDFObjectHandle::newName("/FontDescriptor"));
    d.replaceKey("/FontName", QPDFObjectHandle::newName(name));
    // Flag value 4 marks a symbolic font in PDF font flags.
    d.replaceKey("/Flags", QPDFObjectHandle::newInteger(4));
    // Metrics are scaled to 1000 units per em: ascender 1854 at 2048 units gives 905. The box
    // takes a fixed width from -1000 to 3000, with the face's descender and ascender as its
    // height. Cap height reuses the ascender.
    d.replaceKey("/FontBBox", QPDFObjectHandle::parse("[-1000 " + std::to_string(std::lround(ext.descender * 1000 / u)) +
                                                       " 3000 " + std::to_string(std::lround(ext.ascender * 1000 / u)) + "]"));
    d.replaceKey("/ItalicAngle", QPDFObjectHandle::newInteger(0));
    d.replaceKey("/Ascent", QPDFObjectHandle::newInteger(std::lround(ext.ascender * 1000 / u)));
    d.replaceKey("/Descent", QPDFObjectHandle::newInteger(std::lround(ext.descender * 1000 / u)));
    d.replaceKey("/CapHeight", QPDFObjectHandle::newInteger(std::lround(ext.ascender * 1000 / u)));
    d.replaceKey("/StemV", QPDFObjectHandle::newInteger(80));
    d.replaceKey("/FontFile2", program);

    // One entry per glyph id: the id, then a one-item array of its width in thousandths of an em.
    // With /DW 0, any glyph not listed has no width.
    QPDFObjectHandle w = QPDFObjectHandle::newArray();
    for (const auto& [gid, width] : e->widths) {
      w.appendItem(QPDFObjectHandle::newInteger(gid));
      QPDFObjectHandle one = QPDFObjectHandle::newArray();
      one.appendItem(number(width * 1000));
      w.appendItem(one);
    }
    QPDFObjectHandle c = e->cid;
    c.replaceKey("/Type", QPDFObjectHandle::newName("/Font"));
    c.replaceKey("/Subtype", QPDFObjectHandle::newName("/CIDFontType2"));
    c.replaceKey("/BaseFont", QPDFObjectHandle::newName(name));
    c.replaceKey("/CIDSystemInfo", QPDFObjectHandle::parse("<< /Registry (Adobe) /Ordering (Identity) /Supplement 0 >>"));
    c.replaceKey("/FontDescriptor", d);
    c.replaceKey("/DW", QPDFObjectHandle::newInteger(0));
    c.replaceKey("/W", w);
    // With Identity-H codes and an identity CID-to-glyph map, each two-byte code a show writes is
    // the glyph id itself.
    c.replaceKey("/CIDToGIDMap", QPDFObjectHandle::newName("/Identity"));

    std::string cmap =
        "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
        "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
        "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
        "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
    std::vector<std::pair<uint32_t, char32_t>> entries(e->chars.begin(), e->chars.end());
    // Each bfchar block holds at most 100 mappings, so 250 glyphs give blocks of 100, 100 and 50.
    for (size_t i = 0; i < entries.size(); i += 100) {
      const size_t n = std::min<size_t>(100, entries.size() - i);
      cmap += std::to_string(n) + " beginbfchar\n";
      for (size_t k = i; k < i + n; ++k) cmap += "<" + hex4(entries[k].first) + "> <" + utf16_hex(entries[k].second) + ">\n";
      cmap += "endbfchar\n";
    }
    cmap += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";

    QPDFObjectHandle t = e->type0;
    t.replaceKey("/Type", QPDFObjectHandle::newName("/Font"));
    t.replaceKey("/Subtype", QPDFObjectHandle::newName("/Type0"));
    t.replaceKey("/BaseFont", QPDFObjectHandle::newName(name));
    t.replaceKey("/Encoding", QPDFObjectHandle::newName("/Identity-H"));
    QPDFObjectHandle kids = QPDFObjectHandle::newArray();
    kids.appendItem(c);
    t.replaceKey("/DescendantFonts", kids);
    // A new ToUnicode stream is written on every embed, covering every glyph taken so far.
    t.replaceKey("/ToUnicode", qpdf_bridge::new_stream(&q_, cmap));
    e->dirty = false;
  }
  return true;
}

void add_page_fonts(QPDFPageObjectHelper& page, const std::map<std::string, QPDFObjectHandle>& fonts) {
  if (fonts.empty()) return;
  QPDFObjectHandle oh = page.getObjectHandle();
  // Passing false returns the page's own or inherited /Resources uncopied. It and its /Font are
  // shallow copied and set on the page itself, so pages that share or inherit them are untouched.
  // A name already present is replaced.
  QPDFObjectHandle resources = page.getAttribute("/Resources", false);
  resources = resources.isDictionary() ? resources.shallowCopy() : QPDFObjectHandle::newDictionary();
  QPDFObjectHandle font = resources.getKey("/Font");
  font = font.isDictionary() ? font.shallowCopy() : QPDFObjectHandle::newDictionary();
  for (const auto& [name, dict] : fonts) font.replaceKey("/" + name, dict);
  resources.replaceKey("/Font", font);
  oh.replaceKey("/Resources", resources);
}

}  // namespace quorvel::content
