// Writing the open document out: saved copies with the annotations, page images, printing
// into a file, their File-menu entries, and what each says when it cannot write.
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenu>
#include <QMenuBar>
#include <QPrintDialog>
#include <QSettings>
#include <QtTest>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "common/time_bound.h"
#include "desktop/window/MainWindowCommandLine.h"
#include "desktop/common/lang.h"
#include "lang_guard.h"
#include "test_mainwindow_support.h"

using quorvel::desktop::MainWindow;
using quorvel::desktop::PdfView;
using namespace quorvel::test;
namespace annot = quorvel::annot;

namespace {

// What qpdf reads in a file: its page count and, per page, the images; empty when it
// cannot read the file.
QJsonArray qpdfPages(const QString& path) {
  // Runs qpdf with its JSON output limited to the pages key and returns that array; a nonzero exit
  // gives an empty array, so a size comparison against an expected page count fails instead of
  // crashing.
  std::string out;
  if (run_program({"qpdf", "--json", "--json-key=pages", path.toStdString()}, &out) != 0) return {};
  return QJsonDocument::fromJson(QByteArray::fromStdString(out)).object().value(QStringLiteral("pages")).toArray();
}

// True only when qpdf --check exits with 0; qpdf gives nonzero codes for errors and also for
// warnings, so a file that qpdf only warns about fails this check too.
bool qpdfChecks(const QString& path) { return run_program({"qpdf", "--check", path.toStdString()}) == 0; }

// How often an annotation subtype occurs in the file, read in qpdf's uncompressed form.
int countSubtype(const QString& path, const char* subtype, const TempDir& scratch) {
  // The QDF form with object streams disabled keeps every annotation dictionary as plain,
  // uncompressed text, so a simple text search can find the subtype keys.
  const std::string qdf = scratch.file("count.qdf");
  // Returns -1 when qpdf cannot rewrite the file, which no expected count matches.
  if (run_program({"qpdf", "--qdf", "--object-streams=disable", path.toStdString(), qdf}) != 0) return -1;
  const std::string text = read_file(qdf);
  const std::string key = std::string("/Subtype /") + subtype;
  int n = 0;
  // The search restarts one character past each hit, so every occurrence of the key is counted
  // once.
  for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) ++n;
  return n;
}

// Page is zero-based here; the box is fixed, so two highlights on different pages give two
// separate Highlight subtypes in the saved file.
annot::Annotation highlight(int page) {
  annot::Annotation a;
  a.page = page;
  a.type = annot::AnnotType::Highlight;
  a.x0 = 70;
  a.y0 = 715;
  a.x1 = 140;
  a.y1 = 735;
  return a;
}

QAction* fileEntry(MainWindow& w, const QString& text) {
  // Looks only in the first menu of the menu bar and matches the visible text exactly, ellipsis
  // included, so the string must be in the language that is active; gives nullptr when nothing
  // matches.
  for (QAction* a : w.menuBar()->actions().at(0)->menu()->actions())
    if (a->text() == text) return a;
  return nullptr;
}

// A grey-level raster of the first page of a PDF, as poppler draws it.
QImage rasterize(const QString& pdf, const TempDir& scratch, int dpi) {
  const std::string prefix = scratch.file("raster");
  // -singlefile drops pdftoppm's page-number suffix, so with -gray the output is exactly prefix
  // plus .pgm; a failed run gives a null image.
  if (run_program({"pdftoppm", "-gray", "-r", std::to_string(dpi), "-f", "1", "-l", "1", "-singlefile",
                   pdf.toStdString(), prefix}) != 0)
    return {};
  return QImage(QString::fromStdString(prefix + ".pgm"));
}

// The box of the dark pixels of an image.
QRect darkBox(const QImage& img) {
  // A default QRect is null and united() with a null rect returns the other rect, so the box grows
  // from the first dark pixel; with no pixel below grey 64 the result stays empty.
  QRect box;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x)
      if (qGray(img.pixel(x, y)) < 64) box = box.united(QRect(x, y, 1, 1));
  return box;
}

}  // namespace

class MainWindowSaveTest : public QObject {
  Q_OBJECT

  TempDir dir;
  // Test inputs written once in initTestCase and shared by every test; they live in dir, which
  // lasts as long as the test object.
  QString threePages, twelvePages, mixedSizes, landscape;

 private slots:
  void initTestCase() {
    // Sets the organization and application names, so the QSettings() cleared in init refers to
    // this application's settings.
    QCoreApplication::setOrganizationName(QStringLiteral("Quorvel"));
    QCoreApplication::setApplicationName(QStringLiteral("PDF Dodiru Quorvel"));
    threePages = writeTestFile(dir, "three.pdf", text_pdf({"one", "two", "three"}));
    std::vector<std::string> texts;
    for (int i = 1; i <= 12; ++i) texts.push_back("page " + std::to_string(i));
    twelvePages = writeTestFile(dir, "twelve.pdf", text_pdf(texts));
    PageSpec letter, a4;
    a4.width = 595;
    a4.height = 842;
    mixedSizes = writeTestFile(dir, "mixed.pdf", make_pdf({letter, a4}));
    PageSpec wide;
    wide.width = 792;
    wide.height = 612;
    // The content fills the whole 792 by 612 page with black, so the dark box of a printed sheet
    // is exactly the area where the page landed.
    wide.content = "0 0 0 rg 0 0 792 612 re f";
    landscape = writeTestFile(dir, "landscape.pdf", make_pdf({wide}));
  }
  void init() {
    // Runs before every test so that no stored setting and no language left by an earlier test
    // carries over; 0 is the Russian interface, as the ru row below shows.
    QSettings().clear();
    quorvel::desktop::g_lang = 0;
  }

  void savedCopyCarriesTheAnnotations() {
    MainWindow w;
    WindowProbe p{w};
    w.openFile(threePages);
    w.currentView()->addAnnotation(highlight(0));
    w.currentView()->addAnnotation(highlight(2));
    const QString out = QString::fromStdString(dir.file("copy.pdf"));
    w.saveDocumentTo(out);
    QCOMPARE(p.status(), QStringLiteral("Сохранено: %1").arg(out));
    QVERIFY(qpdfChecks(out));
    QCOMPARE(qpdfPages(out).size(), 3);
    // Highlights on pages 0 and 2 must both be written, giving a count of 2.
    QCOMPARE(countSubtype(out, "Highlight", dir), 2);
    // The tab stays on its own document; the copy opens as a document of its own.
    QCOMPARE(p.tabs()->count(), 1);
    w.openFile(out);
    QCOMPARE(p.tabs()->count(), 2);
    QCOMPARE(w.currentView()->pageCount(), 3);
  }

  void savingOverTheOpenFileKeepsItWhole() {
    const QString path = writeTestFile(dir, "self.pdf", text_pdf({"a", "b"}));
    MainWindow w;
    WindowProbe p{w};
    w.openFile(path);
    w.currentView()->addAnnotation(highlight(1));
    w.saveDocumentTo(path);
    QCOMPARE(p.status(), QStringLiteral("Сохранено: %1").arg(path));
    QVERIFY(qpdfChecks(path));
    QCOMPARE(countSubtype(path, "Highlight", dir), 1);
    // Again, now that the file it replaces is the one it was read from the first time.
    w.saveDocumentTo(path);
    QVERIFY(qpdfChecks(path));
    QCOMPARE(qpdfPages(path).size(), 2);
    QCOMPARE(w.currentView()->pageCount(), 2);
    // The first save replaced the file it had read, and the second replaces the result of the
    // first; the check on hidden files matching .*tmp* ensures no temporary file from either write
    // is left beside the document.
    QVERIFY(QDir(QString::fromStdString(dir.path())).entryList({QStringLiteral(".*tmp*")}, QDir::Hidden | QDir::Files).isEmpty());
  }

  // The status names the cause the core gives: the system's text of a write that failed, or
  // what qpdf found damaged as it finished the copy.
  void saveFailuresSaySo_data() {
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("damaged");
    QTest::addColumn<QString>("cause");
    // The folder row names a directory as the target, so writing fails with EISDIR; strerror gives
    // the system's localized text, which the status must quote unchanged.
    QTest::newRow("a folder") << QStringLiteral("folder") << false << QString::fromLocal8Bit(std::strerror(EISDIR));
    QTest::newRow("in a missing folder") << QStringLiteral("missing/out.pdf") << false
                                         << QString::fromLocal8Bit(std::strerror(ENOENT));
    // The quoted cause is qpdf's own message about object 3, whose page tree lists itself among
    // its kids.
    QTest::newRow("a page tree that holds itself")
        << QStringLiteral("loop-out.pdf") << true
        << QStringLiteral("документ повреждён (object 3 0: Loop detected in /Pages structure (getAllPages))");
  }
  void saveFailuresSaySo() {
    QFETCH(QString, target);
    QFETCH(bool, damaged);
    QFETCH(QString, cause);
    // Recreated in every row, so the folder target is always a directory; the last check confirms
    // that a failed save did not replace it.
    QDir(QString::fromStdString(dir.path())).mkpath(QStringLiteral("folder"));
    const QString path = QString::fromStdString(dir.path()) + QLatin1Char('/') + target;
    MainWindow w;
    WindowProbe p{w};
    if (damaged) {
      w.openFile(writeTestFile(dir, "loop.pdf", tree_pdf("/Kids [3 0 R 2 0 R] /Count 1")));
      // A free-text note is finished through qpdf, which meets the loop.
      annot::Annotation note;
      note.type = annot::AnnotType::FreeText;
      note.x0 = 100;
      note.y0 = 100;
      note.x1 = 300;
      note.y1 = 140;
      note.text = QStringLiteral("remark").toStdString();
      w.currentView()->addAnnotation(note);
    } else {
      w.openFile(threePages);
    }
    w.saveDocumentTo(path);
    // Both the failure from the system and the damage that qpdf found use the same prefix; only
    // the cause after it differs.
    QCOMPARE(p.status(), QStringLiteral("Не удалось сохранить документ: ") + cause);
    // A failed save opens no second tab.
    QCOMPARE(p.tabs()->count(), 1);
    QVERIFY(QFileInfo(QString::fromStdString(dir.path()) + QStringLiteral("/folder")).isDir());
  }

  // A page that neither PDFium nor the rebuilt file can read: every command that writes the
  // document out names it instead of writing the document without it.
  void writersNameAPageThatCannotBeRead() {
    const QString damaged = writeTestFile(dir, "damaged.pdf", break_object(text_pdf({"one", "two", "three"}), 7, true));
    MainWindow w;
    WindowProbe p{w};
    w.openFile(damaged);
    // The damaged file still opens with all three pages counted, so the failure shows up only when
    // a command writes the pages out.
    QCOMPARE(w.currentView()->pageCount(), 3);
    const QString out = QString::fromStdString(dir.file("damaged-out.pdf"));
    const QString note = QStringLiteral(": не читается страница 2");
    w.saveDocumentTo(out);
    QCOMPARE(p.status(), QStringLiteral("Не удалось сохранить документ") + note);
    w.nUpTo(2, 2, out);
    QCOMPARE(p.status(), QStringLiteral("Не удалось сделать N-up") + note);
    w.saveRangeTo(out, 0, 2);
    QCOMPARE(p.status(), QStringLiteral("Не удалось сохранить диапазон") + note);
    w.exportTextTo(QString::fromStdString(dir.file("damaged.txt")));
    QCOMPARE(p.status(), QStringLiteral("Не удалось экспортировать") + note);
    w.protectPdfTo(out, QStringLiteral("secret"));
    QCOMPARE(p.status(), QStringLiteral("Не удалось подготовить документ") + note);
    // Neither the PDF nor the text file exists after five failures, so no command left a partial
    // output behind.
    QVERIFY(!QFileInfo::exists(out));
    QVERIFY(!QFileInfo::exists(QString::fromStdString(dir.file("damaged.txt"))));
    // The pages that read are still written on their own.
    w.saveRangeTo(out, 2, 2);
    QCOMPARE(p.status(), QStringLiteral("Сохранён диапазон страниц: %1").arg(out));
  }

  void commandsWithoutDocumentOrPathDoNothing() {
    MainWindow w;
    WindowProbe p{w};
    const QString before = p.status();
    const QString out = QString::fromStdString(dir.file("nothing.pdf"));
    // No document is open yet: every command, including the ones that would open a dialog, must
    // return without a status or a file; with no ModalAnswerer active, a dialog shown here would
    // wait for input.
    w.saveDocumentTo(out);
    w.printToFile(out);
    w.exportPageTo(out);
    w.saveDocumentAs();
    w.exportCurrentPage();
    w.exportAllPages();
    w.printDocument();
    QCOMPARE(p.status(), before);
    QVERIFY(!QFile::exists(out));
    w.openFile(threePages);
    const QString opened = p.status();
    // With a document open, an empty path is also ignored, and the status from opening stays.
    w.saveDocumentTo(QString());
    w.printToFile(QString());
    w.exportPageTo(QString());
    QCOMPARE(p.status(), opened);
  }

  void pageImageIsTheCurrentPageAt150Dpi() {
    MainWindow w;
    WindowProbe p{w};
    w.openFile(mixedSizes);
    const QString png = QString::fromStdString(dir.file("letter.png"));
    w.exportPageTo(png);
    QCOMPARE(p.status(), QStringLiteral("Сохранено: %1").arg(png));
    // 150 dpi on a 612 by 792 point page gives 8.5 by 11 inches times 150, which is 1275 by 1650
    // pixels.
    QCOMPARE(QImage(png).size(), QSize(1275, 1650));

    // Page numbers here are one-based: page 2 is the A4 page of the mixed file.
    w.currentView()->goToPage(2);
    QCOMPARE(w.currentView()->currentPage(), 2);
    w.exportPageTo(png);  // replaces the first image
    // 595 by 842 points at 150 dpi is 595/72*150 ≈ 1239.6 and 842/72*150 ≈ 1754.2, which round to
    // 1240 by 1754.
    QCOMPARE(QImage(png).size(), QSize(1240, 1754));

    // A directory as the target fails, and the status for images gives no cause after its text.
    w.exportPageTo(QString::fromStdString(dir.path()));
    QCOMPARE(p.status(), QStringLiteral("Не удалось сохранить изображение"));
  }

  void exportDialogsProposeAndWrite() {
    MainWindow w;
    WindowProbe p{w};
    w.openFile(twelvePages);
    w.currentView()->goToPage(7);
    QCOMPARE(w.currentView()->currentPage(), 7);
    const QString png = QString::fromStdString(dir.file("chosen.png"));
    QString proposed;
    {
      // chooseFile records in proposed the name that the dialog offered before it answers with
      // png.
      ModalAnswerer answer({chooseFile(png, &proposed)});
      fileEntry(w, QStringLiteral("Экспорт страницы в PNG…"))->trigger();
      QCOMPARE(answer.seen.size(), 1);
      QCOMPARE(answer.seen.at(0).title, QStringLiteral("Экспорт страницы в PNG"));
    }
    // The offered name carries the current page number, one-based, without padding.
    QCOMPARE(proposed, QStringLiteral("page-7.png"));
    QCOMPARE(p.status(), QStringLiteral("Сохранено: %1").arg(png));
    QVERIFY(!QImage(png).isNull());

    const QString out = QString::fromStdString(dir.file("pages"));
    QDir().mkpath(out);
    {
      ModalAnswerer answer({chooseFile(out)});
      fileEntry(w, QStringLiteral("Экспорт всех страниц в PNG…"))->trigger();
      QCOMPARE(answer.seen.size(), 1);
      QCOMPARE(answer.seen.at(0).title, QStringLiteral("Папка для экспорта страниц"));
    }
    QStringList expected;
    // Names of the whole export are padded to three digits, page-001 to page-012, so sorting by
    // name matches the page order.
    for (int i = 1; i <= 12; ++i) expected << QStringLiteral("page-%1.png").arg(i, 3, 10, QLatin1Char('0'));
    QCOMPARE(QDir(out).entryList(QDir::Files, QDir::Name), expected);
    QCOMPARE(QImage(out + QStringLiteral("/page-012.png")).size(), QSize(1275, 1650));
    QCOMPARE(p.status(), QStringLiteral("Экспортировано страниц: 12 → %1").arg(out));

    // A cancelled dialog writes nothing and says nothing.
    const QString before = p.status();
    {
      // Answers are used in order, one per dialog; two rejections cover the two commands triggered
      // below.
      ModalAnswerer answer({rejectDialog(), rejectDialog()});
      fileEntry(w, QStringLiteral("Экспорт всех страниц в PNG…"))->trigger();
      fileEntry(w, QStringLiteral("Экспорт страницы в PNG…"))->trigger();
      QCOMPARE(answer.seen.size(), 2);
    }
    QCOMPARE(p.status(), before);
  }

  void saveAsDialogInBothLanguages_data() {
    QTest::addColumn<int>("lang");
    QTest::newRow("ru") << 0;
    QTest::newRow("en") << 1;
  }
  void saveAsDialogInBothLanguages() {
    QFETCH(int, lang);
    LangGuard guard(lang);
    MainWindow w;
    WindowProbe p{w};
    w.openFile(threePages);
    const QString out = QString::fromStdString(dir.file(lang ? "en.pdf" : "ru.pdf"));
    QString proposed, folder;
    {
      ModalAnswerer answer({[&](QWidget* d) {
        // The dialog's starting directory is recorded before chooseFile answers and closes it.
        if (auto* dialog = qobject_cast<QFileDialog*>(d)) folder = dialog->directory().absolutePath();
        chooseFile(out, &proposed)(d);
      }});
      fileEntry(w, lang ? QStringLiteral("Save as…") : QStringLiteral("Сохранить как…"))->trigger();
      QCOMPARE(answer.seen.size(), 1);
      QCOMPARE(answer.seen.at(0).title, lang ? QStringLiteral("Save as") : QStringLiteral("Сохранить как"));
    }
    // Beside the document, under its name.
    QCOMPARE(proposed, lang ? QStringLiteral("three-copy.pdf") : QStringLiteral("three-копия.pdf"));
    QCOMPARE(folder, QFileInfo(threePages).absolutePath());
    // The status texts of saving are Russian in both languages.
    QCOMPARE(p.status(), QStringLiteral("Сохранено: %1").arg(out));
    QVERIFY(qpdfChecks(out));
  }

  void printIntoFileGivesOneImagePerPage() {
    MainWindow w;
    WindowProbe p{w};
    w.openFile(threePages);
    const QString out = QString::fromStdString(dir.file("printed.pdf"));
    w.printToFile(out);
    QCOMPARE(p.status(), QStringLiteral("Напечатано в файл: %1").arg(out));
    QVERIFY(qpdfChecks(out));
    const QJsonArray pages = qpdfPages(out);
    QCOMPARE(pages.size(), 3);
    // Each printed page holds exactly one image, so printing into a file draws every page as a
    // picture instead of copying its content.
    for (const QJsonValue& page : pages) QCOMPARE(page.toObject().value(QStringLiteral("images")).toArray().size(), 1);
  }

  void printReplacesAnExistingFileKeepingItsMode() {
    const QString out = writeTestFile(dir, "replaced.pdf", "old text");
    // 0640 stands for owner read and write plus group read; the file starts as plain text, not a
    // PDF.
    QVERIFY(QFile::setPermissions(out, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup));
    MainWindow w;
    w.openFile(threePages);
    w.printToFile(out);
    QCOMPARE(qpdfPages(out).size(), 3);
    struct stat st {};
    QCOMPARE(::stat(QFile::encodeName(out).constData(), &st), 0);
    // Masking with 0777 drops the file-type bits, so only the permissions are compared: the new
    // PDF keeps the old file's 0640.
    QCOMPARE(st.st_mode & 0777, 0640u);
  }

  // A page too large to draw (14,400 points a side) leaves its sheet empty; the other pages are
  // printed and the status names the page that failed.
  void printSkipsAPageThatCannotBeDrawn_data() {
    QTest::addColumn<QList<int>>("huge");  // 1-based
    QTest::addColumn<QString>("says");
    QTest::newRow("the middle page") << QList<int>{2} << QStringLiteral("; страница 2 не нарисована, её лист пуст");
    QTest::newRow("first and last") << QList<int>{1, 3}
                                    << QStringLiteral("; страницы 1, 3 не нарисованы, их листы пусты");
  }
  void printSkipsAPageThatCannotBeDrawn() {
    QFETCH(QList<int>, huge);
    QFETCH(QString, says);
    std::vector<PageSpec> specs(3);
    for (int p = 0; p < 3; ++p) {
      specs[size_t(p)].content = "0 0 0 rg 10 10 100 100 re f";
      // p is zero-based while huge lists one-based pages, hence p + 1; each page draws a black
      // square so that a sheet that was drawn has an image.
      if (huge.contains(p + 1)) specs[size_t(p)].width = specs[size_t(p)].height = 14400;
    }
    const QString doc = writeTestFile(dir, "huge.pdf", make_pdf(specs));
    MainWindow w;
    WindowProbe p{w};
    w.openFile(doc);
    const QString out = QString::fromStdString(dir.file("huge-printed.pdf"));
    // Removed first so that each row writes a new file rather than replacing the output of the
    // previous row.
    QFile::remove(out);
    w.printToFile(out);
    // The suffix names the pages that failed, singular for one page and plural for several, as the
    // two rows show.
    QCOMPARE(p.status(), QStringLiteral("Напечатано в файл: %1").arg(out) + says);
    QVERIFY(qpdfChecks(out));
    const QJsonArray pages = qpdfPages(out);
    QCOMPARE(pages.size(), 3);
    for (int i = 0; i < 3; ++i)
      QCOMPARE(pages[i].toObject().value(QStringLiteral("images")).toArray().size(), huge.contains(i + 1) ? 0 : 1);
  }

  void printFailuresSaySo_data() {
    QTest::addColumn<QString>("target");
    QTest::addColumn<int>("lang");
    QTest::addColumn<int>("error");
    QTest::newRow("a folder") << QStringLiteral("folder") << 0 << EISDIR;
    QTest::newRow("in a missing folder") << QStringLiteral("missing/out.pdf") << 0 << ENOENT;
    // Unlike the save statuses, the print failure prefix follows the interface language; the
    // system's cause is appended in both languages.
    QTest::newRow("a folder, English") << QStringLiteral("folder") << 1 << EISDIR;
  }
  void printFailuresSaySo() {
    QFETCH(QString, target);
    QFETCH(int, lang);
    QFETCH(int, error);
    LangGuard guard(lang);
    QDir(QString::fromStdString(dir.path())).mkpath(QStringLiteral("folder"));
    MainWindow w;
    WindowProbe p{w};
    w.openFile(threePages);
    w.printToFile(QString::fromStdString(dir.path()) + QLatin1Char('/') + target);
    QCOMPARE(p.status(), (lang ? QStringLiteral("Printing failed: ") : QStringLiteral("Не удалось напечатать: ")) +
                             QString::fromLocal8Bit(std::strerror(error)));
    QVERIFY(QFileInfo(QString::fromStdString(dir.path()) + QStringLiteral("/folder")).isDir());
  }

  void printedPageIsCentredAndScaledToTheSheet() {
    MainWindow w;
    w.openFile(landscape);
    const QString out = QString::fromStdString(dir.file("centred.pdf"));
    w.printToFile(out);
    // The sheet is drawn at only 36 dpi, which is enough for margins measured in whole pixels.
    const QImage sheet = rasterize(out, dir, 36);
    QVERIFY(!sheet.isNull());
    QVERIFY(sheet.height() > sheet.width());  // the printer's default paper is portrait
    const QRect ink = darkBox(sheet);
    QVERIFY(!ink.isEmpty());
    // The landscape page fills the printable width and sits in the middle of the height.
    const int left = ink.left(), right = sheet.width() - 1 - ink.right();
    const int top = ink.top(), bottom = sheet.height() - 1 - ink.bottom();
    // Left and right margins, and top and bottom margins, may differ by at most one pixel, so the
    // page is centred in both directions.
    QVERIFY2(qAbs(left - right) <= 1, qPrintable(QStringLiteral("%1 %2").arg(left).arg(right)));
    QVERIFY2(qAbs(top - bottom) <= 1, qPrintable(QStringLiteral("%1 %2").arg(top).arg(bottom)));
    // Vertical margins much larger than horizontal ones show that the landscape page is scaled to
    // the sheet's width, not its height.
    QVERIFY(top > left + 50);
    // The ink must keep the page's proportions, 792/612 ≈ 1.294, to within 0.03, so the page is
    // scaled without being stretched.
    QVERIFY(qAbs(double(ink.width()) / ink.height() - 792.0 / 612.0) < 0.03);
  }

  void commandLineWritesEachOutput() {
    MainWindow w;
    const QString out = QString::fromStdString(dir.file("cl-saved.pdf"));
    const QString printed = QString::fromStdString(dir.file("cl-printed.pdf"));
    const QString png = QString::fromStdString(dir.file("cl-page.png"));
    quorvel::desktop::runCommandLine(
        w, {"--export", png, "--print", printed, threePages, "--find", "two", "--save", out});
    // The search for "two" may still be running when runCommandLine returns; the wait is bounded
    // so a search that never finishes fails the test instead of hanging it.
    if (w.currentView()->searchRunning()) {
      QSignalSpy searched(w.currentView(), &PdfView::searchFinished);
      QVERIFY(searched.wait(time_bound_ms(20000)));
    }
    QCOMPARE(qpdfPages(out).size(), 3);
    QCOMPARE(qpdfPages(printed).size(), 3);
    QCOMPARE(QImage(png).size(), QSize(1275, 1650));
    // One match among the three pages, and it is the current one.
    QCOMPARE(w.findChild<QLabel*>(QStringLiteral("searchLabel"))->text(), QStringLiteral("1 / 1"));
  }

  void printDialogCancelledPrintsNothing() {
    MainWindow w;
    WindowProbe p{w};
    w.openFile(threePages);
    const QString before = p.status();
    // The single rejection answers the print dialog, so nothing is printed and the status stays as
    // it was after opening.
    ModalAnswerer answer({rejectDialog()});
    fileEntry(w, QStringLiteral("Печать…"))->trigger();
    QCOMPARE(answer.seen.size(), 1);
    QCOMPARE(answer.seen.at(0).title, QStringLiteral("Печать"));
    QCOMPARE(p.status(), before);
  }
};

QTEST_MAIN(MainWindowSaveTest)
#include "test_mainwindow_save.moc"
