// The viewer over the real engine: search hits over their glyphs on a page whose crop box does
// not start at zero, page images of turned pages, typing into form fields, and page edits that
// reach the saved file.
#include <QClipboard>
#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QPdfWriter>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSignalSpy>
#include <QtTest>

#include "common/fixtures.h"
#include "core/search.h"
#include "desktop/viewer/PdfView.h"
#include "qt_contract.h"
#include "test_pdfview_tools_input.h"

using quorvel::EngineKind;
using quorvel::make_engine;
using quorvel::desktop::PdfView;
namespace test = quorvel::test;

// Receives the addresses that the view hands to the desktop.
class UrlSink : public QObject {
  Q_OBJECT
 public:
  QList<QUrl> opened;
 public slots:
  void open(const QUrl& url) { opened << url; }
};

namespace {

std::unique_ptr<quorvel::IDocument> open(const std::string& pdf) {
  return make_engine(EngineKind::Pdfium)->open(test::as_bytes(pdf), "");
}

// The value of each text field of a saved file, as qpdf reads it: "name=value" lines.
// Two empty text fields in Helvetica: "first" over (100, 600)-(400, 630), "second" 100 points
// lower.
std::string twoFieldForm(const std::string& formEntries = "") {
  return test::build_pdf({
      "<< /Type /Catalog /Pages 2 0 R /AcroForm << " + formEntries + "/Fields [5 0 R 6 0 R] /DA (/Helv 14 Tf 0 g) "
      "/DR << /Font << /Helv 3 0 R >> >> >> >>",
      "<< /Type /Pages /Kids [4 0 R] /Count 1 >>",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [5 0 R 6 0 R] >>",
      "<< /Type /Annot /Subtype /Widget /FT /Tx /T (first) /Rect [100 600 400 630] /P 4 0 R "
      "/DA (/Helv 14 Tf 0 g) /F 4 >>",
      "<< /Type /Annot /Subtype /Widget /FT /Tx /T (second) /Rect [100 500 400 530] /P 4 0 R "
      "/DA (/Helv 14 Tf 0 g) /F 4 >>",
  });
}

QString fieldValues(const std::string& path) {
  std::string out;
  if (test::run_program({"qpdf", "--json", "--json-key=acroform", path}, &out) != 0) return {};
  const QJsonObject root = QJsonDocument::fromJson(QByteArray::fromStdString(out)).object();
  const QJsonArray fields = root["acroform"].toObject()["fields"].toArray();
  QStringList lines;
  for (const QJsonValue& f : fields) {
    QString value = f.toObject()["value"].toString();
    value.remove(QRegularExpression("^u:"));  // qpdf's mark of a text string
    lines << f.toObject()["fullname"].toString() + "=" + value;
  }
  lines.sort();
  return lines.join('\n');
}

bool dark(QRgb c) { return qRed(c) < 100 && qGreen(c) < 100 && qBlue(c) < 100; }
bool blue(QRgb c) { return qRed(c) < 40 && qGreen(c) < 40 && qBlue(c) > 215; }

// Bounding box of the dark pixels inside `area`.
QRect inkBox(const QImage& img, QRect area) {
  QRect box;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x)
      if (dark(img.pixel(x, y))) box |= QRect(x, y, 1, 1);
  return box;
}

}  // namespace

class PdfViewEngineTest : public QObject {
  Q_OBJECT

 private slots:
  void hitsCoverTheirGlyphsWhateverTheCropOrigin() {
    test::PageSpec page;
    page.media_box = "[100 100 712 892]";
    page.content = "BT /F1 36 Tf 172 800 Td (World) Tj ET";
    auto doc = open(test::make_pdf({page}));
    QVERIFY(doc);
    const auto hits = quorvel::search::search_document(*doc, "World", {}, 10);
    QCOMPARE(int(hits.size()), 1);

    PdfView v;
    v.resize(800, 600);
    v.show();
    QVERIFY(QTest::qWaitForWindowExposed(&v));
    v.setDocument(std::move(doc));
    const QImage plain = v.viewport()->grab().toImage();
    const QPoint scroll(v.horizontalScrollBar()->value(), v.verticalScrollBar()->value());
    const QRect hit = v.matchRectContent(0, hits[0]).translated(-scroll).toAlignedRect();
    const auto& l = v.pageLayouts()[0];
    const QRect pageArea = QRectF(l.x, l.y, l.w, l.h).translated(-scroll).toRect().intersected(plain.rect());
    const QRect ink = inkBox(plain, pageArea.adjusted(1, 1, -1, -1));
    QVERIFY(!ink.isEmpty());
    // The glyphs lie within the hit's box and fill most of its width.
    QVERIFY2(hit.adjusted(-2, -2, 2, 2).contains(ink),
             qPrintable(QStringLiteral("hit %1,%2 %3x%4 ink %5,%6 %7x%8")
                            .arg(hit.x()).arg(hit.y()).arg(hit.width()).arg(hit.height())
                            .arg(ink.x()).arg(ink.y()).arg(ink.width()).arg(ink.height())));
    QVERIFY(ink.width() * 10 >= hit.width() * 8);

    v.setHighlights(hits);
    const QImage marked = v.viewport()->grab().toImage();
    const QPoint inside = hit.center();
    QVERIFY(marked.pixel(inside) != plain.pixel(inside));
    QCOMPARE(marked.pixel(hit.right() + 3, hit.center().y()), plain.pixel(hit.right() + 3, hit.center().y()));
  }

  void turnedPagesFillTheirImages() {
    test::PageSpec a4;
    a4.width = 595;
    a4.height = 842;
    a4.extra = "/Rotate 90";
    a4.content = "0 0 1 rg 0 0 595 842 re f";
    PdfView v;
    v.setDocument(open(test::make_pdf({a4})));
    QCOMPARE(v.pageCount(), 1);

    const QImage thumb = v.renderThumbnail(0, 132);
    QCOMPARE(thumb.size(), QSize(132, 93));
    const QImage image = v.renderPageImage(0, 1.0);
    QCOMPARE(image.size(), QSize(842, 595));
    // No white band along any edge: the page reaches every border pixel.
    for (const QImage& img : {thumb, image}) {
      for (int x = 0; x < img.width(); ++x) {
        QVERIFY2(blue(img.pixel(x, 0)), qPrintable(QString::number(x)));
        QVERIFY2(blue(img.pixel(x, img.height() - 1)), qPrintable(QString::number(x)));
      }
      for (int y = 0; y < img.height(); ++y) {
        QVERIFY(blue(img.pixel(0, y)));
        QVERIFY(blue(img.pixel(img.width() - 1, y)));
      }
    }
  }

  void sizesOfARealLetterPage() {
    PdfView v;
    v.setDocument(open(test::text_pdf({"alpha"})));
    QCOMPARE(v.renderThumbnail(0, 132).size(), QSize(132, 171));
    QCOMPARE(v.renderPageImage(0, 2.0).size(), QSize(1224, 1584));
    QVERIFY(v.renderPageImage(0, 0).isNull());
    // The letter page renders its text: something dark lies where the text is drawn.
    const QImage img = v.renderPageImage(0, 1.0);
    QVERIFY(!inkBox(img, QRect(60, 50, 120, 40)).isEmpty());
  }

  // A table of contents written by pdfTeX names its targets, and the named destinations sit in
  // object streams: a click on an entry's page number goes there, and Back returns. Its web
  // link is handed to the desktop.
  void texContentsLinksAreFollowed() {
    QFile f(QString::fromStdString(test::data_dir() + "/tex/contents.pdf"));
    QVERIFY(f.open(QIODevice::ReadOnly));
    PdfView v;
    v.resize(900, 700);
    v.setDocument(open(f.readAll().toStdString()));
    QVERIFY(v.doc && !v.doc->has_form());
    QCOMPARE(v.currentPage(), 1);
    struct Entry { double y; int page; };
    for (const Entry& e : {Entry{638, 2}, Entry{616, 3}, Entry{594, 4}}) {
      test::click(v, 0, 474, e.y);
      QCOMPARE(v.currentPage(), e.page);
      QVERIFY(v.goBack());
      QCOMPARE(v.currentPage(), 1);
    }

    UrlSink sink;
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &sink, "open");
    const std::vector<quorvel::Link> links = v.doc->links(2);
    QCOMPARE(links.size(), size_t(1));
    const quorvel::Link& web = links.front();
    v.goToPage(3);
    test::click(v, 2, (web.x0 + web.x1) / 2, (web.y0 + web.y1) / 2);
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    QCOMPARE(sink.opened, QList<QUrl>{QUrl(QStringLiteral("https://example.org/manual"))});
    QCOMPARE(v.currentPage(), 3);
  }

  // Underline, strikeout and squiggly dragged along a TeX line at the letters' middle height
  // lie on its glyphs: the saved quadrilaterals, and poppler's drawing of them, put the line
  // just below the baseline, at half the x-height and below the baseline.
  void markupSitsOnTheGlyphs_data() {
    QTest::addColumn<int>("mode");
    QTest::newRow("underline") << int(PdfView::Underline);
    QTest::newRow("strikeout") << int(PdfView::Strikeout);
    QTest::newRow("squiggly") << int(PdfView::Squiggly);
  }
  void markupSitsOnTheGlyphs() {
    QFETCH(int, mode);
    // "Some text of the first section. ..." on page 2: cmr10, baseline 635.4, x-height 4.4.
    constexpr double base = 635.4, xHeight = 4.4;
    QFile f(QString::fromStdString(test::data_dir() + "/tex/contents.pdf"));
    QVERIFY(f.open(QIODevice::ReadOnly));
    PdfView v;
    v.resize(900, 700);
    v.setDocument(open(f.readAll().toStdString()));
    v.goToPage(2);
    v.toolMode = static_cast<PdfView::Mode>(mode);
    v.penColor = 0xFF0000;
    // Begun a little before the line, as a hand does.
    test::drag(v, 1, {{124, 637.5}, {200, 638.5}, {262, 638}});
    QCOMPARE(v.annotations.size(), size_t(1));

    test::TempDir dir;
    const std::string path = dir.file("marked.pdf");
    QVERIFY(v.saveAs(QString::fromStdString(path)));
    std::string qdf;
    QCOMPARE(test::run_program({"qpdf", "--qdf", "--object-streams=disable", path, dir.file("m.qdf")}), 0);
    QFile q(QString::fromStdString(dir.file("m.qdf")));
    QVERIFY(q.open(QIODevice::ReadOnly));
    const QString text = QString::fromLatin1(q.readAll());
    const QRegularExpressionMatch m = QRegularExpression(R"(/QuadPoints\s*\[([-0-9.\s]+)\])").match(text);
    QVERIFY(m.hasMatch());
    QList<double> quad;
    for (const QString& n : m.captured(1).split(QRegularExpression("\\s+"), Qt::SkipEmptyParts)) quad << n.toDouble();
    QCOMPARE(quad.size(), 8);
    const double top = std::max(quad[1], quad[5]), bottom = std::min(quad[1], quad[5]);
    QVERIFY2(std::abs(quad[0] - 134.3) < 0.5 && quad[2] > 258, qPrintable(m.captured(1)));
    if (mode == PdfView::Underline) QVERIFY2(bottom < base - 0.2 && bottom > base - 1.5, qPrintable(m.captured(1)));
    if (mode == PdfView::Strikeout)
      QVERIFY2(std::abs((top + bottom) / 2 - (base + xHeight / 2)) < 0.6, qPrintable(m.captured(1)));
    if (mode == PdfView::Squiggly)
      QVERIFY2(bottom + (top - bottom) / 6 <= base && bottom > base - 4, qPrintable(m.captured(1)));

    // poppler draws the mark: the red rows over the words, in page points.
    QCOMPARE(test::run_program({"pdftoppm", "-r", "288", "-f", "2", "-l", "2", "-png", path, dir.file("p")}), 0);
    QImage img(QString::fromStdString(dir.file("p-2.png")));
    QVERIFY(!img.isNull());
    double lowest = 1e9, highest = -1e9;
    for (int y = 0; y < img.height(); ++y)
      for (int x = 150 * 4; x < 250 * 4; ++x) {
        const QRgb c = img.pixel(x, y);
        if (qRed(c) > 200 && qGreen(c) < 120 && qBlue(c) < 120) {
          const double pt = 792.0 - (y + 0.5) / 4.0;
          lowest = std::min(lowest, pt);
          highest = std::max(highest, pt);
        }
      }
    const QByteArray seen = QByteArray::number(lowest) + " to " + QByteArray::number(highest);
    QVERIFY2(highest > lowest, seen.constData());
    if (mode == PdfView::Underline) QVERIFY2(highest < base + 0.1 && lowest > base - 2.5, seen.constData());
    if (mode == PdfView::Strikeout)
      QVERIFY2(std::abs((highest + lowest) / 2 - (base + xHeight / 2)) < 0.8, seen.constData());
    if (mode == PdfView::Squiggly) QVERIFY2(highest < base + 0.3 && lowest > base - 4, seen.constData());
  }

  // On a page with a form, only the field takes a click: beside it a link is followed and a
  // drag over the text selects it, as in any document.
  void formPageOutsideItsFieldsIsAPage() {
    const std::string pdf = test::build_pdf({
        "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [5 0 R] /DA (/Helv 14 Tf 0 g) "
        "/DR << /Font << /Helv 3 0 R >> >> >> >>",
        "<< /Type /Pages /Kids [4 0 R 8 0 R] /Count 2 >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [5 0 R 6 0 R] "
        "/Resources << /Font << /F1 3 0 R >> >> /Contents 7 0 R >>",
        "<< /Type /Annot /Subtype /Widget /FT /Tx /T (name) /Rect [100 600 400 630] /P 4 0 R "
        "/DA (/Helv 14 Tf 0 g) /F 4 >>",
        "<< /Type /Annot /Subtype /Link /Rect [100 400 300 420] /Border [0 0 0] "
        "/Dest [8 0 R /XYZ 0 792 0] >>",
        "<< /Length 52 >>\nstream\nBT /F1 14 Tf 100 500 Td (Alpha beta gamma) Tj ET\nendstream",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>",
    });
    PdfView v;
    v.resize(800, 600);
    v.setDocument(open(pdf));
    QVERIFY(v.doc && v.doc->has_form());
    QVERIFY(v.doc->form_field_at(0, 150, 615));
    QVERIFY(!v.doc->form_field_at(0, 150, 505));

    test::drag(v, 0, {{101, 505}, {160, 505}});
    QCOMPARE(v.selection().page, 0);
    QVERIFY(std::abs(v.selection().end - v.selection().start) >= 5);

    test::click(v, 0, 200, 410);
    QCOMPARE(v.currentPage(), 2);
    QVERIFY(v.goBack());

    test::click(v, 0, 150, 615);
    for (QChar c : QStringLiteral("Иван")) test::key(v, Qt::Key_unknown, Qt::NoModifier, QString(c));
    test::TempDir dir;
    const QString path = QString::fromStdString(dir.file("form.pdf"));
    QVERIFY(v.saveAs(path));
    QCOMPARE(fieldValues(path.toStdString()), QStringLiteral("name=Иван"));
  }

  // A Cyrillic value typed into a field whose font has only Latin letters is drawn by the
  // program in an embedded font; the saved form no longer asks other readers to draw it again in
  // the field's own font, so poppler shows the value and reads it back.
  void cyrillicValueReadsBackInOtherReaders() {
    const std::string pdf = twoFieldForm("/NeedAppearances true ");
    test::TempDir dir;
    PdfView v;
    v.resize(800, 600);
    v.setDocument(open(pdf));
    QVERIFY(v.doc && v.doc->has_form());
    test::click(v, 0, 150, 615);
    for (QChar c : QStringLiteral("Иван Петров")) test::key(v, Qt::Key_unknown, Qt::NoModifier, QString(c));
    const std::string path = dir.file("form.pdf");
    QVERIFY(v.saveAs(QString::fromStdString(path)));

    std::string text;
    QCOMPARE(test::run_program({"pdftotext", "-layout", path, "-"}, &text), 0);
    QVERIFY2(QString::fromStdString(text).contains(QStringLiteral("Иван Петров")), text.c_str());
    QCOMPARE(test::run_program({"pdftoppm", "-r", "72", "-png", "-singlefile", path, dir.file("p")}), 0);
    const QImage img(QString::fromStdString(dir.file("p.png")));
    QVERIFY(!img.isNull());
    // The value's letters, dark inside the field's box (100, 162)-(400, 192) in pixels.
    QVERIFY(inkBox(img, QRect(101, 164, 298, 26)).width() > 40);
  }

  // Each click on a text field moves the typing there, whichever field had it before.
  void typingFollowsTheClickedField() {
    const std::string pdf = twoFieldForm();
    test::TempDir dir;
    PdfView v;
    v.resize(800, 600);
    v.setDocument(open(pdf));
    QVERIFY(v.doc && v.doc->has_form());
    auto type = [&](const QString& text) {
      for (QChar c : text) test::key(v, Qt::Key_unknown, Qt::NoModifier, QString(c));
    };
    test::click(v, 0, 150, 615);
    type("abc");
    test::click(v, 0, 150, 515);
    type("xyz");
    test::click(v, 0, 300, 615);
    type("d");
    const QString path = QString::fromStdString(dir.file("form.pdf"));
    QVERIFY(v.saveAs(path));
    QCOMPARE(fieldValues(path.toStdString()), QStringLiteral("first=abcd\nsecond=xyz"));
  }

  // Keys reach the field as typed: Backspace corrects, in Russian as in Latin text.
  void backspaceCorrectsTheField() {
    const std::string pdf = twoFieldForm();
    test::TempDir dir;
    PdfView v;
    v.resize(800, 600);
    v.setDocument(open(pdf));
    auto type = [&](const QString& text) {
      for (QChar c : text) test::key(v, Qt::Key_unknown, Qt::NoModifier, QString(c));
    };
    test::click(v, 0, 150, 615);
    type(QStringLiteral("ABCЖук"));
    for (int i = 0; i < 3; ++i) test::key(v, Qt::Key_Backspace, Qt::NoModifier, QStringLiteral("\b"));
    type(QStringLiteral("Ivan"));
    test::key(v, Qt::Key_Home);
    test::key(v, Qt::Key_Right);
    test::key(v, Qt::Key_Backspace, Qt::NoModifier, QStringLiteral("\b"));
    const QString path = QString::fromStdString(dir.file("form.pdf"));
    QVERIFY(v.saveAs(path));
    QCOMPARE(fieldValues(path.toStdString()), QStringLiteral("first=BCIvan\nsecond="));
  }

  // A triple click takes the whole line, across the spaces between its words, and no more.
  void tripleClickSelectsTheLine() {
    test::PageSpec page;
    page.content =
        "BT /F1 14 Tf 72 700 Td (Above the line) Tj ET "
        "BT /F1 14 Tf 72 670 Td (Alpha beta gamma delta) Tj ET "
        "BT /F1 14 Tf 72 640 Td (Below it) Tj ET";
    PdfView v;
    v.resize(800, 600);
    v.setDocument(open(test::make_pdf({page})));
    const auto& chars = v.pageChars(0);
    const QPointF beta = test::at(v, 0, 122, 674);
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease, QEvent::MouseButtonPress,
                              QEvent::MouseButtonDblClick, QEvent::MouseButtonRelease,
                              QEvent::MouseButtonPress, QEvent::MouseButtonRelease})
      test::mouse(v, type, beta);
    auto selected = [&] {
      QString text;
      const PdfView::TextSelection sel = v.selection();
      for (int i = std::min(sel.start, sel.end); i < std::max(sel.start, sel.end); ++i)
        text += chars.at(static_cast<size_t>(i)).text;
      return text;
    };
    QCOMPARE(v.selection().page, 0);
    QCOMPARE(selected(), QStringLiteral("Alpha beta gamma delta"));

    // The same from a space of the line, which the click may find first.
    const auto space = std::find_if(chars.begin(), chars.end(), [](const PdfView::SelChar& c) {
      return c.text == " " && c.y1 < 680 && c.y1 > 660;
    });
    QVERIFY(space != chars.end());
    v.selectLineAt(0, static_cast<int>(space - chars.begin()));
    QCOMPARE(selected(), QStringLiteral("Alpha beta gamma delta"));
  }

  // Copying three lines gives them with one line break between each two, whether the writer ends
  // its lines in the text (TeX) or only moves to the next one (Qt's PDF writer).
  void copyBreaksBetweenLinesOnce_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("Qt's PDF writer") << QStringLiteral("qt");
    QTest::newRow("TeX manual") << QStringLiteral("tex");
  }
  void copyBreaksBetweenLinesOnce() {
    QFETCH(QString, kind);
    test::TempDir dir;
    std::string pdf;
    int page = 0, firstRun = 0;
    if (kind == QLatin1String("qt")) {
      const QString path = QString::fromStdString(dir.file("contract.pdf"));
      QVERIFY(test::writeQtLines(path, {QStringLiteral("Договор поставки № 17 от 1 марта 2024 года"),
                                        QStringLiteral("Общество с ограниченной ответственностью «Ромашка»"),
                                        QStringLiteral("именуемое в дальнейшем Поставщик")}));
      pdf = test::read_file(path.toStdString());
    } else {
      const std::string path = "/usr/share/doc/libtasn1-doc/libtasn1.pdf";
      if (!QFileInfo::exists(QString::fromStdString(path))) QSKIP("the TeX manual is not installed");
      pdf = test::read_file(path);
      page = 4;
      firstRun = 3;  // three lines of running text
    }
    std::unique_ptr<quorvel::IDocument> doc = open(pdf);
    QVERIFY(doc);
    const std::vector<quorvel::TextRun> runs = doc->extract_text(page).runs;
    QVERIFY(runs.size() >= size_t(firstRun) + 3);
    int from = 0;
    for (int r = 0; r < firstRun; ++r) from += int(runs[size_t(r)].chars.size());
    int to = from;
    QStringList lines;
    for (int r = firstRun; r < firstRun + 3; ++r) {
      to += int(runs[size_t(r)].chars.size());
      lines << QString::fromStdString(runs[size_t(r)].text);
    }
    PdfView v;
    v.resize(800, 600);
    v.setDocument(std::move(doc));
    v.pageChars(page);
    v.setTextSelection(page, from, to);
    v.copySelection();
    const QString copied = QGuiApplication::clipboard()->text(QClipboard::Clipboard);
    QCOMPARE(copied, lines.join(QLatin1Char('\n')));
    QCOMPARE(copied.count(QLatin1Char('\n')), 2);
    QVERIFY(!copied.contains(QLatin1Char('\r')));
    if (kind == QLatin1String("qt")) QVERIFY(copied.contains(QStringLiteral("2024 года\nОбщество")));
  }

  // The first paint of a shown view takes the tiles drawn while the window mapped, and its
  // pixels are those of a plain paint; a change of zoom, size or content after they were drawn
  // leaves them unused.
  void firstPaintIsAPlainPaint_data() {
    QTest::addColumn<QString>("change");
    for (const char* c : {"none", "zoom", "size", "edit"}) QTest::newRow(c) << QString::fromLatin1(c);
  }
  void firstPaintIsAPlainPaint() {
    QFETCH(QString, change);
    // Two pages, told apart and not the same when turned half round.
    auto page = [](const char* content) {
      test::PageSpec p;
      p.width = 300;
      p.height = 400;
      p.content = content;
      return p;
    };
    auto doc = open(test::make_pdf({page("1 0 0 rg 0 0 150 200 re f 0 0 1 rg 250 350 50 50 re f 0 g 20 300 120 8 re f"),
                                    page("0 1 0 rg 20 20 100 100 re f 0 g 180 380 100 8 re f")}));
    QVERIFY(doc);
    PdfView view;
    view.resize(480, 640);
    view.setDocument(std::move(doc));
    // The paint waits until the tiles are drawn.
    view.setUpdatesEnabled(false);
    QSignalSpy prepared(&view, &PdfView::tilesPrepared);
    view.show();
    QVERIFY(prepared.wait());
    QCOMPARE(view.pageLayouts().size(), size_t(2));
    QVERIFY(view.pageLayouts()[1].y < view.viewport()->height());  // both pages are in sight
    if (change == QLatin1String("zoom")) view.setScale(view.scale * 1.25);
    if (change == QLatin1String("size")) view.resize(560, 720);
    if (change == QLatin1String("edit")) QVERIFY(view.rotatePage(0, 2));
    view.setUpdatesEnabled(true);
    const QImage first = view.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QImage plain = view.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(first.size(), view.viewport()->size());
    QVERIFY(first == plain);
  }

  void pageEditsReachTheSavedFile() {
    test::TempDir dir;
    PdfView v;
    v.setDocument(open(test::text_pdf({"one", "two", "three"})));
    v.deletePage(0);
    QVERIFY(v.insertBlankPage(2, 300, 300));
    v.movePage(0, 1);  // three, two, blank
    QCOMPARE(v.pageCount(), 3);
    QCOMPARE(v.storePageOf(0), 2);
    QCOMPARE(v.storePageOf(1), 1);
    QCOMPARE(v.storePageOf(2), -1);
    QCOMPARE(v.viewPageOf(0), -1);

    const QString path = QString::fromStdString(dir.file("saved копия.pdf"));
    QVERIFY(v.saveAs(path));
    auto saved = open(test::read_file(path.toStdString()));
    QVERIFY(saved);
    QCOMPARE(saved->page_count(), 3);
    auto textOf = [&](int p) {
      std::string s;
      for (const auto& r : saved->extract_text(p).runs) s += r.text;
      return s;
    };
    QCOMPARE(textOf(0), std::string("three"));
    QCOMPARE(textOf(1), std::string("two"));
    QCOMPARE(textOf(2), std::string());
    QCOMPARE(saved->page_info(2).width, 300.0);

    QVERIFY(v.saveRange(QString::fromStdString(dir.file("range.pdf")), 1, 1));
    auto range = open(test::read_file(dir.file("range.pdf")));
    QVERIFY(range);
    QCOMPARE(range->page_count(), 1);
    // A failed save names no file that was made.
    QVERIFY(!v.saveAs(QString::fromStdString(dir.file("missing/folder/x.pdf"))));
    QVERIFY(!QFile::exists(QString::fromStdString(dir.file("missing/folder/x.pdf"))));
  }
};

QTEST_MAIN(PdfViewEngineTest)
#include "test_pdfview_engine.moc"
