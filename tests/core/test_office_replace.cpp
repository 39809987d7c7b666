// Replacement on documents that office producers wrote (tests/data/office, made by its script):
// their fonts are subsets that hold only the letters the page shows, so a new letter is drawn in
// the same family from the system, or in one like it, embedded with what readers need.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "core/pdfium/system_fonts.h"
#include "test_edit_support.h"

using namespace quorvel;
using namespace quorvel::test;

namespace {

std::string office(const std::string& name) {
  const char* dir = std::getenv("QUORVEL_TEST_DATA");
  return std::string(dir ? dir : "tests/data") + "/office/" + name;
}

int count_of(const std::string& text, const std::string& word) {
  int n = 0;
  for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
  return n;
}

std::string saved_text(IDocument& doc, const TempDir& dir) {
  if (!doc.save_as(dir.file("out.pdf"), {})) return "(not saved)";
  return pdftotext(dir.file("out.pdf"), 0);
}

}  // namespace

// Every occurrence on the page, in the body, a bold heading, a table cell, the header and the
// footer, each read back by poppler.
TEST(OfficeReplace, LettersThePageLacksAreDrawnInASystemFace) {
  const struct {
    const char* file;
    const char* find;
    const char* with;
  } cases[] = {
      // Upper case: the subsets hold few capitals.
      {"lo_contract_ru.pdf", "поставки", "ПОСТАВКИ"},
      {"chromium_invoice_ru.pdf", "поставки", "ПОСТАВКИ"},
      {"cairo_letter_ru.pdf", "поставки", "ПОСТАВКИ"},
      {"gs_contract_ru.pdf", "поставки", "ПОСТАВКИ"},
      {"qt_order_ru.pdf", "поставки", "ПОСТАВКИ"},
      {"lo_letter_en.pdf", "supply", "SUPPLY"},
      {"chromium_invoice_en.pdf", "supply", "SUPPLY"},
      // Letters no word of the page has (щ, ф, ю, ж, э), in a shorter word.
      {"lo_contract_ru.pdf", "поставки", "щёфюжэ"},
      {"chromium_invoice_ru.pdf", "Насос", "Фьюжн"},
      {"xelatex_price_ru.pdf", "Насос", "Фьюжн"},
      {"qt_order_ru.pdf", "Насос", "Фьюжн"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + ": " + c.find + " → " + c.with);
    const std::string path = office(c.file);
    const std::string before = pdftotext(path, 0);
    const int found = count_of(before, c.find);
    ASSERT_GT(found, 0);
    auto doc = open_file(path);
    ASSERT_TRUE(doc);
    const std::map<int, TextReplacement> done = doc->replace_text_everywhere({0}, c.find, c.with);
    ASSERT_TRUE(done.count(0));
    const TextReplacement& r = done.at(0);
    EXPECT_EQ(r.left(), 0) << "missing glyphs " << r.missing_glyphs << " no room " << r.no_room;
    EXPECT_EQ(r.replaced, found);
    // The documents' own families are installed: nothing is drawn in another one.
    EXPECT_TRUE(r.substitutes.empty());
    TempDir dir;
    const std::string after = saved_text(*doc, dir);
    EXPECT_EQ(count_of(after, c.find), 0) << after;
    EXPECT_EQ(count_of(after, c.with), found + count_of(before, c.with)) << after;
    EXPECT_TRUE(qpdf_check(dir.file("out.pdf")));
  }
}

// The order faces are looked for in: the family itself, one made to its metrics, one of its kind;
// always in the weight and slant asked for, and only a face that holds every letter.
TEST(OfficeReplace, SystemFacesAreChosenByFamilyThenMetricsThenKind) {
  const struct {
    fonts::Wanted wanted;
    std::u32string chars;
    const char* family;  // empty: none
    bool same;
  } cases[] = {
      {{"LiberationSerif-Bold", true, false, true, false}, U"ПОСТАВКИ", "Liberation Serif", true},
      {{"LiberationSans-Italic", false, true, false, false}, U"Щ", "Liberation Sans", true},
      {{"TimesNewRomanPS-BoldMT", true, false, true, false}, U"Ж", "Liberation Serif", false},
      {{"ArialMT", false, false, false, false}, U"Q", "Liberation Sans", false},
      {{"CourierNewPSMT", false, false, false, true}, U"x", "Liberation Mono", false},
      {{"Calibri", false, false, false, false}, U"Ё", "Carlito", false},
      {{"Cambria-Bold", true, false, true, false}, U"é", "Caladea", false},
      // Caladea has no Cyrillic: a serif face that has it.
      {{"Cambria-Bold", true, false, true, false}, U"ё", "Liberation Serif", false},
      {{"DejaVuSans", false, false, false, false}, U"Ω", "DejaVu Sans", true},
      {{"CMBX10", true, false, false, false}, U"QU", "Liberation Sans", false},
      {{"Georgia", false, false, false, false}, U"Я", "Liberation Serif", false},
      {{"LiberationSerif", false, false, true, false}, U"\uA000", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wanted.name);
    const std::optional<fonts::Face> face = fonts::system_face(c.wanted, c.chars);
    if (!*c.family) {
      EXPECT_FALSE(face);
      continue;
    }
    ASSERT_TRUE(face);
    EXPECT_EQ(face->family, c.family);
    EXPECT_EQ(face->same_family, c.same);
  }
}

// A narrower word in another face: the period after it follows, or poppler reads "word ."; the
// next word keeps its place.
TEST(OfficeReplace, ANarrowerWordTakesWhatClingsToItAlong) {
  auto doc = open_file(office("lo_contract_ru.pdf"));
  ASSERT_TRUE(doc);
  const std::map<int, TextReplacement> done = doc->replace_text_everywhere({0}, "подписания", "ъэъэъ");
  ASSERT_TRUE(done.count(0));
  EXPECT_EQ(done.at(0).replaced, 2);
  TempDir dir;
  const std::string after = saved_text(*doc, dir);
  EXPECT_NE(after.find("с даты ъэъэъ.\n"), std::string::npos) << after;
  EXPECT_NE(after.find("после ъэъэъ акта приёмки"), std::string::npos) << after;
}

// A second replacement on a page that the first drew in a system face embeds a face of its own:
// the first one's letters stay drawn and read.
TEST(OfficeReplace, ReplacementsInTurnKeepEachOthersLetters) {
  auto doc = open_file(office("lo_contract_ru.pdf"));
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->replace_text_everywhere({0}, "Насос", "Фьюжн").at(0).replaced, 1);
  EXPECT_EQ(doc->replace_text_everywhere({0}, "март", "ЩЁЭЮ").at(0).replaced, 1);
  TempDir dir;
  const std::string after = saved_text(*doc, dir);
  EXPECT_NE(after.find("Фьюжн центробежный"), std::string::npos) << after;
  EXPECT_NE(after.find("ЩЁЭЮ"), std::string::npos) << after;
  // Drawn, not only read: the first word's glyphs are still in the embedded face.
  const Raster page = render_poppler(dir.file("out.pdf"), 0);
  auto reopened = open_file(dir.file("out.pdf"));
  ASSERT_TRUE(reopened);
  const TextPage text = reopened->extract_text(0);
  double x0 = 1e9, y0 = 1e9, x1 = -1e9, y1 = -1e9;
  for (const TextRun& run : text.runs) {
    const size_t at = run.text.find("Фьюжн");
    if (at == std::string::npos) continue;
    for (const CharBox& c : run.chars)
      if (c.offset >= at && c.offset < at + std::string("Фьюжн").size()) {
        x0 = std::min(x0, c.left), y0 = std::min(y0, c.bottom), x1 = std::max(x1, c.right), y1 = std::max(y1, c.top);
      }
  }
  ASSERT_LT(x0, x1);
  EXPECT_GT(page.inked(x0, y0, x1, y1), 20);
}

// A centred heading stays centred when its word grows, in a producer's own layout of it.
TEST(OfficeReplace, ACentredHeadingStaysCentred) {
  const struct {
    const char* file;
    const char* heading;
  } cases[] = {
      {"lo_contract_ru.pdf", "Договор поставки оборудования"},
      {"chromium_invoice_ru.pdf", "Счёт на оплату поставки"},
  };
  // The heading's height on the page: the characters of the run that reads it.
  auto height_of = [](const IDocument& doc, const std::string& line) {
    for (const TextRun& run : doc.extract_text(0).runs) {
      std::string t = run.text;
      while (!t.empty() && std::isspace(static_cast<unsigned char>(t.back()))) t.pop_back();
      if (t != line || run.chars.empty()) continue;
      return (run.chars[0].bottom + run.chars[0].top) / 2;
    }
    return -1.0;
  };
  // The middle of what stands at that height, whatever runs it falls into.
  auto middle = [](const IDocument& doc, double y) {
    double lo = 1e9, hi = -1e9;
    for (const TextRun& run : doc.extract_text(0).runs)
      for (const CharBox& c : run.chars)
        if (c.right > c.left && std::fabs((c.bottom + c.top) / 2 - y) < 2) lo = std::min(lo, c.left), hi = std::max(hi, c.right);
    return (lo + hi) / 2;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto doc = open_file(office(c.file));
    ASSERT_TRUE(doc);
    const double y = height_of(*doc, c.heading);
    ASSERT_GT(y, 0);
    const double was = middle(*doc, y);
    ASSERT_GT(doc->replace_text_everywhere({0}, "поставки", "ПОСТАВКИ").at(0).replaced, 0);
    EXPECT_NEAR(middle(*doc, y), was, 0.5);
  }
}

// Text that stands in form XObjects (a cairo group, and a header and footer that one form lays
// over both pages) is drawn in a system face too, and a form that other pages share changes on
// the edited page only.
TEST(OfficeReplace, TextInFormsIsDrawnInASystemFace) {
  const std::string path = office("cairo_form_letter_ru.pdf");
  const std::string first = pdftotext(path, 0), second = pdftotext(path, 1);
  ASSERT_EQ(count_of(first, "поставки"), 4) << first;
  ASSERT_EQ(count_of(second, "поставки"), 2) << second;

  // The first page alone: the second keeps the shared header and footer as they were.
  auto doc = open_file(path);
  ASSERT_TRUE(doc);
  std::map<int, TextReplacement> done = doc->replace_text_everywhere({0}, "поставки", "ПОСТАВКИ");
  ASSERT_TRUE(done.count(0));
  EXPECT_EQ(done.at(0).replaced, 4) << "missing glyphs " << done.at(0).missing_glyphs;
  EXPECT_EQ(done.at(0).left(), 0);
  TempDir dir;
  ASSERT_TRUE(doc->save_as(dir.file("out.pdf"), {}));
  EXPECT_TRUE(qpdf_check(dir.file("out.pdf")));
  std::string after = pdftotext(dir.file("out.pdf"), 0);
  EXPECT_EQ(count_of(after, "ПОСТАВКИ"), 4) << after;
  EXPECT_NE(after.find("О переносе сроков ПОСТАВКИ"), std::string::npos) << after;
  EXPECT_NE(after.find("ООО «Север» — график ПОСТАВКИ"), std::string::npos) << after;
  EXPECT_EQ(pdftotext(dir.file("out.pdf"), 1), second);

  // Both pages: each draws the new letters, and the header reads the same on both.
  doc = open_file(path);
  ASSERT_TRUE(doc);
  done = doc->replace_text_everywhere({0, 1}, "поставки", "ПОСТАВКИ");
  ASSERT_TRUE(done.count(1));
  EXPECT_EQ(done.at(1).replaced, 2);
  ASSERT_TRUE(doc->save_as(dir.file("both.pdf"), {}));
  EXPECT_TRUE(qpdf_check(dir.file("both.pdf")));
  after = pdftotext(dir.file("both.pdf"), 1);
  EXPECT_EQ(count_of(after, "поставки"), 0) << after;
  EXPECT_NE(after.find("Письмо о сроках ПОСТАВКИ"), std::string::npos) << after;
  // Drawn, not only read: the footer's new capitals are inked on the second page.
  auto reopened = open_file(dir.file("both.pdf"));
  ASSERT_TRUE(reopened);
  const Raster page = render_poppler(dir.file("both.pdf"), 1);
  bool inked = false;
  for (const TextRun& run : reopened->extract_text(1).runs) {
    const size_t at = run.text.find("ПОСТАВКИ");
    if (at == std::string::npos) continue;
    for (const CharBox& c : run.chars)
      if (c.offset >= at && c.offset < at + 2 && c.right > c.left) inked = inked || page.inked(c.left, c.bottom, c.right, c.top) > 5;
  }
  EXPECT_TRUE(inked);
}
