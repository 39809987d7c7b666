#include <QApplication>
#include <QByteArray>
#include <QCoreApplication>
#include <QDockWidget>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QSpinBox>
#include <QStatusBar>
#include <QTabWidget>
#include <QTextDocument>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <future>
#include <limits>
#include <optional>
#include <span>
#include <system_error>
#include <unordered_map>

#include "desktop/stores/AnnotationStore.h"
#include "desktop/tools/DocumentCopy.h"
#include "desktop/window/MainWindow.h"
#include "desktop/panels/OutlinePanel.h"
#include "desktop/viewer/PdfView.h"
#include "desktop/stores/RecentsStore.h"
#include "desktop/panels/ThumbnailPanel.h"
#include "desktop/window/OpenPrefetch.h"
#include "desktop/common/lang.h"

namespace quorvel::desktop {

namespace {

// A manual repeats a name hundreds of times and a hostile file thousands: equal findings share a
// line with their count, and the lines and their length are bounded so that the box fits the
// smallest screen.
constexpr int kMaxListedLines = 12;
constexpr qsizetype kMaxDetail = 120;
// Far more pages than a document's first screen shows at the zoom it opens with (100 %).
constexpr int kFirstScreenPages = 32;

QString kindLabel(security::ThreatKind kind) {
  using K = security::ThreatKind;
  switch (kind) {
    case K::JavaScript: return QStringLiteral("встроенный JavaScript");
    case K::OpenAction: return QStringLiteral("авто-действие при открытии");
    case K::AdditionalActions: return QStringLiteral("дополнительное авто-действие");
    case K::Launch: return QStringLiteral("запуск внешней программы");
    case K::EmbeddedFile: return QStringLiteral("встроенный файл");
    case K::SubmitForm: return QStringLiteral("отправка формы");
    case K::RichMedia: return QStringLiteral("мультимедиа");
    case K::Xfa: return QStringLiteral("XFA-форма");
    case K::GoToRemote: return QStringLiteral("удалённый переход");
    case K::SuspiciousUri: return QStringLiteral("подозрительная ссылка");
    case K::Encrypted: return QStringLiteral("шифрование");
  }
  return QStringLiteral("неизвестная конструкция");
}

// File names reach tooltips, which would render markup in them.
QString plainToolTip(const QString& text) {
  return Qt::mightBeRichText(text) ? Qt::convertFromPlainText(text, Qt::WhiteSpaceNoWrap) : text;
}

QString verdictWord(const security::ThreatReport& report) {
  if (report.failed) return L("Проверка не завершена", "The check could not be completed");
  switch (report.verdict) {
    case security::Verdict::Clean: return L("Чисто", "Clean");
    case security::Verdict::Suspicious: return L("Подозрительно", "Suspicious");
    case security::Verdict::Dangerous: return L("ОПАСНО", "DANGEROUS");
  }
  return L("ОПАСНО", "DANGEROUS");
}

QString findingsText(const security::ThreatReport& report) {
  struct Line {
    QString text;
    int count = 0;
  };
  std::vector<Line> lines;
  std::unordered_map<QString, size_t> index;
  for (const security::Finding& f : report.findings) {
    QString text = kindLabel(f.kind);
    if (f.detail) {
      QString detail = QString::fromUtf8(f.detail->data(), static_cast<qsizetype>(f.detail->size()));
      if (detail.size() > kMaxDetail)
        detail = detail.left(kMaxDetail / 2) + QChar(0x2026) + detail.right(kMaxDetail / 2);
      text += QStringLiteral(" — ") + detail;
    }
    const auto [at, added] = index.try_emplace(text, lines.size());
    if (added)
      lines.push_back({std::move(text), 1});
    else
      ++lines[at->second].count;
  }
  QString list;
  int listed = 0;
  for (size_t i = 0; i < lines.size() && i < static_cast<size_t>(kMaxListedLines); ++i) {
    list += QStringLiteral("• %1").arg(lines[i].text);
    if (lines[i].count > 1) list += QStringLiteral(" × %1").arg(lines[i].count);
    list += QLatin1Char('\n');
    listed += lines[i].count;
  }
  const int total = static_cast<int>(report.findings.size());
  if (total > listed) list += L("…и ещё %1", "…and %1 more").arg(total - listed) + QLatin1Char('\n');
  return list.trimmed();
}

// Input to one window is held back while it waits for work off its thread: it repaints and
// resizes, but no command, edit, drop or shortcut reaches it, and a close is kept for later.
class HoldInput : public QObject {
 public:
  explicit HoldInput(QWidget* window) : window_(window) { qApp->installEventFilter(this); }
  ~HoldInput() override { qApp->removeEventFilter(this); }
  bool closeAsked() const { return closeAsked_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override {
    // A shortcut goes to its action, which is no widget of the window.
    if (e->type() == QEvent::Shortcut) return true;
    auto* w = qobject_cast<QWidget*>(watched);
    if (!w || w->window() != window_) return false;
    switch (e->type()) {
      case QEvent::Close:
        closeAsked_ = true;
        e->ignore();
        return true;
      case QEvent::ShortcutOverride:
        // Taken by the widget: the key tries no shortcut, and its press is held back below.
        e->accept();
        return true;
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease:
      case QEvent::MouseButtonDblClick:
      case QEvent::KeyPress:
      case QEvent::KeyRelease:
      case QEvent::Wheel:
      case QEvent::ContextMenu:
      case QEvent::DragEnter:
      case QEvent::DragMove:
      case QEvent::Drop:
      case QEvent::TouchBegin:
      case QEvent::TouchUpdate:
      case QEvent::TouchEnd:
      case QEvent::TabletPress:
      case QEvent::TabletRelease:
        return true;
      default:
        return false;
    }
  }

 private:
  QWidget* window_;
  bool closeAsked_ = false;
};

// How long an open's step may take before the status bar says the file is being opened.
constexpr int kOpeningNoteMs = 150;

}  // namespace

void MainWindow::awaitOffThread(const QString& name, const std::function<void()>& work) {
  if (!isVisible()) {
    work();
    return;
  }
  QEventLoop loop;
  std::future<void> done;
  try {
    done = std::async(std::launch::async, [&work, &loop] {
      work();
      // The loop waits below until this has run; a quit asked of the application ends it sooner.
      QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
  } catch (const std::system_error&) {
    work();
    return;
  }
  HoldInput hold(this);
  // Only a step that takes long says so: a quick one costs no cursor change.
  QTimer note;
  note.setSingleShot(true);
  bool noted = false;
  connect(&note, &QTimer::timeout, this, [this, name, &noted] {
    noted = true;
    statusBar()->showMessage(L("Открывается %1…", "Opening %1…").arg(name));
    QApplication::setOverrideCursor(Qt::BusyCursor);
  });
  note.start(kOpeningNoteMs);
  loop.exec();
  done.wait();
  if (noted) QApplication::restoreOverrideCursor();
  // Events the quit left in the queue are for the loop, which is going: they run nowhere.
  QCoreApplication::removePostedEvents(&loop);
  if (hold.closeAsked()) QTimer::singleShot(0, this, &QWidget::close);
}

bool MainWindow::confirmThreats(QWidget* parent, const QString& displayName,
                                const security::ThreatReport& report, QString* word) {
  const QString verdict = verdictWord(report);
  if (word) *word = verdict;
  if (report.verdict == security::Verdict::Clean && !report.failed) return true;

  QMessageBox box(parent);
  box.setWindowTitle(QStringLiteral("Проверка безопасности"));
  box.setTextFormat(Qt::PlainText);
  box.setText(QStringLiteral("«%1»: %2").arg(displayName, verdict));
  // The informative label renders rich text and opens links; the findings quote the file.
  const QString findings = findingsText(report);
  if (!findings.isEmpty()) box.setInformativeText(Qt::convertFromPlainText(findings, Qt::WhiteSpaceNormal));

  // A check that could not finish proved nothing harmless: it asks like a dangerous file.
  if (report.verdict == security::Verdict::Dangerous || report.failed) {
    box.setIcon(QMessageBox::Warning);
    box.setStandardButtons(QMessageBox::Open | QMessageBox::Cancel);
    box.setDefaultButton(QMessageBox::Cancel);
    box.setEscapeButton(QMessageBox::Cancel);
    return box.exec() == QMessageBox::Open;
  }
  box.setIcon(QMessageBox::Information);
  box.setStandardButtons(QMessageBox::Ok);
  box.exec();
  return true;
}

void MainWindow::openFile(const QString& path) { openFileAs(path, path, true); }

PdfView* MainWindow::openFileAs(const QString& path, const QString& shownPath, bool remember, QString* verdictWord) {
  const QString name = QFileInfo(shownPath).fileName();
  std::optional<PrefetchedFile> ready;
  if (OpenPrefetch* prefetch = OpenPrefetch::current()) ready = prefetch->take(path);
  QByteArray bytes;
  if (ready) {
    bytes = std::move(ready->bytes);
  } else {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
      statusBar()->showMessage(QStringLiteral("Не удалось открыть файл: %1").arg(path));
      return nullptr;
    }
    // The engine takes at most an int of bytes; a bigger file (a disk image dropped by mistake)
    // read whole would only exhaust the memory before the engine refused it.
    if (!file.isSequential() && file.size() >= std::numeric_limits<int>::max()) {
      statusBar()->showMessage(QStringLiteral("Не удалось разобрать документ: %1").arg(name));
      return nullptr;
    }
    awaitOffThread(name, [&] { bytes = readWhole(file); });
  }
  std::future<QByteArray> key = ready && ready->key.valid() ? std::move(ready->key) : documentKey(bytes);
  // The engine's copy is made while the check reads the bytes and the user answers it.
  std::future<std::vector<uint8_t>> copy = ready ? std::move(ready->engineCopy) : engineCopy(bytes);
  const auto span = std::as_bytes(std::span<const char>(bytes.constData(), static_cast<size_t>(bytes.size())));

  QString verdict;
  security::ThreatReport report;
  if (ready) report = ready->report;
  else awaitOffThread(name, [&] { report = security::scan(span); });
  // A locked file is checked once its password is known, before it is shown (below).
  if (!report.needs_password && !confirmThreats(this, name, report, &verdict)) {
    statusBar()->showMessage(L("Открытие отменено: %1", "Open cancelled: %1").arg(name));
    return nullptr;
  }
  if (!engine) {
    statusBar()->showMessage(QStringLiteral("Движок недоступен."));
    return nullptr;
  }

  // The check has read every object stream already; the engine need not search them again.
  OpenHints hints;
  hints.no_rotate_key = report.no_rotate_key;
  hints.no_encrypt_key = report.no_encrypt_key;
  // In a window on the screen the first page is shown before the rest of a large document is
  // read (finishOpen); a window not shown yet gets the whole document in its first frame.
  const bool firstScreenFirst = isVisible() && !isMinimized();
  if (firstScreenFirst) hints.first_pages = kFirstScreenPages;
  std::vector<uint8_t> ownCopy;
  if (copy.valid()) ownCopy = copy.get();
  // A damaged or cut-off file can take the engine seconds to read, or to rebuild.
  std::unique_ptr<IDocument> doc;
  awaitOffThread(name, [&] {
    doc = ownCopy.size() == span.size() && !ownCopy.empty() ? engine->open_owned(std::move(ownCopy), {}, hints)
                                                            : engine->open(span, {}, hints);
  });
  QByteArray password;  // the one that opened the document
  if (!doc && engine->last_open_needs_password()) {
    for (int attempt = 0; attempt < 3 && !doc; ++attempt) {
      QString pw;
      if (attempt == 0 && !openPassword.isEmpty()) {
        pw = openPassword;
      } else {
        QInputDialog prompt(this);
        prompt.setWindowTitle(L("Защищённый документ", "Protected document"));
        prompt.setInputMode(QInputDialog::TextInput);
        prompt.setLabelText(QStringLiteral("«%1» зашифрован. Введите пароль:").arg(name));
        // The file name is the file's text, never markup.
        if (auto* label = prompt.findChild<QLabel*>()) label->setTextFormat(Qt::PlainText);
        prompt.setTextEchoMode(QLineEdit::Password);
        prompt.setTextValue(QString());
        if (prompt.exec() != QDialog::Accepted) {
          statusBar()->showMessage(QStringLiteral("Открытие отменено: %1").arg(name));
          return nullptr;
        }
        pw = prompt.textValue();
      }
      password = pw.toUtf8();
      awaitOffThread(name, [&] {
        doc = engine->open(span, std::string_view(password.constData(), static_cast<size_t>(password.size())), hints);
      });
    }
  }
  const bool frontOnly = doc && engine->last_open_read_front_only();
  if (!doc) {
    statusBar()->showMessage(engine->last_open_needs_password()
                                 ? QStringLiteral("Неверный пароль: %1").arg(name)
                                 : QStringLiteral("Не удалось разобрать документ: %1").arg(name));
    return nullptr;
  }
  security::ThreatReport unlocked;
  if (report.needs_password) {
    awaitOffThread(name, [&] {
      unlocked = security::scan(span, std::string_view(password.constData(), static_cast<size_t>(password.size())));
    });
  }
  if (report.needs_password && !confirmThreats(this, name, unlocked, &verdict)) {
    statusBar()->showMessage(L("Открытие отменено: %1", "Open cancelled: %1").arg(name));
    return nullptr;
  }

  // Asked without reading the tree, which the panel reads once the page is on the screen; and
  // before the view is shown, whose drawing of the first page ahead of its paint then holds the
  // engine while the rest of the window is laid out and painted.
  const bool hasOutline = doc->has_outline();

  auto* view = new PdfView(this);
  connect(view, &PdfView::pageChanged, this, [this, view](int page) {
    if (currentView() != view || !pageSpin) return;
    const bool blocked = pageSpin->blockSignals(true);
    pageSpin->setValue(page);
    if (thumbnailPanel) thumbnailPanel->highlightPage(page);
    pageSpin->blockSignals(blocked);
  });
  connect(view, &PdfView::scaleChanged, this, [this, view](double scale) {
    if (currentView() != view || !zoomLabel) return;
    zoomLabel->setText(QStringLiteral("%1%").arg(std::lround(scale * 100.0)));
  });
  connect(view, &PdfView::pageStructureChanged, this, [this, view] {
    if (currentView() != view) return;
    syncControlsToCurrent();
    if (outlinePanel) outlinePanel->setView(view);
  });
  connect(view, &PdfView::annotationStoreFailed, this, [this](const QString& message) {
    statusBar()->showMessage(message);
  });
  connect(view, &PdfView::pageEditRefused, this, [this, view](const QString& message) {
    view->setProperty(refusedEditsProperty, view->property(refusedEditsProperty).toStringList() << message);
    statusBar()->showMessage(message, 0);
  });

  view->setStore(annotationStore.get(), QString::fromLatin1(key.get()));
  view->setDocument(std::move(doc), frontOnly ? kFirstScreenPages : -1);
  watchEdits(*view);

  // A tab title reads "&" as the mark of a shortcut letter; the file's name is shown as it is.
  const int index = tabs->addTab(view, QString(name).replace(QLatin1Char('&'), QStringLiteral("&&")));
  tabs->setTabToolTip(index, plainToolTip(shownPath));
  followUnsaved(view);
  view->setProperty(documentPathProperty, shownPath);
  tabs->setCurrentIndex(index);
  updateStack();
  // The recent list is not in sight while a tab is: a first screen shown early does not wait.
  if (remember && recentsStore && !frontOnly) recentsStore->add(path, name);
  syncControlsToCurrent();
  applyModeToView();

  if (hasOutline)
    outlineDock->raise();
  else
    thumbDock->raise();

  const auto showOpened = [&](bool readable) {
    if (!readable)
      statusBar()->showMessage(L("Открыт %1 — в документе нет читаемых страниц", "Opened %1 — the document has no readable pages").arg(name));
    else
      statusBar()->showMessage(L("Открыт %1 — безопасность: %2", "Opened %1 — security: %2").arg(name, verdict));
  };
  // An open of the first pages alone has found them readable: the line need not wait for the rest.
  showOpened(frontOnly || has_readable_page(*view->doc));
  if (frontOnly && !finishOpen(*view, span, password, hints)) showOpened(has_readable_page(*view->doc));
  if (remember && recentsStore && frontOnly) recentsStore->add(path, name);
  if (verdictWord) *verdictWord = verdict;
  return view;
}

bool MainWindow::finishOpen(PdfView& view, std::span<const std::byte> bytes, const QByteArray& password,
                            OpenHints hints) {
  // The first page goes to the screen now, in the final layout.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  repaint();
  const std::vector<int> unreadable = view.doc->unreadable_pages();
  if (unreadable.empty()) {
    if (view.confirmPageSizes() && boundView == &view && thumbnailPanel) thumbnailPanel->setView(&view);
    return true;
  }
  // A page the first screen did not show is damaged: the full open repairs what it can.
  hints.first_pages = 0;
  std::unique_ptr<IDocument> whole;
  awaitOffThread(QFileInfo(documentPathOf(&view)).fileName(), [&] {
    whole = engine->open(bytes, std::string_view(password.constData(), static_cast<size_t>(password.size())), hints);
  });
  if (!whole) return true;
  view.setDocument(std::move(whole));
  if (boundView == &view) bindPanels(&view);
  return false;
}

void MainWindow::openToolResult(const QString& path, const QString& outcome, bool partial) {
  // Shown first too, so that the outcome stands while the copy's check may ask the user.
  statusBar()->showMessage(outcome, 0);
  QString verdict;
  if (openFileAs(path, path, true, &verdict))
    statusBar()->showMessage(outcome + L(" — безопасность: %1", " — security: %1").arg(verdict), 0);
  else
    statusBar()->showMessage(outcome + QStringLiteral("; ") + statusBar()->currentMessage(), 0);
  if (!partial) return;
  // Not modal: the window stays usable, and the next status message cannot take it away.
  auto* box = new QMessageBox(QMessageBox::Warning, L("Сделано не всё", "Not everything was done"), outcome,
                              QMessageBox::Ok, this);
  box->setObjectName(QStringLiteral("toolOutcome"));
  box->setTextFormat(Qt::PlainText);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setModal(false);
  box->show();
}

void MainWindow::openFileDialog() {
  const QString path = QFileDialog::getOpenFileName(this, L("Открыть PDF", "Open PDF"), QString(),
                                                    QStringLiteral("PDF документы (*.pdf);;Все файлы (*)"));
  if (!path.isEmpty()) openFile(path);
}

void MainWindow::dragEnterEvent(QDragEnterEvent* e) {
  if (e->mimeData()->hasUrls())
    e->acceptProposedAction();
  else
    e->ignore();
}

void MainWindow::dropEvent(QDropEvent* e) {
  const QList<QUrl> urls = e->mimeData()->urls();
  for (const QUrl& url : urls)
    if (url.isLocalFile()) openFile(url.toLocalFile());
  e->acceptProposedAction();
}

}  // namespace quorvel::desktop
