// The window's page-editing and demonstration commands on real documents, the command-line
// options that call them, and a crop that must keep annotations on the content they mark.
#include <QImage>
#include <QSettings>
#include <QStatusBar>
#include <QtTest>

#include <algorithm>
#include <string>
#include <vector>

#include "core/engine.h"
#include "desktop/stores/AnnotationStore.h"
#include "desktop/window/MainWindowCommandLine.h"
#include "desktop/common/lang.h"
#include "test_mainwindow_support.h"

using quorvel::IDocument;
using quorvel::annot::Annotation;
using quorvel::desktop::MainWindow;
using quorvel::desktop::PdfView;
using namespace quorvel::test;

namespace {

std::unique_ptr<IDocument> openBytes(const std::string& bytes) {
  return quorvel::make_engine(quorvel::EngineKind::Pdfium)->open(as_bytes(bytes), {});
}

// Joins the text of every run on the page in order, with no separator, so a page drawn with
// "(first) Tj" yields exactly "first" and a blank page yields an empty string.
std::string pageText(const IDocument& doc, int page) {
  std::string out;
  for (const quorvel::TextRun& r : doc.extract_text(page).runs) out += r.text;
  return out;
}

// Length counts only the bytes of data, not the newline added before endstream; for example, data
// "abc" with no dict gives "<<  /Length 3 >>\nstream\nabc\nendstream".
std::string stream(const std::string& data, const std::string& dict = "") {
  return "<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

// Two Letter pages; the second draws one small image twice, at (100, 100) and (300, 300).
std::string twoPicturesOnPageTwo() {
  // The references assume objects are numbered from 1 in list order: catalog 1, page tree 2, pages
  // 3 and 4, image 5, and contents 6 and 7. Each cm scales the unit image to 50 by 40 at (100,
  // 100) and to 20 by 30 at (300, 300), so the image listed first has left 100 and the second has
  // left 300.
  return build_pdf({
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 6 0 R >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << /Im1 5 0 R >> >> "
      "/Contents 7 0 R >>",
      stream("\x10\x80\x80\x10",
             "/Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 8"),
      stream(""),
      stream("q 50 0 0 40 100 100 cm /Im1 Do Q q 20 0 0 30 300 300 cm /Im1 Do Q"),
  });
}

// The box of `word` on the page, in page points (left, bottom, right, top).
QRectF wordBox(const IDocument& doc, int page, const std::string& word) {
  // Only the first run containing the word counts, and within it only the first occurrence,
  // because the characters kept are those whose offset lies in [at, at + size). If no run contains
  // the word, the result is a null rectangle.
  for (const quorvel::TextRun& r : doc.extract_text(page).runs) {
    const size_t at = r.text.find(word);
    if (at == std::string::npos) continue;
    QRectF box;
    for (const quorvel::CharBox& c : r.chars) {
      if (c.offset < at || c.offset >= at + word.size()) continue;
      // Top and bottom may come in either order, so min and max give a positive height. The
      // rectangle's top() is then the word's lower edge in page points and bottom() its upper
      // edge.
      const QRectF cb(QPointF(c.left, std::min(c.top, c.bottom)), QPointF(c.right, std::max(c.top, c.bottom)));
      box = box.isNull() ? cb : box.united(cb);
    }
    return box;
  }
  return {};
}

// Normalized so that contains() works whichever corners the annotation stores first.
QRectF annotBox(const Annotation& a) { return QRectF(QPointF(a.x0, a.y0), QPointF(a.x1, a.y1)).normalized(); }

// Pads the word box by 1 point on each side so the highlight strictly contains the word. It always
// targets page index 0, and its colour 0xFFEB3B is the yellow the render checks below count.
Annotation highlightOver(const QRectF& box, const char* id) {
  Annotation a;
  a.id = id;
  a.page = 0;
  a.type = quorvel::annot::AnnotType::Highlight;
  a.color = 0xFFEB3B;
  a.x0 = box.left() - 1;
  a.y0 = box.top() - 1;
  a.x1 = box.right() + 1;
  a.y1 = box.bottom() + 1;
  return a;
}

// Returns the first match, or nullptr if there is none; the pointer points into the vector and is
// only valid while that vector is unchanged.
const Annotation* byId(const std::vector<Annotation>& list, const std::string& id) {
  for (const Annotation& a : list)
    if (a.id == id) return &a;
  return nullptr;
}

// Rendered by PDFium at 1 pixel a point, annotations included.
QImage renderPage(IDocument& doc, int page) {
  // Requests a tile the page's size in points, truncated to int, so one pixel stands for one
  // point; the cropped page in cropKeepsAnnotationsOnTheirWords renders 180 rows high.
  const quorvel::PageInfo info = doc.page_info(page);
  quorvel::RenderRequest req;
  req.width = static_cast<int>(info.width);
  req.height = static_cast<int>(info.height);
  const quorvel::RenderedTile t = doc.render_tile(page, req);
  QImage img(t.width, t.height, QImage::Format_ARGB32);
  // Each row is copied as width × 4 bytes from a tightly packed buffer, straight into the ARGB32
  // scanline.
  for (int y = 0; y < t.height; ++y)
    std::memcpy(img.scanLine(y), t.pixels.data() + static_cast<size_t>(y) * t.width * 4, static_cast<size_t>(t.width) * 4);
  return img;
}

// Pixels near `rgb` inside a box given in page points of a page `height` points high.
int pixelsLike(const QImage& img, double height, const QRectF& box, QRgb rgb) {
  // Page y grows upward and image rows grow downward, so rows run from height − upper edge to
  // height − lower edge. For a box from y 696 to 728 on an 842-point page, that is rows 114 to
  // 146. Red and green may differ by under 40, blue by under 60, and points outside the image are
  // skipped.
  int n = 0;
  for (int y = static_cast<int>(height - box.bottom()); y <= static_cast<int>(height - box.top()); ++y)
    for (int x = static_cast<int>(box.left()); x <= static_cast<int>(box.right()); ++x) {
      if (!img.valid(x, y)) continue;
      const QRgb c = img.pixel(x, y);
      if (std::abs(qRed(c) - qRed(rgb)) < 40 && std::abs(qGreen(c) - qGreen(rgb)) < 40 &&
          std::abs(qBlue(c) - qBlue(rgb)) < 60)
        ++n;
    }
  return n;
}

// Runs the same scan-then-plan path as the real command line and keeps only each planned action's
// call text, in planned order.
QStringList calls(const QStringList& args) {
  QStringList out;
  for (const auto& a : quorvel::desktop::planCommandLine(quorvel::desktop::scanCommandLine(args))) out << a.call;
  return out;
}

}  // namespace

// dir owns the temporary files for the whole run; a4, pictures and words are their paths, set once
// in initTestCase and shared by several tests.
class MainWindowPageCommandsTest : public QObject {
  Q_OBJECT

  TempDir dir;
  QString a4, pictures, words;

 private slots:
  void initTestCase() {
    // The default QSettings built in init() uses these names, so its clear() reaches the same
    // settings the window reads.
    QCoreApplication::setOrganizationName(QStringLiteral("Quorvel"));
    QCoreApplication::setApplicationName(QStringLiteral("PDF Dodiru Quorvel"));
    std::vector<PageSpec> pages;
    // Three 595 × 842 pages, each showing one word at (72, 720) in 12-point F1, so page text
    // identifies which page ended up where after an edit.
    for (const char* t : {"first", "second", "third"}) {
      PageSpec p;
      p.width = 595;
      p.height = 842;
      p.content = std::string("BT /F1 12 Tf 72 720 Td (") + t + ") Tj ET";
      pages.push_back(p);
    }
    a4 = writeTestFile(dir, "a4.pdf", make_pdf(pages));
    pictures = writeTestFile(dir, "pictures.pdf", twoPicturesOnPageTwo());
    // Four pages; only the first holds the words that the crop, insert-text and highlight checks
    // look for.
    words = writeTestFile(dir, "words.pdf", text_pdf({"Target words here and more", "two", "three", "four"}));
  }

  void init() {
    // Expected messages below are written in the language selected with g_lang at 0, so each test
    // resets it along with the settings.
    QSettings().clear();
    quorvel::desktop::g_lang = 0;
    // Each test starts without the annotations an earlier one stored for the same file.
    QDir(QDir::homePath() + QStringLiteral("/.quorvel")).removeRecursively();
  }

  void commandLineOptionsPlanTheirCalls_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QStringList>("expected");
    const QStringList none;
    // The file is opened first, then actions follow one fixed order regardless of argument order.
    // --rotate -1 becomes rotateView(-1) and --book becomes setLayoutMode(2).
    QTest::newRow("table order")
        << QStringList{"--select-demo", "--crop", "1,2,3,4", "--book", "--rotate", "-1", "a.pdf", "--fill-form",
                       "--delete-image", "2,1", "--add-text", "10,20,hi", "--insert-page", "2", "--delete-page",
                       "3", "--rotate-page", "1", "--demo-annot", "--clear-annot"}
        << QStringList{"openFile(a.pdf)", "clearCurrentAnnotations()", "demoAnnotate()", "setLayoutMode(2)",
                       "rotateView(-1)", "rotatePageAt(1)", "deletePageAt(3)", "insertBlankPageAt(2)",
                       "insertTextAt(10, 20, hi)", "deleteImageAt(2, 1)", "cropAllPages(1, 2, 3, 4)",
                       "fillFormDemo()", "selectDemo()"};
    // Only one layout call is planned, with the value of the later flag: --two gives 1.
    QTest::newRow("last layout flag wins") << QStringList{"--book", "--two"} << QStringList{"setLayoutMode(1)"};
    // "x", "0" and "1.5" each read as 0, and a zero rotation or page number plans nothing.
    QTest::newRow("numbers that read as 0")
        << QStringList{"--rotate", "x", "--rotate-page", "0", "--delete-page", "1.5"} << none;
    QTest::newRow("insert needs a positive page") << QStringList{"--insert-page", "-2"} << none;
    // Only the first two commas split the value, so the text itself may contain commas and spaces.
    QTest::newRow("text keeps its commas")
        << QStringList{"--add-text", "10,20,a, b,c"} << QStringList{"insertTextAt(10, 20, a, b,c)"};
    QTest::newRow("text value starting with a comma") << QStringList{"--add-text", ",20,x"} << none;
    QTest::newRow("text value with one comma") << QStringList{"--add-text", "10,20"} << none;
    // An empty text is still planned; the window refuses it later, as insertTextAt(…, QString())
    // does in textGoesOnTheFirstPageWhateverIsShown.
    QTest::newRow("empty text is still asked for") << QStringList{"--add-text", "1,2,"}
                                                   << QStringList{"insertTextAt(1, 2, )"};
    // Empty parts read as 0 and are still planned, while a third part drops the option.
    QTest::newRow("image with empty parts") << QStringList{"--delete-image", ","}
                                            << QStringList{"deleteImageAt(0, 0)"};
    QTest::newRow("image with three parts") << QStringList{"--delete-image", "1,2,3"} << none;
    QTest::newRow("crop with three numbers") << QStringList{"--crop", "1,2,3"} << none;
    // Words read as 0 while decimals such as 5.5 are kept; only a count other than four numbers
    // drops the crop.
    QTest::newRow("crop words read as 0") << QStringList{"--crop", "a,0,5.5,b"}
                                          << QStringList{"cropAllPages(0, 0, 5.5, 0)"};
  }
  void commandLineOptionsPlanTheirCalls() {
    QFETCH(QStringList, args);
    QTEST(calls(args), "expected");
  }

  // Page positions are 1-based, and a position of count + 1 appends. On three pages, 0 and 5 are
  // refused, and 1 puts a blank 595 × 842 page before "first".
  void pageEdits() {
    MainWindow w;
    w.openFile(a4);
    PdfView* v = w.currentView();
    QVERIFY(v);

    QVERIFY(!w.insertBlankPageAt(5));
    QVERIFY(!w.insertBlankPageAt(0));
    QCOMPARE(v->pageCount(), 3);
    QVERIFY(w.insertBlankPageAt(1));
    QCOMPARE(v->pageCount(), 4);
    QCOMPARE(v->doc->page_info(0).width, 595.0);
    QCOMPARE(v->doc->page_info(0).height, 842.0);
    QCOMPARE(pageText(*v->doc, 0), std::string());
    QCOMPARE(pageText(*v->doc, 1), std::string("first"));
    QVERIFY(w.insertBlankPageAt(5));  // one past the last appends
    QCOMPARE(v->pageCount(), 5);

    // Deleting position 1 removes that blank again, and rotating position 2 turns page index 1 by
    // 90 degrees in both the document and the view's cached page infos.
    w.deletePageAt(1);
    QCOMPARE(pageText(*v->doc, 0), std::string("first"));
    w.rotatePageAt(2);
    QCOMPARE(v->doc->page_info(1).rotation, 90);
    QCOMPARE(v->pageInfos()[1].rotation, 90);

    // Crop takes left, bottom, right, top. A left past the right, or equal bottom and top, is
    // refused without touching any page; 0, 0, 300, 400 resizes every page to 300 × 400.
    QVERIFY(!w.cropAllPages(300, 0, 100, 800));
    QVERIFY(!w.cropAllPages(0, 800, 100, 800));
    QCOMPARE(v->pageCount(), 4);
    QCOMPARE(v->pageInfos()[0].width, 595.0);
    QVERIFY(w.cropAllPages(0, 0, 300, 400));
    QCOMPARE(v->pageInfos()[0].width, 300.0);
    QCOMPARE(v->pageInfos()[2].height, 400.0);
  }

  // A page command that changes nothing says so in the status bar, whether it came from the
  // command line or from the view (the thumbnails' menu); the save that follows names it.
  void refusedPageEditsSaySo_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("refusal");
    QTest::addColumn<int>("pages");
    const QString one = writeTestFile(dir, "one.pdf", text_pdf({"only"}));
    // PDFium counts two pages and cannot walk to the second: it deletes nothing from this tree.
    const QString broken = writeTestFile(dir, "broken-tree.pdf", tree_pdf("/Kids [3 0 R null] /Count 2"));
    // A tree whose only kid is null, used as the file to merge in.
    const QString nulls = writeTestFile(dir, "nulls.pdf", tree_pdf("/Kids [null] /Count 1"));
    // Each row pairs a refused option with the exact status text and the page count that must
    // remain unchanged.
    QTest::newRow("the only page") << one << QStringList{"--delete-page", "1"}
                                   << QStringLiteral("Единственную страницу документа удалить нельзя") << 1;
    QTest::newRow("a tree PDFium cannot delete from")
        << broken << QStringList{"--delete-page", "1"} << QStringLiteral("Не удалось удалить страницу 1") << 2;
    QTest::newRow("delete past the end") << a4 << QStringList{"--delete-page", "7"}
                                         << QStringLiteral("Не удалось удалить страницу 7") << 3;
    QTest::newRow("rotate past the end") << a4 << QStringList{"--rotate-page", "4"}
                                         << QStringLiteral("Не удалось повернуть страницу 4") << 3;
    QTest::newRow("insert past the end") << a4 << QStringList{"--insert-page", "9"}
                                         << QStringLiteral("Не удалось вставить страницу 9") << 3;
    QTest::newRow("crop to nothing") << a4 << QStringList{"--crop", "300,0,100,800"}
                                     << QStringLiteral("Не удалось обрезать страницы: пустая область") << 3;
    QTest::newRow("merge a file whose page cannot be taken")
        << a4 << QStringList{"--merge", nulls}
        << QStringLiteral("Не удалось объединить: %1: документ повреждён (a page of the added file cannot be read)").arg(nulls)
        << 3;
  }
  // Every non-empty status message is logged, because a later message may replace the refusal
  // before the check. On failure, the whole log is printed.
  void refusedPageEditsSaySo() {
    QFETCH(QString, file);
    QFETCH(QStringList, args);
    QFETCH(QString, refusal);
    QFETCH(int, pages);
    MainWindow w;
    QStringList log;
    connect(w.statusBar(), &QStatusBar::messageChanged, &w, [&log](const QString& m) {
      if (!m.isEmpty()) log << m;
    });
    quorvel::desktop::runCommandLine(w, QStringList{file} << args);
    PdfView* v = w.currentView();
    QVERIFY(v);
    QVERIFY2(log.contains(refusal), qPrintable(log.join(QLatin1Char('\n'))));
    QCOMPARE(v->pageCount(), pages);
  }

  // The save after a refused edit names what the copy lacks; the next one has nothing to name.
  // The thumbnails' menu calls the view, and its refusals reach the window as well.
  void saveAfterARefusalNamesIt() {
    const QString one = writeTestFile(dir, "one.pdf", text_pdf({"only"}));
    const QString saved = QString::fromStdString(dir.file("one-copy.pdf"));
    MainWindow w;
    // The delete is refused and the save still runs; its message appends the refusal after the
    // saved path, and the copy keeps its single page.
    quorvel::desktop::runCommandLine(w, {one, "--delete-page", "1", "--save", saved});
    PdfView* v = w.currentView();
    QVERIFY(v);
    QCOMPARE(w.statusBar()->currentMessage(),
             QStringLiteral("Сохранено: %1 — не выполнено: Единственную страницу документа удалить нельзя").arg(saved));
    QCOMPARE(openBytes(read_file(saved.toStdString()))->page_count(), 1);
    // With no refusal pending since the last save, the message names only the path.
    w.saveDocumentTo(saved);
    QCOMPARE(w.statusBar()->currentMessage(), QStringLiteral("Сохранено: %1").arg(saved));

    // Refusals from the view's own page calls also reach the window's status bar, each replacing
    // the one before.
    QVERIFY(!v->movePage(0, 3));
    QCOMPARE(w.statusBar()->currentMessage(), QStringLiteral("Не удалось переместить страницу 1"));
    QVERIFY(!v->deletePage(0));
    QCOMPARE(w.statusBar()->currentMessage(), QStringLiteral("Единственную страницу документа удалить нельзя"));
  }

  // View rotation accumulates in quarter turns modulo 4: 0 + 5 → 1, 1 + 4 → 1, 1 − 1 → 0, 0 + 2 →
  // 2. Layout mode 1 is TwoPage and 2 is Book, while 7, like 0, gives Single.
  void viewSettings() {
    MainWindow w;
    w.openFile(a4);
    PdfView* v = w.currentView();
    for (auto [steps, rotation] : {std::pair{5, 1}, std::pair{4, 1}, std::pair{-1, 0}, std::pair{2, 2}}) {
      w.rotateView(steps);
      QCOMPARE(v->viewRotation(), rotation);
    }
    for (auto [mode, shown] : {std::pair{1, PdfView::TwoPage}, std::pair{2, PdfView::Book}, std::pair{7, PdfView::Single},
                               std::pair{2, PdfView::Book}, std::pair{0, PdfView::Single}}) {
      w.setLayoutMode(mode);
      QCOMPARE(v->viewMode(), shown);
    }
    // The document itself did not turn.
    QCOMPARE(v->doc->page_info(0).rotation, 0);
  }

  // The window takes a 1-based page and a 1-based index in list_images order, while list_images
  // takes a 0-based page. Each refused pair misses in one of these ways: index 0 or 3, page one
  // without images, page three that does not exist, or page 0.
  void imagesByTheirListedNumber() {
    MainWindow w;
    w.openFile(pictures);
    PdfView* v = w.currentView();
    QCOMPARE(v->doc->list_images(1).size(), size_t(2));
    for (auto [page, index] : {std::pair{2, 0}, std::pair{2, 3}, std::pair{1, 1}, std::pair{3, 1}, std::pair{0, 1}})
      QVERIFY2(!w.deleteImageAt(page, index), qPrintable(QStringLiteral("%1,%2").arg(page).arg(index)));
    QCOMPARE(v->doc->list_images(1).size(), size_t(2));
    QCOMPARE(w.statusBar()->currentMessage(), quorvel::desktop::L("Изображение не удалено", "No image was deleted"));
    // Index 1 deletes the first listed image, the one placed at (100, 100), so the remaining image
    // has left 300.
    QVERIFY(w.deleteImageAt(2, 1));
    const auto left = v->doc->list_images(1);
    QCOMPARE(left.size(), size_t(1));
    QCOMPARE(left[0].left, 300.0);
  }

  // An image drawn by a form stays, and the window says that nothing was deleted.
  void imageInsideAFormIsNotDeleted() {
    // The page draws only the form Fm1, and the image is reached only through the form's own
    // resources.
    TempDir own;
    const QString path = writeTestFile(
        own, "form.pdf",
        build_pdf({
            "<< /Type /Catalog /Pages 2 0 R >>",
            "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << /Fm1 4 0 R >> >> "
            "/Contents 6 0 R >>",
            stream("q 50 0 0 40 100 100 cm /Im1 Do Q",
                   "/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Resources << /XObject << /Im1 5 0 R >> >>"),
            stream("\x10\x80\x80\x10",
                   "/Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 8"),
            stream("/Fm1 Do"),
        }));
    MainWindow w;
    w.openFile(path);
    QVERIFY(!w.deleteImageAt(1, 1));
    QCOMPARE(w.statusBar()->currentMessage(), quorvel::desktop::L("Изображение не удалено", "No image was deleted"));
  }

  // The view shows the last page, yet insertTextAt writes to page index 0 in page points. "Target
  // words here and more" has no capital I, so hasI turns true only once "Inserted" is read.
  void textGoesOnTheFirstPageWhateverIsShown() {
    MainWindow w;
    w.openFile(words);
    PdfView* v = w.currentView();
    v->resize(600, 400);
    v->goToPage(4);
    QTRY_COMPARE(v->currentPage(), 4);
    const auto hasI = [v] {
      for (const PdfView::SelChar& c : v->pageChars(0))
        if (c.text == QStringLiteral("I")) return true;
      return false;
    };
    QVERIFY(!hasI());  // read once, so the view holds the page's old text
    // An empty text is refused and changes nothing.
    QVERIFY(!w.insertTextAt(100, 100, QString()));
    QVERIFY(w.insertTextAt(100, 100, QStringLiteral("Inserted")));
    QCOMPARE(pageText(*v->doc, 3), std::string("four"));
    QVERIFY(pageText(*v->doc, 0).find("Inserted") != std::string::npos);
    const QRectF box = wordBox(*v->doc, 0, "Inserted");
    QVERIFY(std::abs(box.left() - 100) < 2);
    QCOMPARE(v->currentPage(), 4);
    // Selection and search read the new text, not what the page held before.
    QVERIFY(hasI());
  }

  // One demo run adds 11 annotations, including an arrow ending at y 354 and a free-text box from
  // (78, 314) to (300, 354). A second run doubles the view's list to 22, while the store still
  // holds 11 distinct ids.
  void demoTwiceListsTwiceStoresOnce() {
    MainWindow w;
    w.openFile(words);
    PdfView* v = w.currentView();
    w.demoAnnotate();
    QCOMPARE(v->annotations.size(), size_t(11));
    const Annotation* arrow = byId(v->annotations, "demo-arrow");
    QVERIFY(arrow);
    QCOMPARE(arrow->points.size(), size_t(2));
    QCOMPARE(arrow->points[1].y, 354.0);
    const Annotation* text = byId(v->annotations, "demo-freetext");
    QCOMPARE(annotBox(*text), QRectF(QPointF(78, 314), QPointF(300, 354)));
    QCOMPARE(QString::fromStdString(text->text), QStringLiteral("Свободный текст (FreeText)"));
    w.demoAnnotate();
    QCOMPARE(v->annotations.size(), size_t(22));
    const auto stored = v->annotationStore()->load(v->documentKey());
    QCOMPARE(stored.size(), size_t(11));
    std::vector<std::string> ids;
    for (const Annotation& a : stored) ids.push_back(a.id);
    std::sort(ids.begin(), ids.end());
    QVERIFY(std::unique(ids.begin(), ids.end()) == ids.end());
    // Clearing empties both the view's list and the stored entry for this document key.
    w.clearCurrentAnnotations();
    QVERIFY(v->annotations.empty());
    QVERIFY(v->annotationStore()->load(v->documentKey()).empty());
  }

  // With no file open, the void commands return without effect, every bool command returns false,
  // and no view is created.
  void commandsWithoutADocumentDoNothing() {
    MainWindow w;
    w.demoAnnotate();
    w.clearCurrentAnnotations();
    w.setLayoutMode(1);
    w.rotateView(1);
    w.selectDemo();
    w.rotatePageAt(1);
    w.deletePageAt(1);
    w.fillFormDemo();
    QVERIFY(!w.insertBlankPageAt(1));
    QVERIFY(!w.cropAllPages(0, 0, 10, 10));
    QVERIFY(!w.deleteImageAt(1, 1));
    QVERIFY(!w.insertTextAt(1, 1, QStringLiteral("x")));
    QVERIFY(!w.currentView());
  }

  // A highlight over a word still covers that word after a crop moved the page's origin: in
  // the view, in the store (the next start opens the uncropped file), and in a saved copy.
  void cropKeepsAnnotationsOnTheirWords() {
    // The key lets the store be read directly; the original boxes are in the uncropped file's page
    // space.
    QString key;
    QRectF original, originalSecond, originalThird;
    const QString saved = QString::fromStdString(dir.file("cropped.pdf"));
    {
      MainWindow w;
      w.openFile(words);
      PdfView* v = w.currentView();
      key = v->documentKey();
      original = wordBox(*v->doc, 0, "Target");
      QVERIFY(!original.isEmpty());
      v->addAnnotation(highlightOver(original, "target"));
      // Cropping to 50, 600, 400, 780 leaves a 350 × 180 page whose origin moved by (50, 600), so
      // the word's left edge drops by 50.
      QVERIFY(w.cropAllPages(50, 600, 400, 780));

      const QRectF now = wordBox(*v->doc, 0, "Target");
      QVERIFY(std::abs(now.left() - (original.left() - 50)) < 0.01);
      // The annotation shown in the view moved by the same offset and still covers the word.
      QVERIFY(annotBox(*byId(v->annotations, "target")).contains(now));
      // Drawn after the crop, in the new page space.
      v->addAnnotation(highlightOver(wordBox(*v->doc, 0, "words"), "words"));
      // The cropped page moves down a place and its offset goes with it.
      QVERIFY(w.insertBlankPageAt(1));
      // Drawn on index 1 in cropped space, because the cropped first page now sits after the
      // blank.
      Annotation third = highlightOver(wordBox(*v->doc, 1, "here"), "here");
      third.page = 1;
      v->addAnnotation(third);
      // Boxes read from the unchanged file on disk are what the stored annotations must match.
      const auto file = openBytes(read_file(words.toStdString()));
      originalSecond = wordBox(*file, 0, "words");
      originalThird = wordBox(*file, 0, "here");
      // All three come back on page 0 in the file's uncropped space, with the crop offset and the
      // page shift both undone; a word at x in cropped space is stored around x + 50.
      const auto stored = v->annotationStore()->load(key);
      QCOMPARE(stored.size(), size_t(3));
      for (const Annotation& a : stored) {
        const QRectF word = a.id == "target" ? original : a.id == "words" ? originalSecond : originalThird;
        QCOMPARE(a.page, 0);
        QVERIFY2(annotBox(a).contains(word), a.id.c_str());
      }
      QVERIFY(v->saveAs(saved));
    }
    {
      // A fresh window opening the uncropped file gets the stored annotations, which line up with
      // the original word boxes.
      MainWindow again;
      again.openFile(words);
      PdfView* v = again.currentView();
      QCOMPARE(v->annotations.size(), size_t(3));
      QVERIFY(annotBox(*byId(v->annotations, "target")).contains(original));
      QVERIFY(annotBox(*byId(v->annotations, "words")).contains(originalSecond));
      QVERIFY(annotBox(*byId(v->annotations, "here")).contains(originalThird));
    }
    // In the saved copy the cropped page is index 1, 780 − 600 = 180 points high. Each highlighted
    // word shows yellow, while "more", never highlighted, shows none.
    auto copy = openBytes(read_file(saved.toStdString()));
    QVERIFY(copy);
    const QImage img = renderPage(*copy, 1);
    const double height = copy->page_info(1).height;
    QCOMPARE(height, 180.0);
    const QRgb yellow = qRgb(0xFF, 0xEB, 0x3B);
    for (const char* word : {"Target", "words", "here"})
      QVERIFY2(pixelsLike(img, height, wordBox(*copy, 1, word), yellow) > 20, word);
    QCOMPARE(pixelsLike(img, height, wordBox(*copy, 1, "more"), yellow), 0);
  }

  // The actions run in their fixed order, not the order given: the demonstration is drawn on
  // the first page before that page is deleted, so it goes with it (the store, which
  // describes the file, keeps it).
  void commandLineDeletesAPageAfterTheDemo() {
    // Although --delete-page is given first, the demo is drawn on page 1 before that page is
    // deleted, and --rotate 1 turns only the view.
    MainWindow w;
    quorvel::desktop::runCommandLine(w, {a4, "--delete-page", "1", "--demo-annot", "--rotate", "1"});
    PdfView* v = w.currentView();
    QVERIFY(v);
    QCOMPARE(v->pageCount(), 2);
    QCOMPARE(pageText(*v->doc, 0), std::string("second"));
    QVERIFY(v->annotations.empty());
    QCOMPARE(v->annotationStore()->load(v->documentKey()).size(), size_t(11));
    QCOMPARE(v->viewRotation(), 1);
    const QString out = QString::fromStdString(dir.file("deleted.pdf"));
    QVERIFY(v->saveAs(out));
    QCOMPARE(openBytes(read_file(out.toStdString()))->page_count(), 2);
  }

  // pdftoppm renders the first page at 72 dpi, one pixel per point, and -singlefile writes prefix
  // + ".png" so its size matches the A4 page in points.
  void savedDemoIsDrawnByAnotherReader() {
    MainWindow w;
    quorvel::desktop::runCommandLine(w, {a4, "--demo-annot"});
    PdfView* v = w.currentView();
    QVERIFY(v);
    QCOMPARE(v->annotations.size(), size_t(11));
    const QString out = QString::fromStdString(dir.file("demo.pdf"));
    QVERIFY(v->saveAs(out));
    const QString prefix = QString::fromStdString(dir.file("demo"));
    QCOMPARE(run_program({"pdftoppm", "-png", "-r", "72", "-f", "1", "-l", "1", "-singlefile", out.toStdString(),
                          prefix.toStdString()}),
             0);
    const QImage img(prefix + ".png");
    QCOMPARE(img.size(), QSize(595, 842));
    // Counts pixels of three demo colours inside fixed page-point boxes; the yellow box spans the
    // line where "first" sits at (72, 720).
    QVERIFY(pixelsLike(img, 842, QRectF(QPointF(72, 696), QPointF(370, 728)), qRgb(0xFF, 0xEB, 0x3B)) > 500);
    QVERIFY(pixelsLike(img, 842, QRectF(QPointF(76, 462), QPointF(202, 496)), qRgb(0x2E, 0x7D, 0x32)) > 50);
    QVERIFY(pixelsLike(img, 842, QRectF(QPointF(76, 640), QPointF(302, 656)), qRgb(0xE5, 0x39, 0x35)) > 30);
  }
};

// Creates the application object and runs every private slot in order; the moc include is needed
// because Q_OBJECT sits in this source file.
QTEST_MAIN(MainWindowPageCommandsTest)
#include "test_mainwindow_pagecommands.moc"
