// Edits of files whose objects live in object streams, written again one object at a time: the
// removed text is nowhere in the copy, not in an object stream either, the copy is a whole file
// that qpdf reads without repairs, and files out of the ordinary go the ordinary way.
#define POINTERHOLDER_TRANSITION 4
#include <gtest/gtest.h>

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include <set>

#include "core/extract.h"
#include "core/pii_redaction.h"
#include "core/pdfium/qpdf_internal.h"
#include "core/pdfium/qpdf_lean.h"
#include "test_edit_support.h"

using namespace quorvel;
using namespace quorvel::test;
using annot::Rect;

namespace {

const std::string kSecret = "SECRET-4711";
const std::string kMail = "ivan.petrov@example.org";

// `pdf` with every object that may go into an object stream in one, as qpdf writes it.
std::string with_object_streams(const std::string& pdf, const std::vector<std::string>& extra = {}) {
  TempDir dir;
  write_file(dir.file("in.pdf"), pdf);
  std::vector<std::string> argv{"qpdf", "--object-streams=generate"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  argv.push_back(dir.file("in.pdf"));
  argv.push_back(dir.file("out.pdf"));
  if (run_program(argv) != 0) return {};
  return read_file(dir.file("out.pdf"));
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Neither the text nor its hex form in the file's bytes, nor in any object of it once its
// streams are uncompressed (unreferenced objects kept).
void expect_gone(const std::string& path, const std::string& text) {
  const std::string bytes = read_file(path);
  EXPECT_EQ(bytes.find(text), std::string::npos);
  const std::string qdf = qdf_text(path);
  ASSERT_FALSE(qdf.empty());
  EXPECT_EQ(qdf.find(text), std::string::npos);
  EXPECT_EQ(qdf.find(hex_of(text)), std::string::npos);
  EXPECT_EQ(qdf.find(lower(hex_of(text))), std::string::npos);
}

std::string link(const std::string& rect, const std::string& uri) {
  return "<< /Type /Annot /Subtype /Link /Rect [" + rect + "] /Border [0 0 0] /A << /S /URI /URI (" + uri + ") >> >>";
}

// Two pages: a value, an address and links naming them on the first, a page that keeps its text
// and its own link on the second; the links and the catalog end up in object streams.
std::string two_page_pdf() {
  const std::string first = "BT /F1 12 Tf 72 720 Td (Name: " + kSecret + ") Tj 0 -20 Td (Mail: " + kMail +
                            ") Tj 0 -20 Td (kept line) Tj ET";
  return build_pdf({
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> >> "
      "/Contents 6 0 R /Annots [8 0 R 9 0 R 11 0 R] >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> >> "
      "/Contents 7 0 R /Annots [10 0 R] >>",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
      stream_object(first),
      stream_object("BT /F1 12 Tf 72 720 Td (Second page) Tj ET"),
      link("110 716 200 732", "https://example.org/" + kSecret),
      link("300 300 400 320", "mailto:" + kSecret + "@example.org"),
      link("72 716 160 732", "https://example.org/other"),
      link("110 696 300 712", "mailto:" + kMail),
  });
}

// Blacks out the secret on the first page of `pdf` and saves the copy to `out`, which qpdf must
// find sound; gives the redacted document, null when it could not be opened or saved.
std::unique_ptr<IDocument> redact_secret(const std::string& pdf, const std::string& out) {
  auto doc = open_pdf(pdf);
  if (!doc) {
    ADD_FAILURE() << "not opened";
    return nullptr;
  }
  const std::vector<Rect> boxes = extract::pii_rects(doc->extract_text(0), {kSecret});
  EXPECT_EQ(boxes.size(), 1u);
  EXPECT_EQ(doc->redact(0, boxes), 1);
  if (!doc->save_as(out, {})) {
    ADD_FAILURE() << "not saved";
    return nullptr;
  }
  EXPECT_TRUE(qpdf_check(out));
  return doc;
}

}  // namespace

TEST(LeanRewrite, RedactionLeavesNothingInObjectStreams) {
  // A linearized file holds two cross-reference sections and objects nothing in the page tree
  // names; the copy has neither.
  for (const std::vector<std::string>& extra : {std::vector<std::string>{}, std::vector<std::string>{"--linearize"}}) {
    SCOPED_TRACE(extra.empty() ? "object streams" : "linearized");
    const std::string pdf = with_object_streams(two_page_pdf(), extra);
    ASSERT_FALSE(pdf.empty());
    ASSERT_NE(pdf.find("/ObjStm"), std::string::npos);
    // Laid out, every object reads alone, as the file has it.
    qpdf_bridge::Bytes in(pdf.begin(), pdf.end()), laid;
    int first_spare = 0;
    ASSERT_TRUE(qpdf_bridge::lay_out_objects(in, laid, first_spare, 8));
    EXPECT_TRUE(qpdf_bridge::reads_cleanly(laid));

    TempDir dir;
    auto doc = redact_secret(pdf, dir.file("out.pdf"));
    ASSERT_TRUE(doc);
    expect_gone(dir.file("out.pdf"), kSecret);
    const std::string out = read_file(dir.file("out.pdf"));
    // A whole file, its objects still in object streams: no section of an earlier revision.
    EXPECT_NE(out.find("/ObjStm"), std::string::npos);
    EXPECT_EQ(out.find("/Prev"), std::string::npos);
    EXPECT_EQ(out.find("/Linearized"), std::string::npos);
    EXPECT_EQ(out.find("%%EOF"), out.rfind("%%EOF"));
    auto copy = open_file(dir.file("out.pdf"));
    ASSERT_TRUE(copy);
    ASSERT_EQ(copy->page_count(), 2);
    EXPECT_EQ(page_text(*copy, 0), page_text(*doc, 0));
    EXPECT_NE(page_text(*copy, 0).find("kept line"), std::string::npos);
    EXPECT_EQ(page_text(*copy, 1), "Second page");
    ASSERT_EQ(copy->links(0).size(), 1u);
    EXPECT_EQ(copy->links(0)[0].uri, "mailto:" + kMail);
    ASSERT_EQ(copy->links(1).size(), 1u);
    EXPECT_EQ(copy->links(1)[0].uri, "https://example.org/other");
  }
}

TEST(LeanRewrite, PersonalDataAndReplacementOnAFileWithObjectStreams) {
  const std::string pdf = with_object_streams(two_page_pdf());
  ASSERT_FALSE(pdf.empty());
  TempDir dir;
  {
    auto doc = open_pdf(pdf);
    ASSERT_TRUE(doc);
    const extract::RedactionOutcome o = extract::redact_personal_data(*doc);
    ASSERT_TRUE(o.done());
    EXPECT_GT(o.count, 0);
    ASSERT_TRUE(doc->save_as(dir.file("pii.pdf"), {}));
    EXPECT_TRUE(qpdf_check(dir.file("pii.pdf")));
    expect_gone(dir.file("pii.pdf"), kMail);
  }
  {
    auto doc = open_pdf(pdf);
    ASSERT_TRUE(doc);
    const std::map<int, TextReplacement> done = doc->replace_text_everywhere({0, 1}, "page", "leaf");
    ASSERT_TRUE(done.count(1));
    EXPECT_EQ(done.at(1).replaced, 1);
    ASSERT_TRUE(doc->save_as(dir.file("replaced.pdf"), {}));
    EXPECT_TRUE(qpdf_check(dir.file("replaced.pdf")));
    expect_gone(dir.file("replaced.pdf"), "Second page");
    auto copy = open_file(dir.file("replaced.pdf"));
    ASSERT_TRUE(copy);
    EXPECT_EQ(page_text(*copy, 1), "Second leaf");
    EXPECT_NE(page_text(*copy, 0).find(kSecret), std::string::npos);
  }
}

TEST(LeanRewrite, FilesTakenAsTheyAre) {
  const std::string plain = two_page_pdf();
  const std::string streams = with_object_streams(plain);
  std::string torn = streams;
  // The last cross-reference section's place lost: qpdf repairs the file on opening.
  const size_t at = torn.rfind("startxref");
  ASSERT_NE(at, std::string::npos);
  torn.replace(at, std::string("startxref").size(), "startxrex");
  struct Case {
    const char* name;
    std::string pdf;
    bool readable;  // whether the ordinary way can edit it
  } cases[] = {
      {"no object streams", plain, true},
      {"encrypted", with_object_streams(plain, {"--encrypt", "", "owner", "256", "--"}), true},
      {"repaired on opening", torn, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.pdf.empty());
    qpdf_bridge::Bytes in(c.pdf.begin(), c.pdf.end()), laid;
    int first_spare = 0;
    EXPECT_FALSE(qpdf_bridge::lay_out_objects(in, laid, first_spare, 8));
    EXPECT_TRUE(laid.empty());
    if (!c.readable) continue;
    // The ordinary way redacts them all the same.
    TempDir dir;
    ASSERT_TRUE(redact_secret(c.pdf, dir.file("out.pdf"))) << c.name;
    if (std::string(c.name) != "encrypted") expect_gone(dir.file("out.pdf"), kSecret);
  }
}

TEST(LeanRewrite, NewObjectsPastTheSparesKeepNumbersOfTheirOwn) {
  const std::string pdf = with_object_streams(two_page_pdf());
  ASSERT_FALSE(pdf.empty());
  qpdf_bridge::Bytes in(pdf.begin(), pdf.end()), laid, out;
  int first_spare = 0;
  ASSERT_TRUE(qpdf_bridge::lay_out_objects(in, laid, first_spare, 1));
  QPDF q;
  qpdf_bridge::open(q, laid, "");
  {
    qpdf_bridge::SpareObjects spares(q, first_spare, 1);
    // The one spare, then a stream qpdf numbers, then a dictionary after both.
    QPDFObjectHandle made = QPDFObjectHandle::newArray();
    made.appendItem(qpdf_bridge::new_stream(&q, "first"));
    made.appendItem(qpdf_bridge::new_stream(&q, "second"));
    QPDFObjectHandle dict = QPDFObjectHandle::newDictionary();
    dict.replaceKey("/Mark", QPDFObjectHandle::newInteger(7));
    made.appendItem(qpdf_bridge::new_indirect(q, dict));
    EXPECT_EQ(made.getArrayItem(0).getObjGen().getObj(), first_spare);
    std::set<int> numbers;
    for (int i = 0; i < 3; ++i) numbers.insert(made.getArrayItem(i).getObjGen().getObj());
    EXPECT_EQ(numbers.size(), 3u);
    q.getRoot().replaceKey("/Made", made);
    ASSERT_TRUE(qpdf_bridge::write_lean(q, laid, {q.getRoot().getObjGen()}, true, out));
  }
  QPDF back;
  qpdf_bridge::open(back, out, "");
  EXPECT_FALSE(back.anyWarnings());
  QPDFObjectHandle made = back.getRoot().getKey("/Made");
  ASSERT_TRUE(made.isArray());
  ASSERT_EQ(made.getArrayNItems(), 3);
  EXPECT_EQ(made.getArrayItem(0).getStreamData()->getSize(), 5u);
  EXPECT_EQ(made.getArrayItem(1).getStreamData()->getSize(), 6u);
  EXPECT_EQ(made.getArrayItem(2).getKey("/Mark").getIntValue(), 7);
  EXPECT_EQ(QPDFPageDocumentHelper(back).getAllPages().size(), 2u);
}

TEST(LeanRewrite, ALinkTwoPagesShareIsReadOnBoth) {
  // One annotation object on both pages names the address that the first page shows: the
  // reading lets each link go once read, and must still find it on the second page, whose copy
  // would otherwise keep the address.
  const std::string pdf = with_object_streams(build_pdf({
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> >> "
      "/Contents 6 0 R /Annots [8 0 R] >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> >> "
      "/Contents 7 0 R /Annots [8 0 R] >>",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
      stream_object("BT /F1 12 Tf 72 720 Td (Mail: " + kMail + ") Tj ET"),
      stream_object("BT /F1 12 Tf 72 720 Td (Second page) Tj ET"),
      link("300 300 400 320", "mailto:" + kMail),
  }));
  ASSERT_FALSE(pdf.empty());
  auto doc = open_pdf(pdf);
  ASSERT_TRUE(doc);
  const extract::RedactionOutcome o = extract::redact_personal_data(*doc);
  EXPECT_EQ(o.unredacted, 1);
}

TEST(LeanRewrite, AnObjectWrittenEarlierStaysNamedByWhatIsWrittenAfterIt) {
  // The font goes out (and is let go) before the second page's own resources object, which names
  // it: the copy must still name it there, as a form's appearance names the page's font.
  const std::string pdf = with_object_streams(build_pdf({
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> >> /Contents 6 0 R >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources 8 0 R /Contents 7 0 R >>",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
      stream_object("BT /F1 12 Tf 72 720 Td (one) Tj ET"),
      stream_object("BT /F1 12 Tf 72 720 Td (two) Tj ET"),
      "<< /Font << /F1 5 0 R >> >>",
  }));
  ASSERT_FALSE(pdf.empty());
  qpdf_bridge::Bytes in(pdf.begin(), pdf.end()), laid, out;
  int first_spare = 0;
  ASSERT_TRUE(qpdf_bridge::lay_out_objects(in, laid, first_spare, 0));
  QPDF q;
  qpdf_bridge::open(q, laid, "");
  for (bool object_streams : {true, false}) {
    ASSERT_TRUE(qpdf_bridge::write_lean(q, laid, {}, object_streams, out));
    QPDF back;
    qpdf_bridge::open(back, out, "");
    std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(back).getAllPages();
    ASSERT_EQ(pages.size(), 2u);
    for (QPDFPageObjectHelper& page : pages)
      EXPECT_TRUE(page.getObjectHandle().getKey("/Resources").getKey("/Font").getKey("/F1").isDictionary())
          << "object streams: " << object_streams;
  }
}
