// Whole rewrites that read one object at a time (qpdf_lean.h).
#include "core/pdfium/qpdf_lean.h"
#include "core/pdfium/qpdf_internal.h"

#include <qpdf/Buffer.hh>
#include <qpdf/Pl_Flate.hh>
#include <qpdf/Pl_String.hh>
#include <qpdf/QPDFXRefEntry.hh>

#include <algorithm>
#include <climits>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quorvel::qpdf_bridge {

namespace {

// Limits how many /Parent steps touched_objects takes up from each page of the tree.
constexpr int kMaxDepth = 64;         // page tree and nesting of direct objects
// flush() runs when the batch reaches this size, so each object stream written holds at most this
// many objects.
constexpr size_t kPerStream = 100;    // objects an object stream of the output holds
// Highest object number handed out or written. lay_out_objects keeps a file's highest number plus
// its spares under half of it, and write_lean skips references past it.
constexpr long long kMaxNumber = 8388607;

void append(Bytes& out, std::string_view s) { out.insert(out.end(), s.begin(), s.end()); }

std::string text(long long v) { return std::to_string(v); }

// Runs the data through qpdf's Flate pipeline in deflate mode into a string. finish() flushes the
// compressor, so `packed` is complete only after it returns.
std::string deflated(std::string_view data) {
  std::string packed;
  Pl_String sink("lean", nullptr, packed);
  Pl_Flate flate("lean", &sink, Pl_Flate::a_deflate);
  flate.write(reinterpret_cast<const unsigned char*>(data.data()), data.size());
  flate.finish();
  return packed;
}

// The trailer's keys that a new file keeps.
std::string trailer_keys(QPDF& q) {
  // Each key present becomes " /Key value" through unparse(), so an indirect /Root comes out as a
  // reference such as " /Root 1 0 R". /Size and any other trailer key are left for the caller to
  // write.
  QPDFObjectHandle trailer = q.getTrailer();
  std::string keys;
  for (const char* key : {"/Root", "/Info", "/ID"})
    if (trailer.hasKey(key)) keys += std::string(" ") + key + ' ' + trailer.getKey(key).unparse();
  return keys;
}

// The indirect objects a value names, without reading them.
void references(QPDFObjectHandle h, std::vector<QPDFObjGen>& out, int depth = 0) {
  // Throws rather than recurse further. Callers that catch std::exception turn this into failure.
  if (depth > 500) throw std::runtime_error("objects nested too deeply");
  // Only direct arrays and dictionaries are entered, and an indirect item is recorded by number
  // without being resolved. A stream handle is neither, so callers pass its dictionary.
  if (h.isArray()) {
    for (QPDFObjectHandle item : h.aitems()) {
      if (item.isIndirect()) out.push_back(item.getObjGen());
      else references(item, out, depth + 1);
    }
  } else if (h.isDictionary()) {
    for (auto& [key, item] : h.ditems()) {
      if (item.isIndirect()) out.push_back(item.getObjGen());
      else references(item, out, depth + 1);
    }
  }
}

// Numbering state for one registered QPDF. next_free starts just past the last spare. A next_free
// of 0 means numbering has been handed back to qpdf.
struct Spares {
  int first_spare;
  int next_spare, end_spare;  // the spare streams not handed out yet
  long long next_free;        // the next number no object has
};
// Guards registered(). Every read or write of the map takes it.
std::mutex spares_lock;
std::map<const QPDF*, Spares>& registered() {
  static std::map<const QPDF*, Spares> all;
  return all;
}


// touched_objects stops its walk at dictionaries this accepts: a /Type of /Page or /Pages.
bool is_page_node(QPDFObjectHandle h) {
  if (!h.isDictionary()) return false;
  QPDFObjectHandle type = h.getKey("/Type");
  return type.isNameAndEquals("/Page") || type.isNameAndEquals("/Pages");
}

}  // namespace

// Reads `count` pairs "number offset" from data[0, first). Offsets count from `first`, so the
// stored position is first + offset. Example: first = 10 and header "5 0 7 14 " give (5, 10) and
// (7, 24).
bool stream_header(std::string_view data, long long count, long long first, std::vector<std::pair<int, size_t>>& at) {
  // More objects than header bytes cannot fit, so that case is refused before any parsing.
  if (count < 0 || first < 0 || static_cast<unsigned long long>(first) > data.size() ||
      static_cast<unsigned long long>(count) > static_cast<unsigned long long>(first))
    return false;
  const size_t header = static_cast<size_t>(first);
  size_t i = 0;
  const auto number_at = [&](long long& v) {
    while (i < header && data[i] && std::strchr(" \t\r\n\f", data[i])) ++i;
    if (i >= header || data[i] < '0' || data[i] > '9') return false;
    v = 0;
    for (; i < header && data[i] >= '0' && data[i] <= '9'; ++i) {
      v = v * 10 + (data[i] - '0');
      // Stops before INT_MAX is passed. v stays well inside long long, since at most one more
      // digit has been added.
      if (v > INT_MAX) return false;
    }
    return true;
  };
  for (long long k = 0; k < count; ++k) {
    long long num = 0, offset = 0;
    // On failure the pairs already read stay in `at`. Both callers discard them.
    if (!number_at(num) || !number_at(offset) || header + static_cast<size_t>(offset) > data.size()) return false;
    // Pairs stay in the stream's own order. Sorting is left to the callers.
    at.emplace_back(static_cast<int>(num), header + static_cast<size_t>(offset));
  }
  return true;
}

SpareObjects::SpareObjects(QPDF& q, int first_spare, int spares) : q_(q) {
  std::lock_guard<std::mutex> g(spares_lock);
  // Example: first_spare 500 with 20 spares hands out streams 500 to 519, and next_free starts at
  // 520. Registering the same q again replaces its entry.
  registered()[&q] = {first_spare, first_spare, first_spare + spares, static_cast<long long>(first_spare) + spares};
}

SpareObjects::~SpareObjects() {
  std::lock_guard<std::mutex> g(spares_lock);
  // From here new_stream and new_indirect number q's objects as qpdf does.
  registered().erase(&q_);
}

// A spare number is taken under the lock; the stream is read and filled after the lock is
// released. A null or unregistered q gets qpdf's own newStream.
QPDFObjectHandle new_stream(QPDF* q, const std::string& data) {
  int number = 0;
  {
    std::lock_guard<std::mutex> g(spares_lock);
    const auto it = q ? registered().find(q) : registered().end();
    if (it != registered().end() && it->second.next_spare < it->second.end_spare) number = it->second.next_spare++;
    // Out of spares, qpdf numbers new objects itself from here on, so this stops numbering.
    else if (it != registered().end()) it->second.next_free = 0;
  }
  // Spare numbers come from lay_out_objects as highest + 1 or more, so 0 can only mean that no
  // spare was taken.
  if (number == 0) return QPDFObjectHandle::newStream(q, data);
  QPDFObjectHandle s = q->getObject(number, 0);
  if (!s.isStream()) throw std::runtime_error("a spare stream does not read");
  // The spare's stored /Length of 0 is dropped so it cannot describe the new data. Null filter and
  // decode parameters store the data unfiltered.
  s.getDict().removeKey("/Length");
  s.replaceStreamData(data, QPDFObjectHandle::newNull(), QPDFObjectHandle::newNull());
  return s;
}

QPDFObjectHandle new_indirect(QPDF& q, QPDFObjectHandle direct) {
  if (direct.isIndirect()) return direct;
  long long number = 0;
  {
    std::lock_guard<std::mutex> g(spares_lock);
    const auto it = registered().find(&q);
    if (it != registered().end() && it->second.next_free > 0 && it->second.next_free <= kMaxNumber)
      number = it->second.next_free++;
  }
  if (number == 0) return q.makeIndirectObject(direct);
  // Placing the object at a chosen number means qpdf never has to find its highest number.
  q.replaceObject(QPDFObjGen(static_cast<int>(number), 0), direct);
  // While registered and inside kMaxNumber, each direct value gets the next number past the
  // spares. Otherwise qpdf's makeIndirectObject numbers it.
  return q.getObject(static_cast<int>(number), 0);
}

bool lay_out_objects(const Bytes& in, Bytes& out, int& first_spare, int spares) {
  if (in.empty()) return false;
  try {
    QPDF r;
    open(r, in, "");
    // Warnings on opening mean qpdf repaired something, and such a file is taken as it is.
    if (r.isEncrypted() || r.anyWarnings()) return false;
    QPDFObjectHandle trailer = r.getTrailer();
    if (trailer.hasKey("/XRefStm") || trailer.hasKey("/Encrypt") || !trailer.getKey("/Root").isIndirect()) return false;
    std::map<int, std::pair<int, long long>> offsets;  // number: generation, offset
    std::map<int, std::map<int, int>> held;            // object stream: its objects by index
    int highest = 0;
    // Type 1 entries hold a file offset and type 2 entries a place in an object stream. Free
    // entries only raise `highest`.
    for (const auto& [og, entry] : r.getXRefTable()) {
      highest = std::max(highest, og.getObj());
      if (entry.getType() == 1) offsets[og.getObj()] = {og.getGen(), entry.getOffset()};
      else if (entry.getType() == 2 && og.getGen() == 0)
        held[entry.getObjStreamNumber()][entry.getObjStreamIndex()] = og.getObj();
      else if (entry.getType() == 2) return false;
    }
    // Without object streams there is nothing to lay out.
    if (held.empty() || spares < 0 || highest + static_cast<long long>(spares) > kMaxNumber / 2) return false;
    // The leading newline puts the first added object on a line of its own even when `in` lacks a
    // final newline.
    std::string tail = "\n";
    for (const auto& [number, objects] : held) {
      QPDFObjectHandle h = r.getObject(number, 0);
      if (!h.isStream() || !h.getDict().isDictionaryOfType("/ObjStm")) return false;
      QPDFObjectHandle n = h.getDict().getKey("/N"), first = h.getDict().getKey("/First");
      if (!n.isInteger() || !first.isInteger()) return false;
      const std::shared_ptr<Buffer> data = h.getStreamData(qpdf_dl_generalized);
      if (!data) return false;
      const std::string_view d(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
      std::vector<std::pair<int, size_t>> at;
      if (!stream_header(d, n.getIntValue(), first.getIntValue(), at)) return false;
      std::vector<size_t> starts;
      for (const auto& [num, start] : at) starts.push_back(start);
      // Sorted starts let an object's text end at the next larger start whatever order the header
      // lists them in. Example: starts 0, 40 and 95 give the object at 40 the bytes [40, 95), and
      // the last object runs to the end of the data.
      std::sort(starts.begin(), starts.end());
      for (const auto& [index, num] : objects) {
        // The table names the object by its place in the stream, as qpdf reads it.
        if (index < 0 || static_cast<size_t>(index) >= at.size() || at[static_cast<size_t>(index)].first != num)
          return false;
        const size_t start = at[static_cast<size_t>(index)].second;
        const auto next = std::upper_bound(starts.begin(), starts.end(), start);
        const size_t end = next == starts.end() ? d.size() : *next;
        // The tail goes right after `in`, so this object's "n 0 obj" line sits at in.size() plus
        // the tail so far. The containing object stream keeps its old entry.
        offsets[num] = {0, static_cast<long long>(in.size() + tail.size())};
        tail += text(num) + " 0 obj\n";
        tail.append(d.substr(start, end - start));
        tail += "\nendobj\n";
      }
    }
    // Empty streams of length 0, numbered highest + 1 to highest + spares, are added for
    // new_stream to fill.
    for (int k = 1; k <= spares; ++k) {
      offsets[highest + k] = {0, static_cast<long long>(in.size() + tail.size())};
      tail += text(highest + k) + " 0 obj\n<< /Length 0 >>\nstream\n\nendstream\nendobj\n";
    }
    const long long table = static_cast<long long>(in.size() + tail.size());
    // The lambda hands xref_table each entry's offset first and generation second.
    tail += xref_table(offsets, [](const auto& e) { return std::pair<long long, int>(e.second, e.first); });
    // /Size is one past the highest number, spares included. Example: highest 900 with 20 spares
    // gives /Size 921. With no /Prev, this table is the only one the trailer leads to.
    tail += "trailer\n<< /Size " + text(highest + spares + 1) + trailer_keys(r) + " >>\nstartxref\n" + text(table) + "\n%%EOF\n";
    Bytes laid;
    laid.reserve(in.size() + tail.size());
    laid.assign(in.begin(), in.end());
    append(laid, tail);
    // `out` changes only here, so every earlier return leaves it untouched.
    out.swap(laid);
    first_spare = highest + 1;
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

std::set<QPDFObjGen> touched_objects(QPDF& q, const std::vector<QPDFObjectHandle>& edited,
                                     const std::vector<bool>& annotations, const std::vector<QPDFObjectHandle>& tree) {
  std::set<QPDFObjGen> nodes;  // the tree's, which the walk below does not enter
  for (QPDFObjectHandle page : tree) {
    QPDFObjectHandle node = page;
    // Climbs from each page through /Parent. The walk stops at a node already in the set, so
    // shared ancestors are walked once.
    for (int depth = 0; depth < kMaxDepth && node.isIndirect() && nodes.insert(node.getObjGen()).second; ++depth)
      node = node.getKey("/Parent");
  }
  // Every tree node counts as touched from the start.
  std::set<QPDFObjGen> out = nodes;
  std::deque<QPDFObjectHandle> todo;
  for (size_t k = 0; k < edited.size(); ++k) {
    QPDFObjectHandle page = edited[k];
    if (!page.isIndirect() || !page.isDictionary()) continue;
    // Pages past the end of `annotations` count as not annotated.
    const bool annotated = k < annotations.size() && annotations[k];
    // A page's /Parent leads to the tree, which is written from q anyway.
    std::vector<QPDFObjGen> named;
    for (auto& [key, item] : page.ditems()) {
      if (key == "/Parent" || (key == "/Annots" && !annotated)) continue;
      if (item.isIndirect()) named.push_back(item.getObjGen());
      else references(item, named);
    }
    for (const QPDFObjGen& og : named)
      if (!nodes.count(og) && out.insert(og).second) todo.push_back(q.getObject(og));
  }
  while (!todo.empty()) {
    QPDFObjectHandle h = todo.front();
    todo.pop_front();
    // Another page, reached through a link's destination or an annotation's /P, is not this
    // edit's.
    if (is_page_node(h)) continue;
    std::vector<QPDFObjGen> named;
    // A stream's references are taken from its dictionary. Its data is not parsed.
    references(h.isStream() ? h.getDict() : h, named);
    for (const QPDFObjGen& og : named)
      if (!nodes.count(og) && out.insert(og).second) todo.push_back(q.getObject(og));
  }
  return out;
}

bool write_lean(QPDF& q, const Bytes& source, const std::set<QPDFObjGen>& touched, bool object_streams, Bytes& out) {
  try {
    Bytes o;
    QPDF r;
    open(r, source, "");
    if (r.isEncrypted()) return false;
    // Free entries are left out, so a number freed in the source counts as one of q's.
    std::set<QPDFObjGen> known;  // what the source has; everything else q made
    for (const auto& [og, entry] : r.getXRefTable())
      if (entry.getType() != 0) known.insert(og);
    // Past every object q made: asking qpdf would read every object of the file.
    long long next = 0, first_spare = kMaxNumber + 1;  // from first_spare on, objects are q's
    {
      std::lock_guard<std::mutex> g(spares_lock);
      const auto it = registered().find(&q);
      if (it != registered().end()) {
        next = it->second.next_free;
        first_spare = it->second.first_spare;
      }
    }
    // Used when q is unregistered or numbering was handed back.
    if (next == 0) next = static_cast<long long>(q.getObjectCount()) + 1;
    // For type 1, field2 is a file offset and field3 a generation. For type 2, field2 is the
    // object stream number and field3 the index in it.
    struct Entry {
      int type;
      long long field2;
      int field3;
    };
    std::map<int, Entry> entries;
    std::string version = q.getPDFVersion();
    // Object streams and cross-reference streams need version 1.5.
    if (object_streams && version < "1.5") version = "1.5";
    append(o, "%PDF-" + version + "\n%\xe2\xe3\xcf\xd3\n");
    std::vector<std::pair<int, std::string>> batch;
    // The stream takes the next free number. Example: a batch of (7, "<<>>") and (9, "[1]") gives
    // header "7 0 9 5 ", body "<<>>\n[1]\n" and /First 8. The two objects get type 2 entries at
    // indexes 0 and 1.
    const auto flush = [&] {
      if (batch.empty()) return;
      if (next > kMaxNumber) throw std::length_error("no object number left");
      const int number = static_cast<int>(next++);
      std::string header, body;
      for (size_t i = 0; i < batch.size(); ++i) {
        header += text(batch[i].first) + ' ' + text(static_cast<long long>(body.size())) + ' ';
        body += batch[i].second + '\n';
        entries[batch[i].first] = {2, number, static_cast<int>(i)};
      }
      const std::string packed = deflated(header + body);
      entries[number] = {1, static_cast<long long>(o.size()), 0};
      append(o, text(number) + " 0 obj\n<< /Type /ObjStm /N " + text(static_cast<long long>(batch.size())) +
                    " /First " + text(static_cast<long long>(header.size())) + " /Filter /FlateDecode /Length " +
                    text(static_cast<long long>(packed.size())) + " >>\nstream\n");
      append(o, packed);
      append(o, "\nendstream\nendobj\n");
      batch.clear();
    };
    // `seen` keeps each object to one place in the queue, and so one copy in the output.
    std::set<QPDFObjGen> seen;
    std::deque<QPDFObjGen> todo;
    const auto reach = [&](const std::vector<QPDFObjGen>& named) {
      for (const QPDFObjGen& og : named)
        if (seen.insert(og).second) todo.push_back(og);
    };
    {
      std::vector<QPDFObjGen> roots;
      // The trailer's indirect values, such as /Root and /Info, start the walk. Nothing
      // unreachable from them is written.
      references(q.getTrailer(), roots);
      reach(roots);
    }
    while (!todo.empty()) {
      const QPDFObjGen og = todo.front();
      todo.pop_front();
      // Numbers outside 1 to kMaxNumber are skipped rather than written.
      if (og.getObj() <= 0 || og.getObj() > kMaxNumber) continue;
      // Touched objects, objects the source lacks, and numbers from the spares on come from q.
      // Everything else is read from the source copy `r`.
      const bool from_q = touched.count(og) || !known.count(og) || og.getObj() >= first_spare;
      QPDFObjectHandle h = from_q ? q.getObject(og) : r.getObject(og);
      std::vector<QPDFObjGen> named;
      const std::string head = text(og.getObj()) + ' ' + text(og.getGen()) + " obj\n";
      if (h.isStream()) {
        // The shallow copy keeps the /Length change out of q's and r's dictionaries. The raw data
        // keeps its filters, so /Filter stays right.
        QPDFObjectHandle dict = h.getDict().shallowCopy();
        const std::shared_ptr<Buffer> raw = h.getRawStreamData();
        const size_t size = raw ? raw->getSize() : 0;
        // The length goes in directly: an object that only held it is left out.
        dict.replaceKey("/Length", QPDFObjectHandle::newInteger(static_cast<long long>(size)));
        references(dict, named);
        entries[og.getObj()] = {1, static_cast<long long>(o.size()), og.getGen()};
        append(o, head + dict.unparse() + "\nstream\n");
        if (size) o.insert(o.end(), raw->getBuffer(), raw->getBuffer() + size);
        append(o, "\nendstream\nendobj\n");
      } else {
        references(h, named);
        // unparseResolved writes the value directly, with references inside it as "n g R". An
        // uninitialized handle is written as null.
        std::string body = h.isInitialized() ? h.unparseResolved() : std::string("null");
        // Only generation 0 objects that are not streams go into object streams. The rest are
        // written at top level.
        if (object_streams && og.getGen() == 0) {
          batch.emplace_back(og.getObj(), std::move(body));
          if (batch.size() >= kPerStream) flush();
        } else {
          entries[og.getObj()] = {1, static_cast<long long>(o.size()), og.getGen()};
          append(o, head + body + "\nendobj\n");
        }
      }
      // Written: the reader lets it go. Not for null: qpdf leaves out a dictionary's key whose
      // value is null, also one that names an object, and objects written later may name this.
      if (!from_q) r.replaceObject(og, QPDFObjectHandle::newBool(false));
      reach(named);
    }
    // Writes the last, partial batch.
    flush();
    const std::string keys = trailer_keys(q);
    if (object_streams) {
      // The cross-reference stream takes the next number and lists itself.
      const int self = static_cast<int>(next++);
      entries[self] = {1, static_cast<long long>(o.size()), 0};
      std::string rows;
      // Writes a row for every number up to self; missing numbers become free entries, with
      // generation 65535 for entry 0. Each row is big-endian under /W [1 5 2]. Example: offset
      // 1234 is written as 00 00 00 04 D2.
      for (int n = 0; n <= self; ++n) {
        const auto e = entries.find(n);
        const Entry entry = e != entries.end() ? e->second : Entry{0, 0, n == 0 ? 65535 : 0};
        rows += static_cast<char>(entry.type);
        for (int shift = 32; shift >= 0; shift -= 8) rows += static_cast<char>((entry.field2 >> shift) & 0xFF);
        rows += static_cast<char>((entry.field3 >> 8) & 0xFF);
        rows += static_cast<char>(entry.field3 & 0xFF);
      }
      const std::string packed = deflated(rows);
      append(o, text(self) + " 0 obj\n<< /Type /XRef /Size " + text(self + 1) + " /W [1 5 2]" + keys +
                    " /Filter /FlateDecode /Length " + text(static_cast<long long>(packed.size())) + " >>\nstream\n");
      append(o, packed);
      // startxref points at the cross-reference stream itself.
      append(o, "\nendstream\nendobj\nstartxref\n" + text(entries[self].field2) + "\n%%EOF\n");
    } else {
      const long long table = static_cast<long long>(o.size());
      std::string s = xref_table(entries, [](const auto& e) { return std::pair<long long, int>(e.field2, e.field3); });
      // One past the highest number written.
      const long long size = entries.empty() ? 1 : entries.rbegin()->first + 1;
      s += "trailer\n<< /Size " + text(size) + keys + " >>\nstartxref\n" + text(table) + "\n%%EOF\n";
      append(o, s);
    }
    // On failure `out` is untouched and false goes back to the caller.
    if (!reads_cleanly(o)) return false;
    out.swap(o);
    return true;
  } catch (const std::exception&) {
    return false;  // the caller writes it the ordinary way
  }
}

bool reads_cleanly(const Bytes& file) {
  try {
    QPDF v;
    open(v, file, "");
    // Warnings on opening mean the cross-reference or trailer needed repair.
    if (v.anyWarnings() || !v.getRoot().isDictionary()) return false;
    std::map<int, std::vector<QPDFObjGen>> by_stream;
    std::vector<QPDFObjGen> alone;
    for (const auto& [og, entry] : v.getXRefTable()) {
      if (entry.getType() == 1) alone.push_back(og);
      else if (entry.getType() == 2) by_stream[entry.getObjStreamNumber()].push_back(og);
    }
    // One stream's objects are read together, and let go together; the streams that hold them
    // go last.
    for (const auto& [number, objects] : by_stream) {
      // getTypeCode makes qpdf resolve each object. Replacing it with null then releases it.
      for (const QPDFObjGen& og : objects) v.getObject(og).getTypeCode();
      for (const QPDFObjGen& og : objects) v.replaceObject(og, QPDFObjectHandle::newNull());
    }
    // Top-level objects, the object streams among them, are read one by one after all streams'
    // contents. Warnings raised while reading show in the final check.
    for (const QPDFObjGen& og : alone) {
      v.getObject(og).getTypeCode();
      v.replaceObject(og, QPDFObjectHandle::newNull());
    }
    return !v.anyWarnings();
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace quorvel::qpdf_bridge
