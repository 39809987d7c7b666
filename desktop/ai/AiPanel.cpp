/*
 * Builds the AI side panel, which holds a message log, a grid of quick actions and a question row,
 * and makes the requests behind them. Each command becomes a provider request through fillRequest,
 * which may first read the current view's document for context. post then sends it and hands the
 * error, kind, body and key to a callback that reports into the log. Callbacks hold the panel
 * through a QPointer and return if it is gone. Long text reaches the log through showText and a
 * backlog drained one piece per event-loop turn, so messages keep their order while the window
 * stays responsive.
 */
#include "desktop/ai/AiPanel.h"

#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QLocale>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QTabWidget>
#include <QTextBrowser>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QUrlQuery>
#include <QVBoxLayout>

#include "core/extract.h"
#include "core/rank.h"
#include "desktop/viewer/PdfView.h"
#include "desktop/ai/AiRequest.h"
#include "desktop/stores/SettingsFile.h"
#include "desktop/tools/BackendTools.h"
#include "desktop/tools/DocumentReading.h"
#include "desktop/common/BackendLink.h"
#include "desktop/common/lang.h"

namespace quorvel::desktop {

namespace {

// One quick button, with its labels and prompts in both languages; a report entry has empty
// prompts and runs generateReport instead of ask.
struct QuickAction {
  const char* labelRu;
  const char* labelEn;
  const char* promptRu;
  const char* promptEn;
  bool report;
};

// The constructor lays these out two to a row, so these six make three rows, and their order here
// is their order on screen.
const QuickAction kQuickActions[] = {
    {"О чём документ?", "About this document?", "О чём этот документ? Кратко опиши суть.",
     "What is this document about? Briefly.", false},
    {"Краткое содержание", "Summary", "Сделай краткое содержание документа по пунктам.",
     "Summarize the document as bullet points.", false},
    {"Извлечь реквизиты", "Extract requisites",
     "Извлеки реквизиты: номер, дату, сумму, стороны/контрагентов.",
     "Extract requisites: number, date, amount, parties.", false},
    {"Извлечь контакты", "Extract contacts", "Извлеки контакты: ФИО, телефоны, email, адреса.",
     "Extract contacts: names, phones, emails, addresses.", false},
    {"Найти риски", "Find risks", "Найди риски, штрафы и спорные пункты. Перечисли их.",
     "Find risks, penalties and disputable clauses. List them.", false},
    {"Сформировать отчёт", "Generate report", "", "", true},
};

const QString kAi = QStringLiteral("ai");
const QString kTavi = QStringLiteral("Tavi AI");
const QString kEmptyAnswer = QStringLiteral("(пустой ответ)");
const QString kNoDocument = QStringLiteral("Сначала откройте документ.");
// The head of the document that a translation or a report looks at.
constexpr int kDocumentChars = 20000;
// The document is read as a job of the window, off its thread.
const QString kReadingTitle = QStringLiteral("Чтение документа для Tavi AI…");
const QString kCancelled = QStringLiteral("Отменено.");
// Laying out a megabyte of text at once holds the window for half a second; a piece this long
// takes some milliseconds.
constexpr qsizetype kPieceChars = 32 << 10;

using Rows = QList<std::pair<QString, QString>>;

// Shown by noteCut when the provider itself stopped at its length limit, unlike the cut that
// answerFrom makes on its own side.
const QString kCutByProvider =
    QStringLiteral("Ответ обрезан провайдером: он остановился на пределе длины ответа, конец не получен.");

// The notice that only the head of a text of `total` characters went to the model; empty
// when all of it went. `text` has the sent count as %1 and the total as %2.
QString sentPart(qsizetype total, const QString& text) {
  // At or under the limit the whole text went, so there is no notice; above it, both counts are
  // written with Russian digit grouping.
  if (total <= ai::kContextChars) return {};
  const QLocale ru(QLocale::Russian);
  return text.arg(ru.toString(ai::kContextChars), ru.toString(qlonglong(total)));
}

// Case-insensitive, so a path ending in .HTM also gets the HTML form.
bool isHtmlPath(const QString& path) {
  return path.endsWith(QLatin1String(".html"), Qt::CaseInsensitive) ||
         path.endsWith(QLatin1String(".htm"), Qt::CaseInsensitive);
}

// Only the HTML form escapes labels, values and analysis; the plain form writes them as they are
// and says the requisites were not found when rows is empty, while the HTML form then leaves an
// empty table. Either way the bytes are UTF-8.
QByteArray reportFile(const Rows& rows, const QString& analysis, bool html) {
  QString out;
  if (html) {
    QString markup;
    for (const auto& [label, value] : rows)
      markup += QStringLiteral("<tr><td>%1</td><td>%2</td></tr>").arg(label.toHtmlEscaped(), value.toHtmlEscaped());
    out = QStringLiteral(
              "<!DOCTYPE html><html><head><meta charset='utf-8'><title>Отчёт Tavi AI</title></head><body>"
              "<h1>Отчёт по документу</h1><h2>Ключевые реквизиты</h2><table border='1' cellpadding='4'>%1</table>"
              "<h2>Анализ</h2><pre style='white-space:pre-wrap'>%2</pre></body></html>")
              .arg(markup, analysis.toHtmlEscaped());
  } else {
    out = QStringLiteral("ОТЧЁТ ПО ДОКУМЕНТУ\n\n=== Ключевые реквизиты ===\n");
    for (const auto& [label, value] : rows) out += label + QStringLiteral(": ") + value + QLatin1Char('\n');
    if (rows.isEmpty()) out += QStringLiteral("(не найдены)\n");
    out += QStringLiteral("\n=== Анализ ===\n") + analysis + QLatin1Char('\n');
  }
  return out.toUtf8();
}

}  // namespace

AiPanel::AiPanel(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("aiPanel"));
  // The dark theme colours the panel by its object name.
  setAttribute(Qt::WA_StyledBackground, true);
  // Requests of the "backend" kind reach the window's own backend with its secret.
  net = new BackendNetwork(BackendLink::of(this), this);
  // An environment value takes precedence; without one the base comes from
  // BackendNetwork::placeholder given an empty string.
  backendBase = qEnvironmentVariable("QUORVEL_BACKEND");
  if (backendBase.isEmpty()) backendBase = BackendNetwork::placeholder(QString()).toString();

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  log = new QTextBrowser(this);
  log->setObjectName(QStringLiteral("aiLog"));
  // Links neither leave the log nor replace its content; every click goes to onLink instead.
  log->setOpenExternalLinks(false);
  log->setOpenLinks(false);
  connect(log, &QTextBrowser::anchorClicked, this, &AiPanel::onLink);
  layout->addWidget(log, 1);

  auto* strip = new QWidget(this);
  auto* grid = new QGridLayout(strip);
  grid->setContentsMargins(8, 6, 8, 0);
  grid->setSpacing(6);
  // Row i / 2, column i % 2: the fifth action, index 4, lands at row 2, column 0.
  for (int i = 0; i < int(std::size(kQuickActions)); ++i) {
    const QuickAction& a = kQuickActions[i];
    auto* b = new QPushButton(L(a.labelRu, a.labelEn), strip);
    b->setObjectName(QStringLiteral("aiQuick"));
    b->setCursor(Qt::PointingHandCursor);
    // Label and prompt are picked in the interface language once, when the panel is built, and the
    // lambda holds its own copies.
    const QString prompt = L(a.promptRu, a.promptEn);
    const bool report = a.report;
    connect(b, &QPushButton::clicked, this, [this, prompt, report] {
      // The report button passes an empty path, so its report is shown in the log rather than
      // saved.
      if (report) generateReport(QString());
      else ask(prompt);
    });
    grid->addWidget(b, i / 2, i % 2);
  }
  layout->addWidget(strip, 0);

  auto* row = new QWidget(this);
  auto* h = new QHBoxLayout(row);
  h->setContentsMargins(8, 8, 8, 8);
  h->setSpacing(6);
  auto* gear = new QToolButton(row);
  gear->setObjectName(QStringLiteral("aiGear"));
  gear->setText(QString(QChar(0x2699)));
  gear->setToolTip(L("Настройки ИИ-провайдера и ключа", "AI provider & key settings"));
  connect(gear, &QToolButton::clicked, this, &AiPanel::openSettings);
  h->addWidget(gear);
  input = new QLineEdit(row);
  input->setObjectName(QStringLiteral("aiInput"));
  input->setPlaceholderText(L("Спросите Tavi AI о документе…", "Ask Tavi AI about the document…"));
  h->addWidget(input, 1);
  auto* sendButton = new QPushButton(L("Спросить", "Ask"), row);
  sendButton->setObjectName(QStringLiteral("aiSend"));
  h->addWidget(sendButton);
  layout->addWidget(row, 0);

  connect(sendButton, &QPushButton::clicked, this, &AiPanel::send);
  connect(input, &QLineEdit::returnPressed, this, &AiPanel::send);

  appendMessage(kTavi, L("Задайте вопрос по открытому документу.", "Ask a question about the open document."),
                kAi);
}

AiPanel::~AiPanel() = default;

void AiPanel::setView(PdfView* v) { view = v; }

// While pieces still wait in the backlog, new HTML queues behind them instead of jumping ahead, so
// the log keeps the order of the calls.
void AiPanel::show(const QString& html) {
  if (backlog.empty()) log->append(html);
  else backlog.push_back(html);
}

// Escapes text and splits it into pieces of at most kPieceChars; the first carries open and close,
// and each later one is wrapped in more and a closing div. Only the first can go straight to the
// log, and the rest go through the backlog. Example: 70,000 characters with no space or line break
// give pieces of 32,768, 32,768 and 4,464.
void AiPanel::showText(const QString& open, const QString& text, const QString& close, const QString& more) {
  // Whether the backlog is empty, meaning no showNext chain is running; only then does this call
  // start one, so a single chain drains it.
  const bool idle = backlog.empty();
  qsizetype from = 0;
  do {
    qsizetype end = text.size();
    if (end - from > kPieceChars) {
      // At the last line break or space of the piece, where there is one; never inside a
      // surrogate pair.
      end = text.lastIndexOf(QLatin1Char('\n'), from + kPieceChars - 1);
      if (end <= from) end = text.lastIndexOf(QLatin1Char(' '), from + kPieceChars - 1);
      // With no break after from, the cut is hard, and it is one character short when the last one
      // would be a high surrogate, so the pair moves whole into the next piece.
      if (end <= from) end = from + kPieceChars - (text.at(from + kPieceChars - 1).isHighSurrogate() ? 1 : 0);
    }
    const QString piece = text.mid(from, end - from).toHtmlEscaped();
    if (from == 0) show(open + piece + close);
    else backlog.push_back(more + piece + QStringLiteral("</div>"));
    from = end;
    // The line break or space that ended a piece is dropped and appears at neither piece's edge.
    if (from < text.size() && (text.at(from) == QLatin1Char('\n') || text.at(from) == QLatin1Char(' '))) ++from;
  } while (from < text.size());
  // A zero timer lets the window handle events between pieces.
  if (idle && !backlog.empty()) QTimer::singleShot(0, this, &AiPanel::showNext);
}

// Appends one queued piece per event-loop turn and schedules itself again until the backlog is
// empty.
void AiPanel::showNext() {
  if (backlog.empty()) return;
  log->append(backlog.front());
  backlog.pop_front();
  if (!backlog.empty()) QTimer::singleShot(0, this, &AiPanel::showNext);
}

void AiPanel::appendMessage(const QString& who, const QString& text, const QString& role) {
  // Only the ai role gets the accent colour; any other role, such as user, gets the grey.
  const QString colour = role == kAi ? QStringLiteral("#7c5cff") : QStringLiteral("#9aa0b8");
  // The sender may be typed text too, so it is escaped like the message.
  showText(QStringLiteral("<div style='margin:6px 0'><b style='color:%1'>%2:</b> ").arg(colour, who.toHtmlEscaped()),
           text, QStringLiteral("</div>"), QStringLiteral("<div style='margin:0'>"));
}

// The summary is escaped, while the diff HTML goes in as given, with its page links tagged for the
// current view.
void AiPanel::showDiff(const QString& summary, const QString& html) {
  show(QStringLiteral("<div style='margin:6px 0'><b style='color:#7c5cff'>Сравнение версий:</b> %1</div>")
           .arg(summary.toHtmlEscaped()));
  show(tagPageLinks(html));
}

// Each result becomes a link to its page, and tagPageLinks ties those links to this view, so a
// click still finds this document after the user changes tab.
void AiPanel::showRanked(const QString& query, const QList<std::pair<int, QString>>& pages) {
  appendMessage(QStringLiteral("Поиск по смыслу"), query, QStringLiteral("user"));
  if (pages.isEmpty()) {
    appendMessage(kTavi, QStringLiteral("Релевантных страниц не найдено."), kAi);
    return;
  }
  QString block = QStringLiteral("<div style='margin:6px 0'>");
  for (const auto& [page, snippet] : pages)
    block += QStringLiteral("<div style='margin:4px 0'><a href='quorvel-page:%1' "
                            "style='color:#7c5cff;text-decoration:none'>стр. %1</a> — %2</div>")
                 .arg(QString::number(page), snippet.trimmed().toHtmlEscaped());
  block += QStringLiteral("</div>");
  show(tagPageLinks(block));
}

// Every caller shows results of the current tab's document, which is the panel's view.
QString AiPanel::tagPageLinks(const QString& html) {
  // Matches an href whose quoted value is a page-scheme link with no query; the back reference
  // makes the closing quote the same as the opening one. Example: with three sources recorded,
  // href='scheme:5' gets ?doc=3 added before its closing quote.
  static const QRegularExpression link(QStringLiteral("(href=(['\"])quorvel-page:[^'\"?]*)(\\2)"));
  const QString tag = QStringLiteral("\\1?doc=%1\\3").arg(linkSources.size());
  // The number written into the links is the position this view takes in linkSources.
  linkSources.emplace_back(view);
  return QString(html).replace(link, tag);
}

void AiPanel::showExtracted(const QList<std::pair<QString, QString>>& items) {
  // An empty list gives a not-found message instead of an empty table; kinds and values are
  // escaped.
  if (items.isEmpty()) {
    appendMessage(kTavi, QStringLiteral("Данные не найдены."), kAi);
    return;
  }
  QString block = QStringLiteral(
      "<div style='margin:6px 0'><b style='color:#7c5cff'>Извлечённые данные:</b><table style='margin-top:4px'>");
  for (const auto& [kind, value] : items)
    block += QStringLiteral("<tr><td style='color:#9aa0b8;padding-right:10px'>%1</td><td>%2</td></tr>")
                 .arg(kind.toHtmlEscaped(), value.toHtmlEscaped());
  block += QStringLiteral("</table></div>");
  show(block);
}

// Links with no doc index go to the current view, and to page 0 when the path is no number. Tagged
// links go to the recorded view when the page is between 1 and its page count, switching to its
// tab first.
void AiPanel::onLink(const QUrl& url) {
  if (!view || url.scheme() != QLatin1String("quorvel-page")) return;
  bool ok = false;
  const int page = url.path(QUrl::FullyDecoded).toInt(&ok, 10);
  const QString source = QUrlQuery(url).queryItemValue(QStringLiteral("doc"));
  if (source.isEmpty()) {
    view->goToPage(ok ? page : 0);
    return;
  }
  bool known = false;
  const qulonglong k = source.toULongLong(&known);
  // An index that is no number or lies past the list gives no target.
  PdfView* target = known && k < linkSources.size() ? linkSources[size_t(k)].data() : nullptr;
  // Its tab closed: the link has nothing to show.
  if (!target || !ok || page < 1 || page > target->pageCount()) return;
  if (target != view) {
    QTabWidget* tabs = nullptr;
    // The nearest QTabWidget among the ancestors; the view must also be one of its pages, or the
    // click does nothing.
    for (QWidget* p = target->parentWidget(); p && !tabs; p = p->parentWidget()) tabs = qobject_cast<QTabWidget*>(p);
    if (!tabs || tabs->indexOf(target) < 0) return;
    tabs->setCurrentWidget(target);
  }
  target->goToPage(page);
}

void AiPanel::send() {
  // Blank or whitespace-only input is ignored and stays in the field; anything else is cleared
  // before asking.
  const QString text = input->text().trimmed();
  if (text.isEmpty()) return;
  input->clear();
  ask(text);
}

void AiPanel::openSettings() {
  QSettings st;
  QDialog dlg(this);
  dlg.setWindowTitle(QStringLiteral("Настройки Tavi AI"));
  auto* form = new QFormLayout(&dlg);
  auto* provider = new QComboBox(&dlg);
  provider->setEditable(false);
  for (const char* name : {"stub", "openai", "anthropic", "gemini", "deepseek", "ollama", "custom",
                           "gigachat", "yandexgpt"})
    provider->addItem(QString::fromLatin1(name));
  const int stored = provider->findText(st.value(QStringLiteral("ai/provider"), QStringLiteral("stub")).toString());
  // A stored provider missing from the list shows as the first entry, stub.
  provider->setCurrentIndex(stored < 0 ? 0 : stored);
  auto* key = new QLineEdit(st.value(QStringLiteral("ai/api_key")).toString(), &dlg);
  key->setEchoMode(QLineEdit::Password);
  key->setPlaceholderText(QStringLiteral("Ваш ключ API (хранится локально)"));
  auto* model = new QLineEdit(st.value(QStringLiteral("ai/model")).toString(), &dlg);
  model->setPlaceholderText(QStringLiteral("напр. gpt-4o-mini / claude-3-5-sonnet-latest"));
  auto* base = new QLineEdit(st.value(QStringLiteral("ai/base_url")).toString(), &dlg);
  base->setPlaceholderText(QStringLiteral("для ollama/custom: http://127.0.0.1:11434/v1"));
  form->addRow(QStringLiteral("Провайдер"), provider);
  form->addRow(QStringLiteral("Ключ API"), key);
  form->addRow(QStringLiteral("Модель"), model);
  form->addRow(QStringLiteral("Base URL"), base);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dlg);
  connect(buttons, &QDialogButtonBox::accepted, &dlg, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, &dlg, &QDialog::reject);
  form->addRow(buttons);
  // Nothing is written unless the dialog is accepted with OK.
  if (dlg.exec() != QDialog::Accepted) return;

  // The file is to hold the key: owner-only before it does.
  keepSettingsPrivate();
  st.setValue(QStringLiteral("ai/provider"), provider->currentText());
  st.setValue(QStringLiteral("ai/api_key"), key->text());
  st.setValue(QStringLiteral("ai/model"), model->text());
  st.setValue(QStringLiteral("ai/base_url"), base->text());
  // Writes the settings out now rather than at some later point.
  st.sync();
  appendMessage(kTavi, QStringLiteral("Провайдер: %1.").arg(provider->currentText()), kAi);
}

QString AiPanel::buildRequest(const QString& question, QNetworkRequest& request, QByteArray& body,
                              const QString& context) {
  // fillRequest with nothing extra to do during the reading.
  return fillRequest(question, request, body, context, {});
}

// Returns the request kind and fills request and body, or returns empty after saying why: no base
// URL, a cancelled reading, or the panel gone during it. A given context is used as it is. An
// empty one, with a document open, is replaced by a retrieval context built for the question, and
// alsoRead sees the same document in that same pass.
QString AiPanel::fillRequest(const QString& question, QNetworkRequest& request, QByteArray& body, const QString& context,
                             const std::function<void(const IDocument&)>& alsoRead) {
  const ai::ProviderSettings s = ai::ProviderSettings::load();
  // A provider that cannot be asked is told before the pages are read for nothing.
  ai::ProviderRequest r = ai::buildProviderRequest(s, question, context, backendBase);
  if (r.kind.isEmpty()) {
    appendMessage(kTavi, QStringLiteral("Укажите Base URL в настройках (⚙)."), kAi);
    return {};
  }
  if (context.isEmpty() && view && view->doc) {
    const std::string query = question.toStdString();
    std::string found;
    // The panel can be destroyed before the reading returns; self detects that, and nothing is
    // touched then.
    QPointer<AiPanel> self(this);
    const bool read = readDocument(this, *view, kReadingTitle, [&](const IDocument& doc) {
      // Capped at ai::kContextChars characters.
      found = search::build_rag_context(doc, query, ai::kContextChars);
      if (alsoRead) alsoRead(doc);
    });
    if (!self) return {};
    if (!read) {
      appendMessage(kTavi, kCancelled, kAi);
      return {};
    }
    // Built again with the found context; the settings were loaded once, so both builds use the
    // same provider.
    r = ai::buildProviderRequest(s, question, QString::fromStdString(found), backendBase);
  }
  request = r.request;
  body = r.body;
  return r.kind;
}

QString AiPanel::parseAnswer(const QString& kind, const QByteArray& body) {
  return ai::parseProviderAnswer(kind, body);
}

// Removes the key from any problem text, then cuts the answer to the length the panel shows and
// reports both lengths when it did.
ai::ProviderAnswer AiPanel::answerFrom(const QString& kind, const QByteArray& body, const QString& key) {
  ai::ProviderAnswer a = ai::readProviderAnswer(kind, body);
  a.problem = ai::withoutKey(a.problem, key);
  bool cut = false;
  const qsizetype full = a.text.size();
  a.text = ai::cutAnswer(a.text, &cut);
  if (cut)
    appendMessage(kTavi,
                  QStringLiteral("Ответ слишком длинный (%1 знаков): показаны первые %2.").arg(full).arg(a.text.size()),
                  kAi);
  return a;
}

void AiPanel::noteCut(const ai::ProviderAnswer& answer) {
  if (answer.cut) appendMessage(kTavi, kCutByProvider, kAi);
}

template <typename Done>
void AiPanel::post(const QNetworkRequest& request, const QByteArray& body, const QString& kind, Done done) {
  // The kind travels with the reply as a property and is read back when it finishes.
  QNetworkReply* reply = net->post(request, body);
  reply->setProperty("kind", kind);
  // The key in force when the request left is the one to keep out of its error text.
  const QString key = ai::ProviderSettings::load().apiKey;
  // No answer is worth holding more than this in memory.
  connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64 total) {
    // A total of -1, which Qt sends when the size is unknown, passes this check; the received
    // count still catches an oversized body.
    if (received <= ai::kMaxReplyBytes && total <= ai::kMaxReplyBytes) return;
    reply->setProperty("tooLarge", true);
    reply->abort();
  });
  connect(reply, &QNetworkReply::finished, this, [reply, key, done] {
    // deleteLater defers the deletion, so the reply stays readable for the rest of this handler.
    reply->deleteLater();
    const bool tooLarge = reply->property("tooLarge").toBool();
    // A body cut short by the abort is not read.
    const QByteArray data = tooLarge ? QByteArray() : reply->readAll();
    QString error;
    if (tooLarge)
      error = QStringLiteral("ответ больше %1 МБ").arg(ai::kMaxReplyBytes >> 20);
    else if (reply->error() == QNetworkReply::OperationCanceledError && reply->request().transferTimeout() > 0)
      // Nothing here cancels a provider's request but its time bound.
      error = QStringLiteral("нет ответа за %1 с").arg(reply->request().transferTimeout() / 1000);
    else if (reply->error() != QNetworkReply::NoError)
      error = ai::withoutKey(reply->errorString(), key);
    done(error, reply->property("kind").toString(), data, key);
  });
}

void AiPanel::ask(const QString& question) {
  // The question is shown even when no document is open, and the notice follows it.
  appendMessage(QStringLiteral("Вы"), question, QStringLiteral("user"));
  if (!view || view->pageCount() == 0) {
    appendMessage(kTavi, kNoDocument, kAi);
    return;
  }
  QNetworkRequest request;
  QByteArray body;
  const QString kind = buildRequest(question, request, body, QString());
  if (kind.isEmpty()) return;
  QPointer<AiPanel> self(this);
  post(request, body, kind, [self](const QString& error, const QString& k, const QByteArray& data, const QString& key) {
    if (!self) return;
    if (!error.isEmpty()) {
      // Up to 300 characters of the reply body follow the error, with the key removed.
      const QString detail = ai::withoutKey(replyExcerpt(data, 300), key);
      self->appendMessage(kTavi, QStringLiteral("Ошибка: %1\n%2").arg(error, detail), kAi);
      return;
    }
    const ai::ProviderAnswer a = self->answerFrom(k, data, key);
    // An empty answer is reported as such before any problem is; only an answer with neither shows
    // its text.
    if (a.lack == ai::ProviderAnswer::Lack::Empty) self->appendMessage(kTavi, kEmptyAnswer, kAi);
    else if (!a.problem.isEmpty()) self->appendMessage(kTavi, QStringLiteral("Ошибка: %1").arg(a.problem), kAi);
    else self->appendMessage(kTavi, a.text, kAi);
    self->noteCut(a);
    // The note's first line goes in as a message, and each further line goes beneath it, indented.
    const QStringList note = ai::offlineNote(k, data);
    if (!note.isEmpty()) self->appendMessage(kTavi, note.first(), kAi);
    for (qsizetype i = 1; i < note.size(); ++i)
      self->show(QStringLiteral("<div style='margin:0 0 0 12px'>%1</div>").arg(note[i].toHtmlEscaped()));
  });
}

void AiPanel::summarizeDiff(const QString& diffText) {
  if (diffText.trimmed().isEmpty()) {
    appendMessage(kTavi, QStringLiteral("Изменений для резюме нет."), kAi);
    return;
  }
  static const QString instruction = QStringLiteral(
      "Ниже список построчных изменений между двумя версиями документа (строки с «-» удалены, с «+» "
      "добавлены). Кратко и по пунктам опиши, что изменилось ПО СУТИ (суммы, сроки, стороны, условия), "
      "без воды.");
  QNetworkRequest request;
  QByteArray body;
  // The diff is the context, so no document is read and no open view is needed.
  const QString kind = buildRequest(instruction, request, body, diffText);
  if (kind.isEmpty()) return;
  appendMessage(kTavi, QStringLiteral("Анализирую изменения…"), kAi);
  // Computed now from the diff's full length, before the request leaves.
  const QString part = sentPart(diffText.size(), QStringLiteral("Резюме составлено по первым %1 из %2 символов изменений."));
  QPointer<AiPanel> self(this);
  post(request, body, kind, [self, part](const QString& error, const QString& k, const QByteArray& data, const QString& key) {
    if (!self) return;
    if (!error.isEmpty()) {
      self->appendMessage(kTavi, QStringLiteral("Ошибка резюме: %1").arg(error), kAi);
      return;
    }
    const ai::ProviderAnswer a = self->answerFrom(k, data, key);
    // A problem that is only an empty answer is not an error here; the empty-answer marker is
    // shown under the summary heading instead.
    if (!a.problem.isEmpty() && a.lack != ai::ProviderAnswer::Lack::Empty) {
      self->appendMessage(kTavi, QStringLiteral("Ошибка резюме: %1").arg(a.problem), kAi);
      return;
    }
    self->appendMessage(QStringLiteral("Резюме изменений"), a.text.isEmpty() ? kEmptyAnswer : a.text, kAi);
    self->noteCut(a);
    if (!part.isEmpty()) self->appendMessage(kTavi, part, kAi);
  });
}

void AiPanel::translateDocument(const QString& language, const QString& savePath) {
  if (!view || view->pageCount() == 0) {
    appendMessage(kTavi, kNoDocument, kAi);
    return;
  }
  QString text;
  qsizetype total = 0;
  QPointer<AiPanel> self(this);
  // The head of the document, up to kDocumentChars, with total set to the length of all of it; a
  // cancelled reading is reported only if the panel still exists.
  if (!readDocument(this, *view, kReadingTitle,
                    [&text, &total](const IDocument& doc) { text = documentText(doc, kDocumentChars, &total); })) {
    if (self) appendMessage(kTavi, kCancelled, kAi);
    return;
  }
  if (!self) return;
  const QString instruction =
      QStringLiteral("Переведи текст документа на %1. Верни ТОЛЬКО перевод, сохрани разбивку по строкам/абзацам, "
                     "без пояснений.")
          .arg(language);
  QNetworkRequest request;
  QByteArray body;
  // An empty text makes buildRequest read the document again for a retrieval context.
  const QString kind = buildRequest(instruction, request, body, text);
  if (kind.isEmpty()) return;
  // The request line is shown only once a request could be built.
  appendMessage(QStringLiteral("Вы"), QStringLiteral("Перевести документ на %1").arg(language), QStringLiteral("user"));
  // An empty text sends the question's retrieval context instead, which says nothing of a share.
  const QString part =
      text.isEmpty() ? QString() : sentPart(total, QStringLiteral("Переведены первые %1 из %2 символов документа."));
  post(request, body, kind,
       [self, language, savePath, part](const QString& error, const QString& k, const QByteArray& data,
                                        const QString& key) {
         if (!self) return;
         if (!error.isEmpty()) {
           self->appendMessage(kTavi, QStringLiteral("Ошибка перевода: %1").arg(error), kAi);
           return;
         }
         // What is not a translation is never written over the file, nor shown as one.
         const ai::ProviderAnswer a = self->answerFrom(k, data, key);
         if (!a.problem.isEmpty()) {
           self->appendMessage(kTavi, QStringLiteral("Ошибка перевода: %1").arg(a.problem), kAi);
           return;
         }
         // An empty savePath or a failed write shows the translation in the log instead.
         if (!savePath.isEmpty() && writeOutputFile(savePath, a.text.toUtf8())) {
           self->appendMessage(kTavi, QStringLiteral("Перевод (%1) сохранён: %2").arg(language, savePath), kAi);
         } else {
           // Not written: the translation is shown instead of being lost.
           self->appendMessage(QStringLiteral("Перевод (%1)").arg(language), a.text, kAi);
         }
         self->noteCut(a);
         if (!part.isEmpty()) self->appendMessage(kTavi, part, kAi);
       });
}

void AiPanel::generateReport(const QString& outPath) {
  if (!view || view->pageCount() == 0) {
    appendMessage(kTavi, kNoDocument, kAi);
    return;
  }
  static const QString instruction = QStringLiteral(
      "Сформируй структурированный отчёт по документу строго в разделах, по пунктам:\n1) Краткое содержание\n"
      "2) Ключевые условия\n3) Риски и спорные пункты\n4) Рекомендации.\nБез вступления, только разделы.");
  QNetworkRequest request;
  QByteArray body;
  // The requisites come from the same reading of the document as the context.
  Rows rows;
  // Requisites come from the head of the document text; rows stay empty when no reading happens,
  // as when no document is loaded.
  const QString kind = fillRequest(instruction, request, body, QString(), [&rows](const IDocument& doc) {
    for (const extract::Entity& e : extract::extract_entities(documentText(doc, kDocumentChars).toStdString()))
      rows.append({QString::fromStdString(e.label), QString::fromStdString(e.value)});
  });
  if (kind.isEmpty()) return;
  appendMessage(kTavi, QStringLiteral("Агент: готовлю отчёт (реквизиты + анализ)…"), kAi);
  QPointer<AiPanel> self(this);
  // rows and outPath are captured by value, since the locals are gone before the reply arrives.
  post(request, body, kind,
       [self, rows, outPath](const QString& error, const QString& k, const QByteArray& data, const QString& key) {
         if (!self) return;
         if (!error.isEmpty()) {
           self->appendMessage(kTavi, QStringLiteral("Отчёт не сформирован: %1").arg(error), kAi);
           return;
         }
         // A report without the model's analysis is not the report that was asked for.
         const ai::ProviderAnswer a = self->answerFrom(k, data, key);
         if (!a.problem.isEmpty()) {
           self->appendMessage(kTavi, QStringLiteral("Отчёт не сформирован: %1").arg(a.problem), kAi);
           return;
         }
         if (!outPath.isEmpty()) {
           // HTML or plain form, chosen by the path's extension.
           if (writeOutputFile(outPath, reportFile(rows, a.text, isHtmlPath(outPath)))) {
             self->appendMessage(kTavi, QStringLiteral("Отчёт сохранён: %1").arg(outPath), kAi);
             // After a save the analysis is not shown in the log; a failed write falls through to
             // showReport below.
             self->noteCut(a);
             return;
           }
           self->appendMessage(kTavi, QStringLiteral("Не удалось записать отчёт: %1").arg(outPath), kAi);
           // Not written: the report is shown instead of being lost.
         }
         self->showReport(rows, a.text);
         self->noteCut(a);
       });
}

void AiPanel::showReport(const Rows& rows, const QString& analysis) {
  // The requisites table comes first, then the analysis in pre-wrap pieces through showText.
  showExtracted(rows);
  showText(QStringLiteral("<div style='margin:6px 0'><b style='color:#7c5cff'>Отчёт (агент):</b>"
                          "<div style='white-space:pre-wrap;margin-top:4px'>"),
           analysis, QStringLiteral("</div></div>"), QStringLiteral("<div style='white-space:pre-wrap;margin:0'>"));
}

}  // namespace quorvel::desktop
