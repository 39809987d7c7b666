// Search, ranking, extraction and compare over real PDFs read by the engine.
#include <map>

#include <gtest/gtest.h>

#include "common/fixtures.h"
#include "core/diff.h"
#include "core/extract.h"
#include "core/rank.h"
#include "core/search.h"

using namespace quorvel;

namespace {

std::unique_ptr<IDocument> open_pdf(const std::string& bytes) {
  static auto engine = make_engine(EngineKind::Pdfium);
  return engine->open(test::as_bytes(bytes), "");
}

std::string page_text(const IDocument& doc, int page) {
  std::string text;
  for (const TextRun& run : doc.extract_text(page).runs) {
    if (!text.empty()) text += '\n';
    text += run.text;
  }
  return text;
}

TEST(SearchPdf, HitsHaveBoxesInsideTheirRun) {
  auto doc = open_pdf(test::text_pdf({"nothing to see", "pay the invoice, then pay again", "Pay later"}));
  ASSERT_NE(doc, nullptr);
  const auto hits = search::search_document(*doc, "pay", search::Options{false, true, false}, 100);
  ASSERT_EQ(hits.size(), 3u);
  EXPECT_EQ(hits[0].page, 1);
  EXPECT_EQ(hits[1].page, 1);
  EXPECT_EQ(hits[2].page, 2);
  const TextPage page = doc->extract_text(1);
  const TextRun& run = page.runs[hits[1].run];
  EXPECT_EQ(run.text.substr(hits[1].offset, 3), "pay");
  // Text is drawn at (72, 720) in 12-point type: the second hit lies right of the first, on the line.
  EXPECT_TRUE(hits[0].chars.empty());
  EXPECT_GE(hits[0].left, 71.0);
  EXPECT_GT(hits[1].left, hits[0].right);
  EXPECT_GT(hits[0].top, hits[0].bottom);
  EXPECT_GT(hits[0].top, 715.0);
  EXPECT_LT(hits[0].bottom, 735.0);
  EXPECT_LE(hits[1].right, run.right + 0.5);
}

// Pages turned round (/Rotate) whose text is drawn turned the other way, so that it stands
// upright on screen, each word placed on its own as the text layer of a scanned page does: in
// the page's own space the lines run right to left, or up or down, and PDFium gives each word as
// a piece (on a page turned a quarter, last word first). They read as lines in order, and a
// phrase is found; lines drawn whole on a page turned a quarter stay apart.
TEST(SearchPdf, PagesTurnedRoundReadTheirLinesWhole) {
  const std::vector<std::string> lines = {"This agreement hereby states that both parties agree", "second line"};
  // Helvetica's widths of the letters used, in thousandths: each word starts where the one
  // before and its space end.
  const std::map<char, int> width{{'T', 611}, {'h', 556}, {'i', 222}, {'s', 500}, {'a', 556}, {'g', 556},
                                  {'r', 333}, {'e', 556}, {'m', 833}, {'n', 556}, {'t', 278}, {'b', 556},
                                  {'o', 556}, {'p', 556}, {'y', 500}, {'c', 500}, {'d', 556}, {'l', 222},
                                  {' ', 278}};
  struct Case {
    const char* what;
    int rotate;
    const char* cm;  // draws the text turned back
    bool by_word;
  } cases[] = {
      {"turned half round, word by word", 180, "-1 0 0 -1 612 792", true},
      {"turned a quarter clockwise, word by word", 90, "0 1 -1 0 612 0", true},
      {"turned a quarter anticlockwise, word by word", 270, "0 -1 1 0 0 792", true},
      {"turned a quarter clockwise, a line at a time", 90, "0 1 -1 0 612 0", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string content = std::string("q ") + c.cm + " cm BT /F1 12 Tf ";
    double y = 500;
    for (const std::string& line : lines) {
      if (!c.by_word) content += "1 0 0 1 72 " + std::to_string(y) + " Tm (" + line + ") Tj ";
      double x = 72;
      for (size_t at = 0; c.by_word && at < line.size();) {
        size_t end = line.find(' ', at);
        if (end == std::string::npos) end = line.size();
        const std::string word = line.substr(at, end - at);
        content += "1 0 0 1 " + std::to_string(x) + " " + std::to_string(y) + " Tm (" + word + " ) Tj ";
        for (char ch : word + " ") x += width.at(ch) * 12.0 / 1000;
        at = end + 1;
      }
      y -= 14;
    }
    content += "ET Q";
    auto doc = open_pdf(test::build_pdf({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Rotate " + std::to_string(c.rotate) +
            " /Resources << /Font << /F1 4 0 R >> >> /Contents 5 0 R >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
        "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
    }));
    ASSERT_NE(doc, nullptr);
    const TextPage page = doc->extract_text(0);
    ASSERT_EQ(page.runs.size(), 2u) << page_text(*doc, 0);
    EXPECT_EQ(page.runs[0].text.rfind(lines[0], 0), 0u) << page.runs[0].text;
    EXPECT_EQ(page.runs[1].text.rfind(lines[1], 0), 0u) << page.runs[1].text;
    const auto hits = search::search_document(*doc, "agreement hereby states", {}, 10);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(page.runs[hits[0].run].text.substr(hits[0].offset, hits[0].length), "agreement hereby states");
    // Each character's box stays with its text, in order, however the pieces were put together.
    for (const TextRun& run : page.runs) {
      for (size_t k = 0; k < run.chars.size(); ++k) {
        ASSERT_LT(run.chars[k].offset, run.text.size());
        if (k > 0) {
          EXPECT_LT(run.chars[k - 1].offset, run.chars[k].offset);
        }
      }
    }
  }
}

TEST(SearchPdf, RedactionBoxesRankingAndCompare) {
  auto doc = open_pdf(test::text_pdf({"Contact a.b@example.com on 01.02.2024", "budget budget", "budget"}));
  ASSERT_NE(doc, nullptr);
  const auto entities = extract::extract_entities(page_text(*doc, 0));
  ASSERT_EQ(entities.size(), 2u);
  EXPECT_EQ(entities[0].value, "a.b@example.com");
  EXPECT_EQ(entities[1].value, "01.02.2024");
  const auto boxes = extract::pii_rects(doc->extract_text(0), {entities[0].value, entities[1].value});
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_LT(boxes[0].x1, boxes[1].x0);  // the address stands before the date
  EXPECT_GT(boxes[0].y1, boxes[0].y0);

  const auto ranked = search::rank_pages(*doc, "budget", 5);
  ASSERT_EQ(ranked.size(), 2u);
  EXPECT_EQ(ranked[0].page, 1);
  EXPECT_EQ(ranked[1].page, 2);

  auto other = open_pdf(test::text_pdf({"Contact a.b@example.com on 01.02.2024", "budget cut"}));
  ASSERT_NE(other, nullptr);
  const auto diffs = diff::compare_documents(*doc, *other);
  ASSERT_EQ(diffs.size(), 3u);
  EXPECT_FALSE(diffs[0].changed);
  EXPECT_EQ(diffs[1].added, 1);
  EXPECT_EQ(diffs[1].removed, 1);
  EXPECT_EQ(diffs[2].removed, 1);
  EXPECT_EQ(diffs[2].added, 0);
}

}  // namespace
