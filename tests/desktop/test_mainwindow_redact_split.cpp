// Page ranges and parts by bookmarks, and the command line that also writes a redacted copy:
// what the files hold, what the window says, and what it refuses to write. The redaction itself
// is tested on its tool (test_redaction_tool.cpp).
#include <QDir>
#include <QFileInfo>
#include <QStatusBar>
#include <QtTest>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "ForwardingDocument.h"
#include "desktop/window/MainWindowCommandLine.h"
#include "lang_guard.h"
#include "test_mainwindow_support.h"

using quorvel::desktop::MainWindow;
using quorvel::desktop::PdfView;
using namespace quorvel::test;

namespace {

using PartCounts = std::map<QString, int>;
using Marks = std::vector<std::pair<std::string, int>>;

// Runs qpdf --show-npages and parses its output with std::stoi, which ignores the trailing
// newline. A nonzero exit gives -1, so a missing or unreadable file never matches a real page
// count.
int qpdfPageCount(const QString& path) {
  std::string out;
  if (run_program({"qpdf", "--show-npages", path.toStdString()}, &out) != 0) return -1;
  return std::stoi(out);
}

// True only when qpdf --check exits with 0; written ranges and parts are judged well-formed by
// this alone.
bool qpdfChecks(const QString& path) { return run_program({"qpdf", "--check", path.toStdString()}) == 0; }

// Every PDF of a folder with its page count.
PartCounts partsIn(const QString& dir) {
  // Keyed by file name, so comparing with an expected map checks names and counts together,
  // whatever the directory order. A file that fails the check is stored as -1, and a folder with
  // no PDF gives an empty map.
  PartCounts parts;
  for (const QFileInfo& f : QDir(dir).entryInfoList({QStringLiteral("*.pdf")}, QDir::Files))
    parts[f.fileName()] = qpdfChecks(f.absoluteFilePath()) ? qpdfPageCount(f.absoluteFilePath()) : -1;
  return parts;
}

// Joins every text run of the page, each followed by a newline, so a page with the single run
// "page 4" yields "page 4\n".
std::string pageText(quorvel::IDocument& doc, int page) {
  std::string text;
  for (const quorvel::TextRun& run : doc.extract_text(page).runs) text += run.text + "\n";
  return text;
}

// A document of numbered text pages ("page 1" …) with top-level bookmarks on the given
// zero-based pages.
std::string bookmarkedPdf(int pages, const std::vector<std::pair<std::string, int>>& marks) {
  // Object numbers the references assume: 1 catalog, 2 page tree, 3 outline root, 4 font, then one
  // object per bookmark from 5, then two per page from firstPage (the page and its content
  // stream). With three marks and ten pages the items are 5 to 7, zero-based page i is object 8 +
  // 2i and its content 9 + 2i, so page index 5 is object 18.
  const int m = static_cast<int>(marks.size());
  const int firstItem = 5, firstPage = firstItem + m;
  std::vector<std::string> objs;
  std::string kids;
  for (int i = 0; i < pages; ++i) kids += std::to_string(firstPage + 2 * i) + " 0 R ";
  objs.push_back("<< /Type /Catalog /Pages 2 0 R /Outlines 3 0 R /PageMode /UseOutlines >>");
  objs.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>");
  // /First and /Last name the first and last bookmark objects, and /Count holds how many there
  // are.
  objs.push_back("<< /Type /Outlines /First " + std::to_string(firstItem) + " 0 R /Last " +
                 std::to_string(firstItem + m - 1) + " 0 R /Count " + std::to_string(m) + " >>");
  objs.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  for (int k = 0; k < m; ++k) {
    std::string item = "<< /Title " + pdf_literal(marks[k].first) + " /Parent 3 0 R";
    // Prev and Next chain the items as siblings in the order given; the first has no Prev and the
    // last has no Next.
    if (k > 0) item += " /Prev " + std::to_string(firstItem + k - 1) + " 0 R";
    if (k + 1 < m) item += " /Next " + std::to_string(firstItem + k + 1) + " 0 R";
    // The destination is the page object of the mark's zero-based page; for example, page 3 with
    // three marks is object 8 + 6 = 14.
    item += " /Dest [" + std::to_string(firstPage + 2 * marks[k].second) + " 0 R /Fit] >>";
    objs.push_back(item);
  }
  for (int i = 0; i < pages; ++i) {
    // The label is one-based, so zero-based page i reads "page i+1" when its text is extracted.
    const std::string content = "BT /F1 12 Tf 72 720 Td (page " + std::to_string(i + 1) + ") Tj ET";
    objs.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 4 0 R >> >> "
                   "/Contents " + std::to_string(firstPage + 2 * i + 1) + " 0 R >>");
    // /Length counts only the content bytes; the newlines around them belong to the stream and
    // endstream keywords.
    objs.push_back("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
  }
  return build_pdf(objs);
}

}  // namespace

// Registers these types with the meta-type system, so they can serve as QTest data columns and be
// read back by QFETCH.
Q_DECLARE_METATYPE(std::vector<quorvel::OutlineItem>)
Q_DECLARE_METATYPE(Marks)
Q_DECLARE_METATYPE(PartCounts)

class MainWindowRedactSplitTest : public QObject {
  Q_OBJECT

  TempDir dir;
  // Shared by fresh and input, so every name made in the temporary folder is distinct, also across
  // test functions.
  int serial = 0;

  // Only builds a path and creates nothing; with an empty extension the result names a folder that
  // the split itself has to make.
  QString fresh(const char* ext) {
    return QString::fromStdString(dir.path()) + QStringLiteral("/out%1%2").arg(++serial).arg(QLatin1String(ext));
  }
  QString input(const std::string& pdf) { return writeTestFile(dir, QStringLiteral("in%1.pdf").arg(++serial), pdf); }

 private slots:
  // A QSettings built without arguments resolves its location from these names, so they are set
  // once before any window exists.
  void initTestCase() {
    QCoreApplication::setOrganizationName(QStringLiteral("Quorvel"));
    QCoreApplication::setApplicationName(QStringLiteral("PDF Dodiru Quorvel"));
  }

  void rangeIsWrittenOrRefused() {
    MainWindow w;
    WindowProbe probe{w};
    // Six pages without bookmarks; saveRangeTo(out, 1, 4) takes both ends inclusively, giving four
    // pages.
    w.openFile(input(bookmarkedPdf(6, {})));
    const QString out = fresh(".pdf");
    w.saveRangeTo(out, 1, 4);
    QCOMPARE(probe.status(), QStringLiteral("Сохранён диапазон страниц: %1").arg(out));
    QVERIFY(qpdfChecks(out));
    QCOMPARE(qpdfPageCount(out), 4);
    // Writing a range leaves the open document as it was: the view still has all six pages.
    QCOMPARE(probe.view(0)->pageCount(), 6);

    // Each pair is refused: reversed ends, a negative first page, and seven pages asked of six.
    // For each, the status reports the refusal and no file appears.
    for (auto [first, last] : {std::pair{4, 1}, std::pair{-1, 2}, std::pair{0, 6}}) {
      const QString refused = fresh(".pdf");
      w.saveRangeTo(refused, first, last);
      QCOMPARE(probe.status(), QStringLiteral("Не удалось сохранить диапазон"));
      QVERIFY(!QFileInfo::exists(refused));
    }
  }

  void bookmarksOfTheFileGiveOnePartEach() {
    // With LangGuard given 1, the window speaks English in this scope, which the status text
    // compared below assumes.
    LangGuard en(1);
    MainWindow w;
    WindowProbe probe{w};
    // Bookmarks on zero-based pages 0, 3 and 8 of ten cut pages 0–2, 3–7 and 8–9, hence 3, 5 and 2
    // pages. Each name is a two-digit position, then the title with ':' and '/' turned into '_'.
    w.openFile(input(bookmarkedPdf(10, {{"Intro", 0}, {"Part: A/B", 3}, {"Appendix", 8}})));
    // Neither this folder nor its parent exists yet, so the split has to create both.
    const QString parts = fresh("") + QStringLiteral("/nested/parts");
    w.splitByBookmarksTo(parts);
    QCOMPARE(partsIn(parts), (PartCounts{{"01_Intro.pdf", 3}, {"02_Part_ A_B.pdf", 5}, {"03_Appendix.pdf", 2}}));
    QCOMPARE(probe.status(), QStringLiteral("Split by bookmarks: 3 files → %1").arg(parts));
    // Each part starts with its bookmark's page.
    MainWindow check;
    check.openFile(parts + QStringLiteral("/02_Part_ A_B.pdf"));
    // A second window opens the written part, so the text is read from the file on disk and not
    // from the first window's document.
    QCOMPARE(pageText(*WindowProbe{check}.view(0)->doc, 0), std::string("page 4\n"));
  }

  // Parts that cannot be written are counted as such; a run that writes none says it failed.
  void failedPartsAreCounted_data() {
    // Columns: the bookmarks, the PDFs expected in the folder with their page counts, and the
    // status with %1 for the folder. In the first row the part holding page index 5 is missing,
    // yet End keeps number 03, because numbers follow bookmark positions, not written files.
    QTest::addColumn<Marks>("marks");
    QTest::addColumn<PartCounts>("parts");
    QTest::addColumn<QString>("status");
    // Page 6 (index 5) of ten cannot be read.
    QTest::newRow("one part of three holds the page")
        << Marks{{"Intro", 0}, {"Middle", 3}, {"End", 8}}
        << PartCounts{{"01_Intro.pdf", 3}, {"03_End.pdf", 2}}
        << QStringLiteral("Split by bookmarks: 2 files, not written: 1 → %1: page 6 cannot be read");
    // With one bookmark the unreadable page lies in the only part, so nothing is written, and the
    // status becomes a failure that still names the page.
    QTest::newRow("the only part holds it")
        << Marks{{"All", 0}} << PartCounts{}
        << QStringLiteral("Could not split by bookmarks: no part was written → %1: page 6 cannot be read");
  }
  void failedPartsAreCounted() {
    QFETCH(Marks, marks);
    QFETCH(PartCounts, parts);
    QFETCH(QString, status);
    LangGuard en(1);
    // Page i of bookmarkedPdf is object 5 + bookmarks + 2i.
    const std::string damaged = break_object(bookmarkedPdf(10, marks), 5 + static_cast<int>(marks.size()) + 10, true);
    // For three marks the damaged object is 5 + 3 + 10 = 18 and for one mark 16, page index 5 in
    // both.
    QVERIFY(!damaged.empty());
    MainWindow w;
    WindowProbe probe{w};
    w.openFile(input(damaged));
    // The damage does not stop the document from opening with all ten pages; it shows only when
    // the split reads that page.
    QCOMPARE(probe.view(0)->pageCount(), 10);
    const QString folder = fresh("");
    w.splitByBookmarksTo(folder);
    QCOMPARE(partsIn(folder), parts);
    QCOMPARE(probe.status(), status.arg(folder));
  }

  void partNamesAndNumbers_data() {
    // Columns: the outline the document is made to report, the expected parts, and the file count
    // the status should name, or -1 when the window should say there is nothing to split by.
    QTest::addColumn<std::vector<quorvel::OutlineItem>>("outline");
    QTest::addColumn<PartCounts>("parts");
    QTest::addColumn<int>("written");
    using Item = quorvel::OutlineItem;
    // A title of only spaces falls back to "section", while "/ /" keeps its space and turns each
    // '/' into '_'. With four pages, marks on 0 and 2 give two pages each.
    QTest::newRow("blank titles")
        << std::vector<Item>{{"   ", 0, {}}, {"/ /", 2, {}}} << PartCounts{{"01_section.pdf", 2}, {"02__ _.pdf", 2}} << 2;
    // The items are put in page order, keeping A before B on page 0. Only the later one, B, makes
    // a part, numbered 02 after the skipped A, and C on page 2 is 03.
    QTest::newRow("two bookmarks on one page keep their order; the first is skipped")
        << std::vector<Item>{{"C", 2, {}}, {"A", 0, {}}, {"B", 0, {}}}
        << PartCounts{{"02_B.pdf", 2}, {"03_C.pdf", 2}} << 2;
    // With four pages, -1 and 4 lie outside and get no number. X on page 1 takes pages 1–2 and
    // child holder takes page 3; page 0 belongs to no part, and the child on page 2 does not cut
    // X.
    QTest::newRow("pages outside the document are ignored and not numbered")
        << std::vector<Item>{{"none", -1, {}}, {"far", 4, {}}, {"X", 1, {}}, {"child holder", 3, {{"child", 2, {}}}}}
        << PartCounts{{"01_X.pdf", 2}, {"02_child holder.pdf", 1}} << 2;
    const std::string emoji = "\xF0\x9F\x98\x80";  // one character, two UTF-16 units
    // Eighty 'L' become sixty. In the second title the sixtieth UTF-16 unit is the first half of
    // the emoji, so the cut falls after the 59 'e' and the rest is dropped.
    QTest::newRow("long titles are cut at 60, never inside a character")
        << std::vector<Item>{{std::string(80, 'L'), 0, {}}, {std::string(59, 'e') + emoji + "tail", 2, {}}}
        << PartCounts{{"01_" + QString(60, QLatin1Char('L')) + ".pdf", 2},
                      {"02_" + QString(59, QLatin1Char('e')) + ".pdf", 2}}
        << 2;
    QTest::newRow("no usable bookmarks") << std::vector<Item>{{"none", -1, {}}} << PartCounts{} << -1;
  }
  void partNamesAndNumbers() {
    QFETCH(std::vector<quorvel::OutlineItem>, outline);
    QFETCH(PartCounts, parts);
    QFETCH(int, written);
    LangGuard en(1);
    MainWindow w;
    WindowProbe probe{w};
    w.openFile(input(bookmarkedPdf(4, {})));
    PdfView* view = probe.view(0);
    // The view's document is wrapped in a ForwardingDocument whose outline is the row's items and
    // which counts range requests. It goes back into the view, so the split runs against it.
    auto doc = std::make_unique<ForwardingDocument>(std::move(view->doc));
    doc->outlineOverride = outline;
    // The raw pointer is taken before the unique_ptr moves into the view, which owns the object
    // from then on.
    ForwardingDocument* forwarding = doc.get();
    view->doc = std::move(doc);
    const QString folder = fresh("");
    w.splitByBookmarksTo(folder);
    QVERIFY(QFileInfo(folder).isDir());  // made also when nothing is written into it
    QCOMPARE(partsIn(folder), parts);
    // All parts from one reading of the document.
    QCOMPARE(forwarding->singleRanges, 0);
    // Every part comes from one batch call and none from single ranges; when no bookmark is
    // usable, no batch is asked for either.
    QCOMPARE(forwarding->rangeBatches, written < 0 ? 0 : 1);
    QCOMPARE(probe.status(), written < 0 ? QStringLiteral("The document has no bookmarks to split by")
                                         : QStringLiteral("Split by bookmarks: %1 files → %2").arg(written).arg(folder));
  }

  // The arguments are the document, then --split with first page, last page and output,
  // --split-bookmarks with a folder, and --redact-pii with an output. Pages 2 to 5 give four
  // pages.
  void commandLineWritesRangePartsAndRedactedCopy() {
    MainWindow w;
    const QString doc = input(bookmarkedPdf(10, {{"Intro", 0}, {"Part: A/B", 3}, {"Appendix", 8}}));
    const QString range = fresh(".pdf"), parts = fresh(""), redacted = fresh(".pdf");
    quorvel::desktop::runCommandLine(
        w, {doc, "--split", "2", "5", range, "--split-bookmarks", parts, "--redact-pii", redacted});
    QVERIFY(qpdfChecks(range));
    QCOMPARE(qpdfPageCount(range), 4);
    QCOMPARE(partsIn(parts).size(), size_t{3});
    // Numbered pages hold no personal data: no copy is written.
    QVERIFY(!QFileInfo::exists(redacted));
  }
};

// QTEST_MAIN supplies main(). The .moc include that follows is needed because the Q_OBJECT class
// is declared in this .cpp.
QTEST_MAIN(MainWindowRedactSplitTest)
#include "test_mainwindow_redact_split.moc"
