// Replacement on documents that office producers wrote (tests/data/office, made by its script):
// their fonts are subsets that hold only the letters the page shows, so a new letter is drawn in
// the same family from the system, or in one like it, embedded with what readers need.
#define POINTERHOLDER_TRANSITION 4
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <regex>
#include <string>

#include <gtest/gtest.h>
#include <qpdf/Buffer.hh>
#include <qpdf/Pl_Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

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

// Poppler's words of page 1 with their boxes (from the top), in its reading order.
struct PopplerWord {
  double x0, y0, x1, y1;
  std::string text;
  double mid() const { return (y0 + y1) / 2; }
};

std::vector<PopplerWord> poppler_words(const std::string& path) {
  std::string xml;
  if (run_program({"pdftotext", "-f", "1", "-l", "1", "-enc", "UTF-8", "-bbox", path, "-"}, &xml) != 0) return {};
  static const std::regex word(R"re(<word xMin="([-0-9.]+)" yMin="([-0-9.]+)" xMax="([-0-9.]+)" yMax="([-0-9.]+)">([^<]*)</word>)re");
  std::vector<PopplerWord> out;
  for (std::sregex_iterator it(xml.begin(), xml.end(), word), e; it != e; ++it)
    out.push_back({std::stod((*it)[1]), std::stod((*it)[2]), std::stod((*it)[3]), std::stod((*it)[4]), (*it)[5]});
  return out;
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
      // In quotes, whose size the producer wrote with seven decimals.
      {"chromium_invoice_ru.pdf", "Север", "СЕВЕР"},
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
    // What clings to the word still reads as one word with it.
    const auto quoted = [](const std::vector<PopplerWord>& ws, const std::string& w) {
      return std::count_if(ws.begin(), ws.end(), [&](const PopplerWord& p) { return p.text == "«" + w + "»"; });
    };
    EXPECT_EQ(quoted(poppler_words(dir.file("out.pdf")), c.with), quoted(poppler_words(path), c.find));
    EXPECT_TRUE(qpdf_check(dir.file("out.pdf")));
  }
}

// A producer's page drawn as a form (as imposition and stamping tools leave it): the form's text
// takes letters from the system's faces like the page's own, and the form's copy holds them.
TEST(OfficeReplace, TextInAFormTakesSystemFacesToo) {
  const struct {
    const char* file;
    const char* find;
    const char* with;
  } cases[] = {
      {"lo_contract_ru.pdf", "поставки", "ПОСТАВКИ"},
      {"chromium_invoice_en.pdf", "supply", "SUPPLY"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + ": " + c.find + " → " + c.with);
    TempDir dir;
    {
      QPDF q;
      q.processFile(office(c.file).c_str());
      QPDFPageObjectHelper page = QPDFPageDocumentHelper(q).getAllPages().front();
      Pl_Buffer content("content");
      page.pipeContents(&content);
      std::unique_ptr<Buffer> data(content.getBuffer());
      QPDFObjectHandle form = QPDFObjectHandle::newStream(
          &q, std::string(reinterpret_cast<const char*>(data->getBuffer()), data->getSize()));
      form.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
      form.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
      form.getDict().replaceKey("/BBox", page.getMediaBox());
      form.getDict().replaceKey("/Resources", page.getAttribute("/Resources", false));
      QPDFObjectHandle xobjects = QPDFObjectHandle::newDictionary();
      xobjects.replaceKey("/Fx0", form);
      QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
      resources.replaceKey("/XObject", xobjects);
      page.getObjectHandle().replaceKey("/Resources", resources);
      page.getObjectHandle().replaceKey("/Contents", QPDFObjectHandle::newStream(&q, "q /Fx0 Do Q"));
      // qpdf's writer keeps the name it is given, not a copy.
      const std::string in_path = dir.file("in.pdf");
      QPDFWriter w(q, in_path.c_str());
      w.write();
    }
    const std::string before = pdftotext(dir.file("in.pdf"), 0);
    const int found = count_of(before, c.find);
    ASSERT_GT(found, 0);
    auto doc = open_file(dir.file("in.pdf"));
    ASSERT_TRUE(doc);
    const std::map<int, TextReplacement> done = doc->replace_text_everywhere({0}, c.find, c.with);
    ASSERT_TRUE(done.count(0));
    EXPECT_EQ(done.at(0).missing_glyphs, 0);
    EXPECT_EQ(done.at(0).replaced, found);
    const std::string after = saved_text(*doc, dir);
    EXPECT_EQ(count_of(after, c.find), 0) << after;
    EXPECT_EQ(count_of(after, c.with), found + count_of(before, c.with)) << after;
    EXPECT_TRUE(qpdf_check(dir.file("out.pdf")));
    // Drawn, not only read: another reader finds the font in the form's resources.
    const Raster drawn = render_poppler(dir.file("out.pdf"), 0);
    EXPECT_GT(drawn.inked(0, 0, drawn.width, drawn.height), 1000);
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

// A longer word in a justified paragraph hands the words its line can no longer take on to the
// next line, and that one its own, down to the paragraph's last line, which has room: the full
// lines stay justified, the last keeps its place, and nothing outside the paragraph changes. In
// a centred paragraph every line it changes is centred again. Poppler reads the page as before
// with the word replaced.
TEST(OfficeReplace, ALongerWordReflowsItsParagraph) {
  const struct {
    const char* file;
    const char* find;
    const char* with;
    const char* next;  // the word that now begins the line after the occurrence's
    const char* last;  // the paragraph's last word
    bool centred;
  } cases[] = {
      // The word itself goes on to the next line.
      {"cairo_letter_ru.pdf", "насосов", "насосов-дозаторов", "насосов-дозаторов", "встрече.", false},
      {"lo_contract_ru.pdf", "указанное", "вышеперечисленное", "вышеперечисленное", "подписания.", false},
      // The next line is the last: the line above tells that the paragraph is justified.
      {"qt_order_ru.pdf", "товара", "оборудования", "доставка", "поставщика.", false},
      // The first line is indented.
      {"xelatex_price_ru.pdf", "доставки", "транспортировки", "от", "продаж.", false},
      // Two occurrences on one line ("заказа; при заказе"): the second moves the first's new word.
      {"xelatex_price_ru.pdf", "заказ", "заказ-наряд", "заказ-наряде", "продаж.", false},
      // Centred: the first line's last word goes on to the second, whose last goes to the third.
      {"lo_notice_ru.pdf", "таможне", "таможенном-терминале", "поставки", "понимание.", true},
  };
  auto find = [](const std::vector<PopplerWord>& ws, const std::string& text) -> const PopplerWord* {
    for (const PopplerWord& w : ws)
      if (w.text.find(text) != std::string::npos) return &w;
    return nullptr;
  };
  // The words of the line at `mid`, in order along it.
  auto line_at = [](const std::vector<PopplerWord>& ws, double mid) {
    std::vector<PopplerWord> line;
    for (const PopplerWord& w : ws)
      if (std::fabs(w.mid() - mid) < 2) line.push_back(w);
    std::sort(line.begin(), line.end(), [](const PopplerWord& a, const PopplerWord& b) { return a.x0 < b.x0; });
    return line;
  };
  auto joined = [](const std::vector<PopplerWord>& ws, const std::string& a, const std::string& b) {
    std::string out;
    for (const PopplerWord& w : ws) {
      std::string t = w.text;
      for (size_t p = a.empty() ? std::string::npos : t.find(a); p != std::string::npos; p = t.find(a, p + b.size()))
        t.replace(p, a.size(), b);
      out += (out.empty() ? "" : " ") + t;
    }
    return out;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + ": " + c.find + " → " + c.with);
    const std::string path = office(c.file);
    const std::vector<PopplerWord> before = poppler_words(path);
    const PopplerWord* word = find(before, c.find);
    const PopplerWord* last = find(before, c.last);
    ASSERT_TRUE(word && last);
    ASSERT_GT(last->mid(), word->mid());
    const std::vector<PopplerWord> line = line_at(before, word->mid());
    auto doc = open_file(path);
    ASSERT_TRUE(doc);
    const std::map<int, TextReplacement> done = doc->replace_text_everywhere({0}, c.find, c.with);
    ASSERT_TRUE(done.count(0));
    EXPECT_EQ(done.at(0).left(), 0) << "no room " << done.at(0).no_room;
    EXPECT_GT(done.at(0).moved_words, 0);
    TempDir dir;
    ASSERT_TRUE(doc->save_as(dir.file("out.pdf"), {}));
    EXPECT_TRUE(qpdf_check(dir.file("out.pdf")));
    const std::vector<PopplerWord> after = poppler_words(dir.file("out.pdf"));
    // Every word in its order, the replaced one replaced.
    EXPECT_EQ(joined(after, "", ""), joined(before, c.find, c.with));
    // The occurrence's line still starts and ends where it did, or when centred, has its middle
    // where it was, as has the next; the next one starts with the word handed on; the last line
    // is where it was.
    const std::vector<PopplerWord> now = line_at(after, word->mid());
    ASSERT_FALSE(now.empty());
    const double middle = (line.front().x0 + line.back().x1) / 2;
    EXPECT_NEAR((now.front().x0 + now.back().x1) / 2, middle, 0.1);
    if (!c.centred) {
      EXPECT_NEAR(now.front().x0, line.front().x0, 0.05);
      EXPECT_NEAR(now.back().x1, line.back().x1, 0.05);
    } else {
      EXPECT_GT(now.back().x1 - now.front().x0, line.back().x1 - line.front().x0 + 1);
    }
    double next_mid = 1e9;
    for (const PopplerWord& w : after)
      if (w.mid() > word->mid() + 2) next_mid = std::min(next_mid, w.mid());
    const std::vector<PopplerWord> next = line_at(after, next_mid);
    ASSERT_FALSE(next.empty());
    EXPECT_EQ(next.front().text, c.next);
    if (c.centred) {
      EXPECT_NEAR((next.front().x0 + next.back().x1) / 2, middle, 0.1);
    }
    const PopplerWord* last_now = find(after, c.last);
    ASSERT_TRUE(last_now);
    EXPECT_NEAR(last_now->mid(), last->mid(), 0.05);
    if (c.centred) {
      const std::vector<PopplerWord> end = line_at(after, last_now->mid());
      EXPECT_NEAR((end.front().x0 + end.back().x1) / 2, middle, 0.1);
    }
    // Only between the top of the occurrence's line and the bottom of the last one.
    const double height = doc->page_info(0).height;
    EXPECT_EQ(differing_outside(render_poppler(path, 0), render_poppler(dir.file("out.pdf"), 0), height,
                                [&](double, double y) { return y < height - word->y0 + 2 && y > height - last->y1 - 2; }),
              0);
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
