// The viewer's mouse and keyboard tools, driven by synthetic events: what each tool makes from
// a drag, the dialogs it asks through, moving and resizing, the select tool's choices, links,
// forms and keys.
#include <QClipboard>
#include <QDateTime>
#include <QDesktopServices>
#include <QSignalSpy>
#include <QStyleHints>
#include <QTemporaryDir>
#include <QUrl>
#include <QUuid>
#include <QtTest>

#include <memory>

#include "desktop/stores/AnnotationStore.h"
#include "desktop/viewer/PdfView.h"
#include "test_pdfview_tools_input.h"

using quorvel::Link;
using quorvel::annot::Annotation;
using quorvel::annot::AnnotType;
using quorvel::annot::Point;
using quorvel::desktop::AnnotationStore;
using quorvel::desktop::PdfView;
using quorvel::desktop::viewer::ResizeHandle;
using quorvel::test::asciiRun;
using quorvel::test::at;
using quorvel::test::DialogAnswerer;
using quorvel::test::drag;
using quorvel::test::key;
using quorvel::test::mouse;
using quorvel::test::ToolDocument;

using Points = QList<QPointF>;
using Box = QList<double>;

namespace {

// Copies the Qt points into annotation points in the same order; the gestures of the data tables
// reach the drag helper this way, and it builds the paths of made annotations.
std::vector<Point> points(const Points& list) {
  std::vector<Point> out;
  for (const QPointF& p : list) out.push_back({p.x(), p.y()});
  return out;
}

// The reverse copy, so that QCOMPARE can compare a stored path with a data column of the same
// QList type and print both lists when they differ.
Points pointsOf(const std::vector<Point>& list) {
  Points out;
  for (const Point& p : list) out << QPointF(p.x, p.y);
  return out;
}

// Corners in the order x0, y0, x1, y1, the same order as the Box columns, so a row's box and an
// annotation's box compare as lists.
Box boxOf(const Annotation& a) { return {a.x0, a.y0, a.x1, a.y1}; }

// Builds an annotation with no page, colour or width set, leaving them at the type's defaults; the
// tests pass page coordinates for page 0 and rely on those defaults.
Annotation make(const std::string& id, AnnotType type, Box box, Points path = {},
                const std::string& text = {}) {
  Annotation a;
  a.id = id;
  a.type = type;
  // A box is copied only when it has exactly four numbers; an empty box, as given for ink, leaves
  // the corners at their defaults.
  if (box.size() == 4) {
    a.x0 = box[0];
    a.y0 = box[1];
    a.x1 = box[2];
    a.y1 = box[3];
  }
  a.points = points(path);
  a.text = text;
  return a;
}

// A shown view at scale 1 over pages of 600 x 800 points: page 0 starts at content (12, 12),
// page 1 at (12, 824). Page 0 carries two lines of text.
struct Tools {
  // Declared first so it is destroyed last: the view goes first, then the store that it points to,
  // and only then the directory holding the store's database file.
  QTemporaryDir dir;
  std::unique_ptr<AnnotationStore> store;
  PdfView view;
  // Not owning: the view owns the document after setDocument, so this pointer lives as long as the
  // view and lets tests change pages, links, fields and results and read the recorded calls.
  ToolDocument* doc = nullptr;

  // With bound set, a store in the temporary directory is attached under the key "doc"; rows()
  // reads through that store, so only tests built with true may call it.
  explicit Tools(bool bound = false) {
    auto d = std::make_unique<ToolDocument>(2);
    d->pages[0].text.runs = {asciiRun("alpha beta", 100, 700), asciiRun(" gamma", 100, 680)};
    doc = d.get();
    view.resize(700, 900);
    // With both scroll bars off, no bar takes space from the viewport, so the page positions the
    // coordinates depend on stay the same however long the content grows.
    view.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The view is shown and exposed before the document arrives, so its layout is worked out on a
    // real viewport; a failed wait only warns and lets the test run on.
    view.show();
    if (!QTest::qWaitForWindowExposed(&view)) qWarning("view not exposed");
    view.setDocument(std::move(d));
    if (bound) {
      store = std::make_unique<AnnotationStore>(dir.filePath(QStringLiteral("q.db")));
      view.setStore(store.get(), QStringLiteral("doc"));
    }
  }
  // Reads back what the store holds under the same key, to check that the view wrote each change
  // through and not just into its own list.
  std::vector<Annotation> rows() { return store->load(QStringLiteral("doc")); }
};

// Receives the URLs that the view hands to the desktop.
class UrlSink : public QObject {
  Q_OBJECT
 public:
  // Every URL handed to the desktop for one of the registered schemes, in order; init() empties it
  // before each test row.
  QList<QUrl> opened;
 public slots:
  // Called by QDesktopServices through the handler registered by the slot's name, in place of
  // opening anything on the machine.
  void open(const QUrl& url) { opened << url; }
};

// Every scheme that documentLinks uses, so that no link opened by a test leaves the process.
const QStringList kSchemes = {"http", "https", "mailto", "file", "smb", "quorvel-x", "javascript"};

}  // namespace

// Lets Annotation be a column type of QTest data tables, as resizeByHandles_data uses it.
Q_DECLARE_METATYPE(Annotation)

class PdfViewToolsTest : public QObject {
  Q_OBJECT

  UrlSink sink;

 private slots:
  // Runs once before the first test, pointing each scheme at the sink for the whole run.
  void initTestCase() {
    for (const QString& s : kSchemes) QDesktopServices::setUrlHandler(s, &sink, "open");
  }
  // Removes the handlers before the test object, and with it the sink, is destroyed.
  void cleanupTestCase() {
    for (const QString& s : kSchemes) QDesktopServices::unsetUrlHandler(s);
  }
  // QtTest calls init before each test function and before each data row, so each row counts only
  // its own opened URLs.
  void init() { sink.opened.clear(); }

  // Each row gives a tool, a page and a gesture in page points; a type of -1 means the gesture
  // must make nothing, and the box and path are what the made annotation must hold.
  void drawingDrags_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("page");
    QTest::addColumn<Points>("gesture");  // press, moves, release at the last
    QTest::addColumn<int>("type");        // -1: nothing is made
    QTest::addColumn<Box>("box");
    QTest::addColumn<Points>("path");
    const int none = -1;
    // Line, arrow and ink keep their shape in the path and leave the box at zero, unlike the box
    // tools, which leave the path empty.
    const Box zero = {0, 0, 0, 0};
    // Both points share y = 500, so the box would have zero height and the test expects nothing to
    // be made.
    QTest::newRow("highlight going only sideways")
        << int(PdfView::Highlight) << 0 << Points{{100, 500}, {200, 500}} << none << Box{} << Points{};
    QTest::newRow("highlight") << int(PdfView::Highlight) << 0 << Points{{100, 400}, {200, 500}}
                               << int(AnnotType::Highlight) << Box{100, 400, 200, 500} << Points{};
    // Dragged from the upper right back to the lower left, the box is still stored with its
    // smaller corner first.
    QTest::newRow("highlight dragged backwards")
        << int(PdfView::Highlight) << 0 << Points{{200, 500}, {100, 400}}
        << int(AnnotType::Highlight) << Box{100, 400, 200, 500} << Points{};
    // Made on page 1, so the check of a.page tells apart the page that was dragged on from page 0.
    QTest::newRow("underline") << int(PdfView::Underline) << 1 << Points{{10, 20}, {30, 25}}
                               << int(AnnotType::Underline) << Box{10, 20, 30, 25} << Points{};
    QTest::newRow("strikeout") << int(PdfView::Strikeout) << 0 << Points{{10, 20}, {30, 25}}
                               << int(AnnotType::StrikeOut) << Box{10, 20, 30, 25} << Points{};
    QTest::newRow("squiggly") << int(PdfView::Squiggly) << 0 << Points{{10, 20}, {30, 25}}
                              << int(AnnotType::Squiggly) << Box{10, 20, 30, 25} << Points{};
    QTest::newRow("rectangle") << int(PdfView::Rectangle) << 0 << Points{{30, 25}, {10, 20}}
                               << int(AnnotType::Rectangle) << Box{10, 20, 30, 25} << Points{};
    QTest::newRow("ellipse") << int(PdfView::Ellipse) << 0 << Points{{10, 20}, {30, 25}}
                             << int(AnnotType::Ellipse) << Box{10, 20, 30, 25} << Points{};
    // A press and release at one point spans no area, so no rectangle is made.
    QTest::newRow("rectangle from a click") << int(PdfView::Rectangle) << 0 << Points{{100, 400}}
                                            << none << Box{} << Points{};
    // Off the page the drag keeps its last point on the page.
    QTest::newRow("rectangle ending beside the page")
        << int(PdfView::Rectangle) << 0 << Points{{100, 100}, {150, 160}, {700, 300}}
        << int(AnnotType::Rectangle) << Box{100, 100, 150, 160} << Points{};
    // The press lies left of the page; although the drag then moves onto the page, the test
    // expects nothing to be made.
    QTest::newRow("rectangle begun beside the page")
        << int(PdfView::Rectangle) << 0 << Points{{-30, 100}, {150, 160}} << none << Box{}
        << Points{};
    // Ink needs at least one move after the press; a single point makes no stroke.
    QTest::newRow("ink from a press alone")
        << int(PdfView::Ink) << 0 << Points{{100, 100}} << none << Box{} << Points{};
    QTest::newRow("ink with one move")
        << int(PdfView::Ink) << 0 << Points{{100, 100}, {110, 120}} << int(AnnotType::Ink) << zero
        << Points{{100, 100}, {110, 120}};
    // The point at x = -30 lies off page 1 and is dropped rather than clamped, so the path keeps
    // the three points that were on the page.
    QTest::newRow("ink leaving the page and coming back")
        << int(PdfView::Ink) << 1 << Points{{100, 100}, {110, 120}, {-30, 120}, {115, 125}}
        << int(AnnotType::Ink) << zero << Points{{100, 100}, {110, 120}, {115, 125}};
    // Moving 1 point right and 1 down gives a length of about 1.41, which the test expects to be
    // too short for a line.
    QTest::newRow("line of 1 point each way")
        << int(PdfView::Line) << 0 << Points{{100, 100}, {101, 99}} << none << Box{} << Points{};
    // A length of 1.5 points is expected to be long enough, so the line keeps both ends exactly as
    // dragged.
    QTest::newRow("line of 1.5 points") << int(PdfView::Line) << 0 << Points{{100, 100}, {101.5, 100}}
                                        << int(AnnotType::Line) << zero
                                        << Points{{100, 100}, {101.5, 100}};
    // The path keeps the order of the drag, press point first, so the arrow points to where the
    // button was let go.
    QTest::newRow("arrow") << int(PdfView::Arrow) << 0 << Points{{100, 150}, {100, 100}}
                           << int(AnnotType::Arrow) << zero << Points{{100, 150}, {100, 100}};
    // Neither the select tool nor the eraser makes anything from a drag across empty page.
    QTest::newRow("select tool") << int(PdfView::Select) << 0 << Points{{100, 100}, {200, 200}}
                                 << none << Box{} << Points{};
    QTest::newRow("eraser") << int(PdfView::Eraser) << 0 << Points{{100, 100}, {200, 200}} << none
                            << Box{} << Points{};
  }
  // The tool, colours and width are set on the view's public fields before the drag, and each made
  // annotation is then checked both in the view's list and in the store.
  void drawingDrags() {
    QFETCH(int, mode);
    QFETCH(int, page);
    QFETCH(Points, gesture);
    QFETCH(int, type);
    QFETCH(Box, box);
    QFETCH(Points, path);
    Tools t(true);
    // The mode travels through the table as an int and is cast back here.
    t.view.toolMode = static_cast<PdfView::Mode>(mode);
    // The pen and highlight colours differ so that the colour check below shows which one each
    // tool used: highlights take highlightColor, the other tools penColor.
    t.view.penColor = 0x123456;
    t.view.highlightColor = 0x00FF00;
    t.view.penWidth = 3.5;
    QSignalSpy changed(&t.view, &PdfView::annotationsChanged);
    drag(t.view, page, points(gesture));

    // No row, whether it made something or not, may leave the view in its drawing state after the
    // release.
    QVERIFY(!t.view.isDrawing());
    if (type < 0) {
      QVERIFY(t.view.annotations.empty());
      QCOMPARE(changed.count(), 0);
      return;
    }
    QCOMPARE(t.view.annotations.size(), size_t(1));
    QCOMPARE(changed.count(), 1);
    const Annotation& a = t.view.annotations[0];
    QCOMPARE(int(a.type), type);
    QCOMPARE(a.page, page);
    QCOMPARE(a.color, type == int(AnnotType::Highlight) ? 0x00FF00u : 0x123456u);
    QCOMPARE(a.width, 3.5);
    QCOMPARE(int(a.opacity), 255);
    QCOMPARE(boxOf(a), box);
    QCOMPARE(pointsOf(a.points), path);
    QVERIFY(a.text.empty());
    // 36 characters is the length of a UUID written with hyphens and without braces, which
    // QUuid::fromString then has to accept.
    QCOMPARE(a.id.size(), size_t(36));
    QVERIFY(!QUuid::fromString(QString::fromStdString(a.id)).isNull());
    // The stored row has to carry the same id and path as the view's copy, so the annotation is
    // persisted as soon as it is made.
    const std::vector<Annotation> rows = t.rows();
    QCOMPARE(rows.size(), size_t(1));
    QCOMPARE(rows[0].id, a.id);
    QCOMPARE(pointsOf(rows[0].points), path);
  }

  // An empty title means no dialog may show; the colour, width and box are checked only for rows
  // that make an annotation.
  void dialogTools_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<Points>("gesture");
    QTest::addColumn<bool>("confirm");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("title");  // empty: no dialog may show
    QTest::addColumn<QString>("label");
    QTest::addColumn<int>("type");       // -1: nothing is made
    QTest::addColumn<uint>("color");
    QTest::addColumn<double>("width");
    QTest::addColumn<Box>("box");
    const int none = -1;
    const uint pen = 0x123456;
    const Points span = {{100, 400}, {200, 450}};
    // Free text takes its box from the drag and the pen's colour and width, and stores the answer
    // as typed, Cyrillic included.
    QTest::newRow("free text") << int(PdfView::FreeText) << span << true << "Привет, мир" << "Текст"
                               << "Введите текст:" << int(AnnotType::FreeText) << pen << 3.5
                               << Box{100, 400, 200, 450};
    // A click spans no area, so free text asks nothing and makes nothing.
    QTest::newRow("free text from a click asks nothing")
        << int(PdfView::FreeText) << Points{{100, 400}} << true << "x" << "" << "" << none << 0u
        << 0.0 << Box{};
    // Cancelling the dialog or confirming an empty answer both leave nothing behind.
    QTest::newRow("free text cancelled") << int(PdfView::FreeText) << span << false << "x" << "Текст"
                                         << "Введите текст:" << none << 0u << 0.0 << Box{};
    QTest::newRow("free text left empty") << int(PdfView::FreeText) << span << true << "" << "Текст"
                                          << "Введите текст:" << none << 0u << 0.0 << Box{};
    // A note is a 16 by 16 box whose corner lies where the drag ends, at (300, 300), not where it
    // began; its colour is its own, not the pen's.
    QTest::newRow("note where the drag ends")
        << int(PdfView::Note) << Points{{10, 10}, {300, 300}} << true << "Заметка 1" << "Заметка"
        << "Текст заметки:" << int(AnnotType::Note) << 0xFF8A00u << 3.5 << Box{300, 300, 316, 316};
    QTest::newRow("note from a click")
        << int(PdfView::Note) << Points{{50, 60}} << true << "N" << "Заметка" << "Текст заметки:"
        << int(AnnotType::Note) << 0xFF8A00u << 3.5 << Box{50, 60, 66, 76};
    QTest::newRow("note cancelled") << int(PdfView::Note) << Points{{50, 60}} << false << "N"
                                    << "Заметка" << "Текст заметки:" << none << 0u << 0.0 << Box{};
    // A stamp is placed at the release point with a height of 28 and a width of letters times 14
    // times 0.62 plus 24: for the five letters of КОПИЯ that is 43.4 + 24 = 67.4, so x1 = 167.4.
    QTest::newRow("stamp КОПИЯ") << int(PdfView::Stamp) << Points{{100, 200}} << true << "КОПИЯ"
                                 << "Штамп" << "Текст штампа:" << int(AnnotType::FreeText)
                                 << 0xC62828u << 2.0 << Box{100, 200, 167.4, 228};
    // The press at (10, 20) is ignored and the box starts at the release point (100, 200); nine
    // letters give a width of 9 × 14 × 0.62 + 24.
    QTest::newRow("stamp of the user's own word")
        << int(PdfView::Stamp) << Points{{10, 20}, {100, 200}} << true << "ПРОВЕРЕНО" << "Штамп"
        << "Текст штампа:" << int(AnnotType::FreeText) << 0xC62828u << 2.0
        << Box{100, 200, 100 + 9 * 14 * 0.62 + 24, 228};
    QTest::newRow("stamp cancelled") << int(PdfView::Stamp) << Points{{100, 200}} << false << "x"
                                     << "Штамп" << "Текст штампа:" << none << 0u << 0.0 << Box{};
  }
  // The answerer replies to whichever dialog the tool opens and records what it was shown, so the
  // checks cover both the question asked and what was made from the reply.
  void dialogTools() {
    QFETCH(int, mode);
    QFETCH(Points, gesture);
    QFETCH(bool, confirm);
    QFETCH(QString, answer);
    QFETCH(QString, title);
    QFETCH(QString, label);
    QFETCH(int, type);
    QFETCH(uint, color);
    QFETCH(double, width);
    QFETCH(Box, box);
    Tools t(true);
    t.view.toolMode = static_cast<PdfView::Mode>(mode);
    t.view.penColor = 0x123456;
    t.view.penWidth = 3.5;
    // An empty optional makes the answerer cancel the dialog instead of confirming it.
    DialogAnswerer dialog(confirm ? std::optional<QString>(answer) : std::nullopt);
    drag(t.view, 0, points(gesture));

    QCOMPARE(dialog.seen.shown, !title.isEmpty());
    QCOMPARE(dialog.seen.title, title);
    QCOMPARE(dialog.seen.label, label);
    // The stamp dialog offers a fixed list with its first entry preselected; the other dialogs,
    // when shown, open empty.
    if (mode == PdfView::Stamp) {
      QCOMPARE(dialog.seen.items, QStringList({"УТВЕРЖДЕНО", "ЧЕРНОВИК", "ОПЛАЧЕНО", "КОПИЯ",
                                               "СОГЛАСОВАНО", "СРОЧНО"}));
      QCOMPARE(dialog.seen.initial, QStringLiteral("УТВЕРЖДЕНО"));
    } else if (dialog.seen.shown) {
      QCOMPARE(dialog.seen.initial, QString());
    }
    QVERIFY(!t.view.isDrawing());
    if (type < 0) {
      QVERIFY(t.view.annotations.empty());
      QVERIFY(t.rows().empty());
      return;
    }
    QCOMPARE(t.view.annotations.size(), size_t(1));
    const Annotation& a = t.view.annotations[0];
    QCOMPARE(int(a.type), type);
    QCOMPARE(a.color, color);
    QCOMPARE(a.width, width);
    QCOMPARE(boxOf(a), box);
    // The answer reaches both the view's annotation and the stored row unchanged.
    QCOMPARE(QString::fromStdString(a.text), answer);
    QCOMPARE(QString::fromStdString(t.rows().at(0).text), answer);
  }

  // written is what the fake document returns from its insert; the page's cached characters are
  // expected to be dropped only when the text was actually written.
  void typingIntoThePage_data() {
    QTest::addColumn<bool>("confirm");
    QTest::addColumn<bool>("written");  // what the document answers
    QTest::addColumn<bool>("cacheDropped");
    QTest::newRow("written") << true << true << true;
    QTest::newRow("refused by the document") << true << false << false;
    QTest::newRow("cancelled") << false << true << false;
  }
  // Add Text writes into the page itself through the document rather than making an annotation, so
  // the checks look at the document's calls and the character cache.
  void typingIntoThePage() {
    QFETCH(bool, confirm);
    QFETCH(bool, written);
    QFETCH(bool, cacheDropped);
    Tools t(true);
    t.doc->insertResult = written;
    // Fills the character cache first and notes the read count, so a later read shows whether the
    // cache was dropped.
    t.view.pageChars(0);
    const int reads = t.doc->extractCalls;
    t.view.toolMode = PdfView::AddText;
    QSignalSpy changed(&t.view, &PdfView::annotationsChanged);
    DialogAnswerer dialog(confirm ? std::optional<QString>(QStringLiteral("Строка")) : std::nullopt);
    drag(t.view, 0, {{50, 50}, {100, 200}});
    QCOMPARE(dialog.seen.title, QStringLiteral("Добавить текст"));
    QCOMPARE(dialog.seen.label, QStringLiteral("Текст (станет частью страницы):"));
    // The insert is recorded with the release point (100, 200); counting exactly one match also
    // proves it was not sent twice.
    const bool asked = std::count(t.doc->calls.begin(), t.doc->calls.end(),
                                  std::string("insert_text 0 Строка 100 200 12 0")) == 1;
    QCOMPARE(asked, confirm);
    t.view.pageChars(0);
    // Reading the characters again extracts the page anew only if the view dropped its cache after
    // the insert.
    QCOMPARE(t.doc->extractCalls > reads, cacheDropped);
    QVERIFY(t.view.annotations.empty());
    QCOMPARE(changed.count(), 0);
  }

  // The tools' dialogs run nested event loops; the view may be gone when they return.
  void viewDestroyedWhileItsDialogRuns_data() {
    QTest::addColumn<QString>("gesture");
    QTest::newRow("note") << "note";
    QTest::newRow("typing into the page") << "addtext";
    QTest::newRow("editing a note") << "edit";
    QTest::newRow("confirming a link") << "link";
  }
  // Tools lives on the heap so that the answerer can delete it while the dialog is open; each
  // gesture has to come back from its dialog without touching the destroyed view.
  void viewDestroyedWhileItsDialogRuns() {
    QFETCH(QString, gesture);
    auto* t = new Tools(true);
    // A file link, which asks for confirmation before it opens, placed away from the note.
    t->doc->pages[0].links = {Link{300, 300, 400, 320, -1, "file:///etc/hosts"}};
    // The note's box, 100 to 116, holds the point (108, 108) double-clicked in the edit case.
    t->view.addAnnotation(make("n", AnnotType::Note, {100, 100, 116, 116}, {}, "старый"));
    QPointer<PdfView> guard(&t->view);
    // The answerer deletes the whole fixture when the dialog shows, then confirms with an answer.
    DialogAnswerer dialog(QStringLiteral("ответ"), [&] { delete t; });
    PdfView& v = t->view;
    if (gesture == "note" || gesture == "addtext") {
      v.toolMode = gesture == "note" ? PdfView::Note : PdfView::AddText;
      // A single point makes the drag a plain click, which is enough for both the note and Add
      // Text to ask.
      drag(v, 0, {{200, 200}});
    } else if (gesture == "edit") {
      mouse(v, QEvent::MouseButtonDblClick, at(v, 0, 108, 108));
    } else {
      mouse(v, QEvent::MouseButtonPress, at(v, 0, 350, 310));
    }
    QVERIFY(dialog.seen.shown);
    QVERIFY(guard.isNull());
    // Although the link's dialog was confirmed, nothing is opened once the view is gone.
    QVERIFY(sink.opened.isEmpty());
  }

  // The square spans 100 to 150 on both axes; grabbing at an edge's midpoint or a corner picks
  // that handle, and the line rows grab an end of the path.
  void resizeByHandles_data() {
    QTest::addColumn<Annotation>("a");
    QTest::addColumn<QPointF>("grab");
    QTest::addColumn<QPointF>("target");
    QTest::addColumn<Box>("box");
    QTest::addColumn<Points>("path");
    const Annotation square = make("s", AnnotType::Rectangle, {100, 100, 150, 150});
    // The right edge at x = 150 dragged to 90 passes the left edge at 100, so the edges swap and
    // the box becomes 90 to 100.
    QTest::newRow("right edge past the left edge swaps them")
        << square << QPointF(150, 125) << QPointF(90, 125) << Box{90, 100, 100, 150} << Points{};
    // The top edge at y = 150 dragged to 98 passes the bottom at 100; the box is expected to
    // become 98 to 102, holding a size of 4 points.
    QTest::newRow("top edge past the bottom keeps 4 points")
        << square << QPointF(125, 150) << QPointF(125, 98) << Box{100, 98, 150, 102} << Points{};
    QTest::newRow("bottom left corner inwards")
        << square << QPointF(100, 100) << QPointF(120, 130) << Box{120, 130, 150, 150} << Points{};
    QTest::newRow("top left corner outwards")
        << square << QPointF(100, 150) << QPointF(80, 170) << Box{80, 100, 150, 170} << Points{};
    // The left edge dragged to 149, one point short of the right edge, is expected to give 149 to
    // 153, again keeping 4 points across.
    QTest::newRow("left edge onto the right keeps 4 points")
        << square << QPointF(100, 125) << QPointF(149, 125) << Box{149, 100, 153, 150} << Points{};
    const Annotation line =
        make("l", AnnotType::Line, {1, 2, 3, 4}, Points{{100, 100}, {200, 180}});
    // For a line, a handle moves just the grabbed end of the path, and the box set when it was
    // made is left as it was.
    QTest::newRow("line start") << line << QPointF(100, 100) << QPointF(120, 140)
                                << Box{1, 2, 3, 4} << Points{{120, 140}, {200, 180}};
    Annotation arrow = line;
    arrow.type = AnnotType::Arrow;
    QTest::newRow("arrow end") << arrow << QPointF(200, 180) << QPointF(250, 100)
                               << Box{1, 2, 3, 4} << Points{{100, 100}, {250, 100}};
  }
  // Clicks to select, presses on a handle, moves away and back, and checks that only the release
  // both ends the resize and writes the result to the store.
  void resizeByHandles() {
    QFETCH(Annotation, a);
    QFETCH(QPointF, grab);
    QFETCH(QPointF, target);
    QFETCH(Box, box);
    QFETCH(Points, path);
    Tools t(true);
    t.view.addAnnotation(a);
    QSignalSpy changed(&t.view, &PdfView::annotationsChanged);
    PdfView& v = t.view;
    quorvel::test::click(v, 0, grab.x(), grab.y());  // selects it
    QCOMPARE(v.selectedAnnotation(), a.id);
    mouse(v, QEvent::MouseButtonPress, at(v, 0, grab.x(), grab.y()));
    QVERIFY(v.activeResizeHandle() != ResizeHandle::None);
    // The far move would give a very different box if moves added up; the final box matches the
    // last move alone, so each move is measured from the press.
    mouse(v, QEvent::MouseMove, at(v, 0, 300, 400));  // recomputed from the press each time
    mouse(v, QEvent::MouseMove, at(v, 1, target.x(), target.y()));  // another page: no effect
    mouse(v, QEvent::MouseMove, at(v, 0, target.x(), target.y()));
    // Until the release, the stored row still holds the original corner.
    QCOMPARE(t.rows().at(0).x0, a.x0);  // persisted at release only
    mouse(v, QEvent::MouseButtonRelease, at(v, 0, target.x(), target.y()));
    QCOMPARE(v.activeResizeHandle(), ResizeHandle::None);
    QCOMPARE(boxOf(v.annotations[0]), box);
    QCOMPARE(pointsOf(v.annotations[0].points), path);
    QCOMPARE(boxOf(t.rows().at(0)), box);
    QCOMPARE(pointsOf(t.rows().at(0).points), path);
    // Two signals: one for the release of the selecting click, one for the resize.
    QCOMPARE(changed.count(), 2);  // the selecting click's release, then the resize
  }

  // Side by side, the right handle of a box that reaches past its page lies over the next page.
  void handleOverTheNeighbouringPage() {
    // Two pages side by side, with a box reaching past page 0's right edge at 600 to x = 615.
    Tools t(true);
    PdfView& v = t.view;
    v.resize(1260, 900);
    v.setViewMode(PdfView::TwoPage);
    v.addAnnotation(make("w", AnnotType::Rectangle, {500, 100, 615, 150}));
    quorvel::test::click(v, 0, 560, 125);
    int page = -1;
    Point onPage;
    // The point (615, 125) in page 0's coordinates lies in content over page 1.
    QVERIFY(v.contentToPage(v.pagePointToContent(0, {615, 125}), page, onPage));
    QCOMPARE(page, 1);
    // The press there still finds the selected box's right handle on page 0 rather than acting on
    // page 1.
    mouse(v, QEvent::MouseButtonPress, at(v, 0, 615, 125));
    QCOMPARE(v.activeResizeHandle(), ResizeHandle::Right);
    mouse(v, QEvent::MouseMove, at(v, 0, 590, 125));
    mouse(v, QEvent::MouseButtonRelease, at(v, 0, 590, 125));
    QCOMPARE(boxOf(v.annotations[0]), Box({500, 100, 590, 150}));
  }

  // With the default tool, a press inside an annotation starts moving it straight away, and moves
  // on another page leave it where it was.
  void moveStaysOnItsPage() {
    Tools t(true);
    PdfView& v = t.view;
    v.addAnnotation(make("r", AnnotType::Rectangle, {100, 100, 150, 150}));
    v.addAnnotation(make("i", AnnotType::Ink, {}, Points{{300, 300}, {310, 320}}));
    QSignalSpy changed(&v, &PdfView::annotationsChanged);

    mouse(v, QEvent::MouseButtonPress, at(v, 0, 125, 125));
    QVERIFY(v.isMovingAnnotation());
    // The pointer moves by (10, 20), so the box moves from 100 to 110 across and from 100 to 120
    // up.
    mouse(v, QEvent::MouseMove, at(v, 0, 135, 145));
    QCOMPARE(boxOf(v.annotations[0]), Box({110, 120, 160, 170}));
    // A move over page 1 leaves the box at its last place on page 0, and the release there still
    // ends the move.
    mouse(v, QEvent::MouseMove, at(v, 1, 300, 300));
    QCOMPARE(boxOf(v.annotations[0]), Box({110, 120, 160, 170}));
    mouse(v, QEvent::MouseButtonRelease, at(v, 1, 300, 300));
    QVERIFY(!v.isMovingAnnotation());
    QCOMPARE(boxOf(t.rows().at(0)), Box({110, 120, 160, 170}));
    // One signal for the whole move, sent at the release, when the store also gets the new box.
    QCOMPARE(changed.count(), 1);

    // A path moves point by point.
    drag(v, 0, {{300, 300}, {305, 290}});
    // The drag on the ink stroke selected it and shifted each point by (5, -10).
    QCOMPARE(v.selectedAnnotation(), std::string("i"));
    QCOMPARE(pointsOf(v.annotations[1].points), Points({{305, 290}, {315, 310}}));
    QCOMPARE(pointsOf(t.rows().at(1).points), Points({{305, 290}, {315, 310}}));
  }

  // Press order of the select tool: annotation, then link, then text.
  void selectToolPicksWhatLiesOnTop() {
    // No store is needed, as nothing here is read back from one.
    Tools t;
    PdfView& v = t.view;
    // A link over most of the first line, targeting page 1 of the document, with the highlight
    // lying inside it.
    t.doc->pages[0].links = {Link{90, 690, 200, 715, 1, {}}};
    v.addAnnotation(make("h", AnnotType::Highlight, {130, 695, 160, 712}));

    // Over the highlight: it is selected, and the text selection goes.
    v.setTextSelection(0, 0, 3);
    quorvel::test::click(v, 0, 140, 705);
    QCOMPARE(v.selectedAnnotation(), std::string("h"));
    QCOMPARE(v.selection().page, -1);

    // Over the link beside it: followed, the selection stays.
    QSignalSpy history(&v, &PdfView::navHistoryChanged);
    // x = 103 lies inside the link but left of the highlight, so the link is followed and the
    // selected annotation stays.
    quorvel::test::click(v, 0, 103, 705);
    QCOMPARE(history.count(), 1);
    // The link's target page 1 shows as current page 2, and the history records the page it was
    // followed from.
    QCOMPARE(v.currentPage(), 2);
    QCOMPARE(v.backHistory(), std::vector<int>({1}));
    QCOMPARE(v.selectedAnnotation(), std::string("h"));

    // Text beyond the link: a selection drag.
    v.goToPage(1);
    // With the link gone from the fake document, pageContentEdited has the view forget its links
    // for page 0, so the press below lands on text.
    t.doc->pages[0].links.clear();
    v.pageContentEdited(0);
    mouse(v, QEvent::MouseButtonPress, at(v, 0, 101, 705));
    QVERIFY(v.isSelectingText());
    QVERIFY(v.selectedAnnotation().empty());
    mouse(v, QEvent::MouseMove, at(v, 0, 125, 705));
    // A move onto page 1 leaves the selection's end at 4 from the move at x = 125, and the release
    // there keeps it.
    mouse(v, QEvent::MouseMove, at(v, 1, 125, 705));  // another page leaves the end alone
    mouse(v, QEvent::MouseButtonRelease, at(v, 1, 124, 705));
    QVERIFY(!v.isSelectingText());
    QCOMPARE(v.selection().page, 0);
    QCOMPARE(v.selection().start, 0);
    QCOMPARE(v.selection().end, 4);

    // Beside every page: nothing stays selected.
    v.selectAnnotation("h");
    // A raw viewport point, left of and above where page 0 begins, so it hits no page at all.
    mouse(v, QEvent::MouseButtonPress, QPointF(4, 4));
    mouse(v, QEvent::MouseButtonRelease, QPointF(4, 4));
    QVERIFY(v.selectedAnnotation().empty());
    QCOMPARE(v.selection().page, -1);
  }

  // The offsets' pixel sums are 7, 7 and 8: the test expects the first two to count as a third
  // click and select the line, and the third to be a new press that leaves an empty selection at
  // character 7.
  void tripleClick_data() {
    QTest::addColumn<QPointF>("offset");  // viewport pixels from the double click
    QTest::addColumn<bool>("late");
    QTest::addColumn<int>("selStart");
    QTest::addColumn<int>("selEnd");
    QTest::newRow("7 px right: the line") << QPointF(7, 0) << false << 0 << 10;
    QTest::newRow("3 + 4 px: the line") << QPointF(-3, 4) << false << 0 << 10;
    QTest::newRow("4 + 4 px: a plain press") << QPointF(4, 4) << false << 7 << 7;
    QTest::newRow("after the interval") << QPointF(1, 0) << true << 6 << 6;
  }
  void tripleClick() {
    QFETCH(QPointF, offset);
    QFETCH(bool, late);
    QFETCH(int, selStart);
    QFETCH(int, selEnd);
    Tools t;
    PdfView& v = t.view;
    // The interval is a setting of the whole application, so it is saved here and set back after
    // the clicks.
    QStyleHints* hints = QGuiApplication::styleHints();
    const int interval = hints->mouseDoubleClickInterval();
    // An interval no stall can outlast, or one that is over as soon as the clock moves on.
    hints->setMouseDoubleClickInterval(late ? 1 : 600000);
    const QPointF b = at(v, 0, 139, 705);  // the 'b' of "beta"
    mouse(v, QEvent::MouseButtonPress, b);
    mouse(v, QEvent::MouseButtonRelease, b);
    mouse(v, QEvent::MouseButtonPress, b);
    // The double click selects the word "beta", characters 6 to 10 of "alpha beta".
    mouse(v, QEvent::MouseButtonDblClick, b);
    mouse(v, QEvent::MouseButtonRelease, b);
    QCOMPARE(v.selection().start, 6);
    QCOMPARE(v.selection().end, 10);
    if (late) {
      const qint64 clicked = QDateTime::currentMSecsSinceEpoch();
      // Waits until more than 1 ms has passed, so the third press falls after the interval.
      QTRY_VERIFY(QDateTime::currentMSecsSinceEpoch() - clicked > 1);
    }
    mouse(v, QEvent::MouseButtonPress, b + offset);
    mouse(v, QEvent::MouseButtonRelease, b + offset);
    // Set back before the checks, as a failing QCOMPARE returns from the function and would skip a
    // later restore.
    hints->setMouseDoubleClickInterval(interval);
    QCOMPARE(v.selection().page, 0);
    QCOMPARE(v.selection().start, selStart);
    QCOMPARE(v.selection().end, selEnd);
  }

  void doubleClickEdits_data() {
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("confirm");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("text");  // afterwards
    QTest::newRow("note") << int(AnnotType::Note) << true << "новый" << "новый";
    QTest::newRow("free text emptied") << int(AnnotType::FreeText) << true << "" << "";
    QTest::newRow("note cancelled") << int(AnnotType::Note) << false << "x" << "старый";
  }
  // The press, release, press and double click mirror the events a real double click delivers; on
  // a note or free text the double click opens the editor with the old text.
  void doubleClickEdits() {
    QFETCH(int, type);
    QFETCH(bool, confirm);
    QFETCH(QString, answer);
    QFETCH(QString, text);
    Tools t(true);
    PdfView& v = t.view;
    v.addAnnotation(make("n", static_cast<AnnotType>(type), {300, 300, 340, 320}, {}, "старый"));
    DialogAnswerer dialog(confirm ? std::optional<QString>(answer) : std::nullopt);
    const QPointF p = at(v, 0, 310, 310);
    mouse(v, QEvent::MouseButtonPress, p);
    mouse(v, QEvent::MouseButtonRelease, p);
    mouse(v, QEvent::MouseButtonPress, p);
    mouse(v, QEvent::MouseButtonDblClick, p);
    QCOMPARE(dialog.seen.title, QStringLiteral("Заметка"));
    QCOMPARE(dialog.seen.label, QStringLiteral("Текст:"));
    QCOMPARE(dialog.seen.initial, QStringLiteral("старый"));
    // The second press began a move; the pointer moving on must not bring the old copy back.
    mouse(v, QEvent::MouseMove, at(v, 0, 400, 400));
    mouse(v, QEvent::MouseButtonRelease, at(v, 0, 400, 400));
    QCOMPARE(QString::fromStdString(v.annotations[0].text), text);
    QCOMPARE(boxOf(v.annotations[0]), Box({300, 300, 340, 320}));
    QCOMPARE(QString::fromStdString(t.rows().at(0).text), text);
  }

  // A highlight cannot be edited, so the double click over it selects the word beneath and asks
  // nothing.
  void doubleClickOnOtherKindsSelectsTheWord() {
    Tools t;
    PdfView& v = t.view;
    v.addAnnotation(make("h", AnnotType::Highlight, {130, 695, 170, 712}));
    DialogAnswerer dialog(QStringLiteral("x"));
    mouse(v, QEvent::MouseButtonDblClick, at(v, 0, 139, 705));
    QVERIFY(!dialog.seen.shown);
    QCOMPARE(v.selection().page, 0);
    QCOMPARE(v.selection().start, 6);
    QCOMPARE(v.selection().end, 10);
  }

  // A click on the rectangle removes it; the drag then passes through (318, 321), about 2.1 points
  // from the ink stroke, which the test expects to be close enough to erase it, while the third
  // rectangle is left.
  void eraserRemovesWhatItTouches() {
    Tools t(true);
    PdfView& v = t.view;
    v.addAnnotation(make("a", AnnotType::Rectangle, {100, 100, 150, 150}));
    v.addAnnotation(make("b", AnnotType::Ink, {}, Points{{300, 300}, {320, 320}}));
    v.addAnnotation(make("c", AnnotType::Rectangle, {400, 400, 450, 450}));
    v.toolMode = PdfView::Eraser;
    quorvel::test::click(v, 0, 120, 120);
    QCOMPARE(v.annotations.size(), size_t(2));
    drag(v, 0, {{200, 200}, {250, 250}, {318, 321}, {350, 350}});
    QCOMPARE(v.annotations.size(), size_t(1));
    QCOMPARE(v.annotations[0].id, std::string("c"));
    QCOMPARE(t.rows().size(), size_t(1));
  }

  // In a form document a field takes the clicks on it and then the typing; the rest of the page
  // answers as any page does: links are followed, text is selected, annotations are picked.
  void fieldsTakeTheirClicksTheRestOfThePageIsAPage() {
    Tools t;
    PdfView& v = t.view;
    t.doc->form = true;
    // One field whose box coincides with the rectangle r, so clicks there would otherwise pick r.
    t.doc->fields = {{100, 100, 150, 150}};
    t.doc->pages[0].links = {Link{300, 300, 400, 320, 1, {}}};
    v.addAnnotation(make("r", AnnotType::Rectangle, {100, 100, 150, 150}));
    v.addAnnotation(make("s", AnnotType::Rectangle, {500, 100, 550, 150}));

    // The click goes to the document as a press and a release at the same page point, and neither
    // selects nor starts moving r.
    quorvel::test::click(v, 0, 125, 125);
    QCOMPARE(t.doc->calls, std::vector<std::string>({"click 0 125 125 down", "click 0 125 125 up"}));
    QVERIFY(v.selectedAnnotation().empty());
    QVERIFY(!v.isMovingAnnotation());
    // Delete belongs to the focused field, even with an annotation selected.
    v.selectAnnotation("r");
    // With a field focused, Delete is sent to the document, even though r is selected, and both
    // annotations stay.
    QVERIFY(key(v, Qt::Key_Delete));
    QCOMPARE(v.annotations.size(), size_t(2));
    QCOMPARE(t.doc->calls.back(), std::string("key 46 down"));

    // A link beside the fields is followed; the field lets the typing go.
    t.doc->calls.clear();
    // The click on the link is also reported to the document, and the link is still followed.
    quorvel::test::click(v, 0, 350, 310);
    QCOMPARE(v.currentPage(), 2);
    QCOMPARE(t.doc->calls, std::vector<std::string>({"click 0 350 310 down", "click 0 350 310 up"}));

    // Text is selected by a drag, and an annotation beside the fields is picked and deleted.
    v.goToPage(1);
    t.doc->calls.clear();
    drag(v, 0, {{101, 705}, {125, 705}});
    QCOMPARE(v.selection().page, 0);
    QCOMPARE(v.selection().end, 4);
    quorvel::test::click(v, 0, 525, 125);
    QCOMPARE(v.selectedAnnotation(), std::string("s"));
    QVERIFY(key(v, Qt::Key_Delete));
    QCOMPARE(v.annotations.size(), size_t(1));
    // The drag, the click on s and the Delete reach the document as no calls at all.
    QVERIFY(t.doc->calls.empty());
  }

  // call is the last form call expected, typed the code units the document receives as text, and
  // accepted what the key event helper returns.
  void formKeys_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("call");  // the form call expected, if any
    QTest::addColumn<QList<uint>>("typed");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("Backspace") << int(Qt::Key_Backspace) << "\b" << "key 8 down" << QList<uint>{} << true;
    QTest::newRow("Delete") << int(Qt::Key_Delete) << "" << "key 46 down" << QList<uint>{} << true;
    QTest::newRow("Home") << int(Qt::Key_Home) << "" << "key 36 down" << QList<uint>{} << true;
    QTest::newRow("End") << int(Qt::Key_End) << "" << "key 35 down" << QList<uint>{} << true;
    QTest::newRow("Left") << int(Qt::Key_Left) << "" << "key 37 down" << QList<uint>{} << true;
    QTest::newRow("Right") << int(Qt::Key_Right) << "" << "key 39 down" << QList<uint>{} << true;
    QTest::newRow("letter") << int(Qt::Key_A) << "a" << "" << QList<uint>{'a'} << true;
    // Each character arrives as its own UTF-16 unit.
    QTest::newRow("Cyrillic") << int(Qt::Key_unknown) << "Жё" << "" << QList<uint>{0x416, 0x451} << true;
    // A character outside the basic plane arrives as its two UTF-16 surrogate units, in order.
    QTest::newRow("outside the basic plane")
        << int(Qt::Key_unknown) << QString::fromUtf8("\xF0\x9F\x98\x80") << ""
        << QList<uint>{0xD83D, 0xDE00} << true;
    // Enter is not taken by the field and goes on unaccepted; Up is accepted with no form call at
    // all.
    QTest::newRow("Enter goes on") << int(Qt::Key_Return) << "\r" << "" << QList<uint>{} << false;
    QTest::newRow("Up goes on") << int(Qt::Key_Up) << "" << "" << QList<uint>{} << true;
  }
  void formKeys() {
    QFETCH(int, key);
    QFETCH(QString, text);
    QFETCH(QString, call);
    QFETCH(QList<uint>, typed);
    QFETCH(bool, accepted);
    Tools t;
    t.doc->form = true;
    t.doc->fields = {{100, 100, 150, 150}};
    // Clicking the field gives it focus; the calls from that click are then cleared so that only
    // the key's call is checked.
    quorvel::test::click(t.view, 0, 125, 125);
    t.doc->calls.clear();
    QCOMPARE(quorvel::test::key(t.view, key, Qt::NoModifier, text), accepted);
    QCOMPARE(t.doc->calls.empty() ? QString() : QString::fromStdString(t.doc->calls.back()), call);
    QList<uint> got;
    for (unsigned u : t.doc->typed) got << u;
    QCOMPARE(got, typed);
  }

  // Keys act on the selected annotation or the text selection; every change must reach the store,
  // and a key with nothing to act on goes unaccepted.
  void keysOnTheSelection() {
    Tools t(true);
    PdfView& v = t.view;
    v.addAnnotation(make("a", AnnotType::Rectangle, {100, 100, 150, 150}));
    v.addAnnotation(make("b", AnnotType::Rectangle, {200, 100, 250, 150}));
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->setText(QStringLiteral("before"));

    // Copy without a text selection falls through, and does not delete either.
    v.selectAnnotation("a");
    // Without a text selection Copy is not taken, the selected annotation stays and the clipboard
    // keeps its text.
    QVERIFY(!key(v, QKeySequence::Copy));
    QCOMPARE(v.annotations.size(), size_t(2));
    QCOMPARE(clipboard->text(), QStringLiteral("before"));

    QVERIFY(key(v, Qt::Key_Delete));
    v.selectAnnotation("b");
    QVERIFY(key(v, Qt::Key_Backspace));
    QVERIFY(v.annotations.empty());
    QVERIFY(t.rows().empty());
    QVERIFY(v.selectedAnnotation().empty());
    // Nothing is left to delete, so the key goes unaccepted.
    QVERIFY(!key(v, Qt::Key_Delete));

    // Select All takes the current page's characters; Copy then copies them.
    QVERIFY(key(v, QKeySequence::SelectAll));
    QCOMPARE(v.selection().page, 0);
    QCOMPARE(v.selection().start, 0);
    // Sixteen characters: "alpha beta" is 10 and " gamma" is 6.
    QCOMPARE(v.selection().end, 16);
    QVERIFY(key(v, QKeySequence::Copy));
    // The runs sit on different lines, so the copied text puts a line break between them, which no
    // character of the selection holds.
    QCOMPARE(clipboard->text(), QStringLiteral("alpha beta\n gamma"));  // two runs, two lines

    // On a page without text it takes the key and changes nothing.
    v.goToPage(2);
    QCOMPARE(v.currentPage(), 2);
    QVERIFY(key(v, QKeySequence::SelectAll));
    QCOMPARE(v.selection().page, 0);
    QCOMPARE(v.selection().end, 16);
  }

  // asks says whether a confirmation is shown before opening, confirm how it is answered, opens
  // whether the sink receives the URL.
  void documentLinks_data() {
    QTest::addColumn<QString>("uri");
    QTest::addColumn<bool>("asks");
    QTest::addColumn<bool>("confirm");
    QTest::addColumn<bool>("opens");
    // http, https and mailto open at once, whatever the case of the scheme; every other scheme,
    // and a URI with none, asks first.
    QTest::newRow("https") << "https://example.org/a?b=1" << false << false << true;
    QTest::newRow("http in capitals") << "HTTP://EXAMPLE.ORG/" << false << false << true;
    QTest::newRow("mailto") << "mailto:someone@example.org" << false << false << true;
    QTest::newRow("file refused") << "file:///etc/passwd" << true << false << false;
    QTest::newRow("file confirmed") << "file:///etc/passwd" << true << true << true;
    QTest::newRow("share") << "smb://server/share/run.exe" << true << false << false;
    QTest::newRow("registered handler") << "quorvel-x:run?all" << true << false << false;
    QTest::newRow("script") << "javascript:alert(1)" << true << false << false;
    // Without a scheme the URI is asked about and, refused, never opened.
    QTest::newRow("no scheme") << "www.example.org" << true << false << false;
  }
  void documentLinks() {
    QFETCH(QString, uri);
    QFETCH(bool, asks);
    QFETCH(bool, confirm);
    QFETCH(bool, opens);
    Tools t;
    // Page -1 makes the link an external URI rather than a jump within the document.
    t.doc->pages[0].links = {Link{300, 300, 400, 320, -1, uri.toStdString()}};
    DialogAnswerer dialog(confirm ? std::optional<QString>(QStringLiteral("yes")) : std::nullopt);
    // (400, 300) is a corner of the link's bounds, which count as inside.
    quorvel::test::click(t.view, 0, 400, 300);  // the bounds count
    QCOMPARE(dialog.seen.shown, asks);
    if (asks) {
      // The question shows the whole URI and is rendered as plain text, so its characters are
      // never read as markup.
      QVERIFY2(dialog.seen.text.contains(uri), qPrintable(dialog.seen.text));
      QCOMPARE(dialog.seen.format, Qt::PlainText);
    }
    QCOMPARE(sink.opened.size(), opens ? 1 : 0);
    // The sink gets the URI as QUrl parses it in tolerant mode.
    if (opens) QCOMPARE(sink.opened[0], QUrl(uri, QUrl::TolerantMode));
  }
};

// Creates the application the widgets need and runs every private slot, each with its data rows.
QTEST_MAIN(PdfViewToolsTest)
#include "test_pdfview_tools.moc"
