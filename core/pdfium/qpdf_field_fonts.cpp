// Embeds the fallback font into saved copies: PDFium's form layer names it in the appearances
// of fields whose own font lacks their characters, but writes it without its file, and other
// readers then draw those characters in whatever font they substitute, over each other.
#include "core/pdfium/qpdf_rewrite.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "core/pdfium/font_subset.h"
#include "core/pdfium/pdfium_fonts.h"

namespace quorvel::qpdf_bridge {

namespace {

// Field trees are untrusted: no deeper than this, and every node visited once.
constexpr int kMaxFieldDepth = 64;

void add_utf8(std::set<uint32_t>& out, const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    const int n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    uint32_t cp = n == 1 ? c : c & (0x3F >> (n - 1));
    for (int k = 1; k < n && i + k < s.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out.insert(cp);
    i += static_cast<size_t>(n);
  }
}

// The characters of every field value: what appearances can draw in the fallback font.
void field_characters(QPDFObjectHandle field, int depth, std::set<QPDFObjGen>& seen, std::set<uint32_t>& out) {
  if (!field.isDictionary() || depth > kMaxFieldDepth) return;
  if (field.isIndirect() && !seen.insert(field.getObjGen()).second) return;
  for (const char* key : {"/V", "/DV"}) {
    QPDFObjectHandle v = field.getKey(key);
    if (v.isString()) add_utf8(out, v.getUTF8Value());
  }
  QPDFObjectHandle kids = field.getKey("/Kids");
  if (kids.isArray()) {
    for (QPDFObjectHandle kid : kids.aitems()) field_characters(kid, depth + 1, seen, out);
  }
}

bool lacks_file(QPDFObjectHandle descriptor) {
  return descriptor.isDictionary() && !descriptor.hasKey("/FontFile") && !descriptor.hasKey("/FontFile2") &&
         !descriptor.hasKey("/FontFile3");
}

// Whether every widget of every page has a normal appearance to show.
bool every_widget_drawn(QPDF& q) {
  for (QPDFObjectHandle page : q.getAllPages()) {
    QPDFObjectHandle annots = page.getKey("/Annots");
    if (!annots.isArray()) continue;
    for (QPDFObjectHandle a : annots.aitems()) {
      if (!a.isDictionary() || !a.getKey("/Subtype").isNameAndEquals("/Widget")) continue;
      QPDFObjectHandle ap = a.getKey("/AP");
      if (!ap.isDictionary() || !(ap.getKey("/N").isStream() || ap.getKey("/N").isDictionary())) return false;
    }
  }
  return true;
}

// A reader told that appearances are needed draws the values again in the field's own font,
// which lacks the characters the embedded font was brought for: the boxes come out empty. The
// flag goes once every widget has its appearance.
void drop_need_appearances(QPDF& q) {
  QPDFObjectHandle form = q.getRoot().getKey("/AcroForm");
  if (!form.isDictionary() || !form.hasKey("/NeedAppearances")) return;
  QPDFObjectHandle need = form.getKey("/NeedAppearances");
  if (need.isBool() && !need.getBoolValue()) return;
  if (every_widget_drawn(q)) form.removeKey("/NeedAppearances");
}

}  // namespace

bool embed_fallback_fonts(QPDF& q) {
  std::vector<QPDFObjectHandle> fonts;
  for (QPDFObjectHandle o : q.getAllObjects()) {
    if (!o.isDictionary() || !o.getKey("/Type").isNameAndEquals("/Font") ||
        !o.getKey("/Subtype").isNameAndEquals("/TrueType"))
      continue;
    QPDFObjectHandle base = o.getKey("/BaseFont");
    if (base.isName() && pdfium::is_fallback_face(base.getName().substr(1)) && lacks_file(o.getKey("/FontDescriptor")))
      fonts.push_back(o);
  }
  if (fonts.empty()) return true;
  std::string file;
  if (!pdfium::read_fallback_font(file)) return false;

  std::set<uint32_t> chars;
  for (uint32_t c = 0x20; c < 0x7F; ++c) chars.insert(c);  // spaces and digits between the runs
  std::set<QPDFObjGen> seen;
  QPDFObjectHandle fields = q.getRoot().getKey("/AcroForm").getKey("/Fields");
  if (fields.isArray()) {
    for (QPDFObjectHandle f : fields.aitems()) field_characters(f, 0, seen, chars);
  }
  const std::string cut = fonts::subset_font(file, 0, chars);
  if (cut.empty()) return false;
  const std::string name = "/" + fonts::subset_tag(chars) + "+" + pdfium::fallback_font_name();
  QPDFObjectHandle stream = QPDFObjectHandle::newStream(&q, cut);
  stream.getDict().replaceKey("/Length1", QPDFObjectHandle::newInteger(static_cast<long long>(cut.size())));
  for (QPDFObjectHandle font : fonts) {
    QPDFObjectHandle descriptor = font.getKey("/FontDescriptor");
    descriptor.replaceKey("/FontFile2", stream);
    descriptor.replaceKey("/FontName", QPDFObjectHandle::newName(name));
    font.replaceKey("/BaseFont", QPDFObjectHandle::newName(name));
  }
  drop_need_appearances(q);
  return true;
}

}  // namespace quorvel::qpdf_bridge
