/*
 * Sends a copy of the current document to the backend and writes the returned file to a path the
 * user chose. The tools are password protection, signing with a PKCS#12 certificate, sanitizing,
 * optimizing, extracting tables as CSV and setting document properties. Each dialog method asks
 * through the host for what the request needs, then calls a …To method or posts directly. The copy
 * comes from documentCopy, and host.postToBackend shows a progress text and later runs a callback.
 * Most callbacks hand the reply to finishPdfReply with a failure text, an optional check of the
 * returned PDF, the document's protection and a builder for the success text.
 */
#include "desktop/tools/BackendToolSet.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QFormLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include "core/pdf_check.h"
#include "desktop/common/BackendLink.h"
#include "desktop/common/lang.h"
#include "desktop/tools/BackendTools.h"
#include "desktop/tools/DocumentCopy.h"
#include "desktop/tools/LocalTools.h"
#include "desktop/tools/ToolHost.h"
#include "desktop/tools/UnreadablePages.h"
#include "desktop/viewer/PdfView.h"

namespace quorvel::desktop {

namespace {

// Every tool posts the raw PDF bytes as the request body, so each request is labelled as PDF.
QNetworkRequest pdfRequest(const QUrl& url) {
  QNetworkRequest request(url);
  request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/pdf"));
  return request;
}

QString writingFailed(const QString& path) { return L("Не удалось записать: %1", "Could not write: %1").arg(path); }

// The span views the array's bytes without copying them, so it is valid only while that array
// lives unchanged.
std::span<const std::byte> spanOf(const QByteArray& bytes) {
  return std::as_bytes(std::span<const char>(bytes.constData(), static_cast<size_t>(bytes.size())));
}

// The document's copy for a backend call, or false after the status bar said why there is
// none: the cause, with the pages that cannot be read when `notePages`. A cancelled copy says
// so and reads nothing of the view, which may be gone.
bool copyForBackend(ToolHost& host, PdfView& view, const char* tool, QByteArray& pdf, bool notePages) {
  // Three outcomes are handled: Ok returns the bytes, Cancelled gets its own status, and every
  // other outcome gets copyFailed's text.
  const Copy c = documentCopy(host, view, tool, pdf);
  if (c == Copy::Ok) return true;
  if (c == Copy::Cancelled) {
    host.showStatus(cancelledText(0));
    return false;
  }
  // protect and sanitize pass true, so the status also lists the unreadable pages; optimize and
  // tables pass false.
  host.showStatus(copyFailed(c, view.doc.get()) + (notePages ? unreadablePagesNote(view.doc.get()) : QString()));
  return false;
}

}  // namespace

// Cancelling either dialog, or entering an empty password, stops before any copy is made.
void BackendToolSet::protectPdf() {
  PdfView* view = host.currentView();
  if (!view || !view->doc) return;
  bool ok = false;
  const QString password = QInputDialog::getText(host.dialogParent(), L("Защита паролем", "Password protection"),
                                                 L("Пароль открытия документа:", "Document open password:"),
                                                 QLineEdit::Password, QString(), &ok);
  if (!ok || password.isEmpty()) return;
  const QString path = host.askSavePath(L("Сохранить защищённый PDF", "Save protected PDF"),
                                        QStringLiteral("protected.pdf"), QStringLiteral("PDF (*.pdf)"));
  if (path.isEmpty()) return;
  protectPdfTo(path, password);
}

// The checks are repeated because protectPdfTo can be called directly, without the dialogs, and
// the view can change meanwhile.
void BackendToolSet::protectPdfTo(const QString& outPath, const QString& password) {
  PdfView* view = host.currentView();
  if (!view || !view->doc || outPath.isEmpty() || password.isEmpty()) return;
  QByteArray pdf;
  if (!copyForBackend(host, *view, "protect", pdf, true)) return;
  // The query lets the encrypted file be printed but not copied or modified.
  const QUrl url = backendToolUrl(QStringLiteral("/pdf/encrypt"), {{QStringLiteral("user_password"), password},
                                                                    {QStringLiteral("allow_print"), QStringLiteral("1")},
                                                                    {QStringLiteral("allow_copy"), QStringLiteral("0")},
                                                                    {QStringLiteral("allow_modify"), QStringLiteral("0")}});
  // The callback outlives this call, so it holds the host by pointer and the path and password by
  // value.
  host.postToBackend(pdfRequest(url), pdf, L("Шифрование (AES-256)…", "Encrypting (AES-256)…"),
                     [h = &host, outPath, password](QNetworkReply* reply, const QByteArray& body) {
                       // The check returns an empty text when the reply is encrypted for this
                       // exact password; otherwise it returns the reason.
                       const auto encrypted = [&password](const QByteArray& pdf) {
                         return pdfcheck::encrypted_for(spanOf(pdf), password.toStdString())
                                    ? QString()
                                    : L("ответ не зашифрован этим паролем (AES-256)",
                                        "the reply is not encrypted with this password (AES-256)");
                       };
                       // The arguments are the backend failure text, the write failure text, the
                       // check on the reply, no protection and the success text.
                       finishPdfReply(*h, reply, body, outPath,
                                      L("Шифрование не удалось (backend): %1", "Encryption failed (backend): %1"),
                                      writingFailed(outPath), encrypted, nullptr, [&outPath](QNetworkReply*) {
                                        return L("Зашифровано (AES-256): %1", "Encrypted (AES-256): %1").arg(outPath);
                                      });
                     });
}

// Unlike protectPdf, an empty passphrase is passed on; only cancelling the dialog stops.
void BackendToolSet::signWithCert() {
  PdfView* view = host.currentView();
  if (!view || !view->doc) return;
  const QString pfx = host.askOpenPath(L("Сертификат подписи (PKCS#12)", "Signing certificate (PKCS#12)"),
                                       QStringLiteral("PKCS#12 (*.pfx *.p12)"));
  if (pfx.isEmpty()) return;
  bool ok = false;
  const QString passphrase = QInputDialog::getText(host.dialogParent(), L("Пароль сертификата", "Certificate password"),
                                                   L("Пароль контейнера PKCS#12:", "PKCS#12 container password:"),
                                                   QLineEdit::Password, QString(), &ok);
  if (!ok) return;
  const QString path = host.askSavePath(L("Сохранить подписанный PDF", "Save signed PDF"), QStringLiteral("signed.pdf"),
                                        QStringLiteral("PDF (*.pdf)"));
  if (path.isEmpty()) return;
  signWithCertTo(pfx, passphrase, path);
}

// Here only NotSaved gets copyFailed's text; any other failed copy ends with the shared read
// message below.
void BackendToolSet::signWithCertTo(const QString& pfxPath, const QString& passphrase, const QString& outPath) {
  PdfView* view = host.currentView();
  if (!view || !view->doc || pfxPath.isEmpty() || outPath.isEmpty()) return;
  QByteArray pdf;
  const Copy c = documentCopy(host, *view, "sign", pdf);
  if (c == Copy::Cancelled) {
    host.showStatus(cancelledText(0));
    return;
  }
  if (c == Copy::NotSaved) {
    host.showStatus(copyFailed(c, view->doc.get()));
    return;
  }
  QFile pfx(pfxPath);
  QByteArray container;
  // The certificate is read only when the copy succeeded.
  if (c == Copy::Ok && pfx.open(QIODevice::ReadOnly)) container = pfx.readAll();
  // A failed copy and a certificate file that could not be opened or read both end here with one
  // message.
  if (c != Copy::Ok || pfx.error() != QFileDevice::NoError) {
    host.showStatus(L("Не удалось прочитать PDF или сертификат", "Could not read the PDF or certificate"));
    return;
  }
  QNetworkRequest request = pdfRequest(backendToolUrl(
      QStringLiteral("/pdf/sign"),
      {{QStringLiteral("passphrase"), passphrase}, {QStringLiteral("field_name"), QStringLiteral("TaviSignature")}}));
  // The PDF travels as the body, so the certificate container goes in a header as base64.
  request.setRawHeader(QByteArrayLiteral("X-Signer-Pfx"), container.toBase64());
  // Locking the signed file again would change the bytes the signature covers.
  const bool locked = view->doc->metadata().encrypted;
  host.postToBackend(
      request, pdf, L("Подпись сертификатом (PKCS#12)…", "Signing with certificate (PKCS#12)…"),
      [h = &host, outPath, locked](QNetworkReply* reply, const QByteArray& body) {
        // The reply is accepted only when pdfcheck finds a signature covering the whole file.
        const auto signedWhole = [](const QByteArray& pdf) {
          return pdfcheck::signed_whole_file(spanOf(pdf)) ? QString()
                                                          : L("в ответе нет подписи, покрывающей весь файл",
                                                              "the reply holds no signature covering the whole file");
        };
        finishPdfReply(
            *h, reply, body, outPath, L("Подпись не удалась (backend): %1", "Signing failed (backend): %1"),
            writingFailed(outPath), signedWhole, nullptr, [&outPath, locked](QNetworkReply*) {
              QString done =
                  L("Подписано сертификатом (PAdES) → %1", "Signed with certificate (PAdES) → %1").arg(outPath);
              // No protection is passed for signing, so the success text says the copy has no
              // password when the source had one.
              if (locked)
                done += L(" (подписанная копия не защищена паролем)", " (the signed copy is not password-protected)");
              return done;
            });
      });
}

void BackendToolSet::sanitizePdf() {
  PdfView* view = host.currentView();
  if (!view || !view->doc) return;
  const QString path = host.askSavePath(L("Сохранить очищенный PDF", "Save sanitized PDF"),
                                        QStringLiteral("sanitized.pdf"), QStringLiteral("PDF (*.pdf)"));
  if (path.isEmpty()) return;
  sanitizePdfTo(path);
}

// protectionOf is taken when the request is posted, not when it returns, and is handed to
// finishPdfReply.
void BackendToolSet::sanitizePdfTo(const QString& outPath) {
  PdfView* view = host.currentView();
  if (!view || !view->doc || outPath.isEmpty()) return;
  QByteArray pdf;
  if (!copyForBackend(host, *view, "sanitize", pdf, true)) return;
  host.postToBackend(
      pdfRequest(backendToolUrl(QStringLiteral("/pdf/sanitize"), {})), pdf,
      L("Очистка (JS/метаданные/вложения)…", "Sanitizing (JS/metadata/attachments)…"),
      [h = &host, outPath, protect = protectionOf(*view)](QNetworkReply* reply, const QByteArray& body) {
        // The reply counts as a PDF only if the host's engine opens it with at least one page; a
        // missing engine counts as a failure.
        const auto opens = [h](const QByteArray& pdf) {
          IPdfEngine* engine = h->pdfEngine();
          const std::unique_ptr<IDocument> doc = engine ? engine->open(spanOf(pdf), {}) : nullptr;
          return doc && doc->page_count() > 0 ? QString()
                                              : L("ответ не открывается как PDF", "the reply does not open as a PDF");
        };
        finishPdfReply(*h, reply, body, outPath, L("Очистка не удалась (backend): %1", "Sanitize failed (backend): %1"),
                       writingFailed(outPath), opens, protect, [&outPath](QNetworkReply* r) {
                         // The header's text is shown as the list of what was removed; an empty
                         // header falls back to one fixed text used in both languages.
                         QString removed = QString::fromUtf8(r->rawHeader(QByteArrayLiteral("X-Removed")));
                         if (removed.isEmpty()) removed = QStringLiteral("ничего");
                         return L("Очищено (%1) → %2", "Sanitized (%1) → %2").arg(removed, outPath);
                       });
      });
}

void BackendToolSet::optimizePdfDialog() {
  // A null view from documentViewOrAsk means there is nothing to work on, and the tool stops.
  PdfView* view = documentViewOrAsk(host);
  if (!view) return;
  const QString outPath = host.askSavePath(L("Сохранить оптимизированный PDF", "Save optimized PDF"), QString(),
                                           QStringLiteral("PDF (*.pdf)"));
  if (outPath.isEmpty()) return;
  QByteArray pdf;
  if (!copyForBackend(host, *view, "opt", pdf, false)) return;
  host.postToBackend(
      pdfRequest(backendToolUrl(QStringLiteral("/pdf/optimize"), {})), pdf, L("Оптимизация…", "Optimizing…"),
      [h = &host, outPath, protect = protectionOf(*view)](QNetworkReply* reply, const QByteArray& body) {
        // The optimized reply is not checked, only written with the source's protection.
        finishPdfReply(*h, reply, body, outPath,
                       L("Оптимизация не удалась (backend): %1", "Optimize failed (backend): %1"),
                       writingFailed(outPath), nullptr, protect, [&outPath](QNetworkReply* r) {
                         // Both sizes come from the reply's headers, and optimizeFigures turns
                         // them into kilobytes and a percentage.
                         const OptimizeFigures f = optimizeFigures(r->rawHeader(QByteArrayLiteral("X-Original-Size")),
                                                                   r->rawHeader(QByteArrayLiteral("X-Optimized-Size")));
                         return L("Оптимизировано: %1 → %2 КБ (-%3%) → %4", "Optimized: %1 → %2 KB (-%3%) → %4")
                             .arg(QString::number(f.originalKb), QString::number(f.optimizedKb),
                                  QString::number(f.percent), outPath);
                       });
      });
}

void BackendToolSet::extractTablesCsv() {
  PdfView* view = documentViewOrAsk(host);
  if (!view) return;
  const QString outPath = host.askSavePath(L("Сохранить таблицы в CSV", "Save tables to CSV"),
                                           QStringLiteral("tables.csv"), QStringLiteral("CSV (*.csv)"));
  if (outPath.isEmpty()) return;
  QByteArray pdf;
  if (!copyForBackend(host, *view, "tables", pdf, false)) return;
  // The fixed query is part of the endpoint's path text.
  host.postToBackend(pdfRequest(backendUrl(QStringLiteral("/pdf/extract?what=tables&format=csv"))), pdf,
                     L("Извлечение таблиц…", "Extracting tables…"),
                     [h = &host, outPath](QNetworkReply* reply, const QByteArray& body) {
                       // A network or backend error shows failureDetail. A body that is empty or
                       // only whitespace means no tables were found. Otherwise the CSV is written
                       // as received.
                       if (reply->error() != QNetworkReply::NoError) {
                         h->showStatus(L("Извлечение не удалось (backend): %1", "Extraction failed (backend): %1")
                                           .arg(failureDetail(reply, body)));
                       } else if (body.trimmed().isEmpty()) {
                         h->showStatus(L("Таблицы не найдены", "No tables found"));
                       } else if (!writeOutputFile(outPath, body)) {
                         h->showStatus(L("Не удалось записать CSV", "Could not write CSV"));
                       } else {
                         h->showStatus(L("Таблицы сохранены: %1", "Tables saved: %1").arg(outPath));
                       }
                     });
}

void BackendToolSet::documentPropertiesDialog() {
  PdfView* view = documentViewOrAsk(host);
  if (!view) return;
  // Only the title and author are filled in from the metadata; subject and keywords start empty.
  const DocMetadata meta = view->doc->metadata();

  QDialog dialog(host.dialogParent());
  dialog.setWindowTitle(L("Свойства документа", "Document properties"));
  auto* form = new QFormLayout(&dialog);
  auto* title = new QLineEdit(QString::fromStdString(meta.title), &dialog);
  auto* author = new QLineEdit(QString::fromStdString(meta.author), &dialog);
  auto* subject = new QLineEdit(&dialog);
  auto* keywords = new QLineEdit(&dialog);
  form->addRow(L("Заголовок", "Title"), title);
  form->addRow(L("Автор", "Author"), author);
  form->addRow(L("Тема", "Subject"), subject);
  form->addRow(L("Ключевые слова", "Keywords"), keywords);
  auto* version = new QLabel(L("Версия PDF: %1%2", "PDF version: %1%2")
                                 .arg(QString::fromStdString(meta.version),
                                      meta.encrypted ? L(" · зашифрован", " · encrypted") : QString()),
                             &dialog);
  version->setObjectName(QStringLiteral("muted"));
  // Plain text keeps a version string taken from the file from being read as markup.
  version->setTextFormat(Qt::PlainText);
  form->addRow(version);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel, &dialog);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  form->addRow(buttons);
  if (dialog.exec() != QDialog::Accepted) return;

  QueryItems items;
  const std::pair<const char*, QLineEdit*> fields[] = {
      {"title", title}, {"author", author}, {"subject", subject}, {"keywords", keywords}};
  // Only fields that are not empty become query items; if all are empty, the request is still
  // posted with no items.
  for (const auto& [name, edit] : fields)
    if (!edit->text().isEmpty()) items.append({QString::fromLatin1(name), edit->text()});

  const QString outPath = host.askSavePath(L("Сохранить с новыми свойствами", "Save with new properties"), QString(),
                                           QStringLiteral("PDF (*.pdf)"));
  if (outPath.isEmpty()) return;
  // The view may have gone while the dialogs were open.
  view = host.currentView();
  if (!view || !view->doc) return;
  QByteArray pdf;
  // Cancelled and NotSaved each get a status; any other failed copy returns without one.
  if (const Copy c = documentCopy(host, *view, "meta", pdf); c != Copy::Ok) {
    if (c == Copy::Cancelled) host.showStatus(cancelledText(0));
    if (c == Copy::NotSaved) host.showStatus(copyFailed(c, view->doc.get()));
    return;
  }
  host.postToBackend(
      pdfRequest(backendToolUrl(QStringLiteral("/pdf/set-meta"), items)), pdf,
      L("Запись свойств…", "Writing properties…"),
      [h = &host, outPath, protect = protectionOf(*view)](QNetworkReply* reply, const QByteArray& body) {
        // No check runs on the reply; the source's protection is applied when the file is written.
        finishPdfReply(
            *h, reply, body, outPath,
            L("Не удалось записать свойства (backend): %1", "Failed to write properties (backend): %1"),
            L("Не удалось записать файл", "Could not write the file"), nullptr, protect,
            [&outPath](QNetworkReply*) { return L("Свойства сохранены: %1", "Properties saved: %1").arg(outPath); });
      });
}

}  // namespace quorvel::desktop
