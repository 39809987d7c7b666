// The qpdf bridge on its own: inputs the document adapter never hands it, page attributes that
// live in the page tree rather than on the pages, and encryption carried into new files.
#define POINTERHOLDER_TRANSITION 4
#include <gtest/gtest.h>
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFNameTreeObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <algorithm>
#include <climits>
#include <cmath>
#include <filesystem>
#include <map>
#include <limits>

#include "common/fixtures.h"
#include "core/engine.h"
#include "core/pdfium/qpdf_bridge.h"

using namespace quorvel;
namespace qb = quorvel::qpdf_bridge;

namespace {

qb::Bytes bytes_of(const std::string& s) { return qb::Bytes(s.begin(), s.end()); }

// One range as a file of its own; `out` is touched only when it was made.
bool extract_range(const qb::Bytes& in, std::string_view pw, int first, int last, qb::Bytes& out) {
  qb::Bytes part;
  const std::vector<bool> made = qb::extract_ranges(in, pw, {{first, last}}, false, [&](size_t, const qb::Bytes& b) {
    part = b;
    return true;
  });
  if (made.front()) out.swap(part);
  return made.front();
}

std::unique_ptr<IDocument> open_bytes(const qb::Bytes& b, const std::string& pw = "") {
  return make_engine(EngineKind::Pdfium)->open({reinterpret_cast<const std::byte*>(b.data()), b.size()}, pw);
}

std::vector<std::string> texts(const IDocument& d) {
  std::vector<std::string> out;
  for (int i = 0; i < d.page_count(); ++i) {
    std::string s;
    for (const TextRun& r : d.extract_text(i).runs) s += r.text;
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
    out.push_back(s);
  }
  return out;
}

std::string stream(const std::string& data) {
  return "<< /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

// Two pages that take their box, rotation and fonts from the page tree node.
std::string inherited_pdf() {
  const std::vector<std::string> objs{
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [4 0 R 6 0 R] /Count 2 /MediaBox [0 0 300 500] /Rotate 90 "
      "/Resources << /Font << /F1 3 0 R >> >> >>",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
      "<< /Type /Page /Parent 2 0 R /Contents 5 0 R >>",
      stream("BT /F1 12 Tf 20 400 Td (first) Tj ET"),
      "<< /Type /Page /Parent 2 0 R /Contents 7 0 R >>",
      stream("BT /F1 12 Tf 20 400 Td (second) Tj ET"),
  };
  return test::build_pdf(objs);
}

TEST(QpdfBridge, RefusalsLeaveTheOutputAlone) {
  const qb::Bytes doc = bytes_of(test::text_pdf({"a", "b", "c"}));
  const qb::Bytes junk = bytes_of("this is not a PDF");
  const std::string other = test::text_pdf({"x"});
  const std::string locked_other = test::qpdf_encrypt(other, "pw", "owner");
  const qb::Bytes locked = bytes_of(test::qpdf_encrypt(test::text_pdf({"a", "b"}), "pw", "owner"));
  ASSERT_FALSE(locked_other.empty());
  ASSERT_FALSE(locked.empty());
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // A trailer without its catalog, the offsets kept: qpdf opens the file and fails only on the
  // first look at the catalog, once the lookup of names has been started beside the range.
  std::string rootless = test::text_pdf({"a"});
  ASSERT_NE(rootless.find("/Root"), std::string::npos);
  rootless.replace(rootless.find("/Root"), 5, "/Rooo");
  const qb::Bytes no_catalog = bytes_of(rootless);
  // qpdf reads a page whose dictionary holds an integer beyond 64 bits as null.
  test::PageSpec bad_page;
  bad_page.media_box = "[0 0 " + std::string(60, '9') + " 100]";
  const std::string unreadable = test::make_pdf({bad_page});
  const struct {
    const char* name;
    std::function<bool(qb::Bytes&)> call;
  } table[] = {
      {"move: input no PDF", [&](qb::Bytes& o) { return qb::move_page(junk, "", 0, 1, o); }},
      {"move: empty input", [&](qb::Bytes& o) { return qb::move_page({}, "", 0, 1, o); }},
      {"move: onto itself", [&](qb::Bytes& o) { return qb::move_page(doc, "", 1, 1, o); }},
      {"move: to the count", [&](qb::Bytes& o) { return qb::move_page(doc, "", 0, 3, o); }},
      {"move: from negative", [&](qb::Bytes& o) { return qb::move_page(doc, "", -1, 0, o); }},
      {"move: no password", [&](qb::Bytes& o) { return qb::move_page(locked, "", 0, 1, o); }},
      {"move: wrong password", [&](qb::Bytes& o) { return qb::move_page(locked, "nope", 0, 1, o); }},
      {"merge: input no PDF", [&](qb::Bytes& o) { return qb::merge(junk, "", test::as_bytes(other), -1, o); }},
      {"merge: other no PDF", [&](qb::Bytes& o) { return qb::merge(doc, "", test::as_bytes("junk"), -1, o); }},
      {"merge: other empty", [&](qb::Bytes& o) { return qb::merge(doc, "", {}, -1, o); }},
      {"merge: other locked", [&](qb::Bytes& o) { return qb::merge(doc, "", test::as_bytes(locked_other), -1, o); }},
      {"merge: other page unreadable", [&](qb::Bytes& o) { return qb::merge(doc, "", test::as_bytes(unreadable), -1, o); }},
      {"merge: above the count", [&](qb::Bytes& o) { return qb::merge(doc, "", test::as_bytes(other), 4, o); }},
      {"range: last at the count", [&](qb::Bytes& o) { return extract_range(doc, "", 0, 3, o); }},
      {"range: first above last", [&](qb::Bytes& o) { return extract_range(doc, "", 2, 1, o); }},
      {"range: negative first", [&](qb::Bytes& o) { return extract_range(doc, "", -1, 1, o); }},
      {"range: wrong password", [&](qb::Bytes& o) { return extract_range(locked, "x", 0, 0, o); }},
      {"range: no catalog", [&](qb::Bytes& o) { return extract_range(no_catalog, "", 0, 0, o); }},
      {"nup: no columns", [&](qb::Bytes& o) { return qb::nup(doc, "", 0, 2, 612, 792, o); }},
      {"nup: negative rows", [&](qb::Bytes& o) { return qb::nup(doc, "", 2, -2, 612, 792, o); }},
      {"nup: zero sheet", [&](qb::Bytes& o) { return qb::nup(doc, "", 2, 2, 0, 792, o); }},
      {"nup: NaN sheet", [&](qb::Bytes& o) { return qb::nup(doc, "", 2, 2, 612, nan, o); }},
      {"nup: input no PDF", [&](qb::Bytes& o) { return qb::nup(junk, "", 2, 2, 612, 792, o); }},
  };
  for (const auto& row : table) {
    qb::Bytes out{1, 2, 3};
    EXPECT_FALSE(row.call(out)) << row.name;
    EXPECT_EQ(out, (qb::Bytes{1, 2, 3})) << row.name;
  }
}

TEST(QpdfBridge, InheritedAttributesTravelWithCopiedPages) {
  const qb::Bytes tree = bytes_of(inherited_pdf());
  qb::Bytes merged, sheets;
  ASSERT_TRUE(qb::merge(bytes_of(test::text_pdf({"a"})), "", test::as_bytes(inherited_pdf()), 0, merged));
  ASSERT_TRUE(qb::nup(tree, "", 1, 2, 612, 792, sheets));

  auto m = open_bytes(merged);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(texts(*m), (std::vector<std::string>{"first", "second", "a"}));
  for (int i = 0; i < 2; ++i) {
    const PageInfo info = m->page_info(i);
    EXPECT_DOUBLE_EQ(info.width, 300) << i;
    EXPECT_DOUBLE_EQ(info.height, 500) << i;
    EXPECT_EQ(info.rotation, 90) << i;
  }
  // On a sheet the rotated pages keep their turn: their text runs bottom to top.
  auto s = open_bytes(sheets);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(s->page_count(), 1);
  const TextPage t = s->extract_text(0);
  ASSERT_EQ(t.runs.size(), 2u);
  for (const TextRun& run : t.runs) EXPECT_GT(run.top - run.bottom, run.right - run.left) << run.text;
}

// A range taken from the middle of a tree of nodes: its page keeps what it inherits from the
// root, a link to itself and a named destination's action; the link to a page left behind goes,
// and nothing of the other pages comes along.
// A hostile file's page tree that claims far more pages than it holds: qpdf adds to or takes
// from the claim as it edits, and the written file must count the pages it really holds.
TEST(QpdfBridge, APageCountThatLiesIsNotPassedOn) {
  std::vector<std::string> objs = test::forty_line_pages(2);
  objs[1] = "<< /Type /Pages /Kids [4 0 R 6 0 R] /Count 9999999999 >>";
  const qb::Bytes liar = bytes_of(test::build_pdf(objs));
  const std::string other = test::text_pdf({"x"});
  const struct {
    const char* name;
    std::function<bool(qb::Bytes&)> call;
    int pages;
  } table[] = {
      {"merge another after it", [&](qb::Bytes& o) { return qb::merge(liar, "", test::as_bytes(other), -1, o); }, 3},
      {"merge it into another", [&](qb::Bytes& o) {
         return qb::merge(bytes_of(other), "", {reinterpret_cast<const std::byte*>(liar.data()), liar.size()}, 0, o);
       }, 3},
      {"merge it after itself", [&](qb::Bytes& o) {
         const std::span<const std::byte> self{reinterpret_cast<const std::byte*>(liar.data()), liar.size()};
         return qb::merge_all(liar, "", {self, self}, o);
       }, 6},
      {"move a page", [&](qb::Bytes& o) { return qb::move_page(liar, "", 0, 1, o); }, 2},
      {"delete a page", [&](qb::Bytes& o) { return qb::delete_page(liar, "", 0, o); }, 1},
  };
  for (const auto& row : table) {
    qb::Bytes out;
    ASSERT_TRUE(row.call(out)) << row.name;
    QPDF q;
    q.setSuppressWarnings(true);
    q.processMemoryFile("out", reinterpret_cast<const char*>(out.data()), out.size());
    EXPECT_EQ(q.getRoot().getKey("/Pages").getKey("/Count").getIntValue(), row.pages) << row.name;
    EXPECT_EQ(static_cast<int>(q.getAllPages().size()), row.pages) << row.name;
    const auto doc = open_bytes(out);
    ASSERT_TRUE(doc) << row.name;
    EXPECT_EQ(doc->page_count(), row.pages) << row.name;
  }
  // The open document's merge, which appends the other file's pages after the file as it is.
  const auto doc = open_bytes(liar);
  ASSERT_TRUE(doc);
  ASSERT_TRUE(doc->merge_all({test::as_bytes(other)}));
  const std::string path = (std::filesystem::temp_directory_path() / "quorvel-lying-count.pdf").string();
  ASSERT_TRUE(doc->save_as(path, {}));
  QPDF q;
  q.setSuppressWarnings(true);
  q.processFile(path.c_str());
  EXPECT_EQ(q.getRoot().getKey("/Pages").getKey("/Count").getIntValue(), 3);
  EXPECT_EQ(q.getAllPages().size(), 3u);
  std::filesystem::remove(path);
}

TEST(QpdfBridge, ARangeTakesItsOwnPagesOnly) {
  const std::vector<std::string> objs{
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 3 /MediaBox [0 0 300 500] /Rotate 90 "
      "/Resources << /Font << /F1 5 0 R >> >> >>",
      "<< /Type /Pages /Parent 2 0 R /Kids [6 0 R 8 0 R] /Count 2 >>",
      "<< /Type /Pages /Parent 2 0 R /Kids [10 0 R] /Count 1 >>",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
      "<< /Type /Page /Parent 3 0 R /Contents 7 0 R >>",
      stream("BT /F1 12 Tf 20 400 Td (first) Tj ET"),
      "<< /Type /Page /Parent 3 0 R /Contents 9 0 R /Annots [12 0 R 13 0 R 14 0 R] >>",
      stream("BT /F1 12 Tf 20 400 Td (second) Tj ET"),
      "<< /Type /Page /Parent 4 0 R /Contents 11 0 R >>",
      stream("BT /F1 12 Tf 20 400 Td (third) Tj ET"),
      "<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] /Dest [6 0 R /Fit] >>",
      "<< /Type /Annot /Subtype /Link /Rect [0 20 10 30] /Dest [8 0 R /Fit] >>",
      "<< /Type /Annot /Subtype /Link /Rect [0 40 10 50] /A << /S /GoTo /D (sec) >> >>",
  };
  qb::Bytes part;
  ASSERT_TRUE(extract_range(bytes_of(test::build_pdf(objs)), "", 1, 1, part));
  auto d = open_bytes(part);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(texts(*d), std::vector<std::string>{"second"});
  const PageInfo info = d->page_info(0);
  EXPECT_DOUBLE_EQ(info.width, 300);
  EXPECT_EQ(info.rotation, 90);

  QPDF q;
  q.setSuppressWarnings(true);
  q.processMemoryFile("part", reinterpret_cast<const char*>(part.data()), part.size());
  int pages = 0;
  for (QPDFObjectHandle o : q.getAllObjects()) pages += o.isDictionaryOfType("/Page");
  EXPECT_EQ(pages, 1);
  QPDFObjectHandle page = q.getAllPages().at(0);
  std::vector<QPDFObjectHandle> annots = page.getKey("/Annots").getArrayAsVector();
  ASSERT_EQ(annots.size(), 3u);
  EXPECT_TRUE(annots[0].getKey("/Dest").getArrayItem(0).isNull());
  EXPECT_EQ(annots[1].getKey("/Dest").getArrayItem(0).getObjGen(), page.getObjGen());
  EXPECT_TRUE(annots[2].getKey("/A").getKey("/D").isString());
  EXPECT_FALSE(q.anyWarnings());
}

// Reads a part written by extract_ranges, and where each of its links leads.
struct ReadPart {
  QPDF q;
  std::vector<QPDFObjectHandle> pages;
  explicit ReadPart(const qb::Bytes& b, const char* password = "") {
    q.setSuppressWarnings(true);
    q.processMemoryFile("part", reinterpret_cast<const char*>(b.data()), b.size(), password);
    pages = q.getAllPages();
  }
  // The output page index a destination (explicit, a name tree string or a /Dests name)
  // leads to; -1 where it leads nowhere, -2 where it names something that is not a page here.
  int target(QPDFObjectHandle d) {
    if (d.isString()) {
      QPDFObjectHandle tree = q.getRoot().getKey("/Names");
      if (!tree.isDictionary() || !tree.getKey("/Dests").isDictionary()) return -1;
      QPDFNameTreeObjectHelper names(tree.getKey("/Dests"), q);
      if (!names.findObject(d.getUTF8Value(), d)) return -1;
    } else if (d.isName()) {
      QPDFObjectHandle dests = q.getRoot().getKey("/Dests");
      if (!dests.isDictionary() || !dests.hasKey(d.getName())) return -1;
      d = dests.getKey(d.getName());
    }
    if (d.isDictionary()) d = d.getKey("/D");
    if (!d.isArray() || d.getArrayNItems() == 0 || d.getArrayItem(0).isNull()) return -1;
    for (size_t i = 0; i < pages.size(); ++i)
      if (pages[i].getObjGen() == d.getArrayItem(0).getObjGen()) return static_cast<int>(i);
    return -2;
  }
  // The destination of each link of page `i`, in order.
  std::vector<QPDFObjectHandle> links(size_t i) {
    std::vector<QPDFObjectHandle> out;
    QPDFObjectHandle annots = pages.at(i).getKey("/Annots");
    for (QPDFObjectHandle a : annots.isArray() ? annots.getArrayAsVector() : std::vector<QPDFObjectHandle>{}) {
      if (!a.getKey("/Subtype").isNameAndEquals("/Link")) continue;
      out.push_back(a.hasKey("/Dest") ? a.getKey("/Dest") : a.getKey("/A").getKey("/D"));
    }
    return out;
  }
  int page_dictionaries() {
    int n = 0;
    for (QPDFObjectHandle o : q.getAllObjects()) n += o.isDictionaryOfType("/Page");
    return n;
  }
};

// Links of three pages by name (a name tree of two leaves, destinations given as arrays and as
// dictionaries, the older /Dests dictionary) and by explicit destination, forward and back.
// Each part's links to its own pages lead to its copies; those to pages left behind lead
// nowhere and bring nothing of those pages along.
TEST(QpdfBridge, ARangeKeepsItsLinksWithinItself) {
  const std::vector<std::string> objs{
      "<< /Type /Catalog /Pages 2 0 R /Names << /Dests 9 0 R >> /Dests << /oldB [4 0 R /FitH 100] >> >>",
      "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 /MediaBox [0 0 300 500] >>",
      // A: links to B by string, to C by action, to B by /Dests name, to B and C by page
      "<< /Type /Page /Parent 2 0 R /Contents 6 0 R /Annots ["
      " << /Type /Annot /Subtype /Link /Rect [0 0 10 10] /Dest (toB) >>"
      " << /Type /Annot /Subtype /Link /Rect [0 20 10 30] /A << /S /GoTo /D (toC) >> >>"
      " << /Type /Annot /Subtype /Link /Rect [0 40 10 50] /Dest /oldB >>"
      " << /Type /Annot /Subtype /Link /Rect [0 60 10 70] /Dest [4 0 R /Fit] >>"
      " 7 0 R ] >>",
      // B: links to A by a name whose value is a dictionary, and by page; one name's value is
      // B itself, no destination
      "<< /Type /Page /Parent 2 0 R /Contents 6 0 R /Annots ["
      " << /Type /Annot /Subtype /Link /Rect [0 0 10 10] /A << /S /GoTo /D (toA) >> >>"
      " << /Type /Annot /Subtype /Link /Rect [0 20 10 30] /Dest [3 0 R /XYZ 0 500 null] >>"
      " << /Type /Annot /Subtype /Link /Rect [0 40 10 50] /Dest (odd) >> ] >>",
      "<< /Type /Page /Parent 2 0 R /Contents 8 0 R /Resources << /Font << /F9 8 0 R >> >> >>",
      stream(""),
      "<< /Type /Annot /Subtype /Link /Rect [0 80 10 90] /Dest [5 0 R /Fit] >>",
      stream("only C draws this"),
      "<< /Kids [10 0 R 11 0 R] >>",
      "<< /Limits [(odd) (toB)] /Names [(odd) 4 0 R (toA) 13 0 R (toB) 12 0 R] >>",
      "<< /Limits [(toC) (unused)] /Names [(toC) [5 0 R /Fit] (unused) [3 0 R /Fit]] >>",
      "[4 0 R /XYZ 10 490 0]",
      // /D after another key: its page is read from the object, not told from its first words
      "<< /S /GoTo /D [3 0 R /Fit] >>",
  };
  const std::string plain = test::build_pdf(objs);
  // The same file with its objects in object streams, as large manuals keep their names.
  const std::string packed = [&] {
    QPDF q;
    q.processMemoryFile("fixture", plain.data(), plain.size());
    QPDFWriter w(q);
    w.setOutputMemory();
    w.setObjectStreamMode(qpdf_o_generate);
    w.write();
    const std::shared_ptr<Buffer> b = w.getBufferSharedPointer();
    return std::string(reinterpret_cast<const char*>(b->getBuffer()), b->getSize());
  }();
  const struct {
    std::vector<qb::PageRange> ranges;
    // For each part, for each page, where its links lead (-1: nowhere).
    std::vector<std::vector<std::vector<int>>> leads;
  } table[] = {
      {{{0, 1}}, {{{1, -1, 1, 1, -1}, {0, 0, -1}}}},
      {{{0, 0}, {1, 2}}, {{{-1, -1, -1, -1, -1}}, {{-1, -1, -1}, {}}}},
      {{{1, 1}, {0, 0}, {0, 2}}, {{{-1, -1, -1}}, {{-1, -1, -1, -1, -1}}, {{1, 2, 1, 1, 2}, {0, 0, -1}, {}}}},
  };
  // Encrypted, where the names in object streams come out of a decrypted stream.
  const std::string locked = test::qpdf_encrypt(packed, "pw", "owner");
  ASSERT_FALSE(locked.empty());
  const struct {
    const std::string* file;
    const char* password;
    const char* name;
  } files[] = {{&plain, "", ""}, {&packed, "", ", packed"}, {&locked, "pw", ", packed and encrypted"}};
  for (const auto& [file, password, variant] : files) {
    for (const auto& row : table) {
      const qb::Bytes in = bytes_of(*file);
      std::vector<qb::Bytes> parts;
      const std::vector<bool> made = qb::extract_ranges(in, password, row.ranges, false, [&](size_t, const qb::Bytes& b) {
        parts.push_back(b);
        return true;
      });
      ASSERT_EQ(parts.size(), row.ranges.size());
      for (size_t k = 0; k < parts.size(); ++k) {
        const std::string name = "ranges of " + std::to_string(row.ranges.size()) + ", part " + std::to_string(k) +
                                 variant;
        EXPECT_TRUE(made[k]) << name;
        ReadPart part(parts[k], password);
        ASSERT_EQ(part.pages.size(), row.leads[k].size()) << name;
        EXPECT_EQ(part.page_dictionaries(), static_cast<int>(part.pages.size())) << name;
        // PDFium, as the reader, follows them alike.
        auto doc = open_bytes(parts[k], password);
        ASSERT_NE(doc, nullptr) << name;
        for (size_t i = 0; i < part.pages.size(); ++i) {
          EXPECT_DOUBLE_EQ(doc->page_info(static_cast<int>(i)).height, 500) << name << ", page " << i;
          std::vector<int> leads, followed, expected;
          for (QPDFObjectHandle d : part.links(i)) leads.push_back(part.target(d));
          EXPECT_EQ(leads, row.leads[k][i]) << name << ", page " << i;
          for (const Link& l : doc->links(static_cast<int>(i)))
            if (l.page >= 0) followed.push_back(l.page);
          for (int t : row.leads[k][i])
            if (t >= 0) expected.push_back(t);
          std::sort(followed.begin(), followed.end());
          std::sort(expected.begin(), expected.end());
          EXPECT_EQ(followed, expected) << name << ", page " << i;
        }
        EXPECT_FALSE(part.q.anyWarnings()) << name;
        const std::string text(parts[k].begin(), parts[k].end());
        EXPECT_EQ(text.find("only C draws"), std::string::npos) << name;
      }
    }
  }
}

// A TeX manual's first hundred pages, whose links go through a name tree of tens of thousands
// of names: every link whose name leads to one of those pages in the manual leads to its copy.
TEST(QpdfBridge, ManualRangeKeepsItsNamedLinks) {
  const std::string path = "/usr/share/R/doc/manual/fullrefman.pdf";
  if (!std::filesystem::exists(path)) GTEST_SKIP() << path << " is not installed";
  const std::string file = test::read_file(path);
  const qb::Bytes in = bytes_of(file);
  qb::Bytes out;
  ASSERT_TRUE(extract_range(in, "", 0, 99, out));
  ReadPart part(out);
  ASSERT_EQ(part.pages.size(), 100u);
  EXPECT_EQ(part.page_dictionaries(), 100);

  QPDF src;
  src.setSuppressWarnings(true);
  src.processMemoryFile("manual", file.data(), file.size());
  std::map<QPDFObjGen, int> index;
  const std::vector<QPDFObjectHandle> pages = src.getAllPages();
  for (size_t i = 0; i < pages.size(); ++i) index[pages[i].getObjGen()] = static_cast<int>(i);
  QPDFNameTreeObjectHelper names(src.getRoot().getKey("/Names").getKey("/Dests"), src);
  int within = 0, beyond = 0;
  for (size_t i = 0; i < part.pages.size(); ++i) {
    for (QPDFObjectHandle d : part.links(i)) {
      if (!d.isString()) {
        EXPECT_NE(part.target(d), -2) << "page " << i;  // an explicit one leads to a copy or nowhere
        continue;
      }
      QPDFObjectHandle theirs;
      ASSERT_TRUE(names.findObject(d.getUTF8Value(), theirs)) << d.getUTF8Value();
      if (theirs.isDictionary()) theirs = theirs.getKey("/D");
      const auto at = index.find(theirs.getArrayItem(0).getObjGen());
      ASSERT_NE(at, index.end()) << d.getUTF8Value();
      const bool kept = at->second < 100;
      (kept ? within : beyond) += 1;
      EXPECT_EQ(part.target(d), kept ? at->second : -1) << "page " << i << " " << d.getUTF8Value();
    }
  }
  EXPECT_GT(within, 50);
  EXPECT_GT(beyond, 50);
}

// A program that ends right after a range of a large manual and the close of its document,
// while the releaser is still freeing the one and has not begun the other, ends cleanly.
TEST(QpdfBridgeDeathTest, EndingWhileALargeManualIsFreedEndsCleanly) {
  const std::string path = "/usr/share/R/doc/manual/fullrefman.pdf";
  if (!std::filesystem::exists(path)) GTEST_SKIP() << path << " is not installed";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const qb::Bytes in = bytes_of(test::read_file(path));
        std::unique_ptr<IDocument> doc = open_bytes(in);
        const bool opened = doc && doc->page_count() > 100;
        qb::Bytes out;
        const bool made = extract_range(in, "", 0, 99, out);
        doc.reset();
        std::exit(opened && made && !out.empty() ? 0 : 3);
      },
      ::testing::ExitedWithCode(0), "");
}

// Sheets drawn from pages that share one content stream (each in its own box) and from a page
// whose content is split over two streams.
TEST(QpdfBridge, NupDrawsSharedAndSplitContentInEveryCell) {
  const std::vector<std::string> objs{
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [4 0 R 5 0 R 6 0 R] /Count 3 /Resources << /Font << /F1 3 0 R >> >> >>",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 500] /Contents 7 0 R >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Contents 7 0 R >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 500] /Contents [8 0 R 9 0 R] >>",
      stream("BT /F1 12 Tf 20 400 Td (shared) Tj ET"),
      stream("BT /F1 12 Tf 20 400 Td"),
      stream("(split) Tj ET"),
  };
  qb::Bytes sheets;
  ASSERT_TRUE(qb::nup(bytes_of(test::build_pdf(objs)), "", 3, 1, 612, 792, sheets));
  auto s = open_bytes(sheets);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(s->page_count(), 1);
  std::vector<std::pair<int, std::string>> cells;
  double height[3] = {};
  for (const TextRun& run : s->extract_text(0).runs) {
    std::string text = run.text;
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    const int cell = static_cast<int>(run.left / 204);
    cells.push_back({cell, text});
    if (cell >= 0 && cell < 3) height[cell] = run.top - run.bottom;
  }
  std::sort(cells.begin(), cells.end());
  EXPECT_EQ(cells, (std::vector<std::pair<int, std::string>>{{0, "shared"}, {1, "shared"}, {2, "split"}}));
  // Each page is scaled to its cell by its own box: the larger one is drawn smaller.
  EXPECT_GT(height[0], 1.5 * height[1]);
}

TEST(QpdfBridge, EncryptedInputGivesEncryptedOutput) {
  const qb::Bytes locked = bytes_of(test::qpdf_encrypt(test::text_pdf({"a", "b", "c"}), "pw", "owner"));
  ASSERT_FALSE(locked.empty());
  qb::Bytes moved, merged, range, sheets;
  ASSERT_TRUE(qb::move_page(locked, "pw", 2, 0, moved));
  ASSERT_TRUE(qb::merge(locked, "owner", test::as_bytes(test::text_pdf({"x"})), 1, merged));
  ASSERT_TRUE(extract_range(locked, "pw", 1, 2, range));
  ASSERT_TRUE(qb::nup(locked, "pw", 2, 2, 612, 792, sheets));
  const struct {
    const char* name;
    const qb::Bytes* bytes;
    std::vector<std::string> pages;
  } table[] = {
      {"move", &moved, {"c", "a", "b"}},
      {"merge", &merged, {"a", "x", "b", "c"}},
      {"range", &range, {"b", "c"}},
      {"nup", &sheets, {"a bc"}},  // PDFium's space for the gap between a and b on one row
  };
  for (const auto& row : table) {
    EXPECT_EQ(open_bytes(*row.bytes), nullptr) << row.name;
    auto d = open_bytes(*row.bytes, "pw");
    ASSERT_NE(d, nullptr) << row.name;
    EXPECT_TRUE(d->metadata().encrypted) << row.name;
    EXPECT_EQ(texts(*d), row.pages) << row.name;
  }
}

}  // namespace
