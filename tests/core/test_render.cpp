// Page size, tiles and text runs through the PDFium engine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

#include "common/fixtures.h"
#include "core/engine.h"
#include "core/pdfium/pdfium_document.h"

using namespace quorvel;
using quorvel::test::as_bytes;
using quorvel::test::build_pdf;
using quorvel::test::make_pdf;
using quorvel::test::object_stream_pdf;
using quorvel::test::PageSpec;

namespace {

// One engine is made on the first call and reused by every later call in the test run. Each file
// opens with an empty password. A null document is recorded as a test failure without stopping the
// test and is still returned, so callers that dereference it check it themselves with ASSERT_TRUE.
std::unique_ptr<IDocument> open_pdf(const std::string& pdf) {
  static std::unique_ptr<IPdfEngine> engine = make_engine(EngineKind::Pdfium);
  auto doc = engine->open(as_bytes(pdf), "");
  EXPECT_NE(doc, nullptr);
  return doc;
}

// Tiles hold 4 bytes per pixel, row by row, with no padding. For example, pixel (10, 2) of a
// 600-wide tile starts at byte (2 * 600 + 10) * 4 = 4840. Only the first three bytes are tested,
// so the fourth (alpha) never decides darkness; x and y must lie inside the tile.
bool dark(const RenderedTile& t, int x, int y) {
  const uint8_t* p = &t.pixels[(static_cast<size_t>(y) * t.width + x) * 4];
  return p[0] < 128 && p[1] < 128 && p[2] < 128;
}

// Every byte, alpha included, must be 0xFF. An empty pixel vector gives false, so a tile that drew
// nothing never passes as white.
bool all_white(const RenderedTile& t) {
  for (uint8_t b : t.pixels) {
    if (b != 0xFF) return false;
  }
  return !t.pixels.empty();
}

// The box starts inverted, so the first dark pixel found sets all four edges; a right edge still
// below zero means no dark pixel was seen.
struct Box {
  int left = std::numeric_limits<int>::max(), top = std::numeric_limits<int>::max();
  int right = -1, bottom = -1;  // inclusive
  bool empty() const { return right < 0; }
};

// Scans every pixel, so the edges are the extreme dark columns and rows. Because they are
// inclusive, a 20-pixel square yields right - left + 1 == 20.
Box dark_box(const RenderedTile& t) {
  Box b;
  for (int y = 0; y < t.height; ++y) {
    for (int x = 0; x < t.width; ++x) {
      if (!dark(t, x, y)) continue;
      b.left = std::min(b.left, x);
      b.right = std::max(b.right, x);
      b.top = std::min(b.top, y);
      b.bottom = std::max(b.bottom, y);
    }
  }
  return b;
}

// The tile size follows the sum of the page's own /Rotate and the requested quarter turns; an odd
// number of quarter turns swaps width and height. `rotation & 3` maps -1 to 3 and 5 to 1. For
// example, a 200 x 100 page with /Rotate 90 and rotation 1 gives 1 + 1 = 2 quarter turns, even, so
// the tile is 200 x 100. Sizes are rounded, so 595 * 1.5 = 892.5 becomes 893. Request fields go in
// the order scale, x, y, width, height, rotation.
RenderedTile full_page(IDocument& doc, int page, double scale, int rotation = 0) {
  const PageInfo info = doc.page_info(page);
  const bool odd = ((info.rotation / 90 + (rotation & 3)) & 1) != 0;
  const double w = odd ? info.height : info.width;
  const double h = odd ? info.width : info.height;
  return doc.render_tile(page, {scale, 0, 0, static_cast<int>(std::lround(w * scale)),
                                static_cast<int>(std::lround(h * scale)), rotation});
}

// page_info reports the box before the page's own turn: /Rotate 90 still reads 595 x 842, and -90
// comes back as 270. The fifth PageSpec string replaces the media box, so [100 100 712 892] gives
// 612 x 792. The crop box alone decides the size when present. Indices -1 and 6 lie outside the
// six pages and must give all zeros.
TEST(PageInfo, SizeBeforeOwnRotation) {
  PageSpec plain{595, 842, "", "", ""};
  PageSpec turned{595, 842, "", "/Rotate 90", ""};
  PageSpec upside{595, 842, "", "/Rotate 180", ""};
  PageSpec back{595, 842, "", "/Rotate -90", ""};
  PageSpec shifted{0, 0, "", "", "[100 100 712 892]"};
  PageSpec cropped{612, 792, "", "/CropBox [50 60 350 460]", ""};
  auto doc = open_pdf(make_pdf({plain, turned, upside, back, shifted, cropped}));
  // Each row is a page index with its expected width, height and rotation.
  const struct {
    int page;
    double w, h;
    int rotation;
  } table[] = {
      {0, 595, 842, 0}, {1, 595, 842, 90}, {2, 595, 842, 180}, {3, 595, 842, 270},
      {4, 612, 792, 0}, {5, 300, 400, 0},  {-1, 0, 0, 0},      {6, 0, 0, 0},
  };
  for (const auto& row : table) {
    const PageInfo info = doc->page_info(row.page);
    EXPECT_NEAR(info.width, row.w, 0.01) << row.page;
    EXPECT_NEAR(info.height, row.h, 0.01) << row.page;
    EXPECT_EQ(info.rotation, row.rotation) << row.page;
  }
}

// Page shapes met in real files: own and inherited boxes and rotation, odd /Rotate values,
// crop boxes against the media box, and kids that are no page at all.
struct Leaf {
  std::string entries;  // the page dictionary's entries besides /Type and /Parent
  // Expected width and height of the page as page_info should report them.
  double w, h;
  // Expected rotation, always one of 0, 90, 180 or 270.
  int rotation;
};

// The expectations encode these rules. /Rotate is reduced modulo 360, so 450 gives 90 and -450
// gives 270. A value that is not a multiple of 90, a name, a string or an out-of-range number
// gives 0. An indirect reference is followed to object 5, which holds 270. A reversed media box is
// normalised. A crop box is clipped to the media box, and one lying wholly outside it gives 0 x 0.
// A missing or empty media box falls back to 612 x 792.
const Leaf kRootLeaves[] = {
    {"/MediaBox [0 0 595 842]", 595, 842, 0},
    {"/MediaBox [0 0 595 842] /Rotate 90", 595, 842, 90},
    {"/MediaBox [0 0 595 842] /Rotate 180", 595, 842, 180},
    {"/MediaBox [0 0 595 842] /Rotate 270", 595, 842, 270},
    {"/MediaBox [0 0 595 842] /Rotate -90", 595, 842, 270},
    {"/MediaBox [0 0 595 842] /Rotate 450", 595, 842, 90},
    {"/MediaBox [0 0 595 842] /Rotate 45", 595, 842, 0},
    {"/MediaBox [0 0 595 842] /Rotate -450", 595, 842, 270},
    {"/MediaBox [0 0 595 842] /Rotate 5 0 R", 595, 842, 270},
    {"/MediaBox [0 0 595 842] /Rotate 90.0", 595, 842, 90},
    {"/MediaBox [0 0 595 842] /Rotate /R90", 595, 842, 0},
    {"/MediaBox [0 0 595 842] /Rotate (90)", 595, 842, 0},
    {"/MediaBox [0 0 595 842] /Rotate 99999999999", 595, 842, 0},
    {"/MediaBox [100 100 712 892]", 612, 792, 0},
    {"/MediaBox [612 792 0 0]", 612, 792, 0},
    {"/MediaBox [0 0 612 792] /CropBox [50 60 350 460]", 300, 400, 0},
    {"/MediaBox [0 0 612 792] /CropBox [50 60 350 460] /Rotate 90", 300, 400, 90},
    {"/MediaBox [0 0 612 792] /CropBox [-100 -100 1000 1000]", 612, 792, 0},
    {"/MediaBox [0 0 612 792] /CropBox [700 800 900 900]", 0, 0, 0},
    {"", 612, 792, 0},
    {"/MediaBox [0 0 0 0]", 612, 792, 0},
    {"/MediaBox [0 0 200 300] /Contents 6 0 R", 200, 300, 0},
};

// Kids of the intermediate node (/MediaBox [0 0 400 500] /CropBox [10 20 310 420] /Rotate 90),
// the last two below a further node with /Rotate 180.
const Leaf kInheritingLeaves[] = {
    {"", 300, 400, 90},
    {"/Rotate 0", 300, 400, 0},
    {"/MediaBox [0 0 200 250]", 190, 230, 90},
    {"", 300, 400, 180},
    {"/Rotate 270", 300, 400, 270},
};

// Objects: 1 catalog, 2 root, 3 intermediate, 4 its child node, 5 an integer, 6 a broken
// content stream, then the leaves. The root's kids: the first leaves, a reference to nothing,
// an integer, the intermediate node, one more page.
std::string page_shapes_pdf() {
  // Slots for objects 1 to 6 are reserved first, because the root and node dictionaries need the
  // kid lists, which exist only after the leaves are appended. add_leaf returns the new object's
  // number, which is the vector's size after the push, so the first leaf is object 7.
  std::vector<std::string> objs(6);
  std::string root_kids, mid_kids, low_kids;
  auto add_leaf = [&](const std::string& entries, int parent) {
    objs.push_back("<< /Type /Page /Parent " + std::to_string(parent) + " 0 R " + entries + " >>");
    return std::to_string(objs.size()) + " 0 R ";
  };
  for (const Leaf& l : kRootLeaves) root_kids += add_leaf(l.entries, 2);
  // After the root leaves come a reference to object 999 (which does not exist), the bare integer
  // 7, and then the intermediate node, object 3.
  root_kids += "999 0 R 7 3 0 R ";
  // These leaves inherit the node's crop box and /Rotate 90 unless they set their own. Their own
  // 200 x 250 media box meets the inherited crop [10 20 310 420] in x 10..200 and y 20..250, which
  // gives 190 x 230.
  for (int i = 0; i < 3; ++i) mid_kids += add_leaf(kInheritingLeaves[i].entries, 3);
  // These leaves sit under object 4, whose /Rotate 180 is nearer than the 90 above it and so wins.
  // Their crop box still comes from object 3, giving 300 x 400.
  for (int i = 3; i < 5; ++i) low_kids += add_leaf(kInheritingLeaves[i].entries, 4);
  // This page is added after the subtree, so it checks that numbering resumes correctly after a
  // nested node.
  root_kids += add_leaf("/MediaBox [0 0 100 200] /Rotate 90", 2);
  // /Count counts the two kids that are not pages as well: 22 + 2 + 5 + 1 = 30, matching the rows
  // page_shapes_expected builds.
  const size_t total = std::size(kRootLeaves) + 2 + std::size(kInheritingLeaves) + 1;
  objs[0] = "<< /Type /Catalog /Pages 2 0 R >>";
  objs[1] = "<< /Type /Pages /Kids [" + root_kids + "] /Count " + std::to_string(total) + " >>";
  objs[2] = "<< /Type /Pages /Parent 2 0 R /Kids [" + mid_kids + "4 0 R] /Count 5 /MediaBox [0 0 400 500] "
            "/CropBox [10 20 310 420] /Rotate 90 >>";
  objs[3] = "<< /Type /Pages /Parent 3 0 R /Kids [" + low_kids + "] /Count 2 /Rotate 180 >>";
  // Object 5 is the integer that the leaf with "/Rotate 5 0 R" points to.
  objs[4] = "270";
  objs[5] = "<< /Length 17 >>\nstream\nBT /F9 12 Tf (x q\nendstream";
  return build_pdf(objs);
}

// The rows follow page order through the tree. The two kids that are not pages each hold a place
// and report zeros. The entries field only serves as a label in failure messages.
std::vector<Leaf> page_shapes_expected() {
  std::vector<Leaf> rows(std::begin(kRootLeaves), std::end(kRootLeaves));
  rows.push_back({"missing object", 0, 0, 0});
  rows.push_back({"integer kid", 0, 0, 0});
  rows.insert(rows.end(), std::begin(kInheritingLeaves), std::end(kInheritingLeaves));
  rows.push_back({"after the subtree", 100, 200, 90});
  return rows;
}

TEST(PageInfo, PageShapes) {
  auto doc = open_pdf(page_shapes_pdf());
  ASSERT_TRUE(doc);
  const std::vector<Leaf> rows = page_shapes_expected();
  ASSERT_EQ(doc->page_count(), static_cast<int>(rows.size()));
  // Twice: the first call may read the page tree, the second must agree with it.
  for (int pass = 0; pass < 2; ++pass) {
    for (size_t i = 0; i < rows.size(); ++i) {
      const PageInfo info = doc->page_info(static_cast<int>(i));
      EXPECT_NEAR(info.width, rows[i].w, 0.01) << i << " " << rows[i].entries;
      EXPECT_NEAR(info.height, rows[i].h, 0.01) << i << " " << rows[i].entries;
      EXPECT_EQ(info.rotation, rows[i].rotation) << i << " " << rows[i].entries;
    }
  }
  // An index equal to the page count is past the end and must give the zero shape.
  const PageInfo past = doc->page_info(static_cast<int>(rows.size()));
  EXPECT_EQ(past.width, 0);
  EXPECT_EQ(past.rotation, 0);
}

// Large manuals keep their page tree in object streams, which page shapes search as text
// rather than parse: a turn spelled with escapes, written outside the stream, or inherited from
// a node must still be found, and text that only looks like one must change nothing.
TEST(PageInfo, ObjectStreamTrees) {
  // root and second are extra entries for the tree root and for the second page. second_packed
  // says whether that page lies inside the object stream. rotations are the expected turns of the
  // three pages.
  const struct {
    const char* name;
    std::string root, second;
    bool second_packed;
    std::vector<int> rotations;
  } table[] = {
      {"no turn anywhere", "", "", true, {0, 0, 0}},
      {"escaped name", "", "/Ro#74ate 90", true, {0, 90, 0}},
      {"page outside the stream", "", "/Rotate 90", false, {0, 90, 0}},
      {"inherited from the root", "/Rotate 180", "/Rotate 0", true, {180, 0, 180}},
      {"lookalike in a string", "", "/Annots [<< /Subtype /Link /Rect [0 0 9 9] /A << /S /URI /URI (x:/Rotate) >> >>]",
       true, {0, 0, 0}},
  };
  for (const auto& row : table) {
    std::vector<std::string> objs{"<< /Type /Catalog /Pages 2 0 R >>",
                                  "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 " + row.root + " >>"};
    // The pages are 200 x 300, 400 x 500 and 600 x 700, so a wrong size exposes which page was
    // confused. Only page index 1 gets the row's extra entries.
    for (int i = 0; i < 3; ++i)
      objs.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + std::to_string(200 * (i + 1)) + " " +
                     std::to_string(200 * (i + 1) + 100) + "] " + (i == 1 ? row.second : "") + " >>");
    // The flags follow object order: catalog, tree root, then the three pages, so only the second
    // page's placement varies. Under PDF's #xx name escape, /Ro#74ate reads as /Rotate. In the
    // last row, the only "/Rotate" text sits inside a string and must be ignored.
    auto doc = open_pdf(object_stream_pdf(objs, {true, true, true, row.second_packed, true}));
    ASSERT_TRUE(doc) << row.name;
    ASSERT_EQ(doc->page_count(), 3) << row.name;
    for (int i = 0; i < 3; ++i) {
      const PageInfo info = doc->page_info(i);
      EXPECT_EQ(info.width, 200 * (i + 1)) << row.name << " " << i;
      EXPECT_EQ(info.height, 200 * (i + 1) + 100) << row.name << " " << i;
      EXPECT_EQ(info.rotation, row.rotations[static_cast<size_t>(i)]) << row.name << " " << i;
    }
  }
}

// Trees whose /Count disagrees with their kids: the pages PDFium finds keep their shapes, the
// others give the zero result.
TEST(PageInfo, CountsThatLie) {
  // Two distinct shapes, one with a turn, so a repeated or misplaced page shows in the results.
  const std::string a = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 400] /Rotate 90 >>";
  const std::string b = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 500 600] >>";
  const struct {
    std::vector<std::string> objs;
    std::vector<PageInfo> pages;
  } table[] = {
      // The root promises three pages and has two.
      {{"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 3 >>", a, b},
       {{300, 400, 90}, {500, 600, 0}, {0, 0, 0}}},
      // An intermediate node claims one page and holds two.
      {{"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [5 0 R 4 0 R] /Count 3 >>", a, b,
        "<< /Type /Pages /Parent 2 0 R /Kids [3 0 R 6 0 R] /Count 1 /Rotate 180 >>",
        "<< /Type /Page /Parent 5 0 R /MediaBox [0 0 10 20] >>"},
       {{300, 400, 90}, {10, 20, 180}, {500, 600, 0}}},
      // A page listed twice.
      {{"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R 4 0 R 3 0 R] /Count 3 >>", a, b},
       {{300, 400, 90}, {500, 600, 0}, {300, 400, 90}}},
  };
  // Row index, used only to label failures.
  int n = 0;
  for (const auto& row : table) {
    auto doc = open_pdf(build_pdf(row.objs));
    ASSERT_TRUE(doc) << n;
    std::vector<PageInfo> got;
    // Only as many pages as page_count reports are collected, so the size check also tests the
    // count. In the first row, the third page has no object and gives zeros. In the second, the
    // node holding objects 3 and 6 passes its /Rotate 180 to object 6 only, since object 3 sets
    // its own turn.
    for (int i = 0; i < doc->page_count(); ++i) got.push_back(doc->page_info(i));
    ASSERT_EQ(got.size(), row.pages.size()) << n;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].width, row.pages[i].width) << n << "/" << i;
      EXPECT_EQ(got[i].height, row.pages[i].height) << n << "/" << i;
      EXPECT_EQ(got[i].rotation, row.pages[i].rotation) << n << "/" << i;
    }
    ++n;
  }
}

// Shapes read before an edit must follow the edits PDFium makes in place, and an encrypted
// file gives the same shapes as a plain one.
TEST(PageInfo, FollowsEditsAndEncryption) {
  // Three distinct sizes, with the middle page turned, so each edit below can be traced by its
  // shape string.
  const std::vector<PageSpec> specs{{200, 300, "", "", ""}, {400, 500, "", "/Rotate 90", ""}, {600, 700, "", "", ""}};
  const std::string plain = make_pdf(specs);
  // Formats each page as "WxH@rotation" with rounded sizes, for example "400x500@90".
  auto shapes = [](IDocument& d) {
    std::vector<std::string> out;
    for (int i = 0; i < d.page_count(); ++i) {
      const PageInfo p = d.page_info(i);
      out.push_back(std::to_string(std::lround(p.width)) + "x" + std::to_string(std::lround(p.height)) + "@" +
                    std::to_string(p.rotation));
    }
    return out;
  };
  using V = std::vector<std::string>;
  // The same edits run on the plain file and on an encrypted copy, which is opened with the
  // password "pw". The static engine inside the loop is made once and shared by both passes.
  for (const std::string& pdf : {plain, quorvel::test::qpdf_encrypt(plain, "pw", "owner")}) {
    static std::unique_ptr<IPdfEngine> engine = make_engine(EngineKind::Pdfium);
    auto doc = engine->open(as_bytes(pdf), pdf == plain ? "" : "pw");
    ASSERT_TRUE(doc);
    EXPECT_EQ(shapes(*doc), (V{"200x300@0", "400x500@90", "600x700@0"}));
    // The second argument counts quarter turns added to the page's own: 3 turns on 0 give 270.
    ASSERT_TRUE(doc->rotate_page(2, 3));
    EXPECT_EQ(shapes(*doc), (V{"200x300@0", "400x500@90", "600x700@270"}));
    ASSERT_TRUE(doc->delete_page(0));
    EXPECT_EQ(shapes(*doc), (V{"400x500@90", "600x700@270"}));
    ASSERT_TRUE(doc->insert_blank_page(1, 100, 150));
    EXPECT_EQ(shapes(*doc), (V{"400x500@90", "100x150@0", "600x700@270"}));
    // Cropping to 0, 0 .. 50, 60 makes the page 50 x 60. One more quarter turn on its existing 90
    // gives 180.
    ASSERT_TRUE(doc->crop_page(0, 0, 0, 50, 60));
    ASSERT_TRUE(doc->rotate_page(0, 1));
    EXPECT_EQ(shapes(*doc), (V{"50x60@180", "100x150@0", "600x700@270"}));
    // Moving index 0 to 2 puts the first page last and shifts the others forward.
    ASSERT_TRUE(doc->move_page(0, 2));
    EXPECT_EQ(shapes(*doc), (V{"100x150@0", "600x700@270", "50x60@180"}));
  }
}

// A 200 x 100 page with a black square in its lower-left corner, turned four ways.
TEST(RenderTile, RotationsAndTileSizes) {
  // A 20 x 20 black square at the page origin. At scale 1 it should cover exactly 20 x 20 pixels
  // in every orientation.
  const std::string marker = "0 0 0 rg 0 0 20 20 re f";
  // Page 1 carries /Rotate 90, so its request rotations add to that turn. For example, rotation 3
  // brings it to 360 and the square back to the bottom left.
  auto doc = open_pdf(make_pdf({{200, 100, marker, "", ""}, {200, 100, marker, "/Rotate 90", ""}}));
  enum Corner { BottomLeft, TopLeft, TopRight, BottomRight };
  const struct {
    int page;
    int rotation;
    int width, height;
    Corner corner;
  } table[] = {
      {0, 0, 200, 100, BottomLeft}, {0, 1, 100, 200, TopLeft},   {0, 2, 200, 100, TopRight},
      {0, 3, 100, 200, BottomRight}, {0, 4, 200, 100, BottomLeft}, {0, -1, 100, 200, BottomRight},
      {0, 5, 100, 200, TopLeft},    {1, 0, 100, 200, TopLeft},   {1, 3, 200, 100, BottomLeft},
      {1, 1, 200, 100, TopRight},
  };
  for (const auto& row : table) {
    const RenderedTile t = full_page(*doc, row.page, 1.0, row.rotation);
    ASSERT_EQ(t.width, row.width) << row.page << "/" << row.rotation;
    ASSERT_EQ(t.height, row.height) << row.page << "/" << row.rotation;
    // Four bytes per pixel, with no row padding.
    ASSERT_EQ(t.pixels.size(), static_cast<size_t>(t.width) * t.height * 4);
    const Box b = dark_box(t);
    ASSERT_FALSE(b.empty());
    EXPECT_EQ(b.right - b.left + 1, 20);
    EXPECT_EQ(b.bottom - b.top + 1, 20);
    // Which tile edges the square touches decides its corner. Each quarter turn moves the corner
    // clockwise: bottom left, then top left, top right, bottom right.
    const bool left = b.left == 0, top = b.top == 0;
    const bool right = b.right == t.width - 1, bottom = b.bottom == t.height - 1;
    switch (row.corner) {
      case BottomLeft: EXPECT_TRUE(left && bottom) << row.page << "/" << row.rotation; break;
      case TopLeft: EXPECT_TRUE(left && top) << row.page << "/" << row.rotation; break;
      case TopRight: EXPECT_TRUE(right && top) << row.page << "/" << row.rotation; break;
      case BottomRight: EXPECT_TRUE(right && bottom) << row.page << "/" << row.rotation; break;
    }
  }
}

TEST(RenderTile, BgraOrderAndTileOffsets) {
  // Red left half, blue square at the top right, on a 300 x 200 page.
  auto doc = open_pdf(make_pdf({{300, 200, "1 0 0 rg 0 0 150 200 re f 0 0 1 rg 250 150 50 50 re f", "", ""}}));
  // At scale 2 the 300 x 200 page becomes 600 x 400. It is the reference for every tile below.
  const RenderedTile full = full_page(*doc, 0, 2.0);
  ASSERT_EQ(full.width, 600);
  // Pixel (10, 10) lies in the red half. Its bytes come as 0, 0, 255, 255, which shows blue,
  // green, red, alpha order.
  const uint8_t* red = &full.pixels[(static_cast<size_t>(10) * 600 + 10) * 4];
  EXPECT_EQ(std::vector<uint8_t>(red, red + 4), (std::vector<uint8_t>{0, 0, 255, 255}));
  // Pixel (590, 10) is page point (295, 195) after flipping y: (400 - 10) / 2 = 195 lies inside
  // the blue square's 150..200 band.
  const uint8_t* blue = &full.pixels[(static_cast<size_t>(10) * 600 + 590) * 4];
  EXPECT_EQ(std::vector<uint8_t>(blue, blue + 4), (std::vector<uint8_t>{255, 0, 0, 255}));

  // A tile equals the same rectangle of the whole page; what lies off the page is white.
  for (const auto& [x, y] : std::vector<std::pair<int, int>>{{37, 53}, {280, 0}, {-10, -7}, {550, 350}}) {
    // The offsets cover the interior, a tile crossing the right edge, one starting above and left
    // of the page, and one past the bottom right.
    const RenderedTile t = doc->render_tile(0, {2.0, x, y, 100, 80, 0});
    ASSERT_EQ(t.width, 100);
    ASSERT_EQ(t.height, 80);
    for (int ty = 0; ty < 80; ++ty) {
      for (int tx = 0; tx < 100; ++tx) {
        const int px = x + tx, py = y + ty;
        const uint8_t* got = &t.pixels[(static_cast<size_t>(ty) * 100 + tx) * 4];
        if (px < 0 || py < 0 || px >= 600 || py >= 400) {
          // ANDing the four bytes gives 0xFF only if every one of them is 0xFF, so off-page pixels
          // must be opaque white.
          ASSERT_EQ(got[0] & got[1] & got[2] & got[3], 0xFF) << x << "," << y << " at " << tx << "," << ty;
        } else {
          const uint8_t* want = &full.pixels[(static_cast<size_t>(py) * 600 + px) * 4];
          ASSERT_EQ(std::vector<uint8_t>(got, got + 4), std::vector<uint8_t>(want, want + 4))
              << x << "," << y << " at " << tx << "," << ty;
        }
      }
    }
  }
}

// A tile drawn ahead of the paint is what the paint would draw, and only for exactly its
// request on the document as it was; anything else is drawn afresh.
TEST(RenderTile, PreparedTileServesOnlyItsOwnRequest) {
  const std::string pdf = make_pdf({{300, 200, "1 0 0 rg 0 0 150 200 re f 0 0 1 rg 250 150 50 50 re f", "", ""},
                                    {300, 200, "0 1 0 rg 20 20 100 100 re f", "", ""}});
  // The request the prepared tile is made for. Each row changes exactly one property of the later
  // paint.
  const RenderRequest asked{1.5, 10, 20, 300, 200, 0};
  const struct {
    const char* name;
    RenderRequest painted;  // what the paint asks for on page 0
    bool edited;            // the document changes between the two
    bool used;
  } table[] = {
      {"same request", asked, false, true},
      {"other scale", {1.25, 10, 20, 300, 200, 0}, false, false},
      {"other size", {1.5, 10, 20, 300, 199, 0}, false, false},
      {"other place", {1.5, 10, 21, 300, 200, 0}, false, false},
      {"other turn", {1.5, 10, 20, 300, 200, 1}, false, false},
      {"edited since", asked, true, false},
  };
  for (const auto& row : table) {
    auto doc = open_pdf(pdf);
    // The concrete document type is needed to read kept_tiles, the number of tiles held from
    // prepare_tile.
    auto& engine = dynamic_cast<pdfium::PdfiumDocument&>(*doc);
    // Drawn before any preparation or edit. It is the reference a reused tile must equal.
    const RenderedTile before = doc->render_tile(0, asked);
    ASSERT_TRUE(doc->prepare_tile(0, asked, [] { return true; })) << row.name;
    EXPECT_EQ(engine.kept_tiles(), 1u) << row.name;
    if (row.edited) {
      ASSERT_TRUE(doc->rotate_page(0, 1)) << row.name;
    }
    // busy starts true, so the check below sees that the paint cleared it.
    bool busy = true;
    const RenderedTile painted = doc->render_tile_soon(0, row.painted, 25, busy);
    EXPECT_FALSE(busy) << row.name;
    // After a paint of page 0, no kept tile remains, whether it was used or discarded.
    EXPECT_EQ(engine.kept_tiles(), 0u) << row.name;
    const RenderedTile direct = doc->render_tile(0, row.painted);
    ASSERT_EQ(painted.width, direct.width) << row.name;
    ASSERT_EQ(painted.height, direct.height) << row.name;
    EXPECT_TRUE(painted.pixels == direct.pixels) << row.name;
    if (row.edited) {
      // A quarter turn changes the pixels, so the prepared tile must not have been used.
      EXPECT_FALSE(direct.pixels == before.pixels) << row.name;
    }
    if (row.used) {
      EXPECT_TRUE(painted.pixels == before.pixels) << row.name;
    }
  }

  // A later page's paint passes the tiles before it; `begin` saying no draws nothing; a tile
  // of a later page waits for its own paint.
  auto doc = open_pdf(pdf);
  // The first two preparations pass an empty callback and are still kept. The third's callback
  // refuses, so it returns false and the count stays at 2.
  auto& engine = dynamic_cast<pdfium::PdfiumDocument&>(*doc);
  ASSERT_TRUE(doc->prepare_tile(0, asked, {}));
  ASSERT_TRUE(doc->prepare_tile(1, asked, {}));
  EXPECT_FALSE(doc->prepare_tile(1, {1.0, 0, 0, 10, 10, 0}, [] { return false; }));
  EXPECT_EQ(engine.kept_tiles(), 2u);
  bool busy = false;
  // A paint of page 0 with a different request drops page 0's tile and leaves page 1's.
  doc->render_tile_soon(0, {2.0, 0, 0, 10, 10, 0}, 25, busy);
  EXPECT_EQ(engine.kept_tiles(), 1u);
  // Page 1's tile matches this paint exactly, so it is used and the count drops to 0.
  EXPECT_TRUE(doc->render_tile_soon(1, asked, 25, busy).pixels == doc->render_tile(1, asked).pixels);
  EXPECT_EQ(engine.kept_tiles(), 0u);
  ASSERT_TRUE(doc->prepare_tile(0, asked, {}));
  // A tile for page 0 is passed by page 1's paint and dropped, even though its own page was never
  // painted.
  doc->render_tile_soon(1, asked, 25, busy);
  EXPECT_EQ(engine.kept_tiles(), 0u);
}

TEST(RenderTile, FullPageAtOneAndAHalf) {
  auto doc = open_pdf(make_pdf({{595, 842, "0 0 0 rg 0 0 595 842 re f", "", ""}}));
  // 595 x 842 at 1.5 rounds to 893 x 1263.
  const RenderedTile t = doc->render_tile(0, {1.5, 0, 0, 893, 1263, 0});
  ASSERT_EQ(t.width, 893);
  ASSERT_EQ(t.height, 1263);
  EXPECT_TRUE(dark(t, 0, 0));
  // The black fill reaches the last rounded pixel, including the half pixel created by 892.5.
  EXPECT_TRUE(dark(t, 892, 1262));
  // Tiles starting just past the right or bottom edge lie wholly off the page and must be white.
  EXPECT_TRUE(all_white(doc->render_tile(0, {1.5, 893, 0, 16, 16, 0})));
  EXPECT_TRUE(all_white(doc->render_tile(0, {1.5, 0, 1263, 16, 16, 0})));
}

TEST(RenderTile, EmptyResults) {
  auto doc = open_pdf(make_pdf({{595, 842, "0 0 0 rg 0 0 595 842 re f", "", ""}}));
  // A non-positive size, a scale that is zero, negative, NaN or infinite, or a page outside the
  // document gives an empty tile. Scale 1e7 makes the page 5.95e9 pixels wide, beyond an int, so
  // it is refused too.
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    const char* name;
    int page;
    RenderRequest req;
    bool rendered;
  } table[] = {
      {"0 x 100", 0, {1.0, 0, 0, 0, 100, 0}, false},
      {"100 x 0", 0, {1.0, 0, 0, 100, 0, 0}, false},
      {"negative width", 0, {1.0, 0, 0, -5, 10, 0}, false},
      {"scale 0", 0, {0.0, 0, 0, 10, 10, 0}, false},
      {"negative scale", 0, {-1.0, 0, 0, 10, 10, 0}, false},
      {"NaN scale", 0, {std::nan(""), 0, 0, 10, 10, 0}, false},
      {"infinite scale", 0, {inf, 0, 0, 10, 10, 0}, false},
      {"page wider than an int", 0, {1e7, 0, 0, 10, 10, 0}, false},
      {"page -1", -1, {1.0, 0, 0, 10, 10, 0}, false},
      {"page past the end", 1, {1.0, 0, 0, 10, 10, 0}, false},
      {"tiny scale", 0, {1e-9, 0, 0, 10, 10, 0}, true},
      {"far left and up", 0, {1.0, std::numeric_limits<int>::min(), std::numeric_limits<int>::min(), 10, 10, 0}, true},
      {"far right and down", 0, {1.0, std::numeric_limits<int>::max(), std::numeric_limits<int>::max(), 10, 10, 0}, true},
  };
  // At scale 1e-9 the page covers no whole pixel, and the extreme offsets put the tile wholly off
  // the page. Both still return a tile of the requested width, all white.
  for (const auto& row : table) {
    const RenderedTile t = doc->render_tile(row.page, row.req);
    if (row.rendered) {
      EXPECT_EQ(t.width, row.req.width) << row.name;
      EXPECT_TRUE(all_white(t)) << row.name;
    } else {
      EXPECT_EQ(t.width, 0) << row.name;
      EXPECT_EQ(t.height, 0) << row.name;
      EXPECT_TRUE(t.pixels.empty()) << row.name;
    }
  }
}

TEST(ExtractText, RunsAndCharacterBoxes) {
  // \351 is é in the simple font's encoding. The second line starts 40 units below the first, at
  // baseline 680.
  PageSpec two_lines{612, 792, "BT /F1 12 Tf 72 720 Td (Hello) Tj 0 -40 Td (caf\351 & co) Tj ET", "", ""};
  PageSpec blank{612, 792, "", "", ""};
  PageSpec graphics_only{612, 792, "0 0 0 rg 10 10 100 100 re f", "", ""};
  auto doc = open_pdf(make_pdf({two_lines, blank, graphics_only}));
  const TextPage tp = doc->extract_text(0);
  ASSERT_EQ(tp.runs.size(), 2u);
  // Only the first five bytes are compared; anything the run carries after "Hello" is left
  // unchecked.
  EXPECT_EQ(tp.runs[0].text.substr(0, 5), "Hello");
  // Run text is UTF-8, so é arrives as the two bytes C3 A9.
  EXPECT_EQ(tp.runs[1].text, "caf\xC3\xA9 & co");
  for (const TextRun& run : tp.runs) {
    EXPECT_LT(run.left, run.right);
    EXPECT_GT(run.top, run.bottom);
    for (size_t i = 0; i < run.chars.size(); ++i) {
      const CharBox& c = run.chars[i];
      // Character offsets are byte positions in the run's UTF-8 text, and they never decrease
      // along the run.
      EXPECT_LE(c.offset, run.text.size());
      if (i > 0) {
        EXPECT_GE(c.offset, run.chars[i - 1].offset);
      }
      const double cx = (c.left + c.right) / 2, cy = (c.top + c.bottom) / 2;
      // Top exceeds bottom, so y grows upward. Each character's centre must fall inside its run's
      // box, with one unit of slack.
      EXPECT_TRUE(cx >= run.left - 1 && cx <= run.right + 1 && cy >= run.bottom - 1 && cy <= run.top + 1);
    }
  }
  // é takes two bytes, so the space after it starts at byte 5.
  ASSERT_EQ(tp.runs[1].chars.size(), 9u);
  EXPECT_EQ(tp.runs[1].chars[3].offset, 3u);
  EXPECT_EQ(tp.runs[1].chars[4].offset, 5u);
  EXPECT_NEAR(tp.runs[0].chars[0].left, 72.9, 0.5);
  EXPECT_NEAR(tp.runs[0].bottom, 720, 0.5);
  EXPECT_NEAR(tp.runs[1].bottom, 680, 0.5);

  // A page without text, a page with only graphics, and indices -1 and 3 all give no runs.
  EXPECT_TRUE(doc->extract_text(1).runs.empty());
  EXPECT_TRUE(doc->extract_text(2).runs.empty());
  EXPECT_TRUE(doc->extract_text(-1).runs.empty());
  EXPECT_TRUE(doc->extract_text(3).runs.empty());
}

TEST(ExtractText, FallbackRunWhenNoRectangleGetsText) {
  // A flattened text matrix: the characters have boxes, their rectangle is empty.
  auto doc = open_pdf(make_pdf({{500, 300, "BT /F1 12 Tf 1 0 0 0 72 200 Tm (Hello) Tj ET", "", ""}}));
  // The matrix has a zero d entry, so the glyphs have no height. The text survives in one run
  // without character boxes, and that run's box falls back to the whole 500 x 300 page.
  const TextPage tp = doc->extract_text(0);
  ASSERT_EQ(tp.runs.size(), 1u);
  EXPECT_EQ(tp.runs[0].text, "Hello");
  EXPECT_TRUE(tp.runs[0].chars.empty());
  EXPECT_DOUBLE_EQ(tp.runs[0].left, 0);
  EXPECT_DOUBLE_EQ(tp.runs[0].bottom, 0);
  EXPECT_NEAR(tp.runs[0].right, 500, 0.01);
  EXPECT_NEAR(tp.runs[0].top, 300, 0.01);
}

// A font whose ToUnicode map gives A a character beyond the Basic Multilingual Plane, which
// PDFium hands out as two surrogate halves.
std::string astral_pdf() {
  // Code 0x41 maps to a surrogate pair and 0x42 to B. The content shows A, B, A, so the character
  // beyond the plane appears twice around a plain one.
  const std::string cmap =
      "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /X def "
      "1 begincodespacerange <00> <FF> endcodespacerange 2 beginbfchar <41> <D83DDE00> "
      "<42> <0042> endbfchar endcmap CMapName currentdict /CMap defineresource pop end end";
  const std::string content = "BT /F2 24 Tf 72 700 Td (ABA) Tj ET";
  const std::vector<std::string> objs = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F2 5 0 R >> >> "
      "/Contents 4 0 R >>",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /ToUnicode 6 0 R >>",
      "<< /Length " + std::to_string(cmap.size()) + " >>\nstream\n" + cmap + "\nendstream"};
  return build_pdf(objs);
}

TEST(ExtractText, CharacterBeyondBmpIsValidUtf8) {
  auto doc = open_pdf(astral_pdf());
  const TextPage tp = doc->extract_text(0);
  ASSERT_EQ(tp.runs.size(), 1u);
  // Each character beyond the plane becomes four UTF-8 bytes rather than two encoded halves, so
  // the text is 9 bytes.
  EXPECT_EQ(tp.runs[0].text, "\xF0\x9F\x98\x80" "B\xF0\x9F\x98\x80");
  std::vector<size_t> offsets;
  for (const CharBox& c : tp.runs[0].chars) offsets.push_back(c.offset);
  // There are five boxes for three glyphs, one for each surrogate half. The values are byte
  // positions in the 9-byte text: 4 and 9 fall right after a four-byte character.
  EXPECT_EQ(offsets, (std::vector<size_t>{0, 4, 4, 5, 9}));
}

// Read without character boxes, every page gives the runs, texts and boxes it gives with them;
// and a page read again after an edit is read afresh, not taken from the read before.
TEST(ExtractText, WithoutCharacterBoxesAndAfterEdits) {
  std::vector<std::string> pdfs = {
      make_pdf({{612, 792, "BT /F1 12 Tf 72 720 Td (Hello) Tj 0 -40 Td (caf\351 & co) Tj ET", "", ""},
                {500, 300, "BT /F1 12 Tf 1 0 0 0 72 200 Tm (Hello) Tj ET", "", ""}}),
      astral_pdf()};
  // Files from the test data directory add real producers' output to the generated pages. An empty
  // read fails the check below.
  for (const char* name : {"office/lo_contract_ru.pdf", "office/xelatex_price_ru.pdf", "office/chromium_invoice_en.pdf",
                           "tex/contents.pdf"})
    pdfs.push_back(test::read_file(test::data_dir() + "/" + name));
  for (const std::string& pdf : pdfs) {
    ASSERT_FALSE(pdf.empty());
    auto doc = open_pdf(pdf);
    ASSERT_TRUE(doc);
    for (int p = 0; p < doc->page_count(); ++p) {
      // Both orders: the text read first, and the boxes of a page whose text was just read.
      const TextPage bare = doc->extract_run_text(p), boxed = doc->extract_text(p), again = doc->extract_run_text(p);
      // bare is read before the page's boxes, and again is read right after them. Both must match
      // boxed exactly, doubles included, with no character boxes.
      ASSERT_EQ(bare.runs.size(), boxed.runs.size()) << p;
      ASSERT_EQ(again.runs.size(), boxed.runs.size()) << p;
      for (size_t r = 0; r < boxed.runs.size(); ++r) {
        for (const TextRun* run : {&bare.runs[r], &again.runs[r]}) {
          EXPECT_EQ(run->text, boxed.runs[r].text) << p;
          EXPECT_EQ(run->left, boxed.runs[r].left) << p;
          EXPECT_EQ(run->top, boxed.runs[r].top) << p;
          EXPECT_EQ(run->right, boxed.runs[r].right) << p;
          EXPECT_EQ(run->bottom, boxed.runs[r].bottom) << p;
          EXPECT_TRUE(run->chars.empty()) << p;
        }
      }
    }
  }

  auto doc = open_pdf(make_pdf({{612, 792, "BT /F1 12 Tf 72 720 Td (Hello) Tj ET", "", ""},
                                {612, 792, "BT /F1 12 Tf 72 720 Td (Second) Tj ET", "", ""}}));
  ASSERT_EQ(doc->extract_text(0).runs.at(0).text, "Hello");
  // Redacting a rectangle around the "Hello" line returns 1. The page's text must then be empty,
  // not the earlier read.
  ASSERT_EQ(doc->redact(0, {{60, 700, 200, 740}}), 1);
  EXPECT_TRUE(doc->extract_run_text(0).runs.empty());
  // After the deletion, index 0 is the former second page. Its text must come from that page, not
  // from anything read before for index 0.
  ASSERT_TRUE(doc->delete_page(0));
  EXPECT_EQ(doc->extract_text(0).runs.at(0).text, "Second");
}

TEST(RenderTile, TypedFormTextIsDrawn) {
  // One empty text field at [100 600 400 640] on a page whose media box starts at (50, 50).
  const std::string pdf = build_pdf({
      "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [5 0 R] /DA (/Helv 24 Tf 0 g) "
      "/DR << /Font << /Helv 3 0 R >> >> >> >>",
      "<< /Type /Pages /Kids [4 0 R] /Count 1 >>",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [50 50 662 842] /Annots [5 0 R] >>",
      "<< /Type /Annot /Subtype /Widget /FT /Tx /T (name) /Rect [100 600 400 640] /P 4 0 R "
      "/DA (/Helv 24 Tf 0 g) /F 4 >>",
  });
  // The media box starts at (50, 50), so page space is shifted by 50 in both axes. The page is 612
  // x 792.
  auto doc = open_pdf(pdf);
  ASSERT_TRUE(doc->has_form());
  // The field in tile pixels at scale 1: x 50..350, y 792 - 590 .. 792 - 550.
  const RenderRequest field{1.0, 50, 202, 300, 40, 0};
  // The field is empty, so its rectangle draws nothing dark before typing.
  EXPECT_TRUE(dark_box(doc->render_tile(0, field)).empty());
  // Press and release at page point (150, 570), which is file point (200, 620), inside the field's
  // rectangle. Focusing the field lets the typed characters reach it.
  doc->form_click(0, 150, 570, true);
  doc->form_click(0, 150, 570, false);
  for (char c : std::string("WWWW")) doc->form_char(static_cast<unsigned char>(c));
  const Box b = dark_box(doc->render_tile(0, field));
  ASSERT_FALSE(b.empty());
  // Four wide letters at size 24 must span more than 40 pixels.
  EXPECT_GT(b.right - b.left, 40);
}

// Page space starts at the crop box's lower-left corner, whatever the file's numbers.
TEST(PageSpace, CharacterBoxesLieOnTheirGlyphs) {
  // Text at file point (200, 700) on the shifted page lands at (100, 600) in page space. On the
  // cropped page, (200, 300) minus the crop corner (150, 250) gives (50, 50). The turned page
  // keeps the unturned page-space coordinates.
  PageSpec shifted{0, 0, "BT /F1 48 Tf 200 700 Td (HIT) Tj ET", "", "[100 100 712 892]"};
  PageSpec cropped{612, 792, "BT /F1 48 Tf 200 300 Td (HIT) Tj ET", "/CropBox [150 250 450 650]", ""};
  PageSpec turned{0, 0, "BT /F1 48 Tf 200 700 Td (HIT) Tj ET", "/Rotate 90", "[100 100 712 892]"};
  auto doc = open_pdf(make_pdf({shifted, cropped, turned}));
  const struct {
    int page;
    double glyph_x, glyph_y;  // where the text starts, in page space
  } table[] = {{0, 100, 600}, {1, 50, 50}, {2, 100, 600}};
  const double scale = 2.0;
  for (const auto& row : table) {
    const TextPage tp = doc->extract_text(row.page);
    ASSERT_EQ(tp.runs.size(), 1u) << row.page;
    const TextRun& run = tp.runs[0];
    EXPECT_EQ(run.text, "HIT");
    EXPECT_NEAR(run.chars.front().left, row.glyph_x + 3.5, 1.0) << row.page;  // H's side bearing
    EXPECT_NEAR(run.bottom, row.glyph_y, 0.5) << row.page;

    // Unturned render: the dark pixels are exactly the glyphs' boxes.
    const PageInfo info = doc->page_info(row.page);
    // (4 - rotation / 90) & 3 adds the quarter turns that cancel the page's own. For /Rotate 90
    // that is 3, for a total of 360. For an unturned page it is 0.
    const RenderedTile t = full_page(*doc, row.page, scale, (4 - info.rotation / 90) & 3);
    ASSERT_NEAR(t.width, info.width * scale, 1) << row.page;
    const Box b = dark_box(t);
    ASSERT_FALSE(b.empty()) << row.page;
    EXPECT_NEAR(b.left, run.chars.front().left * scale, 2) << row.page;
    EXPECT_NEAR(b.right + 1, run.chars.back().right * scale, 2) << row.page;
    // Pixel rows count down from the top, so y flips to (height - y) * scale. For example, on the
    // cropped page a bottom of 50 becomes row (400 - 50) * 2 = 700, one past the last dark row,
    // which is why 1 is added to the box's bottom.
    EXPECT_NEAR(b.top, (info.height - run.top) * scale, 2) << row.page;
    EXPECT_NEAR(b.bottom + 1, (info.height - run.bottom) * scale, 2) << row.page;
  }
}

}  // namespace
