/*
 * Queues jobs and runs each one's work on its own QThread, one at a time. A JobState is shared by
 * the window's thread and the worker. run() queues the job and starts it when nothing runs. The
 * thread's finished signal ends the job through finish() and then starts the next one. The phase
 * leaves Running only once, to Committed or Cancelled, through atomic swaps on either thread.
 */
#include "desktop/common/JobRunner.h"

#include <QDialog>
#include <QEvent>
#include <QEventLoop>
#include <QLabel>
#include <QMainWindow>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QThread>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>
#include <mutex>

#include "desktop/viewer/PdfView.h"
#include "desktop/common/lang.h"

namespace quorvel::desktop {

namespace {

// Whichever of commit() and requestCancel() swaps first decides the phase; the other then fails.
enum Phase : int { Running, Committed, Cancelled };

// The progress dialog stays until the work has really stopped: closing it only asks for that.
class JobDialog final : public QDialog {
 public:
  using QDialog::QDialog;
  std::function<void()> onCancel;

 protected:
  // Escape or the close button only asks for a cancel; the dialog itself is deleted in finish().
  void reject() override {
    if (onCancel) onCancel();
  }
};

}  // namespace

struct JobState {
  std::atomic<int> phase{Running};
  // -1 means no progress is known yet, so the bar stays busy.
  std::atomic<int> percent{-1};
  JobRunner* runner = nullptr;
  JobRunner::Job job;
  // Each QPointer becomes null when its view is deleted, so involves() and finish() skip a gone
  // view.
  std::vector<QPointer<PdfView>> views;
  // Documents of tabs closed while the work could still be using them.
  std::vector<std::unique_ptr<IDocument>> kept;
  JobDialog* dialog = nullptr;
  QProgressBar* bar = nullptr;
  QPushButton* cancel = nullptr;
  QEventLoop* loop = nullptr;
  // Set by finish(); run() skips its loop when it is already set.
  bool ended = false;
  // Pages the work changed, told to the view when it returns: a repaint meanwhile would only
  // wait for the work's next call into the engine.
  std::mutex editedLock;
  std::vector<int> edited;

  bool requestCancel() {
    int expected = Running;
    // Fails once the job is committed, so a result being written cannot be cancelled.
    return phase.compare_exchange_strong(expected, Cancelled);
  }
  bool involves(const PdfView* view) const {
    return std::any_of(views.begin(), views.end(), [view](const QPointer<PdfView>& v) { return v == view; });
  }
  // Window's thread: the dialog shows what the worker reported.
  void refresh() {
    if (!dialog) return;
    const int p = percent.load();
    if (p >= 0) {
      bar->setRange(0, 100);
      bar->setValue(p);
    }
    // The cancel button is disabled once the phase has left Running.
    cancel->setEnabled(phase.load() == Running);
  }
};

bool JobControl::cancelled() const { return state_->phase.load() == Cancelled; }

bool JobControl::commit() {
  int expected = Running;
  // On failure `expected` holds the current phase: a second commit returns true, and a commit
  // after a cancel returns false.
  if (!state_->phase.compare_exchange_strong(expected, Committed)) return expected == Committed;
  const std::shared_ptr<JobState> s = state_;
  // The refresh is queued to the runner's thread. The copied shared_ptr keeps the state alive
  // until the refresh runs.
  QMetaObject::invokeMethod(s->runner, [s] { s->refresh(); }, Qt::QueuedConnection);
  return true;
}

void JobControl::progress(long long done, long long total) {
  if (total <= 0) return;
  // Example: done 30 of 120 gives 25. The clamp keeps the percentage within 0..100.
  const int p = static_cast<int>(std::clamp(done, 0LL, total) * 100 / total);
  // An unchanged percentage posts nothing, so a fine-grained loop does not flood the window's
  // event queue.
  if (state_->percent.exchange(p) == p) return;
  const std::shared_ptr<JobState> s = state_;
  QMetaObject::invokeMethod(s->runner, [s] { s->refresh(); }, Qt::QueuedConnection);
}

void JobControl::pageEdited(int page) {
  // Called on the worker. finish() reads the list on the window's thread after the thread has
  // ended.
  const std::lock_guard<std::mutex> g(state_->editedLock);
  state_->edited.push_back(page);
}

JobRunner::JobRunner(QMainWindow* window) : QObject(window), window_(window) {}

JobRunner::~JobRunner() { stopAll(false); }

TextPage JobReading::extract_text(int page) const {
  // A cancelled job reads every page as empty, so the core's walk ends at once.
  if (job_.cancelled()) return {};
  TextPage text = inner_.extract_text(page);
  // A page read again for its boxes (a search's hit) counts again: the bar stops at its end.
  job_.progress(std::min<long long>(++done_, total_), total_);
  return text;
}

TextPage JobReading::extract_run_text(int page) const {
  if (job_.cancelled()) return {};
  TextPage text = inner_.extract_run_text(page);
  job_.progress(std::min<long long>(++done_, total_), total_);
  return text;
}

bool JobRunner::run(Job job) {
  auto state = std::make_shared<JobState>();
  state->runner = this;
  // The views are wrapped in QPointers before the job is moved into the state.
  for (PdfView* v : job.views) state->views.emplace_back(v);
  state->job = std::move(job);
  if (!state->job.background) showProgress(state);
  queue_.push_back(state);
  if (!current_) startNext();
  // Waiting here would hold the outer call until this job ends too.
  if (state->job.background && waiting_ > 0) return true;
  if (!state->ended) {
    QEventLoop loop;
    state->loop = &loop;
    ++waiting_;
    // A nested event loop keeps the window answering; finish() quits it.
    loop.exec();
    --waiting_;
    state->loop = nullptr;
  }
  // False after a cancel, and also when the job has not ended.
  return state->ended && state->phase.load() != Cancelled;
}

void JobRunner::showProgress(const std::shared_ptr<JobState>& state) {
  auto* dialog = new JobDialog(window_);
  dialog->setObjectName(QStringLiteral("jobProgress"));
  dialog->setWindowTitle(state->job.title);
  auto* layout = new QVBoxLayout(dialog);
  layout->addWidget(new QLabel(state->job.title, dialog));
  state->bar = new QProgressBar(dialog);
  state->bar->setRange(0, 0);  // busy until the work tells how far it is
  state->bar->setMinimumWidth(320);
  layout->addWidget(state->bar);
  state->cancel = new QPushButton(L("Отмена", "Cancel"), dialog);
  layout->addWidget(state->cancel, 0, Qt::AlignRight);
  // A weak_ptr, so the dialog's closure does not keep the state alive.
  std::weak_ptr<JobState> weak = state;
  dialog->onCancel = [weak] {
    if (const auto s = weak.lock(); s && s->requestCancel()) s->refresh();
  };
  connect(state->cancel, &QPushButton::clicked, dialog, [dialog] { dialog->onCancel(); });
  state->dialog = dialog;
  // Window modal: the dialog blocks input to its main window only.
  dialog->setWindowModality(Qt::WindowModal);
  dialog->show();
}

void JobRunner::startNext() {
  while (!current_ && !queue_.empty()) {
    const std::shared_ptr<JobState> state = queue_.front();
    queue_.pop_front();
    // A job cancelled while still queued ends without starting, and its done gets false.
    if (state->phase.load() == Cancelled) {
      finish(state, true);
      continue;
    }
    current_ = state;
    if (state->job.background) {
      if (!note_) {
        note_ = new QLabel(window_);
        window_->statusBar()->addPermanentWidget(note_);
      }
      note_->setText(state->job.title);
      note_->show();
    }
    // The lambda holds the state, so the state lives as long as the work runs.
    thread_ = QThread::create([state] {
      JobControl control(state);
      if (state->job.work) state->job.work(control);
    });
    connect(thread_, &QThread::finished, this, [this, state] {
      // stopAll() may already have ended this job and reset current_.
      if (state != current_) return;  // already ended by stopAll
      // finished is emitted from the thread itself, so wait() makes sure it has returned before
      // the delete.
      thread_->wait();
      delete thread_;
      thread_ = nullptr;
      current_.reset();
      finish(state, true);
      startNext();
      if (!busy()) emit idle();
      // exchange clears whenIdle_ before the call, so it runs once even if it starts new work.
      if (whenIdle_ && !busy()) std::exchange(whenIdle_, nullptr)();
    });
    thread_->start();
  }
}

void JobRunner::finish(const std::shared_ptr<JobState>& state, bool notify) {
  state->ended = true;
  // Documents of closed tabs are released only now, once the work no longer reads them.
  state->kept.clear();
  // Edited pages go only to the first view, and only if that view still exists.
  if (notify && !state->views.empty() && state->views.front()) {
    for (int page : state->edited) state->views.front()->pageContentEdited(page);
  }
  if (state->dialog) {
    // Cleared first, so nothing from the dialog can request a cancel while it is being deleted.
    state->dialog->onCancel = nullptr;
    delete state->dialog;
    state->dialog = nullptr;
  }
  if (state->job.background && note_) note_->hide();
  if (state->loop) state->loop->quit();
  // notify false skips the completion entirely.
  if (notify && state->job.done) state->job.done(state->phase.load() != Cancelled);
}

void JobRunner::viewClosing(PdfView* view) {
  if (!view) return;
  for (const std::shared_ptr<JobState>& s : queue_) {
    if (s->involves(view)) s->requestCancel();
  }
  if (current_ && current_->involves(view)) {
    current_->requestCancel();
    // The document moves from the view into `kept`, so it outlives the tab until finish().
    if (view->doc) current_->kept.push_back(std::move(view->doc));
  }
}

void JobRunner::stopAll(bool notify) {
  for (const std::shared_ptr<JobState>& s : queue_) s->requestCancel();
  if (current_) {
    current_->requestCancel();
    // Every work looks at its cancel between steps; a result being written is finished.
    if (thread_) thread_->wait();
    delete thread_;
    thread_ = nullptr;
    // current_ is moved out before finish(), so a later finished handler sees the state as not
    // current and returns.
    const std::shared_ptr<JobState> s = std::move(current_);
    current_.reset();
    finish(s, notify);
  }
  while (!queue_.empty()) {
    const std::shared_ptr<JobState> s = queue_.front();
    queue_.pop_front();
    finish(s, notify);
  }
}

bool JobRunner::endAll(std::function<void()> then) {
  for (const std::shared_ptr<JobState>& s : queue_) s->requestCancel();
  if (current_) current_->requestCancel();
  if (!current_) {
    // Every queued job has just been cancelled, so each ends with done(false).
    stopAll(true);  // only queued jobs, which never started
    return true;
  }
  // The running work returns on its own; the jobs behind it end without starting.
  whenIdle_ = std::move(then);
  if (!note_) {
    note_ = new QLabel(window_);
    window_->statusBar()->addPermanentWidget(note_);
  }
  note_->setText(L("Завершается запись… Окно закроется, когда она закончится.",
                   "Finishing a write… The window closes when it is done."));
  note_->show();
  return false;
}

}  // namespace quorvel::desktop
