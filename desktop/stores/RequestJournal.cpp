/*
 * Keeps a journal of requests as one compact JSON array stored under a single settings key. The
 * with… functions take the stored bytes and return the changed bytes, or nothing when there is
 * nothing to change; the caller passes the result to store, so a change is load, then a with…
 * call, then store. entryOf turns one array value into an Entry, and the …Cell functions and
 * responsesMarker format entries for display. The last three functions move a stored loopback
 * address onto the current backend base and decide whether an address may be opened.
 */
#include "desktop/stores/RequestJournal.h"

#include "desktop/stores/SettingsFile.h"
#include "desktop/common/lang.h"

#include <QHostAddress>
#include <QJsonDocument>
#include <QLocale>
#include <QSettings>

#include <algorithm>

namespace quorvel::desktop::journal {

namespace {

// The whole journal lives under this one key; load and store both read and write it as raw bytes.
const QString kKey = QStringLiteral("requests/journal");

// A missing key or a value that is not a string reads as an empty text.
QString text(const QJsonObject& o, const char* key) { return o.value(QLatin1String(key)).toString(); }

// Whole numbers only; a fraction, a text or a value out of range reads as 0.
qint64 number(const QJsonObject& o, const char* key) { return o.value(QLatin1String(key)).toInteger(0); }

// A body that fails to parse, or is not an object, gives an empty object, so every field reads
// empty or 0.
QJsonObject objectOf(const QByteArray& body) { return QJsonDocument::fromJson(body).object(); }

}  // namespace

// Stored bytes that are empty or not a JSON array give an empty array, so a journal that was never
// stored starts empty.
QJsonArray parse(const QByteArray& value) { return QJsonDocument::fromJson(value).array(); }

QByteArray compact(const QJsonArray& entries) { return QJsonDocument(entries).toJson(QJsonDocument::Compact); }

// A value that is not an object gives an Entry with every text empty, both numbers 0 and unknown
// false.
Entry entryOf(const QJsonValue& value) {
  const QJsonObject o = value.toObject();
  Entry e;
  e.requestId = text(o, "request_id");
  e.category = text(o, "category");
  e.region = text(o, "region");
  e.status = text(o, "status");
  e.responses = number(o, "responses");
  e.created = text(o, "created");
  e.seen = number(o, "seen");
  e.compareUrl = text(o, "compare_url");
  e.unknown = o.value(QLatin1String("unknown")).toBool(false);
  return e;
}

// The first entry with this id wins. A miss gives -1.
int indexOf(const QJsonArray& entries, const QString& id) {
  for (int i = 0; i < entries.size(); ++i)
    if (entryOf(entries[i]).requestId == id) return i;
  return -1;
}

namespace {

// The journal with one entry, found by its id, changed; nothing when the id is empty or gone.
template <typename Change>
std::optional<QByteArray> withEntry(const QByteArray& value, const QString& id, Change change) {
  QJsonArray entries = parse(value);
  // An empty id would match the first entry that has no request_id, so it is refused before the
  // search.
  const int i = id.isEmpty() ? -1 : indexOf(entries, id);
  if (i < 0) return std::nullopt;
  QJsonObject o = entries[i].toObject();
  change(o);
  // The array holds its own value, so the changed object has to be written back into it.
  entries[i] = o;
  return compact(entries);
}

}  // namespace

std::optional<QByteArray> withRequest(const QByteArray& value, const QString& id, const QString& category,
                                      const QString& region, const QString& status, const QDateTime& now) {
  // Empty ids and ids already in the journal both give nothing, so each request appears at most
  // once.
  if (id.isEmpty()) return std::nullopt;
  const QJsonArray old = parse(value);
  if (indexOf(old, id) >= 0) return std::nullopt;
  // The new entry goes first, so the journal reads newest first; an empty status is recorded as
  // "accepted".
  QJsonArray entries{QJsonObject{
      {QStringLiteral("request_id"), id},
      {QStringLiteral("category"), category},
      {QStringLiteral("region"), region},
      {QStringLiteral("status"), status.isEmpty() ? QStringLiteral("accepted") : status},
      {QStringLiteral("responses"), 0},
      {QStringLiteral("created"), now.toString(QStringLiteral("yyyy-MM-dd HH:mm"))},
  }};
  // Older entries follow only until kMaxEntries is reached, so once the journal is full its last
  // entry falls off.
  for (int i = 0; i < old.size() && entries.size() < kMaxEntries; ++i) entries.append(old[i]);
  return compact(entries);
}

// Fields missing from the body read as empty texts and 0.
StatusReply parseStatusReply(const QByteArray& body) {
  const QJsonObject o = objectOf(body);
  return {text(o, "status"), number(o, "responses"), text(o, "compare_url")};
}

std::optional<QByteArray> withStatus(const QByteArray& value, const QString& id, const StatusReply& reply,
                                     qint64* seen) {
  // seen is read before the change. responses is always replaced, while status and compare_url
  // change only when the reply carries them. The unknown flag goes, since the backend has
  // answered.
  return withEntry(value, id, [&](QJsonObject& o) {
    if (seen) *seen = entryOf(o).seen;
    if (!reply.status.isEmpty()) o[QStringLiteral("status")] = reply.status;
    o[QStringLiteral("responses")] = reply.responses;
    if (!reply.compareUrl.isEmpty()) o[QStringLiteral("compare_url")] = reply.compareUrl;
    o.remove(QStringLiteral("unknown"));
  });
}

// statusCell shows the unknown text instead of the stored status while this flag is set.
std::optional<QByteArray> withUnknown(const QByteArray& value, const QString& id) {
  return withEntry(value, id, [](QJsonObject& o) { o[QStringLiteral("unknown")] = true; });
}

// Setting both to n leaves no fresh count: for n = 4, responsesMarker(4, 4) gives "4".
std::optional<QByteArray> withOffersSeen(const QByteArray& value, const QString& id, qint64 n) {
  return withEntry(value, id, [n](QJsonObject& o) {
    o[QStringLiteral("seen")] = n;
    o[QStringLiteral("responses")] = n;
  });
}

QByteArray load() { return QSettings().value(kKey).toByteArray(); }

void store(const QByteArray& value) {
  keepSettingsPrivate();
  QSettings().setValue(kKey, value);
}

// For example, responses 5 and seen 3 give "5", the marker and "+2". Seen -1 counts as 0, giving
// "+5". Responses 3 and seen 3 give "3".
QString responsesMarker(qint64 responses, qint64 seen) {
  // A negative count of seen offers means none were seen; it also keeps the difference in range.
  const qint64 fresh = responses - std::max<qint64>(seen, 0);
  if (fresh > 0) return QStringLiteral("%1  \U0001F514 +%2").arg(responses).arg(fresh);
  return QString::number(responses);
}

QString categoryCell(const QString& category, const QString& region) {
  // An empty region leaves the category alone, with no separator.
  return region.isEmpty() ? category : category + QStringLiteral(" \u00B7 ") + region;
}

QString statusCell(const Entry& e) {
  return e.unknown ? L("неизвестна backend", "unknown to the backend") : e.status;
}

namespace {

// The shortest text that reads back as the same number, never in exponent form.
QString asSent(const QJsonValue& number) {
  // Any value that is not a number, such as text or null, shows as "0"; 2.5 shows as "2.5" and
  // 1e-7 as "0.0000001".
  return QString::number(number.isDouble() ? number.toDouble() : 0.0, 'f', QLocale::FloatingPointShortest);
}

}  // namespace

QString priceCell(const QJsonValue& price) { return asSent(price); }

QString leadTimeCell(const QJsonValue& leadTime) { return asSent(leadTime); }

// The id is percent-encoded, so a "/" or "?" in it stays inside one path segment: "a/b" gives
// "/requests/a%2Fb".
QString requestPath(const QString& id) {
  return QStringLiteral("/requests/") + QString::fromLatin1(QUrl::toPercentEncoding(id));
}

// Addresses on other hosts are kept as stored. A host of "localhost" or a loopback IP is replaced
// by backendBase, with the stored path and query appended as text. With no base, the result is an
// empty URL.
QUrl currentBackendAddress(const QString& stored, const QString& backendBase) {
  const QUrl url(stored, QUrl::TolerantMode);
  const QString host = url.host().toLower();
  const bool loopback = host == QLatin1String("localhost") || QHostAddress(host).isLoopback();
  if (!loopback) return url;
  if (backendBase.isEmpty()) return {};
  QString tail = url.path(QUrl::FullyEncoded);
  if (url.hasQuery()) tail += QLatin1Char('?') + url.query(QUrl::FullyEncoded);
  return QUrl(backendBase + tail, QUrl::TolerantMode);
}

// Only valid http and https addresses pass; the empty URL from currentBackendAddress does not.
bool openableAddress(const QUrl& url) {
  const QString scheme = url.scheme().toLower();
  return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

}  // namespace quorvel::desktop::journal
