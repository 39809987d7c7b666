// Replacement on documents that office producers wrote (tests/data/office, made by its script):
// their fonts are subsets that hold only the letters the page shows, so a new letter is drawn in
// the same family from the system, or in one like it, embedded with what readers need.
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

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

TEST(OfficeReplace, LettersThePageLacksAreDrawnInASystemFace) {
  const struct {
    const char* file;
    const char* find;
    const char* with;
    bool substitute;  // drawn in another family than the document's
  } cases[] = {
      {"lo_contract_ru.pdf", "поставки", "ПОСТАВКИ", false},
      {"lo_contract_ru.pdf", "договором", "контрактом", false},
      {"lo_letter_en.pdf", "supply", "SUPPLY", false},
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
    EXPECT_EQ(r.substitutes.empty(), !c.substitute);
    TempDir dir;
    const std::string after = saved_text(*doc, dir);
    EXPECT_EQ(count_of(after, c.find), 0) << after;
    EXPECT_EQ(count_of(after, c.with), found + count_of(before, c.with)) << after;
    EXPECT_TRUE(qpdf_check(dir.file("out.pdf")));
  }
}
