/*
 * Runs purchase requests against the backend. sendAsRequestDialog collects a form and posts an
 * in-memory copy of the document with the form fields as multipart; on the reply it records the
 * request through saveMyRequest and shows what the backend parsed. myRequestsDialog lists the
 * journal's entries, refreshes each status with one GET per id, and opens offers or the comparison
 * address. showOffersDialog is a non-modal window that loads a request's offers and records them
 * as seen. The journal on disk is the shared state: each reply loads it again, changes one entry
 * by id and stores it, rather than keeping one copy across replies.
 */
#include "desktop/tools/RequestsTool.h"

#include <QApplication>
#include <QDateTime>
#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QEventLoop>
#include <QFormLayout>
#include <QHeaderView>
#include <QHttpMultiPart>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <QWindow>

#include "desktop/common/BackendLink.h"
#include "desktop/common/lang.h"
#include "desktop/stores/RequestJournal.h"
#include "desktop/tools/BackendTools.h"
#include "desktop/tools/DocumentCopy.h"
#include "desktop/tools/LocalTools.h"
#include "desktop/tools/ToolHost.h"
#include "desktop/viewer/PdfView.h"

namespace quorvel::desktop {

namespace {

// Column of the request id, the fifth header "ID" of the My requests table. Rows are found and
// read through this column, not by their position, so it must match that header list.
constexpr int kIdColumn = 4;

// Builds a form-data part named `name` with the value as UTF-8 body. The name goes into the header
// unquoted, so only plain field names such as "buyer" fit.
QHttpPart textPart(const char* name, const QString& value) {
  QHttpPart part;
  part.setHeader(QNetworkRequest::ContentDispositionHeader, QStringLiteral("form-data; name=\"%1\"").arg(QLatin1String(name)));
  part.setBody(value.toUtf8());
  return part;
}

// A reply's value for the message box: a missing text shows a dash.
QString shown(const QJsonObject& o, const char* key) {
  const QJsonValue v = o.value(QLatin1String(key));
  // A number or null in the reply also shows the dash, not its value.
  return v.isString() ? v.toString() : QStringLiteral("\u2014");
}

// The table belongs to `parent`, cannot be edited, shows no row numbers and stretches its last
// column to the width.
QTableWidget* readOnlyTable(const QStringList& headers, QWidget* parent) {
  auto* table = new QTableWidget(0, int(headers.size()), parent);
  table->setHorizontalHeaderLabels(headers);
  table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table->verticalHeader()->setVisible(false);
  table->horizontalHeader()->setStretchLastSection(true);
  return table;
}

void setCell(QTableWidget* table, int row, int column, const QString& text) {
  table->setItem(row, column, new QTableWidgetItem(text));
}

// Linear search for the row whose id cell equals `id`. It returns -1 when there is none, which
// includes rows whose id cell was never set.
int rowOfId(const QTableWidget* table, const QString& id) {
  for (int r = 0; r < table->rowCount(); ++r)
    if (const QTableWidgetItem* item = table->item(r, kIdColumn); item && item->text() == id) return r;
  return -1;
}

// The selected row, or -1: a current cell without a selection is not the user's choice.
int selectedRow(const QTableWidget* table) {
  // With the single-row selection set in myRequestsDialog, the first selected row is the only one.
  const QModelIndexList rows = table->selectionModel()->selectedRows();
  return rows.isEmpty() ? -1 : rows.first().row();
}

// Empty for row -1 or for a row without an id item; callers take an empty id as no choice.
QString idOfRow(const QTableWidget* table, int row) {
  const QTableWidgetItem* item = row >= 0 ? table->item(row, kIdColumn) : nullptr;
  return item ? item->text() : QString();
}

// The GET of one request's path; nothing is sent but the address.
QNetworkRequest requestGet(const QString& id, const char* tail) {
  // `tail` is appended to the request's path: "/responses" for its offers, "" for the request
  // itself.
  return QNetworkRequest(backendUrl(journal::requestPath(id) + QLatin1String(tail)));
}

}  // namespace

void RequestsTool::sendAsRequestDialog() {
  PdfView* view = host.currentView();
  if (!view || !view->doc) {
    host.showStatus(L("Сначала откройте PDF", "Open a PDF first"));
    return;
  }

  QDialog dlg(host.dialogParent());
  dlg.setWindowTitle(L("Отправить как заявку", "Send as request"));
  auto* form = new QFormLayout(&dlg);
  auto* buyer = new QLineEdit(&dlg);
  auto* category = new QLineEdit(&dlg);
  auto* region = new QLineEdit(&dlg);
  auto* deadline = new QLineEdit(&dlg);
  deadline->setPlaceholderText(QStringLiteral("ГГГГ-ММ-ДД"));
  auto* note = new QPlainTextEdit(&dlg);
  note->setFixedHeight(60);
  form->addRow(L("Заказчик", "Buyer"), buyer);
  form->addRow(L("Категория", "Category"), category);
  form->addRow(L("Регион", "Region"), region);
  form->addRow(L("Срок", "Deadline"), deadline);
  form->addRow(L("Комментарий", "Note"), note);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dlg);
  buttons->button(QDialogButtonBox::Ok)->setText(L("Отправить", "Send"));
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dlg, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dlg, &QDialog::reject);
  form->addRow(buttons);
  // The backend takes the deadline as a date: only a real one, or none, is sent.
  deadline->setToolTip(L("Дата в виде ГГГГ-ММ-ДД или пусто", "A date as YYYY-MM-DD, or empty"));
  QObject::connect(deadline, &QLineEdit::textChanged, &dlg,
                   [ok = buttons->button(QDialogButtonBox::Ok)](const QString& text) {
                     ok->setEnabled(text.isEmpty() || QDate::fromString(text, QStringLiteral("yyyy-MM-dd")).isValid());
                   });
  // Cancelled or closed: nothing is copied or sent.
  if (dlg.exec() != QDialog::Accepted) return;
  // The view may have gone while the dialog ran its own event loop.
  view = host.currentView();
  if (!view || !view->doc) return;

  // The upload holds its own copy in memory, so sends in flight never share one and no file
  // is left behind when no reply comes.
  QByteArray pdf;
  // Any result other than Ok stops here; a failure is reported through copyFailed and nothing is
  // posted.
  if (const Copy c = documentCopy(host, *view, "request", pdf); c != Copy::Ok) {
    host.showStatus(c == Copy::Cancelled ? cancelledText(0) : copyFailed(c));
    return;
  }

  // Created without a parent; once posted it is given the reply as parent, so it is freed together
  // with the reply.
  auto* multipart = new QHttpMultiPart(QHttpMultiPart::FormDataType);
  QHttpPart filePart;
  filePart.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/pdf"));
  filePart.setHeader(QNetworkRequest::ContentDispositionHeader,
                     QStringLiteral("form-data; name=\"file\"; filename=\"zayavka.pdf\""));
  filePart.setBody(pdf);
  multipart->append(filePart);
  multipart->append(textPart("buyer", buyer->text()));
  multipart->append(textPart("category", category->text()));
  multipart->append(textPart("region", region->text()));
  // The deadline goes as typed: empty, or a date the Send button's rule already accepted.
  multipart->append(textPart("deadline", deadline->text()));
  multipart->append(textPart("note", note->toPlainText()));

  const QNetworkRequest request(backendUrl(QStringLiteral("/requests")));
  host.showStatus(L("Отправка заявки…", "Sending request…"));
  // Copied for the handler, because the dialog and its line edits are destroyed when this method
  // returns, before any reply comes.
  const QString typedCategory = category->text(), typedRegion = region->text();
  QNetworkReply* reply = host.networkAccess()->post(request, multipart);
  multipart->setParent(reply);
  // The dialog parent is the connection's context, so the handler is dropped if that window is
  // destroyed first.
  QObject::connect(reply, &QNetworkReply::finished, host.dialogParent(), [this, reply, typedCategory, typedRegion] {
    // Deletion waits until control returns to the event loop, so the reply can still be read
    // below.
    reply->deleteLater();
    const QByteArray body = reply->readAll();
    if (reply->error() != QNetworkReply::NoError) {
      host.showStatus(
          L("Отправка не удалась (backend): %1", "Send failed (backend): %1").arg(failureDetail(reply, body)));
      return;
    }
    // A body that is not a JSON object gives empty objects; the id is then empty and saveMyRequest
    // records nothing.
    const QJsonObject o = QJsonDocument::fromJson(body).object();
    const QJsonObject parsed = o.value(QLatin1String("parsed")).toObject();
    const bool offline = o.value(QLatin1String("mode")).toString() == QLatin1String("offline");
    const QString id = o.value(QLatin1String("request_id")).toString();
    // "accepted" when the reply has no status or the value is not a string.
    const QString status = o.value(QLatin1String("status")).toString(QStringLiteral("accepted"));
    // The typed value wins; the backend's parsed location and subject only fill in a field that
    // was left empty.
    const QString region =
        typedRegion.isEmpty() ? parsed.value(QLatin1String("location")).toString() : typedRegion;
    const QString category =
        typedCategory.isEmpty() ? parsed.value(QLatin1String("subject")).toString() : typedCategory;
    saveMyRequest(id, category, region, status);

    const QString text =
        L("Заявка принята%1\n\nID: %2\nСтатус: %3\nТип: %4\nПредмет: %5\nРегион: %6\nСрок: %7",
          "Request accepted%1\n\nID: %2\nStatus: %3\nType: %4\nSubject: %5\nRegion: %6\nDeadline: %7")
            .arg(offline ? L(" (офлайн-режим)", " (offline mode)") : QString(), shown(o, "request_id"),
                 shown(o, "status"), shown(parsed, "request_type"), shown(parsed, "subject"),
                 shown(parsed, "location"), shown(parsed, "deadline"));
    QMessageBox box(QMessageBox::Information, L("Заявка отправлена", "Request sent"), text, QMessageBox::Ok,
                    host.dialogParent());
    // Plain text, so markup in the reply's values is shown literally.
    box.setTextFormat(Qt::PlainText);
    box.exec();
    host.showStatus(L("Заявка отправлена: %1", "Request sent: %1").arg(id));
  });
}

void RequestsTool::saveMyRequest(const QString& id, const QString& category, const QString& region,
                                 const QString& status) {
  if (id.isEmpty()) return;
  // Only a returned value is stored; without one the journal file is left as it was.
  if (const auto value = journal::withRequest(journal::load(), id, category, region, status,
                                              QDateTime::currentDateTime()))
    journal::store(*value);
}

void RequestsTool::openRequestAddress(const QString& address) {
  // The id in the address alone grants the page: it goes to the backend that runs now, never
  // to whatever holds the port of an earlier run's backend.
  QString base = qEnvironmentVariable("QUORVEL_BACKEND");
  BackendLink* link = host.backend();
  // The link's base is used only when it is Ready; otherwise the base stays empty, unless the
  // environment variable set it.
  if (base.isEmpty() && link && link->state() == BackendLink::State::Ready) base = link->base();
  const QUrl url = journal::currentBackendAddress(address, base);
  // An empty result means no address could be made from the base, which the status reports as no
  // running backend.
  if (url.isEmpty()) {
    host.showStatus(L("Адрес сравнения не открыт: backend не запущен",
                      "The comparison address was not opened: no backend is running"));
    return;
  }
  if (journal::openableAddress(url))
    QDesktopServices::openUrl(url);
  else
    host.showStatus(L("Адрес сравнения не открыт: допускаются только http и https",
                      "The comparison address was not opened: only http and https are allowed"));
}

void RequestsTool::myRequestsDialog(const QString& focusId) {
  // Read once: the table is filled from this snapshot, while the buttons load the journal again.
  const QJsonArray entries = journal::parse(journal::load());

  QDialog dlg(host.dialogParent());
  dlg.setWindowTitle(L("Мои заявки", "My requests"));
  dlg.resize(620, 360);
  auto* layout = new QVBoxLayout(&dlg);
  QTableWidget* table = readOnlyTable({L("Дата", "Date"), L("Категория", "Category"), L("Статус", "Status"),
                                       L("Откликов", "Responses"), QStringLiteral("ID")},
                                      &dlg);
  table->setSelectionBehavior(QAbstractItemView::SelectRows);
  table->setSelectionMode(QAbstractItemView::SingleSelection);
  // One row per entry, including entries without an id; those rows can be neither refreshed nor
  // opened.
  table->setRowCount(int(entries.size()));
  for (int r = 0; r < entries.size(); ++r) {
    const journal::Entry e = journal::entryOf(entries[r]);
    setCell(table, r, 0, e.created);
    setCell(table, r, 1, journal::categoryCell(e.category, e.region));
    setCell(table, r, 2, journal::statusCell(e));
    setCell(table, r, 3, journal::responsesMarker(e.responses, e.seen));
    setCell(table, r, kIdColumn, e.requestId);
  }
  layout->addWidget(table);

  auto* buttons = new QDialogButtonBox(&dlg);
  QPushButton* refresh = buttons->addButton(L("Обновить статусы", "Refresh statuses"), QDialogButtonBox::ActionRole);
  QPushButton* offers = buttons->addButton(L("Предложения", "Offers"), QDialogButtonBox::ActionRole);
  QPushButton* compare = buttons->addButton(L("Сравнить", "Compare"), QDialogButtonBox::ActionRole);
  buttons->addButton(QDialogButtonBox::Close);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dlg, &QDialog::reject);
  layout->addWidget(buttons);

  // Each reply finds its entry and row by id: entries sent meanwhile move the positions.
  const auto refreshAll = [this, &dlg, table] {
    // Loaded again, since a send may have added entries after the table was filled.
    const QJsonArray current = journal::parse(journal::load());
    for (const QJsonValue& v : current) {
      const QString id = journal::entryOf(v).requestId;
      if (id.isEmpty()) continue;
      QNetworkReply* reply = host.networkAccess()->get(requestGet(id, ""));
      // Deleted even when the dialog has gone before it finished.
      QObject::connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
      QObject::connect(reply, &QNetworkReply::finished, &dlg, [reply, table, id] {
        // Checked before the error test below, because a 404 reply also carries a network error.
        if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 404) {
          // The backend does not know the id (any more): say so rather than keep a status it
          // never gave.
          if (const auto value = journal::withUnknown(journal::load(), id)) journal::store(*value);
          if (const int row = rowOfId(table, id); row >= 0) {
            // A blank entry marked unknown, so the cell shows whatever statusCell gives for an
            // unknown request.
            journal::Entry e;
            e.unknown = true;
            setCell(table, row, 2, journal::statusCell(e));
          }
          return;
        }
        // Any other failure leaves both the journal and the table as they were.
        if (reply->error() != QNetworkReply::NoError) return;
        const journal::StatusReply status = journal::parseStatusReply(reply->readAll());
        // Filled in by withStatus and passed on to the responses marker.
        qint64 seen = 0;
        const auto value = journal::withStatus(journal::load(), id, status, &seen);
        if (!value) return;
        journal::store(*value);
        const int row = rowOfId(table, id);
        // No row when the entry was added after this table was filled; the journal is updated all
        // the same.
        if (row < 0) return;
        setCell(table, row, 2, status.status);
        setCell(table, row, 3, journal::responsesMarker(status.responses, seen));
      });
    }
  };
  QObject::connect(refresh, &QPushButton::clicked, &dlg, refreshAll);
  QObject::connect(offers, &QPushButton::clicked, &dlg, [this, table] {
    // Offers need a selected row; a double click below uses the clicked row even without a
    // selection.
    const QString id = idOfRow(table, selectedRow(table));
    if (!id.isEmpty()) showOffersDialog(id);
  });
  QObject::connect(table, &QTableWidget::cellDoubleClicked, &dlg,
                   [this, table](int row, int) { showOffersDialog(idOfRow(table, row)); });
  QObject::connect(compare, &QPushButton::clicked, &dlg, [this, table] {
    const QString id = idOfRow(table, selectedRow(table));
    if (id.isEmpty()) return;
    // The compare address is kept in the journal, not in the table, so it is loaded fresh; while
    // it is empty the user is asked to refresh first.
    const QJsonArray current = journal::parse(journal::load());
    const int i = journal::indexOf(current, id);
    if (i < 0) return;
    const QString address = journal::entryOf(current[i]).compareUrl;
    if (address.isEmpty())
      host.showStatus(L("Сначала обновите статусы", "Refresh statuses first"));
    else
      openRequestAddress(address);
  });

  // Statuses are refreshed at once only when the dialog is opened for an id; otherwise only when
  // the button is clicked.
  if (!focusId.isEmpty()) {
    if (const int row = rowOfId(table, focusId); row >= 0) {
      table->selectRow(row);
      table->scrollToItem(table->item(row, kIdColumn));
    }
    refreshAll();
  }
  // Blocks until the dialog closes; the refresh replies are handled while it runs.
  dlg.exec();
}

void RequestsTool::openMyRequestsForId(const QString& id) {
  // Only an id missing from the journal is checked with the backend; a known one goes straight to
  // the dialog.
  if (!id.isEmpty() && journal::indexOf(journal::parse(journal::load()), id) < 0) {
    // Only a request the backend knows enters the journal, with the status it gives.
    QPointer<QNetworkReply> reply = host.networkAccess()->get(requestGet(id, ""));
    // A local event loop: this method waits for the reply while other events are still processed.
    QEventLoop wait;
    QObject::connect(reply, &QNetworkReply::finished, &wait, &QEventLoop::quit);
    wait.exec();
    if (!reply) return;
    reply->deleteLater();
    const QByteArray body = reply->readAll();
    if (reply->error() == QNetworkReply::NoError) {
      // Stored with empty category and region and the status the backend gave.
      saveMyRequest(id, QString(), QString(), journal::parseStatusReply(body).status);
    } else if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 404) {
      host.showStatus(L("Заявка %1 неизвестна backend: в журнал не записана",
                        "Request %1 is unknown to the backend: not added to the journal")
                          .arg(id));
    } else {
      host.showStatus(L("Заявка %1 не проверена (backend): %2 — в журнал не записана",
                        "Request %1 was not checked (backend): %2 — not added to the journal")
                          .arg(id, failureDetail(reply, body)));
    }
  }
  // Opened in every case; for an id that was not recorded there is no row to select, but statuses
  // are still refreshed.
  myRequestsDialog(id);
}

void RequestsTool::showOffersDialog(const QString& id) {
  if (id.isEmpty()) return;
  // On the heap and deleted on close, so it stays open after this method returns.
  auto* dlg = new QDialog(host.dialogParent());
  dlg->setAttribute(Qt::WA_DeleteOnClose);
  dlg->setWindowTitle(L("Предложения по заявке", "Offers for request"));
  dlg->resize(560, 320);
  auto* layout = new QVBoxLayout(dlg);
  QTableWidget* table = readOnlyTable({L("Поставщик", "Supplier"), L("Цена, ₽", "Price, ₽"),
                                       L("Срок, дн.", "Lead time, d"), L("Комментарий", "Comment")},
                                      dlg);
  layout->addWidget(table);
  auto* label = new QLabel(L("Загрузка…", "Loading…"), dlg);
  label->setTextFormat(Qt::PlainText);
  layout->addWidget(label);
  auto* buttons = new QDialogButtonBox(dlg);
  QPushButton* openCompare = buttons->addButton(L("Открыть сравнение", "Open comparison"), QDialogButtonBox::ActionRole);
  openCompare->setEnabled(false);
  buttons->addButton(QDialogButtonBox::Close);
  QObject::connect(buttons, &QDialogButtonBox::rejected, dlg, &QWidget::close);
  // Escape rejects without a close event; the dialog goes all the same.
  QObject::connect(dlg, &QDialog::finished, dlg, &QObject::deleteLater);
  layout->addWidget(buttons);

  // Cleanup is tied to the reply itself, so it happens even when the dialog has gone first.
  QNetworkReply* reply = host.networkAccess()->get(requestGet(id, "/responses"));
  QObject::connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
  // With the dialog as context: once the dialog is gone the handler is dropped and table, label
  // and button are never touched.
  QObject::connect(reply, &QNetworkReply::finished, dlg, [this, reply, table, label, openCompare, id] {
    if (reply->error() != QNetworkReply::NoError) {
      label->setText(L("Не удалось загрузить предложения", "Could not load offers"));
      return;
    }
    const QJsonObject o = QJsonDocument::fromJson(reply->readAll()).object();
    const QJsonArray offers = o.value(QLatin1String("responses")).toArray();
    // The table gets one row per offer, from zero rows when the list is empty or missing.
    table->setRowCount(int(offers.size()));
    for (int r = 0; r < offers.size(); ++r) {
      const QJsonObject offer = offers[r].toObject();
      setCell(table, r, 0, offer.value(QLatin1String("supplier")).toString());
      setCell(table, r, 1, journal::priceCell(offer.value(QLatin1String("price"))));
      setCell(table, r, 2, journal::leadTimeCell(offer.value(QLatin1String("lead_time"))));
      setCell(table, r, 3, offer.value(QLatin1String("comment")).toString());
    }
    label->setText(offers.isEmpty() ? L("Откликов пока нет", "No offers yet")
                                    : L("Откликов: %1", "Offers: %1").arg(offers.size()));
    const QString address = o.value(QLatin1String("compare_url")).toString();
    // Without a compare address the button stays disabled; each dialog gets one reply, so it is
    // connected at most once.
    if (!address.isEmpty()) {
      openCompare->setEnabled(true);
      QObject::connect(openCompare, &QPushButton::clicked, host.dialogParent(),
                       [this, address] { openRequestAddress(address); });
    }
    // Records the number of offers shown as seen for this id in the journal.
    if (const auto value = journal::withOffersSeen(journal::load(), id, offers.size())) journal::store(*value);
  });
  dlg->show();
  // A window beside a modal one takes no input, and My requests runs modally: while a modal
  // dialog of this window runs, the offers stand on it as its own window, and go back to the
  // main window once it closes, which they outlive.
  auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget());
  QPointer<QWindow> own = dlg->windowHandle();
  QWidget* window = host.dialogParent();
  // Only a modal dialog of the main window is taken as owner, and only when both windows have
  // native handles.
  if (modal && modal->parentWidget() == window && own && modal->windowHandle()) {
    own->setTransientParent(modal->windowHandle());
    // When that modal dialog finishes, the offers go back to the main window; the guard skips this
    // if the offers window is already gone.
    QObject::connect(modal, &QDialog::finished, dlg, [window, own] {
      if (own) own->setTransientParent(window->windowHandle());
    });
  }
}

}  // namespace quorvel::desktop
