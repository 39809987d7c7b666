// Inserting pages (blank or from an image), cropping by margins and the image objects of a
// page: where things land, what is refused, and that nothing is lost on a failed step.
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QImage>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

#include <cmath>
#include <string>
#include <vector>

#include "ForwardingDocument.h"
#include "desktop/tools/PageTools.h"
#include "lang_guard.h"
#include "test_mainwindow_support.h"

using quorvel::desktop::MainWindow;
using quorvel::desktop::PdfView;
using namespace quorvel::test;
namespace annot = quorvel::annot;
namespace pagetools = quorvel::desktop::pagetools;
using Box = std::vector<double>;

namespace {

// Builds a PDF with one page for each size pair. Each page draws the text "page N", numbered from
// 1, so a test can tell from the text where an original page ended up after an insertion.
std::string numberedPages(const std::vector<std::pair<double, double>>& sizes) {
  std::vector<PageSpec> pages;
  for (size_t i = 0; i < sizes.size(); ++i) {
    PageSpec p;
    p.width = sizes[i].first;
    p.height = sizes[i].second;
    p.content = "BT /F1 12 Tf 72 100 Td (page " + std::to_string(i + 1) + ") Tj ET";
    pages.push_back(p);
  }
  return make_pdf(pages);
}

// Returns the text of the page's first extracted run, or an empty string if the page has none. On
// pages from numberedPages this is the "page N" label.
std::string firstRun(quorvel::IDocument& doc, int page) {
  const quorvel::TextPage t = doc.extract_text(page);
  return t.runs.empty() ? std::string() : t.runs.front().text;
}

// Puts the placement in the order left, bottom, right, top, which is the order the expected boxes
// below are written in.
Box boxOf(const quorvel::IDocument::ImageRef& r) { return {r.left, r.bottom, r.right, r.top}; }

// Boxes of different lengths never match. Otherwise every coordinate must be within 0.01 pt, which
// absorbs rounding in computed placements such as 297.5 or 346.625.
bool near(const Box& a, const Box& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::fabs(a[i] - b[i]) > 0.01) return false;
  return true;
}

// Returns the first button box found under the dialog; the dialog lambdas press OK or Close
// through it.
QDialogButtonBox* buttonsOf(QWidget* w) { return w->findChild<QDialogButtonBox*>(); }

}  // namespace

// Each slot builds its own MainWindow, while the files written in initTestCase are shared by all
// slots and never modified.
class MainWindowPageToolsTest : public QObject {
  Q_OBJECT

  TempDir dir;
  // mixed has pages of 612x792, 500x700 and 612x792, so a size copied from the current page shows
  // which page it came from. notAnImage is a .png file that holds plain text.
  QString mixed, a4Blank, wide, tall, flat, notAnImage;

  // A window showing `pdf` at the given page, large enough for the page to count as shown.
  void openAt(MainWindow& w, const QString& pdf, int page) {
    w.resize(1000, 800);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    w.openFile(pdf);
    PdfView* view = WindowProbe{w}.view(0);
    QVERIFY(view);
    view->goToPage(page);
    // Polls until the view reports the requested page, so every later step runs with that page
    // current.
    QTRY_COMPARE(view->currentPage(), page);
  }

  // Writes a solid w×h ARGB32 image into the temp folder and returns its path. The result of save
  // is not checked.
  QString png(const char* name, int w, int h, QColor color) {
    QImage img(w, h, QImage::Format_ARGB32);
    img.fill(color);
    const QString path = QString::fromStdString(dir.file(name));
    img.save(path, "PNG");
    return path;
  }

 private slots:
  // The organization and application names decide where QSettings stores values for this test
  // program.
  void initTestCase() {
    QCoreApplication::setOrganizationName(QStringLiteral("Quorvel"));
    QCoreApplication::setApplicationName(QStringLiteral("PDF Dodiru Quorvel"));
    mixed = writeTestFile(dir, "mixed.pdf", numberedPages({{612, 792}, {500, 700}, {612, 792}}));
    a4Blank = writeTestFile(dir, "a4.pdf", numberedPages({{595, 842}, {595, 842}, {595, 842}}));
    wide = png("wide.png", 1000, 500, Qt::red);
    tall = png("tall.png", 200, 400, Qt::blue);
    flat = png("flat.png", 300, 100, Qt::green);
    notAnImage = writeTestFile(dir, "text.png", "not an image");
  }

  // kind and where are passed straight to insertPageWith. shown is the page opened first, index is
  // the expected 0-based position of the new page, and width and height are its expected size.
  void insertionIndexAndSize_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("where");
    QTest::addColumn<int>("shown");
    QTest::addColumn<int>("index");
    QTest::addColumn<double>("width");
    QTest::addColumn<double>("height");
    QTest::newRow("like the current page, before page 1") << 0 << 0 << 1 << 0 << 612.0 << 792.0;
    QTest::newRow("like the current page, before page 2") << 0 << 0 << 2 << 1 << 500.0 << 700.0;
    QTest::newRow("A4 at the end, whatever is shown") << 1 << 1 << 2 << 3 << 595.0 << 842.0;
    // The image page takes the A4 width, not the 612 pt of the shown page: 595 × 500 / 1000 =
    // 297.5. Because it goes before shown page 3, its index is 2.
    QTest::newRow("a 1000x500 image keeps its aspect ratio") << 2 << 0 << 3 << 2 << 595.0 << 297.5;
  }
  void insertionIndexAndSize() {
    QFETCH(int, kind);
    QFETCH(int, where);
    QFETCH(int, shown);
    QFETCH(int, index);
    QFETCH(double, width);
    QFETCH(double, height);
    LangGuard en(1);
    MainWindow w;
    openAt(w, mixed, shown);
    PdfView* view = WindowProbe{w}.view(0);
    // The spy only has to record at least one pageStructureChanged emission during the insertion.
    QSignalSpy structure(view, &PdfView::pageStructureChanged);
    QVERIFY(w.insertPageWith(kind, where, kind == pagetools::FromImage ? wide : QString()));
    QCOMPARE(view->pageCount(), 4);
    QCOMPARE(view->doc->page_info(index).width, width);
    QCOMPARE(view->doc->page_info(index).height, height);
    QVERIFY(!structure.isEmpty());
    // The status counts pages from 1, so index 2 is reported as #3.
    QCOMPARE(WindowProbe{w}.status(), QStringLiteral("Page inserted (#%1) — save the file (Ctrl+S)").arg(index + 1));
    // When the page is inserted before the end, the original page that sat at index is pushed to
    // index + 1 and still reads "page index+1". For example, for index 1 the old second page is
    // now at index 2 and reads "page 2".
    if (index < 3) QCOMPARE(firstRun(*view->doc, index + 1), "page " + std::to_string(index + 1));
    const auto images = view->doc->list_images(index);
    if (kind == pagetools::FromImage) {
      QCOMPARE(images.size(), size_t{1});
      // The picture covers the whole new page, from the origin to 595 × 297.5.
      QVERIFY(near(boxOf(images[0]), {0, 0, 595, 297.5}));
    } else {
      QVERIFY(images.empty());
    }
  }

  void insertionThatCannotFinishLeavesThePagesAsTheyWere() {
    LangGuard en(1);
    MainWindow w;
    openAt(w, mixed, 1);
    PdfView* view = WindowProbe{w}.view(0);
    const QString before = WindowProbe{w}.status();
    // An unreadable image ends the command without a word.
    QVERIFY(!w.insertPageWith(pagetools::FromImage, pagetools::AtEnd, notAnImage));
    QCOMPARE(view->pageCount(), 3);
    QCOMPARE(WindowProbe{w}.status(), before);
    // A picture that cannot be placed takes its blank page away again.
    auto doc = std::make_unique<ForwardingDocument>(std::move(view->doc));
    doc->placeFails = true;
    view->doc = std::move(doc);
    QVERIFY(!w.insertPageWith(pagetools::FromImage, pagetools::BeforeCurrent, wide));
    QCOMPARE(view->pageCount(), 3);
    // Both the view's count and the document's own count must be back at 3.
    QCOMPARE(view->doc->page_count(), 3);
    // The failed page would have gone before shown page 1, at index 0. Finding "page 1" still at
    // index 0 shows the blank page was removed again.
    QCOMPARE(firstRun(*view->doc, 0), std::string("page 1"));
    QCOMPARE(WindowProbe{w}.status(), QStringLiteral("Could not insert the page"));
  }

  void insertDialogCallsTheWorker() {
    LangGuard en(1);
    MainWindow w;
    openAt(w, mixed, 1);
    // The lambda picks the second entry of the first two combo boxes and presses OK. The check
    // that follows expects a fourth page of height 842 at index 3.
    ModalAnswerer answers({[](QWidget* d) {
      const auto combos = d->findChildren<QComboBox*>();
      combos.at(0)->setCurrentIndex(1);  // Blank A4
      combos.at(1)->setCurrentIndex(1);  // At the end
      buttonsOf(d)->button(QDialogButtonBox::Ok)->click();
    }});
    w.insertPageDialog();
    // Exactly one modal dialog was seen, and it was the insert dialog.
    QCOMPARE(answers.seen.size(), 1);
    QCOMPARE(answers.seen[0].title, QStringLiteral("Insert page"));
    PdfView* view = WindowProbe{w}.view(0);
    QCOMPARE(view->pageCount(), 4);
    QCOMPARE(view->doc->page_info(3).height, 842.0);
  }

  void cropDialogLimitsMarginsToHalfThePage() {
    LangGuard en(1);
    MainWindow w;
    openAt(w, a4Blank, 1);
    QList<double> maxima;
    QString note;
    ModalAnswerer answers({[&](QWidget* d) {
      const auto boxes = d->findChildren<QDoubleSpinBox*>();
      // Records the maximum of every double spin box in the order they are found; the lines below
      // treat that order as left, right, top, bottom.
      for (QDoubleSpinBox* b : boxes) maxima << b->maximum();
      if (auto* label = d->findChild<QLabel*>(QStringLiteral("muted"))) note = label->text();
      // Each margin of 297.5 is allowed by its own box, but together they cover all 595 pt of the
      // width. The crop is refused and the width stays 595.
      boxes.at(0)->setValue(297.5);  // left
      boxes.at(1)->setValue(297.5);  // right
      buttonsOf(d)->button(QDialogButtonBox::Ok)->click();
    }});
    w.cropPagesDialog();
    // Each maximum is half of the page: 595 / 2 = 297.5 for left and right, and 842 / 2 = 421 for
    // top and bottom.
    QCOMPARE(maxima, (QList<double>{297.5, 297.5, 421, 421}));
    QCOMPARE(note, QStringLiteral("Page: 595 × 842 pt"));
    QCOMPARE(WindowProbe{w}.status(), QStringLiteral("Margins exceed the page"));
    QCOMPARE(WindowProbe{w}.view(0)->doc->page_info(0).width, 595.0);
  }

  void cropOfOnePageMovesItsAnnotationsWithTheContent() {
    LangGuard en(1);
    MainWindow w;
    openAt(w, a4Blank, 2);
    PdfView* view = WindowProbe{w}.view(0);
    annot::Annotation a;
    a.id = "box";
    // Page index 1 is the page shown after openAt(..., 2), and it is the only page this first crop
    // changes.
    a.page = 1;
    a.type = annot::AnnotType::Rectangle;
    a.x0 = 100, a.y0 = 200, a.x1 = 150, a.y1 = 260;
    a.opacity = 255;
    view->addAnnotation(a);
    ModalAnswerer answers({[](QWidget* d) {
      const auto boxes = d->findChildren<QDoubleSpinBox*>();
      boxes.at(0)->setValue(10);  // left
      boxes.at(1)->setValue(20);  // right
      boxes.at(2)->setValue(30);  // top
      boxes.at(3)->setValue(40);  // bottom
      // With the check box cleared, only the shown page is cropped; pages 0 and 2 keep their full
      // A4 size.
      d->findChild<QCheckBox*>()->setChecked(false);
      buttonsOf(d)->button(QDialogButtonBox::Ok)->click();
    }});
    w.cropPagesDialog();
    QCOMPARE(WindowProbe{w}.status(), QStringLiteral("Crop applied — save the file (Ctrl+S)"));
    // 595 − 10 − 20 = 565 and 842 − 30 − 40 = 772.
    QCOMPARE(view->doc->page_info(1).width, 565.0);
    QCOMPARE(view->doc->page_info(1).height, 772.0);
    QCOMPARE(view->doc->page_info(0).width, 595.0);
    QCOMPARE(view->doc->page_info(2).height, 842.0);
    // The annotation moves by the left and bottom margins: 100 − 10 = 90 and 200 − 40 = 160.
    QCOMPARE(view->annotations.at(0).x0, 90.0);
    QCOMPARE(view->annotations.at(0).y0, 160.0);

    // The box computed from the shown page (now 565 x 772) goes to every page.
    QVERIFY(w.cropPageMargins(5, 5, 5, 5, true));
    QCOMPARE(view->doc->page_info(0).width, 555.0);
    QCOMPARE(view->doc->page_info(2).height, 762.0);
  }

  void placedImageIsCentredAtHalfThePageWidth() {
    LangGuard en(1);
    MainWindow w;
    openAt(w, a4Blank, 1);
    PdfView* view = WindowProbe{w}.view(0);
    QSignalSpy content(view, &PdfView::pageContentChanged);
    // A 400×200 image on A4 is placed at half the page width, 297.5 wide and 148.75 high. That
    // puts its left edge at (595 − 297.5) / 2 = 148.75 and its bottom at (842 − 148.75) / 2 =
    // 346.625.
    QVERIFY(pagetools::insertImage(w, *view, 0, png("400x200.png", 400, 200, Qt::black)));
    const auto images = view->doc->list_images(0);
    QCOMPARE(images.size(), size_t{1});
    QVERIFY(near(boxOf(images[0]), {148.75, 346.625, 446.25, 495.375}));
    // The row rounds the size and origin: 297.5 → 298, 148.75 → 149 and 346.625 → 347. It names
    // the image by its index from list_images.
    QCOMPARE(pagetools::imageRows(*view, 0),
             QStringList{QStringLiteral("Image #%1 — 298×149 pt @ (149, 347)").arg(images[0].index)});
    // A single pageContentChanged signal is emitted, and it carries page index 0.
    QCOMPARE(content.size(), 1);
    QCOMPARE(content.at(0).at(0).toInt(), 0);
    // An unreadable file is refused, and so is page 5 of a three-page document.
    QVERIFY(!pagetools::insertImage(w, *view, 0, notAnImage));
    QVERIFY(!pagetools::insertImage(w, *view, 5, tall));
  }

  void replaceKeepsTheBoxAndDeleteListsWhatIsLeft() {
    MainWindow w;
    openAt(w, a4Blank, 1);
    PdfView* view = WindowProbe{w}.view(0);
    // before[0] is the wide image and before[1] the tall one, in the order list_images reports
    // them.
    QVERIFY(pagetools::insertImage(w, *view, 0, wide));
    QVERIFY(pagetools::insertImage(w, *view, 0, tall));
    const auto before = view->doc->list_images(0);
    QCOMPARE(before.size(), size_t{2});

    // Replacing row 0 (the wide image) puts the flat image last in the list, in the old image's
    // exact box. The tall image moves to row 0.
    QCOMPARE(pagetools::replaceImage(w, *view, 0, 0, flat), pagetools::Replaced::Done);
    auto now = view->doc->list_images(0);
    QCOMPARE(now.size(), size_t{2});
    QVERIFY(near(boxOf(now[0]), boxOf(before[1])));
    QVERIFY(near(boxOf(now[1]), boxOf(before[0])));  // another aspect ratio, the old box exactly

    // Row 0 is now the tall image. After it is deleted, only the flat replacement remains, still
    // in the wide image's box.
    QVERIFY(pagetools::deleteImage(w, *view, 0, 0));
    now = view->doc->list_images(0);
    QCOMPARE(now.size(), size_t{1});
    QVERIFY(near(boxOf(now[0]), boxOf(before[0])));
    QVERIFY(now[0].index < before[1].index);  // objects after the deleted one moved up

    // Only one image is left, so row 1 and row −1 are out of range. An unreadable file also
    // replaces nothing.
    QCOMPARE(pagetools::replaceImage(w, *view, 0, 1, flat), pagetools::Replaced::Nothing);
    QCOMPARE(pagetools::replaceImage(w, *view, 0, 0, notAnImage), pagetools::Replaced::Nothing);
    QVERIFY(!pagetools::deleteImage(w, *view, 0, 1));
    QVERIFY(!pagetools::deleteImage(w, *view, 0, -1));
  }

  void failedReplacementLosesNoImage() {
    MainWindow w;
    openAt(w, a4Blank, 1);
    PdfView* view = WindowProbe{w}.view(0);
    QVERIFY(pagetools::insertImage(w, *view, 0, wide));
    const auto before = view->doc->list_images(0);
    // fwd stays usable as a raw pointer after ownership moves to the view, so the failure switches
    // can be flipped later.
    auto doc = std::make_unique<ForwardingDocument>(std::move(view->doc));
    ForwardingDocument* fwd = doc.get();
    view->doc = std::move(doc);

    // The placement fails: the old image was never touched.
    fwd->placeFails = true;
    // The placement fails first, so the result is Nothing and the single original image stays in
    // place.
    QCOMPARE(pagetools::replaceImage(w, *view, 0, 0, flat), pagetools::Replaced::Nothing);
    QCOMPARE(view->doc->list_images(0).size(), size_t{1});

    // The old image cannot be taken out: the new one goes again.
    fwd->placeFails = false;
    const int old = before[0].index;
    // Only the old image refuses deletion. The new image is placed, the old one cannot be removed,
    // the new one is taken out again, and the result is Failed.
    fwd->deleteAllowed = [old](int, int index) { return index != old; };
    QCOMPARE(pagetools::replaceImage(w, *view, 0, 0, flat), pagetools::Replaced::Failed);
    const auto after = view->doc->list_images(0);
    QCOMPARE(after.size(), size_t{1});
    // The surviving image has the old index and the old box, so no copy of the new image is left
    // behind.
    QCOMPARE(after[0].index, old);
    QVERIFY(near(boxOf(after[0]), boxOf(before[0])));
  }

  void imagePixelsKeepStraightAlpha() {
    QImage px(1, 1, QImage::Format_ARGB32);
    // A grey of 170 at alpha 110. Premultiplied, the grey would come back as about 73 instead of
    // 170.
    px.setPixel(0, 0, qRgba(170, 170, 170, 110));
    const QString path = QString::fromStdString(dir.file("translucent.png"));
    QVERIFY(px.save(path, "PNG"));
    int width = -1, height = -1;
    const std::vector<uint8_t> bgra = pagetools::imageFileToBgra(path, width, height);
    // All three colour channels are equal, so this compares the alpha and the unpremultiplied
    // values, not the channel order.
    QCOMPARE(bgra, (std::vector<uint8_t>{170, 170, 170, 110}));
    QCOMPARE(width, 1);
    QCOMPARE(height, 1);
    // Values that cannot come from an image, so the check below shows a failed read leaves both
    // outputs untouched.
    int keptW = 7, keptH = 9;
    QVERIFY(pagetools::imageFileToBgra(notAnImage, keptW, keptH).empty());
    QCOMPARE(keptW, 7);
    QCOMPARE(keptH, 9);

    // On white paper the pixel mixes to about 255 - (255 - 170) * 110 / 255.
    MainWindow w;
    openAt(w, a4Blank, 1);
    PdfView* view = WindowProbe{w}.view(0);
    // The single pixel is stretched over the whole page, from 0,0 to 595,842.
    QVERIFY(view->doc->place_image(0, bgra.data(), 1, 1, 0, 0, 595, 842));
    const QImage page = view->renderPageImage(0, 0.1);
    // 255 − 85 × 110 / 255 ≈ 218.3, and the centre pixel of a render at 0.1 scale may differ by up
    // to 3.
    QVERIFY(std::abs(qRed(page.pixel(page.width() / 2, page.height() / 2)) - 218) <= 3);
  }

  void imagesDialogOnAPageWithoutImages() {
    LangGuard en(1);
    MainWindow w;
    openAt(w, a4Blank, 2);
    QStringList rows;
    ModalAnswerer answers({[&](QWidget* d) {
      auto* list = d->findChild<QListWidget*>();
      for (int i = 0; i < list->count(); ++i) rows << list->item(i)->text();
      // Selects the "(no images)" placeholder and then presses Replace… and Delete. With
      // unexpected still 0 afterwards, neither button opened another dialog.
      list->setCurrentRow(0);
      // Neither asks for a file: the row stands for no image.
      for (QPushButton* b : d->findChildren<QPushButton*>())
        if (b->text() == QStringLiteral("Replace…") || b->text() == QStringLiteral("Delete")) b->click();
      buttonsOf(d)->button(QDialogButtonBox::Close)->click();
    }});
    w.pageImagesDialog();
    QCOMPARE(answers.seen.size(), 1);
    QCOMPARE(answers.unexpected, 0);
    QCOMPARE(answers.seen[0].title, QStringLiteral("Images on page 2"));
    QCOMPARE(rows, QStringList{QStringLiteral("(no images)")});
    // Closing the dialog reports edits as applied even though nothing on the page changed.
    QCOMPARE(WindowProbe{w}.status(), QStringLiteral("Image edits applied — save the file (Ctrl+S)"));
  }

  void toolsWithoutADocumentAskForOne() {
    LangGuard en(1);
    MainWindow w;
    for (auto tool : {&MainWindow::insertPageDialog, &MainWindow::cropPagesDialog, &MainWindow::pageImagesDialog}) {
      // Clearing first makes sure the message checked below comes from this tool and not from the
      // previous one.
      w.statusBar()->clearMessage();
      (w.*tool)();
      QCOMPARE(WindowProbe{w}.status(), QStringLiteral("Open a PDF first"));
    }
  }
};

QTEST_MAIN(MainWindowPageToolsTest)
#include "test_mainwindow_pagetools.moc"
