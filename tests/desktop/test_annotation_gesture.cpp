// What a finished drag of each drawing tool makes, and how handles resize, checked without a
// widget.
#include <QtTest>

#include <array>
#include <optional>

#include "desktop/viewer/AnnotationGesture.h"

using quorvel::annot::Annotation;
using quorvel::annot::AnnotType;
using quorvel::annot::Point;
namespace viewer = quorvel::desktop::viewer;
using viewer::Gesture;
using viewer::ResizeHandle;

namespace {

using Box = std::array<double, 4>;
using Points = std::vector<Point>;

// Table-driven checks of the viewer's gesture logic, each calling a free function on plain values,
// so the suite runs under QTEST_GUILESS_MAIN with no widget or event loop. Each gestureMakes row
// builds a Gesture through gesture() and compares what gestureAsksText and annotationFromGesture
// return with the expected type, colour, box and points. The handle table moves each ResizeHandle
// of one fixed box. Two more slots cover markupBoxes over glyph runs and moving one end of a line.
// kPen and kMarker differ, so a row's expected colour shows which of the two a tool picked.
constexpr uint32_t kPen = 0x112233, kMarker = 0xFFEB3B;

// Fills the Gesture aggregate in order: mode, page 2, start, end, ink, the colours {kPen, kMarker}
// with 3.0, and the text. gestureMakes checks page 2 on every annotation that is made.
Gesture gesture(int mode, Point start, Point end, Points ink = {}, std::string text = {}) {
  return Gesture{mode, 2, start, end, std::move(ink), {kPen, kMarker, 3.0}, std::move(text)};
}

}  // namespace

// QTest columns and QFETCH need each value type to be a declared metatype, including
// std::optional<AnnotType> for rows that expect no annotation.
Q_DECLARE_METATYPE(std::optional<AnnotType>)
Q_DECLARE_METATYPE(Gesture)
Q_DECLARE_METATYPE(ResizeHandle)
Q_DECLARE_METATYPE(Box)
Q_DECLARE_METATYPE(Points)

class AnnotationGestureTest : public QObject {
  Q_OBJECT

 private slots:
  // Rows that expect no annotation carry colour 0 and an all-zero box only to fill the columns;
  // gestureMakes returns before comparing them.
  void gestureMakes_data() {
    QTest::addColumn<Gesture>("g");
    QTest::addColumn<bool>("asksText");
    QTest::addColumn<std::optional<AnnotType>>("type");
    QTest::addColumn<uint32_t>("color");
    QTest::addColumn<Box>("box");
    QTest::addColumn<Points>("points");
    const Point a{100, 200}, b{50, 260};  // dragged up and to the left
    // ab is the drag put in order, with smaller x and y first: x 50..100 and y 200..260. Each box
    // row therefore checks that a reversed drag is normalised.
    const Box ab{50, 200, 100, 260}, none{0, 0, 0, 0};
    const std::optional<AnnotType> nothing;
    using V = viewer::ToolMode;
    // Highlight is the only markup here that takes kMarker; underline, strikeout, squiggly and the
    // shapes take kPen.
    QTest::newRow("highlight") << gesture(V::Highlight, a, b) << false
                               << std::optional(AnnotType::Highlight) << kMarker << ab << Points{};
    // The end keeps y 200, so the box is 40 wide but has zero height, and nothing is made.
    QTest::newRow("highlight, flat") << gesture(V::Highlight, a, {60, 200}) << false << nothing
                                     << 0u << none << Points{};
    QTest::newRow("underline") << gesture(V::Underline, a, b) << false
                               << std::optional(AnnotType::Underline) << kPen << ab << Points{};
    QTest::newRow("strikeout") << gesture(V::Strikeout, a, b) << false
                               << std::optional(AnnotType::StrikeOut) << kPen << ab << Points{};
    QTest::newRow("squiggly") << gesture(V::Squiggly, a, b) << false
                              << std::optional(AnnotType::Squiggly) << kPen << ab << Points{};
    QTest::newRow("rectangle") << gesture(V::Rectangle, a, b) << false
                               << std::optional(AnnotType::Rectangle) << kPen << ab << Points{};
    // Start and end are the same point, so a click makes no ellipse.
    QTest::newRow("ellipse, a click") << gesture(V::Ellipse, a, a) << false << nothing << 0u
                                      << none << Points{};
    QTest::newRow("ellipse") << gesture(V::Ellipse, a, b) << false
                             << std::optional(AnnotType::Ellipse) << kPen << ab << Points{};
    // Ink keeps the stroke as given and leaves the box at zero; the box is not computed from the
    // points.
    QTest::newRow("ink") << gesture(V::Ink, a, b, {a, {70, 230}, b}) << false
                         << std::optional(AnnotType::Ink) << kPen << none
                         << Points{a, {70, 230}, b};
    // A single ink point is no stroke and makes nothing.
    QTest::newRow("ink, one point") << gesture(V::Ink, a, a, {a}) << false << nothing << 0u << none
                                    << Points{};
    // Lines and arrows store their two ends as points and leave the box at zero.
    QTest::newRow("line") << gesture(V::Line, a, b) << false << std::optional(AnnotType::Line)
                          << kPen << none << Points{a, b};
    // An end 1.5 along x makes an arrow, while the next row's end, offset 1 on each axis, makes no
    // line. The least extent therefore lies between these two offsets.
    QTest::newRow("arrow, just past the least extent")
        << gesture(V::Arrow, a, {101.5, 200}) << false << std::optional(AnnotType::Arrow) << kPen
        << none << Points{a, {101.5, 200}};
    QTest::newRow("line, within the least extent")
        << gesture(V::Line, a, {101, 201}) << false << nothing << 0u << none << Points{};
    // Free text asks for its words. With text given it takes the drag's box; with no text, as
    // after a cancelled prompt, it makes nothing.
    QTest::newRow("free text") << gesture(V::FreeText, a, b, {}, "слово") << true
                               << std::optional(AnnotType::FreeText) << kPen << ab << Points{};
    QTest::newRow("free text, cancelled") << gesture(V::FreeText, a, b) << true << nothing << 0u
                                          << none << Points{};
    QTest::newRow("free text, a click: nothing asked")
        << gesture(V::FreeText, a, a, {}, "слово") << false << nothing << 0u << none << Points{};
    // A note is placed at the release point b (50, 260) as a 16-unit square, 50..66 by 260..276.
    // It takes a fixed colour rather than kPen.
    QTest::newRow("note, at the release")
        << gesture(V::Note, a, b, {}, "заметка") << true << std::optional(AnnotType::Note)
        << 0xFF8A00u << Box{50, 260, 66, 276} << Points{};
    QTest::newRow("note, cancelled") << gesture(V::Note, a, b) << true << nothing << 0u << none
                                     << Points{};
    // Words of six and five letters and a space: 12 units at 14 points, 0.62 of it, and the margin.
    QTest::newRow("stamp, sized to its words")
        << gesture(V::Stamp, a, a, {}, "СРОЧНО КОПИЯ") << true
        << std::optional(AnnotType::FreeText) << 0xC62828u
        << Box{100, 200, 100 + 12 * 14 * 0.62 + 24, 228} << Points{};
    // Adding page text asks for words but makes no annotation. Select and the eraser neither ask
    // nor make one.
    QTest::newRow("page text is no annotation")
        << gesture(V::AddText, a, a, {}, "текст") << true << nothing << 0u << none << Points{};
    QTest::newRow("select") << gesture(V::Select, a, b) << false << nothing << 0u << none
                            << Points{};
    QTest::newRow("eraser") << gesture(V::Eraser, a, b) << false << nothing << 0u << none
                            << Points{};
  }
  void gestureMakes() {
    QFETCH(Gesture, g);
    QFETCH(bool, asksText);
    QFETCH(std::optional<AnnotType>, type);
    QFETCH(uint32_t, color);
    QFETCH(Box, box);
    QFETCH(Points, points);
    QCOMPARE(viewer::gestureAsksText(g), asksText);
    const std::optional<Annotation> made = viewer::annotationFromGesture(g);
    QCOMPARE(made.has_value(), type.has_value());
    // Rows expecting nothing stop here, which is why their colour, box and points are never
    // compared.
    if (!made) return;
    QCOMPARE(made->type, *type);
    QCOMPARE(made->page, 2);
    // annotationFromGesture leaves the id empty.
    QVERIFY(made->id.empty());
    QCOMPARE(made->color, color);
    // Cast to int so the comparison is with the int 255, whatever type opacity has.
    QCOMPARE(int(made->opacity), 255);
    QCOMPARE((Box{made->x0, made->y0, made->x1, made->y1}), box);
    QCOMPARE(made->points.size(), points.size());
    for (size_t i = 0; i < points.size(); ++i) {
      QCOMPARE(made->points[i].x, points[i].x);
      QCOMPARE(made->points[i].y, points[i].y);
    }
    // Text is carried through unchanged. Rows without text compare the empty string.
    QCOMPARE(made->text, g.text);
  }

  void offThePageMakesNothing() {
    Gesture g = gesture(viewer::Rectangle, {0, 0}, {50, 50});
    // Page -1 puts the gesture off every page, so even a 50 by 50 rectangle is refused.
    g.page = -1;
    QVERIFY(!viewer::annotationFromGesture(g));
  }

  // Each handle moves only its own edges and ignores the other delta. On the page, top is y1 and
  // bottom is y0. For example, Top with (-10, 5) leaves x alone and raises y1 from 150 to 155.
  void handleResizes_data() {
    QTest::addColumn<ResizeHandle>("handle");
    QTest::addColumn<double>("dx");
    QTest::addColumn<double>("dy");
    QTest::addColumn<Box>("box");
    // The box runs from (100, 100) to (200, 150); page y grows upwards.
    QTest::newRow("top left") << ResizeHandle::TopLeft << -10.0 << 5.0 << Box{90, 100, 200, 155};
    QTest::newRow("top") << ResizeHandle::Top << -10.0 << 5.0 << Box{100, 100, 200, 155};
    QTest::newRow("top right") << ResizeHandle::TopRight << 10.0 << 5.0 << Box{100, 100, 210, 155};
    QTest::newRow("right") << ResizeHandle::Right << 10.0 << 5.0 << Box{100, 100, 210, 150};
    QTest::newRow("bottom right") << ResizeHandle::BottomRight << 10.0 << -5.0
                                  << Box{100, 95, 210, 150};
    QTest::newRow("bottom") << ResizeHandle::Bottom << 10.0 << -5.0 << Box{100, 95, 200, 150};
    QTest::newRow("bottom left") << ResizeHandle::BottomLeft << -10.0 << -5.0
                                 << Box{90, 95, 200, 150};
    QTest::newRow("left") << ResizeHandle::Left << -10.0 << 5.0 << Box{90, 100, 200, 150};
    // Left moved by 150 would put x0 at 250, past x1 at 200. The edges are swapped back into
    // order, giving 200..250.
    QTest::newRow("left past the right edge: flipped")
        << ResizeHandle::Left << 150.0 << 0.0 << Box{200, 100, 250, 150};
    // Top moved by -49 would leave a height of 1 (y1 at 101). The box keeps a least height of 4
    // instead, so y1 ends at 104.
    QTest::newRow("squeezed: kept at the least side")
        << ResizeHandle::Top << 0.0 << -49.0 << Box{100, 100, 200, 104};
    QTest::newRow("none") << ResizeHandle::None << 10.0 << 10.0 << Box{100, 100, 200, 150};
  }
  void handleResizes() {
    QFETCH(ResizeHandle, handle);
    QFETCH(double, dx);
    QFETCH(double, dy);
    QFETCH(Box, box);
    // A fresh Rectangle per row, so each resize starts from the same corners.
    Annotation a;
    a.type = AnnotType::Rectangle;
    a.x0 = 100, a.y0 = 100, a.x1 = 200, a.y1 = 150;
    viewer::resizeByHandle(a, handle, dx, dy);
    QCOMPARE((Box{a.x0, a.y0, a.x1, a.y1}), box);
  }

  // Markup over two lines of 10-point text makes one box a line, from the glyphs whatever their
  // order of descent; blanks and a drag over nothing make none.
  void markupBoxesFollowTheLines() {
    // Each letter is 5 wide. Its top is the base plus 7 for l and T, or plus 4.4 otherwise, and g
    // and p reach 2 below the base.
    auto word = [](const std::u32string& text, double x, double base) {
      std::vector<viewer::Glyph> out;
      for (char32_t c : text) {
        const bool tall = c == U'l' || c == U'T', deep = c == U'g' || c == U'p';
        out.push_back({x, base + (tall ? 7.0 : 4.4), x + 5, deep ? base - 2 : base, c});
        x += 5;
      }
      return out;
    };
    // "Tall page" runs on base 700 from x 100 to 145. A zero-size blank follows at 145, then "gap
    // line" on base 688, one line lower.
    std::vector<viewer::Glyph> glyphs = word(U"Tall page", 100, 700);
    glyphs.push_back({145, 700, 145, 700, U' '});
    for (const auto& g : word(U"gap line", 100, 688)) glyphs.push_back(g);
    const std::vector<quorvel::annot::Rect> under = viewer::markupBoxes(viewer::Underline, glyphs);
    QCOMPARE(under.size(), size_t(2));
    // The box spans the first line's glyphs from 100 to 145, and the tall letters set its top at
    // 700 + 7.
    QCOMPARE(under[0].x0, 100.0);
    QCOMPARE(under[0].x1, 145.0);
    QCOMPARE(under[0].y1, 707.0);
    // The descenders reach 698, yet the underline box's bottom stays between 698.5 and 700 for the
    // first line, and likewise below 688 for the second.
    QVERIFY(under[0].y0 < 700 && under[0].y0 > 698.5);
    QVERIFY(under[1].y0 < 688 && under[1].y0 > 686.5);
    const std::vector<quorvel::annot::Rect> strike = viewer::markupBoxes(viewer::Strikeout, glyphs);
    // The strikeout's middle is 700 + 4.4 / 2 = 702.2, half the height of the short letters.
    QCOMPARE((strike[0].y0 + strike[0].y1) / 2, 702.2);
    // A lone blank makes no box, and markupBoxes gives Highlight no boxes from these glyphs.
    QVERIFY(viewer::markupBoxes(viewer::Underline, {{145, 700, 145, 700, U' '}}).empty());
    QVERIFY(viewer::markupBoxes(viewer::Highlight, glyphs).empty());
  }

  void lineEndsMoveAlone() {
    Annotation a;
    a.type = AnnotType::Line;
    a.points = {{10, 10}, {50, 50}};
    // LineEnd moves only points[1], from (50, 50) to (55, 45). LineStart then moves points[0] x
    // from 10 to 0.
    viewer::resizeByHandle(a, ResizeHandle::LineEnd, 5, -5);
    QCOMPARE(a.points[0].x, 10.0);
    QCOMPARE(a.points[1].x, 55.0);
    QCOMPARE(a.points[1].y, 45.0);
    viewer::resizeByHandle(a, ResizeHandle::LineStart, -10, 0);
    QCOMPARE(a.points[0].x, 0.0);
    Annotation bare;  // a line without its points is left as it is
    bare.type = AnnotType::Line;
    // A line with no points stays empty instead of gaining ends.
    viewer::resizeByHandle(bare, ResizeHandle::LineEnd, 5, 5);
    QVERIFY(bare.points.empty());
  }
};

QTEST_GUILESS_MAIN(AnnotationGestureTest)
#include "test_annotation_gesture.moc"
