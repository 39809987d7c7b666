// The document named on the command line, read, checked and keyed on a worker while the window
// is built and shown. The window's open takes the result instead of doing the same work again;
// the engine still parses nothing before the check's question is answered. Only this light
// work runs beside the window's start, which a parse there would slow on a busy machine.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <cstdint>

#include <future>
#include <optional>
#include <vector>

#include "scanner/security.h"

class QFile;

namespace quorvel::desktop {

struct PrefetchedFile {
  QByteArray bytes;
  // The document key (SHA-256 of the bytes, lower-case hex), still being computed when the
  // check is done: the open needs it only once the engine has the document.
  std::future<QByteArray> key;
  security::ThreatReport report;
  // A copy of the bytes for the engine to keep (IPdfEngine::open_owned), made while the window
  // starts or asks about the file; empty when it could not be made. Not valid when none was
  // started.
  std::future<std::vector<uint8_t>> engineCopy;
};

// The document key of `bytes` (SHA-256, lower-case hex), computed beside whatever the caller
// does meanwhile; a large file's takes as long as its parse. It holds its own share of `bytes`.
std::future<QByteArray> documentKey(QByteArray bytes);

// The whole of a file just opened for reading; a large one is read in parts side by side, so
// that several cores copy and fault in its pages.
QByteArray readWhole(QFile& file);

// A copy of `bytes` for the engine to keep (IPdfEngine::open_owned), made beside the caller;
// empty when memory ran out, not valid when no thread could be started.
std::future<std::vector<uint8_t>> engineCopy(QByteArray bytes);

class OpenPrefetch {
 public:
  // Starts the work for `path` (nothing for an empty one); the live prefetch is the process's
  // one until it is destroyed.
  explicit OpenPrefetch(const QString& path);
  ~OpenPrefetch();
  OpenPrefetch(const OpenPrefetch&) = delete;
  OpenPrefetch& operator=(const OpenPrefetch&) = delete;

  static OpenPrefetch* current();

  // Whether the worker is done (or none was started).
  bool finished() const;

  // Whether the open of `path` will ask the user nothing: its read, once the worker is done,
  // is complete, clean and not encrypted.
  bool opensWithoutQuestion(const QString& path);

  // The result for `path`, once: waits for the worker; nothing when the prefetch was for
  // another path, failed, or the file changed since it was read.
  std::optional<PrefetchedFile> take(const QString& path);

 private:
  struct Read {
    PrefetchedFile file;
    qint64 size = -1;
    QDateTime modified;
  };

  // The worker's result for `path`, waited for once and kept until taken; null when none.
  std::optional<Read>* result(const QString& path);

  QString path_;
  std::future<std::optional<Read>> work_;
  std::optional<std::optional<Read>> done_;
};

}  // namespace quorvel::desktop
