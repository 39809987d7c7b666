/*
 * Runs a caller's reading of the whole document as a host job, over the view's kept text reader.
 * The shared pointer to that reader is captured by the job, so the reader stays alive while the
 * job runs. The overload taking a QObject looks up its host among its parents, and without one it
 * calls `read` directly.
 */
#include "desktop/tools/DocumentReading.h"

#include <QObject>

#include <atomic>
#include <memory>

#include "desktop/common/JobRunner.h"
#include "desktop/tools/ToolHost.h"
#include "desktop/viewer/PdfView.h"

namespace quorvel::desktop {

namespace {

bool readAsJob(JobRunner& jobs, PdfView& view, const std::shared_ptr<IDocument>& reader, const QString& title,
               const std::function<void(const IDocument&)>& read) {
  JobRunner::Job job;
  job.title = title;
  job.views = {&view};
  // The call returns only once the work has, so `read` outlives it.
  job.work = [reader, &read](JobControl& c) {
    std::atomic<long long> done{0};
    read(JobReading(*reader, c, reader->page_count(), done));
  };
  return jobs.run(std::move(job));
}

}  // namespace

bool readDocument(ToolHost& host, PdfView& view, const QString& title,
                  const std::function<void(const IDocument&)>& read) {
  std::shared_ptr<IDocument> reader = view.keptTextReader();
  if (!reader) return false;
  return readAsJob(host.jobs(), view, reader, title, read);
}

bool readDocument(QObject* from, PdfView& view, const QString& title,
                  const std::function<void(const IDocument&)>& read) {
  std::shared_ptr<IDocument> reader = view.keptTextReader();
  if (!reader) return false;
  ToolHost* host = nullptr;
  // Climbs the parent chain and stops at the first object that is a ToolHost.
  for (QObject* o = from; o && !host; o = o->parent()) host = dynamic_cast<ToolHost*>(o);
  if (!host) {
    // With no host there is no job to cancel, so this path always reports success.
    read(*reader);
    return true;
  }
  return readAsJob(host->jobs(), view, reader, title, read);
}

}  // namespace quorvel::desktop
