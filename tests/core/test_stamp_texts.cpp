// Texts stamped over many pages in one pass (page numbers, Bates numbers): drawn in an embedded
// font whatever their script, read back by PDFium and poppler as typed, the pages' own content
// left as it was.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/raster.h"
#include "test_edit_support.h"

using namespace quorvel;
using namespace quorvel::test;
using Stamp = IDocument::TextStamp;

namespace {

const std::string kPrefix = "\xD0\x94\xD0\x95\xD0\x9B\xD0\x9E-";  // ДЕЛО-

std::string body_pages(int n, const std::string& extra = "") {
  std::vector<PageSpec> pages;
  for (int i = 0; i < n; ++i) {
    PageSpec p;
    p.content = "BT /F1 24 Tf 72 600 Td (Body" + std::to_string(i + 1) + ") Tj ET 0 0 1 rg 100 300 200 100 re f";
    p.extra = extra;
    pages.push_back(p);
  }
  return make_pdf(pages);
}

// poppler's text of a page in content order, where its layout would drop the blanks of a
// short line such as "1 / 3" whatever the font.
std::string poppler_raw(const std::string& path, int page) {
  TempDir dir;
  const std::string n = std::to_string(page + 1);
  if (run_program({"pdftotext", "-raw", "-f", n, "-l", n, "-enc", "UTF-8", path, dir.file("t.txt")}) != 0) return {};
  return read_file(dir.file("t.txt"));
}

std::vector<CharBox> chars_of(const IDocument& doc, int page) {
  std::vector<CharBox> out;
  for (const TextRun& r : doc.extract_text(page).runs) out.insert(out.end(), r.chars.begin(), r.chars.end());
  return out;
}


// Two pages as TeX writes manuals: the tree, the pages and their resources in an object stream
// with a cross-reference stream. With `length_inside`, the length of the first page's content
// sits in that object stream too, so that reading the content makes qpdf parse the whole object
// stream again in the middle of the stamping.
std::string object_stream_pdf(bool length_inside) {
  const std::string c1 = "BT /F1 24 Tf 72 600 Td (Body1) Tj ET", c2 = "BT /F1 24 Tf 72 600 Td (Body2) Tj ET";
  const auto stream = [](const std::string& length, const std::string& data) {
    return "<< /Length " + length + " >>\nstream\n" + data + "\nendstream";
  };
  return test::object_stream_pdf(
      {"<< /Type /Catalog /Pages 2 0 R >>",
       "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 612 792] >>",
       "<< /Type /Page /Parent 2 0 R /Resources 5 0 R /Contents 7 0 R >>",
       "<< /Type /Page /Parent 2 0 R /Contents 8 0 R "
       "/Resources << /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >> >>",
       "<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >>",
       std::to_string(c1.size()),
       stream(length_inside ? "6 0 R" : std::to_string(c1.size()), c1),
       stream(std::to_string(c2.size()), c2)},
      {false, true, true, true, true, true, false, false});
}

}  // namespace

TEST(StampTexts, BatesAndPageNumbersReadBackAsTypedAndNothingElseChanges) {
  if (!have_dejavu()) GTEST_SKIP() << "no DejaVu font";
  TempDir dir;
  const std::string source = body_pages(3);
  ASSERT_TRUE(write_file(dir.file("in.pdf"), source));
  auto doc = open_pdf(source);
  ASSERT_TRUE(doc);
  std::vector<Stamp> stamps;
  for (int i = 0; i < 3; ++i) {
    stamps.push_back({i, kPrefix + "00000" + std::to_string(i + 1), 9.0, 0, 0, 0, 255, 480, 18, 0});
    stamps.push_back({i, std::to_string(i + 1) + " / 3", 10.0, 0, 0, 0, 255, 290, 18, 0});
  }
  EXPECT_EQ(doc->stamp_texts(stamps), 6);
  ASSERT_TRUE(doc->save_as(dir.file("out.pdf"), {}));
  EXPECT_TRUE(qpdf_check(dir.file("out.pdf")));
  auto copy = open_file(dir.file("out.pdf"));
  ASSERT_TRUE(copy);
  ASSERT_EQ(copy->page_count(), 3);
  for (int i = 0; i < 3; ++i) {
    const std::string n = std::to_string(i + 1);
    for (const std::string& text : {poppler_raw(dir.file("out.pdf"), i), page_text(*copy, i)}) {
      EXPECT_NE(text.find(kPrefix + "00000" + n), std::string::npos) << text;
      EXPECT_NE(text.find(n + " / 3"), std::string::npos) << text;
      EXPECT_NE(text.find("Body" + n), std::string::npos) << text;
    }
    // Only the foot of the page, where the stamps are, may change.
    const Raster before = render_poppler(dir.file("in.pdf"), i), after = render_poppler(dir.file("out.pdf"), i);
    EXPECT_EQ(differing_outside(before, after, 792, [](double, double y) { return y < 32; }), 0);
    EXPECT_GT(after.inked(470, 10, 600, 30), before.inked(470, 10, 600, 30) + 20);
  }
}

TEST(StampTexts, PlacedInPageSpaceAlongTheAngleWithColourAndOpacity) {
  if (!have_dejavu()) GTEST_SKIP() << "no DejaVu font";
  TempDir dir;
  // The crop box moves page space away from user space.
  auto doc = open_pdf(body_pages(2, "/CropBox [40 50 572 742]"));
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->stamp_texts({{0, "HHHH", 20, 0, 0, 0, 255, 100, 200, 0},
                              {1, "HHHH", 20, 0, 0, 0, 255, 300, 100, 90},
                              {1, "MMMM", 60, 0, 0, 255, 128, 100, 400, 0}}),
            3);
  const std::vector<CharBox> flat = chars_of(*doc, 0);
  ASSERT_EQ(flat.size(), 9u);  // Body1 and the stamp
  const CharBox& h = flat[5];
  EXPECT_NEAR(std::min(h.bottom, h.top), 200, 1.0);
  EXPECT_NEAR(h.left, 100, 2.5);

  std::vector<CharBox> up;
  for (const CharBox& c : chars_of(*doc, 1)) {
    if (std::max(c.left, c.right) <= 300.5 && std::min(c.left, c.right) >= 270 && c.top < 300) up.push_back(c);
  }
  ASSERT_EQ(up.size(), 4u);
  EXPECT_NEAR(std::min(up[0].bottom, up[0].top), 100, 2.5);
  for (size_t i = 1; i < up.size(); ++i)
    EXPECT_GT(std::min(up[i].bottom, up[i].top), std::min(up[i - 1].bottom, up[i - 1].top) + 5);

  ASSERT_TRUE(doc->save_as(dir.file("out.pdf"), {}));
  // Half-transparent blue over white, in both readers.
  auto copy = open_file(dir.file("out.pdf"));
  ASSERT_TRUE(copy);
  for (const Raster& r : {render_pdfium(*copy, 1), render_poppler(dir.file("out.pdf"), 1)}) {
    ASSERT_GT(r.width, 0);
    int half = 0;
    for (int x = 100; x < 300; ++x) {
      const uint8_t* p = r.at(x, 420);
      half += std::abs(p[0] - 128) < 30 && std::abs(p[1] - 128) < 30 && p[2] > 225;
    }
    EXPECT_GT(half, 20);
  }
}

// Pages in object streams are read one by one; where qpdf reads their stream again meanwhile,
// the stamping starts over the ordinary way. Either way every page is stamped once.
TEST(StampTexts, PagesInObjectStreamsAreStampedEvenWhereQpdfRereadsThem) {
  if (!have_dejavu()) GTEST_SKIP() << "no DejaVu font";
  for (const bool length_inside : {false, true}) {
    SCOPED_TRACE(length_inside ? "length in the object stream" : "length written out");
    TempDir dir;
    auto doc = open_pdf(object_stream_pdf(length_inside));
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->stamp_texts({{0, "1 / 2", 10, 0, 0, 0, 255, 290, 18, 0}, {1, "2 / 2", 10, 0, 0, 0, 255, 290, 18, 0}}), 2);
    ASSERT_TRUE(doc->save_as(dir.file("out.pdf"), {}));
    EXPECT_TRUE(qpdf_check(dir.file("out.pdf")));
    EXPECT_EQ(read_file(dir.file("out.pdf")).find("QvLone"), std::string::npos);
    auto copy = open_file(dir.file("out.pdf"));
    ASSERT_TRUE(copy);
    ASSERT_EQ(copy->page_count(), 2);
    for (int i = 0; i < 2; ++i) {
      const std::string n = std::to_string(i + 1);
      for (const std::string& text : {poppler_raw(dir.file("out.pdf"), i), page_text(*copy, i)}) {
        EXPECT_NE(text.find("Body" + n), std::string::npos) << text;
        EXPECT_NE(text.find(n + " / 2"), std::string::npos) << text;
        EXPECT_EQ(text.find((i ? "1" : "2") + std::string(" / 2")), std::string::npos) << text;
      }
    }
  }
}

TEST(StampTexts, EncryptedDocumentStaysEncrypted) {
  if (!have_dejavu()) GTEST_SKIP() << "no DejaVu font";
  TempDir dir;
  auto doc = open_pdf(qpdf_encrypt(body_pages(2), "user", "owner"), "user");
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->stamp_texts({{0, kPrefix + "1", 9, 0, 0, 0, 255, 400, 18, 0}, {1, kPrefix + "2", 9, 0, 0, 0, 255, 400, 18, 0}}), 2);
  ASSERT_TRUE(doc->save_as(dir.file("out.pdf"), {}));
  EXPECT_FALSE(open_file(dir.file("out.pdf")));
  auto copy = open_file(dir.file("out.pdf"), "user");
  ASSERT_TRUE(copy);
  EXPECT_NE(page_text(*copy, 1).find(kPrefix + "2"), std::string::npos);
}

TEST(StampTexts, NothingDrawnLeavesTheDocument) {
  auto doc = open_pdf(body_pages(1));
  ASSERT_TRUE(doc);
  const uint64_t revision = doc->revision();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(doc->stamp_texts({}), 0);
  EXPECT_EQ(doc->stamp_texts({{1, "x", 9, 0, 0, 0, 255, 10, 10, 0},
                              {0, "", 9, 0, 0, 0, 255, 10, 10, 0},
                              {0, "x", 9, 0, 0, 0, 255, 10, nan, 0},
                              {0, "x", 0, 0, 0, 0, 255, 10, 10, 0}}),
            0);
  // A character no installed font holds, and a stop asked for by the caller.
  EXPECT_EQ(doc->stamp_texts({{0, "\xF4\x8F\xBF\xBD", 9, 0, 0, 0, 255, 10, 10, 0}}), 0);
  EXPECT_EQ(doc->stamp_texts({{0, "x", 9, 0, 0, 0, 255, 10, 10, 0}}, [](int) { return false; }), 0);
  EXPECT_EQ(doc->revision(), revision);
  EXPECT_EQ(page_text(*doc, 0), "Body1");
}
