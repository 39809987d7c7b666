// The AI dock: its widgets and log entries, the provider settings, the requests built for each
// provider and the answers read from each dialect, and whole conversations against scripted
// servers on 127.0.0.1 speaking each provider's wire format.
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>
#include <QToolButton>

#include <sys/stat.h>

#include <functional>

#include "FakeDocument.h"
#include "desktop/ai/AiPanel.h"
#include "desktop/window/MainWindow.h"
#include "desktop/viewer/PdfView.h"
#include "desktop/ai/AiRequest.h"
#include "desktop/common/BackendLink.h"
#include "lang_guard.h"
#include "recording_server.h"

#include "test_mainwindow_support.h"

using namespace quorvel::desktop;
using quorvel::test::FakeDocument;
using quorvel::test::FakePage;
using quorvel::test::RecordingServer;

namespace {

// These helpers expect the panel to have a child text browser named "aiLog".
QString logText(AiPanel& p) { return p.findChild<QTextBrowser*>(QStringLiteral("aiLog"))->toPlainText(); }
QString logHtml(AiPanel& p) { return p.findChild<QTextBrowser*>(QStringLiteral("aiLog"))->toHtml(); }
// Counts the blocks of the log's document; each check below treats one appended line as one entry.
int entries(AiPanel& p) { return p.findChild<QTextBrowser*>(QStringLiteral("aiLog"))->document()->blockCount(); }

// Page i holds one ASCII run, "Payment term is 10+i days.", at x 10 and bottom 700. For example,
// the third page says "Payment term is 12 days.".
std::unique_ptr<FakeDocument> textDocument(int pages) {
  auto d = std::make_unique<FakeDocument>();
  for (int i = 0; i < pages; ++i) {
    FakePage p;
    p.text.runs.push_back(quorvel::test::asciiRun("Payment term is " + std::to_string(10 + i) + " days.", 10, 700));
    d->pages.push_back(p);
  }
  return d;
}

// Writes the four keys the panel reads. They go under the temporary config directory chosen in
// initTestCase.
void store(const QString& provider, const QString& key, const QString& model, const QString& base) {
  QSettings s;
  s.setValue(QStringLiteral("ai/provider"), provider);
  s.setValue(QStringLiteral("ai/api_key"), key);
  s.setValue(QStringLiteral("ai/model"), model);
  s.setValue(QStringLiteral("ai/base_url"), base);
}

// Runs `fill` on the modal dialog once it is up.
void onDialog(const std::function<void(QDialog*)>& fill) {
  // A zero timer fires only once the event loop runs, and the modal dialog's exec starts that
  // loop. So `fill` runs while openSettings is still blocked inside the dialog.
  QTimer::singleShot(0, [fill] { fill(qobject_cast<QDialog*>(QApplication::activeModalWidget())); });
}

// Waits until the log holds `count` entries.
bool waitEntries(AiPanel& p, int count) {
  // Waits up to 20 seconds for at least `count` entries, then requires exactly `count`, so an
  // extra entry fails the check too.
  return QTest::qWaitFor([&] { return entries(p) >= count; }, 20000) && entries(p) == count;
}

int modeOf(const QString& file) {
  struct stat st {};
  // Returns the permission bits of the file, or −1 when stat fails.
  return ::stat(QFile::encodeName(file).constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
}

// A body that is not a JSON object yields an empty object, so later field reads give empty values.
QJsonObject json(const QByteArray& body) { return QJsonDocument::fromJson(body).object(); }

}  // namespace

class TestAiPanel : public QObject {
  Q_OBJECT

  QTemporaryDir config;

 private slots:
  void initTestCase() {
    // Points QSettings at a temporary directory so the tests never touch the user's configuration.
    // It must happen before the first QSettings is built.
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    QCoreApplication::setOrganizationName(QStringLiteral("Quorvel"));
    QCoreApplication::setApplicationName(QStringLiteral("PDF Dodiru Quorvel"));
  }
  void init() {
    // Each test starts from empty settings and no backend address; tests that need one set
    // QUORVEL_BACKEND themselves.
    QSettings().clear();
    qunsetenv("QUORVEL_BACKEND");
  }

  void widgetsGreetingAndEntries() {
    // The previous interface language comes back when the test returns, even after a failed check.
    quorvel::test::LangGuard lang(1);
    AiPanel panel;
    QCOMPARE(panel.objectName(), QStringLiteral("aiPanel"));
    const auto quick = panel.findChildren<QPushButton*>(QStringLiteral("aiQuick"));
    QCOMPARE(quick.size(), 6);
    QCOMPARE(quick[0]->text(), QStringLiteral("About this document?"));
    QCOMPARE(quick[5]->text(), QStringLiteral("Generate report"));
    QCOMPARE(panel.findChild<QToolButton*>(QStringLiteral("aiGear"))->text(), QString(QChar(0x2699)));
    QCOMPARE(panel.findChild<QPushButton*>(QStringLiteral("aiSend"))->text(), QStringLiteral("Ask"));
    auto* log = panel.findChild<QTextBrowser*>(QStringLiteral("aiLog"));
    QVERIFY(!log->openLinks() && !log->openExternalLinks());
    QCOMPARE(entries(panel), 1);
    QCOMPARE(logText(panel), QStringLiteral("Tavi AI: Ask a question about the open document."));
    QVERIFY(logHtml(panel).contains(QStringLiteral("#7c5cff")));

    // Typed text never becomes markup, in the sender as in the message.
    panel.appendMessage(QStringLiteral("<i>x</i>"), QStringLiteral("a < b && <b>c</b>"), QStringLiteral("user"));
    // Sender and text are shown literally, so both the markup and the ampersands survive in the
    // plain text.
    QVERIFY(logText(panel).endsWith(QStringLiteral("<i>x</i>: a < b && <b>c</b>")));

    // Return on spaces only sends nothing and leaves the spaces.
    auto* input = panel.findChild<QLineEdit*>(QStringLiteral("aiInput"));
    input->setText(QStringLiteral("   "));
    QTest::keyClick(input, Qt::Key_Return);
    QCOMPARE(input->text(), QStringLiteral("   "));
    // Two entries: the greeting and the appended message; the Return added none.
    QCOMPARE(entries(panel), 2);

    panel.showRanked(QStringLiteral("штраф"), {});
    QVERIFY(logText(panel).endsWith(QStringLiteral("Поиск по смыслу: штраф\nTavi AI: Релевантных страниц не найдено.")));
    const int before = entries(panel);
    panel.showRanked(QStringLiteral("q"), {{3, QStringLiteral("  a & %1 b ")}, {1, QStringLiteral("x")}, {7, QStringLiteral("y")}});
    // One heading entry, then one entry per page in the given order, unsorted.
    QCOMPARE(entries(panel), before + 1 + 3);
    // Excerpts are trimmed, and "%1" stays literal, so no argument substitution reaches the text.
    QVERIFY(logText(panel).endsWith(QStringLiteral("стр. 3 — a & %1 b\nстр. 1 — x\nстр. 7 — y")));
    QVERIFY(logHtml(panel).contains(QStringLiteral("href=\"quorvel-page:3?doc=")));  // and its document

    panel.showExtracted({});
    QVERIFY(logText(panel).endsWith(QStringLiteral("Tavi AI: Данные не найдены.")));
    panel.showExtracted({{QStringLiteral("ИНН"), QStringLiteral("<7701>")}, {QStringLiteral("email"), QStringLiteral("a&b@c")}});
    QVERIFY(logText(panel).contains(QStringLiteral("ИНН")));
    QVERIFY(logText(panel).contains(QStringLiteral("<7701>")));
    QVERIFY(logText(panel).contains(QStringLiteral("a&b@c")));
    QVERIFY(logHtml(panel).contains(QStringLiteral("#9aa0b8")));
  }

  void pageLinks() {
    AiPanel panel;
    auto* log = panel.findChild<QTextBrowser*>(QStringLiteral("aiLog"));
    // Before any view is set, a click must neither crash nor do anything.
    emit log->anchorClicked(QUrl(QStringLiteral("quorvel-page:2")));  // no view: nothing happens
    PdfView view;
    view.resize(640, 400);
    view.show();
    view.setDocument(textDocument(5));
    panel.setView(&view);
    struct Case {
      const char* url;
      int page;
    };
    // Only a page number from 1 to 5, for the five pages, moves the view. 0, 99, a non-number and
    // another scheme leave it on page 3.
    const Case cases[] = {{"quorvel-page:3", 3}, {"quorvel-page:0", 3},  {"quorvel-page:99", 3},
                          {"quorvel-page:x", 3}, {"http://example.com/4", 3}, {"quorvel-page:5", 5}};
    for (const Case& c : cases) {
      emit log->anchorClicked(QUrl(QString::fromLatin1(c.url)));
      QVERIFY2(view.currentPage() == c.page, c.url);
    }
    // A closed tab leaves no dangling viewer behind.
    auto* gone = new PdfView;
    panel.setView(gone);
    // Deleting the view must clear the panel's pointer, and a later click must be harmless.
    delete gone;
    QCOMPARE(panel.currentView(), nullptr);
    emit log->anchorClicked(QUrl(QStringLiteral("quorvel-page:1")));
  }

  void settingsDialog() {
    AiPanel panel;
    // An unrelated key is written and synced so the settings file exists; its bytes are compared
    // after the cancelled dialog.
    QSettings().setValue(QStringLiteral("ui/lang"), QStringLiteral("en"));
    QSettings().sync();
    const QString file = QSettings().fileName();
    QFile f(file);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray before = f.readAll();
    f.close();

    onDialog([](QDialog* d) {
      auto* combo = d->findChild<QComboBox*>();
      QCOMPARE(combo->currentText(), QStringLiteral("stub"));
      // Nine providers; settings were cleared, so "stub" is selected.
      QCOMPARE(combo->count(), 9);
      combo->setCurrentText(QStringLiteral("gemini"));
      d->findChildren<QLineEdit*>()[0]->setText(QStringLiteral("typed"));
      // Rejecting after edits must leave the file byte for byte as it was and add no log entry.
      d->reject();
    });
    panel.openSettings();
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), before);
    f.close();
    QCOMPARE(entries(panel), 1);

    onDialog([](QDialog* d) {
      d->findChild<QComboBox*>()->setCurrentText(QStringLiteral("gemini"));
      const auto edits = d->findChildren<QLineEdit*>();
      // The first line edit holds the key and hides what is typed.
      QCOMPARE(edits[0]->echoMode(), QLineEdit::Password);
      edits[0]->setText(QStringLiteral("sekret"));
      edits[1]->setText(QStringLiteral(" m "));
      edits[2]->setText(QStringLiteral("http://h/"));
      d->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    });
    panel.openSettings();
    QSettings s;
    QCOMPARE(s.value(QStringLiteral("ai/provider")).toString(), QStringLiteral("gemini"));
    QCOMPARE(s.value(QStringLiteral("ai/api_key")).toString(), QStringLiteral("sekret"));
    // The model is stored as typed, spaces included.
    QCOMPARE(s.value(QStringLiteral("ai/model")).toString(), QStringLiteral(" m "));
    QCOMPARE(s.value(QStringLiteral("ai/base_url")).toString(), QStringLiteral("http://h/"));
    // Saving the key leaves the settings file readable and writable by its owner alone.
    QCOMPARE(modeOf(file), 0600);
    QVERIFY(logText(panel).endsWith(QStringLiteral("Tavi AI: Провайдер: gemini.")));
    // The confirmation names the provider but never the key.
    QVERIFY(!logText(panel).contains(QStringLiteral("sekret")));
    // Later writes by other parts of the program keep the file owner-only.
    s.setValue(QStringLiteral("ui/lang"), QStringLiteral("ru"));
    s.sync();
    QCOMPARE(modeOf(file), 0600);

    // A stored name outside the list shows "stub".
    QSettings().setValue(QStringLiteral("ai/provider"), QStringLiteral("OpenAI"));
    onDialog([](QDialog* d) {
      QCOMPARE(d->findChild<QComboBox*>()->currentText(), QStringLiteral("stub"));
      d->reject();
    });
    panel.openSettings();
  }

  void requestsForEveryProvider() {
    // 9000 characters: 8990 'c' followed by ten digits. The first 8000 are all 'c', so a context
    // cut to 8000 characters loses the digits.
    const QString ctx9000 = QString(8990, QLatin1Char('c')) + QStringLiteral("0123456789");
    const QString cut = ctx9000.left(8000);
    struct Case {
      const char* provider;
      const char* key;
      const char* model;
      const char* base;
      QString context;
      const char* kind;
      const char* url;
      const char* auth;    // Authorization, or x-api-key for anthropic; null: absent
      const char* model2;  // the model the body names
    };
    // An empty kind means no request is built. A base ending in "/" produces "//" before the path.
    // The gemini key is percent-encoded into the query. stub, gigachat, yandexgpt and unknown
    // names go to the backend address plus "/ai/chat". anthropic without a key still sends an
    // empty x-api-key.
    const Case cases[] = {
        {"openai", "k1", "", "", QStringLiteral("ctx"), "openai", "https://api.openai.com/v1/chat/completions", "Bearer k1", "gpt-4o-mini"},
        {"deepseek", "", "", "", QStringLiteral("ctx"), "openai", "https://api.deepseek.com/v1/chat/completions", nullptr, "gpt-4o-mini"},
        {"ollama", "", "llama3", "", QStringLiteral("ctx"), "openai", "http://127.0.0.1:11434/v1/chat/completions", nullptr, "llama3"},
        {"custom", "k", "", "http://h:1/v1/", QStringLiteral("ctx"), "openai", "http://h:1/v1//chat/completions", "Bearer k", "gpt-4o-mini"},
        {"custom", "k", "", "", QStringLiteral("ctx"), "", "", nullptr, ""},
        {"gemini", "g k", "", "", ctx9000, "gemini", "https://generativelanguage.googleapis.com/v1beta/models/gemini-1.5-flash:generateContent?key=g%20k", nullptr, ""},
        {"anthropic", "", "", "http://a", QStringLiteral("ctx"), "anthropic", "http://a/v1/messages", "", "claude-3-5-sonnet-latest"},
        {"stub", "", "", "http://ignored", ctx9000, "backend", "http://be:9/ai/chat", nullptr, ""},
        {"gigachat", "gk", "m", "", QStringLiteral("ctx"), "backend", "http://be:9/ai/chat", nullptr, "m"},
        {"yandexgpt", "", "", "", QString(), "backend", "http://be:9/ai/chat", nullptr, ""},
        {"OpenAI", "", "", "", QStringLiteral("ctx"), "backend", "http://be:9/ai/chat", nullptr, ""},
    };
    for (const Case& c : cases) {
      const QString tag = QStringLiteral("%1/%2").arg(QString::fromLatin1(c.provider), QString::fromLatin1(c.base));
      const ai::ProviderSettings s{QString::fromLatin1(c.provider), QString::fromLatin1(c.key),
                                   QString::fromLatin1(c.model), QString::fromLatin1(c.base)};
      const ai::ProviderRequest r = ai::buildProviderRequest(s, QStringLiteral("Q?"), c.context, QStringLiteral("http://be:9"));
      QVERIFY2(r.kind == QLatin1String(c.kind), qPrintable(tag));
      // With no kind, the body must stay empty and the other checks are skipped.
      if (r.kind.isEmpty()) {
        QVERIFY(r.body.isEmpty());
        continue;
      }
      QVERIFY2(r.request.url().toString(QUrl::FullyEncoded) == QLatin1String(c.url), qPrintable(r.request.url().toString()));
      QCOMPARE(r.request.header(QNetworkRequest::ContentTypeHeader).toString(), QStringLiteral("application/json"));
      const QJsonObject b = json(r.body);
      // The body is indented JSON, not compact.
      QVERIFY(r.body.contains("\n    "));  // indented
      // Every kind sends at most the first 8000 characters of context.
      const QString expectedContext = c.context.left(8000);
      if (r.kind == QLatin1String("openai")) {
        QCOMPARE(r.request.rawHeader("Authorization"), c.auth ? QByteArray(c.auth) : QByteArray());
        QCOMPARE(b["model"].toString(), QString::fromLatin1(c.model2));
        const QJsonArray m = b["messages"].toArray();
        QCOMPARE(m.size(), 3);
        QVERIFY(m[0]["content"].toString().startsWith(QStringLiteral("Ты — Tavi AI")));
        // The openai dialect sends three messages: a system prompt, the document, and the bare
        // question as the user message.
        QCOMPARE(m[1]["content"].toString(), QStringLiteral("Документ:\n") + expectedContext);
        QCOMPARE(m[2]["role"].toString(), QStringLiteral("user"));
        QCOMPARE(m[2]["content"].toString(), QStringLiteral("Q?"));
      } else if (r.kind == QLatin1String("gemini")) {
        QVERIFY(!r.request.hasRawHeader("Authorization"));
        // The gemini dialect joins document and question into one user part and puts the system
        // prompt in systemInstruction.
        QCOMPARE(b["contents"][0]["parts"][0]["text"].toString(),
                 QStringLiteral("Документ:\n") + cut + QStringLiteral("\n\nВопрос: Q?"));
        QVERIFY(b["systemInstruction"]["parts"][0]["text"].toString().startsWith(QStringLiteral("Ты — Tavi AI")));
      } else if (r.kind == QLatin1String("anthropic")) {
        QVERIFY(r.request.hasRawHeader("x-api-key"));
        QCOMPARE(r.request.rawHeader("x-api-key"), QByteArray(c.auth));
        QCOMPARE(r.request.rawHeader("anthropic-version"), QByteArray("2023-06-01"));
        QCOMPARE(b["model"].toString(), QString::fromLatin1(c.model2));
        QCOMPARE(b["max_tokens"].toInt(), 1500);
        QCOMPARE(b["messages"][0]["content"].toString(), QStringLiteral("Документ:\n") + expectedContext + QStringLiteral("\n\nВопрос: Q?"));
      } else {
        // The backend gets only the question as a message. Context and each provider setting
        // travel as separate fields, the provider name exactly as stored.
        QCOMPARE(b["messages"].toArray().size(), 1);
        QCOMPARE(b["messages"][0]["content"].toString(), QStringLiteral("Q?"));
        QCOMPARE(b["cite_sources"].toBool(), true);
        QCOMPARE(b["context"].toString(), expectedContext);
        QCOMPARE(b["provider"].toString(), QString::fromLatin1(c.provider));
        QCOMPARE(b["api_key"].toString(), QString::fromLatin1(c.key));
        QCOMPARE(b["base_url"].toString(), QString::fromLatin1(c.base));
        QCOMPARE(b["model"].toString(), QString::fromLatin1(c.model2));
        QVERIFY(!b.contains("system"));
      }
      // Every request carries the document's text: none follows a redirect to another origin.
      QCOMPARE(r.request.attribute(QNetworkRequest::RedirectPolicyAttribute).toInt(),
               int(QNetworkRequest::SameOriginRedirectPolicy));
    }

    // "custom" without a base: one notice, nothing filled.
    store(QStringLiteral("custom"), QString(), QString(), QString());
    // The panel is built after `store`, so it sees the "custom" provider without a base URL.
    AiPanel panel;
    QNetworkRequest req;
    QByteArray body;
    // An empty kind comes back, the request and body stay unfilled, and one notice asks for the
    // base URL.
    QCOMPARE(panel.buildRequest(QStringLiteral("q"), req, body, QString()), QString());
    QVERIFY(body.isEmpty() && req.url().isEmpty());
    QVERIFY(logText(panel).endsWith(QStringLiteral("Tavi AI: Укажите Base URL в настройках (⚙).")));
  }

  void answers() {
    struct Case {
      const char* kind;
      const char* body;
      const char* answer;
    };
    // openai reads the first choice only and joins content given as parts. gemini joins text parts
    // and skips others. anthropic joins text blocks and skips thinking. Any other kind, "OpenAI"
    // included, reads a string "answer"; a non-string or a missing field gives empty.
    const Case cases[] = {
        {"openai", R"({"choices":[{"message":{"content":"A"}},{"message":{"content":"B"}}]})", "A"},
        {"openai", R"({"choices":[]})", ""},
        {"openai", "not json", ""},
        {"gemini", R"({"candidates":[{"content":{"parts":[{"text":"one "},{"inlineData":{}},{"text":"two"}]}}]})", "one two"},
        {"gemini", R"({"candidates":[{"content":{"parts":"x"}}]})", ""},
        {"anthropic", R"({"content":[{"type":"text","text":"hi"}]})", "hi"},
        {"anthropic", R"({"content":[{"type":"thinking","thinking":"x"},{"type":"text","text":"A"},{"type":"text","text":"B"}]})", "AB"},
        {"openai", R"({"choices":[{"message":{"content":[{"type":"text","text":"P1"},{"type":"text","text":"P2"}]}}]})", "P1P2"},
        {"anthropic", R"({"answer":"wrong path"})", ""},
        {"backend", R"({"answer":"ok","mode":"offline"})", "ok"},
        {"backend", R"({"answer":5})", ""},
        {"backend", R"(["answer"])", ""},
        {"OpenAI", R"({"answer":"by backend path"})", "by backend path"},
    };
    for (const Case& c : cases)
      QVERIFY2(AiPanel::parseAnswer(QString::fromLatin1(c.kind), QByteArray(c.body)) == QString::fromUtf8(c.answer), c.body);
  }

  // The backend's answer without a language model says so, tells how to have a model answer,
  // and lists the passages its word search found; no other answer carries the note.
  void offlineAnswersSayWhatTheyAre() {
    // Three passages: one with a double space and markup, one with page 0, and one whose text is
    // only spaces.
    const QByteArray found = R"({"answer":"x","mode":"offline","passages":[{"page":2,"text":"Сумма  250 000 <b>руб.</b>"},{"page":0,"text":"Без страницы."},{"page":1,"text":"  "}]})";
    const QStringList note = ai::offlineNote(QStringLiteral("backend"), found);
    QCOMPARE(note.size(), 3);
    QVERIFY(note[0].startsWith(QStringLiteral("Этот ответ составлен поиском по словам документа, без языковой модели")));
    QVERIFY(note[0].contains(QStringLiteral("выберите провайдера и укажите ключ в настройках (⚙)")));
    QVERIFY(note[0].endsWith(QStringLiteral("Найденные места:")));
    // The blank passage is dropped, page 0 gets no page label, runs of spaces collapse to one, and
    // markup stays as text.
    QCOMPARE(note.mid(1), QStringList({QStringLiteral("• [стр. 2] Сумма 250 000 <b>руб.</b>"), QStringLiteral("• Без страницы.")}));
    const QStringList none = ai::offlineNote(QStringLiteral("backend"), R"({"answer":"x","mode":"offline","passages":[]})");
    QCOMPARE(none.size(), 1);
    QVERIFY(none[0].endsWith(QStringLiteral("Совпадений со словами вопроса в документе не нашлось.")));
    // The note needs both the backend kind and mode "offline".
    QVERIFY(ai::offlineNote(QStringLiteral("backend"), R"({"answer":"x"})").isEmpty());
    QVERIFY(ai::offlineNote(QStringLiteral("openai"), found).isEmpty());

    // Shown as text in the dock, markup of the document included.
    RecordingServer server;
    server.queue({200, found, {}});
    store(QStringLiteral("stub"), QString(), QString(), QString());
    qputenv("QUORVEL_BACKEND", server.base().toUtf8());
    AiPanel panel;
    PdfView view;
    view.setDocument(textDocument(1));
    panel.setView(&view);
    panel.ask(QStringLiteral("Сумма?"));
    // Six entries: the greeting, the question, the answer, the note's header and the two passages.
    QVERIFY(waitEntries(panel, 6));
    QVERIFY(logText(panel).endsWith(QStringLiteral("Найденные места:\n• [стр. 2] Сумма 250 000 <b>руб.</b>\n• Без страницы.")));
  }

  // Beyond the text: whether the provider cut the answer, refused it, or sent no answer at all.
  void whatTheBodySays() {
    using Lack = ai::ProviderAnswer::Lack;
    struct Case {
      const char* kind;
      const char* body;
      const char* text;
      bool cut;
      Lack lack;
      const char* problem;  // its start
    };
    // cut comes from a length or max-tokens finish reason. Blocked comes from a block or refusal
    // reason. Empty means an empty answer or body, and Foreign means a body outside the kind's
    // format. The problem text is checked by its start only.
    const Case cases[] = {
        {"openai", R"({"choices":[{"message":{"content":"half"},"finish_reason":"length"}]})", "half", true, Lack::None, ""},
        {"openai", R"({"choices":[{"message":{"content":"all"},"finish_reason":"stop"}]})", "all", false, Lack::None, ""},
        {"anthropic", R"({"content":[{"type":"text","text":"half"}],"stop_reason":"max_tokens"})", "half", true, Lack::None, ""},
        {"gemini", R"({"candidates":[{"content":{"parts":[{"text":"half"}]},"finishReason":"MAX_TOKENS"}]})", "half", true,
         Lack::None, ""},
        {"gemini", R"({"promptFeedback":{"blockReason":"SAFETY"}})", "", false, Lack::Blocked,
         "провайдер отказался отвечать (SAFETY)"},
        {"gemini", R"({"candidates":[{"finishReason":"SAFETY"}]})", "", false, Lack::Blocked, "провайдер отказался отвечать"},
        {"openai", R"({"choices":[{"message":{"content":""},"finish_reason":"content_filter"}]})", "", false, Lack::Blocked,
         "провайдер отказался отвечать (content_filter)"},
        {"anthropic", R"({"content":[],"stop_reason":"refusal"})", "", false, Lack::Blocked, "провайдер отказался"},
        {"backend", R"({"answer":""})", "", false, Lack::Empty, "в ответе нет текста: {"},
        {"backend", "", "", false, Lack::Empty, "пустой ответ"},
        {"openai", "<html>502</html>", "", false, Lack::Foreign, "ответ не в формате провайдера: <html>502</html>"},
        {"openai", R"(["choices"])", "", false, Lack::Foreign, "ответ не в формате провайдера"},
    };
    for (const Case& c : cases) {
      const ai::ProviderAnswer a = ai::readProviderAnswer(QString::fromLatin1(c.kind), QByteArray(c.body));
      QVERIFY2(a.text == QString::fromUtf8(c.text), c.body);
      QVERIFY2(a.cut == c.cut, c.body);
      QVERIFY2(a.lack == c.lack, c.body);
      // An empty expected problem requires the answer's problem to be empty.
      QVERIFY2(*c.problem ? a.problem.startsWith(QString::fromUtf8(c.problem)) : a.problem.isEmpty(), c.body);
    }
  }

  // An answer cut by the provider is kept and said to be cut; a provider that never answers ends
  // in the time bound's own words, not in those of a cancel; the part of a long diff sent is said.
  void cutSilentAndPartial() {
    RecordingServer server;
    store(QStringLiteral("openai"), QString(), QString(), server.base());
    AiPanel panel;
    PdfView view;
    view.setDocument(textDocument(1));
    panel.setView(&view);
    server.queue({200, R"({"choices":[{"message":{"content":"The first half"},"finish_reason":"length"}]})", {}});
    panel.ask(QStringLiteral("q"));
    // Four entries: the greeting, the question, the kept partial answer and the notice that it was
    // cut.
    QVERIFY(waitEntries(panel, 4));
    QVERIFY(logText(panel).endsWith(QStringLiteral("Tavi AI: The first half\nTavi AI: Ответ обрезан провайдером: он "
                                                   "остановился на пределе длины ответа, конец не получен.")));

    // The provider timeout is lowered to one second for the request that gets no reply, then set
    // back.
    const int bound = BackendNetwork::providerTimeoutMs;
    BackendNetwork::providerTimeoutMs = 1000;
    server.queue({200, {}, {}, true});
    int n = entries(panel);
    panel.ask(QStringLiteral("silence"));
    QVERIFY(waitEntries(panel, n + 2));
    BackendNetwork::providerTimeoutMs = bound;
    QVERIFY(logText(panel).trimmed().endsWith(QStringLiteral("Tavi AI: Ошибка: нет ответа за 1 с")));

    server.queue({200, R"({"choices":[{"message":{"content":"sum"}}]})", {}});
    n = entries(panel);
    // A 9000-character diff is sent, and its first 8000 characters are what the notice reports.
    panel.summarizeDiff(QString(9000, QLatin1Char('+')));
    // Three entries: the progress line, the summary and the notice of the part sent.
    QVERIFY(waitEntries(panel, n + 3));
    QVERIFY(logText(panel).endsWith(
        QStringLiteral("Резюме изменений: sum\nTavi AI: Резюме составлено по первым 8 000 из 9 000 символов изменений.")));
  }

  // One question through each wire format, answered by a scripted server.
  void chatFlows() {
    struct Case {
      const char* provider;
      QByteArray reply;
      const char* path;
      const char* answer;
    };
    const Case cases[] = {
        {"openai", R"({"choices":[{"message":{"role":"assistant","content":"O"}}]})", "/v1/chat/completions", "O"},
        {"gemini", R"({"candidates":[{"content":{"parts":[{"text":"G"}]}}]})", "/v1beta/models/gemini-1.5-flash:generateContent?key=k", "G"},
        {"anthropic", R"({"content":[{"type":"text","text":"A"}]})", "/v1/messages", "A"},
        {"stub", R"({"answer":"B","mode":"offline"})", "/ai/chat", "B"},
        {"stub", R"({"answer":""})", "/ai/chat", "(пустой ответ)"},
    };
    for (const Case& c : cases) {
      RecordingServer server;
      server.queue({200, c.reply, {}});
      const QString provider = QString::fromLatin1(c.provider);
      // The openai base has "/v1" added, since that dialect appends only "/chat/completions" to
      // the base.
      const QString base = provider == QLatin1String("openai") ? server.base() + QStringLiteral("/v1") : server.base();
      store(provider, QStringLiteral("k"), QString(), base);
      // The stub provider goes through the backend address, so it too points at the scripted
      // server.
      qputenv("QUORVEL_BACKEND", server.base().toUtf8());
      AiPanel panel;
      PdfView view;
      view.setDocument(textDocument(3));
      panel.setView(&view);
      panel.ask(QStringLiteral("What is the payment term?"));
      // The backend's word search also says what it is and what it found.
      const bool offline = QByteArray(c.reply).contains("offline");
      // Three entries: the greeting, the question and the answer. An offline reply adds only the
      // note's header, since it carries no passages.
      QVERIFY2(waitEntries(panel, offline ? 4 : 3), c.provider);  // with the note, no passages
      QCOMPARE(server.requests.size(), 1);
      QVERIFY2(server.requests[0].requestLine() == "POST " + QByteArray(c.path) + " HTTP/1.1", server.requests[0].requestLine());
      QVERIFY(logText(panel).contains(QStringLiteral("Вы: What is the payment term?\nTavi AI: ") + QString::fromUtf8(c.answer) +
                                      (offline ? QStringLiteral("\nTavi AI: Этот ответ составлен поиском по словам") : QString())));
      // The document's text went along as context.
      QVERIFY(server.requests[0].body.contains("[стр. 1]"));
    }
  }

  void failuresAndEdges() {
    RecordingServer server;
    qputenv("QUORVEL_BACKEND", server.base().toUtf8());
    store(QStringLiteral("stub"), QString(), QString(), QString());
    AiPanel panel;

    // No document: the question and one notice, nothing sent.
    panel.ask(QStringLiteral("q"));
    // With no document, the question is still logged, followed by a single notice.
    QVERIFY(logText(panel).endsWith(QStringLiteral("Вы: q\nTavi AI: Сначала откройте документ.")));
    // A quick action asks its prompt; the report button sends no prompt at all.
    const auto quick = panel.findChildren<QPushButton*>(QStringLiteral("aiQuick"));
    // The fifth quick button asks its fixed prompt about risks and penalties.
    quick[4]->click();
    QVERIFY(logText(panel).endsWith(
        QStringLiteral("Вы: Найди риски, штрафы и спорные пункты. Перечисли их.\nTavi AI: Сначала откройте документ.")));
    const int beforeReport = entries(panel);
    // The report button logs only the notice, with no question line before it.
    quick[5]->click();
    QCOMPARE(entries(panel), beforeReport + 1);
    // The report button sends no prompt: without a document it only says so.
    QVERIFY(logText(panel).endsWith(QStringLiteral("Перечисли их.\nTavi AI: Сначала откройте документ.\n"
                                                   "Tavi AI: Сначала откройте документ.")));
    // A diff of white space only: nothing to sum up, nothing sent.
    panel.summarizeDiff(QStringLiteral("  \n\t\n"));
    QVERIFY(logText(panel).endsWith(QStringLiteral("Tavi AI: Изменений для резюме нет.")));
    QCOMPARE(server.requests.size(), 0);

    // A refusal with a long body shows its first 300 bytes; a "%2" in it stays as it is.
    QByteArray long1k = "%2" + QByteArray(1022, 'e');
    server.queue({401, long1k, {}});
    PdfView view;
    view.setDocument(textDocument(1));
    panel.setView(&view);
    int n = entries(panel);
    panel.ask(QStringLiteral("q2"));
    QVERIFY(waitEntries(panel, n + 2));
    // Takes the text after the last error prefix, which is the excerpt the panel shows.
    const QString shown = logText(panel).section(QStringLiteral("Tavi AI: Ошибка: "), -1);
    QVERIFY(shown.endsWith(QString::fromLatin1(long1k.left(300))));
    QVERIFY(!shown.contains(QString::fromLatin1(long1k.left(301))));

    // A summary works without a document; its answer comes from "Резюме изменений".
    panel.setView(nullptr);
    server.queue({200, R"({"answer":""})", {}});
    n = entries(panel);
    panel.summarizeDiff(QStringLiteral("- a\n+ b"));
    QVERIFY(waitEntries(panel, n + 2));
    QVERIFY(logText(panel).endsWith(QStringLiteral("Tavi AI: Анализирую изменения…\nРезюме изменений: (пустой ответ)")));
    QCOMPARE(json(server.requests.last().body)["context"].toString(), QStringLiteral("- a\n+ b"));
    server.queue({500, "boom", {}});
    n = entries(panel);
    panel.summarizeDiff(QStringLiteral("+ c"));
    QVERIFY(waitEntries(panel, n + 2));
    QVERIFY(logText(panel).contains(QStringLiteral("Tavi AI: Ошибка резюме: ")));
    // The entry reports the server error, but the log must not end with the server's body "boom".
    QVERIFY(!logText(panel).endsWith(QStringLiteral("boom")));
  }

  // A provider answers with whatever it likes: a huge answer is cut, with a notice, and the log
  // takes it a piece at a time between events, what comes meanwhile following it; a body beyond
  // any answer's size is not read; an error's excerpt ends at a whole character.
  void answersOfEverySize() {
    RecordingServer server;
    qputenv("QUORVEL_BACKEND", server.base().toUtf8());
    store(QStringLiteral("stub"), QString(), QString(), QString());
    AiPanel panel;
    PdfView view;
    view.setDocument(textDocument(1));
    panel.setView(&view);

    // 10 × 2^20 'a' plus "END" is 10485763 characters, the count in the notice. 1048576 = 2^20 of
    // them are shown.
    const QString huge = QString(10 << 20, QLatin1Char('a')) + QStringLiteral("END");
    server.queue({200, QJsonDocument(QJsonObject{{QStringLiteral("answer"), huge}}).toJson(), {}});
    panel.ask(QStringLiteral("everything"));
    const QString notice = QStringLiteral("Tavi AI: Ответ слишком длинный (10485763 знаков): показаны первые 1048576.\n");
    QVERIFY(QTest::qWaitFor([&] { return logText(panel).contains(notice); }, 20000));
    QString meanwhile;
    // A zero timer runs between pieces of the long answer. The message it appends must land after
    // the whole answer, and what it captures must be less than half a mebibyte.
    QTimer::singleShot(0, &panel, [&] {
      meanwhile = logText(panel).section(notice, 1);
      panel.appendMessage(QStringLiteral("Tavi AI"), QStringLiteral("after"), QStringLiteral("ai"));
    });
    QVERIFY(QTest::qWaitFor([&] { return logText(panel).endsWith(QStringLiteral("Tavi AI: after")); }, 20000));
    QVERIFY(meanwhile.startsWith(QStringLiteral("Tavi AI: aaa")));
    QVERIFY(meanwhile.size() < (1 << 19));
    QString shown = logText(panel).section(notice, 1).chopped(QStringLiteral("\nTavi AI: after").size());
    QVERIFY(shown.startsWith(QStringLiteral("Tavi AI: ")));
    // The shown answer may span several blocks, so newlines are removed before comparing it with
    // exactly 2^20 'a'.
    QCOMPARE(shown.remove(0, 9).remove(QLatin1Char('\n')), QString(1 << 20, QLatin1Char('a')));

    // A 17 MiB body is over the 16 MB limit and is reported as an error.
    server.queue({200, QByteArray(17 << 20, ' '), {}});
    int n = entries(panel);
    n = entries(panel);
    panel.ask(QStringLiteral("more"));
    QVERIFY(waitEntries(panel, n + 2));
    QVERIFY(logText(panel).trimmed().endsWith(QStringLiteral("Вы: more\nTavi AI: Ошибка: ответ больше 16 МБ")));

    // "Ж" takes bytes 300 and 301: it is left out whole, not shown as a broken character.
    server.queue({500, QByteArray(299, 'e') + "Жtail", {}});
    n = entries(panel);
    panel.ask(QStringLiteral("fail"));
    QVERIFY(waitEntries(panel, n + 2));
    QVERIFY(logText(panel).endsWith(QString(299, QLatin1Char('e'))));
    QVERIFY(!logText(panel).contains(QChar::ReplacementCharacter));
  }

  void keysNeverLeak() {
    const QString key = QStringLiteral("SeCrEt/+key");
    // A Gemini refusal: the URL with the key stands in Qt's error text.
    RecordingServer gemini;
    // The error body repeats the key, and with gemini the key is also in the request URL.
    gemini.queue({400, R"({"error":{"message":"API key not valid: SeCrEt/+key"}})", {}});
    store(QStringLiteral("gemini"), key, QString(), gemini.base());
    AiPanel panel;
    PdfView view;
    view.setDocument(textDocument(1));
    panel.setView(&view);
    panel.ask(QStringLiteral("q"));
    QVERIFY(waitEntries(panel, 3));
    QCOMPARE(gemini.requests.size(), 1);
    // The key is replaced by "***" wherever it would appear in the log.
    QVERIFY(logText(panel).contains(QStringLiteral("***")));
    QVERIFY(!logText(panel).contains(QStringLiteral("SeCrEt")));

    // A redirect to another host receives neither the key nor the body, nor does one of a
    // provider without a key (a local server), whose body still holds the document's text.
    const std::pair<const char*, QString> redirected[] = {
        {"openai", key}, {"anthropic", key}, {"stub", key}, {"ollama", QString()}, {"custom", QString()}, {"stub", QString()}};
    // The first server answers 307 pointing at the other server's port on "localhost". The other
    // server must then receive nothing, whether or not a key was set.
    for (const auto& [provider, withKey] : redirected) {
      RecordingServer elsewhere, first;
      const QString target = QStringLiteral("http://localhost:%1/x").arg(QUrl(elsewhere.base()).port());
      first.queue({307, "", {{"Location", target.toUtf8()}}});
      qputenv("QUORVEL_BACKEND", first.base().toUtf8());
      store(QString::fromLatin1(provider), withKey, QString(), first.base());
      // A new panel is built each time because it reads QUORVEL_BACKEND only when built.
      AiPanel p;  // reads the backend address when built
      p.setView(&view);
      p.ask(QStringLiteral("r"));
      QVERIFY(waitEntries(p, 3));
      QVERIFY2(first.requests.size() == 1, provider);
      QVERIFY(first.requests[0].body.contains("Payment term"));
      // The key did reach the first server, in the head or the body, so its absence at the second
      // server shows the redirect was not followed.
      if (!withKey.isEmpty()) QVERIFY(first.requests[0].head.contains("SeCrEt") || first.requests[0].body.contains("SeCrEt"));
      QCOMPARE(elsewhere.requests.size(), 0);
      QVERIFY(logText(p).contains(QStringLiteral("Tavi AI: Ошибка: ")));
      QVERIFY(!logText(p).contains(QStringLiteral("SeCrEt")));
    }

    // Anthropic without a key still names the header, empty.
    RecordingServer anthropic;
    anthropic.queue({200, R"({"content":[{"text":"ok"}]})", {}});
    store(QStringLiteral("anthropic"), QString(), QString(), anthropic.base());
    const int n = entries(panel);
    panel.ask(QStringLiteral("s"));
    QVERIFY(waitEntries(panel, n + 2));
    // The header is present though empty; the check lowercases the head, so header case does not
    // matter.
    QVERIFY(anthropic.requests[0].head.toLower().contains("\r\nx-api-key:"));
  }

  void windowRoutesQuestions() {
    RecordingServer server;
    server.queue({200, R"({"answer":"from window"})", {}});
    qputenv("QUORVEL_BACKEND", server.base().toUtf8());
    MainWindow w;
    auto* panel = quorvel::test::aiPanelOf(w);
    QVERIFY(panel);
    // No comparison has run, so no diff is stored and nothing is sent.
    w.summarizeLastDiff();  // no compare has run
    QVERIFY(logText(*panel).endsWith(QStringLiteral("Tavi AI: Изменений для резюме нет.")));
    w.askAi(QStringLiteral("Any?"));
    QVERIFY(logText(*panel).endsWith(QStringLiteral("Вы: Any?\nTavi AI: Сначала откройте документ.")));
    // Neither call from the window reached the server.
    QCOMPARE(server.requests.size(), 0);
  }
};

// Creates the application object the widgets need and runs every private slot as a test.
QTEST_MAIN(TestAiPanel)
#include "test_ai_panel.moc"
