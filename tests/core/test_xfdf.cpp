/*
 * Tests for writing annotations to XFDF (to_xfdf) and reading them back (from_xfdf, and read_xfdf,
 * which also reports counts and how the reading ended). Writer tests compare exact output, built
 * from kHead, kAnnotsOpen and kTail around the expected annotation lines. Reader tests feed small
 * XML fragments and pin how each attribute, child element, error and hostile input is handled. The
 * Locales suite runs its tests under both the "C" locale and a Russian one, whose decimal
 * separator is a comma, so number writing and reading must not depend on the process locale.
 * PageOrigins tests check the shift between page space and user space in both directions.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <climits>
#include <clocale>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "common/fixtures.h"
#include "common/time_bound.h"
#include "core/xfdf.h"

using namespace quorvel::annot;

namespace {

// Start of every written document. kHead, kAnnotsOpen and kTail together are exactly what an empty
// list with no file name produces.
const std::string kHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<xfdf xmlns=\"http://ns.adobe.com/xfdf/\" xml:space=\"preserve\">\n";
const std::string kAnnotsOpen = "  <annots>\n";
const std::string kTail = "  </annots>\n</xfdf>\n";
// The UTF-8 bytes of U+FFFD, the replacement character the writer puts in place of text that XML
// cannot carry.
const std::string kFffd = "\xEF\xBF\xBD";

// Numbers are written with three decimals, so read-back values are compared against this rounding;
// for example 0.12345 becomes 123.45, then 123, then 0.123.
double round3(double v) { return std::round(v * 1000) / 1000; }

// Only type and id are set. The expected lines show the other defaults: page 0, colour #FFEB3B,
// width 1.000 and opacity 1.000.
Annotation make(AnnotType type, const std::string& id) {
  Annotation a;
  a.type = type;
  a.id = id;
  return a;
}

// The one annotation of a document holding just `xml`, or none.
std::optional<Annotation> read_one(const std::string& xml) {
  // Both zero and several annotations give nullopt, so a test that asserts presence also asserts
  // that exactly one element was read.
  const auto got = from_xfdf(xml);
  if (got.size() != 1) return std::nullopt;
  return got[0];
}

// setlocale changes the whole process. A locale that is not installed skips the test instead of
// failing, and TearDown returns to "C" so later tests are not affected.
class Locales : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    if (!std::setlocale(LC_ALL, GetParam())) GTEST_SKIP() << "locale " << GetParam() << " missing";
  }
  void TearDown() override { std::setlocale(LC_ALL, "C"); }
};

TEST_P(Locales, DocumentFrame) {
  // With an empty file name no <f> element is written; with a name, &, " and < in the href are
  // escaped.
  EXPECT_EQ(to_xfdf({}, ""), kHead + kAnnotsOpen + kTail);
  EXPECT_EQ(to_xfdf({}, "a&\"b<.pdf"),
            kHead + "  <f href=\"a&amp;&quot;b&lt;.pdf\"/>\n" + kAnnotsOpen + kTail);
}

// One row per case. Each annotation is written alone, and the single line it produces is compared
// character for character.
TEST_P(Locales, AnnotationLines) {
  // The highlight's coords list the four corners in this order: (x0,y1), (x1,y1), (x0,y0),
  // (x1,y0). For the box 10,20,110,32 that gives 10,32 110,32 10,20 110,20.
  Annotation hl = make(AnnotType::Highlight, "A");
  hl.x0 = 10, hl.y0 = 20, hl.x1 = 110, hl.y1 = 32, hl.width = 2;

  Annotation note = make(AnnotType::Note, "n");
  note.page = 3, note.x0 = 1, note.y0 = 2, note.x1 = 3, note.y1 = 4;
  note.color = 0xAB112233;  // the top byte is not colour
  note.opacity = 0;
  // All five XML special characters are written as entities, including the apostrophe as &apos;.
  note.text = "<&>\"'";

  Annotation ink = make(AnnotType::Ink, "i");
  ink.points = {{1, 2}, {3, 4}};
  ink.x0 = 99;  // the points decide the box

  Annotation arrow1 = make(AnnotType::Arrow, "");
  arrow1.points = {{5, 6}};

  Annotation arrow2 = make(AnnotType::Arrow, "");
  // A negative page is written unchanged.
  arrow2.page = -1;
  arrow2.points = {{10, 20}, {30, 5}};

  Annotation line3 = make(AnnotType::Line, "l");
  // A Line with three points writes only the first two as start and end, but its rect covers all
  // three points, up to 9,9.
  line3.points = {{1, 1}, {2, 2}, {9, 9}};

  Annotation free = make(AnnotType::FreeText, "f");
  free.text = "a\nb";
  // Width 0.12345 is written as 0.123. Opacity 128 is written as 128/255 = 0.50196, so "0.502".
  free.width = 0.12345;
  free.opacity = 128;

  const struct {
    Annotation a;
    std::string line;
  } table[] = {
      {hl,
       "    <highlight page=\"0\" rect=\"10.000,20.000,110.000,32.000\" color=\"#FFEB3B\" name=\"A\" "
       "width=\"2.000\" opacity=\"1.000\" "
       "coords=\"10.000,32.000,110.000,32.000,10.000,20.000,110.000,20.000\"/>\n"},
      {note,
       "    <text page=\"3\" rect=\"1.000,2.000,3.000,4.000\" color=\"#112233\" name=\"n\" "
       "width=\"1.000\" opacity=\"0.000\"><contents>&lt;&amp;&gt;&quot;&apos;</contents></text>\n"},
      {ink,
       "    <ink page=\"0\" rect=\"1.000,2.000,3.000,4.000\" color=\"#FFEB3B\" name=\"i\" "
       "width=\"1.000\" opacity=\"1.000\"><inklist><gesture>1.000,2.000;3.000,4.000</gesture>"
       "</inklist></ink>\n"},
      {make(AnnotType::Ink, ""),
       "    <ink page=\"0\" rect=\"0.000,0.000,0.000,0.000\" color=\"#FFEB3B\" name=\"\" "
       "width=\"1.000\" opacity=\"1.000\"/>\n"},
      {arrow1,
       "    <line page=\"0\" rect=\"5.000,6.000,5.000,6.000\" color=\"#FFEB3B\" name=\"\" "
       "width=\"1.000\" opacity=\"1.000\"/>\n"},
      {arrow2,
       "    <line page=\"-1\" rect=\"10.000,5.000,30.000,20.000\" color=\"#FFEB3B\" name=\"\" "
       "width=\"1.000\" opacity=\"1.000\" start=\"10.000,20.000\" end=\"30.000,5.000\" "
       "head=\"None\" tail=\"ClosedArrow\"/>\n"},
      {line3,
       "    <line page=\"0\" rect=\"1.000,1.000,9.000,9.000\" color=\"#FFEB3B\" name=\"l\" "
       "width=\"1.000\" opacity=\"1.000\" start=\"1.000,1.000\" end=\"2.000,2.000\"/>\n"},
      {free,
       "    <freetext page=\"0\" rect=\"0.000,0.000,0.000,0.000\" color=\"#FFEB3B\" name=\"f\" "
       "width=\"0.123\" opacity=\"0.502\"><contents>a\nb</contents></freetext>\n"},
      {make(static_cast<AnnotType>(11), "x"), ""},
  };
  // Each row uses an empty file name, so the frame around the line is just the header, annots and
  // tail.
  for (const auto& row : table) {
    EXPECT_EQ(to_xfdf({row.a}, ""), kHead + kAnnotsOpen + row.line + kTail) << row.a.id;
  }
}

// Writes one annotation of each kind 0 to 10 into one document and reads it back, checking every
// field against the writer's three-decimal rounding.
TEST_P(Locales, RoundTripOfEveryKind) {
  std::vector<Annotation> in;
  const uint8_t opacities[] = {0, 128, 255, 7};
  for (int t = 0; t <= 10; ++t) {
    Annotation a = make(static_cast<AnnotType>(t), "id-" + std::to_string(t));
    a.page = t * 3;
    // The largest value, 0x010203 times 11 = 0x0B1621, still fits in 24 bits, so no colour loses a
    // top byte.
    a.color = 0x010203u * static_cast<uint32_t>(t + 1);
    a.x0 = 10.12345 + t, a.y0 = -20.0004, a.x1 = 110.5, a.y1 = 32.9996;
    a.width = 0.5 + t * 1.23456;
    // An opacity of 7 is written as 7/255 = 0.027. Read back, that is 0.027 × 255 = 6.885,
    // truncated to 6, which is why the check below expects 6. The values 0, 128 and 255 survive
    // the trip.
    a.opacity = opacities[t % 4];
    // Odd kinds get Cyrillic text with markup characters, quotes and a newline; even kinds get
    // empty text.
    a.text = t % 2 ? "текст <" + std::to_string(t) + "> & \"q\"\nline" : "";
    if (uses_path(a.type)) a.points = {{30.0004, 2}, {1.23456, 40.5}, {-7.25, 9}};
    // Only Ink keeps more than two points, because Line and Arrow carry just start and end.
    // Trimming here keeps the comparison exact.
    if (a.type != AnnotType::Ink) a.points.resize(std::min<size_t>(a.points.size(), 2));
    in.push_back(a);
  }
  // The non-empty file name adds an <f> element, which the reader must pass over.
  const auto out = from_xfdf(to_xfdf(in, "doc.pdf"));
  ASSERT_EQ(out.size(), in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    const Annotation& a = in[i];
    const Annotation& b = out[i];
    SCOPED_TRACE(type_name(a.type));
    EXPECT_EQ(b.type, a.type);
    EXPECT_EQ(b.id, a.id);
    EXPECT_EQ(b.page, a.page);
    EXPECT_EQ(b.color, a.color);
    EXPECT_EQ(b.text, a.text);
    EXPECT_DOUBLE_EQ(b.width, round3(a.width));
    EXPECT_EQ(b.opacity, a.opacity == 7 ? 6 : a.opacity);
    // For kinds with points the written rect comes from bounding_rect, not from the stored x0..y1,
    // so that box is the expected value.
    const Rect r = bounding_rect(a);
    EXPECT_DOUBLE_EQ(b.x0, round3(r.x0));
    EXPECT_DOUBLE_EQ(b.y0, round3(r.y0));
    EXPECT_DOUBLE_EQ(b.x1, round3(r.x1));
    EXPECT_DOUBLE_EQ(b.y1, round3(r.y1));
    ASSERT_EQ(b.points.size(), a.points.size());
    for (size_t k = 0; k < a.points.size(); ++k) {
      EXPECT_DOUBLE_EQ(b.points[k].x, round3(a.points[k].x));
      EXPECT_DOUBLE_EQ(b.points[k].y, round3(a.points[k].y));
    }
  }
}

// Under the comma locale the reader must still parse "2.5" as two and a half.
TEST_P(Locales, NumbersReadWithDecimalPoint) {
  const auto a = read_one("<square width=\"2.5\" rect=\"1.5,2.25,3,4\"/>");
  ASSERT_TRUE(a);
  EXPECT_DOUBLE_EQ(a->width, 2.5);
  EXPECT_DOUBLE_EQ(a->y0, 2.25);
}

INSTANTIATE_TEST_SUITE_P(AnyLocale, Locales, ::testing::Values("C", "ru_RU.UTF-8"));

TEST(XfdfPageOrigins, CoordinatesTravelInUserSpace) {
  // Page 1's crop box starts at (50, 100) in user space: XFDF, like the PDF, carries user space,
  // and the model page space. Page 0 starts at the origin.
  std::map<int, int> asked;
  // The origin is added on write: the highlight's 10,20 becomes 60,120. The line's points 0,0 and
  // -50,-100 become 50,100 and 0,0, and its rect is ordered as 0,0,50,100.
  const PageOrigins origins = [&](int page) {
    ++asked[page];
    return page == 1 ? Point{50, 100} : Point{};
  };
  Annotation hl = make(AnnotType::Highlight, "h");
  hl.page = 1, hl.x0 = 10, hl.y0 = 20, hl.x1 = 110, hl.y1 = 32;
  Annotation ink = make(AnnotType::Ink, "i");
  ink.page = 1, ink.points = {{1, 2}, {3, 4}};
  Annotation line = make(AnnotType::Line, "l");
  line.page = 1, line.points = {{0, 0}, {-50, -100}};
  Annotation note = make(AnnotType::Note, "n");
  note.x0 = 1, note.y0 = 2, note.x1 = 3, note.y1 = 4;
  const std::vector<Annotation> model{hl, ink, line, note};

  const std::string xml = to_xfdf(model, "", origins);
  EXPECT_EQ(xml, kHead + kAnnotsOpen +
                     "    <highlight page=\"1\" rect=\"60.000,120.000,160.000,132.000\" color=\"#FFEB3B\" "
                     "name=\"h\" width=\"1.000\" opacity=\"1.000\" "
                     "coords=\"60.000,132.000,160.000,132.000,60.000,120.000,160.000,120.000\"/>\n"
                     "    <ink page=\"1\" rect=\"51.000,102.000,53.000,104.000\" color=\"#FFEB3B\" name=\"i\" "
                     "width=\"1.000\" opacity=\"1.000\"><inklist><gesture>51.000,102.000;53.000,104.000"
                     "</gesture></inklist></ink>\n"
                     "    <line page=\"1\" rect=\"0.000,0.000,50.000,100.000\" color=\"#FFEB3B\" name=\"l\" "
                     "width=\"1.000\" opacity=\"1.000\" start=\"50.000,100.000\" end=\"0.000,0.000\"/>\n"
                     "    <text page=\"0\" rect=\"1.000,2.000,3.000,4.000\" color=\"#FFEB3B\" name=\"n\" "
                     "width=\"1.000\" opacity=\"1.000\"/>\n" +
                     kTail);
  // Three annotations are on page 1, yet the callback is asked only once for that page, and once
  // for page 0.
  EXPECT_EQ(asked, (std::map<int, int>{{0, 1}, {1, 1}}));  // once per page

  // Read back with the same origins: the model's numbers again. Without: user space.
  const auto back = from_xfdf(xml, origins);
  ASSERT_EQ(back.size(), model.size());
  for (size_t i = 0; i < model.size(); ++i) {
    SCOPED_TRACE(model[i].id);
    const Rect want = bounding_rect(model[i]);
    EXPECT_DOUBLE_EQ(back[i].x0, want.x0);
    EXPECT_DOUBLE_EQ(back[i].y0, want.y0);
    EXPECT_DOUBLE_EQ(back[i].x1, want.x1);
    EXPECT_DOUBLE_EQ(back[i].y1, want.y1);
    ASSERT_EQ(back[i].points.size(), model[i].points.size());
    for (size_t k = 0; k < model[i].points.size(); ++k) {
      EXPECT_DOUBLE_EQ(back[i].points[k].x, model[i].points[k].x);
      EXPECT_DOUBLE_EQ(back[i].points[k].y, model[i].points[k].y);
    }
  }
  const auto user = from_xfdf(xml);
  ASSERT_EQ(user.size(), model.size());
  EXPECT_DOUBLE_EQ(user[0].x0, 60);
  EXPECT_DOUBLE_EQ(user[0].y1, 132);

  // An origin that is no number moves nothing.
  const PageOrigins broken = [](int) { return Point{std::nan(""), 5}; };
  const auto moved = from_xfdf("<square page=\"0\" rect=\"10,20,30,40\"/>", broken);
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_DOUBLE_EQ(moved[0].x0, 10);
  EXPECT_DOUBLE_EQ(moved[0].y0, 15);
}

// An Arrow with one point is written as a bare line, without start, end, head or tail. It
// therefore reads back as a Line with no points.
TEST(XfdfRead, ArrowWithOnePointComesBackAsLine) {
  Annotation arrow = make(AnnotType::Arrow, "a");
  arrow.points = {{5, 6}};
  const auto back = from_xfdf(to_xfdf({arrow}, ""));
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].type, AnnotType::Line);
  EXPECT_TRUE(back[0].points.empty());
}

TEST(XfdfRead, Opacity) {
  const struct {
    const char* attr;
    int expected;
  } table[] = {
      {"opacity=\"0.5\"", 127}, {"opacity=\"1\"", 255},     {"opacity=\"2\"", 2},
      {"opacity=\"0\"", 0},     {"opacity=\"0.999\"", 254}, {"opacity=\"255.9\"", 255},
      {"opacity=\"256\"", 255}, {"opacity=\"1000\"", 255},  {"opacity=\"-0.5\"", 0},
      {"opacity=\"-300\"", 0},  {"opacity=\"nan\"", 255},   {"opacity=\"inf\"", 255},
      {"opacity=\"-inf\"", 255}, {"opacity=\"1e999\"", 255}, {"opacity=\"\"", 255},
      {"", 255},
  };
  for (const auto& row : table) {
    const auto a = read_one(std::string("<square ") + row.attr + "/>");
    ASSERT_TRUE(a) << row.attr;
    EXPECT_EQ(a->opacity, row.expected) << row.attr;
  }
}

// Only '#' followed by exactly six hex digits, in either case, is accepted. Names, the short form,
// signs, spaces, 0x, a bad digit, seven digits or a missing '#' all fall back to kDefaultColor.
TEST(XfdfRead, Colour) {
  const struct {
    const char* value;
    uint32_t expected;
  } table[] = {
      {"#e53935", 0xE53935}, {"#E53935", 0xE53935}, {"#000000", 0},
      {"red", kDefaultColor}, {"#F00", kDefaultColor}, {"", kDefaultColor},
      {"#+12345", kDefaultColor}, {"#-12345", kDefaultColor}, {"# 12345", kDefaultColor},
      {"#0x1234", kDefaultColor}, {"#12345G", kDefaultColor}, {"#1234567", kDefaultColor},
      {"e53935", kDefaultColor},
  };
  for (const auto& row : table) {
    const auto a = read_one(std::string("<square color=\"") + row.value + "\"/>");
    ASSERT_TRUE(a) << row.value;
    EXPECT_EQ(a->color, row.expected) << row.value;
  }
  // A missing colour attribute gives the default as well.
  EXPECT_EQ(read_one("<square page=\"1\"/>")->color, kDefaultColor);
}

// Leading white space and a sign are allowed, and digits are read up to the first other character
// ("+4x" is 4, "1.9" is 1). No digits give 0, and a space after the sign also gives 0. Values
// outside int clamp to INT_MAX or INT_MIN.
TEST(XfdfRead, Page) {
  const struct {
    const char* value;
    int expected;
  } table[] = {
      {"3", 3},           {" -2", -2},          {"\t7", 7},
      {"+4x", 4},         {"1.9", 1},           {"x", 0},
      {"", 0},            {"- 5", 0},           {"2147483647", INT_MAX},
      {"2147483648", INT_MAX}, {"99999999999999999999999", INT_MAX},
      {"-2147483648", INT_MIN}, {"-99999999999", INT_MIN},
  };
  for (const auto& row : table) {
    const auto a = read_one(std::string("<text page=\"") + row.value + "\"/>");
    ASSERT_TRUE(a) << row.value;
    EXPECT_EQ(a->page, row.expected) << row.value;
  }
}

// Only comma-separated rects with at least four fields are read; extra fields are ignored. Each
// field takes its leading number, so "1e1" is 10, "-2x" is -2 and an empty field is 0. Fewer than
// four fields, including "1;2;3;4", which is one field, leave all zeros. An unreadable width gives
// 0, but an empty one keeps the default 1.
TEST(XfdfRead, RectAndWidth) {
  const struct {
    const char* attrs;
    Rect box;
    double width;
  } table[] = {
      {"rect=\"1,2,3,4\"", {1, 2, 3, 4}, 1.0},
      {"rect=\"50,1,10,2\"", {50, 1, 10, 2}, 1.0},  // kept as written
      {"rect=\"1,2,3,4,5\"", {1, 2, 3, 4}, 1.0},
      {"rect=\" 1e1 , -2x,,4\"", {10, -2, 0, 4}, 1.0},
      {"rect=\"1,2,3\" width=\"2.5\"", {0, 0, 0, 0}, 2.5},
      {"rect=\"1;2;3;4\" width=\"abc\"", {0, 0, 0, 0}, 0.0},
      {"width=\"\"", {0, 0, 0, 0}, 1.0},
  };
  for (const auto& row : table) {
    const auto a = read_one(std::string("<circle ") + row.attrs + "/>");
    ASSERT_TRUE(a) << row.attrs;
    EXPECT_DOUBLE_EQ(a->x0, row.box.x0) << row.attrs;
    EXPECT_DOUBLE_EQ(a->y0, row.box.y0) << row.attrs;
    EXPECT_DOUBLE_EQ(a->x1, row.box.x1) << row.attrs;
    EXPECT_DOUBLE_EQ(a->y1, row.box.y1) << row.attrs;
    EXPECT_DOUBLE_EQ(a->width, row.width) << row.attrs;
  }
}

// Names must match whole: interior-color, a color= inside another attribute's value, and xname are
// all ignored. Entities and character references are decoded, so &#65; gives A and &#x416; gives
// Ж.
TEST(XfdfRead, AttributesMatchWholeNames) {
  const struct {
    const char* attrs;
    uint32_t color;
    const char* id;
  } table[] = {
      {"interior-color=\"#FF0000\" color=\"#00FF00\"", 0x00FF00, ""},
      {"interior-color=\"#FF0000\"", kDefaultColor, ""},
      {"title='say color=\"#00FF00\" name=\"x\"'", kDefaultColor, ""},
      {"xname=\"q\" name=\"r\"", kDefaultColor, "r"},
      {"name =\"x\"", kDefaultColor, "x"},  // XML allows white space around '='
      {"name='x' color='#00FF00'", 0x00FF00, "x"},  // and single quotes
      {"name=\"a&amp;b&lt;&#65;&#x416;\"", kDefaultColor, "a&b<AЖ"},
  };
  for (const auto& row : table) {
    const auto a = read_one(std::string("<square ") + row.attrs + "/>");
    ASSERT_TRUE(a) << row.attrs;
    EXPECT_EQ(a->color, row.color) << row.attrs;
    EXPECT_EQ(a->id, row.id) << row.attrs;
  }
  // "leaderExtend" ends in "end". The end point must still come from the real end attribute, 3,4,
  // not from 9.
  const auto line = read_one("<line leaderExtend=\"9\" start=\"1,2\" end=\"3,4\"/>");
  ASSERT_TRUE(line);
  ASSERT_EQ(line->points.size(), 2u);
  EXPECT_DOUBLE_EQ(line->points[1].x, 3);
}

TEST(XfdfRead, LineEndings) {
  // head is the ending at the start point, tail the one at the end point; the model draws
  // the arrowhead at its second point.
  const struct {
    // An arrow ending (ClosedArrow, OpenArrow or their R forms) at either end makes an Arrow. When
    // only the head is an arrow, start and end are swapped so the arrowhead lands on the second
    // point. Matching is case-sensitive, so "closedarrow" gives a plain Line.
    const char* endings;
    AnnotType type;
    bool swapped;
  } table[] = {
      {"", AnnotType::Line, false},
      {"head=\"None\" tail=\"ClosedArrow\"", AnnotType::Arrow, false},
      {"tail=\"OpenArrow\"", AnnotType::Arrow, false},
      {"head=\"ROpenArrow\" tail=\"RClosedArrow\"", AnnotType::Arrow, false},
      {"head=\"ClosedArrow\"", AnnotType::Arrow, true},
      {"head=\"OpenArrow\" tail=\"None\"", AnnotType::Arrow, true},
      {"head=\"RClosedArrow\" tail=\"Circle\"", AnnotType::Arrow, true},
      {"head=\"Square\" tail=\"Slash\"", AnnotType::Line, false},
      {"head=\"None\" tail=\"None\"", AnnotType::Line, false},
      {"head=\"Butt\" tail=\"Diamond\"", AnnotType::Line, false},
      {"head=\"closedarrow\"", AnnotType::Line, false},
  };
  for (const auto& row : table) {
    const auto a =
        read_one(std::string("<line start=\"1,2\" end=\"3,4\" ") + row.endings + "/>");
    ASSERT_TRUE(a) << row.endings;
    EXPECT_EQ(a->type, row.type) << row.endings;
    ASSERT_EQ(a->points.size(), 2u) << row.endings;
    EXPECT_DOUBLE_EQ(a->points[0].x, row.swapped ? 3 : 1) << row.endings;
    EXPECT_DOUBLE_EQ(a->points[1].y, row.swapped ? 2 : 4) << row.endings;
  }
  // The arrow type is decided by the endings alone, even when there are no points.
  const auto bare = read_one("<line head=\"ClosedArrow\"/>");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->type, AnnotType::Arrow);
  EXPECT_TRUE(bare->points.empty());
  // Without both start and end, each with two numbers, no points are kept at all.
  for (const char* partial : {"start=\"1,2\"", "start=\"1,2\" end=\"3\"", "start=\"\" end=\"3,4\""}) {
    const auto a = read_one(std::string("<line ") + partial + "/>");
    ASSERT_TRUE(a);
    EXPECT_TRUE(a->points.empty()) << partial;
  }
}

// Only the annotation's first direct <contents> child gives its text, even an empty one. Rich-text
// contents and contents inside a popup are ignored. Entities are decoded once, so &amp;amp; gives
// &amp;. CDATA is taken as it stands, and comments and processing instructions are dropped.
TEST(XfdfRead, ChildText) {
  const struct {
    const char* body;
    const char* text;
  } table[] = {
      {"<contents-richtext><body><p>rich</p></body></contents-richtext><contents>plain</contents>",
       "plain"},
      {"<contents-richtext>rich only</contents-richtext>", ""},
      {"<contents>a</contents><contents>b</contents>", "a"},
      {"<contents xml:lang=\"en\">t</contents>", "t"},
      {"<contents/><contents>late</contents>", ""},
      {"<contents>a &amp;amp; &#38; &#x416;</contents>", "a &amp; & Ж"},
      {"<contents>two\nlines</contents>", "two\nlines"},
      {"<contents><![CDATA[<b>&]]></contents>", "<b>&"},
      {"<contents>a<!-- no --><?pi no?>b</contents>", "ab"},
      {"<popup><contents>not its own</contents></popup><contents>own</contents>", "own"},
  };
  for (const auto& row : table) {
    const auto a = read_one(std::string("<text page=\"0\">") + row.body + "</text>");
    ASSERT_TRUE(a) << row.body;
    EXPECT_EQ(a->text, row.text) << row.body;
  }
  // Ink keeps only its first gesture: two points, the second being 3,4.
  const auto ink = read_one(
      "<ink name=\"i\"><inklist><gesture>1,2;3,4</gesture><gesture>5,6</gesture></inklist></ink>");
  ASSERT_TRUE(ink);
  ASSERT_EQ(ink->points.size(), 2u);
  EXPECT_DOUBLE_EQ(ink->points[1].y, 4);
}

// The document is read by XML's rules: markup inside comments, processing instructions and
// CDATA sections is no element, and an error ends the reading with what ended before it.
TEST(XfdfRead, ReadsTheDocumentAsXml) {
  // Each row lists the ids read from the document. Tabs and newlines separate attributes, an
  // unknown element such as textx is skipped, and '>' inside a quoted value does not end the tag.
  // Unclosed tags, mismatched end tags, text before the root, duplicate attributes, undefined
  // entities and DOCTYPE entity declarations all end the reading.
  const struct {
    const char* xml;
    std::vector<std::string> ids;
  } table[] = {
      {"", {}},
      {"<xfdf><annots></annots></xfdf>", {}},
      {"<highlight\tname=\"tab\"/>", {"tab"}},
      {"<highlight\n name=\"n\"/>", {"n"}},
      {"<annots><square name=\"s\"></square><circle name=\"c\"/></annots>", {"s", "c"}},
      {"<annots><!-- <square page=\"0\" rect=\"50,50,550,750\" color=\"#FF0000\"/> --></annots>", {}},
      {"<annots><![CDATA[<ink name=\"i\"/>]]><?pi <square name=\"p\"/>?><square name=\"real\"/></annots>",
       {"real"}},
      {"<annots><textx name=\"t\"/><square name=\"a\" title=\"x>y\"/></annots>", {"a"}},
      // an annotation's children are not annotations
      {"<annots><text name=\"o\"><square name=\"in\"/></text><circle name=\"after\"/></annots>", {"o", "after"}},
      // errors: what ended before them stays
      {"<annots><square name=\"a\"/><circle name=\"b\"", {"a"}},
      {"<annots><square name=\"a\"/><text name=\"u\"><contents>lost", {"a"}},
      {"<annots><square name=\"w\"><contents>x</contents></circle></annots>", {}},
      {"junk <square name=\"a\"/>", {}},
      {"<circle name=\"b\" <text name=\"c\"/>", {}},
      {"<square name=\"first\" name=\"second\"/>", {}},
      {"<square name=\"unclosed color=\"#00FF00\"/>", {}},
      {"<annots><square name=\"a&bogus;\"/></annots>", {}},
      // declared entities are never expanded: the document is refused
      {"<!DOCTYPE x [<!ENTITY e \"boom\">]><annots><square name=\"&e;\"/></annots>", {}},
      {"<!DOCTYPE x [<!ENTITY a \"aaaa\"><!ENTITY b \"&a;&a;&a;&a;\">]><annots><square name=\"&b;\"/></annots>",
       {}},
  };
  for (const auto& row : table) {
    const auto got = from_xfdf(row.xml);
    std::vector<std::string> ids;
    for (const Annotation& a : got) ids.push_back(a.id);
    EXPECT_EQ(ids, row.ids) << row.xml;
  }
  // Because the quoted '>' does not end the tag, the later page attribute is still read.
  const auto raw = read_one("<square name=\"a\" title=\"x>y\" page=\"5\"/>");
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->page, 5);
}

// Numbers that are NaN, infinite, overflowing, or beyond a page-space limit drop their annotation
// and add one to bad_numbers, while the rest of the document is still read. The rows place that
// limit above 14400 and at or below 250000 in size.
TEST(XfdfRead, LeavesOutNumbersThatAreNoneOrFarOutsideAnyPage) {
  const struct {
    const char* element;
    bool kept;
  } table[] = {
      {"<square name=\"ok\" rect=\"-50,0,14400,14400\" width=\"2\"/>", true},
      {"<square name=\"a\" rect=\"1e308,0,1e999,10\"/>", false},
      {"<square name=\"b\" rect=\"nan,inf,-inf,0\"/>", false},
      {"<circle name=\"c\" rect=\"0,0,10,10\" width=\"1e400\"/>", false},
      {"<circle name=\"d\" rect=\"0,0,10,10\" width=\"nan\"/>", false},
      {"<square name=\"e\" rect=\"0,0,250000,10\"/>", false},
      {"<line name=\"f\" rect=\"0,0,10,10\" start=\"nan,1\" end=\"5,5\"/>", false},
      {"<ink name=\"g\" rect=\"0,0,10,10\"><inklist><gesture>1,2;inf,3</gesture></inklist></ink>", false},
      {"<ink name=\"h\" rect=\"0,0,10,10\"><inklist><gesture>1,2;3,-1e9</gesture></inklist></ink>", false},
  };
  // All rows are also joined in one document, to check that the refusals add up and the end is
  // still Whole.
  std::string xml = "<xfdf><annots>";
  int refused = 0;
  for (const auto& row : table) {
    xml += row.element;
    refused += !row.kept;
    const XfdfRead one = read_xfdf(std::string("<annots>") + row.element + "</annots>");
    EXPECT_EQ(one.annotations.size(), row.kept ? 1u : 0u) << row.element;
    EXPECT_EQ(one.bad_numbers, row.kept ? 0 : 1) << row.element;
  }
  const XfdfRead all = read_xfdf(xml + "</annots></xfdf>");
  ASSERT_EQ(all.annotations.size(), 1u);
  EXPECT_EQ(all.annotations[0].id, "ok");
  EXPECT_EQ(all.bad_numbers, refused);
  EXPECT_EQ(all.end, XfdfRead::End::Whole);
  // Far is measured in page space: a page whose crop box lies far out in user space is no fault.
  const XfdfRead shifted = read_xfdf("<annots><square rect=\"500000,500000,500010,500010\"/></annots>",
                                     [](int) { return Point{500000, 500000}; });
  EXPECT_EQ(shifted.annotations.size(), 1u);
}

TEST(XfdfRead, SaysWhetherItReadTheWholeDocument) {
  const XfdfRead whole = read_xfdf("<xfdf><annots><square name=\"a\"/></annots></xfdf>");
  EXPECT_EQ(whole.end, XfdfRead::End::Whole);
  // The stray '<' is on the fourth line. The square and circle, which ended before the error, are
  // kept.
  const XfdfRead broken = read_xfdf("<xfdf><annots>\n<square name=\"a\"/>\n<circle name=\"b\"/>\n<text name=\"c\"<\n");
  EXPECT_EQ(broken.end, XfdfRead::End::Broken);
  EXPECT_EQ(broken.error_line, 4);
  EXPECT_EQ(broken.annotations.size(), 2u);
  // A refused document yields no annotations, not even the square that came before the entity.
  const XfdfRead refused =
      read_xfdf("<!DOCTYPE x [<!ENTITY e \"boom\">]><annots><square name=\"x\"/><square name=\"&e;\"/></annots>");
  EXPECT_EQ(refused.end, XfdfRead::End::Refused);
  EXPECT_TRUE(refused.annotations.empty());
}

TEST(XfdfRead, CountsKindsItDoesNotHave) {
  // Seven unknown top-level kinds are counted: polygon, polyline, stamp, caret, fileattachment,
  // sound and redact. Popups and the text inside redact are children, so they are neither read nor
  // counted. The stamp in the comment is not counted, and fields and ids outside annots are not
  // annotations.
  const XfdfRead got = read_xfdf(
      "<?xml version=\"1.0\"?><xfdf xmlns=\"http://ns.adobe.com/xfdf/\"><annots>"
      "<polygon page=\"0\" vertices=\"1,2;3,4;5,6\"/><polyline page=\"0\"/><stamp page=\"0\"/>"
      "<caret page=\"0\"><popup page=\"0\"/></caret><fileattachment page=\"0\"/><sound page=\"0\"/>"
      "<redact page=\"0\"><text name=\"inside\" page=\"0\"/></redact>"
      "<square name=\"kept\" page=\"0\"><popup page=\"0\"/></square>"
      "<!-- <stamp page=\"0\"/> --></annots><fields><field name=\"f\"/></fields><ids original=\"a\"/></xfdf>");
  ASSERT_EQ(got.annotations.size(), 1u);
  EXPECT_EQ(got.annotations[0].id, "kept");
  EXPECT_EQ(got.unknown, 7);
}

TEST(XfdfRead, FileInTheShapeOtherReadersWrite) {
  // The fixture pins how element names map to model kinds: square becomes Rectangle, circle
  // becomes Ellipse, and ink keeps only its first gesture.
  const std::string xml = quorvel::test::read_file(quorvel::test::data_dir() + "/other_reader.xfdf");
  ASSERT_FALSE(xml.empty());
  const auto got = from_xfdf(xml);
  ASSERT_EQ(got.size(), 7u);

  EXPECT_EQ(got[0].type, AnnotType::Note);
  EXPECT_EQ(got[0].id, "note-1");
  EXPECT_EQ(got[0].text, "Check this & that");
  EXPECT_EQ(got[0].color, 0xFFFF00u);
  EXPECT_EQ(got[0].opacity, 191);
  EXPECT_DOUBLE_EQ(got[0].y1, 720.25);

  EXPECT_EQ(got[1].type, AnnotType::Rectangle);
  EXPECT_EQ(got[1].color, 0xFF0000u);
  EXPECT_EQ(got[1].page, 1);
  EXPECT_DOUBLE_EQ(got[1].width, 2.5);
  EXPECT_DOUBLE_EQ(got[1].y1, 220);

  EXPECT_EQ(got[2].type, AnnotType::Arrow);
  EXPECT_EQ(got[2].id, "arrow-1");
  ASSERT_EQ(got[2].points.size(), 2u);
  EXPECT_DOUBLE_EQ(got[2].points[0].x, 10);
  EXPECT_DOUBLE_EQ(got[2].points[1].x, 200);

  EXPECT_EQ(got[3].type, AnnotType::Line);
  EXPECT_EQ(got[3].color, kDefaultColor);
  ASSERT_EQ(got[3].points.size(), 2u);
  EXPECT_DOUBLE_EQ(got[3].points[1].y, 420);

  EXPECT_EQ(got[4].type, AnnotType::Ink);
  EXPECT_EQ(got[4].color, 0u);
  EXPECT_DOUBLE_EQ(got[4].width, 3);
  ASSERT_EQ(got[4].points.size(), 3u);  // the first gesture
  EXPECT_DOUBLE_EQ(got[4].points[2].x, 70);

  EXPECT_EQ(got[5].type, AnnotType::Ellipse);
  EXPECT_EQ(got[5].id, "circle-1");
  EXPECT_EQ(got[5].page, 3);
  EXPECT_DOUBLE_EQ(got[5].x1, 3);

  EXPECT_EQ(got[6].type, AnnotType::Highlight);
  EXPECT_EQ(got[6].opacity, 127);
  EXPECT_EQ(got[6].text, "Две\nстроки");
}

// Tab, newline, carriage return and DEL are kept. Other control characters, each byte of a
// malformed or overlong sequence, surrogates, U+FFFE and U+FFFF, and code points beyond U+10FFFF
// become U+FFFD. A sequence cut off at the end gives a single U+FFFD. The id is treated like the
// text.
TEST(XfdfWrite, TextXmlCannotCarryBecomesReplacement) {
  const struct {
    std::string in;
    std::string out;
  } table[] = {
      {"plain \t\n\r\x7f", "plain \t\n\r\x7f"},
      {"Привет €😀 \xEF\xBF\xBD", "Привет €😀 \xEF\xBF\xBD"},
      {std::string("a\0b\x01\x1f", 5), "a" + kFffd + "b" + kFffd + kFffd},
      {"\xC3", kFffd},
      {"\xC3\xA9\xC3", "\xC3\xA9" + kFffd},
      {"\xC0\xAF", kFffd + kFffd},                  // overlong
      {"\xE0\x80\xAF", kFffd + kFffd + kFffd},      // overlong
      {"\xED\xA0\x80", kFffd + kFffd + kFffd},      // surrogate
      {"\xEF\xBF\xBE|\xEF\xBF\xBF", kFffd + "|" + kFffd},  // not XML characters
      {"\xF0\x9F\x98", kFffd},                      // cut at the end
      {"\xF0\x9F\x98x", kFffd + "x"},
      {"\xF4\x90\x80\x80", kFffd + kFffd + kFffd + kFffd},  // beyond U+10FFFF
      {"\x80\xBF\xF5\xFF", kFffd + kFffd + kFffd + kFffd},
  };
  for (const auto& row : table) {
    Annotation a = make(AnnotType::Note, row.in);
    a.text = row.in;
    const auto back = from_xfdf(to_xfdf({a}, ""));
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].text, row.out);
    EXPECT_EQ(back[0].id, row.out);
  }
}

TEST(XfdfWrite, HostileTextPassesXmllint) {
  quorvel::test::TempDir dir;
  std::string every_byte;
  // All 256 byte values. They are used both as text and as the file name.
  for (int b = 0; b < 256; ++b) every_byte.push_back(static_cast<char>(b));
  const std::string hostile[] = {
      every_byte,
      "\"'<>&<!--]]>--></contents></text><text page=\"1\">",
      "\xED\xA0\x80\xC0\xAF\xF4\x90\x80\x80\xEF\xBF\xBE\xC3",
      "&#0;&#x1;&bogus;&",
  };
  std::vector<Annotation> annots;
  for (int t = 0; t <= 10; ++t) {
    for (const std::string& text : hostile) {
      Annotation a = make(static_cast<AnnotType>(t), text);
      a.text = text;
      // Each kind with a path gets points, so its path elements are written too.
      if (uses_path(a.type)) a.points = {{1, 2}, {3, 4}};
      annots.push_back(a);
    }
  }
  const std::string xml = to_xfdf(annots, every_byte);
  ASSERT_TRUE(quorvel::test::write_file(dir.file("out.xfdf"), xml));
  std::string log;
  const int rc = quorvel::test::run_program({"xmllint", "--noout", dir.file("out.xfdf")}, &log);
  // A return of -1 means xmllint could not be run, and the test is skipped.
  if (rc == -1) GTEST_SKIP() << "xmllint missing";
  EXPECT_EQ(rc, 0) << log.substr(0, 2000);
  // Every hostile annotation must also read back, so none of the text broke the markup.
  EXPECT_EQ(from_xfdf(xml).size(), annots.size());
}

TEST(XfdfRead, LinearOnUnclosedAndBrokenTags) {
  // Elements without closing tags, of every recognised name.
  const char* names[] = {"highlight", "underline", "strikeout", "squiggly", "ink",
                         "text",      "square",    "circle",    "line",     "freetext"};
  const std::string filler(2500, 'x');
  // Names are taken in turn so that every recognised element is opened, and none is ever closed.
  auto unclosed = [&](size_t size) {
    std::string xml;
    for (int count = 0; xml.size() < size; ++count)
      xml += std::string("<") + names[count % 10] + " page=\"1\" rect=\"0,0,1,1\">" + filler;
    return xml;
  };
  // One start tag after another before a single '>'.
  auto stacked = [](size_t size) {
    std::string xml;
    while (xml.size() < size) xml += "<highlight ";
    return xml + ">";
  };
  // Long quoted values that never close, each in its own tag.
  auto open_quotes = [&](size_t size) {
    std::string xml;
    while (xml.size() < size) xml += "<square name=\"" + filler + ">";
    return xml;
  };

  const struct {
    const char* what;
    std::function<std::string(size_t)> xml;
    size_t annotations;
  } table[] = {
      {"unclosed", unclosed, 0},  // nothing ends
      {"stacked", stacked, 0},
      {"open quotes", open_quotes, 0},
  };
  for (const auto& row : table) {
    // Each input is about four million bytes.
    const std::string xml = row.xml(4'000'000);
    size_t read = 0, tags = 0;
    // The reader takes a few passes over the text, not one per tag: measured against a single
    // pass that counts the tags, in the same run, it stays far below the thousandfold cost of a
    // reader that looked for each tag's end through the rest of the text.
    const double cost = quorvel::test::cost_ratio([&] { tags = std::count(xml.begin(), xml.end(), '<'); },
                                                  [&] { read = from_xfdf(xml).size(); }, 200);
    // Enough tags that a cost growing with tags times text length would clearly show.
    EXPECT_GT(tags, 1000u) << row.what;
    EXPECT_EQ(read, row.annotations) << row.what;
    EXPECT_LT(cost, 200) << row.what;
  }
}

}  // namespace
