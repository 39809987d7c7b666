// Translation and the agent report: the exact files written, what the chat shows instead when
// a file cannot be written, empty answers, the text cut sent for translation, and the window's
// translation dialog.
#include <QFile>
#include <QInputDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>

#include "FakeDocument.h"
#include "desktop/ai/AiPanel.h"
#include "desktop/tools/BackendTools.h"
#include "desktop/viewer/PdfView.h"
#include "desktop/window/MainWindow.h"
#include "recording_server.h"
#include "test_mainwindow_support.h"

using namespace quorvel::desktop;
using quorvel::test::FakeDocument;
using quorvel::test::FakePage;
using quorvel::test::RecordingServer;
using namespace quorvel::test;

namespace {

QTextBrowser* logOf(QWidget& w) { return w.findChild<QTextBrowser*>(QStringLiteral("aiLog")); }
QString logText(QWidget& w) { return logOf(w)->toPlainText(); }
// blockCount counts paragraphs of the log's document, so a message that spans several lines counts
// as several entries.
int entries(QWidget& w) { return logOf(w)->document()->blockCount(); }
int countOf(QWidget& w, const QString& text) { return int(logText(w).count(text)); }
// Polls for up to 20 seconds until the log has at least count paragraphs, then requires exactly
// count, so an extra unexpected line fails the check instead of passing it.
bool waitEntries(QWidget& w, int count) {
  return QTest::qWaitFor([&] { return entries(w) >= count; }, 20000) && entries(w) == count;
}

// Builds one fake page per string; an empty string gives a page with no text runs at all.
std::unique_ptr<FakeDocument> documentOf(const std::vector<std::string>& pageTexts) {
  auto d = std::make_unique<FakeDocument>();
  for (const std::string& t : pageTexts) {
    FakePage p;
    if (!t.empty()) p.text.runs.push_back(quorvel::test::asciiRun(t, 10, 700));
    d->pages.push_back(p);
  }
  return d;
}

// The first text carries an email, a date and a sum for the report's requisites table to pick up;
// the second carries none, so the table comes out empty.
const char* const kWithRequisites = "Write to anna@firm.ru by 01.02.2024, total 1 500,00 due.";
const char* const kWithout = "Nothing of the kind here.";

// Returns a marker instead of empty bytes when the file cannot be opened, so a missing file never
// compares equal to an expected empty result.
QByteArray readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// The body the recording server sends back: a JSON object whose "answer" field holds the model's
// text.
QByteArray answer(const QString& text) {
  return QJsonDocument(QJsonObject{{QStringLiteral("answer"), text}}).toJson();
}

// A body that does not parse yields an empty object, so the field lookups below read as empty
// rather than crashing.
QJsonObject json(const QByteArray& body) { return QJsonDocument::fromJson(body).object(); }

}  // namespace

class AiReportsTest : public QObject {
  Q_OBJECT

  QTemporaryDir config;
  // Report and translation files from all cases land in this one folder, which is why each case
  // removes its own file before writing.
  QTemporaryDir out;

 private slots:
  // XDG_CONFIG_HOME is pointed at the temporary folder before any QSettings is built, so the
  // organization and application names below place the settings file there and not in the user's
  // real configuration.
  void initTestCase() {
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    QCoreApplication::setOrganizationName(QStringLiteral("Quorvel"));
    QCoreApplication::setApplicationName(QStringLiteral("PDF Dodiru Quorvel"));
  }
  // Each test starts from empty settings and no backend address; the translation test stores a
  // provider, key and URL that would otherwise leak into later tests.
  void init() {
    QSettings().clear();
    qunsetenv("QUORVEL_BACKEND");
  }

  // The report file's format follows the extension; its bytes are fixed.
  void reportFiles() {
    // %1 takes the requisites rows and %2 the HTML-escaped analysis.
    const QString html = QStringLiteral("<!DOCTYPE html><html><head><meta charset='utf-8'><title>Отчёт Tavi AI</title></head><body>"
                                        "<h1>Отчёт по документу</h1><h2>Ключевые реквизиты</h2><table border='1' cellpadding='4'>%1</table>"
                                        "<h2>Анализ</h2><pre style='white-space:pre-wrap'>%2</pre></body></html>");
    const QString rowsHtml = QStringLiteral("<tr><td>Email</td><td>anna@firm.ru</td></tr><tr><td>Дата</td><td>01.02.2024</td></tr>"
                                            "<tr><td>Сумма</td><td>1 500,00</td></tr>");
    const QString rowsText = QStringLiteral("Email: anna@firm.ru\nДата: 01.02.2024\nСумма: 1 500,00\n");
    // The reply holds markup characters, quotes and a literal %1: the HTML report must escape
    // them, and the %1 must survive because a multi-argument arg() does not substitute inside its
    // replacement strings.
    const QString analysis = QStringLiteral("1) <b>A & B</b>\n2) \"x\" %1");
    const QString escaped = QStringLiteral("1) &lt;b&gt;A &amp; B&lt;/b&gt;\n2) &quot;x&quot; %1");
    const auto text = [](const QString& rows, const QString& a) {
      return QStringLiteral("ОТЧЁТ ПО ДОКУМЕНТУ\n\n=== Ключевые реквизиты ===\n") + rows +
             QStringLiteral("\n=== Анализ ===\n") + a + QStringLiteral("\n");
    };
    struct Case {
      const char* file;
      const char* pageText;
      QString reply;
      QString expected;
    };
    // The format follows the extension without regard to case: ".HTM" and ".html" give HTML, while
    // ".xhtml", ".txt" and no extension give plain text; without requisites the HTML table is
    // empty and the text lists a not-found line.
    const Case cases[] = {
        {"r.HTM", kWithRequisites, analysis, html.arg(rowsHtml, escaped)},
        {"r.html", kWithout, analysis, html.arg(QString(), escaped)},
        {"r.xhtml", kWithRequisites, analysis, text(rowsText, analysis)},
        {"r.txt", kWithout, QStringLiteral("x"), text(QStringLiteral("(не найдены)\n"), QStringLiteral("x"))},
        {"r", kWithRequisites, QStringLiteral("ok"), text(rowsText, QStringLiteral("ok"))},
    };
    // Every case gets a fresh server, panel and view, so one case's queued reply or log cannot
    // feed the next.
    for (const Case& c : cases) {
      RecordingServer server;
      server.queue({200, answer(c.reply), {}});
      qputenv("QUORVEL_BACKEND", server.base().toUtf8());
      AiPanel panel;
      PdfView view;
      view.setDocument(documentOf({c.pageText, "Second page."}));
      panel.setView(&view);
      const QString path = out.filePath(QString::fromLatin1(c.file));
      // Removing the file first means a file left by an earlier run cannot make the byte
      // comparison pass.
      QFile::remove(path);
      panel.generateReport(path);
      QVERIFY(waitEntries(panel, 3));
      QVERIFY2(readAll(path) == c.expected.toUtf8(), c.file);
      // The chat says where it went and shows nothing of the report.
      QVERIFY(logText(panel).endsWith(QStringLiteral("Tavi AI: Агент: готовлю отчёт (реквизиты + анализ)…\n"
                                                     "Tavi AI: Отчёт сохранён: ") + path));
      // The model gets the instruction alone as the question and the document as context.
      const QJsonObject body = json(server.requests.at(0).body);
      // The instruction alone is the question: its prefix is checked here and its exact length of
      // 194 below pins it to contain none of the document text.
      QVERIFY(body["messages"][0]["content"].toString().startsWith(
          QStringLiteral("Сформируй структурированный отчёт по документу строго в разделах, по пунктам:\n1) ")));
      QCOMPARE(body["messages"][0]["content"].toString().size(), 194);
      // The context holds the second page too, so the report sees the whole document, not just the
      // first page.
      QVERIFY(body["context"].toString().contains(QStringLiteral("Second page.")));
    }
  }

  // The report in the chat (the dock's quick action), and when its file cannot be written.
  void reportInChat() {
    RecordingServer server;
    qputenv("QUORVEL_BACKEND", server.base().toUtf8());
    AiPanel panel;
    PdfView view;
    view.setDocument(documentOf({kWithRequisites}));
    panel.setView(&view);

    server.queue({200, answer(QStringLiteral("<b>A & B</b>")), {}});
    const QString block = QStringLiteral("Отчёт (агент):");
    // The sixth button named "aiQuick" is the report's quick action, which writes the report into
    // the chat instead of a file.
    panel.findChildren<QPushButton*>(QStringLiteral("aiQuick")).at(5)->click();
    // Counting the block header tells when each report has arrived, whatever number of lines it
    // brings along.
    QVERIFY(QTest::qWaitFor([&] { return countOf(panel, block) == 1; }, 20000));
    QVERIFY(logText(panel).endsWith(QStringLiteral("Отчёт (агент):\n<b>A & B</b>")));
    QVERIFY(logText(panel).contains(QStringLiteral("Извлечённые данные:")));
    QVERIFY(logText(panel).contains(QStringLiteral("anna@firm.ru")));
    // The HTML of the log holds the reply's markup escaped, so the answer is shown as text, not
    // rendered.
    QVERIFY(logOf(panel)->toHtml().contains(QStringLiteral("&lt;b&gt;A &amp; B&lt;/b&gt;")));

    // A folder that does not exist: the failure, then the report itself instead of losing it.
    view.setDocument(documentOf({kWithout}));
    server.queue({200, answer(QStringLiteral("ok")), {}});
    const QString lost = out.filePath(QStringLiteral("no/such/dir/r.html"));
    panel.generateReport(lost);
    QVERIFY(QTest::qWaitFor([&] { return countOf(panel, block) == 2; }, 20000));
    // Order matters: the write failure comes first, then the not-found requisites line, then the
    // report itself, so nothing of the answer is lost.
    QVERIFY(logText(panel).endsWith(QStringLiteral("Tavi AI: Не удалось записать отчёт: ") + lost +
                                    QStringLiteral("\nTavi AI: Данные не найдены.\nОтчёт (агент):\nok")));

    // An answer without the analysis is no report: an earlier report stays as it was, and the
    // log says what came back.
    const QString earlier = out.filePath(QStringLiteral("earlier.txt"));
    QVERIFY(writeOutputFile(earlier, "earlier report"));
    // Two kinds of answer without analysis: a JSON answer with empty text, and a body that is not
    // JSON at all.
    for (const QByteArray& reply : {answer(QString()), QByteArray("<html>gateway</html>")}) {
      server.queue({200, reply, {}});
      const int before = entries(panel);
      panel.generateReport(earlier);
      QVERIFY(waitEntries(panel, before + 2));
      // section with -1 takes the log's last line only, so an earlier error line cannot satisfy
      // the check.
      QVERIFY(logText(panel).section(QLatin1Char('\n'), -1).startsWith(QStringLiteral("Tavi AI: Отчёт не сформирован: ")));
      QCOMPARE(readAll(earlier), QByteArray("earlier report"));
    }
    // For the non-JSON body the error quotes what the server sent back.
    QVERIFY(logText(panel).contains(QStringLiteral("ответ не в формате провайдера: <html>gateway</html>")));

    // A failed request: one line, no file.
    server.queue({500, "boom", {}});
    const QString none = out.filePath(QStringLiteral("failed.txt"));
    const int n = entries(panel);
    panel.generateReport(none);
    QVERIFY(waitEntries(panel, n + 2));
    QVERIFY(logText(panel).section(QLatin1Char('\n'), -1).startsWith(QStringLiteral("Tavi AI: Отчёт не сформирован: ")));
    // A failed request creates no file, not even an empty one.
    QVERIFY(!QFile::exists(none));

    // Without a document nothing is sent.
    panel.setView(nullptr);
    const int sent = int(server.requests.size());
    panel.generateReport(QString());
    panel.translateDocument(QStringLiteral("английский"), QString());
    QVERIFY(logText(panel).endsWith(QStringLiteral("Tavi AI: Сначала откройте документ.\nTavi AI: Сначала откройте документ.")));
    QCOMPARE(int(server.requests.size()), sent);
  }

  void translation() {
    RecordingServer server;
    qputenv("QUORVEL_BACKEND", server.base().toUtf8());
    AiPanel panel;
    PdfView view;
    // Three pages of 5000 characters: only the first 8000 characters of the text travel.
    view.setDocument(documentOf({std::string(5000, 'a'), std::string(5000, 'b'), std::string(5000, 'c')}));
    panel.setView(&view);

    // Both the reply and the language carry %2; the saved file and the log keep them literally,
    // and the plain-text file keeps "<" and "&" unescaped.
    server.queue({200, answer(QStringLiteral("Hallo <Welt> & %2")), {}});
    const QString saved = out.filePath(QStringLiteral("de.txt"));
    panel.translateDocument(QStringLiteral("немецкий %2"), saved);
    QVERIFY(waitEntries(panel, 4));
    QCOMPARE(readAll(saved), QByteArray("Hallo <Welt> & %2"));
    // The log says how much of the document the translation covers (its plain text reads the
    // no-break spaces of the grouping as spaces).
    QVERIFY2(logText(panel).endsWith(QStringLiteral("Вы: Перевести документ на немецкий %2\n"
                                                    "Tavi AI: Перевод (немецкий %2) сохранён: ") + saved +
                                     QStringLiteral("\nTavi AI: Переведены первые 8 000 из 15 003 символов документа.")),
             qPrintable(logText(panel)));
    const QJsonObject body = json(server.requests.at(0).body);
    QCOMPARE(body["messages"][0]["content"].toString(),
             QStringLiteral("Переведи текст документа на немецкий %2. Верни ТОЛЬКО перевод, сохрани разбивку по "
                            "строкам/абзацам, без пояснений."));
    const QString context = body["context"].toString();
    // The context is exactly the start of the view's document text, cut at 8000 characters with
    // nothing added.
    QCOMPARE(context, view.documentText(20000).left(8000));
    QCOMPARE(context.size(), 8000);
    QVERIFY(context.endsWith(QLatin1Char('b')));

    // A folder that does not exist: the translation is shown, and no error.
    server.queue({200, answer(QStringLiteral("Hello <world>")), {}});
    // When the target folder does not exist, the translation goes into the chat in place of the
    // file, with no error line.
    const QString lost = out.filePath(QStringLiteral("missing/en.txt"));
    int n = entries(panel);
    panel.translateDocument(QStringLiteral("английский"), lost);
    QVERIFY(waitEntries(panel, n + 3));
    QVERIFY(logText(panel).contains(QStringLiteral("Вы: Перевести документ на английский\nПеревод (английский): Hello <world>\n")));
    QVERIFY(!QFile::exists(lost));

    // What is not a translation leaves an existing file as it was and says what came back: an
    // empty answer, a body that is not the provider's, a refusal.
    struct Wrong {
      QByteArray reply;
      const char* said;
    };
    // Each wrong reply maps to its own error: an answer with empty text, an empty body, and a body
    // that is not the provider's JSON, which is quoted.
    const Wrong wrong[] = {{answer(QString()), "в ответе нет текста"},
                           {"", "пустой ответ"},
                           {"Bad Gateway", "ответ не в формате провайдера: Bad Gateway"}};
    for (const Wrong& w : wrong) {
      server.queue({200, w.reply, {}});
      n = entries(panel);
      panel.translateDocument(QStringLiteral("x"), saved);
      QVERIFY(waitEntries(panel, n + 2));
      QVERIFY2(logText(panel).section(QLatin1Char('\n'), -1).startsWith(
                   QStringLiteral("Tavi AI: Ошибка перевода: ") + QString::fromUtf8(w.said)),
               w.said);
      // The translation saved earlier in this test is left untouched by every failed attempt.
      QCOMPARE(readAll(saved), QByteArray("Hallo <Welt> & %2"));
    }

    // A failure names the error only.
    server.queue({503, "down", {}});
    n = entries(panel);
    panel.translateDocument(QStringLiteral("x"), QString());
    QVERIFY(waitEntries(panel, n + 2));
    QVERIFY(logText(panel).section(QLatin1Char('\n'), -1).startsWith(QStringLiteral("Tavi AI: Ошибка перевода: ")));
    // A server error names the error only; the response body "down" never reaches the log.
    QVERIFY(!logText(panel).contains(QStringLiteral("down")));

    // A service that takes its key in the URL: Qt's error text names the URL, the log never the key.
    RecordingServer gemini;
    // Switching the provider in settings sends both following requests to the second server; one
    // 400 reply is queued for each of the two calls.
    QSettings st;
    st.setValue(QStringLiteral("ai/provider"), QStringLiteral("gemini"));
    st.setValue(QStringLiteral("ai/api_key"), QStringLiteral("SeCrEt"));
    st.setValue(QStringLiteral("ai/base_url"), gemini.base());
    for (int i = 0; i < 2; ++i) gemini.queue({400, "bad key SeCrEt", {}});
    n = entries(panel);
    panel.translateDocument(QStringLiteral("x"), QString());
    panel.generateReport(QString());
    QVERIFY(waitEntries(panel, n + 4));
    QCOMPARE(gemini.requests.size(), 2);
    QVERIFY(logText(panel).contains(QStringLiteral("Ошибка перевода: ")));
    QVERIFY(logText(panel).contains(QStringLiteral("Отчёт не сформирован: ")));
    // The key is placed in the request URL, and Qt's error text names that URL, yet the key must
    // not appear anywhere in the log.
    QVERIFY(!logText(panel).contains(QStringLiteral("SeCrEt")));
  }

  // The File menu's dialog: cancelled or empty does nothing, accepted translates into the chat.
  void windowDialogAndSlots() {
    RecordingServer server;
    qputenv("QUORVEL_BACKEND", server.base().toUtf8());
    TempDir dir;
    const QString pdf = writeTestFile(dir, "t.pdf", quorvel::test::text_pdf({"Hello"}));
    MainWindow w;
    // Without an open document no dialog appears at all.
    w.translateDialog();  // no document: not even the dialog
    w.openFile(pdf);
    QWidget& panel = *quorvel::test::aiPanelOf(w);
    const int before = entries(panel);
    {
      // The first dialog is cancelled and the second is accepted with empty text; neither adds a
      // log entry.
      ModalAnswerer answers({rejectDialog(), typePassword(QString())});
      w.translateDialog();
      w.translateDialog();
      QCOMPARE(answers.seen.size(), 2);
      QCOMPARE(answers.seen[0].title, QStringLiteral("Перевод документа"));
      QCOMPARE(answers.seen[0].text, QStringLiteral("Язык перевода (напр. английский, немецкий, китайский):"));
    }
    // An empty language does nothing even when called directly with a target file.
    w.translateDocument(QString(), QStringLiteral("x.txt"));
    QCOMPARE(entries(panel), before);

    server.queue({200, answer(QStringLiteral("Hallo")), {}});
    {
      ModalAnswerer answers({[](QWidget* d) {
        auto* input = qobject_cast<QInputDialog*>(d);
        // The dialog proposes the default language, which the answerer replaces before accepting.
        QCOMPARE(input->textValue(), QStringLiteral("английский"));
        input->setTextValue(QStringLiteral("немецкий"));
        input->accept();
      }});
      w.translateDialog();
    }
    QVERIFY(waitEntries(panel, before + 2));
    QVERIFY(logText(panel).endsWith(QStringLiteral("Вы: Перевести документ на немецкий\nПеревод (немецкий): Hallo")));
    // Exactly one request reached the server, so the cancelled and empty attempts sent nothing.
    QCOMPARE(server.requests.size(), 1);

    server.queue({200, answer(QStringLiteral("r")), {}});
    const QString report = QString::fromStdString(dir.file("w.txt"));
    w.agentReportTo(report);
    QVERIFY(waitEntries(panel, before + 4));
    // The window's report action writes the plain-text layout, ending with the analysis section.
    QVERIFY(readAll(report).endsWith("=== Анализ ===\nr\n"));
  }
};

QTEST_MAIN(AiReportsTest)
#include "test_ai_reports.moc"
