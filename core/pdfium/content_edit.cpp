// Edits of a page's content done on the content stream with qpdf instead of by PDFium, which
// writes every object of a changed stream again (and loses TJ spacing and the state Qt's PDF
// writer leaves open). The result is taken only after PDFium reads it back as intended.
#include "core/pdfium/content_edit.h"

#include <qpdf/QPDF.hh>
#include <qpdf/Buffer.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <algorithm>
#include <climits>
#include <cmath>
#include <optional>
#include <set>
#include <stdexcept>

#include "core/pdfium/pdfium_document.h"
#include "core/pdfium/qpdf_internal.h"
#include "core/pdfium/qpdf_lean.h"
#include "core/pdfium/qpdf_lone.h"
#include "core/pdfium/replace_fonts.h"

namespace quorvel::pdfium {

namespace {

std::pair<long long, long long> cell(double x, double y, double size) {
  return {std::llround(x / size), std::llround(y / size)};
}

struct OwnText {
  FPDF_TEXTPAGE text;
  explicit OwnText(FPDF_PAGE p) : text(p ? FPDFText_LoadPage(p) : nullptr) {}
  ~OwnText() {
    if (text) FPDFText_ClosePage(text);
  }
  OwnText(const OwnText&) = delete;
  OwnText& operator=(const OwnText&) = delete;
};

}  // namespace

std::vector<PdfChar> read_chars(FPDF_PAGE page) {
  std::vector<PdfChar> out;
  OwnText tp(page);
  if (!tp.text) return out;
  const int n = FPDFText_CountChars(tp.text);
  for (int i = 0; i < n; ++i) {
    PdfChar c;
    c.code = FPDFText_GetUnicode(tp.text, i);
    if (!FPDFText_GetCharBox(tp.text, i, &c.left, &c.right, &c.bottom, &c.top)) c.left = c.right = c.bottom = c.top = 0;
    if (!FPDFText_GetCharOrigin(tp.text, i, &c.x, &c.y)) c.x = c.y = 0;
    out.push_back(c);
  }
  return out;
}

OriginIndex::OriginIndex(const std::vector<PdfChar>& chars, double tolerance) : chars_(chars), tolerance_(tolerance) {
  cells_.reserve(chars.size());
  for (size_t i = 0; i < chars.size(); ++i) cells_.emplace_back(cell(chars[i].x, chars[i].y, tolerance_), i);
  std::sort(cells_.begin(), cells_.end());
}

std::vector<size_t> OriginIndex::at(double x, double y) const {
  std::vector<size_t> out;
  const auto [cx, cy] = cell(x, y, tolerance_);
  for (long long dx = -1; dx <= 1; ++dx) {
    // The three cells of a column lie next to each other in the sorted list.
    const std::pair<long long, long long> first{cx + dx, cy - 1}, last{cx + dx, cy + 1};
    auto it = std::lower_bound(cells_.begin(), cells_.end(), first,
                               [](const auto& e, const std::pair<long long, long long>& k) { return e.first < k; });
    for (; it != cells_.end() && it->first <= last; ++it) {
      const PdfChar& c = chars_[it->second];
      if (std::fabs(c.x - x) <= tolerance_ && std::fabs(c.y - y) <= tolerance_) out.push_back(it->second);
    }
  }
  return out;
}

bool kept_text(const std::vector<PdfChar>& before, const std::vector<size_t>& gone,
               const std::vector<PdfChar>& after, std::u32string& added,
               const std::map<size_t, std::pair<double, double>>& moved) {
  std::vector<bool> skip_before(before.size(), false), used(after.size(), false);
  for (size_t i : gone) skip_before[i] = true;
  const OriginIndex index(after, 0.25);
  for (size_t i = 0; i < before.size(); ++i) {
    const PdfChar& c = before[i];
    if (skip_before[i] || c.blank()) continue;
    bool found = false;
    const auto to = moved.find(i);
    for (size_t k : to == moved.end() ? index.at(c.x, c.y) : index.at(to->second.first, to->second.second)) {
      // PDFium reads a hyphen that ends a line as 2: one that words moved to or from a line's
      // end reads the other way.
      const auto hyphen = [](char32_t h) { return h == U'-' || h == 2; };
      if (!used[k] && (after[k].code == c.code || (hyphen(after[k].code) && hyphen(c.code)))) {
        used[k] = true;
        found = true;
        break;
      }
    }
    if (!found) return false;
  }
  added.clear();
  for (size_t k = 0; k < after.size(); ++k)
    if (!used[k] && !after[k].blank()) added.push_back(after[k].code);
  return true;
}

// Fonts are read while qpdf reads a page, outside the engine's lock: each question of PDFium
// takes it.
StandardFonts::~StandardFonts() {
  std::lock_guard<std::mutex> g(lock());
  for (auto& [name, font] : fonts_)
    if (font) FPDFFont_Close(font);
  if (scratch_) FPDF_CloseDocument(scratch_);
}

content::Font::StandardWidth StandardFonts::widths() {
  return [this](const std::string& base, char32_t unicode) -> std::optional<double> {
    const auto key = std::make_pair(base, unicode);
    if (const auto known = known_.find(key); known != known_.end()) return known->second;
    std::lock_guard<std::mutex> g(lock());
    // A document of its own: loading a font into the open one would add objects to it.
    if (!scratch_) scratch_ = FPDF_CreateNewDocument();
    if (!scratch_) return std::nullopt;
    auto it = fonts_.find(base);
    if (it == fonts_.end()) it = fonts_.emplace(base, FPDFText_LoadStandardFont(scratch_, base.c_str())).first;
    float w = 0;
    std::optional<double> width;
    if (it->second && FPDFFont_GetGlyphWidth(it->second, unicode, 1.0f, &w) && std::isfinite(w)) width = w;
    known_.emplace(key, width);
    return width;
  };
}

namespace {

QPDFObjectHandle copied(QPDF& source, QPDF& target, QPDFObjectHandle o) {
  // Only indirect objects can be copied; a direct one is made indirect in the source first.
  return target.copyForeignObject(o.isIndirect() ? o : qpdf_bridge::new_indirect(source, o));
}

// The page alone in a document of its own, for PDFium to read back: its boxes, resources,
// content and the appearances of its annotations, without anything that leads to other pages.
bool page_alone(QPDF& source, QPDFPageObjectHelper& page, std::vector<uint8_t>& out) {
  QPDF one;
  one.emptyPDF();
  QPDFObjectHandle dict = QPDFObjectHandle::newDictionary();
  dict.replaceKey("/Type", QPDFObjectHandle::newName("/Page"));
  for (const char* key : {"/MediaBox", "/CropBox", "/Rotate", "/Resources"}) {
    QPDFObjectHandle v = page.getAttribute(key, false);
    if (!v.isNull()) dict.replaceKey(key, v.isDictionary() || v.isArray() ? copied(source, one, v) : v);
  }
  QPDFObjectHandle contents = page.getObjectHandle().getKey("/Contents");
  if (!contents.isNull()) dict.replaceKey("/Contents", copied(source, one, contents));
  QPDFObjectHandle annots = page.getObjectHandle().getKey("/Annots");
  QPDFObjectHandle kept = QPDFObjectHandle::newArray();
  for (int i = 0; annots.isArray() && i < annots.getArrayNItems(); ++i) {
    QPDFObjectHandle a = annots.getArrayItem(i);
    if (!a.isDictionary() || !a.hasKey("/AP")) continue;
    QPDFObjectHandle alone = a.shallowCopy();
    for (const char* key : {"/P", "/Parent", "/Popup", "/IRT", "/A", "/Dest", "/StructParent"}) alone.removeKey(key);
    kept.appendItem(copied(source, one, alone));
  }
  if (kept.getArrayNItems() > 0) dict.replaceKey("/Annots", kept);
  QPDFPageDocumentHelper(one).addPage(QPDFPageObjectHelper(one.makeIndirectObject(dict)), false);
  QPDFWriter w(one);
  w.setOutputMemory();
  w.setCompressStreams(false);
  w.setDecodeLevel(qpdf_dl_none);
  w.write();
  Buffer* b = w.getBuffer();
  out.assign(b->getBuffer(), b->getBuffer() + b->getSize());
  delete b;
  return !out.empty();
}

}  // namespace

// A qpdf copy of the document that content edits change page by page; PDFium reads each edited
// page back alone, so that checking an edit costs what the page costs, not the document.
struct PdfiumDocument::ContentSession {
  std::vector<uint8_t> bytes;  // qpdf reads stream data from these until it has written
  QPDF q;
  int count = 0;  // PDFium's
  std::optional<std::vector<QPDFPageObjectHelper>> pages;  // read when an edit first needs them
  std::optional<bool> appearances;                        // whether the file may hold any
  StandardFonts fonts;
  bool changed = false;
  std::function<bool()> stop;
  bool stopped() const { return stop && stop(); }
  std::unique_ptr<content::SystemFonts> system_fonts;
  bool laid_out = false;   // bytes are the file with its objects laid out one by one
  int first_spare = 0;
  std::unique_ptr<qpdf_bridge::SpareObjects> spares;  // goes before q
  std::set<int> edited;     // pages an edit changed
  std::set<int> annotated;  // of those, pages whose annotations an edit changed
};

namespace {

struct TornTree : std::runtime_error {
  TornTree() : std::runtime_error("the page tree reads differently in qpdf") {}
};

}  // namespace

// The pages of a manual in object streams take nearly every object of the file to read: a
// session that edits nothing never reads them.
std::vector<QPDFPageObjectHelper>& PdfiumDocument::pages_of(ContentSession& session) {
  if (!session.pages) session.pages = QPDFPageDocumentHelper(session.q).getAllPages();
  if (session.pages->size() != static_cast<size_t>(session.count)) throw TornTree();
  return *session.pages;
}

// Only PDFium's calls hold the engine's lock: the copy of the file, each page's check and the
// load of the result. qpdf's reading, editing and writing, the long part on a large manual,
// leave every tab free to render, and the result replaces the document only when nothing
// changed it meanwhile.
bool PdfiumDocument::edit_pages(const std::function<void(ContentSession&)>& work, const std::function<bool()>& stop) {
  FailureScope failing(*this);
  std::vector<uint8_t> edited;
  uint64_t source = 0;
  int count = 0;
  bool object_streams = false;
  bool pruned = true;
  try {
    ContentSession session;
    session.stop = stop;
    {
      std::lock_guard<std::mutex> g(lock());
      // The file itself while nothing has changed it: a full save by PDFium loses its object
      // streams and costs as much as the edit.
      if (!copy_file(session.bytes)) return false;
      count = FPDF_GetPageCount(doc_);
      object_streams = uses_object_streams();
      source = revision_;
    }
    // A manual of thousands of pages is edited and written again without qpdf holding every
    // object of it: read one by one, each unchanged object goes as soon as it is written.
    // Spare streams for the new content of every page, and some for fonts.
    const int spares = 4 * count + 1024;
    if (password_.empty()) {
      std::vector<uint8_t> laid;
      if (qpdf_bridge::lay_out_objects(session.bytes, laid, session.first_spare, spares)) {
        session.bytes.swap(laid);
        session.laid_out = true;
      }
    }
    qpdf_bridge::open(session.q, session.bytes, password_);
    if (session.laid_out) session.spares = std::make_unique<qpdf_bridge::SpareObjects>(session.q, session.first_spare, spares);
    session.count = count;
    work(session);
    if (!session.changed || session.stopped()) return false;
    bool lean = false;
    if (session.laid_out && session.pages) {
      try {
        // Only the edited pages lost content: the others keep every resource they use.
        std::vector<QPDFObjectHandle> changed, tree;
        std::vector<bool> annotations;
        for (QPDFPageObjectHelper& page : *session.pages) {
          // A page qpdf read as null would be lost: the ordinary writer says so.
          if (!page.getObjectHandle().isDictionary()) throw std::runtime_error("a page object cannot be read");
          tree.push_back(page.getObjectHandle());
        }
        for (int i : session.edited) {
          QPDFPageObjectHelper& page = (*session.pages)[static_cast<size_t>(i)];
          page.removeUnreferencedResources();
          changed.push_back(page.getObjectHandle());
          annotations.push_back(session.annotated.count(i) > 0);
        }
        lean = qpdf_bridge::write_lean(session.q, session.bytes,
                                       qpdf_bridge::touched_objects(session.q, changed, annotations, tree),
                                       object_streams, edited);
      } catch (const std::exception&) {
        lean = false;  // qpdf writes it whole below
      }
    }
    if (!lean) {
      // What an edit took out may have been all that named a font, an image or a form, also in
      // resources other pages share. Pruned here, while qpdf holds every page anyway, the result
      // is the file as a save would finish it, and saving it needs no second whole rewrite.
      try {
        QPDFPageDocumentHelper(session.q).removeUnreferencedResources();
      } catch (const std::exception&) {
        pruned = false;
      }
      if (!qpdf_bridge::write(session.q, nullptr, edited, qpdf_bridge::streams_for(object_streams))) return false;
    }
    if (session.stopped()) return false;
  } catch (const TornTree& e) {
    note_failure(Failure::Kind::Damaged, e.what());
    return false;
  } catch (const std::exception& e) {
    note_failure(e);
    return false;
  } catch (...) {
    note_failure(Failure::Kind::Other);
    return false;
  }
  return swap_in_unchanged(source, edited, count, count, !pruned);
}

bool PdfiumDocument::stopped(const ContentSession& session) { return session.stopped(); }

content::SystemFonts& PdfiumDocument::system_fonts(ContentSession& session) {
  if (!session.system_fonts) session.system_fonts = std::make_unique<content::SystemFonts>(session.q);
  return *session.system_fonts;
}

bool PdfiumDocument::edit_page(ContentSession& session, int index, const ContentEdit& edit, const PageCheck& accept) {
  std::vector<QPDFPageObjectHelper>& pages = pages_of(session);
  if (index < 0 || static_cast<size_t>(index) >= pages.size()) return false;
  QPDFPageObjectHelper& page = pages[static_cast<size_t>(index)];
  QPDFObjectHandle oh = page.getObjectHandle();
  // What the edit may change, to put back when PDFium does not read the result as intended.
  QPDFObjectHandle contents = oh.getKey("/Contents"), annots = oh.getKey("/Annots");
  QPDFObjectHandle resources = oh.getKey("/Resources");
  auto restore = [&] {
    oh.replaceKey("/Contents", contents);
    if (resources.isNull()) oh.removeKey("/Resources");
    else oh.replaceKey("/Resources", resources);
    if (annots.isNull()) oh.removeKey("/Annots");
    else oh.replaceKey("/Annots", annots);
  };
  try {
    content::PageContent c;
    content::Budget budget;
    budget.stop = session.stop;
    const bool read = !session.stopped() && content::read_page(page, session.fonts.widths(), c, budget);
    if (!read && !session.stopped()) note_failure(Failure::Kind::Refused, "its content cannot be read", index);
    if (!read || !edit(page, c)) {
      restore();
      return false;
    }
    std::vector<uint8_t> alone;
    bool ok = page_alone(session.q, page, alone) && alone.size() < static_cast<size_t>(INT_MAX);
    if (ok) {
      std::lock_guard<std::mutex> g(lock());
      FPDF_DOCUMENT one = FPDF_LoadMemDocument(alone.data(), static_cast<int>(alone.size()), nullptr);
      {
        OwnPage before(doc_, index), after(one, 0);
        ok = one && before.page && after.page && accept(before.page, after.page);
      }
      if (one) FPDF_CloseDocument(one);
    }
    if (!ok) {
      note_failure(Failure::Kind::Refused, "the edited page does not read back as intended", index);
      restore();
      return false;
    }
  } catch (const std::exception& e) {
    note_failure(e);
    restore();
    return false;
  } catch (...) {
    note_failure(Failure::Kind::Other);
    restore();
    return false;
  }
  session.changed = true;
  session.edited.insert(index);
  return true;
}

void PdfiumDocument::edit_appearances(ContentSession& session, int index, const AppearanceEdit& edit) {
  // A file without any appearance stream has nothing to edit here, on any page.
  if (!session.appearances) session.appearances = qpdf_bridge::may_hold_appearances(session.q, session.bytes);
  if (!*session.appearances) return;
  std::vector<QPDFPageObjectHelper>& pages = pages_of(session);
  if (index < 0 || static_cast<size_t>(index) >= pages.size()) return;
  if (edit(pages[static_cast<size_t>(index)], session.fonts.widths())) {
    session.changed = true;
    session.edited.insert(index);
    session.annotated.insert(index);
  }
}

bool PdfiumDocument::edit_content(int index, const ContentEdit& edit, const PageCheck& accept) {
  bool done = false;
  return edit_pages([&](ContentSession& s) { done = edit_page(s, index, edit, accept); }) && done;
}

}  // namespace quorvel::pdfium
