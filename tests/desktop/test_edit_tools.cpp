// The signature picture, text replacement, N-up sheets and both merges, each tool built against
// a host without a window, called as the command line calls them and through their dialogs.
#include <QFileInfo>
#include <QImage>
#include <QSettings>
#include <QtTest>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "FakeToolHost.h"
#include "ForwardingDocument.h"
#include "core/search.h"
#include "desktop/common/lang.h"
#include "desktop/tools/FolderMerge.h"
#include "desktop/tools/MergeTool.h"
#include "desktop/tools/NUpTool.h"
#include "desktop/tools/RedactionTool.h"
#include "desktop/tools/ReplaceTool.h"
#include "desktop/tools/SignatureImageTool.h"
#include "desktop/tools/StampTool.h"
#include "lang_guard.h"
#include "qt_contract.h"
#include "test_mainwindow_support.h"

using quorvel::desktop::MergeTool;
using quorvel::desktop::NUpTool;
using quorvel::desktop::PdfView;
using quorvel::desktop::RedactionTool;
using quorvel::desktop::ReplaceTool;
using quorvel::desktop::SignatureImageTool;
using quorvel::desktop::StampTool;
using namespace quorvel::test;

namespace {

// What a save into a folder that does not exist adds to a tool's failure text.
QString noFolder() { return QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(ENOENT)); }

bool near(double a, double b, double tolerance = 0.01) { return std::fabs(a - b) <= tolerance; }

bool qpdfChecks(const QString& path) { return run_program({"qpdf", "--check", path.toStdString()}) == 0; }

// The one result a tool handed on to open, as the engine reads it; null unless there is one
// with this path and outcome.
std::unique_ptr<quorvel::IDocument> openedOnce(const FakeToolHost& host, const QString& path, const QString& outcome,
                                               bool partial = false) {
  if (host.opened.size() != 1) return nullptr;
  const FakeToolHost::Opened& o = host.opened[0];
  if (o.path != path || o.outcome != outcome || o.partial != partial) {
    qWarning("opened %s: %s", qPrintable(o.path), qPrintable(o.outcome));
    return nullptr;
  }
  return openPdf(path);
}

std::string pageText(quorvel::IDocument& doc, int page) {
  std::string all;
  for (const quorvel::TextRun& r : doc.extract_text(page).runs) all += r.text + "\n";
  return all;
}

std::string allText(quorvel::IDocument& doc) {
  std::string all;
  for (int i = 0; i < doc.page_count(); ++i) all += pageText(doc, i);
  return all;
}

QString savePng(const TempDir& dir, const char* name, const QImage& image) {
  const QString path = QString::fromStdString(dir.file(name));
  return image.save(path, "PNG") ? path : QString();
}

ModalAnswerer::Answer enterInt(int v) {
  return [v](QWidget* w) {
    if (auto* d = qobject_cast<QInputDialog*>(w)) {
      d->setIntValue(v);
      d->accept();
    }
  };
}

}  // namespace

class EditToolsTest : public QObject {
  Q_OBJECT

  TempDir dir;
  QString twoLetter, fiveA4, words, threeMore, wide;

  QString out(const char* name) const { return QString::fromStdString(dir.file(name)); }

 private slots:
  void initTestCase() {
    QCoreApplication::setOrganizationName(QStringLiteral("Quorvel"));
    QCoreApplication::setApplicationName(QStringLiteral("PDF Dodiru Quorvel"));
    twoLetter = writeTestFile(dir, "two.pdf", text_pdf({"first", "second"}));
    std::vector<PageSpec> a4(5);
    for (PageSpec& p : a4) {
      p.width = 595;
      p.height = 842;
    }
    fiveA4 = writeTestFile(dir, "five.pdf", make_pdf(a4));
    words = writeTestFile(dir, "words.pdf", text_pdf({"alpha beta alpha", "alpha", "gamma"}));
    threeMore = writeTestFile(dir, "more.pdf", text_pdf({"m1", "m2", "m3"}));
    PageSpec landscape;
    landscape.width = 842;
    landscape.height = 595;
    wide = writeTestFile(dir, "wide.pdf", make_pdf({landscape}));
  }
  void init() { QSettings().clear(); }

  // Bottom right, 36 points in, 30 % of the page width, the picture's proportions kept; a
  // page outside the document is the first page.
  void signatureSitsBottomRight_data() {
    QTest::addColumn<int>("page0");
    QTest::addColumn<int>("placedOn");
    QTest::newRow("page 1") << 0 << 0;
    QTest::newRow("page 2") << 1 << 1;
    QTest::newRow("past the end") << 2 << 0;
    QTest::newRow("below the first") << -1 << 0;
  }
  void signatureSitsBottomRight() {
    QFETCH(int, page0);
    QFETCH(int, placedOn);
    QImage picture(400, 200, QImage::Format_ARGB32);
    picture.fill(Qt::black);
    const QString png = savePng(dir, "sig.png", picture);
    LangGuard ru(0);
    FakeToolHost host;
    QVERIFY(host.load(twoLetter));
    const QString path = out("signed.pdf");
    SignatureImageTool(host).signWithImageTo(png, path, page0);
    const auto copy = openedOnce(host, path, QStringLiteral("Подпись добавлена (стр. %1) → %2").arg(placedOn + 1).arg(path));
    QVERIFY(copy);
    QVERIFY(qpdfChecks(path));
    quorvel::IDocument& doc = *copy;
    QVERIFY(doc.list_images(1 - placedOn).empty());
    const auto images = doc.list_images(placedOn);
    QCOMPARE(images.size(), size_t{1});
    QVERIFY2(near(images[0].left, 392.4) && near(images[0].right, 576) && near(images[0].bottom, 36) &&
                 near(images[0].top, 127.8),
             qPrintable(QStringLiteral("%1 %2 %3 %4")
                            .arg(images[0].left)
                            .arg(images[0].bottom)
                            .arg(images[0].right)
                            .arg(images[0].top)));
  }

  // A translucent pixel keeps its colour apart from its alpha: 170 at alpha 110 over white
  // shows as 255 - 110 / 255 * (255 - 170), about 218 (premultiplied pixels would give 176).
  void translucentSignatureIsNotDarkened() {
    QImage pixel(1, 1, QImage::Format_ARGB32);
    pixel.setPixelColor(0, 0, QColor(170, 170, 170, 110));
    const QString png = savePng(dir, "pixel.png", pixel);
    FakeToolHost host;
    QVERIFY(host.load(twoLetter));
    SignatureImageTool(host).signWithImageTo(png, out("pixel.pdf"), 0);
    const auto copy = openPdf(out("pixel.pdf"));
    QVERIFY(copy);
    // The picture covers x 392.4 to 576 and y 36 to 219.6 of the 792-point page.
    const QImage page = quorvel::desktop::pageImage(*copy, 0, copy->page_info(0), 1.0);
    const int grey = qGray(page.pixel(484, 792 - 128));
    QVERIFY2(std::abs(grey - 218) <= 3, qPrintable(QString::number(grey)));
  }

  void signatureFailures() {
    LangGuard en(1);
    FakeToolHost host;
    QVERIFY(host.load(twoLetter));
    SignatureImageTool w(host);
    const QString notAnImage = writeTestFile(dir, "note.png", "not a picture");
    w.signWithImageTo(notAnImage, out("s1.pdf"), 0);
    QCOMPARE(host.status(), QStringLiteral("Could not open the image"));
    QImage picture(10, 10, QImage::Format_ARGB32);
    picture.fill(Qt::blue);
    w.signWithImageTo(savePng(dir, "blue.png", picture), out("missing/s2.pdf"), 0);
    QCOMPARE(host.status(), QStringLiteral("Could not save the signed PDF") + noFolder());
    // The picture stays in the open document.
    QCOMPARE(host.view().doc->list_images(0).size(), size_t{1});
    QVERIFY(host.opened.empty());
    QVERIFY(!QFileInfo::exists(out("s1.pdf")));
  }

  void replacementCountsObjects_data() {
    QTest::addColumn<QString>("find");
    QTest::addColumn<QString>("with");
    QTest::addColumn<int>("objects");
    QTest::addColumn<QString>("expected");
    QTest::newRow("twice in one object, once in another") << "alpha" << "delta" << 2 << "delta beta delta\ndelta\ngamma\n";
    QTest::newRow("deleted") << "beta " << "" << 1 << "alpha alpha\nalpha\ngamma\n";
    QTest::newRow("one page") << "gamma" << "delta" << 1 << "alpha beta alpha\nalpha\ndelta\n";
  }
  void replacementCountsObjects() {
    QFETCH(QString, find);
    QFETCH(QString, with);
    QFETCH(int, objects);
    QFETCH(QString, expected);
    LangGuard ru(0);
    FakeToolHost host;
    QVERIFY(host.load(words));
    PdfView* original = &host.view();
    const auto selectable = [original] {
      QString text;
      for (const PdfView::SelChar& c : original->pageChars(0)) text += c.text;
      return text;
    };
    QVERIFY(selectable().startsWith(QStringLiteral("alpha")));  // read once, so the view holds it
    const QString path = out("edited.pdf");
    ReplaceTool(host).replaceTextTo(find, with, path);
    // The open tab selects the new text, not the characters it had read before.
    QVERIFY2(selectable().remove(QLatin1Char(' ')) == expected.section(QLatin1Char('\n'), 0, 0).remove(QLatin1Char(' ')),
             qPrintable(selectable()));
    const auto copy = openedOnce(host, path, QStringLiteral("Заменено объектов: %1 → %2").arg(objects).arg(path));
    QVERIFY(copy);
    QVERIFY(qpdfChecks(path));
    QCOMPARE(QString::fromStdString(allText(*copy)), expected);
    QCOMPARE(QString::fromStdString(allText(*original->doc)), expected);
  }

  void replacementOnAQtWrittenContract() {
    const QString contract = out("contract.pdf");
    QVERIFY(writeQtContract(contract));
    LangGuard ru(0);
    FakeToolHost host;
    QVERIFY(host.load(contract));
    ReplaceTool w(host);
    // The rows of poppler's picture that the word takes, as search finds it.
    const double height = host.view().doc->page_info(0).height;
    int top = 1 << 30, bottom = -1;
    for (const auto& hit : quorvel::search::search_document(*host.view().doc, "Ромашка",
                                                            quorvel::search::Options{true, false, false}, 10)) {
      top = std::min(top, static_cast<int>(height - hit.top) - 2);
      bottom = std::max(bottom, static_cast<int>(height - hit.bottom) + 2);
    }
    QVERIFY(bottom >= 0);
    // A letter neither the embedded subset nor any installed face has: found, and the letter and
    // the page named.
    w.replaceTextTo(QStringLiteral("Ромашка"), QStringLiteral("ꀀ"), out("never.pdf"));
    QCOMPARE(host.status(), QStringLiteral("Текст найден, но заменить его не удалось: «Ромашка» — оставлено: 2 (стр. 1); "
                                           "на стр. 1 нет глифов для: «ꀀ»"));
    QVERIFY(!QFileInfo::exists(out("never.pdf")));

    const QString path = out("renamed.pdf");
    w.replaceTextTo(QStringLiteral("Ромашка"), QStringLiteral("Ромашки"), path);
    QCOMPARE(host.opened.size(), size_t{1});
    QVERIFY2(host.opened[0].outcome.startsWith(QStringLiteral("Заменено объектов: ")), qPrintable(host.status()));
    const auto copy = openPdf(path);
    QVERIFY(copy);
    const std::string text = pageText(*copy, 0);
    QVERIFY(text.find("Ромашка") == std::string::npos);
    QVERIFY2(text.find("Ромашки") != std::string::npos, text.c_str());
    QVERIFY(text.find("40702810900000012345") != std::string::npos);
    TempDir scratch;
    QCOMPARE(differingRows(popplerPage(contract, scratch), popplerPage(path, scratch), top, bottom), 0);
  }

  void replacementSaysWhatWasLeft() {
    // A replacement some 330 points wide: the first "alpha" of page 1 takes its line's free
    // end, and the second has no room left even in the margin; the one of page 2 is replaced,
    // and the copy with both is written.
    LangGuard ru(0);
    FakeToolHost host;
    QVERIFY(host.load(words));
    const QString path = out("partly.pdf");
    const QString wide = QStringLiteral("omega").repeated(9);
    ReplaceTool(host).replaceTextTo(QStringLiteral("alpha"), wide, path);
    const auto copy = openedOnce(host, path,
                                 QStringLiteral("Заменено не всё: заменено 2, оставлено: 1 (стр. 1); "
                                                "на стр. 1 замена не помещается в строке → %1").arg(path),
                                 true);
    QVERIFY(copy);
    QCOMPARE(QString::fromStdString(allText(*copy)), QStringLiteral("%1 beta alpha\n%1\ngamma\n").arg(wide));
  }

  void replacementSaysWhichFontWasSubstituted() {
    // Helvetica's WinAnsi codes have no Cyrillic: the word is drawn in a face made to its metrics.
    LangGuard ru(0);
    FakeToolHost host;
    QVERIFY(host.load(words));
    const QString path = out("cyrillic.pdf");
    ReplaceTool(host).replaceTextTo(QStringLiteral("gamma"), QStringLiteral("гамма"), path);
    const auto copy = openedOnce(host, path, QStringLiteral("Заменено объектов: 1 → %1; шрифт «Helvetica» заменён на "
                                                            "«Liberation Sans»").arg(path));
    QVERIFY(copy);
    QCOMPARE(QString::fromStdString(allText(*copy)), QStringLiteral("alpha beta alpha\nalpha\nгамма\n"));
  }

  void replacementReachesAnnotationAppearances() {
    // Search reads no annotation, yet a note's appearance shows the text: it is replaced, and
    // the field's, which its value draws again, is reported as left.
    auto stream = [](const std::string& data, const std::string& dict) {
      return "<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
    };
    const std::string helv = "<< /Font << /Helv 4 0 R >> >>";
    const std::string look = "BT /Helv 12 Tf 2 6 Td (Call the office) Tj ET";
    const std::string form = "/Type /XObject /Subtype /Form /BBox [0 0 300 24] /Resources " + helv;
    const QString notes = writeTestFile(
        dir, "notes.pdf",
        build_pdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                   "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources " + helv +
                       " /Contents 5 0 R /Annots [6 0 R 8 0 R] >>",
                   "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
                   stream("BT /Helv 12 Tf 72 700 Td (Nothing here) Tj ET", ""),
                   "<< /Type /Annot /Subtype /FreeText /Rect [72 600 372 624] /Contents (Call the office) "
                   "/DA (/Helv 12 Tf) /AP << /N 7 0 R >> >>",
                   stream(look, form),
                   "<< /Type /Annot /Subtype /Widget /FT /Tx /T (f) /V (Call the office) /Rect [72 500 372 524] "
                   "/DA (/Helv 12 Tf 0 g) /AP << /N 9 0 R >> >>",
                   stream(look, form)}));
    LangGuard ru(0);
    FakeToolHost host;
    QVERIFY(host.load(notes));
    const QString path = out("notes-edited.pdf");
    ReplaceTool(host).replaceTextTo(QStringLiteral("office"), QStringLiteral("desk"), path);
    QVERIFY(openedOnce(host, path,
                       QStringLiteral("Заменено не всё: заменено 1, оставлено: 1 (стр. 1); "
                                      "на стр. 1 текст в полях формы → %1").arg(path),
                       true));
  }

  void replacementNotFoundSavesNothing() {
    LangGuard ru(0);
    FakeToolHost host;
    QVERIFY(host.load(words));
    ReplaceTool w(host);
    w.replaceTextTo(QStringLiteral("zeta"), QStringLiteral("eta"), out("never.pdf"));
    QCOMPARE(host.status(), QStringLiteral("Текст не найден: «zeta»"));
    w.replaceTextTo(QStringLiteral("alpha"), QStringLiteral("x"), out("missing/r.pdf"));
    QCOMPARE(host.status(), QStringLiteral("Не удалось сохранить результат") + noFolder());
    QVERIFY(!QFileInfo::exists(out("never.pdf")));
    QVERIFY(host.opened.empty());
  }

  void nUpSheets() {
    LangGuard ru(0);
    FakeToolHost host;
    QVERIFY(host.load(fiveA4));
    NUpTool w(host);
    const QString path = out("nup.pdf");
    w.nUpTo(2, 2, path);
    const auto sheets = openedOnce(host, path, QStringLiteral("N-up 2×2 → %1").arg(path));
    QVERIFY(sheets);
    QVERIFY(qpdfChecks(path));
    QCOMPARE(sheets->page_count(), 2);
    for (int i = 0; i < 2; ++i) {
      QCOMPARE(sheets->page_info(i).width, 595.0);
      QCOMPARE(sheets->page_info(i).height, 842.0);
    }
    QCOMPARE(host.view().pageCount(), 5);  // the open document is not changed

    w.nUpTo(0, 2, out("zero.pdf"));
    w.nUpTo(2, 2, QString());
    QCOMPARE(host.opened.size(), size_t{1});
    QVERIFY(!QFileInfo::exists(out("zero.pdf")));
    w.nUpTo(2, 2, out("missing/nup.pdf"));
    QCOMPARE(host.status(), QStringLiteral("Не удалось сделать N-up") + noFolder());
  }

  void mergeFailures() {
    LangGuard en(1);
    FakeToolHost host;
    QVERIFY(host.load(twoLetter));
    MergeTool w(host);
    // A file that cannot be read changes nothing, and says so like any other failed merge.
    w.mergeWith(out("no-such.pdf"));
    QCOMPARE(host.status(), QStringLiteral("Could not merge: %1").arg(out("no-such.pdf")));
    const QString junk = writeTestFile(dir, "junk.pdf", "not a pdf at all");
    w.mergeWith(junk);
    QCOMPARE(host.status(), QStringLiteral("Could not merge: %1: the document is damaged (not a readable PDF)").arg(junk));
    QCOMPARE(host.view().pageCount(), 2);
    // Another file's pages follow the open document's; the file itself stays as it was. A
    // manual's pages take a second to take in: that runs behind the job's progress dialog.
    const std::string before = read_file(twoLetter.toStdString());
    JobDialogSeen progress;
    w.mergeWith(threeMore);
    QVERIFY(progress.seen);
    QCOMPARE(host.status(), QStringLiteral("Объединено с: %1").arg(threeMore));
    QCOMPARE(host.view().pageCount(), 5);
    QVERIFY(pageText(*host.view().doc, 4).find("m3") != std::string::npos);
    QCOMPARE(read_file(twoLetter.toStdString()), before);
  }

  // A copy the document could not write names the cause the document gives, after the tool's
  // own text; the open document keeps its change.
  void failedSavesNameTheirCause_data() {
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QString>("status");
    QTest::newRow("replacement") << "replace" << "Could not save the result: the disk is full";
    QTest::newRow("page numbers") << "numbers" << "Could not add page numbers: the disk is full";
    QTest::newRow("signature") << "sign" << "Could not save the signed PDF: the disk is full";
    QTest::newRow("redaction") << "redact" << "Could not save the redacted PDF: the disk is full";
    QTest::newRow("N-up") << "nup" << "N-up failed: the disk is full";
  }
  void failedSavesNameTheirCause() {
    QFETCH(QString, tool);
    QFETCH(QString, status);
    struct DiskFull : ForwardingDocument {
      using ForwardingDocument::ForwardingDocument;
      bool save_as(const std::string&, const std::vector<quorvel::annot::Annotation>&) override { return false; }
      quorvel::Failure last_failure() const override { return {quorvel::Failure::Kind::DiskFull, {}}; }
    };
    LangGuard en(1);
    FakeToolHost host;
    QVERIFY(host.load(writeTestFile(dir, "mail.pdf", text_pdf({"alpha a@b.ru", "beta"}))));
    host.view().setDocument(std::make_unique<DiskFull>(std::move(host.view().doc)));
    const QString path = out("full.pdf");
    QImage picture(10, 10, QImage::Format_ARGB32);
    picture.fill(Qt::blue);
    if (tool == QLatin1String("replace")) ReplaceTool(host).replaceTextTo(QStringLiteral("alpha"), QStringLiteral("x"), path);
    if (tool == QLatin1String("numbers")) StampTool(host).pageNumbersTo(path);
    if (tool == QLatin1String("sign")) SignatureImageTool(host).signWithImageTo(savePng(dir, "full.png", picture), path, 0);
    if (tool == QLatin1String("redact")) RedactionTool(host).redactPiiTo(path);
    if (tool == QLatin1String("nup")) NUpTool(host).nUpTo(2, 1, path);
    QCOMPARE(host.status(), status);
    QVERIFY(host.opened.empty());
    QVERIFY(!QFileInfo::exists(path));
  }

  // Files named .pdf in any case, in path order; a result written into the folder is not
  // taken in again by the next run.
  void folderMergeInPathOrder() {
    TempDir folder;
    write_file(folder.file("b.PDF"), text_pdf({"bee"}));
    write_file(folder.file("a.pdf"), text_pdf({"ay", "ay two"}));
    write_file(folder.file("C.pdf"), text_pdf({"cee"}));
    write_file(folder.file("notes.txt"), "skip");
    const QString folderPath = QString::fromStdString(folder.path());
    const QString merged = QString::fromStdString(folder.file("merged.pdf"));
    for (int run = 0; run < 2; ++run) {
      LangGuard ru(0);
      FakeToolHost host;
      host.savePaths = {merged};
      ModalAnswerer answers({chooseFile(folderPath)});
      MergeTool(host).mergeFolderDialog();
      QCOMPARE(answers.unexpected, 0);
      QCOMPARE(answers.seen.value(0).title, QStringLiteral("Папка с PDF для объединения"));
      QCOMPARE(host.asked.size(), size_t{1});
      QCOMPARE(host.asked[0].title, QStringLiteral("Сохранить объединённый PDF"));
      QCOMPARE(host.asked[0].suggested, QStringLiteral("merged.pdf"));
      const auto doc = openedOnce(host, merged, QStringLiteral("Папка объединена → %1").arg(merged));
      QVERIFY(doc);
      QVERIFY(qpdfChecks(merged));
      QCOMPARE(doc->page_count(), 4);
      const std::string text = allText(*doc);
      const size_t c = text.find("cee"), a = text.find("ay two"), b = text.find("bee");
      QVERIFY2(c < a && a < b && b != std::string::npos, text.c_str());
    }
    TempDir empty;
    write_file(empty.file("readme.txt"), "no pdf here");
    FakeToolHost host;
    host.savePaths = {QString::fromStdString(empty.file("m.pdf"))};
    ModalAnswerer answers({chooseFile(QString::fromStdString(empty.path()))});
    MergeTool(host).mergeFolderDialog();
    QCOMPARE(host.status(), QStringLiteral("Не удалось объединить папку"));
    QVERIFY(host.opened.empty());
  }

  // A folder of manuals takes seconds to merge: the window runs it as a job, behind its
  // progress dialog. Stopped while it reads the files, or before it writes, it writes nothing.
  void folderMergeIsAJobThatCanStop_data() {
    QTest::addColumn<int>("stopAt");  // files read when it is stopped; -1: never, 3: at the write
    QTest::newRow("runs through") << -1;
    QTest::newRow("stopped reading") << 1;
    QTest::newRow("stopped before writing") << 3;
  }
  void folderMergeIsAJobThatCanStop() {
    QFETCH(int, stopAt);
    TempDir folder;
    for (const char* name : {"a.pdf", "b.pdf", "c.pdf"}) write_file(folder.file(name), text_pdf({name}));
    const std::string merged = folder.file("out.pdf");
    std::vector<size_t> asked;
    quorvel::desktop::MergeEvents events;
    events.proceed = [&](size_t done, size_t total) {
      asked.push_back(done);
      return total == 3 && static_cast<int>(done) != stopAt;
    };
    const quorvel::desktop::FolderMerge r = quorvel::desktop::mergePdfFolder(folder.path(), merged, events);
    QCOMPARE(r.written, stopAt < 0);
    QCOMPARE(r.stopped, stopAt >= 0);
    QCOMPARE(QFileInfo::exists(QString::fromStdString(merged)), stopAt < 0);
    const std::vector<size_t> all{0, 1, 2, 3};
    QVERIFY(asked == std::vector<size_t>(all.begin(), all.begin() + (stopAt < 0 ? 4 : stopAt + 1)));
    if (stopAt >= 0) return;

    // From the window: behind the job's progress dialog.
    LangGuard ru(0);
    FakeToolHost host;
    const QString out = QString::fromStdString(folder.file("window.pdf"));
    host.savePaths = {out};
    ModalAnswerer answers({chooseFile(QString::fromStdString(folder.path()))});
    JobDialogSeen progress;
    MergeTool(host).mergeFolderDialog();
    QVERIFY(progress.seen);
    QVERIFY(openedOnce(host, out, QStringLiteral("Папка объединена → %1").arg(out)));
  }

  // A damaged first file and a file whose tree holds no page are left out; the result is
  // written from the rest, opened, and the outcome counts what was left out.
  void folderMergeSaysWhatItLeftOut() {
    LangGuard ru(0);
    TempDir folder;
    write_file(folder.file("0-damaged.pdf"), "%PDF-1.4 broken");
    write_file(folder.file("1.pdf"), text_pdf({"one"}));
    write_file(folder.file("2.pdf"), tree_pdf("/Count 0"));
    write_file(folder.file("3.pdf"), text_pdf({"three"}));
    const QString merged = QString::fromStdString(folder.file("out.pdf"));
    FakeToolHost host;
    host.savePaths = {merged};
    ModalAnswerer answers({chooseFile(QString::fromStdString(folder.path()))});
    MergeTool(host).mergeFolderDialog();
    const auto doc = openedOnce(host, merged, QStringLiteral("Папка объединена → %1 (пропущено файлов: 2)").arg(merged), true);
    QVERIFY(doc);
    QCOMPARE(doc->page_count(), 2);
  }

  // The wrappers' defaults and what they hand to their workers.
  void dialogsRunTheirWorkers() {
    LangGuard ru(0);
    FakeToolHost host;
    QVERIFY(host.load(twoLetter));
    QString shownText;
    host.savePaths = {out("wm.pdf")};
    {
      ModalAnswerer answers({[&shownText](QWidget* d) {
        auto* in = qobject_cast<QInputDialog*>(d);
        shownText = in->textValue();
        in->accept();
      }});
      StampTool(host).watermarkDialog();
      QCOMPARE(answers.unexpected, 0);
    }
    QCOMPARE(shownText, QStringLiteral("КОПИЯ"));
    QCOMPARE(host.asked.back().suggested, QStringLiteral("watermarked.pdf"));
    QCOMPARE(host.opened.back().path, out("wm.pdf"));
    QCOMPARE(openPdf(out("wm.pdf"))->list_images(0).size(), size_t{1});

    QVERIFY(host.load(twoLetter));
    host.savePaths = {out("bt.pdf")};
    {
      // An empty prefix is accepted; numbers start where the second question says.
      ModalAnswerer answers({typePassword(QString()), enterInt(41)});
      StampTool(host).batesDialog();
      QCOMPARE(answers.unexpected, 0);
    }
    QCOMPARE(host.asked.back().suggested, QStringLiteral("bates.pdf"));
    QCOMPARE(host.opened.back().path, out("bt.pdf"));
    QVERIFY(pageText(*openPdf(out("bt.pdf")), 1).find("000042") != std::string::npos);

    QVERIFY(host.load(fiveA4));
    host.savePaths = {out("n3.pdf")};
    {
      ModalAnswerer answers({enterInt(3), enterInt(1)});
      NUpTool(host).nUpDialog();
      QCOMPARE(answers.unexpected, 0);
    }
    QCOMPARE(host.asked.back().suggested, QStringLiteral("nup.pdf"));
    QCOMPARE(host.opened.back().path, out("n3.pdf"));
    QCOMPARE(openPdf(out("n3.pdf"))->page_count(), 2);

    // A cancelled question ends the command without a message.
    const size_t opened = host.opened.size();
    const QStringList before = host.statuses;
    {
      ModalAnswerer answers({rejectDialog()});
      ReplaceTool(host).replaceTextDialog();
    }
    {
      ModalAnswerer answers({typePassword(QString())});
      StampTool(host).watermarkDialog();
    }
    QCOMPARE(host.opened.size(), opened);
    QCOMPARE(host.statuses, before);
  }
};

QTEST_MAIN(EditToolsTest)
#include "test_edit_tools.moc"
