// Page import, page moves, page ranges and N-up sheets, done with qpdf on in-memory PDFs.
#include "core/pdfium/qpdf_bridge.h"
#include "core/pdfium/qpdf_internal.h"
#include "core/pdfium/qpdf_lone.h"
#include "core/pdfium/qpdf_page_tree.h"

#include <qpdf/Buffer.hh>
#include <qpdf/QPDFCryptoProvider.hh>
#include <qpdf/QPDFAcroFormDocumentHelper.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFLogger.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <atomic>
#include <chrono>
#include <climits>
#include <map>
#include <cmath>
#include <set>
#include <stdexcept>
#include <string>
#include <condition_variable>
#include <functional>
#include <future>
#include <optional>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

namespace quorvel::qpdf_bridge {

namespace {

// The copy that addPage made in `q` of foreign page `p`.
QPDFObjectHandle added_page(QPDF& q, const QPDFPageObjectHelper& p) {
  return q.copyForeignObject(p.getObjectHandle());
}

// qpdf reports damage it repairs through its logger; the library must stay silent.
void silence(QPDF& q) {
  auto log = QPDFLogger::create();
  log->setInfo(log->discard());
  log->setWarn(log->discard());
  log->setError(log->discard());
  q.setLogger(log);
  q.setSuppressWarnings(true);
}

void start_empty(QPDF& q) {
  silence(q);
  q.emptyPDF();
}

std::atomic<size_t> g_documents_read{0};

}  // namespace

size_t documents_read() { return g_documents_read.load(); }

void open(QPDF& q, const char* data, size_t size, std::string_view password) {
  silence(q);
  const std::string pw(password);
  q.processMemoryFile("document", data, size, pw.empty() ? nullptr : pw.c_str());
}

namespace {

// What the releaser frees at once: documents, or work that only gives memory back.
struct Release {
  std::vector<std::unique_ptr<QPDF>> docs;  // the document first, then what it copied from
  std::function<void()> free;
};

// Set once the releaser is gone: what comes after, at the process's end, is freed by its caller.
std::atomic<bool> g_releaser_gone{false};

// One thread frees the documents and runs the closes handed to it, in order. At the process's
// end it finishes what it has begun and is joined: a detached thread still freeing a document
// then would run into the library's teardown. What it has not begun only gives memory back,
// which the system takes with the process, so closing the program does not wait for it.
class Releaser {
 public:
  // qpdf keeps objects of its own that freeing a document uses; made here, before this
  // releaser, they are torn down after it at the process's end, so the documents it still frees
  // then find them.
  Releaser() {
    QPDF warm;
    silence(warm);
    warm.emptyPDF();
    warm.getRoot();
  }

  ~Releaser() {
    {
      const std::lock_guard<std::mutex> hold(lock_);
      stopping_ = true;
    }
    wake_.notify_all();
    if (worker_.joinable()) worker_.join();
    g_releaser_gone = true;
    // Kept where a leak checker still reaches it; volatile, as nothing reads it.
    [[maybe_unused]] static std::deque<Release>* volatile left = nullptr;
    if (!queue_.empty()) left = new std::deque<Release>(std::move(queue_));
  }

  // False when no thread could be had; the caller then frees it itself.
  bool post(Release& r) {
    const std::lock_guard<std::mutex> hold(lock_);
    if (stopping_) return false;
    if (!worker_.joinable()) {
      try {
        worker_ = std::thread([this] { run(); });
      } catch (...) {
        return false;
      }
    }
    queue_.push_back(std::move(r));
    wake_.notify_one();
    return true;
  }

 private:
  void run() {
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
      wake_.wait(hold, [this] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      Release r = std::move(queue_.front());
      queue_.pop_front();
      hold.unlock();
      r.docs.clear();  // in order
      if (r.free) r.free();
      r = {};
      hold.lock();
    }
  }

  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<Release> queue_;
  bool stopping_ = false;
  std::thread worker_;
};

Releaser& releaser() {
  static Releaser r;
  return r;
}

// Hands `r` to the releaser; false when it is gone or has no thread, and `r` is then whole.
bool post(Release& r) { return !g_releaser_gone && releaser().post(r); }

}  // namespace

void release_later(std::unique_ptr<QPDF> q, std::vector<std::unique_ptr<QPDF>> then) {
  if (!q) return;
  Release r;
  try {
    r.docs.reserve(then.size() + 1);
  } catch (...) {
    return;  // q and then are freed here, by the caller's thread
  }
  r.docs.push_back(std::move(q));
  for (auto& d : then) r.docs.push_back(std::move(d));
  post(r);  // when it cannot, the documents go with this scope
}

void free_later(std::function<void()> free) {
  if (!free) return;
  Release r;
  r.free = std::move(free);
  if (!post(r) && r.free) r.free();
}

void open(QPDF& q, const Bytes& in, std::string_view password) {
  open(q, reinterpret_cast<const char*>(in.data()), in.size(), password);
}

namespace {

// The document a page tool works from.
void read_source(QPDF& q, const Bytes& in, std::string_view password) {
  ++g_documents_read;
  open(q, in, password);
}

// Whether `q` is a form with fields: only then are copied pages given their fields, which
// takes a walk through every page's annotations.
bool has_fields(QPDF& q) {
  // Asking a null for a key counts as a warning, which would make the result look repaired.
  QPDFObjectHandle form = q.getRoot().getKey("/AcroForm");
  if (!form.isDictionary()) return false;
  QPDFObjectHandle fields = form.getKey("/Fields");
  return fields.isArray() && fields.getArrayNItems() > 0;
}

// Pages copied from `from` into `to` keep their form. qpdf copies a page's widgets with it, and
// their fields through /Parent, each object once, so the widgets of one field on several pages
// still share it; what is left is to name those fields in the form of `to` (made when `to` has
// none, from the settings of `from`'s form), to drop from them the widgets of pages not taken,
// and to rename a field whose name `to` has already.
class FormCopy {
 public:
  FormCopy(QPDF& to, QPDF& from) : to_(to), from_(from), on_(has_fields(from)) {}
  // `copy` is the page just added to `to`.
  void page(QPDFObjectHandle copy) {
    if (!on_) return;
    QPDFObjectHandle annots = copy.getKey("/Annots");
    if (!annots.isArray()) return;
    for (QPDFObjectHandle a : annots.aitems()) {
      if (!a.isDictionary() || !a.isIndirect() || !a.getKey("/Subtype").isNameAndEquals("/Widget")) continue;
      widgets_.insert(a.getObjGen());
      // The field at the top of the widget's chain of parents.
      QPDFObjectHandle root = a;
      std::set<QPDFObjGen> seen{a.getObjGen()};
      for (int depth = 0; depth < kMaxFieldDepth; ++depth) {
        QPDFObjectHandle up = root.getKey("/Parent");
        if (!up.isDictionary() || !up.isIndirect() || !seen.insert(up.getObjGen()).second) break;
        root = up;
      }
      if (roots_seen_.insert(root.getObjGen()).second) roots_.push_back(root);
    }
  }
  void finish() {
    if (roots_.empty()) return;
    QPDFObjectHandle form = to_.getRoot().getKey("/AcroForm");
    if (!form.isDictionary()) {
      form = to_.makeIndirectObject(QPDFObjectHandle::newDictionary());
      to_.getRoot().replaceKey("/AcroForm", form);
    }
    QPDFObjectHandle theirs = from_.getRoot().getKey("/AcroForm");
    for (const char* key : {"/DA", "/Q", "/NeedAppearances", "/DR"}) {
      QPDFObjectHandle v = theirs.getKey(key);
      if (form.hasKey(key) || v.isNull()) continue;
      form.replaceKey(key, v.isIndirect() ? to_.copyForeignObject(v) : to_.copyForeignObject(from_.makeIndirectObject(v)));
    }
    QPDFObjectHandle fields = form.getKey("/Fields");
    if (!fields.isArray()) {
      fields = QPDFObjectHandle::newArray();
      form.replaceKey("/Fields", fields);
    }
    std::set<std::string> names;
    for (QPDFObjectHandle f : fields.aitems()) {
      if (f.isDictionary() && f.getKey("/T").isString()) names.insert(f.getKey("/T").getUTF8Value());
    }
    for (QPDFObjectHandle root : roots_) {
      prune(root, 0);
      if (root.getKey("/T").isString()) {
        const std::string name = root.getKey("/T").getUTF8Value();
        std::string unique = name;
        for (int k = 1; names.contains(unique); ++k) unique = name + "+" + std::to_string(k);
        if (unique != name) root.replaceKey("/T", QPDFObjectHandle::newUnicodeString(unique));
        names.insert(unique);
      }
      fields.appendItem(root);
    }
  }

 private:
  static constexpr int kMaxFieldDepth = 64;

  // Keeps of `node`'s kids those that are widgets of the pages copied or lead to one; gives
  // whether any is left, or whether `node` is such a widget itself.
  bool prune(QPDFObjectHandle node, int depth) {
    if (widgets_.contains(node.getObjGen())) return true;
    QPDFObjectHandle kids = node.getKey("/Kids");
    if (!kids.isArray() || depth > kMaxFieldDepth) return false;
    std::vector<QPDFObjectHandle> kept;
    for (QPDFObjectHandle kid : kids.aitems()) {
      if (kid.isDictionary() && kid.isIndirect() && prune(kid, depth + 1)) kept.push_back(kid);
    }
    node.replaceKey("/Kids", QPDFObjectHandle::newArray(kept));
    return !kept.empty();
  }

  QPDF& to_;
  QPDF& from_;
  bool on_;
  std::set<QPDFObjGen> widgets_, roots_seen_;
  std::vector<QPDFObjectHandle> roots_;
};

}  // namespace

bool key_length_unstated(QPDF& q) {
  if (!q.isEncrypted()) return false;
  QPDFObjectHandle dict = q.getTrailer().getKey("/Encrypt");
  if (!dict.isDictionary() || !dict.getKey("/Filter").isNameAndEquals("/Standard")) return false;
  QPDFObjectHandle v = dict.getKey("/V");
  if (!v.isInteger() || (v.getIntValue() != 2 && v.getIntValue() != 3)) return false;
  QPDFObjectHandle length = dict.getKey("/Length");
  if (!length.isInteger()) return true;
  const long long bits = length.getIntValue();
  return bits % 8 != 0 || bits < 40 || bits > 128;
}

void state_key_length(QPDF& q) {
  if (!key_length_unstated(q)) return;
  q.getTrailer().getKey("/Encrypt").replaceKey(
      "/Length", QPDFObjectHandle::newInteger(static_cast<long long>(8 * q.getEncryptionKey().size())));
}

bool write(QPDF& q, QPDF* take_encryption_from, Bytes& out, qpdf_object_stream_e streams) {
  // qpdf reads an object it cannot parse as null and goes on. A page that became null would be
  // written as a hole in the page tree, which loses the page and crashes PDFium's page edits.
  for (QPDFObjectHandle page : q.getAllPages()) {
    if (!page.isDictionary()) {
      // Which page of the document it is, the caller's pages may not tell.
      pdfium::note_failure(Failure::Kind::Damaged, "a page object cannot be read");
      return false;
    }
  }
  state_key_length(take_encryption_from ? *take_encryption_from : q);
  QPDFWriter w(q);
  w.setOutputMemory();
  w.setObjectStreamMode(streams);
  if (take_encryption_from) {
    w.setMinimumPDFVersion(take_encryption_from->getPDFVersion(),
                           take_encryption_from->getExtensionLevel());
    w.copyEncryptionParameters(*take_encryption_from);
  }
  w.write();
  const std::shared_ptr<Buffer> buf = w.getBufferSharedPointer();
  if (!buf || buf->getSize() == 0) {
    pdfium::note_failure(Failure::Kind::Other, "nothing was written");
    return false;
  }
  out.assign(buf->getBuffer(), buf->getBuffer() + buf->getSize());
  return true;
}

namespace {

// qpdf keeps the page count by adding to or taking from what the file claims, and refuses to
// edit a tree whose root claims other than the pages it finds; a hostile file's count may lie.
// The root is made to count the pages found before any edit, so the written file counts them too.
void settle_page_count(QPDF& q) {
  QPDFObjectHandle root = q.getRoot().getKey("/Pages");
  if (!root.isDictionary()) return;
  const long long found = static_cast<long long>(q.getAllPages().size());
  QPDFObjectHandle count = root.getKey("/Count");
  if (!count.isInteger() || count.getIntValue() != found) root.replaceKey("/Count", QPDFObjectHandle::newInteger(found));
}

}  // namespace

bool move_page(const Bytes& in, std::string_view password, int from, int to, Bytes& out, bool object_streams) {
  return guarded(out, [&](Bytes& result) {
    QPDF q;
    read_source(q, in, password);
    settle_page_count(q);
    QPDFPageDocumentHelper helper(q);
    const std::vector<QPDFPageObjectHelper> pages = helper.getAllPages();
    const int n = static_cast<int>(pages.size());
    if (from < 0 || to < 0 || from >= n || to >= n || from == to) return false;
    const QPDFPageObjectHelper page = pages[from];
    helper.removePage(page);
    if (to == n - 1) {
      helper.addPage(page, false);
    } else {
      // Among the pages left after the removal, the one now at `to` is the one to precede.
      const int ref = to < from ? to : to + 1;
      helper.addPageAt(page, true, pages[ref]);
    }
    return write(q, nullptr, result, streams_for(object_streams));
  });
}

bool delete_page(const Bytes& in, std::string_view password, int index, Bytes& out, bool object_streams) {
  return guarded(out, [&](Bytes& result) {
    QPDF q;
    read_source(q, in, password);
    settle_page_count(q);
    QPDFPageDocumentHelper helper(q);
    const std::vector<QPDFPageObjectHelper> pages = helper.getAllPages();
    if (index < 0 || index >= static_cast<int>(pages.size())) return false;
    helper.removePage(pages[static_cast<size_t>(index)]);
    return write(q, nullptr, result, streams_for(object_streams));
  });
}

namespace {

bool src_warnings(LaterQPDF& holder);

// Each of `others` (opened without a password) inserted in turn before page `index` of `in`, or
// appended for a negative index or the page count.
bool insert_files(const Bytes& in, std::string_view password, const std::vector<std::span<const std::byte>>& others,
                  int index, Bytes& out, std::vector<int>* turns) {
  if (others.empty()) return false;
  for (const auto& other : others)
    if (other.empty()) return false;
  return guarded(out, [&](Bytes& result) {
    LaterQPDF holder;
    QPDF& q = *holder;
    read_source(q, in, password);
    settle_page_count(q);
    QPDFPageDocumentHelper helper(q);
    const std::vector<QPDFPageObjectHelper> pages = helper.getAllPages();
    const int n = static_cast<int>(pages.size());
    if (index > n) return false;
    if (index < 0) index = n;
    for (const auto& other : others) {
      QPDF& src = holder.source();
      open(src, reinterpret_cast<const char*>(other.data()), other.size(), "");
      FormCopy form(q, src);
      for (const QPDFPageObjectHelper& p : QPDFPageDocumentHelper(src).getAllPages()) {
        // qpdf copies a foreign page with everything it references.
        if (index == n) {
          helper.addPage(p, false);
        } else {
          helper.addPageAt(p, true, pages[static_cast<size_t>(index)]);
        }
        form.page(added_page(q, p));
      }
      form.finish();
    }
    // qpdf has flattened the tree to insert pages: each page holds its own turn, and PDFium
    // reads the written tree as qpdf does unless qpdf repaired something.
    if (turns) {
      turns->clear();
      if (!q.anyWarnings() && !src_warnings(holder)) {
        for (const QPDFPageObjectHelper& p : helper.getAllPages()) turns->push_back(own_turns(p.getObjectHandle()));
      }
    }
    // The other files' objects come in plain. Putting all objects into object streams costs
    // more than the merge itself, and a file half in streams is slow to read page by page.
    return write(q, nullptr, result, qpdf_o_disable);
  });
}

bool src_warnings(LaterQPDF& holder) {
  for (const auto& src : holder.sources)
    if (src->anyWarnings()) return true;
  return false;
}

}  // namespace

bool merge(const Bytes& in, std::string_view password, std::span<const std::byte> other, int index,
           Bytes& out, std::vector<int>* turns) {
  return insert_files(in, password, {other}, index, out, turns);
}

bool merge_all(const Bytes& in, std::string_view password, const std::vector<std::span<const std::byte>>& others,
               Bytes& out, std::vector<int>* turns) {
  return insert_files(in, password, others, -1, out, turns);
}

namespace {

constexpr int kMaxTreeDepth = 64;

// Pages of a tree found by their index, descending through the nodes' /Count as PDFium does,
// so that a range of a large manual reads the nodes on its way and its own pages only, not
// every page of the file. Gives up (null) on a tree whose counts do not add up on the way.
class PageFinder {
 public:
  explicit PageFinder(QPDF& q) : root_(q.getRoot().getKey("/Pages")) {}
  QPDFObjectHandle find(int index) {
    QPDFObjectHandle node = root_;
    std::set<QPDFObjGen> seen;
    for (int depth = 0; depth <= kMaxTreeDepth; ++depth) {
      if (!node.isDictionary() || !node.isIndirect() || !seen.insert(node.getObjGen()).second || !sound(node))
        return {};
      QPDFObjectHandle next;
      for (QPDFObjectHandle kid : node.getKey("/Kids").aitems()) {
        const long long count = kid.hasKey("/Kids") ? kid.getKey("/Count").getIntValue() : 1;
        if (index < count) {
          next = kid;
          break;
        }
        index -= static_cast<int>(count);
      }
      if (!next.isInitialized()) return {};
      if (!next.hasKey("/Kids")) return next.isIndirect() ? next : QPDFObjectHandle();
      node = next;
    }
    return {};
  }

 private:
  // A node whose kids are dictionaries whose counts add up to its own.
  bool sound(QPDFObjectHandle node) {
    if (checked_.contains(node.getObjGen())) return true;
    QPDFObjectHandle kids = node.getKey("/Kids");
    QPDFObjectHandle count = node.getKey("/Count");
    if (!kids.isArray() || !count.isInteger()) return false;
    long long sum = 0;
    for (QPDFObjectHandle kid : kids.aitems()) {
      if (!kid.isDictionary()) return false;
      if (kid.hasKey("/Kids")) {
        QPDFObjectHandle c = kid.getKey("/Count");
        if (!c.isInteger() || c.getIntValue() < 0 || c.getIntValue() > INT_MAX) return false;
        sum += c.getIntValue();
      } else {
        ++sum;
      }
    }
    if (sum != count.getIntValue()) return false;
    checked_.insert(node.getObjGen());
    return true;
  }

  QPDFObjectHandle root_;
  std::set<QPDFObjGen> checked_;
};

// What the page takes from the nodes above it, written on the page itself (of the private
// parse), so that a copy of the page alone has it.
void take_inherited(QPDF& q, QPDFObjectHandle page) {
  for (const char* key : {"/Resources", "/MediaBox", "/CropBox", "/Rotate"}) {
    if (page.hasKey(key)) continue;
    QPDFObjectHandle node = page.getKey("/Parent");
    std::set<QPDFObjGen> seen;
    for (int depth = 0; depth <= kMaxTreeDepth && node.isDictionary(); ++depth) {
      if (node.isIndirect() && !seen.insert(node.getObjGen()).second) break;
      if (node.hasKey(key)) {
        QPDFObjectHandle v = node.getKey(key);
        page.replaceKey(key, v.isIndirect() ? v : QPDFObjectHandle::parse(&q, v.unparse()));
        break;
      }
      node = node.getKey("/Parent");
    }
  }
}

// Page `page` of the private parse `src`, copied into `to` as a kid of its page tree's root.
QPDFObjectHandle copy_page(QPDF& to, QPDF& src, QPDFObjectHandle page) {
  take_inherited(src, page);
  // The copy must not take the tree above the page with it.
  const QPDFObjectHandle parent = page.getKey("/Parent");
  page.removeKey("/Parent");
  QPDFObjectHandle copy = to.copyForeignObject(page);
  page.replaceKey("/Parent", parent);
  QPDFObjectHandle root = to.getRoot().getKey("/Pages");
  copy.replaceKey("/Parent", root);
  QPDFObjectHandle kids = root.getKey("/Kids");
  kids.appendItem(copy);
  root.replaceKey("/Count", QPDFObjectHandle::newInteger(kids.getArrayNItems()));
  return copy;
}

// qpdf's copy of a page first walks the whole page tree of the source, reading every page of a
// large manual. With only the pages taken under the root of this private parse, that walk reads
// them alone; other pages stay pages by their type, so the copy still stops at them. The root
// keeps its number: a new object would make qpdf read every object of the file first.
void narrow_tree(QPDF& src, const std::map<int, QPDFObjectHandle>& pages) {
  QPDFObjectHandle root = src.getRoot().getKey("/Pages");
  if (!root.isIndirect() || !root.isDictionary()) return;
  std::set<QPDFObjGen> distinct;
  std::vector<QPDFObjectHandle> kids;
  for (const auto& [index, page] : pages) {
    QPDFObjectHandle p = page;
    take_inherited(src, p);  // while the nodes above it are still there
    if (distinct.insert(p.getObjGen()).second) kids.push_back(p);
  }
  QPDFObjectHandle tree = QPDFObjectHandle::newDictionary();
  tree.replaceKey("/Type", QPDFObjectHandle::newName("/Pages"));
  tree.replaceKey("/Kids", QPDFObjectHandle::newArray(kids));
  tree.replaceKey("/Count", QPDFObjectHandle::newInteger(static_cast<long long>(kids.size())));
  src.replaceObject(root.getObjGen(), tree);
  root = src.getObject(root.getObjGen());
  for (QPDFObjectHandle p : kids) p.replaceKey("/Parent", root);
}

// `v` of the source as a direct value of any document: what a destination holds after its page
// is a name, a number or null.
QPDFObjectHandle plain_value(QPDFObjectHandle v) {
  return v.isScalar() ? QPDFObjectHandle::parse(v.unparseResolved()) : QPDFObjectHandle::newNull();
}

// A destination of the source, by name, whose page is among the pages taken; made of direct
// values only, so that the parse it was read from can go.
struct NamedDest {
  QPDFObjectHandle key;   // the name tree's string or the /Dests dictionary's name, as stored
  QPDFObjectHandle dest;  // [page /XYZ ...], its page null and the rest plain values
  QPDFObjGen page;        // the page
  bool in_dict = false;   // under /D of a dictionary
  bool old_style = false; // from the catalog's /Dests
};

// The explicit destination a named destination's value holds, or null.
QPDFObjectHandle dest_array(QPDFObjectHandle value, bool& in_dict) {
  in_dict = value.isDictionary();
  if (in_dict) value = value.getKey("/D");
  return value.isArray() && value.getArrayNItems() > 0 ? value : QPDFObjectHandle::newNull();
}

// The names the links of `pages` go to: strings are keys of the name tree, names keys of the
// catalog's /Dests.
void linked_names(const std::vector<QPDFObjectHandle>& pages, std::set<std::string>& strings,
                  std::set<std::string>& names) {
  auto take = [&](QPDFObjectHandle d) {
    if (d.isString()) strings.insert(d.getStringValue());
    else if (d.isName()) names.insert(d.getName());
  };
  for (QPDFObjectHandle page : pages) {
    QPDFObjectHandle annots = page.getKey("/Annots");
    if (!annots.isArray()) continue;
    for (QPDFObjectHandle a : annots.aitems()) {
      if (!a.isDictionary() || !a.getKey("/Subtype").isNameAndEquals("/Link")) continue;
      take(a.getKey("/Dest"));
      QPDFObjectHandle act = a.getKey("/A");
      if (act.isDictionary() && act.getKey("/S").isNameAndEquals("/GoTo")) take(act.getKey("/D"));
    }
  }
}

// What a lookup of named destinations reads whatever names it is asked for: the cross-reference
// table (copied, for a manual tens of thousands of entries) and the name tree's root.
struct DestTree {
  std::unique_ptr<LoneObjects> alone;
  QPDFObjectHandle root, tree;
};

DestTree read_dest_tree(QPDF& src) {
  DestTree t;
  try {
    t.alone = std::make_unique<LoneObjects>(src, false);
    t.root = src.getRoot();
    t.tree = t.root.getKey("/Names");
    t.tree = t.tree.isDictionary() ? t.tree.getKey("/Dests") : QPDFObjectHandle();
    t.alone->load_one(t.tree);
  } catch (const std::exception&) {
    t.alone.reset();
  }
  return t;
}

// The named destinations of `strings` (the name tree's keys) and `names` (the catalog's /Dests)
// that lead to one of the pages `taken`, given by number, which every parse of the file shares;
// read once for all parts. A manual names tens of thousands, and reading every one costs more
// than the range itself: the name tree is entered only where its limits hold a name asked for,
// and its nodes and the destinations are read alone, as a range's links may name destinations
// all over the file. A tree that cannot be walked gives what was read of it: those links then go
// nowhere, as they did.
std::vector<NamedDest> named_dests(DestTree& t, const std::set<QPDFObjGen>& taken, const std::set<std::string>& strings,
                                   const std::set<std::string>& names) {
  std::vector<NamedDest> out;
  if (!t.alone) return out;
  LoneObjects* const alone = t.alone.get();
  auto keep = [&](QPDFObjectHandle key, QPDFObjectHandle value, bool old_style) {
    QPDFObjGen at;
    if (alone->dest_page(value, at) && !taken.contains(at)) return;
    alone->load_one(value);
    bool in_dict = false;
    QPDFObjectHandle dest = dest_array(value, in_dict);
    QPDFObjectHandle page = dest.isArray() ? dest.getArrayItem(0) : QPDFObjectHandle();
    if (!page.isInitialized() || !page.isIndirect() || !taken.contains(page.getObjGen())) return;
    NamedDest d{old_style ? QPDFObjectHandle::newName(key.getName()) : QPDFObjectHandle::newString(key.getStringValue()),
                QPDFObjectHandle::newArray(), page.getObjGen(), in_dict, old_style};
    d.dest.appendItem(QPDFObjectHandle::newNull());
    const int n = dest.getArrayNItems();
    for (int i = 1; i < n; ++i) d.dest.appendItem(plain_value(dest.getArrayItem(i)));
    out.push_back(d);
  };
  try {
    if (strings.empty() && names.empty()) return out;
    QPDFObjectHandle root = t.root, tree = t.tree;
    // Walked by hand: qpdf's name tree helper hands keys over as UTF-8 and writes them back so,
    // and a key that is not plain ASCII would then no longer match the bytes a link asks for.
    std::set<QPDFObjGen> seen;
    std::function<void(QPDFObjectHandle, int)> walk = [&](QPDFObjectHandle node, int depth) {
      if (!node.isDictionary() || depth > kMaxTreeDepth) return;
      if (node.isIndirect() && !seen.insert(node.getObjGen()).second) return;
      QPDFObjectHandle limits = node.getKey("/Limits");
      if (depth > 0 && limits.isArray() && limits.getArrayNItems() == 2 && limits.getArrayItem(0).isString() &&
          limits.getArrayItem(1).isString()) {
        const auto first = strings.lower_bound(limits.getArrayItem(0).getStringValue());
        if (first == strings.end() || *first > limits.getArrayItem(1).getStringValue()) return;
      }
      QPDFObjectHandle pairs = node.getKey("/Names");
      if (pairs.isArray()) {
        const int n = pairs.getArrayNItems();
        for (int i = 0; i + 1 < n; i += 2) {
          QPDFObjectHandle key = pairs.getArrayItem(i);
          if (key.isString() && strings.contains(key.getStringValue())) keep(key, pairs.getArrayItem(i + 1), false);
        }
      }
      QPDFObjectHandle kids = node.getKey("/Kids");
      if (!kids.isArray()) return;
      // A kid whose limits, told from its text, hold no name asked for is passed by unread.
      std::vector<QPDFObjectHandle> entered;
      for (QPDFObjectHandle kid : kids.aitems()) {
        std::string first, last;
        if (alone->limits(kid, first, last)) {
          const auto asked = strings.lower_bound(first);
          if (asked == strings.end() || *asked > last) continue;
        }
        alone->load_one(kid);
        entered.push_back(kid);
      }
      for (QPDFObjectHandle kid : entered) walk(kid, depth + 1);
    };
    if (!strings.empty() && tree.isInitialized()) walk(tree, 0);
    QPDFObjectHandle dict = root.getKey("/Dests");
    if (dict.isDictionary())
      for (const std::string& name : names)
        if (dict.hasKey(name)) keep(QPDFObjectHandle::newName(name), dict.getKey(name), true);
  } catch (const std::exception&) {
  }
  return out;
}

// `dest` of the source with its page the copy `page`.
QPDFObjectHandle dest_to(QPDFObjectHandle dest, QPDFObjectHandle page) {
  QPDFObjectHandle a = QPDFObjectHandle::newArray();
  a.appendItem(page);
  const int n = dest.getArrayNItems();
  for (int i = 1; i < n; ++i) a.appendItem(plain_value(dest.getArrayItem(i)));
  return a;
}

// The part's links keep the pages they lead to. qpdf's copy of a page sets a link to another
// page to null unless that page was copied before it; each explicit destination of a link on a
// source page that leads to a page of the part is set here to its copy. Annotations are paired
// by place: the copy of /Annots keeps its order.
void relink(QPDFObjectHandle source_page, QPDFObjectHandle copy, const std::map<QPDFObjGen, QPDFObjectHandle>& copies) {
  QPDFObjectHandle from = source_page.getKey("/Annots");
  QPDFObjectHandle to = copy.getKey("/Annots");
  if (!from.isArray() || !to.isArray() || from.getArrayNItems() != to.getArrayNItems()) return;
  auto fix = [&](QPDFObjectHandle src_dest, QPDFObjectHandle out_dest) {
    if (!src_dest.isArray() || !out_dest.isArray() || src_dest.getArrayNItems() == 0 ||
        out_dest.getArrayNItems() != src_dest.getArrayNItems())
      return;
    QPDFObjectHandle page = src_dest.getArrayItem(0);
    if (!page.isIndirect()) return;
    const auto it = copies.find(page.getObjGen());
    if (it != copies.end()) out_dest.setArrayItem(0, it->second);
  };
  const int n = from.getArrayNItems();
  for (int i = 0; i < n; ++i) {
    QPDFObjectHandle a = from.getArrayItem(i), b = to.getArrayItem(i);
    if (!a.isDictionary() || !b.isDictionary() || !a.getKey("/Subtype").isNameAndEquals("/Link")) continue;
    fix(a.getKey("/Dest"), b.getKey("/Dest"));
    QPDFObjectHandle act = a.getKey("/A"), out_act = b.getKey("/A");
    if (act.isDictionary() && out_act.isDictionary() && act.getKey("/S").isNameAndEquals("/GoTo"))
      fix(act.getKey("/D"), out_act.getKey("/D"));
  }
}

// The part's own named destinations: those whose page it holds, led to the copies, as a name
// tree of one node (its keys sorted by their bytes) and as the older /Dests dictionary.
void name_dests(QPDF& to, const std::vector<NamedDest>& dests, const std::map<QPDFObjGen, QPDFObjectHandle>& copies) {
  std::map<std::string, std::pair<QPDFObjectHandle, QPDFObjectHandle>> tree;
  QPDFObjectHandle dict = QPDFObjectHandle::newDictionary();
  for (NamedDest d : dests) {
    const auto it = copies.find(d.page);
    if (it == copies.end()) continue;
    QPDFObjectHandle value = dest_to(d.dest, it->second);
    if (d.in_dict) {
      QPDFObjectHandle wrap = QPDFObjectHandle::newDictionary();
      wrap.replaceKey("/D", value);
      value = wrap;
    }
    if (d.old_style) {
      dict.replaceKey(d.key.getName(), value);
    } else {
      // The first of a key given twice is the one a reader's search finds.
      tree.try_emplace(d.key.getStringValue(), QPDFObjectHandle::newString(d.key.getStringValue()), value);
    }
  }
  if (!tree.empty()) {
    QPDFObjectHandle pairs = QPDFObjectHandle::newArray();
    for (const auto& [bytes, kv] : tree) {
      pairs.appendItem(kv.first);
      pairs.appendItem(kv.second);
    }
    QPDFObjectHandle node = QPDFObjectHandle::newDictionary();
    node.replaceKey("/Names", pairs);
    QPDFObjectHandle names = QPDFObjectHandle::newDictionary();
    names.replaceKey("/Dests", to.makeIndirectObject(node));
    to.getRoot().replaceKey("/Names", names);
  }
  if (!dict.getKeys().empty()) to.getRoot().replaceKey("/Dests", to.makeIndirectObject(dict));
}

// The named destinations of a range, looked up in a parse of the file of its own on another
// thread while this one copies the pages. That thread also loads the crypto library, which the
// write needs for the file's /ID, before the write asks for it.
class DestSearch {
 public:
  DestSearch(const Bytes& in, std::string_view password) : in_(in), password_(password) {
    try {
      work_ = std::async(std::launch::async, [this, asked = asked_.get_future()]() mutable { return run(asked); });
    } catch (const std::system_error&) {
      // found() does the work itself
    }
  }

  ~DestSearch() {
    // A failure on the way leaves the thread waiting for the question: it is told there is none.
    if (!asked_set_) asked_.set_value({});
    if (work_.valid()) work_.wait();
  }

  DestSearch(const DestSearch&) = delete;
  DestSearch& operator=(const DestSearch&) = delete;

  void ask(const std::vector<QPDFObjectHandle>& pages) {
    Query q;
    for (QPDFObjectHandle p : pages) q.taken.insert(p.getObjGen());
    linked_names(pages, q.strings, q.names);
    q.asked = true;
    if (work_.valid()) {
      asked_set_ = true;
      asked_.set_value(std::move(q));
    } else {
      query_ = std::move(q);
    }
  }

  // What ask()'s pages are led to by name. A search that failed fails every time it is asked.
  std::vector<NamedDest> found() {
    if (!done_) {
      done_ = true;
      if (work_.valid()) {
        result_ = work_.get();
      } else {
        std::promise<Query> now;
        now.set_value(std::move(query_));
        std::future<Query> asked = now.get_future();
        result_ = run(asked);
      }
    }
    if (result_.error) std::rethrow_exception(result_.error);
    return result_.dests;
  }

 private:
  struct Query {
    bool asked = false;
    std::set<QPDFObjGen> taken;
    std::set<std::string> strings, names;
  };
  struct Result {
    std::vector<NamedDest> dests;
    std::exception_ptr error;
  };

  Result run(std::future<Query>& asked) {
    Result r;
    std::unique_ptr<QPDF> src;
    try {
      warm_crypto();
      src = std::make_unique<QPDF>();
      open(*src, in_, password_);
      DestTree tree = read_dest_tree(*src);  // while the question is still being made
      // A file without a name tree has nothing worth reading ahead.
      if (tree.alone && tree.tree.isInitialized() && tree.tree.isDictionary())
        tree.alone->read_ahead([&] { return asked.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
      const Query q = asked.get();
      if (q.asked) r.dests = named_dests(tree, q.taken, q.strings, q.names);
    } catch (...) {
      r.error = std::current_exception();
    }
    // What was found holds nothing of this parse: it is freed while the pages are still being
    // copied and written, not after them, when the program may be waiting to end.
    release_later(std::move(src));
    return r;
  }

  // A digest through qpdf's provider loads the library it stands on, once for the process.
  static void warm_crypto() {
    try {
      const std::shared_ptr<QPDFCryptoImpl> md5 = QPDFCryptoProvider::getImpl();
      md5->MD5_init();
      md5->MD5_finalize();
    } catch (const std::exception&) {
      // the write meets the same failure and reports it
    }
  }

  const Bytes& in_;
  const std::string password_;
  std::promise<Query> asked_;
  bool asked_set_ = false;
  Query query_;  // kept for found() when no thread could be had
  bool done_ = false;
  Result result_;
  std::future<Result> work_;
};

}  // namespace

std::vector<bool> extract_ranges(const Bytes& in, std::string_view password, const std::vector<PageRange>& ranges,
                                 bool object_streams, const std::function<bool(size_t part, const Bytes&)>& done) {
  std::vector<bool> made(ranges.size(), false);
  // The last part is handed over once the source is on its way to be freed: keeping the file
  // takes a safe write, and the freeing need not wait for it.
  Bytes last_part;
  bool last_made = false;
  try {
    LaterQPDF holder;
    {
      // Before the source's parse, which it does beside this one.
      DestSearch search(in, password);
      QPDF& src = *holder;
      read_source(src, in, password);
      // The pages of the ranges, found through the tree's counts; every page, found by qpdf's
      // walk, when the counts cannot be trusted.
      std::map<int, QPDFObjectHandle> pages;
      PageFinder finder(src);
      bool found = true;
      for (const auto& [first, last] : ranges) {
        for (int i = std::max(first, 0); found && i <= last; ++i) {
          if (pages.contains(i)) continue;
          QPDFObjectHandle page = finder.find(i);
          found = page.isInitialized();
          if (found) pages[i] = page;
        }
      }
      int n = src.getRoot().getKey("/Pages").getKey("/Count").isInteger()
                  ? static_cast<int>(src.getRoot().getKey("/Pages").getKey("/Count").getIntValue())
                  : 0;
      if (!found) {
        pages.clear();
        const std::vector<QPDFPageObjectHelper> all = QPDFPageDocumentHelper(src).getAllPages();
        n = static_cast<int>(all.size());
        for (int i = 0; i < n; ++i) pages[i] = all[static_cast<size_t>(i)].getObjectHandle();
      }
      // The links' names are read before the tree is narrowed; their destinations are looked up
      // in the search's own parse, which nothing here changes.
      std::vector<QPDFObjectHandle> taken;
      for (const auto& [first, last] : ranges)
        for (int i = std::max(first, 0); i <= last && i < n; ++i) taken.push_back(pages.at(i));
      search.ask(taken);
      if (found) narrow_tree(src, pages);
      std::optional<std::vector<NamedDest>> dests;
      for (size_t k = 0; k < ranges.size(); ++k) {
        const auto [first, last] = ranges[k];
        if (first < 0 || first > last || last >= n) continue;
        // A part that qpdf cannot write leaves the others to be tried.
        Bytes part;
        const bool ok = guarded(part, [&](Bytes& result) {
          // Freed on the releaser's thread, before the source: a manual's part holds thousands
          // of small objects, and nothing waits for them to go.
          LaterQPDF made;
          QPDF& fresh = *made;
          start_empty(fresh);
          FormCopy form(fresh, src);
          std::vector<QPDFObjectHandle> made_pages;
          std::map<QPDFObjGen, QPDFObjectHandle> copies;
          for (int i = first; i <= last; ++i) {
            made_pages.push_back(copy_page(fresh, src, pages.at(i)));
            copies.try_emplace(pages.at(i).getObjGen(), made_pages.back());
            form.page(made_pages.back());
          }
          for (int i = first; i <= last; ++i) relink(pages.at(i), made_pages[static_cast<size_t>(i - first)], copies);
          if (!dests) dests = search.found();
          name_dests(fresh, *dests, copies);
          form.finish();
          return write(fresh, &src, result, streams_for(object_streams));
        });
        if (k + 1 < ranges.size()) {
          made[k] = ok && done(k, part);
        } else {
          last_made = ok;
          last_part.swap(part);
        }
      }
    }
    // Every handle into the source has gone with the scope above.
    release_later(std::move(holder.q), std::move(holder.sources));
  } catch (const std::exception& e) {
    pdfium::note_failure(e);
    last_made = false;
  } catch (...) {
    pdfium::note_failure(Failure::Kind::Other);
    last_made = false;
  }
  if (!last_made) return made;
  try {
    made.back() = done(ranges.size() - 1, last_part);
  } catch (const std::exception& e) {
    pdfium::note_failure(e);
  } catch (...) {
    pdfium::note_failure(Failure::Kind::Other);
  }
  return made;
}

namespace {

// `v` of the private parse `src` as a value of `to`: indirect objects copied by qpdf, direct
// containers rebuilt around the copies. References to pages and page-tree nodes go, as qpdf's
// copy of a form drops them.
QPDFObjectHandle foreign_value(QPDF& to, QPDFObjectHandle v, int depth = 0) {
  if (depth > 64) return QPDFObjectHandle::newNull();
  if (v.isIndirect()) {
    if (v.isDictionaryOfType("/Page") || v.isDictionaryOfType("/Pages")) return QPDFObjectHandle::newNull();
    return to.copyForeignObject(v);
  }
  if (v.isArray()) {
    QPDFObjectHandle a = QPDFObjectHandle::newArray();
    for (QPDFObjectHandle item : v.aitems()) a.appendItem(foreign_value(to, item, depth + 1));
    return a;
  }
  if (v.isDictionary()) {
    QPDFObjectHandle d = QPDFObjectHandle::newDictionary();
    for (auto const& [key, item] : v.ditems()) d.replaceKey(key, foreign_value(to, item, depth + 1));
    return d;
  }
  return v.shallowCopy();
}

// The page of `src` as a form XObject of `to`, as qpdf's getFormXObjectForPage makes it but
// made in `to`: making an object in the source parse would have qpdf read every object of the
// file first. A page of one plain content stream lends it as stored (a shared one only once);
// other content is read and joined.
QPDFObjectHandle page_form(QPDF& to, QPDFPageObjectHelper page, std::set<QPDFObjGen>& lent) {
  std::vector<QPDFObjectHandle> streams = page.getPageContents();
  QPDFObjectHandle form;
  // A stream that holds more than its data's keys may be drawn elsewhere as something else.
  bool lend = streams.size() == 1 && streams[0].isIndirect();
  for (const std::string& key : lend ? streams[0].getDict().getKeys() : std::set<std::string>{})
    lend = lend && (key == "/Length" || key == "/Filter" || key == "/DecodeParms");
  if (lend && lent.insert(streams[0].getObjGen()).second) {
    form = to.copyForeignObject(streams[0]);
  } else {
    std::string data;
    for (QPDFObjectHandle s : streams) {
      const std::shared_ptr<Buffer> b = s.getStreamData(qpdf_dl_generalized);
      if (!b) throw std::runtime_error("content not read");
      data.append(reinterpret_cast<const char*>(b->getBuffer()), b->getSize());
      data += '\n';
    }
    form = to.newStream(data);
  }
  QPDFObjectHandle dict = form.getDict();
  dict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
  dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
  dict.replaceKey("/Resources", foreign_value(to, page.getAttribute("/Resources", false)));
  dict.replaceKey("/Group", foreign_value(to, page.getAttribute("/Group", false)));
  QPDFObjectHandle box = page.getTrimBox(false);
  dict.replaceKey("/BBox", box.isRectangle() ? foreign_value(to, box)
                                             : QPDFObjectHandle::newFromRectangle({0, 0, 612, 792}));
  if (!page.getAttribute("/Rotate", false).isNull() || !page.getAttribute("/UserUnit", false).isNull())
    dict.replaceKey("/Matrix", QPDFObjectHandle::newFromMatrix(page.getMatrixForTransformations()));
  return form;
}

}  // namespace

bool nup(const Bytes& in, std::string_view password, int cols, int rows, double sheet_width,
         double sheet_height, Bytes& out, bool object_streams) {
  if (cols <= 0 || rows <= 0) return false;
  if (!(std::isfinite(sheet_width) && std::isfinite(sheet_height)) || sheet_width <= 0 ||
      sheet_height <= 0) {
    return false;
  }
  return guarded(out, [&](Bytes& result) {
    LaterQPDF holder;
    QPDF& fresh = *holder;
    QPDF& src = holder.source();
    read_source(src, in, password);
    // A page's form XObject holds its content only; what its widgets and annotations show is
    // drawn into this parse's pages first (the document itself is not touched). Fields that ask
    // the reader to make their appearances get them made. A file without a form and without
    // any appearance has nothing to draw so: its pages are read alone, the rest of it never.
    const bool plain = !src.isEncrypted() && !src.getRoot().hasKey("/AcroForm") && !may_hold_appearances(src, in);
    // Kept until the pages are written: the parse is freed after it (holder, above).
    std::optional<LoneObjects> alone;
    if (plain) {
      alone.emplace(src, false).load_tree(src.getRoot().getKey("/Pages"));
    } else {
      QPDFAcroFormDocumentHelper(src).generateAppearancesIfNeeded();
      QPDFPageDocumentHelper(src).flattenAnnotations();
    }
    std::set<QPDFObjGen> lent;
    const std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(src).getAllPages();
    start_empty(fresh);
    QPDFPageDocumentHelper sheets(fresh);

    // cols x rows overflows an int long before it stops being a valid request.
    const int64_t per_sheet = static_cast<int64_t>(cols) * rows;
    const double cell_w = sheet_width / cols;
    const double cell_h = sheet_height / rows;
    size_t next = 0;
    do {
      QPDFObjectHandle sheet = fresh.makeIndirectObject(QPDFObjectHandle::parse(
          "<< /Type /Page /Resources << /XObject << >> >> >>"));
      sheet.replaceKey("/MediaBox", QPDFObjectHandle::newArray(
                                        QPDFObjectHandle::Rectangle(0, 0, sheet_width, sheet_height)));
      QPDFObjectHandle xobjects = sheet.getKey("/Resources").getKey("/XObject");
      QPDFPageObjectHelper placer(sheet);
      std::string content;
      for (int64_t k = 0; k < per_sheet && next < pages.size(); ++k, ++next) {
        const double col = static_cast<double>(k % cols);
        const double row = static_cast<double>(k / cols);
        QPDFPageObjectHelper page = pages[next];
        QPDFObjectHandle form =
            plain ? page_form(fresh, page, lent) : fresh.copyForeignObject(page.getFormXObjectForPage());
        const std::string name = "/Fx" + std::to_string(k);
        xobjects.replaceKey(name, form);
        const QPDFObjectHandle::Rectangle cell(col * cell_w, sheet_height - (row + 1) * cell_h,
                                               (col + 1) * cell_w, sheet_height - row * cell_h);
        content += placer.placeFormXObject(form, name, cell, true, true, true);
      }
      sheet.replaceKey("/Contents", fresh.newStream(content));
      sheets.addPage(QPDFPageObjectHelper(sheet), false);
    } while (next < pages.size());
    return write(fresh, &src, result, streams_for(object_streams));
  });
}

}  // namespace quorvel::qpdf_bridge
