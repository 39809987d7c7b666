// The command line as main reads it: batch or window, the interface language, the theme, and
// which window actions run in which order for a given argument list.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QProxyStyle>
#include <QStyle>
#include <QToolBar>
#include <QTranslator>
#include <QtTest>

#include <string>
#include <vector>

#include "desktop/window/CommandLineOptions.h"
#include "desktop/window/DarkStyle.h"
#include "desktop/window/MainWindowCommandLine.h"
#include "desktop/batch/batch.h"
#include "lang_guard.h"

using namespace quorvel::desktop;

namespace {

// Scans the arguments and plans the actions, then keeps only each action's call text so a table
// row compares one string list. The list holds the words after the program name, and no words give
// an empty result.
QStringList calls(const QStringList& args) {
  QStringList out;
  for (const CommandLineAction& a : planCommandLine(scanCommandLine(args))) out << a.call;
  return out;
}

// Collects the messages caught by collectWarnings while it is installed as the handler. It lives
// at namespace scope because a Qt message handler is a plain function pointer with no context, and
// it is cleared before each use.
QStringList sheetWarnings;
void collectWarnings(QtMsgType type, const QMessageLogContext&, const QString& msg) {
  // Keeps every message except debug ones, so a warning Qt raises while parsing a style sheet ends
  // up in the list.
  if (type != QtDebugMsg) sheetWarnings << msg;
}

}  // namespace

// Qt Test runs each private slot as a test and feeds a slot named with _data into the slot of the
// same name row by row. Tests that change the application's style sheet, palette or font put them
// back before returning.
class StartupCommandLineTest : public QObject {
  Q_OBJECT

 private slots:
  // One table: the argument list after the program name, and the window calls in order.
  void actionsRunInTheirFixedOrder_data() {
    // Each row pairs the arguments with the call texts expected from calls(), in the order they
    // run.
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QStringList>("expected");
    const QStringList none;
    QTest::newRow("nothing") << none << none;
    QTest::newRow("one file") << QStringList{"a.pdf"} << QStringList{"openFile(a.pdf)"};
    QTest::newRow("only the first bare word")
        << QStringList{"a.pdf", "b.pdf"} << QStringList{"openFile(a.pdf)"};
    // The arguments come in one order and the calls in another, so the plan follows its own fixed
    // sequence. setOpenPassword carries no value, so the password never shows in the call text.
    QTest::newRow("table order, not argument order")
        << QStringList{"--fullscreen", "a.pdf", "--password", "pw", "--mvp"}
        << QStringList{"setMvpMode(true)", "setOpenPassword", "openFile(a.pdf)", "toggleFullScreen()"};
    // --lang takes en as its value, so en is not the first bare word and a.pdf becomes the path.
    QTest::newRow("language code is never the path")
        << QStringList{"--lang", "en", "a.pdf"} << QStringList{"openFile(a.pdf)"};
    // A value option with nothing after it is dropped without error and adds no call.
    QTest::newRow("value option last is passed over") << QStringList{"a.pdf", "--password"}
                                                      << QStringList{"openFile(a.pdf)"};
    QTest::newRow("empty password does nothing")
        << QStringList{"--password", "", "a.pdf"} << QStringList{"openFile(a.pdf)"};
    // The word after --password is taken verbatim even though it starts with two dashes, so --mvp
    // here neither sets MVP mode nor becomes the path.
    QTest::newRow("a value is taken even when it looks like an option")
        << QStringList{"--password", "--mvp", "a.pdf"}
        << QStringList{"setOpenPassword", "openFile(a.pdf)"};
    // --rotate and --translate-out consume their values although neither adds a call here, so
    // a.pdf is still the first bare word.
    QTest::newRow("a value of a companion option is consumed")
        << QStringList{"--rotate", "abc", "--translate-out", "o.txt", "a.pdf"}
        << QStringList{"openFile(a.pdf)"};
    // The semantic query keeps its surrounding spaces, and the translation language and output
    // path are joined into one call.
    QTest::newRow("AI rows in table order")
        << QStringList{"--translate", "немецкий", "--translate-out", "t.txt", "--agent-report", "r.html",
                       "--ocr-layer", "s.pdf", "--semantic", " срок ", "--extract", "--ask", "q", "a.pdf"}
        << QStringList{"openFile(a.pdf)", "askAi(q)", "semanticSearch( срок )", "extractData()",
                       "ocrSearchableTo(s.pdf)", "agentReportTo(r.html)", "translateDocument(немецкий, t.txt)"};
    // With no translation path the call gets an empty second argument and still runs. Empty values
    // for --semantic and --agent-report produce no call.
    QTest::newRow("translation into the chat; empty AI values do nothing")
        << QStringList{"--translate", "English", "--semantic", "", "--agent-report", "", "a.pdf"}
        << QStringList{"openFile(a.pdf)", "translateDocument(English, )"};
    // The output path alone, with an empty language, adds nothing, and no file was given, so
    // nothing is opened.
    QTest::newRow("a translation path alone does nothing")
        << QStringList{"--translate-out", "t.txt", "--translate", ""} << none;
    // With no --sign-page the signing call gets page 0. The 2x3 shape is split into columns 2 and
    // 3, and the bare --ocr flag adds ocrCurrentPage.
    QTest::newRow("recognition rows in table order")
        << QStringList{"--ocr", "--fullscreen", "--ocr-layer", "s.pdf", "--nup", "2x3", "--nup-out", "n.pdf",
                       "--encrypt", "e.pdf", "--encrypt-pw", "pw", "--sign-image", "i.png", "--sign-out", "o.pdf", "a.pdf"}
        << QStringList{"openFile(a.pdf)", "protectPdfTo(e.pdf)", "ocrSearchableTo(s.pdf)", "signWithImageTo(i.png, o.pdf, 0)",
                       "nUpTo(2, 3, n.pdf)", "ocrCurrentPage()", "toggleFullScreen()"};
    // Pages are one-based on the command line and zero-based in the call: 2 becomes 1 and 5
    // becomes 4.
    QTest::newRow("split takes three values")
        << QStringList{"--split", "2", "5", "out.pdf", "a.pdf"}
        << QStringList{"openFile(a.pdf)", "saveRangeTo(out.pdf, 1, 4)"};
    QTest::newRow("split with an empty output does nothing")
        << QStringList{"--split", "2", "5", "", "a.pdf"} << QStringList{"openFile(a.pdf)"};
    // The malformed first page x reads as 0 and becomes -1, while 3 becomes 2. Options after the
    // path, such as --select-demo, are still read.
    QTest::newRow("range, redaction and bookmark split in table order")
        << QStringList{"--split-bookmarks", "parts", "--fullscreen", "--redact-pii", "r.pdf", "a.pdf",
                       "--select-demo", "--split", "x", "3", "o.pdf"}
        << QStringList{"openFile(a.pdf)", "saveRangeTo(o.pdf, -1, 2)", "selectDemo()", "redactPiiTo(r.pdf)",
                       "splitByBookmarksTo(parts)", "toggleFullScreen()"};
    QTest::newRow("a question runs after the demo rows and before redaction")
        << QStringList{"--redact-pii", "r.pdf", "--ask", "О чём?", "--select-demo", "a.pdf"}
        << QStringList{"openFile(a.pdf)", "selectDemo()", "askAi(О чём?)", "redactPiiTo(r.pdf)"};
    QTest::newRow("extraction and compare in table order")
        << QStringList{"--compare", "v2.pdf", "--export-text", "t.txt", "--redact-pii", "r.pdf", "--extract",
                       "--extract-csv", "e.csv", "--ask", "q", "a.pdf"}
        << QStringList{"openFile(a.pdf)", "askAi(q)", "extractToCsv(e.csv)", "extractData()", "redactPiiTo(r.pdf)",
                       "compareWith(v2.pdf)", "exportTextTo(t.txt)"};
    // The request id lands between the search by meaning and the CSV extraction, whatever the
    // argument order.
    QTest::newRow("a request id runs after the question and the search by meaning, before the extraction")
        << QStringList{"--extract-csv", "e.csv", "--request", "REQ-7", "--semantic", "s", "--ask", "q", "a.pdf"}
        << QStringList{"openFile(a.pdf)", "askAi(q)", "semanticSearch(s)", "openMyRequestsForId(REQ-7)",
                       "extractToCsv(e.csv)"};
    QTest::newRow("an empty request id does nothing")
        << QStringList{"--request", "", "a.pdf"} << QStringList{"openFile(a.pdf)"};
    // With --compare-out the comparison goes to an HTML file instead of compareWith, and
    // --compare-ai appends the summary to the same call.
    QTest::newRow("compare to a report, with the summary")
        << QStringList{"--compare-ai", "--compare-out", "c.html", "--compare", "v2.pdf", "a.pdf"}
        << QStringList{"openFile(a.pdf)", "compareToHtml(v2.pdf, c.html) + summarizeLastDiff()"};
    // Without --compare-out the comparison uses compareWith, and the empty CSV path adds no
    // extraction.
    QTest::newRow("compare with the summary, an empty csv path")
        << QStringList{"--compare", "v2.pdf", "--compare-ai", "--extract-csv", "", "a.pdf"}
        << QStringList{"openFile(a.pdf)", "compareWith(v2.pdf) + summarizeLastDiff()"};
    // --compare-ai adds a summary only to a comparison, so on its own it does nothing.
    QTest::newRow("an empty question and --compare-ai alone do nothing")
        << QStringList{"--ask", "", "--compare-ai", "a.pdf"} << QStringList{"openFile(a.pdf)"};
    // Two values are too few for --split, so it takes none: 2 is the first bare word and becomes
    // the path, and 5 is ignored.
    QTest::newRow("split with two values is passed over")
        << QStringList{"--split", "2", "5"} << QStringList{"openFile(2)"};
    // The window scan does not know --batch-op, so it is skipped and merge is the first bare word.
    QTest::newRow("batch options without a folder are words")
        << QStringList{"--batch-op", "merge", "x.pdf"} << QStringList{"openFile(merge)"};
    QTest::newRow("--batch alone") << QStringList{"--batch"} << none;
    // The unknown option is skipped, and the trailing --find has no value, so no search is
    // planned.
    QTest::newRow("unknown options are ignored")
        << QStringList{"--no-such", "a.pdf", "--find"} << QStringList{"openFile(a.pdf)"};
    // Only words starting with two dashes are options, so -v is the first bare word and the path.
    QTest::newRow("single dash is a word") << QStringList{"-v", "a.pdf"} << QStringList{"openFile(-v)"};
    QTest::newRow("output rows after the document's edits, in table order")
        << QStringList{"--find", "word", "--export", "p.png", "a.pdf", "--print", "pr.pdf", "--save", "o.pdf",
                       "--fullscreen"}
        << QStringList{"openFile(a.pdf)", "toggleFullScreen()", "saveDocumentTo(o.pdf)", "printToFile(pr.pdf)",
                       "exportPageTo(p.png)", "findText(word)"};
    // Each of these output options has an empty value, and an empty value plans nothing.
    QTest::newRow("empty output paths and query do nothing")
        << QStringList{"a.pdf", "--save", "", "--print", "", "--export", "", "--find", ""}
        << QStringList{"openFile(a.pdf)"};
    // The missing --replace-with gives an empty replacement, and the missing --bates gives an
    // empty prefix with start 1. The third Bates value is 6 in every row of this table.
    QTest::newRow("document tools in table order")
        << QStringList{"--nup", "2x3", "--nup-out", "n.pdf", "--bates-out", "b.pdf", "--watermark", "КОПИЯ",
                       "--watermark-out", "w.pdf", "--page-numbers-out", "p.pdf", "--replace-out", "r.pdf",
                       "--replace-text", "old", "--sign-image", "s.png", "--sign-out", "s.pdf", "--merge", "m.pdf",
                       "--save", "o.pdf", "a.pdf"}
        << QStringList{"openFile(a.pdf)", "mergeWith(m.pdf)", "signWithImageTo(s.png, s.pdf, 0)",
                       "replaceTextTo(old, , r.pdf)", "watermarkTo(КОПИЯ, w.pdf)", "pageNumbersTo(p.pdf)",
                       "batesStampTo(, 1, 6, b.pdf)", "nUpTo(2, 3, n.pdf)", "saveDocumentTo(o.pdf)"};
    // --export-doc writes HTML with the flag true, --export-html with an empty path adds nothing,
    // and encryption runs last among these rows.
    QTest::newRow("content export in table order")
        << QStringList{"--export-docx", "d.docx", "--encrypt", "e.pdf", "--encrypt-pw", "pw", "--export-doc",
                       "w.doc", "--export-html", "", "--export-text", "t.txt", "--redact-pii", "r.pdf", "a.pdf"}
        << QStringList{"openFile(a.pdf)", "redactPiiTo(r.pdf)", "exportTextTo(t.txt)", "exportHtmlTo(w.doc, true)",
                       "exportDocxTo(d.docx)", "protectPdfTo(e.pdf)"};
    // --export-html writes the same HTML call with the flag false.
    QTest::newRow("html export") << QStringList{"--export-html", "h.html"} << QStringList{"exportHtmlTo(h.html, false)"};
    // --sign-page 3 becomes page 2 in the call, and the Bates start 999999 passes through
    // unchanged.
    QTest::newRow("tool values given") << QStringList{"--sign-page", "3", "--sign-image", "s.png", "--sign-out",
                                                      "s.pdf", "--replace-text", "a", "--replace-with", "b",
                                                      "--replace-out", "r.pdf", "--bates", "X-", "--bates-start",
                                                      "999999", "--bates-out", "b.pdf"}
                                       << QStringList{"signWithImageTo(s.png, s.pdf, 2)", "replaceTextTo(a, b, r.pdf)",
                                                      "batesStampTo(X-, 999999, 6, b.pdf)"};
    // Sign page 0 becomes -1 under the same minus-one rule, and a malformed start reads as 0, not
    // as the default 1.
    QTest::newRow("sign page 0 and a malformed start")
        << QStringList{"--sign-page", "0", "--sign-image", "s.png", "--sign-out", "s.pdf", "--bates-start", "x",
                       "--bates-out", "b.pdf"}
        << QStringList{"signWithImageTo(s.png, s.pdf, -1)", "batesStampTo(, 0, 6, b.pdf)"};
    // Each tool here lacks its output path, or has an empty one, and no file is given, so nothing
    // at all is planned.
    QTest::newRow("tool values without their outputs do nothing")
        << QStringList{"--watermark", "X", "--watermark-out", "", "--sign-image", "s.png", "--replace-text", "a",
                       "--nup", "2x2", "--bates", "X", "--merge", ""}
        << none;
    // Only a lowercase x separates the N-up sides; 2X2 gives no call.
    QTest::newRow("N-up shapes") << QStringList{"--nup", "2X2", "--nup-out", "n.pdf"} << none;
    // The empty side reads as 0, and the call is still planned with 3 and 0.
    QTest::newRow("N-up with an empty side") << QStringList{"--nup", "3x", "--nup-out", "n.pdf"}
                                             << QStringList{"nUpTo(3, 0, n.pdf)"};
    // A shape with three parts is rejected and plans nothing.
    QTest::newRow("N-up with three parts") << QStringList{"--nup", "1x2x3", "--nup-out", "n.pdf"} << none;
    QTest::newRow("flags only") << QStringList{"--fullscreen", "--mvp"}
                                << QStringList{"setMvpMode(true)", "toggleFullScreen()"};
  }
  void actionsRunInTheirFixedOrder() {
    QFETCH(QStringList, args);
    // QTEST compares the planned calls with the current row's expected column and names the row on
    // failure.
    QTEST(calls(args), "expected");
  }

  void scanKeepsLastValuesAndShapes() {
    // Every word after an option is consumed as a value, so the path stays empty, and the trailing
    // --find has no value.
    const CommandLine cl = scanCommandLine(
        {"--two", "--rotate", "1", "--book", "--rotate", "3", "--split", "2", "5", "o.pdf", "--find"});
    // Of the layout flags the last one decides: --book after --two gives 2, and --two after --book
    // gives 1.
    QCOMPARE(cl.layoutMode, 2);
    // When --rotate is repeated, the last value, 3, is kept.
    QCOMPARE(cl.value("--rotate"), QStringLiteral("3"));
    QVERIFY(cl.split.has_value());
    QCOMPARE(*cl.split, (QStringList{"2", "5", "o.pdf"}));
    QVERIFY(!cl.has("--find"));
    QVERIFY(cl.path.isEmpty());

    const CommandLine book = scanCommandLine({"--book", "--two"});
    QCOMPARE(book.layoutMode, 1);
    // A single word after --split is not a split and becomes the path instead.
    QVERIFY(!scanCommandLine({"--split", "1"}).split.has_value());
    QCOMPARE(scanCommandLine({"--split", "1"}).path, QStringLiteral("1"));
  }

  // The description is the only list of options: each name once, and the scan reads each one
  // as its kind says, so that no option's value ever becomes the document path.
  void everyOptionIsDescribedOnceAndScannedByItsKind() {
    // Gathers the names already checked, so an option described twice fails with its name.
    QSet<QString> seen;
    for (const CommandLineOption& o : commandLineOptions()) {
      const QString name = QString::fromLatin1(o.name);
      QVERIFY2(name.startsWith(QLatin1String("--")), o.name);
      QVERIFY2(!seen.contains(name), qPrintable(name + QStringLiteral(" is described twice")));
      seen.insert(name);
      // Each option is scanned with four spare words after it. Its kind decides how many it
      // consumes, and the first word left over must become the path.
      const CommandLine cl = scanCommandLine({name, "v1", "v2", "v3", "v4"});
      QString path;
      switch (o.kind) {
        // Flags and layout options take no value, so v1 is the path.
        case OptionKind::Flag:
        case OptionKind::Layout:
          QVERIFY2(cl.flag(o.name), o.name);
          path = QStringLiteral("v1");
          break;
        case OptionKind::Text:
        case OptionKind::Secret:
        case OptionKind::Number:
          QCOMPARE(cl.value(o.name), QStringLiteral("v1"));
          path = QStringLiteral("v2");
          break;
        // A triple takes exactly three words, so v4 is the path.
        case OptionKind::Triple:
          QVERIFY2(cl.split, o.name);
          QCOMPARE(*cl.split, (QStringList{"v1", "v2", "v3"}));
          path = QStringLiteral("v4");
          break;
      }
      // Fails with the option's name and the word it left as the path.
      QVERIFY2(cl.path == path, qPrintable(name + QStringLiteral(" left ") + cl.path + QStringLiteral(" as the path")));
    }
  }

  // commandLineInt accepts only a whole base-10 number that fits an int. Anything else, including
  // the empty string, reads as 0.
  void numbersReadAsZeroWhenMalformed_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("value");
    QTest::newRow("plain") << "12" << 12;
    QTest::newRow("negative") << "-3" << -3;
    QTest::newRow("word") << "abc" << 0;
    QTest::newRow("empty") << "" << 0;
    // 99999999999 is larger than the int maximum of 2147483647, so it reads as 0 rather than
    // wrapping.
    QTest::newRow("beyond int") << "99999999999" << 0;
    QTest::newRow("fraction") << "2.5" << 0;
    QTest::newRow("hex is not base 10") << "0x10" << 0;
  }
  void numbersReadAsZeroWhenMalformed() {
    QFETCH(QString, text);
    QTEST(commandLineInt(text), "value");
  }

  // languageFromArguments returns 0 for Russian and 1 for English, starting from the stored
  // setting and letting --lang override it.
  void languageFromSettingAndArguments_data() {
    QTest::addColumn<QString>("setting");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("flag");
    QTest::newRow("default Russian") << "ru" << QStringList{} << 0;
    QTest::newRow("setting en") << "en" << QStringList{"a.pdf"} << 1;
    // The code is compared without regard to case, so EN and En both mean English.
    QTest::newRow("EN") << "ru" << QStringList{"--lang", "EN"} << 1;
    QTest::newRow("En") << "ru" << QStringList{"--lang", "En", "a.pdf"} << 1;
    // Any code other than en means Russian, even when the setting was English.
    QTest::newRow("de means Russian") << "en" << QStringList{"--lang", "de"} << 0;
    QTest::newRow("last one wins") << "ru" << QStringList{"--lang", "en", "--lang", "ru"} << 0;
    // The row expects English, so the second --lang still takes en as its value.
    QTest::newRow("value not skipped") << "ru" << QStringList{"--lang", "--lang", "en"} << 1;
    // A --lang with no value after it leaves the setting's English in place.
    QTest::newRow("no value") << "en" << QStringList{"a.pdf", "--lang"} << 1;
    // An empty setting falls back to Russian.
    QTest::newRow("empty setting") << "" << QStringList{} << 0;
  }
  void languageFromSettingAndArguments() {
    QFETCH(QString, setting);
    QFETCH(QStringList, args);
    QTEST(languageFromArguments(setting, args), "flag");
  }

  // Qt's standard buttons speak the interface language.
  void standardButtonsSpeakTheLanguage_data() {
    // The row's language (0 for Russian, 1 for English) and the expected texts of the Cancel and
    // Open buttons.
    QTest::addColumn<int>("lang");
    QTest::addColumn<QString>("cancel");
    QTest::addColumn<QString>("open");
    QTest::newRow("Russian") << 0 << QStringLiteral("Отмена") << QStringLiteral("Открыть");
    QTest::newRow("English") << 1 << QStringLiteral("Cancel") << QStringLiteral("Open");
  }
  void standardButtonsSpeakTheLanguage() {
    QFETCH(int, lang);
    // The guard is built with the row's language before the translations are installed.
    const quorvel::test::LangGuard guard(lang);
    // Qt's own translations install, and the call returns true, only for Russian; English keeps
    // the built-in texts.
    QCOMPARE(installQtTranslations(*QCoreApplication::instance()), lang == 0);
    QMessageBox box;
    box.setStandardButtons(QMessageBox::Open | QMessageBox::Cancel);
    const QString cancel = box.button(QMessageBox::Cancel)->text();
    const QString open = box.button(QMessageBox::Open)->text();
    // The texts are already captured, so every translator child of the application is removed and
    // deleted and the next row starts without translations.
    for (QTranslator* t : QCoreApplication::instance()->findChildren<QTranslator*>()) {
      QCoreApplication::removeTranslator(t);
      delete t;
    }
    // Strips the ampersand that marks a button's shortcut letter before comparing.
    QTEST(QString(cancel).remove(QLatin1Char('&')), "cancel");
    QTEST(QString(open).remove(QLatin1Char('&')), "open");
  }

  // The mode choice happens on the raw arguments before any Qt object exists.
  void batchNeedsAFolder_data() {
    // batch_args reads a C-style argv, and batch mode needs a non-empty folder after --batch.
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("batch");
    QTest::addColumn<QString>("op");
    QTest::addColumn<QString>("out");
    // --batch comes last with no folder after it, so the window mode is chosen.
    QTest::newRow("--batch last") << QStringList{"a.pdf", "--batch"} << false << "" << "";
    QTest::newRow("empty folder") << QStringList{"--batch", ""} << false << "" << "";
    // With only a folder, the operation defaults to extract-csv and the output to an out folder
    // inside it.
    QTest::newRow("folder only") << QStringList{"--batch", "/d"} << true << "extract-csv" << "/d/out";
    // Options may come in any order, and an explicit --batch-out replaces the default output.
    QTest::newRow("order free") << QStringList{"--batch-op", "merge", "--batch", "/d", "--batch-out", "m.pdf"}
                                << true << "merge" << "m.pdf";
    QTest::newRow("window options only") << QStringList{"--lang", "en", "a.pdf"} << false << "" << "";
  }
  void batchNeedsAFolder() {
    QFETCH(QStringList, args);
    // Puts a program name first, as main receives it. storage owns the strings, so the c_str
    // pointers in argv stay valid until batch_args returns.
    std::vector<std::string> storage{"quorvel"};
    for (const QString& a : args) storage.push_back(a.toStdString());
    std::vector<const char*> argv;
    for (const std::string& s : storage) argv.push_back(s.c_str());
    const auto b = batch_args(static_cast<int>(argv.size()), argv.data());
    QTEST(b.has_value(), "batch");
    if (b) {
      QTEST(QString::fromStdString(b->op), "op");
      QTEST(QString::fromStdString(b->out), "out");
    }
  }

  // Only the exact word light gives an empty sheet; Light, with a capital, and any unknown name
  // get the dark sheet.
  void themeChoosesTheDarkSheet_data() {
    QTest::addColumn<QString>("theme");
    QTest::addColumn<bool>("dark");
    QTest::newRow("dark") << "dark" << true;
    QTest::newRow("light") << "light" << false;
    QTest::newRow("Light is not light") << "Light" << true;
    QTest::newRow("unknown") << "solarized" << true;
  }
  void themeChoosesTheDarkSheet() {
    QFETCH(QString, theme);
    QFETCH(bool, dark);
    const QString sheet = styleSheetForTheme(theme);
    QCOMPARE(!sheet.isEmpty(), dark);
    if (dark) {
      // The dark sheet must carry the background and accent colours that the later tests read back
      // from pixels.
      QVERIFY(sheet.contains(QStringLiteral("#16161f")));
      QVERIFY(sheet.contains(QStringLiteral("#7c5cff")));
    }
  }

  // A rule Qt cannot parse drops the whole sheet with a warning that the window hides; the
  // sheet must parse cleanly for the theme to show at all.
  void darkSheetParsesAndColoursWidgets() {
    // The object name and styled-background attribute let a sheet rule for startView paint this
    // plain widget.
    QWidget page;
    page.setObjectName(QStringLiteral("startView"));
    page.setAttribute(Qt::WA_StyledBackground, true);
    page.resize(50, 50);
    sheetWarnings.clear();
    // Keeps the previous handler so it can be restored once the sheet has been applied and drawn.
    QtMessageHandler previous = qInstallMessageHandler(collectWarnings);
    qApp->setStyleSheet(styleSheetForTheme(QStringLiteral("dark")));
    // The grab makes Qt polish and paint under the sheet while the warnings are still being
    // collected.
    const QImage shot = page.grab().toImage();
    // Restores the handler and clears the sheet before any assertion, so a failure does not leave
    // the dark sheet applied.
    qInstallMessageHandler(previous);
    qApp->setStyleSheet(QString());
    QVERIFY2(sheetWarnings.isEmpty(), qPrintable(sheetWarnings.join('\n')));
    // The centre pixel (25, 25) of the 50 by 50 page must show the dark background.
    QCOMPARE(QColor(shot.pixel(25, 25)).name(), QStringLiteral("#16161f"));
  }

  // The dark theme's shared colours come from the palette, so a widget no rule of the sheet
  // names is dark too, and the light theme leaves the toolkit's own look.
  void themeColoursWidgetsTheSheetDoesNotName() {
    // applyTheme changes the application palette and font, so both are saved and restored after
    // each pass.
    const QPalette before = QApplication::palette();
    const QFont beforeFont = QApplication::font();
    for (const bool dark : {true, false}) {
      applyTheme(*qobject_cast<QApplication*>(qApp), dark ? QStringLiteral("dark") : QStringLiteral("light"));
      QWidget plain;
      // Auto-fill makes the widget paint its palette's window colour, which no sheet rule names.
      plain.setAutoFillBackground(true);
      plain.resize(40, 40);
      const QImage shot = plain.grab().toImage();
      // Only the dark pass may paint the dark background colour, which comes through the palette.
      QCOMPARE(QColor(shot.pixel(20, 20)).name() == QStringLiteral("#16161f"), dark);
      QCOMPARE(QLabel().palette().color(QPalette::WindowText).name() == QStringLiteral("#e6e7f0"), dark);
      // Resets everything after each pass, so the light pass starts from the palette and font the
      // test began with.
      qApp->setStyleSheet(QString());
      QApplication::setPalette(before);
      QApplication::setFont(beforeFont);
    }
  }

  // The dark theme draws the main window's widgets with its style, no sheet in the way; every
  // other window gets the sheet as it first shows. The light theme is Fusion alone.
  void darkThemeDrawsTheWindowAndHandsOtherWindowsTheSheet() {
    // Saves the palette and font, which both applyTheme calls change.
    const QPalette before = QApplication::palette();
    const QFont beforeFont = QApplication::font();
    auto& app = *qobject_cast<QApplication*>(qApp);
    applyTheme(app, QStringLiteral("dark"));
    {
      QMainWindow window;
      QToolBar* bar = window.addToolBar(QStringLiteral("Main"));
      QAction* tool = bar->addAction(QStringLiteral("U"));
      tool->setCheckable(true);
      tool->setChecked(true);
      auto* muted = new QLabel(QStringLiteral("Pg."), &window);
      muted->setObjectName(QStringLiteral("muted"));
      bar->addWidget(muted);
      QMenu* menu = window.menuBar()->addMenu(QStringLiteral("File"));
      menu->addAction(QStringLiteral("Open"));
      window.resize(300, 200);
      window.show();
      QVERIFY(QTest::qWaitForWindowExposed(&window));
      // Under the dark theme neither the application nor the main window holds a sheet, so its
      // style draws them.
      QVERIFY(qApp->styleSheet().isEmpty());
      QVERIFY(window.styleSheet().isEmpty());
      // A checked tool: the accent border at its left edge, a translucent accent inside.
      const QImage shot = bar->widgetForAction(tool)->grab().toImage();
      // The leftmost pixel at half height of the checked tool button must be the accent.
      QCOMPARE(QColor(shot.pixel(0, shot.height() / 2)).name(), QStringLiteral("#7c5cff"));
      const QColor inside(shot.pixel(3, shot.height() / 2));
      // Inside the border, blue must exceed green by more than 20, which shows the translucent
      // accent.
      QVERIFY2(inside.blue() > inside.green() + 20, qPrintable(inside.name()));
      // The label named muted takes its text colour from the palette, not from a sheet.
      QCOMPARE(muted->palette().color(muted->foregroundRole()).name(), QStringLiteral("#9aa0b8"));
      // The menu bar takes the sheet when first pressed, before its menu opens; the menus are
      // under the bar's sheet rather than parsing their own.
      QVERIFY(window.menuBar()->styleSheet().isEmpty());
      QVERIFY(menu->styleSheet().isEmpty());
      // Presses at the centre of the File entry so the bar receives its sheet before the menu
      // opens.
      QTest::mousePress(window.menuBar(), Qt::LeftButton, {},
                        window.menuBar()->actionGeometry(menu->menuAction()).center());
      QVERIFY(!window.menuBar()->styleSheet().isEmpty());
      QVERIFY(menu->styleSheet().isEmpty());
      // The menu keeps an empty sheet of its own, yet its style is no longer the application's
      // once the bar holds the sheet.
      QVERIFY(menu->style() != QApplication::style());
      // Closes the popup so it does not stay open over the message box that follows.
      menu->close();

      QMessageBox box(QMessageBox::Information, QStringLiteral("t"), QStringLiteral("x"), QMessageBox::Ok, &window);
      box.show();
      QVERIFY(QTest::qWaitForWindowExposed(&box));
      // A window other than the main one receives the sheet when it first shows.
      QVERIFY(box.styleSheet().contains(QStringLiteral("#7c5cff")));
      // The sheet's default button: the accent behind its word.
      const QImage ok = box.button(QMessageBox::Ok)->grab().toImage();
      // The pixel at x = 4, half height, of the default button must be the accent colour.
      QCOMPARE(QColor(ok.pixel(4, ok.height() / 2)).name(), QStringLiteral("#7c5cff"));
    }
    applyTheme(app, QStringLiteral("light"));
    {
      // In the light theme the application style is a proxy that is not DarkStyle and wraps
      // Fusion.
      auto* style = qobject_cast<QProxyStyle*>(QApplication::style());
      QVERIFY(style && !dynamic_cast<DarkStyle*>(style));
      QCOMPARE(style->baseStyle()->name().toLower(), QStringLiteral("fusion"));
      QMessageBox box(QMessageBox::Information, QStringLiteral("t"), QStringLiteral("x"), QMessageBox::Ok);
      box.show();
      QVERIFY(QTest::qWaitForWindowExposed(&box));
      // Under the light theme no sheet is handed to a newly shown window.
      QVERIFY(box.styleSheet().isEmpty());
    }
    // Restores what applyTheme changed, so later tests start from the original look.
    QApplication::setPalette(before);
    QApplication::setFont(beforeFont);
  }

  // The clear button's icon is looked up only when it is drawn, and is then Fusion's own.
  void clearButtonIconIsFusionsOwnWhenDrawn() {
    FusionStyle style;
    QLineEdit edit;
    edit.setStyle(&style);
    edit.setClearButtonEnabled(true);
    // Qt creates the line edit's clear action under this object name once the clear button is
    // enabled.
    QAction* clear = edit.findChild<QAction*>(QStringLiteral("_q_qlineeditclearaction"));
    QVERIFY(clear);
    QVERIFY(!clear->icon().isNull());
    const QImage drawn = clear->icon().pixmap(16).toImage();
    QVERIFY(!drawn.isNull());
    // The icon drawn at 16 pixels must match the base style's standard clear icon at the same
    // size.
    QCOMPARE(drawn, style.baseStyle()->standardIcon(QStyle::SP_LineEditClearButton).pixmap(16).toImage());
  }
};

// QTEST_MAIN creates the application and runs every test slot. The moc include is needed because
// the Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(StartupCommandLineTest)
#include "test_startup_commandline.moc"
