// Version compare, data extraction and XFDF: what the dock, the dialog and the files show,
// what is kept for the AI summary, and what a failure leaves behind.
#include <QSettings>
#include <QSplitter>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QUuid>
#include <QXmlStreamReader>
#include <QtTest>

#include <functional>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "desktop/ai/AiPanel.h"
#include "desktop/tools/CompareHtml.h"
#include "desktop/tools/EntityCsv.h"
#include "core/xfdf.h"
#include "lang_guard.h"
#include "recording_server.h"
#include "test_mainwindow_support.h"

using quorvel::desktop::MainWindow;
using quorvel::desktop::PdfView;
using namespace quorvel::test;
namespace annot = quorvel::annot;
namespace diff = quorvel::diff;
using Answers = std::deque<ModalAnswerer::Answer>;

namespace {

// One page per entry, each entry's lines drawn one under the other.
std::string linesPdf(const std::vector<std::vector<std::string>>& pages, const std::string& extra = "") {
  // Each page's content stream sets the font to F1 at 12 points with a leading of 14, starts at
  // (72, 720) and moves down one leading after each line, so the lines sit at y = 720, 706, 692
  // and so on; the same extra dictionary text, such as a crop box, is given to every page.
  std::vector<PageSpec> specs;
  for (const auto& lines : pages) {
    PageSpec p;
    p.content = "BT /F1 12 Tf 14 TL 72 720 Td";
    for (const std::string& l : lines) p.content += " " + pdf_literal(l) + " Tj T*";
    p.content += " ET";
    p.extra = extra;
    specs.push_back(p);
  }
  return make_pdf(specs);
}

// The dock's log is found by its object name "aiLog" among the AI panel's children; every chat
// check in this test reads its plain text.
QTextBrowser* chat(MainWindow& w) { return aiPanelOf(w)->findChild<QTextBrowser*>(QStringLiteral("aiLog")); }

// A page diff of `changed` removed lines followed by `same` unchanged ones.
diff::PageDiff pageOf(int page, int changed, int same) {
  // Kind 0 lines are the unchanged ones, and kind 2 lines are the ones counted in removed; the
  // page is marked changed only when at least one line was removed.
  diff::PageDiff d;
  d.page = page;
  for (int i = 0; i < changed; ++i) d.lines.push_back({2, "old " + std::to_string(i)});
  for (int i = 0; i < same; ++i) d.lines.push_back({0, "same " + std::to_string(i)});
  d.removed = changed;
  d.changed = changed > 0;
  return d;
}

// An unreadable file gives an empty string, so a later contains or compare check fails instead of
// the test stopping.
QString readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

}  // namespace

class CompareExtractTest : public QObject {
  Q_OBJECT

  TempDir dir;
  // The settings and data of every window built here go into this throwaway folder, through the
  // XDG variables set below.
  QTemporaryDir config;
  QString v1, v2, same, longer, encrypted, garbage;

  QString path(const char* name) const { return QString::fromStdString(dir.file(name)); }

 private slots:
  void initTestCase() {
    // These variables are set before any QSettings object exists, so the provider value written
    // below and everything the windows save land in the temporary folder.
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    qputenv("XDG_DATA_HOME", config.path().toUtf8());
    QCoreApplication::setOrganizationName(QStringLiteral("Quorvel"));
    QCoreApplication::setApplicationName(QStringLiteral("PDF Dodiru Quorvel"));
    QSettings().setValue(QStringLiteral("ai/provider"), QStringLiteral("stub"));
    // v1 and same hold identical text; v2 changes only the second line of page 1, to text with
    // markup characters; longer adds a third page; locked.pdf needs a password; garbage.pdf is not
    // a PDF.
    v1 = writeTestFile(dir, "v1.pdf", linesPdf({{"alpha", "beta"}, {"gamma"}}));
    same = writeTestFile(dir, "same.pdf", linesPdf({{"alpha", "beta"}, {"gamma"}}));
    v2 = writeTestFile(dir, "v2.pdf", linesPdf({{"alpha", "a < b & c"}, {"gamma"}}));
    longer = writeTestFile(dir, "longer.pdf", linesPdf({{"alpha", "beta"}, {"gamma"}, {"extra page"}}));
    encrypted = writeTestFile(dir, "locked.pdf", qpdf_encrypt(linesPdf({{"alpha"}}), "secret", "owner", 256));
    garbage = writeTestFile(dir, "garbage.pdf", "not a pdf at all");
  }

  // The language is reset to 0 before each test, because the statuses and chat lines compared here
  // are the Russian ones.
  void init() { quorvel::desktop::g_lang = 0; }

  // The report and the side-by-side columns: line limits with one ellipsis row, markup in the
  // text shown literally, unchanged pages left out, the kept text uncapped.
  void presentationsCapAndEscape() {
    // Each case gives the size of page 1's diff and what each presentation must show for it. The
    // report lists only changed lines, at most 40, and the columns list every line, at most 300.
    struct Case {
      int changed, same;
      int reportRows, sideRows;  // rows shown besides the ellipsis
      bool reportCut, sideCut;
    };
    // Worked limits: 41 removed lines give 40 report rows plus one ellipsis, while all 41 fit the
    // columns; 10 + 290 = 300 column rows fit exactly, and 10 + 291 = 301 gives 300 rows plus an
    // ellipsis.
    const Case cases[] = {{40, 0, 40, 40, false, false},
                          {41, 0, 40, 41, true, false},
                          {10, 290, 10, 300, false, false},
                          {10, 291, 10, 300, false, true}};
    const QString ellipsis = QStringLiteral("<div style='color:#9aa0b8'>…</div>");
    for (const Case& c : cases) {
      // Page 0 has only unchanged lines, so it must appear in neither presentation, as checked at
      // the end of the loop.
      const std::vector<diff::PageDiff> diffs{pageOf(0, 0, 3), pageOf(1, c.changed, c.same)};
      const auto report = quorvel::desktop::compareReport(diffs);
      QCOMPARE(report.html.count(QStringLiteral("text-decoration:line-through'>− old")), c.reportRows);
      QCOMPARE(report.html.count(ellipsis), c.reportCut ? 1 : 0);
      // The kept diff text is not capped: all 41 removed lines are there in the 41-line case.
      QCOMPARE(report.diffText.count(QStringLiteral("- old")), c.changed);
      // The page index 1 is shown as page 2, since page labels count from one.
      QVERIFY(report.diffText.startsWith(QStringLiteral("[стр. 2]\n- old 0\n")));
      QCOMPARE(report.changedPages, 1);
      const auto side = quorvel::desktop::sideBySide(diffs);
      QCOMPARE(side.changedPages, QList<int>{2});
      // The arithmetic assumes two divs in each column that are not rows, plus one more for the
      // ellipsis when the column is cut.
      QCOMPARE(side.left.count(QStringLiteral("<div")) - 2 - (c.sideCut ? 1 : 0), c.sideRows);
      // Both columns hold the same number of divs, so the left and right rows stay aligned.
      QCOMPARE(side.right.count(QStringLiteral("<div")), side.left.count(QStringLiteral("<div")));
      QCOMPARE(side.left.count(ellipsis), c.sideCut ? 1 : 0);
      QCOMPARE(side.right.count(ellipsis), c.sideCut ? 1 : 0);
      QVERIFY(!side.left.contains(QStringLiteral("стр. 1<")));
    }
    // One added line and one unchanged line, both with characters that are special in HTML: the
    // HTML must escape them, and the kept text must keep them as they are.
    diff::PageDiff markup;
    markup.lines = {{1, "a < b & c"}, {0, "<b>x</b>"}};
    markup.added = 1;
    markup.changed = true;
    const auto report = quorvel::desktop::compareReport({markup});
    const auto side = quorvel::desktop::sideBySide({markup});
    for (const QString& html : {report.html, side.right}) QVERIFY2(html.contains(QStringLiteral("a &lt; b &amp; c")), qPrintable(html));
    for (const QString& html : {side.left, side.right}) QVERIFY(html.contains(QStringLiteral("&lt;b&gt;x&lt;/b&gt;")));
    // Rendering the report through QTextDocument shows that the escaped text appears to the reader
    // as the original characters.
    QTextDocument shown;
    shown.setHtml(report.html);
    QVERIFY(shown.toPlainText().contains(QStringLiteral("+ a < b & c")));
    QCOMPARE(report.diffText, QStringLiteral("[стр. 1]\n+ a < b & c\n"));
  }

  // Compares through the window: identical versions, a real change, extra pages, and every
  // failure leaving nothing to sum up, so that no earlier diff is passed off as this one's.
  void compareInTheDock() {
    // Three answers are queued, but only one summary request may arrive in this test, so the later
    // counts prove that no other call was made.
    RecordingServer server;
    for (int i = 0; i < 3; ++i) server.queue({200, R"({"answer":"ok"})", {}});
    // The backend address is set before the window is built.
    qputenv("QUORVEL_BACKEND", server.base().toUtf8());
    MainWindow w;
    WindowProbe p{w};
    w.openFile(v1);
    QVERIFY(w.currentView());

    // Identical: the grey row, an empty kept diff (the summary has nothing to send).
    {
      // The answerer picks the file in the compare dialog; its scope ends before the checks, so it
      // cannot answer a later dialog.
      ModalAnswerer a(Answers{chooseFile(same)});
      w.compareWithDialog();
    }
    // The status gives the number of changed pages, the added and removed line counts, and the
    // other file's name.
    QCOMPARE(p.status(), QStringLiteral("Сравнение: 0 изм. стр., +0 / −0 строк (same.pdf)"));
    QVERIFY(chat(w)->toPlainText().contains(QStringLiteral("Различий не найдено.")));
    QVERIFY(chat(w)->toPlainText().endsWith(QStringLiteral("Изменений для резюме нет.")));
    QCOMPARE(server.requests.size(), 0);

    // A change with markup characters: shown literally, kept, and sent for the summary.
    {
      ModalAnswerer a(Answers{chooseFile(v2)});
      w.compareWithDialog();
    }
    QCOMPARE(p.status(), QStringLiteral("Сравнение: 1 изм. стр., +1 / −1 строк (v2.pdf)"));
    QVERIFY(chat(w)->toPlainText().contains(QStringLiteral("+ a < b & c")));
    QVERIFY(chat(w)->toPlainText().contains(QStringLiteral("− beta")));
    // A compare that finds changes sends its summary request on its own; the wait allows up to 20
    // seconds.
    QVERIFY(QTest::qWaitFor([&] { return server.requests.size() == 1; }, 20000));
    // The request body is JSON, so the page label's newline appears escaped. The kept diff uses an
    // ASCII hyphen where the chat shows a minus sign.
    QVERIFY(server.requests[0].body.contains("[стр. 1]\\n"));
    QVERIFY(server.requests[0].body.contains("- beta"));
    QVERIFY(QTest::qWaitFor([&] { return chat(w)->toPlainText().endsWith(QStringLiteral("Резюме изменений: ok")); }, 20000));

    // Failures: the message, then the summary that has nothing to sum up, and no AI call.
    struct Failure {
      QString file, status;
    };
    // A missing file fails when it is opened; the locked and the garbage file both fail at
    // parsing, and share one message.
    const Failure failures[] = {
        {path("missing.pdf"), QStringLiteral("Не удалось открыть: ") + path("missing.pdf")},
        {encrypted, QStringLiteral("Не удалось разобрать PDF для сравнения (защищён?)")},
        {garbage, QStringLiteral("Не удалось разобрать PDF для сравнения (защищён?)")},
    };
    for (const Failure& f : failures) {
      const QString before = chat(w)->toPlainText();
      {
        ModalAnswerer a(Answers{chooseFile(f.file, nullptr, true)});
        w.compareWithDialog();
      }
      QCOMPARE(p.status(), f.status);
      // An exact match shows that each failure adds only the line saying there is nothing to
      // summarise, and that it drops the diff kept from v2.
      QCOMPARE(chat(w)->toPlainText(), before + QStringLiteral("\nTavi AI: Изменений для резюме нет."));
    }
    // An explicit summary after the failures still finds nothing, and the request count stays at
    // one.
    w.summarizeLastDiff();
    QVERIFY(chat(w)->toPlainText().endsWith(QStringLiteral("Изменений для резюме нет.")));
    QCOMPARE(server.requests.size(), 1);

    // The other version's extra page counts as changed, its text on the other side.
    QVERIFY(w.compareWith(longer));
    QCOMPARE(p.status(), QStringLiteral("Сравнение: 1 изм. стр., +1 / −0 строк (longer.pdf)"));
    QVERIFY(chat(w)->toPlainText().contains(QStringLiteral("+ extra page")));
    QCOMPARE(server.requests.size(), 1);
  }

  // Every compare keeps the diff it made, whichever presentation it ends in, and one that made
  // none leaves nothing to sum up: a summary never describes an earlier compare.
  void everyCompareKeepsItsDiff() {
    RecordingServer server;
    for (int i = 0; i < 3; ++i) server.queue({200, R"({"answer":"ok"})", {}});
    qputenv("QUORVEL_BACKEND", server.base().toUtf8());
    // Three ways to compare: directly, through the side-by-side dialog answered by rejecting it,
    // and by writing an HTML report.
    const std::function<void(MainWindow&, const QString&)> compares[] = {
        [](MainWindow& w, const QString& other) { w.compareWith(other); },
        [](MainWindow& w, const QString& other) {
          ModalAnswerer a(Answers{rejectDialog()});
          w.showVisualDiff(other);
        },
        [this](MainWindow& w, const QString& other) { w.compareToHtml(other, path("kept.html")); },
    };
    // One server serves all three windows, so after round i it has received i + 1 requests.
    for (int i = 0; i < 3; ++i) {
      MainWindow w;
      w.openFile(v1);
      compares[i](w, v2);
      w.summarizeLastDiff();
      QVERIFY(QTest::qWaitFor([&] { return server.requests.size() == i + 1; }, 20000));
      QVERIFY2(server.requests[i].body.contains("- beta"), qPrintable(QString::number(i)));
      // The second compare fails on the locked file; the summary that follows must not fall back
      // to the v2 diff, so no request is added.
      compares[i](w, encrypted);
      w.summarizeLastDiff();
      QVERIFY2(chat(w)->toPlainText().endsWith(QStringLiteral("Изменений для резюме нет.")), qPrintable(QString::number(i)));
      QCOMPARE(server.requests.size(), i + 1);
    }
  }

  void sideBySideDialog() {
    MainWindow w;
    w.openFile(v1);
    QString left, right;
    QStringList titles;
    QWidget* seen = nullptr;
    // The dialog is captured while it is open: the splitter's first browser is the current
    // document, the second the other file.
    ModalAnswerer a(Answers{[&](QWidget* d) {
      seen = d;
      if (auto* splitter = d->findChild<QSplitter*>()) {
        left = qobject_cast<QTextBrowser*>(splitter->widget(0))->toPlainText();
        right = qobject_cast<QTextBrowser*>(splitter->widget(1))->toPlainText();
      }
      for (QLabel* l : d->findChildren<QLabel*>()) titles << ModalAnswerer::shownText(l);
      // Rejecting the dialog ends its modal loop, so showVisualDiff returns and the checks below
      // can run.
      qobject_cast<QDialog*>(d)->reject();
    }});
    w.showVisualDiff(longer);
    QVERIFY(seen);
    QVERIFY2(right.contains(QStringLiteral("+ extra page")), qPrintable(left + "|" + right));
    QVERIFY(!left.contains(QStringLiteral("extra page")));
    QVERIFY(titles.contains(QStringLiteral("Текущий документ")) && titles.contains(QStringLiteral("longer.pdf")));
  }

  void htmlReport() {
    MainWindow w;
    WindowProbe p{w};
    w.openFile(v1);
    const QString out = path("report.html");
    // The return value reports the compare, not the write: it stays true when the file cannot be
    // written and is false only when the other PDF cannot be parsed.
    QVERIFY(w.compareToHtml(v2, out));
    QCOMPARE(p.status(), QStringLiteral("Отчёт сравнения сохранён: ") + out);
    const QString html = readAll(out);
    QVERIFY(html.contains(QStringLiteral("a &lt; b &amp; c")));
    QVERIFY(html.contains(QStringLiteral("v2.pdf")));

    const QString missing = path("no-such-folder") + QStringLiteral("/r.html");
    QVERIFY(w.compareToHtml(v2, missing));
    QCOMPARE(p.status(), QStringLiteral("Не удалось записать: ") + missing);
    // A failed write leaves no partial report behind.
    QVERIFY(!QFileInfo::exists(missing));
    QVERIFY(!w.compareToHtml(encrypted, out));
    QCOMPARE(p.status(), QStringLiteral("Не удалось разобрать PDF для сравнения"));
  }

  void extractionToDockAndCsv() {
    // The first address holds a double quote, which the CSV has to escape; the status counts both
    // addresses.
    const QString doc = writeTestFile(dir, "people.pdf",
                                      linesPdf({{"Mail: a\"b@example.com", "Mail: c@example.org"}}));
    MainWindow w;
    WindowProbe p{w};
    w.openFile(doc);
    w.extractData();
    QCOMPARE(p.status(), QStringLiteral("Извлечено сущностей: 2"));
    QVERIFY(chat(w)->toPlainText().contains(QStringLiteral("c@example.org")));

    const QString csv = path("data.csv");
    w.extractToCsv(csv);
    QCOMPARE(p.status(), QStringLiteral("Данные сохранены в CSV: %1 (2)").arg(csv));
    const QString text = readAll(csv);
    QVERIFY2(text.startsWith(QStringLiteral("kind,value\nEmail,\"")), qPrintable(text));
    // Three line breaks mean a header and two rows, each row ending with a newline.
    QCOMPARE(text.count(QLatin1Char('\n')), 3);
    QVERIFY(text.contains(QStringLiteral("Email,\"c@example.org\"\n")));

    const QString bad = path("no-such-folder") + QStringLiteral("/d.csv");
    w.extractToCsv(bad);
    QCOMPARE(p.status(), QStringLiteral("Не удалось записать: ") + bad);
  }

  // Every page is read, not a head of the text: eight pages of some 3,000 characters each, the
  // values only on the last; a phone number broken after its hyphen is one line of the CSV.
  void extractionReadsEveryPage() {
    // Eight pages of 45 lines of about 75 characters, some 3,400 characters a page; a reader that
    // stopped after a head of the text would miss the last page.
    std::vector<std::vector<std::string>> pages(8);
    for (auto& lines : pages)
      for (int i = 0; i < 45; ++i) lines.push_back("Clause " + std::to_string(i) + " of the agreement holds as written here and binds both parties.");
    // The phone number is split after "123-", and the CSV must join it back to "+7 (495)
    // 123-45-67".
    pages.back() = {"Contacts:", "Mail ivanov@example.ru, call +7 (495) 123-", "45-67 or write to",
                    "petrova@example.org until 01.03.2024."};
    const QString doc = writeTestFile(dir, "eight.pdf", linesPdf(pages));
    MainWindow w;
    WindowProbe p{w};
    w.openFile(doc);
    // The text is read with a limit of 1 << 20 = 1,048,576 characters; more than 20,000 of them
    // shows that all eight pages are present.
    QVERIFY(w.currentView()->documentText(1 << 20).size() > 20000);
    const QString csv = path("eight.csv");
    w.extractToCsv(csv);
    // Four entities: one date, two addresses and the joined phone number.
    QCOMPARE(p.status(), QStringLiteral("Данные сохранены в CSV: %1 (4)").arg(csv));
    QStringList lines = readAll(csv).split(QLatin1Char('\n'));
    // The file ends with a newline, so the last piece of the split is empty.
    QCOMPARE(lines.takeLast(), QString());
    QCOMPARE(lines.takeFirst(), QStringLiteral("kind,value"));
    QStringList expected{QStringLiteral("Дата,\"01.03.2024\""), QStringLiteral("Email,\"ivanov@example.ru\""),
                         QStringLiteral("Email,\"petrova@example.org\""), QStringLiteral("Телефон,\"+7 (495) 123-45-67\"")};
    // Both lists are sorted because only the set of rows is checked, not their order.
    lines.sort();
    expected.sort();
    QCOMPARE(lines, expected);
    w.extractData();
    QCOMPARE(p.status(), QStringLiteral("Извлечено сущностей: 4"));
    QVERIFY(chat(w)->toPlainText().contains(QStringLiteral("+7 (495) 123-45-67")));
  }

  // Quotes doubled, and every value on one line: a line break inside it is a space, or nothing
  // where the line ended with a hyphen.
  void csvQuotesDoubledAndValuesOnOneLine() {
    // Cases: embedded quotes, a bare line break with a comma, a hyphen before CRLF, and a plain
    // CRLF.
    const QByteArray csv = quorvel::desktop::entityCsv({{"Email", "a@b.ru"},
                                                        {"Сумма", "say \"1\", \"\"2\"\""},
                                                        {"ИНН", "line\nbreak, comma"},
                                                        {"Телефон", "+7 (495) 123-\r\n45-67"},
                                                        {"Дата", "1 марта\r\n2024 г."}});
    // Worked quoting: say "1", ""2"" has every quote doubled, giving say ""1"", """"2"""", and the
    // whole value is then wrapped in quotes.
    QCOMPARE(csv, QByteArray("kind,value\nEmail,\"a@b.ru\"\n"
                             "Сумма,\"say \"\"1\"\", \"\"\"\"2\"\"\"\"\"\n"
                             "ИНН,\"line break, comma\"\n"
                             "Телефон,\"+7 (495) 123-45-67\"\n"
                             "Дата,\"1 марта 2024 г.\"\n"));
    // With no entities only the header line is written.
    QCOMPARE(quorvel::desktop::entityCsv({}), QByteArray("kind,value\n"));
  }

  // Export then import, on a plain page and on one whose crop box starts at (100, 100): the
  // file speaks user space, the view gets its annotations back on the same content.
  void xfdfRoundTrip() {
    // The cropped copy has its crop box starting at (100, 100); the plain one has no crop box.
    const QString plain = writeTestFile(dir, "plain.pdf", linesPdf({{"one"}, {"two"}}));
    const QString cropped =
        writeTestFile(dir, "cropped.pdf", linesPdf({{"one"}, {"two"}}, "/CropBox [100 100 512 692]"));
    for (const QString& doc : {plain, cropped}) {
      // In the file, coordinates carry the crop box's origin, so on the cropped page 10 becomes
      // 110 and 60 becomes 160.
      const double shift = doc == cropped ? 100 : 0;
      MainWindow w;
      WindowProbe p{w};
      w.openFile(doc);
      PdfView* view = w.currentView();
      QVERIFY(view);
      // Both rounds start with no annotations in the view, so the first export counts 0.
      view->clearAnnotations();

      // Nothing to export: still a well-formed document, and a count of 0.
      const QString empty = QFileInfo(doc).absolutePath() + QStringLiteral("/empty-%1.xfdf").arg(shift);
      {
        ModalAnswerer a(Answers{chooseFile(empty)});
        w.exportAnnotationsXfdf();
      }
      QCOMPARE(p.status(), QStringLiteral("Аннотации экспортированы: %1 (0)").arg(empty));
      // The whole file is read through; any malformed markup leaves the reader with an error.
      QXmlStreamReader xml(readAll(empty));
      while (!xml.atEnd()) xml.readNext();
      QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));

      // The text carries markup characters, so the round trip also checks that XML escaping is
      // undone on import.
      annot::Annotation a;
      a.id = "box-1";
      a.page = 1;
      a.type = annot::AnnotType::Rectangle;
      a.x0 = 10;
      a.y0 = 20;
      a.x1 = 50;
      a.y1 = 60;
      a.text = "<note & more>";
      view->addAnnotation(a);
      const QString file = QFileInfo(doc).absolutePath() + QStringLiteral("/out-%1.xfdf").arg(shift);
      {
        ModalAnswerer m(Answers{chooseFile(file)});
        w.exportAnnotationsXfdf();
      }
      QCOMPARE(p.status(), QStringLiteral("Аннотации экспортированы: %1 (1)").arg(file));
      // Only one annotation is in the file, and its coordinates are checked with the shift added.
      const std::vector<annot::Annotation> inFile = annot::from_xfdf(readAll(file).toStdString());
      QCOMPARE(inFile.size(), size_t(1));
      QCOMPARE(inFile[0].x0, 10 + shift);
      QCOMPARE(inFile[0].y1, 60 + shift);

      view->clearAnnotations();
      {
        ModalAnswerer m(Answers{chooseFile(file)});
        w.importAnnotationsXfdf();
      }
      QCOMPARE(p.status(), QStringLiteral("Импортировано аннотаций: 1"));
      QCOMPARE(view->annotations.size(), size_t(1));
      // On import the shift is removed again: 110 comes back as 10 on the cropped page.
      const annot::Annotation& back = view->annotations[0];
      QCOMPARE(back.id, std::string("box-1"));
      QCOMPARE(back.page, 1);
      QCOMPARE(back.x0, 10.0);
      QCOMPARE(back.y0, 20.0);
      QCOMPARE(back.x1, 50.0);
      QCOMPARE(back.y1, 60.0);
      QCOMPARE(back.text, a.text);

      // The same file again, over an edited copy: the annotation of that id is replaced, not
      // doubled, in the view and in the store.
      annot::Annotation edited = back;
      edited.text = "changed";
      view->updateAnnotation(edited);
      {
        ModalAnswerer m(Answers{chooseFile(file)});
        w.importAnnotationsXfdf();
      }
      QCOMPARE(p.status(), QStringLiteral("Импортировано аннотаций: 1, из них заменено: 1"));
      QCOMPARE(view->annotations.size(), size_t(1));
      QCOMPARE(view->annotations[0].id, std::string("box-1"));
      QCOMPARE(view->annotations[0].text, a.text);
      // Reloading from the store shows the replacement there too, not only in the view.
      view->reloadAnnotations();
      QCOMPARE(view->annotations.size(), size_t(1));
      QCOMPARE(view->annotations[0].text, a.text);
    }
  }

  // Elements without a name get distinct ids each time; pages the document lacks and kinds the
  // model does not have are left out, and the status says how many; a comment is no element.
  void xfdfImportIdsAndPages() {
    const QString doc = writeTestFile(dir, "two.pdf", linesPdf({{"one"}, {"two"}}));
    // Pages 0 and 1 exist; 99 and -1 do not. Polygon and stamp are kinds the model lacks. The
    // square inside the comment must be ignored, leaving two imported elements per round.
    const QString file = writeTestFile(
        dir, "hand.xfdf",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<xfdf xmlns=\"http://ns.adobe.com/xfdf/\"><annots>\n"
        "<square page=\"0\" rect=\"1,2,3,4\"/>\n<square page=\"99\" rect=\"1,2,3,4\"/>\n"
        "<square page=\"-1\" rect=\"1,2,3,4\"/>\n<highlight page=\"1\" rect=\"5,6,7,8\"/>\n"
        "<!-- <square page=\"0\" rect=\"50,50,550,750\" color=\"#FF0000\"/> -->\n"
        "<polygon page=\"0\" vertices=\"1,2;3,4;5,6\"/>\n<stamp page=\"1\" rect=\"1,2,3,4\"/>\n</annots></xfdf>\n");
    MainWindow w;
    WindowProbe p{w};
    w.openFile(doc);
    PdfView* view = w.currentView();
    view->clearAnnotations();
    // The same file is imported twice; its elements have no name, so each round creates new
    // annotations instead of replacing the earlier ones.
    for (int round = 0; round < 2; ++round) {
      ModalAnswerer m(Answers{chooseFile(file)});
      w.importAnnotationsXfdf();
      QCOMPARE(p.status(), QStringLiteral("Импортировано аннотаций: 2; пропущено (нет такой страницы): 2; "
                                          "пропущено (вид не поддерживается): 2"));
    }
    QCOMPARE(view->annotations.size(), size_t(4));
    std::set<std::string> ids;
    for (const annot::Annotation& a : view->annotations) {
      QVERIFY(a.page == 0 || a.page == 1);
      // Thirty-six characters is the length of a hyphenated UUID string; the four distinct ids
      // show that no two imports shared one.
      QCOMPARE(a.id.size(), size_t(36));
      ids.insert(a.id);
    }
    QCOMPARE(ids.size(), size_t(4));
  }

  // Numbers that are none or lie far off the page never reach the view or the store, and a
  // refused or damaged file says so.
  void xfdfImportRefusesWhatItCannotPlace() {
    const QString doc = writeTestFile(dir, "one-page.pdf", linesPdf({{"one"}}));
    const QString head = QStringLiteral("<?xml version=\"1.0\"?>\n<xfdf><annots>\n");
    // Six elements: a coordinate that overflows, NaN and infinities, a width that overflows, a
    // rectangle a million points wide, and a line with a NaN start are refused; only the last
    // square fits.
    const QString bad = writeTestFile(
        dir, "bad-numbers.xfdf",
        (head + "<square page=\"0\" rect=\"1e308,0,1e999,10\"/>\n<square page=\"0\" rect=\"nan,inf,-inf,0\"/>\n"
                "<circle page=\"0\" rect=\"0,0,10,10\" width=\"1e400\"/>\n"
                "<square page=\"0\" rect=\"0,0,1e6,10\"/>\n<line page=\"0\" rect=\"0,0,1,1\" start=\"nan,0\" end=\"1,1\"/>\n"
                "<square page=\"0\" rect=\"10,10,20,20\"/>\n</annots></xfdf>\n")
            .toStdString());
    // The file declares an internal entity, and the whole file is refused even though its element
    // would otherwise import.
    const QString entities = writeTestFile(
        dir, "entities.xfdf", "<!DOCTYPE x [<!ENTITY e \"boom\">]><xfdf><annots><square page=\"0\" name=\"&e;\"/></annots></xfdf>");
    // Two good elements, then a broken one on the fifth line of the file: the first two are kept
    // and the line of the damage is reported.
    const QString damaged = writeTestFile(
        dir, "damaged.xfdf",
        (head + "<square page=\"0\" rect=\"1,2,3,4\"/>\n<circle page=\"0\" rect=\"1,2,3,4\"/>\n<square page=\"0\" <\n").toStdString());
    const QString notXml = writeTestFile(dir, "not-xml.xfdf", "%PDF-1.7 not annotations");
    MainWindow w;
    WindowProbe p{w};
    w.openFile(doc);
    PdfView* view = w.currentView();
    view->clearAnnotations();
    // The added counts, 1 + 0 + 2 + 0, sum to the 3 annotations found after the reload.
    const struct {
      QString file;
      QString status;
      size_t added;
    } table[] = {
        {bad, QStringLiteral("Импортировано аннотаций: 1; пропущено (числа вне страницы): 5"), 1},
        {entities, QStringLiteral("Импорт аннотаций: файл отклонён: он объявляет сущности XML"), 0},
        {damaged, QStringLiteral("Импортировано аннотаций: 2; прочитано 2, остальное повреждено (строка 5)"), 2},
        {notXml, QStringLiteral("Импорт аннотаций: файл отклонён: ошибка XML в строке 1"), 0},
    };
    for (const auto& row : table) {
      const size_t before = view->annotations.size();
      w.importAnnotationsXfdfFrom(row.file);
      QCOMPARE(p.status(), row.status);
      QCOMPARE(view->annotations.size(), before + row.added);
    }
    // Reloading reads the store, so nothing refused may have been stored either.
    view->reloadAnnotations();
    QCOMPARE(view->annotations.size(), size_t(3));
    for (const annot::Annotation& a : view->annotations) {
      // Every kept value is finite and within 1,000 of the origin, well inside a page.
      for (double v : {a.x0, a.y0, a.x1, a.y1, a.width}) QVERIFY(std::isfinite(v) && std::fabs(v) < 1000);
      for (const annot::Point& pt : a.points) QVERIFY(std::isfinite(pt.x) && std::isfinite(pt.y));
    }
  }
};

// QTEST_MAIN creates the application object and runs each private slot in order, with init before
// each test.
QTEST_MAIN(CompareExtractTest)
#include "test_mainwindow_compare_extract.moc"
