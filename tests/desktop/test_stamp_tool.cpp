// Watermark, page numbers and Bates numbers, the tool built against a host without a window:
// where each lands on the page, what the tool says, which file it writes and hands on to open.
#include <QDir>
#include <QFileInfo>
#include <QListWidget>
#include <QSettings>
#include <QtTest>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "FakeToolHost.h"
#include "common/fixtures.h"
#include "common/raster.h"
#include "common/text_doc.h"
#include "desktop/common/lang.h"
#include "desktop/tools/StampTool.h"
#include "lang_guard.h"

using quorvel::desktop::PdfView;
using quorvel::desktop::StampTool;
using namespace quorvel::test;

namespace {

bool near(double a, double b, double tolerance = 0.01) { return std::fabs(a - b) <= tolerance; }

bool qpdfChecks(const QString& path) { return run_program({"qpdf", "--check", path.toStdString()}) == 0; }

// The first character box of the first run on `page` that holds `text`; found false without one.
struct Found {
  bool found = false;
  quorvel::CharBox box;
  std::string run;
};
Found findText(quorvel::IDocument& doc, int page, const std::string& text) {
  for (const quorvel::TextRun& r : doc.extract_text(page).runs) {
    const size_t at = r.text.find(text);
    if (at == std::string::npos) continue;
    for (const quorvel::CharBox& c : r.chars)
      if (c.offset == at) return {true, c, r.text};
  }
  return {};
}

std::string numberedPages(int n, double width = 612, double height = 792) {
  std::vector<PageSpec> pages(static_cast<size_t>(n));
  for (PageSpec& p : pages) {
    p.width = width;
    p.height = height;
  }
  return make_pdf(pages);
}

QString writeTestFile(const TempDir& dir, const char* name, const std::string& data) {
  const QString path = QString::fromStdString(dir.file(name));
  return write_file(path.toStdString(), data) ? path : QString();
}

// The one result a tool handed on to open: its path and what the tool said of it.
bool openedOnce(const FakeToolHost& host, const QString& path, const QString& outcome) {
  return host.opened.size() == 1 && host.opened[0].path == path && host.opened[0].outcome == outcome &&
         !host.opened[0].partial;
}

}  // namespace

class StampToolTest : public QObject {
  Q_OBJECT

  TempDir dir;
  QString letterAndA4, twelve, twelveStreamed, narrow;

  QString out(const char* name) const { return QString::fromStdString(dir.file(name)); }

 private slots:
  void initTestCase() {
    QCoreApplication::setOrganizationName(QStringLiteral("Quorvel"));
    QCoreApplication::setApplicationName(QStringLiteral("PDF Dodiru Quorvel"));
    PageSpec letter, a4;
    a4.width = 595;
    a4.height = 842;
    letterAndA4 = writeTestFile(dir, "mixed.pdf", make_pdf({letter, a4}));
    twelve = writeTestFile(dir, "twelve.pdf", numberedPages(12));
    twelveStreamed = out("twelve-streamed.pdf");
    QCOMPARE(run_program({"qpdf", "--object-streams=generate", twelve.toStdString(), twelveStreamed.toStdString()}), 0);
    narrow = writeTestFile(dir, "narrow.pdf", numberedPages(1, 80, 200));
  }
  void init() { QSettings().clear(); }

  // A square of 1.2 times the shorter side, one pixel a point, centred on each page; the file
  // written is handed on to open while the open document keeps its stamp.
  void watermarkIsCentredOnEveryPage() {
    LangGuard ru(0);
    FakeToolHost host;
    QVERIFY(host.load(letterAndA4));
    const QString path = out("w.pdf");
    StampTool(host).watermarkTo(QStringLiteral("КОПИЯ"), path);
    QVERIFY(openedOnce(host, path, QStringLiteral("Водяной знак на 2 стр. → %1").arg(path)));
    QVERIFY(qpdfChecks(path));
    const auto copy = openPdf(path);
    QVERIFY(copy);
    const struct {
      double l, b, r, t;
    } expected[] = {{-61, 29, 673, 763}, {-59.5, 64, 654.5, 778}};
    for (quorvel::IDocument* doc : {host.view().doc.get(), copy.get()}) {
      for (int page = 0; page < 2; ++page) {
        const auto images = doc->list_images(page);
        QCOMPARE(images.size(), size_t{1});
        const auto& e = expected[page];
        QVERIFY2(near(images[0].left, e.l) && near(images[0].bottom, e.b) && near(images[0].right, e.r) &&
                     near(images[0].top, e.t),
                 qPrintable(QStringLiteral("page %1: %2 %3 %4 %5")
                                .arg(page)
                                .arg(images[0].left)
                                .arg(images[0].bottom)
                                .arg(images[0].right)
                                .arg(images[0].top)));
      }
    }
    // Translucent grey over white, not the darker grey that premultiplied pixels would give.
    const QImage page = quorvel::desktop::pageImage(*copy, 0, copy->page_info(0), 1.0);
    int lightest = 255;
    for (int x = 0; x < page.width(); ++x)
      for (int y = 0; y < page.height(); ++y) lightest = std::min(lightest, qGray(page.pixel(x, y)));
    QVERIFY2(lightest > 200 && lightest < 235, qPrintable(QString::number(lightest)));
  }

  // Any text lies whole within the page and within the square it is drawn into, along the
  // diagonal, on pages of either shape; a long one is drawn smaller, not cut.
  void watermarkTextStaysWhole_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("width");
    QTest::addColumn<double>("height");
    const QString texts[] = {QStringLiteral("КОПИЯ"), QStringLiteral("КОНФИДЕНЦИАЛЬНО"),
                             QStringLiteral("ДЛЯ СЛУЖЕБНОГО ПОЛЬЗОВАНИЯ КОПИЯ НОМЕР 12")};
    const struct {
      const char* name;
      double w, h;
    } pages[] = {{"A4", 595, 842}, {"A4 landscape", 842, 595}, {"Letter", 612, 792}, {"Letter landscape", 792, 612}};
    for (const QString& t : texts)
      for (const auto& pg : pages)
        QTest::newRow(qPrintable(QStringLiteral("%1 letters, %2").arg(t.size()).arg(QLatin1String(pg.name))))
            << t << pg.w << pg.h;
  }
  void watermarkTextStaysWhole() {
    QFETCH(QString, text);
    QFETCH(double, width);
    QFETCH(double, height);
    FakeToolHost host;
    const QString in = out("page.pdf"), path = out("wm.pdf");
    QFile::remove(in);
    QVERIFY(write_file(in.toStdString(), numberedPages(1, width, height)));
    QVERIFY(host.load(in));
    StampTool(host).watermarkTo(text, path);
    const Raster r = render_poppler(path.toStdString(), 0);
    QCOMPARE(r.width, static_cast<int>(width));
    // The square: 1.2 times the shorter side, centred.
    const double side = std::floor(std::min(width, height) * 1.2);
    const double sl = (width - side) / 2, sb = (height - side) / 2;
    const double l = std::max(0.0, sl), b = std::max(0.0, sb), rt = std::min(width, sl + side),
                 t = std::min(height, sb + side);
    const int all = r.inked(0, 0, width, height);
    QVERIFY(all > 500);
    // No ink near an edge where the page or the square would have cut a letter off.
    QCOMPARE(r.inked(l + 3, b + 3, rt - 3, t - 3), all);
    // Nor where the square's drawing would cut the line: the ink ends short of half the
    // square's side from the centre, measured along the diagonal.
    double reach = 0;
    for (int y = 0; y < r.height; ++y)
      for (int x = 0; x < r.width; ++x) {
        const uint8_t* px = &r.rgb[(static_cast<size_t>(y) * r.width + x) * 3];
        if (px[0] >= 235) continue;
        const double u = ((x + 0.5 - width / 2) + (r.height - y - 0.5 - height / 2)) / std::sqrt(2.0);
        reach = std::max(reach, std::fabs(u));
      }
    QVERIFY2(reach < side / 2 - 3, qPrintable(QStringLiteral("%1 of %2").arg(reach).arg(side / 2)));
    // Drawn along the diagonal and large: the ink reaches well into both lower-left and
    // upper-right quarters of the page.
    QVERIFY(r.inked(0, 0, width / 2 - 60, height / 2 - 60) > 50);
    QVERIFY(r.inked(width / 2 + 60, height / 2 + 60, width, height) > 50);
  }

  // A page tree whose kids are a null, which PDFium shows as one page (the tree itself): a copy
  // would hold fewer pages than the document stamped, so each stamp reports its failure and
  // writes and opens nothing.
  void stampsRefuseACopyWithFewerPages() {
    LangGuard ru(0);
    const QString nulls = writeTestFile(dir, "nulls.pdf", tree_pdf("/Kids null /Count 1"));
    const struct {
      const char* name;
      std::function<void(StampTool&, const QString&)> run;
      QString failure;
    } tools[] = {
        {"watermark", [](StampTool& w, const QString& o) { w.watermarkTo(QStringLiteral("КОПИЯ"), o); },
         QStringLiteral("Не удалось добавить водяной знак")},
        {"page numbers", [](StampTool& w, const QString& o) { w.pageNumbersTo(o); },
         QStringLiteral("Не удалось проставить номера страниц")},
        {"bates", [](StampTool& w, const QString& o) { w.batesStampTo(QStringLiteral("T"), 1, 6, o); },
         QStringLiteral("Не удалось проставить нумерацию Бейтса")},
    };
    for (const auto& t : tools) {
      FakeToolHost host;
      QVERIFY(host.load(nulls));
      StampTool tool(host);
      const QString path = out("nulls-stamped.pdf");
      t.run(tool, path);
      QVERIFY2(host.status() == t.failure, qPrintable(QStringLiteral("%1: %2").arg(t.name, host.status())));
      QVERIFY2(!QFileInfo::exists(path), t.name);
      QVERIFY(host.opened.empty());
    }
  }

  // The picture is stored once for all the pages whose shorter side it fits, not once a page:
  // twelve letter pages share one image, a letter and an A4 page have one each.
  void watermarkSharesOnePicturePerSide() {
    const struct {
      QString file;
      int images;
    } cases[] = {{twelve, 1}, {letterAndA4, 2}};
    for (const auto& c : cases) {
      FakeToolHost host;
      QVERIFY(host.load(c.file));
      const QString path = out("shared.pdf");
      StampTool(host).watermarkTo(QStringLiteral("КОПИЯ"), path);
      QCOMPARE(host.opened.size(), size_t{1});
      std::string qdf;
      QCOMPARE(run_program({"qpdf", "--qdf", "--object-streams=disable", path.toStdString(), "-"}, &qdf), 0);
      const auto count = [&qdf](const std::string& what) {
        int n = 0;
        for (size_t at = qdf.find(what); at != std::string::npos; at = qdf.find(what, at + 1)) ++n;
        return n;
      };
      // Each picture is an image and its soft mask.
      QCOMPARE(count("/Subtype /Image"), 2 * c.images);
      QCOMPARE(count("/SMask "), c.images);
    }
  }

  // With or without annotations, in a file whose cross-references are a table or a stream (as
  // TeX writes them), the document the tab shows, the copy written and the copy opened from it
  // all carry the stamp, and the copy keeps the annotations.
  void stampsLandInEveryOutput_data() {
    QTest::addColumn<int>("tool");
    QTest::addColumn<bool>("annotated");
    QTest::addColumn<bool>("streamed");
    const char* tools[] = {"watermark", "page numbers", "Bates"};
    for (bool streamed : {false, true})
      for (bool annotated : {false, true})
        for (int tool = 0; tool < 3; ++tool)
          QTest::newRow(qPrintable(QStringLiteral("%1%2%3")
                                       .arg(QLatin1String(tools[tool]))
                                       .arg(annotated ? QStringLiteral(", annotated") : QString())
                                       .arg(streamed ? QStringLiteral(", cross-reference stream") : QString())))
              << tool << annotated << streamed;
  }
  void stampsLandInEveryOutput() {
    QFETCH(int, tool);
    QFETCH(bool, annotated);
    QFETCH(bool, streamed);
    FakeToolHost host;
    QVERIFY(host.load(streamed ? twelveStreamed : twelve));
    if (annotated) {
      quorvel::annot::Annotation ink;
      ink.id = "ink";
      ink.type = quorvel::annot::AnnotType::Ink;
      ink.color = 0xE53935;
      ink.points = {{78, 650}, {130, 646}, {190, 650}, {250, 645}, {300, 649}};
      host.view().addAnnotation(ink);
    }
    const QString path = out("annotated.pdf");
    QFile::remove(path);
    StampTool stamps(host);
    if (tool == 0) stamps.watermarkTo(QStringLiteral("DRAFT"), path);
    if (tool == 1) stamps.pageNumbersTo(path);
    if (tool == 2) stamps.batesStampTo(QStringLiteral("TAVI"), 1, 6, path);
    QCOMPARE(host.opened.size(), size_t{1});
    const auto copy = openPdf(path);
    QVERIFY(copy);
    const auto stamped = [tool](quorvel::IDocument& doc, int page) {
      if (tool == 0) return doc.list_images(page).size() == 1;
      return findText(doc, page, tool == 1 ? std::to_string(page + 1) + " / 12" : "TAVI00000" + std::to_string(page + 1))
          .found;
    };
    for (quorvel::IDocument* doc : {host.view().doc.get(), copy.get()})
      for (int page : {0, 8}) QVERIFY2(stamped(*doc, page), qPrintable(QString::number(page)));
    // The file itself, read by another reader.
    std::string listing;
    if (tool == 0) {
      QCOMPARE(run_program({"pdfimages", "-list", path.toStdString()}, &listing), 0);
      QVERIFY2(listing.find(" image ") != std::string::npos, listing.c_str());
    } else {
      QCOMPARE(run_program({"pdftotext", "-f", "9", "-l", "9", path.toStdString(), "-"}, &listing), 0);
      QVERIFY2(listing.find(tool == 1 ? "9 / 12" : "TAVI000009") != std::string::npos, listing.c_str());
    }
    std::string qdf;
    QCOMPARE(run_program({"qpdf", "--qdf", "--object-streams=disable", path.toStdString(), "-"}, &qdf), 0);
    QCOMPARE(qdf.find("/Subtype /Ink") != std::string::npos, annotated);
  }

  void pageNumbersAtTheFoot() {
    LangGuard en(1);
    FakeToolHost host;
    QVERIFY(host.load(twelve));
    const QString path = out("n.pdf");
    StampTool(host).pageNumbersTo(path);
    QVERIFY(openedOnce(host, path, QStringLiteral("Page numbers on 12 page(s) → %1").arg(path)));
    QVERIFY(qpdfChecks(path));
    const auto copy = openPdf(path);
    QVERIFY(copy);
    quorvel::IDocument& doc = *copy;
    QCOMPARE(doc.page_count(), 12);
    const Found three = findText(doc, 2, "3 / 12");
    QVERIFY(three.found);
    // The glyph box of "3" starts a little right of the origin and sits on the baseline.
    QVERIFY2(near(three.box.left, 290, 1.0) && near(three.box.bottom, 18, 1.0),
             qPrintable(QStringLiteral("%1 %2").arg(three.box.left).arg(three.box.bottom)));
    QVERIFY(findText(doc, 11, "12 / 12").found);
  }

  void batesNumbers_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("page");
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("x");
    QTest::newRow("TAVI from 1") << "twelve" << "TAVI" << 1 << 0 << "TAVI000001" << 538.5;
    QTest::newRow("tenth page") << "twelve" << "TAVI" << 1 << 9 << "TAVI000010" << 538.5;
    QTest::newRow("start 0") << "twelve" << "" << 0 << 0 << "000000" << 612 - 24 - 6 * 9 * 0.55;
    QTest::newRow("wider than six digits") << "twelve" << "TAVI" << 999999 << 1 << "TAVI1000000" << 533.55;
    QTest::newRow("held 12 from the left") << "narrow" << "TAVI" << 1 << 0 << "TAVI000001" << 12.0;
    QTest::newRow("Cyrillic prefix") << "twelve" << "ДЕЛО-" << 7 << 0 << "ДЕЛО-000007" << 612 - 24 - 11 * 9 * 0.55;
  }
  void batesNumbers() {
    QFETCH(QString, file);
    QFETCH(QString, prefix);
    QFETCH(int, start);
    QFETCH(int, page);
    QFETCH(QString, text);
    QFETCH(double, x);
    LangGuard ru(0);
    FakeToolHost host;
    QVERIFY(host.load(file == QLatin1String("narrow") ? narrow : twelve));
    const int pages = host.view().pageCount();
    const QString path = out("b.pdf");
    StampTool(host).batesStampTo(prefix, start, 6, path);
    QVERIFY(openedOnce(host, path, QStringLiteral("Нумерация Бейтса на %1 стр. → %2").arg(pages).arg(path)));
    QVERIFY(qpdfChecks(path));
    const auto copy = openPdf(path);
    QVERIFY(copy);
    const Found f = findText(*copy, page, text.toStdString());
    QVERIFY2(f.found, qPrintable(text));
    QCOMPARE(QString::fromStdString(f.run).trimmed(), text);
    QVERIFY2(near(f.box.left, x, 1.0), qPrintable(QString::number(f.box.left)));
    // Another reader reads the file's text as typed, whatever its script.
    std::string poppler;
    const std::string n = std::to_string(page + 1);
    QCOMPARE(run_program({"pdftotext", "-raw", "-enc", "UTF-8", "-f", n, "-l", n, path.toStdString(), "-"}, &poppler), 0);
    QVERIFY2(poppler.find(text.toStdString()) != std::string::npos, poppler.c_str());
  }

  // Without the engine's operation nothing is stamped: the failure text, no file, no tab.
  void documentThatTakesNoStampFails() {
    LangGuard ru(0);
    FakeToolHost host;
    host.view().setDocument(std::make_unique<TextDoc>(TextDoc::of_texts({"a", "b"})));
    StampTool w(host);
    const QString path = out("never.pdf");
    w.watermarkTo(QStringLiteral("X"), path);
    QCOMPARE(host.status(), QStringLiteral("Не удалось добавить водяной знак"));
    w.pageNumbersTo(path);
    QCOMPARE(host.status(), QStringLiteral("Не удалось проставить номера страниц"));
    w.batesStampTo(QStringLiteral("T"), 1, 6, path);
    QCOMPARE(host.status(), QStringLiteral("Не удалось проставить нумерацию Бейтса"));
    QVERIFY(!QFileInfo::exists(path));
    QVERIFY(host.opened.empty());
  }

  void missingValuesDoNothing() {
    FakeToolHost host;
    StampTool w(host);
    const QString path = out("none.pdf");
    w.watermarkTo(QStringLiteral("X"), path);  // no document
    w.pageNumbersTo(path);
    w.batesStampTo(QString(), 1, 6, path);
    w.watermarkDialog();  // without a document nothing is asked
    w.batesDialog();
    QVERIFY(host.asked.empty());
    QVERIFY(host.load(twelve));
    w.watermarkTo(QString(), path);
    w.watermarkTo(QStringLiteral("X"), QString());
    w.pageNumbersTo(QString());
    w.batesStampTo(QStringLiteral("T"), 1, 6, QString());
    QVERIFY(host.statuses.isEmpty());
    QVERIFY(!QFileInfo::exists(path));
    QVERIFY(host.opened.empty());
  }
};

QTEST_MAIN(StampToolTest)
#include "test_stamp_tool.moc"
