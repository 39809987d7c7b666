// Purchase requests from the window: what the backend receives (a recording server: the exact
// multipart form and GETs), what the user sees (message boxes, tables, labels, status texts),
// what the journal keeps, and the whole round with the stand-in that the window starts.
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTableWidget>
#include <QtTest>

#include <span>

#include <sys/stat.h>

#include "desktop/stores/RequestJournal.h"
#include "desktop/common/BackendLink.h"
#include "desktop/common/lang.h"
#include "recording_server.h"
#include "stand_in_process.h"
#include "test_mainwindow_support.h"

using quorvel::desktop::MainWindow;
using namespace quorvel::test;
using Answers = std::deque<ModalAnswerer::Answer>;
using Reply = RecordingServer::Reply;
namespace journal = quorvel::desktop::journal;

namespace {

// JSON written with single quotes, so that no raw string literal trips the meta-object compiler.
QByteArray operator""_j(const char* text, size_t size) { return QByteArray(text, qsizetype(size)).replace('\'', '"'); }


// The request form's fields in the order fillForm types them: four single-line edits and then the
// note.
struct Form {
  QString buyer, category, region, deadline, note;
};

}  // namespace

// Lets Form be a QTest data column read back by QFETCH.
Q_DECLARE_METATYPE(Form)

namespace {

// Types the form's five fields in order and presses Send.
ModalAnswerer::Answer fillForm(const Form& f) {
  // The form is recognised by exactly four line edits and one plain-text edit; anything else is
  // rejected at once, so the modal loop returns instead of waiting. The findChildren order is
  // taken as the field order, buyer first and deadline last.
  return [f](QWidget* w) {
    const QList<QLineEdit*> edits = w->findChildren<QLineEdit*>();
    auto* note = w->findChild<QPlainTextEdit*>();
    if (edits.size() != 4 || !note) {
      qWarning("not the request form");
      if (auto* d = qobject_cast<QDialog*>(w)) d->reject();
      return;
    }
    edits[0]->setText(f.buyer);
    edits[1]->setText(f.category);
    edits[2]->setText(f.region);
    edits[3]->setText(f.deadline);
    note->setPlainText(f.note);
    // Ok of the button box is Send. When it is disabled, as for a bad deadline, clicking it leaves
    // the dialog open.
    w->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
  };
}

// Runs `check` inside a modal dialog and closes it afterwards, also when a check failed.
ModalAnswerer::Answer inDialog(std::function<void(QDialog*)> check) {
  // QCOMPARE and QVERIFY return from the function they are written in, which is check, so reject
  // still runs after a failed check. A widget that is not a dialog is left alone.
  return [check](QWidget* w) {
    auto* d = qobject_cast<QDialog*>(w);
    if (!d) return;
    check(d);
    d->reject();
  };
}

// The first push button among the widget's descendants whose text equals the given text exactly,
// or nullptr when none does.
QPushButton* buttonNamed(QWidget* w, const QString& text) {
  for (QPushButton* b : w->findChildren<QPushButton*>())
    if (b->text() == text) return b;
  return nullptr;
}

QString cell(const QTableWidget* t, int row, int column) {
  const QTableWidgetItem* item = t->item(row, column);
  return item ? item->text() : QStringLiteral("<none>");
}

// One part of a multipart body: head holds its header lines, and body holds the bytes between the
// blank line and the next delimiter.
struct FormPart {
  QByteArray head;
  QByteArray body;
  // Names compare without regard to case and the first match wins. An absent header gives a null
  // array, which the checks on plain fields rely on.
  QByteArray header(const QByteArray& name) const {
    for (const QByteArray& line : head.split('\n')) {
      const QByteArray l = line.trimmed();
      const qsizetype colon = l.indexOf(':');
      if (colon > 0 && l.left(colon).toLower() == name.toLower()) return l.mid(colon + 1).trimmed();
    }
    return {};
  }
};

// The delimiter is "--" plus the boundary parameter with quotes removed. After a delimiter, "--"
// marks the closing one. A part lacking a blank line or a following delimiter ends the scan, so a
// malformed body yields the parts read so far.
QList<FormPart> formParts(const RecordingServer::Request& r) {
  const QByteArray type = r.header("Content-Type");
  const QByteArray boundary = "--" + type.mid(type.indexOf("boundary=") + 9).replace("\"", "");
  QList<FormPart> parts;
  qsizetype at = r.body.indexOf(boundary);
  while (at >= 0) {
    at += boundary.size();
    if (r.body.mid(at, 2) == "--") break;
    const qsizetype headEnd = r.body.indexOf("\r\n\r\n", at);
    const qsizetype next = r.body.indexOf("\r\n" + boundary, headEnd);
    if (headEnd < 0 || next < 0) break;
    // at + 2 skips the CRLF after the delimiter and headEnd + 4 skips the blank line, so neither
    // line break enters head or body.
    parts.append({r.body.mid(at + 2, headEnd - at - 2), r.body.mid(headEnd + 4, next - headEnd - 4)});
    // next + 2 lands on the following delimiter, past the CRLF that precedes it.
    at = next + 2;
  }
  return parts;
}

// A click as the window system delivers it, so that a window blocked by a modal one drops it.
void clickThroughWindow(QWidget* w) {
  // The click is aimed at the widget's centre in top-level coordinates and sent to the top-level
  // window handle, not to the widget.
  QWidget* top = w->window();
  QTest::mouseClick(top->windowHandle(), Qt::LeftButton, {}, w->mapTo(top, w->rect().center()));
}

// The centre of the row's first cell is mapped from the viewport to the top-level window, and the
// double click goes through the window handle, as in clickThroughWindow.
void doubleClickRow(QTableWidget* t, int row) {
  QWidget* top = t->window();
  const QPoint at = t->viewport()->mapTo(top, t->visualRect(t->model()->index(row, 0)).center());
  QTest::mouseDClick(top->windowHandle(), Qt::LeftButton, {}, at);
}

// Only visible dialogs with the offers title count, so a closed offers dialog is ignored.
QList<QDialog*> offersDialogs(QWidget& w) {
  QList<QDialog*> out;
  for (QDialog* d : w.findChildren<QDialog*>())
    if (d->isVisible() && d->windowTitle() == QStringLiteral("Предложения по заявке")) out << d;
  return out;
}

// Temporary files with the upload prefix, hidden ones included. Every send is expected to remove
// its copy, so the list must stay empty.
QStringList leftoverCopies() {
  return QDir(QDir::tempPath()).entryList({QStringLiteral("quorvel-request-*")}, QDir::Files | QDir::Hidden);
}

// Writes raw JSON under the journal key, so a test can start from any journal, including entries
// the window would never write.
void storeJournal(const QByteArray& value) {
  QSettings().setValue(QStringLiteral("requests/journal"), value);
}

// Reads back what the window stored, through the journal module's own load and parse.
QJsonArray storedJournal() { return journal::parse(journal::load()); }

// The permission bits, for example 0600 for owner read and write, or -1 when stat fails.
int modeOf(const QString& file) {
  struct stat st {};
  return ::stat(QFile::encodeName(file).constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
}

// One Pdfium engine is made on first use and reused. The bytes are opened with an empty password,
// and anything that does not open gives -1.
int pageCountOf(const QByteArray& pdf) {
  static auto engine = quorvel::make_engine(quorvel::EngineKind::Pdfium);
  auto doc = engine->open(std::as_bytes(std::span(pdf.constData(), size_t(pdf.size()))), "");
  return doc ? doc->page_count() : -1;
}

// A scripted reply with the given status, default 200, the body, and an empty third member.
Reply json(const QByteArray& body, int status = 200) { return {status, body, {}}; }

// Adjacent literals with the same suffix join into one literal before _j applies, so the quotes of
// both halves are replaced. Its parsed block supplies the box's type, subject, region and deadline
// lines, and the category and region when the form left them empty.
const QByteArray kFullReply =
    "{'request_id':'R-1','status':'accepted','mode':'offline','parsed':{'request_type':'закупка',"_j
    "'subject':'Бумага А4','location':'Казань','deadline':'2024-05-01'}}"_j;

}  // namespace

// Receives the addresses handed to the desktop.
class UrlCatcher : public QObject {
  Q_OBJECT
 public:
  // Every URL handed to this handler, in order.
  QList<QUrl> opened;
 public slots:
  // setUrlHandler names this slot by the string "open", so it must stay a slot of that name taking
  // a QUrl.
  void open(const QUrl& url) { opened.append(url); }
};

class MainWindowRequestsTest : public QObject {
  Q_OBJECT

  TempDir dir;
  // doc has one page and doc2 has two, so a page count shows which one was uploaded.
  QString doc, doc2;

 private slots:
  void initTestCase() {
    QCoreApplication::setOrganizationName(QStringLiteral("Quorvel"));
    QCoreApplication::setApplicationName(QStringLiteral("PDF Dodiru Quorvel"));
    doc = writeTestFile(dir, "doc.pdf", text_pdf({"first document"}));
    doc2 = writeTestFile(dir, "doc2.pdf", text_pdf({"second document", "its second page"}));
  }

  // Runs before each test: language 0, which gives the Russian texts compared throughout, and an
  // empty journal.
  void init() {
    quorvel::desktop::g_lang = 0;
    QSettings().remove(QStringLiteral("requests/journal"));
  }

  void sendPostsTheFormAsSixParts_data() {
    QTest::addColumn<Form>("form");
    QTest::addColumn<QString>("category");  // as recorded
    QTest::addColumn<QString>("region");
    QTest::newRow("filled") << Form{"ООО Ромашка", "Канцтовары", "Москва", "2024-06-01", "две строки\nвторая"}
                            << "Канцтовары" << "Москва";
    // With every field empty, category and region are recorded from the reply's parsed subject and
    // location.
    QTest::newRow("all empty") << Form{} << "Бумага А4" << "Казань";
  }

  // The window sends to the address in QUORVEL_BACKEND, here the recording server, which answers
  // with its single queued reply.
  void sendPostsTheFormAsSixParts() {
    QFETCH(Form, form);
    RecordingServer server;
    server.queue(json(kFullReply));
    qputenv("QUORVEL_BACKEND", server.base().toUtf8());
    MainWindow w;
    WindowProbe p{w};
    w.openFile(doc);
    {
      // Answers go to modal dialogs in the order they open, first the form and then the result
      // box; a.seen keeps each one's title and text.
      ModalAnswerer a(Answers{fillForm(form), pressButton(QMessageBox::Ok)});
      w.sendAsRequestDialog();
      // The sending status is already shown when sendAsRequestDialog returns, since the upload
      // completes later; QTRY then waits for the reply.
      QCOMPARE(p.status(), QStringLiteral("Отправка заявки…"));
      QTRY_COMPARE(p.status(), QStringLiteral("Заявка отправлена: R-1"));
      QCOMPARE(a.unexpected, 0);
      QCOMPARE(a.seen.at(0).title, QStringLiteral("Отправить как заявку"));
      QCOMPARE(a.seen.at(1).title, QStringLiteral("Заявка отправлена"));
      // Mode offline adds the offline marker after the acceptance line, and the parsed fields fill
      // the last four lines.
      QCOMPARE(a.seen.at(1).text, QStringLiteral("Заявка принята (офлайн-режим)\n\nID: R-1\nСтатус: accepted\n"
                                                 "Тип: закупка\nПредмет: Бумага А4\nРегион: Казань\nСрок: 2024-05-01"));
    }
    QCOMPARE(server.requests.size(), 1);
    const RecordingServer::Request& r = server.requests.first();
    QCOMPARE(r.requestLine(), QByteArray("POST /requests HTTP/1.1"));
    QVERIFY(r.header("Content-Type").startsWith("multipart/form-data; boundary="));
    const QList<FormPart> parts = formParts(r);
    // Six parts in order: the PDF as zayavka.pdf, then buyer, category, region, deadline and note
    // as plain fields.
    QCOMPARE(parts.size(), 6);
    QCOMPARE(parts[0].header("Content-Disposition"), QByteArray("form-data; name='file'; filename='zayavka.pdf'"_j));
    QCOMPARE(parts[0].header("Content-Type"), QByteArray("application/pdf"));
    QCOMPARE(pageCountOf(parts[0].body), 1);
    const char* names[] = {"buyer", "category", "region", "deadline", "note"};
    const QString values[] = {form.buyer, form.category, form.region, form.deadline, form.note};
    for (int i = 0; i < 5; ++i) {
      QCOMPARE(parts[i + 1].header("Content-Disposition"), QByteArray("form-data; name=\"") + names[i] + "\"");
      QVERIFY(parts[i + 1].header("Content-Type").isNull());
      // Each field goes as its UTF-8 bytes unchanged, including the note's line break.
      QCOMPARE(parts[i + 1].body, values[i].toUtf8());
    }
    // Exactly one journal entry is written, with the reply's id and status.
    const QJsonArray j = storedJournal();
    QCOMPARE(j.size(), 1);
    const journal::Entry e = journal::entryOf(j[0]);
    QCOMPARE(e.requestId, QStringLiteral("R-1"));
    QTEST(e.category, "category");
    QTEST(e.region, "region");
    QCOMPARE(e.status, QStringLiteral("accepted"));
    QCOMPARE(leftoverCopies(), QStringList());
  }

  // The upload is a copy the backend can read: the file itself while nothing has changed (not
  // saved again), and a document opened with its password without that password.
  void uploadIsACopyTheBackendCanRead_data() {
    QTest::addColumn<bool>("locked");
    QTest::newRow("unchanged: the file as it is") << false;
    QTest::newRow("opened with its password") << true;
  }
  // The password is set before opening, so the encrypted file opens without a prompt. An unchanged
  // plain file is uploaded byte for byte. The encrypted one goes as other bytes that open with an
  // empty password and hold both pages.
  void uploadIsACopyTheBackendCanRead() {
    QFETCH(bool, locked);
    const std::string plain = text_pdf({"a request's document", "its second page"});
    const QString file = writeTestFile(dir, locked ? "locked-request.pdf" : "plain-request.pdf",
                                       locked ? qpdf_encrypt(plain, "open sesame", "owner") : plain);
    RecordingServer server;
    server.queue(json(kFullReply));
    qputenv("QUORVEL_BACKEND", server.base().toUtf8());
    MainWindow w;
    WindowProbe p{w};
    w.setOpenPassword(QStringLiteral("open sesame"));
    w.openFile(file);
    QVERIFY(w.currentView());
    {
      ModalAnswerer a(Answers{fillForm({}), pressButton(QMessageBox::Ok)});
      w.sendAsRequestDialog();
      QTRY_COMPARE(p.status(), QStringLiteral("Заявка отправлена: R-1"));
    }
    QCOMPARE(server.requests.size(), 1);
    const QByteArray sent = formParts(server.requests.first()).value(0).body;
    QFile f(file);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(sent == f.readAll(), !locked);
    QCOMPARE(pageCountOf(sent), 2);
    QCOMPARE(leftoverCopies(), QStringList());
  }

  void replyVariants_data() {
    QTest::addColumn<int>("httpStatus");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("box");       // empty: no box
    QTest::addColumn<QString>("recorded");  // id in the journal afterwards, empty for none
    QTest::addColumn<QString>("journalStatus");
    QTest::addColumn<QString>("statusBar");
    const QString dashes = QStringLiteral("\nТип: —\nПредмет: —\nРегион: —\nСрок: —");
    // A reply without status shows a dash in the box but is journalled as accepted; the empty
    // parsed block shows dashes too.
    QTest::newRow("no status") << 200 << QByteArray("{'request_id':'R-2','parsed':{}}"_j)
                               << "Заявка принята\n\nID: R-2\nСтатус: —" + dashes << "R-2" << "accepted"
                               << "Заявка отправлена: R-2";
    // Only a string id counts, so 42 gives a dash, no journal entry and an empty id in the status
    // bar.
    QTest::newRow("numeric id") << 200 << QByteArray("{'request_id':42,'status':'accepted'}"_j)
                                << "Заявка принята\n\nID: —\nСтатус: accepted" + dashes << "" << ""
                                << "Заявка отправлена: ";
    // Mode is compared with its case, so 'Offline' adds no offline marker.
    QTest::newRow("Offline in another case") << 200 << QByteArray("{'request_id':'R-3','status':'new','mode':'Offline'}"_j)
                                             << "Заявка принята\n\nID: R-3\nСтатус: new" + dashes << "R-3" << "new"
                                             << "Заявка отправлена: R-3";
    // A body that is not JSON is handled like one without any field.
    QTest::newRow("not JSON") << 200 << QByteArray("<html>busy</html>")
                              << "Заявка принята\n\nID: —\nСтатус: —" + dashes << "" << "" << "Заявка отправлена: ";
    // Tags in the id and status are shown and stored as plain text.
    QTest::newRow("backend markup stays text") << 200 << QByteArray("{'request_id':'<b>R</b>','status':'<i>x</i>'}"_j)
                                               << "Заявка принята\n\nID: <b>R</b>\nСтатус: <i>x</i>" + dashes
                                               << "<b>R</b>" << "<i>x</i>" << "Заявка отправлена: <b>R</b>";
    // For an error status the reply body becomes the message; with no body, as in the next row,
    // the reply's status line takes its place.
    QTest::newRow("500") << 500 << QByteArray("backend exploded") << "" << "" << ""
                         << "Отправка не удалась (backend): backend exploded";
    QTest::newRow("502 without a body") << 502 << QByteArray() << "" << "" << ""
                                        << "Отправка не удалась (backend): HTTP 502 Scripted";
    // When nothing answers, the network error text is shown and no box opens.
    QTest::newRow("backend down") << 0 << QByteArray() << "" << "" << ""
                                  << "Отправка не удалась (backend): Connection refused";
  }

  void replyVariants() {
    QFETCH(int, httpStatus);
    QFETCH(QByteArray, body);
    QFETCH(QString, box);
    QFETCH(QString, recorded);
    RecordingServer server;
    // For status 0 the queued reply is never used, because the window is pointed at port 9 on the
    // loopback address, where the connection is refused.
    server.queue({httpStatus, body, {}});
    // 0: nobody listens.
    qputenv("QUORVEL_BACKEND", httpStatus ? server.base().toUtf8() : QByteArray("http://127.0.0.1:9"));
    MainWindow w;
    WindowProbe p{w};
    w.openFile(doc);
    {
      ModalAnswerer a(Answers{fillForm({}), pressButton(QMessageBox::Ok)});
      w.sendAsRequestDialog();
      // Waits until the sending text is replaced by whatever the outcome sets.
      QTRY_VERIFY(p.status() != QStringLiteral("Отправка заявки…"));
      QTEST(p.status(), "statusBar");
      // Without a box only the form was seen; with one, the second dialog is the box, and its text
      // is compared.
      if (box.isEmpty()) {
        QCOMPARE(a.seen.size(), 1);
      } else {
        QCOMPARE(a.seen.size(), 2);
        QCOMPARE(a.seen.at(1).text, box);
      }
    }
    const QJsonArray j = storedJournal();
    QCOMPARE(j.size(), recorded.isEmpty() ? 0 : 1);
    if (!recorded.isEmpty()) {
      QCOMPARE(journal::entryOf(j[0]).requestId, recorded);
      QTEST(journal::entryOf(j[0]).status, "journalStatus");
    }
    QCOMPARE(leftoverCopies(), QStringList());
  }

  // The deadline is a real date or nothing: Send stays off for anything else, and nothing goes.
  void deadlineTakesOnlyRealDates_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("sent");
    QTest::newRow("empty") << QString() << true;
    // 2024 is a leap year, so 29 February exists; 2023 in the next row is not, so 30 February
    // fails even in a leap-free check.
    QTest::newRow("a date") << QStringLiteral("2024-02-29") << true;
    QTest::newRow("month 13, day 45") << QStringLiteral("2025-13-45") << false;
    QTest::newRow("30 February") << QStringLiteral("2023-02-30") << false;
    // Month and day need two digits each.
    QTest::newRow("no leading zeros") << QStringLiteral("2024-6-1") << false;
    QTest::newRow("words") << QStringLiteral("next week") << false;
  }
  // The answer types the date key by key into the fourth line edit, the deadline, then checks
  // Send's enabled state and clicks it anyway. It rejects the form itself if the form stayed open,
  // as it does when Send is disabled.
  void deadlineTakesOnlyRealDates() {
    QFETCH(QString, typed);
    QFETCH(bool, sent);
    RecordingServer server;
    server.queue(json(kFullReply));
    qputenv("QUORVEL_BACKEND", server.base().toUtf8());
    MainWindow w;
    WindowProbe p{w};
    w.openFile(doc);
    bool stayedOpen = false;
    ModalAnswerer a(Answers{[&](QWidget* d) {
                              auto* form = qobject_cast<QDialog*>(d);
                              QLineEdit* deadline = d->findChildren<QLineEdit*>().at(3);
                              QPushButton* send = d->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
                              QTest::keyClicks(deadline, typed);
                              QCOMPARE(deadline->text(), typed);
                              QCOMPARE(send->isEnabled(), sent);
                              send->click();
                              stayedOpen = form->isVisible();
                              if (stayedOpen) form->reject();
                            },
                            pressButton(QMessageBox::Ok)});
    w.sendAsRequestDialog();
    QCOMPARE(stayedOpen, !sent);
    if (sent) QTRY_COMPARE(p.status(), QStringLiteral("Заявка отправлена: R-1"));
    QCOMPARE(server.requests.size(), sent ? 1 : 0);
    // Part 4 is the deadline (file 0, then buyer, category, region), so the date goes exactly as
    // typed.
    if (sent) QCOMPARE(formParts(server.requests.first()).value(4).body, typed.toUtf8());
    QCOMPARE(leftoverCopies(), QStringList());
  }

  // Without an open document the window only sets a status and opens no dialog, so no answer is
  // queued. Cancelling the form later keeps the status and sends nothing.
  void sendWithoutDocumentOrCancelled() {
    RecordingServer server;
    qputenv("QUORVEL_BACKEND", server.base().toUtf8());
    MainWindow w;
    WindowProbe p{w};
    w.sendAsRequestDialog();
    QCOMPARE(p.status(), QStringLiteral("Сначала откройте PDF"));
    w.openFile(doc);
    const QString before = p.status();
    {
      ModalAnswerer a(Answers{rejectDialog()});
      w.sendAsRequestDialog();
    }
    QCOMPARE(p.status(), before);
    QCOMPARE(leftoverCopies(), QStringList());
    QCOMPARE(server.requests.size(), 0);
  }

  // Each send has its own copy: each upload carries its own document, and none leaves a file
  // behind, also while the uploads are in flight.
  void sendsInFlightUploadTheirOwnDocuments() {
    // Each reply names the request after its category part, so journal entries and uploaded page
    // counts can be matched to their sends. Tab 0 holds the one-page doc and tab 1 the two-page
    // doc2. The answers list both forms before both boxes, the order in which those dialogs open.
    RecordingServer server;
    server.holdUntil(2);
    server.respond = [](const RecordingServer::Request& r) {
      const QByteArray id = formParts(r).value(2).body;  // the category names the request
      return Reply{200, "{'request_id':'"_j + id + "','status':'accepted'}"_j, {}};
    };
    qputenv("QUORVEL_BACKEND", server.base().toUtf8());
    MainWindow w;
    WindowProbe p{w};
    w.openFile(doc);
    w.openFile(doc2);
    ModalAnswerer a(Answers{fillForm({{}, "Alpha", {}, {}, {}}), fillForm({{}, "Beta", {}, {}, {}}), pressButton(QMessageBox::Ok),
                            pressButton(QMessageBox::Ok)});
    p.tabs()->setCurrentIndex(0);
    w.sendAsRequestDialog();
    p.tabs()->setCurrentIndex(1);
    w.sendAsRequestDialog();
    // Checked right after both sends return, before any reply is awaited.
    QCOMPARE(leftoverCopies(), QStringList());
    QTRY_COMPARE(storedJournal().size(), 2);
    QTRY_COMPARE(a.seen.size(), 4);
    QTRY_COMPARE(leftoverCopies(), QStringList());
    QCOMPARE(server.requests.size(), 2);
    QHash<QByteArray, int> pages;
    for (const RecordingServer::Request& r : server.requests) pages[formParts(r).value(2).body] = pageCountOf(formParts(r).value(0).body);
    QCOMPARE(pages.value("Alpha"), 1);
    QCOMPARE(pages.value("Beta"), 2);
  }

  // The settings file is compared byte for byte before and after: a duplicate id and an empty id
  // must leave it untouched. sync() flushes QSettings to disk before each read.
  void recordingDuplicateOrEmptyIdWritesNothing() {
    const QByteArray value = "[{'request_id':'A','status':'accepted','responses':0}]"_j;
    storeJournal(value);
    QSettings().sync();
    const QString file = QSettings().fileName();
    const QByteArray before = [&] { QFile f(file); return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray(); }();
    QVERIFY(!before.isEmpty());
    MainWindow w;
    w.saveMyRequest(QStringLiteral("A"), QStringLiteral("x"), QStringLiteral("y"), QStringLiteral("z"));
    w.saveMyRequest(QString(), QStringLiteral("x"), QString(), QString());
    QSettings().sync();
    QFile f(file);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), before);
    QCOMPARE(journal::load(), value);
  }

  // While the dialog waits for its three replies, the journal is replaced with another order and
  // one entry fewer. Replies are still applied by request id: A updates row 0, B's reply without
  // status empties its cell, and the reply for the removed entry is dropped. The bell shows
  // responses minus seen: B starts at 3 with 1 seen, +2; A ends at 3 with none seen, +3.
  void journalTableAndRefreshByRequestId() {
    storeJournal("[{'request_id':'A','category':'Бумага','region':'Казань','status':'accepted','responses':0,'created':'2024-01-02 03:04'},"_j
                 "{'request_id':'B','category':'','region':'Уфа','status':'accepted','responses':3,'seen':1,'created':'2024-01-01 00:00'},"_j
                 "{'request_id':'a/b?c','category':'Мебель','status':'accepted','responses':0}]"_j);
    RecordingServer server;
    server.holdUntil(3);
    server.respond = [](const RecordingServer::Request& r) {
      const QByteArray line = r.requestLine();
      if (line.startsWith("GET /requests/A "))
        return Reply{200, "{'status':'offers','responses':3,'compare_url':'http://127.0.0.1:1/c/A'}"_j, {}};
      if (line.startsWith("GET /requests/B ")) return Reply{200, "{'responses':1}"_j, {}};
      return Reply{200, "{'status':'closed','responses':9}"_j, {}};
    };
    qputenv("QUORVEL_BACKEND", server.base().toUtf8());
    MainWindow w;
    auto* manager = w.findChild<QNetworkAccessManager*>();
    // Counts finished replies of the window's own network manager, to know when all three refresh
    // replies are in.
    QSignalSpy finished(manager, &QNetworkAccessManager::finished);
    ModalAnswerer a(Answers{inDialog([&](QDialog* d) {
      QCOMPARE(d->windowTitle(), QStringLiteral("Мои заявки"));
      auto* t = d->findChild<QTableWidget*>();
      QCOMPARE(t->rowCount(), 3);
      QCOMPARE(t->horizontalHeaderItem(3)->text(), QStringLiteral("Откликов"));
      QCOMPARE(cell(t, 0, 0), QStringLiteral("2024-01-02 03:04"));
      // Category and region are joined by " · "; a missing region leaves the category alone, while
      // an empty category keeps the separator.
      QCOMPARE(cell(t, 0, 1), QStringLiteral("Бумага · Казань"));
      QCOMPARE(cell(t, 1, 1), QStringLiteral(" · Уфа"));
      QCOMPARE(cell(t, 2, 1), QStringLiteral("Мебель"));
      QCOMPARE(cell(t, 1, 3), QStringLiteral("3  \U0001F514 +2"));
      // Column 4 holds the request id and column 0 the creation time.
      QCOMPARE(cell(t, 0, 4), QStringLiteral("A"));
      QVERIFY(t->selectedItems().isEmpty());
      buttonNamed(d, QStringLiteral("Обновить статусы"))->click();
      // Meanwhile a new request goes first and the third entry is gone.
      storeJournal("[{'request_id':'NEW','status':'accepted','responses':0},"_j
                   "{'request_id':'A','status':'accepted','responses':0},"_j
                   "{'request_id':'B','status':'accepted','responses':3,'seen':1}]"_j);
      QTRY_COMPARE(finished.size(), 3);
      QCOMPARE(cell(t, 0, 2), QStringLiteral("offers"));
      QCOMPARE(cell(t, 0, 3), QStringLiteral("3  \U0001F514 +3"));
      QCOMPARE(cell(t, 1, 2), QString());  // a reply without status empties the cell
      QCOMPARE(cell(t, 1, 3), QStringLiteral("1"));
      QCOMPARE(cell(t, 2, 2), QStringLiteral("accepted"));  // its entry is gone: reply dropped
      QCOMPARE(cell(t, 2, 3), QStringLiteral("0"));
    })});
    w.myRequestsDialog(QString());
    QCOMPARE(a.seen.size(), 1);
    QSet<QByteArray> lines;
    for (const auto& r : server.requests) lines.insert(r.requestLine());
    // The id is percent-encoded as one path segment, so "a/b?c" is asked for as a%2Fb%3Fc.
    QCOMPARE(lines, (QSet<QByteArray>{"GET /requests/A HTTP/1.1", "GET /requests/B HTTP/1.1",
                                      "GET /requests/a%2Fb%3Fc HTTP/1.1"}));
    const QJsonArray j = storedJournal();
    QCOMPARE(j.size(), 3);
    // Replies land in the current journal by id. NEW is left alone. A gains status, responses and
    // compare_url, but fields the replaced journal had do not come back. B's stored status stays
    // accepted though its table cell was emptied.
    QCOMPARE(j[0].toObject(), (QJsonObject{{"request_id", "NEW"}, {"status", "accepted"}, {"responses", 0}}));
    QCOMPARE(j[1].toObject(), (QJsonObject{{"request_id", "A"}, {"status", "offers"}, {"responses", 3},
                                           {"compare_url", "http://127.0.0.1:1/c/A"}}));
    QCOMPARE(j[2].toObject(), (QJsonObject{{"request_id", "B"}, {"status", "accepted"}, {"responses", 1}, {"seen", 1}}));
  }

  // openMyRequestsForId asks about the id once, adds it to the top of the journal with the reply's
  // status and no category, selects it, and refreshes both entries: three requests. Opening the
  // dialog with an id not in the journal adds and selects nothing but refreshes both entries
  // again: five in all.
  void openingForAnIdAddsAndSelectsIt() {
    storeJournal("[{'request_id':'A','status':'accepted','responses':0}]"_j);
    RecordingServer server;
    // The refresh may answer before the rows are read: it confirms what they hold.
    server.respond = [](const RecordingServer::Request&) { return Reply{200, "{'status':'accepted'}"_j, {}}; };
    qputenv("QUORVEL_BACKEND", server.base().toUtf8());
    MainWindow w;
    ModalAnswerer a(Answers{inDialog([&](QDialog* d) {
                              auto* t = d->findChild<QTableWidget*>();
                              QCOMPARE(t->rowCount(), 2);
                              QCOMPARE(cell(t, 0, 4), QStringLiteral("NEW-1"));
                              QCOMPARE(cell(t, 0, 2), QStringLiteral("accepted"));
                              QCOMPARE(cell(t, 0, 1), QString());
                              QCOMPARE(t->selectionModel()->selectedRows().size(), 1);
                              QCOMPARE(t->selectionModel()->selectedRows().first().row(), 0);
                              // The backend was asked once whether it knows the id, then the refresh
                              // started at once.
                              QTRY_COMPARE(server.requests.size(), 3);
                            }),
                            inDialog([&](QDialog* d) {
                              // Straight to the dialog, an unknown focus selects nothing but still refreshes.
                              auto* t = d->findChild<QTableWidget*>();
                              QCOMPARE(t->rowCount(), 2);
                              QVERIFY(t->selectionModel()->selectedRows().isEmpty());
                              QTRY_COMPARE(server.requests.size(), 5);
                            })});
    w.openMyRequestsForId(QStringLiteral("NEW-1"));
    w.myRequestsDialog(QStringLiteral("missing"));
    QCOMPARE(a.seen.size(), 2);
    QCOMPARE(storedJournal().size(), 2);
  }

  // Handlers for http, https and file catch every URL the window hands on. Row 0's file address
  // only sets a refusal status, row 1 without an address asks for a refresh, and only row 2's http
  // address is opened. Neither Compare nor Offers does anything without a selected row.
  void compareOpensOnlyWebAddresses() {
    storeJournal("[{'request_id':'F','compare_url':'file:///etc/passwd'},{'request_id':'N'},"_j
                 "{'request_id':'H','compare_url':'http://127.0.0.1:9/c/H'}]"_j);
    UrlCatcher catcher;
    for (const char* scheme : {"http", "https", "file"})
      QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &catcher, "open");
    MainWindow w;
    WindowProbe p{w};
    const QString before = p.status();
    ModalAnswerer a(Answers{inDialog([&](QDialog* d) {
      auto* t = d->findChild<QTableWidget*>();
      QPushButton* compare = buttonNamed(d, QStringLiteral("Сравнить"));
      compare->click();  // no row selected: nothing
      buttonNamed(d, QStringLiteral("Предложения"))->click();
      QCOMPARE(p.status(), before);
      t->selectRow(0);
      compare->click();
      QCOMPARE(p.status(), QStringLiteral("Адрес сравнения не открыт: допускаются только http и https"));
      t->selectRow(1);
      compare->click();
      QCOMPARE(p.status(), QStringLiteral("Сначала обновите статусы"));
      t->selectRow(2);
      compare->click();
    })});
    w.myRequestsDialog(QString());
    // The handlers are removed before the catcher goes out of scope.
    for (const char* scheme : {"http", "https", "file"}) QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
    QCOMPARE(catcher.opened, QList<QUrl>{QUrl(QStringLiteral("http://127.0.0.1:9/c/H"))});
    // Offers without a selection opened no dialog.
    QCOMPARE(w.findChildren<QDialog*>().size(), 0);
  }

  // Only an id the backend knows enters the journal; one it answers 404 for is marked unknown
  // until it knows it again; an unreachable backend adds nothing either.
  void unknownIds() {
    // The server answers 404 until known turns true, then offers with one response. The lookup of
    // BOGUS-123 adds nothing, yet the dialog opens, and its refresh marks the existing OLD entry
    // unknown. A later refresh once known is true clears the mark. With the backend unreachable,
    // ELSE-1 is reported unchecked, the dialog opens a third time, and the journal keeps its one
    // entry.
    storeJournal("[{'request_id':'OLD','status':'accepted','responses':0}]"_j);
    RecordingServer server;
    bool known = false;
    server.respond = [&known](const RecordingServer::Request&) {
      return known ? Reply{200, "{'status':'offers','responses':1}"_j, {}} : Reply{404, "{'error':'no such request'}"_j, {}};
    };
    qputenv("QUORVEL_BACKEND", server.base().toUtf8());
    MainWindow w;
    WindowProbe p{w};
    ModalAnswerer a(Answers{inDialog([&](QDialog* d) {
                              auto* t = d->findChild<QTableWidget*>();
                              QCOMPARE(t->rowCount(), 1);
                              QTRY_COMPARE(cell(t, 0, 2), QStringLiteral("неизвестна backend"));
                            }),
                            inDialog([&](QDialog* d) {
                              // Opened again, it still says so before any refresh answers.
                              QCOMPARE(cell(d->findChild<QTableWidget*>(), 0, 2), QStringLiteral("неизвестна backend"));
                              known = true;
                              buttonNamed(d, QStringLiteral("Обновить статусы"))->click();
                              QTRY_COMPARE(cell(d->findChild<QTableWidget*>(), 0, 2), QStringLiteral("offers"));
                            }),
                            inDialog([](QDialog*) {})});
    w.openMyRequestsForId(QStringLiteral("BOGUS-123"));
    QCOMPARE(p.status(), QStringLiteral("Заявка BOGUS-123 неизвестна backend: в журнал не записана"));
    QCOMPARE(storedJournal().size(), 1);
    // The unknown mark is stored, which is why the next opening shows it before any refresh
    // answers.
    QCOMPARE(journal::entryOf(storedJournal()[0]).unknown, true);
    w.myRequestsDialog(QString());
    QCOMPARE(journal::entryOf(storedJournal()[0]).unknown, false);
    QCOMPARE(journal::entryOf(storedJournal()[0]).status, QStringLiteral("offers"));

    // The new address takes effect for the same window, so this lookup meets a refused connection.
    qputenv("QUORVEL_BACKEND", "http://127.0.0.1:9");
    w.openMyRequestsForId(QStringLiteral("ELSE-1"));
    QVERIFY(p.status().startsWith(QStringLiteral("Заявка ELSE-1 не проверена (backend): ")));
    QCOMPARE(storedJournal().size(), 1);
    QCOMPARE(a.seen.size(), 3);
  }

  // The offers page is opened at the backend that runs now, not at the port that stored
  // its address.
  void comparePageOfTheCurrentBackend() {
    // Only the stored address's path is kept; scheme, host and port come from the current
    // QUORVEL_BACKEND, so port 39999 becomes the recording server's.
    storeJournal("[{'request_id':'A','compare_url':'http://127.0.0.1:39999/requests/A/compare'}]"_j);
    RecordingServer server;
    qputenv("QUORVEL_BACKEND", server.base().toUtf8());
    UrlCatcher catcher;
    QDesktopServices::setUrlHandler(QStringLiteral("http"), &catcher, "open");
    MainWindow w;
    ModalAnswerer a(Answers{inDialog([&](QDialog* d) {
      d->findChild<QTableWidget*>()->selectRow(0);
      buttonNamed(d, QStringLiteral("Сравнить"))->click();
    })});
    w.myRequestsDialog(QString());
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    QCOMPARE(catcher.opened, QList<QUrl>{QUrl(server.base() + QStringLiteral("/requests/A/compare"))});
  }

  // The journal shares the settings file with the provider's key: owner-only however it came
  // to be, also when it was there with a wider mode.
  void settingsFileIsPrivate() {
    // Removing the file first makes journal::store create it. After the mode is widened to 0644,
    // the next store brings it back to 0600 and still writes the entry.
    const QString path = QSettings().fileName();
    QFile::remove(path);
    journal::store("[]");
    QCOMPARE(modeOf(path), 0600);
    QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                                            QFileDevice::ReadOther));
    journal::store("[{'request_id':'A'}]"_j);
    QSettings().sync();
    QCOMPARE(modeOf(path), 0600);
    QCOMPARE(storedJournal().size(), 1);
  }

  void offersDialogStates_data() {
    QTest::addColumn<int>("httpStatus");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QStringList>("rows");  // cells joined by "|"
    QTest::addColumn<bool>("canCompare");
    QTest::addColumn<QByteArray>("journalAfter");
    // The journal each row starts from; the failed row expects it unchanged.
    const QByteArray start = "[{'request_id':'Z','responses':0},{'request_id':'A','status':'offers','responses':5,'seen':1}]"_j;
    // A missing supplier shows empty, a price or lead time given as a string shows 0, a numeric
    // comment shows nothing, and markup stays text. Responses and seen become the offer count, 3.
    // The compare address enables the button but is not stored.
    QTest::newRow("three offers")
        << 200
        << QByteArray("{'responses':[{'supplier':'ООО Альфа','price':99.6,'lead_time':5,'comment':'<b>опт</b>'},"_j
                      "{'supplier':'ИП Бета','price':250,'lead_time':2.5},{'price':'12','lead_time':'7','comment':3}],"_j
                      "'compare_url':'http://127.0.0.1:9/c/A'}"_j)
        << "Откликов: 3" << QStringList{"ООО Альфа|99.6|5|<b>опт</b>", "ИП Бета|250|2.5|", "|0|0|"} << true
        << QByteArray("[{'request_id':'Z','responses':0},{'request_id':'A','responses':3,'seen':3,'status':'offers'}]"_j);
    // Numbers appear as the JSON had them, 125000.75 and 3.7. Without compare_url the button stays
    // off.
    QTest::newRow("fractions as sent")
        << 200 << QByteArray("{'responses':[{'supplier':'Г','price':125000.75,'lead_time':3.7}]}"_j) << "Откликов: 1"
        << QStringList{"Г|125000.75|3.7|"} << false
        << QByteArray("[{'request_id':'Z','responses':0},{'request_id':'A','responses':1,'seen':1,'status':'offers'}]"_j);
    // An empty list gives the no-offers label and sets responses and seen to 0.
    QTest::newRow("none yet") << 200 << QByteArray("{'responses':[]}"_j) << "Откликов пока нет" << QStringList{}
                              << false
                              << QByteArray("[{'request_id':'Z','responses':0},{'request_id':'A','responses':0,'seen':0,'status':'offers'}]"_j);
    // A responses value that is not an array counts as none, and an empty compare_url leaves the
    // button off.
    QTest::newRow("responses not an array") << 200 << QByteArray("{'responses':{'a':1},'compare_url':''}"_j)
                                            << "Откликов пока нет" << QStringList{} << false
                                            << QByteArray("[{'request_id':'Z','responses':0},{'request_id':'A','responses':0,'seen':0,'status':'offers'}]"_j);
    // A failed request shows the error label, lists no rows and leaves the journal as it was,
    // although its body names an offer.
    QTest::newRow("failed") << 500 << QByteArray("{'responses':[{'supplier':'x'}]}"_j) << "Не удалось загрузить предложения"
                            << QStringList{} << false << start;
  }

  // An empty id opens nothing. For A the dialog is modeless, asks GET /requests/A/responses, and
  // keeps Open comparison off until the reply is handled. Closing it deletes it, which the
  // QPointer shows by turning null.
  void offersDialogStates() {
    QFETCH(int, httpStatus);
    QFETCH(QByteArray, body);
    QFETCH(QStringList, rows);
    QFETCH(bool, canCompare);
    QFETCH(QByteArray, journalAfter);
    storeJournal("[{'request_id':'Z','responses':0},{'request_id':'A','status':'offers','responses':5,'seen':1}]"_j);
    RecordingServer server;
    server.queue({httpStatus, body, {}});
    qputenv("QUORVEL_BACKEND", server.base().toUtf8());
    UrlCatcher catcher;
    QDesktopServices::setUrlHandler(QStringLiteral("http"), &catcher, "open");
    MainWindow w;
    w.showOffersDialog(QString());
    QCOMPARE(w.findChildren<QDialog*>().size(), 0);
    w.showOffersDialog(QStringLiteral("A"));
    auto* d = w.findChild<QDialog*>();
    QVERIFY(d);
    QVERIFY(d->isVisible() && !d->isModal());
    QCOMPARE(d->windowTitle(), QStringLiteral("Предложения по заявке"));
    auto* label = d->findChild<QLabel*>();
    auto* t = d->findChild<QTableWidget*>();
    QPushButton* open = buttonNamed(d, QStringLiteral("Открыть сравнение"));
    QVERIFY(!open->isEnabled());
    QTRY_VERIFY(label->text() != QStringLiteral("Загрузка…"));
    QTEST(label->text(), "label");
    QCOMPARE(server.requests.first().requestLine(), QByteArray("GET /requests/A/responses HTTP/1.1"));
    QStringList shown;
    for (int r = 0; r < t->rowCount(); ++r)
      shown << QStringList{cell(t, r, 0), cell(t, r, 1), cell(t, r, 2), cell(t, r, 3)}.join(QLatin1Char('|'));
    QCOMPARE(shown, rows);
    QCOMPARE(open->isEnabled(), canCompare);
    if (canCompare) {
      open->click();
      // The reply's loopback address is opened at the backend that answered it.
      QCOMPARE(catcher.opened, QList<QUrl>{QUrl(server.base() + QStringLiteral("/c/A"))});
    }
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    QCOMPARE(storedJournal(), journal::parse(journalAfter));
    QPointer<QDialog> gone(d);
    d->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Close)->click();
    QTRY_VERIFY(gone.isNull());
  }

  // Offers opened from My requests, which runs modally, take clicks; two stay open side by side,
  // and one outlives My requests.
  void offersFromMyRequestsTakeClicks() {
    // The window is shown so that clicks sent through window handles can reach the dialogs.
    // Double-clicking rows A and B opens two offers dialogs; the second is found by excluding the
    // first, since findChildren gives no promised order. The first stays usable after My requests
    // has closed.
    storeJournal("[{'request_id':'A','responses':1},{'request_id':'B','responses':1}]"_j);
    RecordingServer server;
    server.respond = [](const RecordingServer::Request& r) {
      // The path tells A from B, so supplier S-A or S-B and compare path /c/A or /c/B show which
      // dialog got which reply.
      const QByteArray id = r.requestLine().startsWith("GET /requests/A/") ? "A" : "B";
      return Reply{200, "{'responses':[{'supplier':'S-"_j + id + "'}],'compare_url':'http://127.0.0.1:9/c/"_j + id + "'}"_j, {}};
    };
    qputenv("QUORVEL_BACKEND", server.base().toUtf8());
    UrlCatcher catcher;
    QDesktopServices::setUrlHandler(QStringLiteral("http"), &catcher, "open");
    MainWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QPointer<QDialog> kept;
    ModalAnswerer a(Answers{inDialog([&](QDialog* d) {
      QVERIFY(QTest::qWaitForWindowExposed(d));
      auto* t = d->findChild<QTableWidget*>();
      doubleClickRow(t, 0);
      QTRY_COMPARE(offersDialogs(w).size(), 1);
      QPointer<QDialog> first = offersDialogs(w).first();
      doubleClickRow(t, 1);
      QTRY_COMPARE(offersDialogs(w).size(), 2);
      QPointer<QDialog> second = offersDialogs(w).at(offersDialogs(w).at(0) == first ? 1 : 0);
      for (QDialog* o : {first.data(), second.data()}) {
        QVERIFY(QTest::qWaitForWindowExposed(o));
        QTRY_COMPARE(o->findChild<QLabel*>()->text(), QStringLiteral("Откликов: 1"));
      }
      QPushButton* open = buttonNamed(second, QStringLiteral("Открыть сравнение"));
      QTRY_VERIFY(open->isEnabled());
      clickThroughWindow(open);
      // A loopback address goes to the backend that runs now, whatever port the reply named.
      QCOMPARE(catcher.opened, QList<QUrl>{QUrl(server.base() + QStringLiteral("/c/B"))});
      clickThroughWindow(second->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Close));
      QTRY_VERIFY(second.isNull());
      QVERIFY(first && first->isVisible());
      kept = first;
    })});
    w.myRequestsDialog(QString());
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    QCOMPARE(a.seen.size(), 1);
    // My requests has gone; the first offers still take clicks and close by their button.
    QVERIFY(kept && kept->isVisible());
    clickThroughWindow(kept->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Close));
    QTRY_VERIFY(kept.isNull());
  }

  // Closing before the reply drops its handling (seen stays), yet the reply is still deleted.
  void offersClosedEarlyKeepSeen() {
    // With holdUntil(2) the reply is held back while only one request has arrived. The dialog is
    // closed during that wait, and lowering the hold to 1 then lets the reply go. The kept
    // QPointer turns null once the reply is deleted, and the journal still has seen 0.
    const QByteArray value = "[{'request_id':'A','status':'offers','responses':2,'seen':0}]"_j;
    storeJournal(value);
    RecordingServer server;
    server.holdUntil(2);
    server.queue({200, "{'responses':[{'supplier':'x','price':1}]}"_j, {}});
    qputenv("QUORVEL_BACKEND", server.base().toUtf8());
    MainWindow w;
    // Taken while the reply still exists; a pointer kept by a spy might dangle.
    QList<QPointer<QNetworkReply>> finished;
    connect(w.findChild<QNetworkAccessManager*>(), &QNetworkAccessManager::finished, this,
            [&finished](QNetworkReply* r) { finished.append(r); });
    w.showOffersDialog(QStringLiteral("A"));
    QPointer<QDialog> d = w.findChild<QDialog*>();
    QTRY_COMPARE(server.requests.size(), 1);
    d->close();
    QTRY_VERIFY(d.isNull());
    server.holdUntil(1);
    QTRY_COMPARE(finished.size(), 1);
    QTRY_VERIFY(finished.first().isNull());
    QCOMPARE(journal::load(), value);
  }

  // As a user: the window starts the stand-in, a request goes out from the form, a supplier
  // answers, and My requests shows the new status and the bell after Refresh.
  void roundTripWithTheStandInTheWindowStarts() {
    // With QUORVEL_BACKEND empty, the window starts its own backend from QUORVEL_BACKEND_EXE. The
    // test waits for the link to be Ready, then takes its port and its Authorization value for its
    // own direct requests.
    qputenv("QUORVEL_BACKEND", "");
    qputenv("QUORVEL_BACKEND_EXE", qgetenv("QUORVEL_BUILD_DIR") + "/durovaderiz");
    MainWindow w;
    WindowProbe p{w};
    qunsetenv("QUORVEL_BACKEND_EXE");
    // The stand-in takes only requests with the secret the window gave it.
    auto* link = w.findChild<quorvel::desktop::BackendLink*>();
    QVERIFY(link);
    QTRY_VERIFY(link->state() == quorvel::desktop::BackendLink::State::Ready);
    const int port = QUrl(link->base()).port();
    const auto withSecret = [link](QNetworkRequest r) {
      r.setRawHeader("Authorization", link->authorization());
      return r;
    };
    w.openFile(doc);
    {
      ModalAnswerer a(Answers{fillForm({"ООО Ромашка", "Бумага", "Казань", "2024-06-01", "500 пачек"}),
                              pressButton(QMessageBox::Ok)});
      w.sendAsRequestDialog();
      QTRY_VERIFY(p.status().startsWith(QStringLiteral("Заявка отправлена: REQ-")));
      QCOMPARE(a.seen.size(), 2);
      QVERIFY2(a.seen.at(1).text.startsWith(QStringLiteral("Заявка принята (офлайн-режим)")), qPrintable(a.seen.at(1).text));
    }
    const QString id = journal::entryOf(storedJournal()[0]).requestId;
    QCOMPARE(p.status(), QStringLiteral("Заявка отправлена: ") + id);

    // A supplier answers through the stand-in's own route.
    QNetworkAccessManager nam;
    // Posting one offer to /requests/<id>/responses with the secret, as a supplier would, gives
    // the request one response.
    QNetworkRequest offer(QUrl(QStringLiteral("http://127.0.0.1:%1/requests/%2/responses").arg(port).arg(id)));
    offer.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    QNetworkReply* added = nam.post(withSecret(offer), "{'supplier':'ООО Альфа','price':99.6,'lead_time':5,'comment':'опт'}"_j);
    QTRY_VERIFY(added->isFinished());
    QCOMPARE(added->error(), QNetworkReply::NoError);
    delete added;

    // After Refresh the status becomes offers and the responses cell reads 1 with +1 at the bell,
    // nothing having been seen yet.
    ModalAnswerer a(Answers{inDialog([&](QDialog* d) {
      auto* t = d->findChild<QTableWidget*>();
      QCOMPARE(t->rowCount(), 1);
      QCOMPARE(cell(t, 0, 1), QStringLiteral("Бумага · Казань"));
      QCOMPARE(cell(t, 0, 2), QStringLiteral("accepted"));
      QCOMPARE(cell(t, 0, 3), QStringLiteral("0"));
      buttonNamed(d, QStringLiteral("Обновить статусы"))->click();
      QTRY_COMPARE(cell(t, 0, 3), QStringLiteral("1  \U0001F514 +1"));
      QCOMPARE(cell(t, 0, 2), QStringLiteral("offers"));
    })});
    w.myRequestsDialog(QString());
    const journal::Entry e = journal::entryOf(storedJournal()[0]);
    QCOMPARE(e.status, QStringLiteral("offers"));
    QCOMPARE(e.compareUrl, QStringLiteral("http://127.0.0.1:%1/requests/%2/compare").arg(port).arg(id));

    // Its offers, and the comparison page the stand-in serves.
    w.showOffersDialog(id);
    // Opening the offers sets seen to the one offer, and the page at the stored compare address
    // lists that offer as a table row.
    auto* d = w.findChild<QDialog*>();
    QTRY_COMPARE(d->findChild<QLabel*>()->text(), QStringLiteral("Откликов: 1"));
    QCOMPARE(cell(d->findChild<QTableWidget*>(), 0, 1), QStringLiteral("99.6"));
    QCOMPARE(journal::entryOf(storedJournal()[0]).seen, 1);
    QNetworkReply* page = nam.get(withSecret(QNetworkRequest(QUrl(e.compareUrl))));
    QTRY_VERIFY(page->isFinished());
    QVERIFY(QString::fromUtf8(page->readAll()).contains(QStringLiteral("<td>ООО Альфа</td><td>99.6</td><td>5</td>")));
    delete page;
  }
};

QTEST_MAIN(MainWindowRequestsTest)
#include "test_mainwindow_requests.moc"
