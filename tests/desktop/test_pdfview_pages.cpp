// Page operations of the viewer on a scripted document: what each edit announces, that a
// failed edit changes nothing, how annotations and the store's page map follow the pages, and
// the sizes of thumbnails and page images.
#include <QScrollBar>
#include <QSignalSpy>
#include <QtTest>

#include "FakeDocument.h"
#include "desktop/viewer/PdfView.h"

#include <functional>

// Lets PageInfo serve as a QTest column and be read back with QFETCH, as imageSizes_data and
// imageSizes do.
Q_DECLARE_METATYPE(quorvel::PageInfo)

using quorvel::PageInfo;
using quorvel::annot::Annotation;
using quorvel::desktop::PdfView;
using quorvel::search::DocMatch;
using quorvel::test::FakeDocument;

namespace {

// The view is shown and exposed before it gets its document, and the recorders are connected only
// after setDocument, so events starts empty and then lists pageChanged, pageStructureChanged and
// annotationsChanged in the order they were emitted.
struct Shown {
  PdfView view;
  // Not owning: after setDocument the view holds the document, and this pointer only lets tests
  // read the fake's counters and call log.
  FakeDocument* doc = nullptr;
  QStringList events;
  explicit Shown(std::unique_ptr<FakeDocument> d, QSize size = {800, 600}) {
    doc = d.get();
    view.resize(size);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    view.setDocument(std::move(d));
    QObject::connect(&view, &PdfView::pageChanged, &view,
                     [this](int p) { events << QStringLiteral("page %1").arg(p); });
    QObject::connect(&view, &PdfView::pageStructureChanged, &view, [this] { events << "structure"; });
    QObject::connect(&view, &PdfView::annotationsChanged, &view, [this] { events << "annotations"; });
  }
};

// Pages whose colours say which page of the original file they are; blank inserts are white.
std::unique_ptr<FakeDocument> numbered(int n) {
  auto d = std::make_unique<FakeDocument>(n);
  // The blue channel holds the page's index in the file, so numbered(6) gives pages 0 to 5 the
  // colours (10,20,0) to (10,20,5).
  for (int i = 0; i < n; ++i) d->pages[i].color = qRgb(10, 20, i);
  return d;
}
int originOf(const FakeDocument& d, int page) {
  const QRgb c = d.pages[page].color;
  // A page that started at index 4 gives 4 wherever it has moved; a blank insert is white, with
  // red 255, so it gives -1.
  return qRed(c) == 10 && qGreen(c) == 20 ? qBlue(c) : -1;
}

Annotation on(int page) {
  Annotation a;
  // The id ends in the page number, e.g. on(4) has id "on4", which
  // storeMapFollowsEverySequenceOfEdits compares with the page's origin through substr(2).
  a.id = "on" + std::to_string(page);
  a.page = page;
  a.x1 = a.y1 = 10;
  return a;
}

}  // namespace

class PdfViewPagesTest : public QObject {
  Q_OBJECT

 private slots:
  // With page 3 shown on a 3-page document, deleting index 2 shortens the range, which announces
  // the page once, and the refresh announces the same page again, before the structure signal
  // comes last.
  void deletingTheShownLastPage() {
    Shown s(std::make_unique<FakeDocument>(3));
    s.view.goToPage(3);
    s.events.clear();
    s.view.deletePage(2);
    QCOMPARE(s.view.pageCount(), 2);
    // The shrinking range moves the view first; the refresh announces the page again.
    QCOMPARE(s.events, (QStringList{"page 2", "page 2", "structure"}));
  }

  void eachEditRefreshesOnce_data() {
    QTest::addColumn<QString>("op");
    QTest::addColumn<int>("pagesAfter");
    // Expected page counts after each edit succeeds on a 4-page document: delete takes one away,
    // insert adds one, merge adds two, and the others keep four.
    for (auto [op, n] : std::initializer_list<std::pair<const char*, int>>{
             {"delete", 3}, {"rotate", 4}, {"move", 4}, {"insert", 5}, {"crop", 4}, {"merge", 6}})
      QTest::newRow(op) << QString(op) << n;
  }
  void eachEditRefreshesOnce() {
    QFETCH(QString, op);
    QFETCH(int, pagesAfter);
    // Each operation is run twice on a new view, first with every edit of the fake failing and
    // then with it succeeding.
    for (bool fails : {true, false}) {
      auto d = std::make_unique<FakeDocument>(4);
      d->editsFail = fails;
      Shown s(std::move(d));
      s.view.setScale(0.5);
      s.view.rotateClockwise();
      s.view.setViewMode(PdfView::TwoPage);
      // Reading page 0's characters and page 1's links fills the view's caches, so readsAgain can
      // tell whether an edit dropped them.
      s.view.pageChars(0);
      s.view.pageLinks(1);
      s.view.setTextSelection(0, 1, 3);
      s.view.setHighlights({DocMatch{}});
      // On a page the document lacks, so that no edit moves it or tells of it.
      Annotation selected = on(99);
      selected.id = "sel";
      s.view.addAnnotation(selected);
      s.view.selectAnnotation("sel");
      // Navigating records one back-history entry, which the successful run expects to survive the
      // edit.
      s.view.navigateToPage(3);
      s.events.clear();
      // Whether the view reads a page's characters and links again, or kept them.
      auto readsAgain = [&s] {
        // Counts the fake's extract and link calls before and after asking again; each half of the
        // pair is true only if that cache was dropped and the document was read again.
        const int chars = s.doc->extractCalls, links = s.doc->linkCalls;
        s.view.pageChars(0);
        s.view.pageLinks(1);
        return std::pair(s.doc->extractCalls > chars, s.doc->linkCalls > links);
      };

      bool result = !fails;  // what the operations without a result would say
      if (op == "delete") s.view.deletePage(1);
      if (op == "rotate") s.view.rotatePage(1, 1);
      if (op == "move") s.view.movePage(0, 3);
      if (op == "insert") result = s.view.insertBlankPage(1, 100, 100);
      if (op == "crop") result = s.view.cropPage(-1, 0, 0, 10, 10);
      if (op == "merge") s.view.mergePdf(QByteArray("%PDF"));

      // A failed edit must be invisible: a false result, no signal, four pages, the selection
      // still on page 0 and both caches kept.
      if (fails) {
        QVERIFY(!result);
        QVERIFY(s.events.isEmpty());
        QCOMPARE(s.view.pageCount(), 4);
        QCOMPARE(s.view.selection().page, 0);
        QCOMPARE(readsAgain(), std::pair(false, false));
        continue;
      }
      QVERIFY(result);
      QCOMPARE(s.view.pageCount(), pagesAfter);
      QCOMPARE(int(s.view.pageLayouts().size()), pagesAfter);
      // Exactly one structure signal, and it comes last, after any page announcement.
      QCOMPARE(s.events.count("structure"), 1);
      QCOMPARE(s.events.last(), QStringLiteral("structure"));
      QVERIFY(s.events.contains(QStringLiteral("page %1").arg(s.view.currentPage())));
      // A successful edit clears the text selection completely, setting page, start and end to -1.
      QCOMPARE(s.view.selection().page, -1);
      QCOMPARE(s.view.selection().start, -1);
      QCOMPARE(s.view.selection().end, -1);
      QCOMPARE(readsAgain(), std::pair(true, true));
      // What the user set up and was looking for stays.
      QCOMPARE(s.view.scale, 0.5);
      QCOMPARE(s.view.viewRotation(), 1);
      QCOMPARE(s.view.viewMode(), PdfView::TwoPage);
      QCOMPARE(int(s.view.searchHighlights().size()), 1);
      QCOMPARE(s.view.selectedAnnotation(), std::string("sel"));
      QCOMPARE(int(s.view.backHistory().size()), 1);
    }
  }

  // The view is never given a document, so every edit, save and render has nothing to act on: each
  // returns false or a null image and emits no signal.
  void withoutADocumentNothingHappens() {
    PdfView v;
    QSignalSpy structure(&v, &PdfView::pageStructureChanged);
    QSignalSpy page(&v, &PdfView::pageChanged);
    QVERIFY(!v.insertBlankPage(0, 612, 792));
    QVERIFY(!v.cropPage(-1, 0, 0, 1, 1));
    QVERIFY(!v.saveAs("x.pdf"));
    QVERIFY(!v.saveRange("x.pdf", 0, 0));
    v.deletePage(0);
    v.rotatePage(0, 1);
    v.movePage(0, 1);
    v.mergePdf("%PDF");
    v.refreshStructure();
    v.fillFormDemo();
    QVERIFY(v.renderThumbnail(0, 132).isNull());
    QVERIFY(v.renderPageImage(0, 1).isNull());
    QCOMPARE(structure.count(), 0);
    QCOMPARE(page.count(), 0);
  }

  void emptyMergeIsNotPassedOn() {
    Shown s(std::make_unique<FakeDocument>(2));
    // An empty byte array must not reach the document at all; a non-empty one shows up in the
    // fake's call log as "merge -1".
    s.view.mergePdf(QByteArray());
    QVERIFY(s.doc->calls.empty());
    QVERIFY(s.events.isEmpty());
    s.view.mergePdf("%PDF-1.7");
    QCOMPARE(s.doc->calls, (std::vector<std::string>{"merge -1"}));
  }

  void rotatingAPageKeepsTheViewRotation() {
    Shown s(std::make_unique<FakeDocument>(3));
    s.view.rotateClockwise();
    s.view.rotatePage(1, 1);
    QCOMPARE(s.view.viewRotation(), 1);
    QCOMPARE(s.view.pageInfos()[1].rotation, 90);
    // With the view turned a quarter, pages 0 and 2 lie on their side and are 800 wide; page 1
    // gets two quarters in total and is upright again, 600 wide.
    QCOMPARE(s.view.pageLayouts()[0].w, 800.0);  // turned by the view
    QCOMPARE(s.view.pageLayouts()[1].w, 600.0);  // turned by the view and its own quarter
    QCOMPARE(s.view.pageLayouts()[2].w, 800.0);
  }

  void annotationsFollowTheirPages() {
    Shown s(numbered(6));
    // Assigned directly, so no signal is sent, and the events are cleared before the delete
    // anyway.
    s.view.annotations = {on(0), on(1), on(4), on(5), on(9)};
    s.events.clear();
    s.view.deletePage(1);
    // The annotation of page 5 (index 4) stays on the same content, now at index 3; the one of
    // the deleted page leaves; one on a page the view never had is left alone.
    QCOMPARE(int(s.view.annotations.size()), 4);
    QCOMPARE(s.view.annotations[0].page, 0);
    QCOMPARE(s.view.annotations[1].id, std::string("on4"));
    QCOMPARE(s.view.annotations[1].page, 3);
    QCOMPARE(s.view.annotations[2].page, 4);
    QCOMPARE(s.view.annotations[3].page, 9);
    // The annotation signal comes after the structure signal and is sent once.
    QCOMPARE(s.events.last(), QStringLiteral("annotations"));
    QCOMPARE(s.events.count("annotations"), 1);

    // Saved copies get what the view shows.
    QVERIFY(s.view.saveAs("out.pdf"));
    QCOMPARE(int(s.doc->savedAnnotations.size()), 4);
    QCOMPARE(s.doc->savedAnnotations[1].page, 3);

    s.events.clear();
    s.view.rotatePage(0, 1);  // no page moved: the list is not announced
    QVERIFY(!s.events.contains("annotations"));
  }

  void storeMapFollowsEverySequenceOfEdits() {
    Shown s(numbered(6));
    // Before any edit, both maps are the identity, and -1 maps to -1 either way.
    QCOMPARE(s.view.storePageOf(3), 3);
    QCOMPARE(s.view.viewPageOf(3), 3);
    QCOMPARE(s.view.storePageOf(-1), -1);
    QCOMPARE(s.view.viewPageOf(-1), -1);
    for (int i = 0; i < 6; ++i) s.view.annotations.push_back(on(i));

    const std::vector<std::function<void(PdfView&)>> edits = {
        [](PdfView& v) { v.deletePage(1); },
        [](PdfView& v) { v.movePage(0, 3); },
        [](PdfView& v) { QVERIFY(v.insertBlankPage(2, 100, 100)); },
        [](PdfView& v) { v.movePage(4, 0); },
        [](PdfView& v) { v.mergePdf("%PDF"); },
        [](PdfView& v) { v.deletePage(2); },
        [](PdfView& v) { QVERIFY(v.insertBlankPage(0, 100, 100)); },
        [](PdfView& v) { v.movePage(6, 1); },
        [](PdfView& v) { v.deletePage(0); },
    };
    // After each edit, the view's map is checked against where the fake's coloured pages really
    // are. For example, after step 0 removes index 1, view page 1 holds file page 2, so
    // storePageOf(1) is 2 and viewPageOf(1) is -1.
    for (size_t step = 0; step < edits.size(); ++step) {
      edits[step](s.view);
      const int n = s.view.pageCount();
      QCOMPARE(n, s.doc->page_count());
      // Marks the file pages that are still present; every unmarked one must map back to -1.
      std::vector<bool> seen(6, false);
      for (int v = 0; v < n; ++v) {
        const int origin = originOf(*s.doc, v);
        QCOMPARE(s.view.storePageOf(v), origin);
        if (origin >= 0) {
          seen[origin] = true;
          QCOMPARE(s.view.viewPageOf(origin), v);
        }
      }
      for (int o = 0; o < 6; ++o)
        if (!seen[o]) QCOMPARE(s.view.viewPageOf(o), -1);
      // One past the last view page maps to no file page.
      QCOMPARE(s.view.storePageOf(n), -1);
      // Every annotation still lies on the content it was made on.
      for (const Annotation& a : s.view.annotations)
        QCOMPARE(std::to_string(originOf(*s.doc, a.page)), a.id.substr(2));
      // Each of the 6 file pages began with exactly one annotation, and an annotation leaves with
      // its page, so the number of annotations left must equal the number of file pages still
      // present.
      int left = 0;
      for (bool b : seen) left += b;
      QCOMPARE(int(s.view.annotations.size()), left);
    }

    // A new document starts with the pages of its file again.
    s.view.setDocument(numbered(3));
    QCOMPARE(s.view.storePageOf(2), 2);
    QCOMPARE(s.view.viewPageOf(1), 1);
  }

  void savingPassesThrough() {
    Shown s(std::make_unique<FakeDocument>(3));
    s.view.annotations = {on(0), on(2)};
    const QString path = QStringLiteral("/tmp/Отчёт 1.pdf");
    QVERIFY(s.view.saveAs(path));
    // The fake stores the path as UTF-8 bytes, so this expects the Unicode path handed over with
    // its characters intact.
    QCOMPARE(s.doc->savedPath, std::string("/tmp/\xD0\x9E\xD1\x82\xD1\x87\xD1\x91\xD1\x82 1.pdf"));
    QCOMPARE(int(s.doc->savedAnnotations.size()), 2);
    QVERIFY(s.view.saveRange(path, 1, 2));
    // The range is passed on unchanged.
    QCOMPARE(s.doc->calls.back(), std::string("save_range 1 2"));
    // Once saving fails, both calls return false, and the view emits nothing and keeps its
    // annotations.
    s.doc->saveResult = false;
    QVERIFY(!s.view.saveAs(path));
    QVERIFY(!s.view.saveRange(path, 0, 0));
    QVERIFY(s.events.isEmpty());
    QCOMPARE(int(s.view.annotations.size()), 2);
  }

  void imageSizes_data() {
    QTest::addColumn<PageInfo>("page");
    QTest::addColumn<bool>("thumbnail");
    QTest::addColumn<double>("arg");
    QTest::addColumn<QSize>("size");
    const PageInfo letter{612, 792, 0};
    // A thumbnail's argument is its width, and the height follows the aspect ratio: 132 × 792 /
    // 612 = 170.8, which rounds to 171.
    QTest::newRow("thumbnail") << letter << true << 132.0 << QSize(132, 171);
    // A quarter turn swaps the sides: 132 × 595 / 842 = 93.3 gives 93; a half turn keeps them, so
    // 132 × 842 / 595 = 186.8 gives 187.
    QTest::newRow("thumbnail of a turned A4 page") << PageInfo{595, 842, 90} << true << 132.0
                                                   << QSize(132, 93);
    QTest::newRow("thumbnail of a page turned twice") << PageInfo{595, 842, 180} << true << 132.0
                                                      << QSize(132, 187);
    // A zero side gives no image, and an invalid QSize() marks that case.
    QTest::newRow("thumbnail of zero height") << PageInfo{612, 0, 0} << true << 132.0 << QSize();
    QTest::newRow("thumbnail of zero width") << letter << true << 0.0 << QSize();
    // A height of 132 / 612 = 0.2 is kept at one pixel rather than zero.
    QTest::newRow("thin thumbnail is a pixel tall") << PageInfo{612, 1, 0} << true << 132.0
                                                    << QSize(132, 1);
    // A page image is its page size times the scale, 2 × 612 by 2 × 792; at 270° the sides swap,
    // giving 792 by 612.
    QTest::newRow("page image") << letter << false << 2.0 << QSize(1224, 1584);
    QTest::newRow("page image of a turned page") << PageInfo{612, 792, 270} << false << 1.0
                                                 << QSize(792, 612);
    QTest::newRow("page image at scale 0") << letter << false << 0.0 << QSize();
    QTest::newRow("page image at a negative scale") << letter << false << -1.0 << QSize();
  }
  void imageSizes() {
    QFETCH(PageInfo, page);
    QFETCH(bool, thumbnail);
    QFETCH(double, arg);
    QFETCH(QSize, size);
    PdfView v;
    auto d = std::make_unique<FakeDocument>(1, page);
    FakeDocument* doc = d.get();
    v.setDocument(std::move(d));
    const QImage img = thumbnail ? v.renderThumbnail(0, static_cast<int>(arg)) : v.renderPageImage(0, arg);
    // Where no image is expected, the document must not have been asked to render at all.
    if (!size.isValid()) {
      QVERIFY(img.isNull());
      QVERIFY(doc->renders.empty());
      return;
    }
    QCOMPARE(img.size(), size);
    QCOMPARE(img.format(), QImage::Format_ARGB32);
    // The bottom-right pixel carries the page colour, so the render filled the whole image.
    QCOMPARE(img.pixel(size.width() - 1, size.height() - 1), FakeDocument::colorOf(0));
    QCOMPARE(int(doc->renders.size()), 1);
    // One render starting at the page origin with no view turn, even when the page itself is
    // turned.
    QCOMPARE(doc->renders[0].req.rotation, 0);
    QCOMPARE(doc->renders[0].req.x, 0);
    QCOMPARE(doc->renders[0].req.y, 0);
  }

  void imagesOfBadPagesOrFailedTilesAreNull() {
    PdfView v;
    auto d = std::make_unique<FakeDocument>(2);
    d->failingPages = {1};
    v.setDocument(std::move(d));
    QVERIFY(v.renderThumbnail(1, 132).isNull());
    QVERIFY(v.renderPageImage(1, 1.0).isNull());
    // Indexes past either end give null images, just as a page whose render fails does.
    QVERIFY(v.renderThumbnail(2, 132).isNull());
    QVERIFY(v.renderThumbnail(-1, 132).isNull());
    QVERIFY(v.renderPageImage(5, 1.0).isNull());
    // The image owns its pixels: it outlives the document.
    const QImage kept = v.renderThumbnail(0, 20);
    v.setDocument(nullptr);
    QCOMPARE(kept.pixel(10, 10), FakeDocument::colorOf(0));
  }

  void formDemoTypesIntoTheFocusedField() {
    Shown s(std::make_unique<FakeDocument>(1));
    s.view.fillFormDemo();
    // Without a form the demo neither clicks nor types.
    QVERIFY(s.doc->calls.empty());
    QVERIFY(s.doc->typed.empty());

    s.doc->form = true;
    s.view.fillFormDemo();
    QCOMPARE(s.doc->calls, (std::vector<std::string>{"click 0 355 663 down", "click 0 355 663 up"}));
    QString typed;
    // Each recorded unit becomes one UTF-16 character.
    for (unsigned u : s.doc->typed) typed += QChar(static_cast<char16_t>(u));
    QCOMPARE(typed, QStringLiteral("Quorvel 2026"));
  }
};

QTEST_MAIN(PdfViewPagesTest)
#include "test_pdfview_pages.moc"
