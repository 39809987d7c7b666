#include "desktop/window/OpenPrefetch.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <limits>
#include <new>
#include <span>
#include <system_error>
#include <vector>

#include <openssl/evp.h>

namespace quorvel::desktop {

namespace {

OpenPrefetch* g_current = nullptr;

}  // namespace

std::future<QByteArray> documentKey(QByteArray bytes) {
  // libcrypto's digest uses the processor's SHA instructions: a 29 MB file's key in about 15 ms
  // instead of the 200 ms of the toolkit's portable one, which held up the first page.
  const auto hash = [bytes = std::move(bytes)] {
    // Below a few megabytes the portable digest is done before libcrypto would be loaded, and
    // that load holds the library loader's lock while the window's start loads its plugins.
    constexpr qsizetype kPortableUpTo = 2 << 20;
    if (bytes.size() <= kPortableUpTo) return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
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

QByteArray readWhole(QFile& file) {
  constexpr qint64 kPart = 4 << 20;
  constexpr int kMaxReaders = 4;
  const int fd = file.handle();
  const qint64 size = file.isSequential() ? -1 : file.size();
  if (fd < 0 || size < 2 * kPart || file.pos() != 0) return file.readAll();
  QByteArray bytes(static_cast<qsizetype>(size), Qt::Uninitialized);
  char* out = bytes.data();
  const auto readRange = [fd, out](qint64 from, qint64 to) {
    while (from < to) {
      const ssize_t n = ::pread(fd, out + from, static_cast<size_t>(to - from), static_cast<off_t>(from));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      from += n;
    }
    return true;
  };
  const int readers = static_cast<int>(std::min<qint64>(kMaxReaders, size / kPart));
  const qint64 step = size / readers;
  std::vector<std::future<bool>> others;
  bool ok = true;
  for (int i = 1; i < readers; ++i) {
    const qint64 from = step * i, to = i + 1 == readers ? size : step * (i + 1);
    try {
      others.push_back(std::async(std::launch::async, readRange, from, to));
    } catch (const std::system_error&) {
      ok = ok && readRange(from, to);
    }
  }
  ok = readRange(0, step) && ok;
  for (std::future<bool>& f : others) ok = f.get() && ok;
  if (ok) return bytes;
  // A file cut short meanwhile reads as it now is.
  bytes.clear();
  return file.seek(0) ? file.readAll() : QByteArray();
}

std::future<std::vector<uint8_t>> engineCopy(QByteArray bytes) {
  const auto copy = [shared = std::move(bytes)] {
    const auto* first = reinterpret_cast<const uint8_t*>(shared.constData());
    try {
      return std::vector<uint8_t>(first, first + shared.size());
    } catch (const std::bad_alloc&) {
      return std::vector<uint8_t>();
    }
  };
  try {
    return std::async(std::launch::async, copy);
  } catch (const std::system_error&) {
    return {};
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
    r.file.bytes = readWhole(file);
    if (r.file.bytes.size() != r.size) return std::nullopt;
    const QByteArray& bytes = r.file.bytes;
    // The key, which the open needs only after the check's question, is not waited for here.
    r.file.key = documentKey(bytes);
    const auto span = std::as_bytes(std::span<const char>(bytes.constData(), static_cast<size_t>(bytes.size())));
    r.file.report = security::scan(span);
    // The engine's own copy is made once the check is done, so that it never slows the check,
    // which the window may be waiting for.
    r.file.engineCopy = engineCopy(r.file.bytes);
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
