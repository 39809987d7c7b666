// The bookmark editor, the form designer and the content export: their request JSON, the
// rows the dialogs make, the export form by name, what the user sees on failure, and the real
// results of the backend stand-in read back through the engine, qpdf, unzip and xmllint.
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTableWidget>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTreeWidget>
#include <QtTest>

#include <limits>

#include "FakeDocument.h"
#include "desktop/common/lang.h"
#include "desktop/tools/ContentTools.h"
#include "recording_server.h"
#include "stand_in_process.h"
#include "test_mainwindow_support.h"

using quorvel::desktop::MainWindow;
using namespace quorvel::desktop;
using namespace quorvel::test;
using Answers = std::deque<ModalAnswerer::Answer>;
using Reply = RecordingServer::Reply;

namespace {

// Returns the first push button among all of the dialog's descendants whose text equals the given
// text exactly, or nullptr when none matches, so the labels used in the tests must match the
// dialog's own labels.
QPushButton* button(QWidget* dialog, const QString& text) {
  for (QPushButton* b : dialog->findChildren<QPushButton*>())
    if (b->text() == text) return b;
  return nullptr;
}

// Confirms a dialog through the Save button of its button box, which is how each dialog answer
// here ends; the dialog must hold a QDialogButtonBox with a Save button.
void save(QWidget* dialog) { dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Save)->click(); }

// Gives an empty array when the file cannot be opened, so a missing output compares as empty
// instead of failing inside the helper.
QByteArray readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QJsonObject jsonOf(const QByteArray& body) { return QJsonDocument::fromJson(body).object(); }

// Polls the condition while processing events for up to 30 seconds, so replies that arrive
// asynchronously get handled; returns false on timeout.
bool waitFor(const std::function<bool()>& done) { return QTest::qWaitFor(done, 30000); }


// Runs an external tool to completion with no timeout and returns only its standard output. Input,
// when given, goes to stdin, and the write channel is always closed so a tool reading stdin
// (xmllint with "-") sees end of input. The exit code is stored only when a pointer is passed.
QByteArray run(const QString& program, const QStringList& args, int* code = nullptr, const QByteArray& input = {}) {
  QProcess p;
  p.start(program, args);
  if (!input.isEmpty()) p.write(input);
  p.closeWriteChannel();
  p.waitForFinished(-1);
  if (code) *code = p.exitCode();
  return p.readAllStandardOutput();
}

// Builds a run that carries only the text, with the other TextRun fields left at their defaults,
// for the pages of FakeDocument.
quorvel::TextRun textRun(const std::string& text) {
  quorvel::TextRun r;
  r.text = text;
  return r;
}

// Titles and pages of an outline as one line each, indented by depth.
void flatten(const std::vector<quorvel::OutlineItem>& items, int depth, QStringList& out) {
  for (const auto& i : items) {
    // Each line is the title indented two spaces per level, then " @" and the item's page; a child
    // at depth 1 on page 2 reads "  New bookmark @2".
    out << QStringLiteral("%1%2 @%3").arg(QString(depth * 2, QLatin1Char(' ')), QString::fromStdString(i.title)).arg(i.page);
    flatten(i.children, depth + 1, out);
  }
}

}  // namespace

// Each private slot is one test; dir is a temporary directory that holds the input and output
// files of every test in the class.
class ContentToolsTest : public QObject {
  Q_OBJECT

  TempDir dir;
  // Path of a three-page text PDF that initTestCase writes once and most tests open.
  QString doc;

  // Absolute path of a file inside the temporary directory.
  QString path(const char* name) const { return QString::fromStdString(dir.file(name)); }

  // Points the window at the given backend through the QUORVEL_BACKEND environment variable, then
  // opens the shared PDF, so later requests from this window go to that base; the test stops if no
  // view was opened.
  void openWindow(MainWindow& w, const QString& base) {
    qputenv("QUORVEL_BACKEND", base.toUtf8());
    w.openFile(doc);
    QVERIFY(w.currentView());
  }

 private slots:
  void initTestCase() {
    QCoreApplication::setOrganizationName(QStringLiteral("Quorvel"));
    QCoreApplication::setApplicationName(QStringLiteral("PDF Dodiru Quorvel"));
    // Each page holds its own line of text, which the text export check later finds ("second
    // page").
    doc = writeTestFile(dir, "doc.pdf", text_pdf({"first page", "second page", "third page"}));
  }

  // Every test compares status texts in one language, so g_lang is set back to 1 before each test.
  void init() { g_lang = 1; }

  // --- bookmark tree ----------------------------------------------------------------------

  void bookmarkTreeAsJson() {
    QTreeWidget tree;
    tree.setColumnCount(2);
    // An empty tree gives an empty JSON array.
    QCOMPARE(bookmarksJson(tree), QJsonArray());

    // Items are title, page and children. The page cell shows page + 1, so the target of -1
    // appears as "0" and is sent back unchanged as -1.
    loadBookmarks(tree, {{"Глава 1", 0, {{"1.1", 2, {{"1.1.1", -1, {}}}}}}, {"Без цели", -1, {}}});
    // Rows that have children come up expanded.
    QVERIFY(tree.topLevelItem(0)->isExpanded() && tree.topLevelItem(0)->child(0)->isExpanded());
    QCOMPARE(tree.topLevelItem(1)->text(1), QStringLiteral("0"));
    // Titles are sent untrimmed, spaces included.
    tree.topLevelItem(1)->setText(0, QStringLiteral("  spaced  "));
    const QJsonArray expected = QJsonDocument::fromJson(R"([
      {"title":"Глава 1","page":0,"children":[{"title":"1.1","page":2,"children":[{"title":"1.1.1","page":-1}]}]},
      {"title":"  spaced  ","page":-1}])").array();
    QCOMPARE(bookmarksJson(tree), expected);

    // Page cells: not a whole number or beyond 32 bits reads as 0; the sum is taken in 64 bits.
    const std::pair<const char*, qint64> cells[] = {{"0", -1}, {"abc", -1}, {"3", 2}, {"3.5", -1}, {"-4", -5},
                                                    {"99999999999", -1}, {"-2147483648", -2147483649LL}};
    // Worked cases: "3" sends 2 (cell minus one) and "-4" sends -5. "0", "abc", "3.5" and
    // "99999999999" all read as 0 and send -1. "-2147483648" fits in 32 bits, and minus one gives
    // -2147483649, which only a 64-bit sum holds.
    for (const auto& [text, page] : cells) {
      tree.topLevelItem(1)->setText(1, QString::fromLatin1(text));
      QCOMPARE(bookmarksJson(tree).at(1).toObject().value("page").toInteger(), page);
    }
  }

  void bookmarkButtonsAddRows() {
    QTreeWidget tree;
    tree.setColumnCount(2);
    // "+ Child" without a current row adds at the top level; a page of 0 shows 1.
    QTreeWidgetItem* top = addBookmarkRow(tree, 0, true);
    QCOMPARE(tree.topLevelItemCount(), 1);
    QCOMPARE(top->text(0), QStringLiteral("New bookmark"));
    QCOMPARE(top->text(1), QStringLiteral("1"));
    // New rows are editable, so the user can type the title and page in place.
    QVERIFY(top->flags() & Qt::ItemIsEditable);
    // This row is appended at the top level. The page argument becomes the cell text, so 4 shows
    // "4" and is sent as 3.
    addBookmarkRow(tree, 4, false);
    tree.setCurrentItem(top);
    // With a current item and true, the new row becomes that item's first child and the parent is
    // expanded to show it; 7 is sent as 6.
    QTreeWidgetItem* kid = addBookmarkRow(tree, 7, true);
    QCOMPARE(kid->parent(), top);
    QCOMPARE(top->indexOfChild(kid), 0);
    QVERIFY(top->isExpanded());
    QCOMPARE(bookmarksJson(tree), QJsonDocument::fromJson(R"([
      {"title":"New bookmark","page":0,"children":[{"title":"New bookmark","page":6}]},
      {"title":"New bookmark","page":3}])").array());
  }

  // The dialog as the user drives it: an outline-less document gives an empty tree; the rows
  // added, edited and deleted are what goes out, with the document base64-encoded.
  void bookmarkDialogSendsTheTree() {
    RecordingServer server;
    // A 200 reply whose body is not a PDF, used below for the failure message.
    server.queue({200, "not a pdf", {}});
    MainWindow w;
    openWindow(w, server.base());
    int loaded = -1;
    // The answers are used in order, one per modal dialog: the bookmark editor first, then the
    // file chooser for the output path.
    ModalAnswerer answers(Answers{
        [&loaded](QWidget* d) {
          auto* tree = d->findChild<QTreeWidget*>();
          // The test document has no outline, so the editor opens empty and loaded becomes 0; -1
          // would mean the editor never ran.
          loaded = tree->topLevelItemCount();
          button(d, QStringLiteral("+ Bookmark"))->click();
          button(d, QStringLiteral("+ Bookmark"))->click();
          // A title with & and < checks that titles are sent as typed, unescaped.
          tree->topLevelItem(0)->setText(0, QStringLiteral("Intro & <more>"));
          tree->setCurrentItem(tree->topLevelItem(0));
          // "+ Child" with the first row current adds a row under it; its page cell "3" is sent as
          // 2.
          button(d, QStringLiteral("+ Child"))->click();
          tree->topLevelItem(0)->child(0)->setText(1, QStringLiteral("3"));
          tree->setCurrentItem(tree->topLevelItem(1));
          // Deleting the second top-level row leaves it out of the request.
          button(d, QStringLiteral("Delete"))->click();
          save(d);
        },
        chooseFile(path("bm-out.pdf"))});
    w.editBookmarksDialog();
    QCOMPARE(loaded, 0);
    // Waits for both the request and the failure status, because the reply is handled after the
    // dialog returns.
    QVERIFY(waitFor([&] { return !server.requests.isEmpty() && w.statusBar()->currentMessage().startsWith("Failed"); }));
    const auto& req = server.requests.at(0);
    QCOMPARE(req.requestLine(), QByteArray("POST /pdf/set-bookmarks HTTP/1.1"));
    QCOMPARE(req.header("Content-Type"), QByteArray("application/json"));
    const QJsonObject body = jsonOf(req.body);
    // The document travels as base64 text in pdf_b64; decoded, it must start with the PDF header.
    QCOMPARE(QByteArray::fromBase64(body.value("pdf_b64").toString().toLatin1()).left(5), QByteArray("%PDF-"));
    QCOMPARE(body.value("bookmarks").toArray(), QJsonDocument::fromJson(R"([
      {"title":"Intro & <more>","page":0,"children":[{"title":"New bookmark","page":2}]}])").array());
    // A success status without a PDF is a backend failure; nothing is written.
    QCOMPARE(w.statusBar()->currentMessage(), QStringLiteral("Failed to write bookmarks (backend): not a pdf"));
    QVERIFY(!QFile::exists(path("bm-out.pdf")));
  }

  // --- form rows --------------------------------------------------------------------------

  void formRowsOnA4() {
    // The arguments are: checkbox or not, the name counter, the row index, the zero-based page and
    // the page height. For A4 height 842, a text field at row 0 spans x 72..292 and y 842-120=722
    // up to 742, which is 220 by 20 points, and its page cell shows 1.
    const FormRow text = newFormRow(false, 1, 0, 0, 842);
    QCOMPARE(text.name, QStringLiteral("field1"));
    QCOMPARE(text.type, QStringLiteral("text"));
    QCOMPARE(text.page, QStringLiteral("1"));
    QCOMPARE(text.corner0, QStringLiteral("72,722"));
    QCOMPARE(text.corner1, QStringLiteral("292,742"));
    // Row index 1 moves the box 30 points lower. The bottom is 842-150=692, and a checkbox is 16
    // by 16, so it spans 72..88 and 692..708. Page 4 shows as "5", and counter 2 gives "check2".
    const FormRow check = newFormRow(true, 2, 1, 4, 842);
    QCOMPARE(check.name, QStringLiteral("check2"));
    QCOMPARE(check.type, QStringLiteral("checkbox"));
    QCOMPARE(check.page, QStringLiteral("5"));
    QCOMPARE(check.corner0, QStringLiteral("72,692"));
    QCOMPARE(check.corner1, QStringLiteral("88,708"));
    // Shortest form that reads back exactly.
    QCOMPARE(newFormRow(false, 1, 0, 0, 792.5).corner0, QStringLiteral("72,672.5"));
    // Large values switch to exponent form, 1e+21, as long as the text parses back to the same
    // double.
    QCOMPARE(cornerText(0.1, 1e21), QStringLiteral("0.1,1e+21"));
  }

  void formRowValidity_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("c0");
    QTest::addColumn<QString>("c1");
    QTest::addColumn<QString>("json");  // empty: the row is left out
    // Page "2" is sent as 1. The rect is x and y of the first corner, then x and y of the second.
    QTest::newRow("typical") << "f" << "2" << "72,722" << "292,742"
                             << R"({"type":"text","name":"f","page":1,"rect":[72,722,292,742]})";
    QTest::newRow("name kept as typed") << " f " << "1" << "1,2" << "3,4"
                                        << R"({"type":"text","name":" f ","page":0,"rect":[1,2,3,4]})";
    // "x" is not a number, reads as 0 and sends -1, the same as a typed 0.
    QTest::newRow("page 0 and words send -1") << "f" << "x" << "1,2" << "3,4"
                                              << R"({"type":"text","name":"f","page":-1,"rect":[1,2,3,4]})";
    // As in the bookmark tree, page minus one is taken in 64 bits, so the int minimum sends
    // -2147483649.
    QTest::newRow("page at the int limit") << "f" << "-2147483648" << "1,2" << "3,4"
                                           << R"({"type":"text","name":"f","page":-2147483649,"rect":[1,2,3,4]})";
    // Parts that do not parse, including the empty part after "7,", count as 0. In contrast, inf,
    // nan and overflowing values below drop the whole row.
    QTest::newRow("parts that are no number are 0") << "f" << "1" << "abc,5" << "7," 
                                                    << R"({"type":"text","name":"f","page":0,"rect":[0,5,7,0]})";
    // Rows are dropped for an empty name, for a corner that is not two parts split by a comma, and
    // for a part that is infinite, NaN or beyond double range.
    QTest::newRow("empty name") << "" << "1" << "1,2" << "3,4" << "";
    QTest::newRow("semicolon") << "f" << "1" << "1;2" << "3,4" << "";
    QTest::newRow("three numbers") << "f" << "1" << "1,2" << "3,4,5" << "";
    QTest::newRow("inf") << "f" << "1" << "inf,2" << "3,4" << "";
    QTest::newRow("nan") << "f" << "1" << "1,2" << "3,nan" << "";
    QTest::newRow("out of range") << "f" << "1" << "1e999,2" << "3,4" << "";
  }
  void formRowValidity() {
    QFETCH(QString, name);
    QFETCH(QString, page);
    QFETCH(QString, c0);
    QFETCH(QString, c1);
    QFETCH(QString, json);
    // The row is name, type, page and the two corners; a result that tests false means the row is
    // dropped.
    const auto field = formFieldJson({name, QStringLiteral("text"), page, c0, c1});
    if (json.isEmpty()) {
      QVERIFY(!field);
    } else {
      QVERIFY(field);
      QCOMPARE(*field, QJsonDocument::fromJson(json.toUtf8()).object());
    }
  }

  // The designer's counter is never lowered by a delete, while the position follows the row
  // index; invalid rows are dropped without a word.
  void formDesignerSendsValidRows() {
    RecordingServer server;
    // A 500 reply whose body "broken" must appear in the status text.
    server.queue({500, "broken", {}});
    MainWindow w;
    openWindow(w, server.base());
    QString note;
    ModalAnswerer answers(Answers{
        [&note](QWidget* d) {
          // The hint label named "muted" is read here and checked after the dialog closes.
          note = d->findChild<QLabel*>(QStringLiteral("muted"))->text();
          auto* table = d->findChild<QTableWidget*>();
          // One counter serves both types: field1 at row 0, check2 at row 1, field3 at row 2.
          button(d, QStringLiteral("+ Text field"))->click();
          button(d, QStringLiteral("+ Checkbox"))->click();
          button(d, QStringLiteral("+ Text field"))->click();
          // Deleting row 2 removes field3. The next checkbox is still named check4 but takes row
          // index 2, so its rect sits 60 points below row 0.
          table->setCurrentCell(2, 0);
          button(d, QStringLiteral("Delete"))->click();
          button(d, QStringLiteral("+ Checkbox"))->click();  // check4 at the place of row 2
          table->setCurrentCell(-1, -1);
          button(d, QStringLiteral("Delete"))->click();  // nothing without a current row
          QCOMPARE(table->rowCount(), 3);
          // The type column is read-only; the other columns are edited in place.
          QVERIFY(!(table->item(0, 1)->flags() & Qt::ItemIsEditable));
          // Column 3 holds the first corner. A semicolon makes check2 invalid, so it is left out
          // of the request without any message.
          table->item(1, 3)->setText(QStringLiteral("72;692"));
          save(d);
        },
        chooseFile(path("form-out.pdf"))});
    w.formDesignerDialog();
    QVERIFY(waitFor([&] { return w.statusBar()->currentMessage().startsWith("Failed"); }));
    const QJsonObject body = jsonOf(server.requests.at(0).body);
    QCOMPARE(server.requests.at(0).requestLine(), QByteArray("POST /pdf/add-form-fields HTTP/1.1"));
    // Expected rects come from the document's real page height: field1 at row 0 spans
    // h-120..h-100, and check4 at row 2 spans h-180..h-164.
    const double h = w.currentView()->doc->page_info(0).height;
    QCOMPARE(body.value("fields").toArray(),
             (QJsonArray{QJsonObject{{"type", "text"}, {"name", "field1"}, {"page", 0},
                                     {"rect", QJsonArray{72, h - 120, 292, h - 100}}},
                         QJsonObject{{"type", "checkbox"}, {"name", "check4"}, {"page", 0},
                                     {"rect", QJsonArray{72, h - 180, 88, h - 164}}}}));
    QCOMPARE(w.statusBar()->currentMessage(), QStringLiteral("Failed to create fields (backend): broken"));
    // Only the start of the note is fixed; the text after "Page: " is not checked.
    QVERIFY(note.startsWith(QStringLiteral("Coordinates in PDF points (origin bottom-left). Page: ")));
  }

  void formDesignerWithoutValidRowsAsksNothing() {
    RecordingServer server;
    MainWindow w;
    openWindow(w, server.base());
    ModalAnswerer answers(Answers{[](QWidget* d) {
      button(d, QStringLiteral("+ Checkbox"))->click();
      // Clearing the name makes the only row invalid.
      d->findChild<QTableWidget*>()->item(0, 0)->setText(QString());
      save(d);
    }});
    w.formDesignerDialog();
    // With no valid row, the save stops before the file chooser: only the designer dialog was
    // answered, and nothing reaches the backend.
    QCOMPARE(answers.seen.size(), 1);  // no file dialog
    QVERIFY(server.requests.isEmpty());
  }

  // --- content export ---------------------------------------------------------------------

  void exportFormBySuffix_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("form");
    // The form comes from the last suffix, compared without case. "q3.report.docx" is docx, ".doc"
    // gives Word HTML, ".htm" and ".html" give HTML, and anything else, including no suffix, gives
    // plain text.
    QTest::newRow("docx in capitals") << "/x/OUT.DOCX" << int(ExportForm::Docx);
    QTest::newRow("dotted name") << "/x/q3.report.docx" << int(ExportForm::Docx);
    QTest::newRow("doc") << "a.doc" << int(ExportForm::WordHtml);
    QTest::newRow("html") << "a.html" << int(ExportForm::Html);
    QTest::newRow("htm") << "a.HTM" << int(ExportForm::Html);
    QTest::newRow("csv") << "a.csv" << int(ExportForm::Text);
    QTest::newRow("no suffix") << "/x/report" << int(ExportForm::Text);
  }
  void exportFormBySuffix() {
    QFETCH(QString, path);
    QFETCH(int, form);
    QCOMPARE(int(exportFormFor(path)), form);
  }

  // The Word file is headed by the document's title, on one line, and by nothing when the
  // document has none: never by the name of the file being written.
  void docxTitleIsTheDocumentsOwn() {
    quorvel::DocMetadata meta;
    // Default metadata gives an empty title.
    QCOMPARE(docxTitle(meta), QString());
    meta.title = "  Договор поставки\n № 12 ";
    // Surrounding whitespace is dropped, and the inner newline with its neighbouring spaces
    // becomes one space, keeping the title on one line.
    QCOMPARE(docxTitle(meta), QStringLiteral("Договор поставки № 12"));

    RecordingServer server;
    MainWindow w;
    // Set directly rather than through openWindow, because this test opens a different file under
    // a modal answerer.
    qputenv("QUORVEL_BACKEND", server.base().toUtf8());
    {
      // The check asks about the file's opening view; the answer opens it.
      ModalAnswerer answers(Answers{[](QWidget* d) {
        // Only message boxes are answered: Open is clicked when the box has it, otherwise Ok;
        // other dialogs are left alone.
        if (auto* box = qobject_cast<QMessageBox*>(d))
          for (auto which : {QMessageBox::Open, QMessageBox::Ok})
            if (box->button(which)) return box->button(which)->click();
      }});
      w.openFile(QString::fromStdString(quorvel::test::data_dir() + "/tex/contents.pdf"));
    }
    QVERIFY(w.currentView());
    w.exportDocxTo(path("out.docx"));
    QVERIFY(waitFor([&] { return !server.requests.isEmpty(); }));
    // The title sent is the one from the opened file's metadata, not the output name "out.docx".
    QCOMPARE(jsonOf(server.requests.at(0).body).value("title").toString(), QStringLiteral("Writing Small Extensions"));
  }

  void docxPagesKeepPositionsAndInnerSpace() {
    quorvel::test::FakeDocument none(0);
    // A document with zero pages gives an empty array.
    QCOMPARE(docxPages(none), QJsonArray());
    quorvel::test::FakeDocument three(3);
    // Each run is trimmed at both ends and blank runs are dropped, while inner spaces and newlines
    // stay. Page 1 has no runs and still yields an empty array, so later pages keep their
    // position.
    three.pages[0].text.runs = {textRun("  Hello  world \n"), textRun(" \t ")};
    three.pages[2].text.runs = {textRun("line one\nline two"), textRun("end")};
    QCOMPARE(docxPages(three), (QJsonArray{QJsonArray{"Hello  world"}, QJsonArray{},
                                           QJsonArray{"line one\nline two", "end"}}));
    // docxRequestBody wraps the title and the pages into one JSON object.
    const QByteArray body = docxRequestBody(QStringLiteral("t"), docxPages(none));
    QVERIFY(body.contains('\n'));  // indented form
    QCOMPARE(jsonOf(body), (QJsonObject{{"title", "t"}, {"pages", QJsonArray{}}}));
  }

  // The dialog picks the worker by the name as typed; failures say what went wrong.
  void exportDialogAndFailures() {
    RecordingServer server;
    MainWindow w;
    openWindow(w, server.base());
    {
      // The typed name has a capitalised suffix and extra dots and still routes to the docx
      // endpoint.
      ModalAnswerer answers(Answers{chooseFile(path("Q3.Report.DOCX"))});
      w.exportContentDialog();
    }
    QVERIFY(waitFor([&] { return !server.requests.isEmpty(); }));
    QCOMPARE(server.requests.at(0).requestLine(), QByteArray("POST /pdf/to-docx HTTP/1.1"));
    const QJsonObject body = jsonOf(server.requests.at(0).body);
    QCOMPARE(body.value("title").toString(), QString());  // the document has no title
    // One entry per page of the three-page document.
    QCOMPARE(body.value("pages").toArray().size(), 3);

    {
      // The .doc result is checked right after the dialog returns, without waiting, and the file
      // holds HTML.
      ModalAnswerer answers(Answers{chooseFile(path("w.doc"))});
      w.exportContentDialog();
    }
    QCOMPARE(w.statusBar()->currentMessage(), QStringLiteral("Exported to Word (.doc): ") + path("w.doc"));
    QVERIFY(readAll(path("w.doc")).contains("<html"));
    w.exportHtmlTo(path("p.html"), false);
    QCOMPARE(w.statusBar()->currentMessage(), QStringLiteral("Exported to HTML: ") + path("p.html"));
    // Text export writes the document's text, so the second page's line is found in the file.
    w.exportTextTo(path("t.txt"));
    QCOMPARE(w.statusBar()->currentMessage(), QStringLiteral("Exported to text: ") + path("t.txt"));
    QVERIFY(readAll(path("t.txt")).contains("second page"));

    // A folder as the path.
    QDir(QString::fromStdString(dir.path())).mkpath(QStringLiteral("folder.txt"));
    // A directory of that name cannot be opened for writing, so the export reports it could not
    // write.
    w.exportTextTo(path("folder.txt"));
    QCOMPARE(w.statusBar()->currentMessage(), QStringLiteral("Could not write: ") + path("folder.txt"));

    // The backend down: the failure with its reason, nothing written.
    QTcpServer probe;
    // Port 0 lets the system pick a free port. Closing the listener at once leaves nobody
    // listening there, so the connection is refused.
    QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
    const QString dead = QStringLiteral("http://127.0.0.1:%1").arg(probe.serverPort());
    probe.close();
    qputenv("QUORVEL_BACKEND", dead.toUtf8());
    w.exportDocxTo(path("down.docx"));
    // The progress text is shown at once; the reply is handled later, which is why the next line
    // waits.
    QCOMPARE(w.statusBar()->currentMessage(), QStringLiteral("Exporting to Word (.docx)…"));
    QVERIFY(waitFor([&] { return w.statusBar()->currentMessage().startsWith(".docx"); }));
    QCOMPARE(w.statusBar()->currentMessage(), QStringLiteral(".docx export failed (backend): Connection refused"));
    // Nothing is written on failure.
    QVERIFY(!QFile::exists(path("down.docx")));
  }

  // A reply without a body still says why: the backend down, or its bare error status.
  void failuresWithoutABodySayWhy_data() {
    QTest::addColumn<QString>("tool");
    QTest::addColumn<int>("status");  // 0: nobody listens
    QTest::addColumn<QString>("shown");
    // A refused connection shows the network error text. A bare error status shows "HTTP" with the
    // code and the reason phrase RecordingServer sends. A 200 with no body is reported as an empty
    // answer.
    QTest::newRow("docx, down") << "docx" << 0 << ".docx export failed (backend): Connection refused";
    QTest::newRow("docx, 502") << "docx" << 502 << ".docx export failed (backend): HTTP 502 Scripted";
    QTest::newRow("bookmarks, down") << "bookmarks" << 0 << "Failed to write bookmarks (backend): Connection refused";
    QTest::newRow("bookmarks, 502") << "bookmarks" << 502 << "Failed to write bookmarks (backend): HTTP 502 Scripted";
    QTest::newRow("form, down") << "form" << 0 << "Failed to create fields (backend): Connection refused";
    QTest::newRow("form, 200 and empty") << "form" << 200 << "Failed to create fields (backend): an empty answer";
  }
  void failuresWithoutABodySayWhy() {
    QFETCH(QString, tool);
    QFETCH(int, status);
    RecordingServer server;
    // One reply is queued with the given status and no body; for status 0 it goes unused, because
    // the window points elsewhere.
    server.queue({status, {}, {}});
    MainWindow w;
    // Status 0 points the window at port 9 on the local host, where the test takes nobody to be
    // listening.
    openWindow(w, status ? server.base() : QStringLiteral("http://127.0.0.1:9"));
    const QString out = path("no-body-out");
    if (tool == QLatin1String("docx")) {
      w.exportDocxTo(out);
    } else {
      // One row is added so there is something to send; for the form designer, a valid row is
      // needed for the file chooser to appear at all.
      const QString add = tool == QLatin1String("form") ? QStringLiteral("+ Text field") : QStringLiteral("+ Bookmark");
      ModalAnswerer answers(Answers{[add](QWidget* d) {
                                      button(d, add)->click();
                                      save(d);
                                    },
                                    chooseFile(out)});
      if (tool == QLatin1String("form"))
        w.formDesignerDialog();
      else
        w.editBookmarksDialog();
    }
    // Waits for any backend failure text, then compares the whole of it with the expected one.
    QVERIFY(waitFor([&] { return w.statusBar()->currentMessage().contains(QStringLiteral("(backend)")); }));
    QTEST(w.statusBar()->currentMessage(), "shown");
    // No output file is created on any of these failures.
    QVERIFY(!QFile::exists(out));
  }

  // --- real results through the stand-in ----------------------------------------------------

  void standInWritesTheOutline() {
    StandInProcess standIn;
    // StandInProcess serves a backend whose replies are real PDF and Word files, which are read
    // back below.
    QVERIFY(standIn.start());
    MainWindow w;
    openWindow(w, standIn.base);
    ModalAnswerer answers(Answers{
        [](QWidget* d) {
          auto* tree = d->findChild<QTreeWidget*>();
          button(d, QStringLiteral("+ Bookmark"))->click();
          // The tree built here is a top bookmark with & and < on page cell 1, a child with "3", a
          // grandchild with "abc", and a second top bookmark with "99".
          tree->topLevelItem(0)->setText(0, QStringLiteral("Введение & <итоги>"));
          tree->setCurrentItem(tree->topLevelItem(0));
          button(d, QStringLiteral("+ Child"))->click();
          tree->topLevelItem(0)->child(0)->setText(1, QStringLiteral("3"));
          // With the child current, "+ Child" nests one level deeper.
          tree->setCurrentItem(tree->topLevelItem(0)->child(0));
          button(d, QStringLiteral("+ Child"))->click();
          tree->topLevelItem(0)->child(0)->child(0)->setText(1, QStringLiteral("abc"));
          // "+ Bookmark" adds at the top level even while a nested row is current, so the new row
          // is topLevelItem(1).
          button(d, QStringLiteral("+ Bookmark"))->click();
          tree->topLevelItem(1)->setText(1, QStringLiteral("99"));
          save(d);
        },
        chooseFile(path("outlined.pdf"))});
    w.editBookmarksDialog();
    QVERIFY(waitFor([&] { return w.statusBar()->currentMessage().startsWith("Bookmarks saved"); }));
    const QByteArray bytes = readAll(path("outlined.pdf"));
    // The saved file is opened from its bytes with the Pdfium engine, and its outline is read
    // back.
    auto opened = quorvel::make_engine(quorvel::EngineKind::Pdfium)
                      ->open(std::as_bytes(std::span(bytes.constData(), size_t(bytes.size()))), "");
    QVERIFY(opened);
    QStringList outline;
    flatten(opened->outline(), 0, outline);
    // Read back, cell 1 gives page 0 and "3" gives 2. "abc" and a page past the end of the
    // three-page document ("99") both read back as -1. The title keeps & and < as typed.
    QCOMPARE(outline, (QStringList{"Введение & <итоги> @0", "  New bookmark @2", "    New bookmark @-1",
                                   "New bookmark @-1"}));
    // The open document is not changed.
    QVERIFY(w.currentView()->doc->outline().empty());
  }

  void standInAddsFormFieldsAndOpensThem() {
    StandInProcess standIn;
    QVERIFY(standIn.start());
    MainWindow w;
    openWindow(w, standIn.base);
    ModalAnswerer answers(Answers{[](QWidget* d) {
                                    button(d, QStringLiteral("+ Text field"))->click();
                                    button(d, QStringLiteral("+ Checkbox"))->click();
                                    save(d);
                                  },
                                  chooseFile(path("form.pdf"))});
    w.formDesignerDialog();
    auto* tabs = WindowProbe{w}.tabs();
    // The written form file opens in a second tab, and that document reports a form.
    QVERIFY(waitFor([&] { return tabs->count() == 2; }));
    QVERIFY(WindowProbe{w}.view(1)->doc->has_form());
    const QJsonObject json =
        QJsonDocument::fromJson(run("qpdf", {"--json", "--json-key=acroform", path("form.pdf")})).object();
    QStringList fields;
    for (const QJsonValue f : json.value("acroform").toObject().value("fields").toArray())
      fields << f.toObject().value("fullname").toString() + "/" + f.toObject().value("fieldtype").toString();
    QCOMPARE(fields, (QStringList{"field1//Tx", "check2//Btn"}));
  }

  void standInWritesTheDocx() {
    StandInProcess standIn;
    QVERIFY(standIn.start());
    MainWindow w;
    qputenv("QUORVEL_BACKEND", standIn.base.toUtf8());
    // Text with &, < and quotes, plus an empty middle page, checks escaping and that empty pages
    // keep their place.
    w.openFile(writeTestFile(dir, "special.pdf", text_pdf({"alpha & <beta>", "", "gamma \"delta\""})));
    const QString out = path("out.docx");
    w.exportDocxTo(out);
    QVERIFY(waitFor([&] { return w.statusBar()->currentMessage().startsWith("Exported"); }));
    QCOMPARE(w.statusBar()->currentMessage(), QStringLiteral("Exported to Word (.docx): ") + out);
    // A .docx is a zip archive, so the file must start with the zip local file header.
    QVERIFY(readAll(out).startsWith("PK\x03\x04"));
    const QByteArray listing = run("unzip", {"-Z1", out});
    // unzip -Z1 lists one entry name per line; the first three must be the content types, the
    // package relations and the main document part, in that order.
    QCOMPARE(listing.split('\n').mid(0, 3),
             (QList<QByteArray>{"[Content_Types].xml", "_rels/.rels", "word/document.xml"}));
    // unzip takes names as wildcard patterns, so the brackets of "[Content_Types].xml" are escaped
    // to match literally. Each part is piped into xmllint, which must exit with 0 for well-formed
    // XML.
    for (const char* part : {"\\[Content_Types\\].xml", "_rels/.rels", "word/document.xml"}) {
      int code = -1;
      run("xmllint", {"--noout", "-"}, &code, run("unzip", {"-p", out, QString::fromLatin1(part)}));
      QVERIFY2(code == 0, part);
    }
    const QByteArray xml = run("unzip", {"-p", out, "word/document.xml"});
    // The document has no title: the output file's name heads nothing.
    const qsizetype a = xml.indexOf("alpha &amp; &lt;beta&gt;"), g = xml.indexOf("gamma &quot;delta&quot;");
    // Both texts appear escaped as XML entities, in page order.
    QVERIFY(a > 0 && g > a);
    QVERIFY(!xml.contains(">out<"));
    // Three pages give two page breaks, so the empty middle page is still kept.
    QCOMPARE(xml.count("w:type=\"page\""), 2);
  }
};

// QTEST_MAIN creates the application object and runs every private slot; the moc include is needed
// because the Q_OBJECT class is defined in this .cpp.
QTEST_MAIN(ContentToolsTest)
#include "test_content_tools.moc"
