// Embedded fonts whose tables cost far more to read than their size: a cmap whose thousands of
// encoding records all point at one large subtable, a format-4 subtable of whole-range segments.
// Replacement on such a page ends about as soon as on a plain one, and stops when asked.
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/time_bound.h"
#include "test_edit_support.h"

using namespace quorvel;
using namespace quorvel::test;

namespace {

void put16(std::string& s, uint32_t v) {
  s.push_back(static_cast<char>((v >> 8) & 0xFF));
  s.push_back(static_cast<char>(v & 0xFF));
}

void put32(std::string& s, uint32_t v) {
  put16(s, v >> 16);
  put16(s, v & 0xFFFF);
}

// A cmap subtable of format 12 mapping 0..0x1FFFF, or of format 4 with `segments` segments each
// covering the whole 16-bit range.
std::string subtable(bool format4, int segments) {
  std::string t;
  if (!format4) {
    put16(t, 12);
    put16(t, 0);
    put32(t, 28);
    put32(t, 0);
    put32(t, 1);
    put32(t, 0);
    put32(t, 0x1FFFF);
    put32(t, 0);
    return t;
  }
  const int segs = segments + 1;  // the closing 0xFFFF segment
  put16(t, 4);
  put16(t, static_cast<uint32_t>(16 + 8 * segs));
  put16(t, 0);
  put16(t, static_cast<uint32_t>(2 * segs));
  put16(t, 0);
  put16(t, 0);
  put16(t, 0);
  for (int i = 0; i < segs; ++i) put16(t, i < segments ? 0xFFFE : 0xFFFF);
  put16(t, 0);
  for (int i = 0; i < segs; ++i) put16(t, i < segments ? 0 : 0xFFFF);
  for (int i = 0; i < segs; ++i) put16(t, i < segments ? 0 : 1);
  for (int i = 0; i < segs; ++i) put16(t, 0);
  return t;
}

// A TrueType program of 100 glyphs whose cmap has `records` encoding records, the first
// `read` of them (3,1) and the rest of a platform nothing reads, all pointing at one subtable.
std::string font_program(int records, int read, const std::string& table) {
  std::string cmap;
  put16(cmap, 0);
  put16(cmap, static_cast<uint32_t>(records));
  const uint32_t at = 4 + 8 * static_cast<uint32_t>(records);
  for (int i = 0; i < records; ++i) {
    put16(cmap, i < read ? 3 : 7);
    put16(cmap, i < read ? 1 : 7);
    put32(cmap, at);
  }
  cmap += table;
  std::string head(54, '\0');
  head[0] = 0, head[1] = 1;  // version 1.0, short glyph locations
  std::string maxp;
  put32(maxp, 0x00005000);
  put16(maxp, 100);
  std::string loca;
  for (uint32_t g = 0; g <= 100; ++g) put16(loca, g);  // every glyph two bytes long
  const std::string glyf(200, '\0');
  const std::vector<std::pair<std::string, std::string>> tables{
      {"cmap", cmap}, {"glyf", glyf}, {"head", head}, {"loca", loca}, {"maxp", maxp}};
  std::string out;
  put32(out, 0x00010000);
  put16(out, static_cast<uint32_t>(tables.size()));
  put16(out, 0);
  put16(out, 0);
  put16(out, 0);
  uint32_t offset = 12 + 16 * static_cast<uint32_t>(tables.size());
  std::string body;
  for (const auto& [tag, data] : tables) {
    out += tag;
    put32(out, 0);
    put32(out, offset + static_cast<uint32_t>(body.size()));
    put32(out, static_cast<uint32_t>(data.size()));
    body += data;
    while (body.size() % 4) body.push_back('\0');
  }
  return out + body;
}

// `pages` pages each showing "alpha beta" in the TrueType font `program`.
std::string font_pdf(const std::string& program, int pages = 1) {
  std::string widths = "[";
  for (int c = 32; c <= 126; ++c) widths += " 500";
  widths += " ]";
  std::string kids;
  for (int i = 0; i < pages; ++i) kids += std::to_string(6 + i) + " 0 R ";
  std::vector<std::string> objs{
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>",
      "<< /Type /Font /Subtype /TrueType /BaseFont /ABCDEF+Crafted /FirstChar 32 /LastChar 126 /Widths " + widths +
          " /Encoding /WinAnsiEncoding /FontDescriptor 4 0 R >>",
      "<< /Type /FontDescriptor /FontName /ABCDEF+Crafted /Flags 32 /FontBBox [0 0 500 700] /ItalicAngle 0 "
      "/Ascent 700 /Descent -200 /CapHeight 700 /StemV 80 /FontFile2 5 0 R >>",
      stream_object(program, "/Length1 " + std::to_string(program.size())),
  };
  for (int i = 0; i < pages; ++i)
    objs.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> "
                   "/Contents " + std::to_string(6 + pages) + " 0 R >>");
  objs.push_back(stream_object("BT /F1 12 Tf 72 700 Td (alpha beta) Tj ET"));
  return build_pdf(objs);
}

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

}  // namespace

// Before, the 65,535 records cost a full read each (over an hour); the baseline font has the same
// bytes with one record that anything reads.
TEST(FontBudget, RepeatedCmapRangesReadInAboutTheTimeOfOne) {
  const std::string baseline = font_pdf(font_program(65535, 1, subtable(false, 0)));
  const struct {
    const char* what;
    std::string pdf;
  } cases[] = {
      {"65,535 records of one format-12 table 0..0x1FFFF", font_pdf(font_program(65535, 65535, subtable(false, 0)))},
      {"a format-4 table of 4,000 whole-range segments", font_pdf(font_program(1, 1, subtable(true, 4000)))},
      {"both, 64 records", font_pdf(font_program(64, 64, subtable(true, 4000)))},
  };
  auto timed = [](const std::string& pdf, TextReplacement& r) {
    auto doc = open_pdf(pdf);
    EXPECT_TRUE(doc);
    if (!doc) return 0.0;
    const Clock::time_point start = Clock::now();
    const std::map<int, TextReplacement> done = doc->replace_text_everywhere({0}, "alpha", "ALPHA");
    const double took = seconds_since(start);
    if (done.count(0)) r = done.at(0);
    // Whatever became of the occurrence, the rest of the page stays.
    EXPECT_NE(page_text(*doc, 0).find("beta"), std::string::npos);
    return took;
  };
  TextReplacement plain;
  const double base = timed(baseline, plain);
  EXPECT_EQ(plain.replaced, 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TextReplacement r;
    const double took = timed(c.pdf, r);
    // Found and answered for: replaced where the font reads in its budget, else refused.
    EXPECT_EQ(r.replaced + r.not_editable, 1);
    EXPECT_LT(took, 10 * base + 0.05) << "baseline " << base << " s";
  }
}

TEST(FontBudget, CancelStopsReplacementAndLeavesTheDocument) {
  const std::string pdf = font_pdf(font_program(64, 64, subtable(true, 4000)), 24);
  // What the whole replacement takes, to measure the stop against.
  double whole = 0;
  {
    auto doc = open_pdf(pdf);
    ASSERT_TRUE(doc);
    std::vector<int> pages(24);
    for (int i = 0; i < 24; ++i) pages[i] = i;
    const Clock::time_point start = Clock::now();
    doc->replace_text_everywhere(pages, "alpha", "ALPHA");
    whole = seconds_since(start);
  }
  for (int after : {0, 5, 40}) {
    SCOPED_TRACE(after);
    auto doc = open_pdf(pdf);
    ASSERT_TRUE(doc);
    std::vector<int> pages(24);
    for (int i = 0; i < 24; ++i) pages[i] = i;
    int asked = 0;
    Clock::time_point pressed{};
    auto stop = [&] {
      if (asked++ == after) pressed = Clock::now();
      return asked > after;
    };
    const std::map<int, TextReplacement> done = doc->replace_text_everywhere(pages, "alpha", "ALPHA", stop);
    const double late = seconds_since(pressed);
    EXPECT_TRUE(done.empty());
    for (int i = 0; i < 24; ++i) EXPECT_EQ(page_text(*doc, i), "alpha beta") << "page " << i;
    // A stop ends the work long before the rest of it would have.
    EXPECT_LT(late, whole / 4) << "whole run " << whole << " s";
  }
}
