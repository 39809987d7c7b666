#include "desktop/window/OpenPrefetch.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

#include <chrono>
#include <limits>
#include <new>
#include <span>
#include <system_error>

#include <openssl/evp.h>

namespace quorvel::desktop {

namespace {

OpenPrefetch* g_current = nullptr;

}  // namespace

std::future<QByteArray> documentKey(const QByteArray& bytes) {
  // libcrypto's digest uses the processor's SHA instructions: a 29 MB file's key in about 15 ms
  // instead of the 200 ms of the toolkit's portable one, which held up the first page.
  const auto hash = [&bytes] {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.constData(), static_cast<size_t>(bytes.size()), digest, &length, EVP_sha256(), nullptr) != 1)
      return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
    return QByteArray(reinterpret_cast<const char*>(digest), static_cast<qsizetype>(length)).toHex();
  };
  try {
    return std::async(std::launch::async, hash);
  } catch (const std::system_error&) {
    return std::async(std::launch::deferred, hash);
  }
}

OpenPrefetch::OpenPrefetch(const QString& path) : path_(path) {
  g_current = this;
  if (path_.isEmpty()) return;
  auto read = [path]() -> std::optional<Read> {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.isSequential()) return std::nullopt;
    Read r;
    const QFileInfo info(file);
    r.size = info.size();
    r.modified = info.lastModified();
    // The engine refuses such sizes; the window's open says so without reading them.
    if (r.size >= std::numeric_limits<int>::max()) return std::nullopt;
    r.file.bytes = file.readAll();
    if (r.file.bytes.size() != r.size) return std::nullopt;
    const QByteArray& bytes = r.file.bytes;
    // The key takes as long as the check; both are ready when the window asks.
    std::future<QByteArray> key = documentKey(bytes);
    const auto span = std::as_bytes(std::span<const char>(bytes.constData(), static_cast<size_t>(bytes.size())));
    r.file.report = security::scan(span);
    r.file.key = key.get();
    // The engine's own copy is made once the check is done, so that it never slows the check,
    // which the window may be waiting for.
    const auto copy = [shared = r.file.bytes] {
      const auto* first = reinterpret_cast<const uint8_t*>(shared.constData());
      try {
        return std::vector<uint8_t>(first, first + shared.size());
      } catch (const std::bad_alloc&) {
        return std::vector<uint8_t>();
      }
    };
    try {
      r.file.engineCopy = std::async(std::launch::async, copy);
    } catch (const std::system_error&) {
      // The window's open copies the bytes itself.
    }
    return r;
  };
  try {
    work_ = std::async(std::launch::async, read);
  } catch (const std::system_error&) {
    // Without a thread the window's open does the work itself.
  }
}

OpenPrefetch::~OpenPrefetch() {
  if (g_current == this) g_current = nullptr;
  if (work_.valid()) work_.wait();
}

OpenPrefetch* OpenPrefetch::current() { return g_current; }

bool OpenPrefetch::finished() const {
  return !work_.valid() || work_.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

std::optional<OpenPrefetch::Read>* OpenPrefetch::result(const QString& path) {
  if (path != path_) return nullptr;
  if (work_.valid()) done_ = work_.get();
  return done_ ? &*done_ : nullptr;
}

bool OpenPrefetch::opensWithoutQuestion(const QString& path) {
  const std::optional<Read>* done = result(path);
  if (!done || !*done) return false;
  const std::optional<Read>& r = *done;
  const security::ThreatReport& report = r->file.report;
  return report.verdict == security::Verdict::Clean && !report.failed && !report.needs_password &&
         !report.has(security::ThreatKind::Encrypted);
}

std::optional<PrefetchedFile> OpenPrefetch::take(const QString& path) {
  std::optional<Read>* done = result(path);
  if (!done) return std::nullopt;
  std::optional<Read> r = std::move(*done);
  done_.reset();
  if (!r) return std::nullopt;
  // A file replaced or written since is read again, as the open would have read it.
  const QFileInfo now(path);
  if (!now.exists() || now.size() != r->size || now.lastModified() != r->modified) return std::nullopt;
  return std::move(r->file);
}

}  // namespace quorvel::desktop
