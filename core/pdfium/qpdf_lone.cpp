// Dictionaries of object streams read one by one (qpdf_lone.h).
#include "core/pdfium/qpdf_lone.h"

#include "core/pdfium/qpdf_lean.h"

#include <qpdf/Buffer.hh>
#include <qpdf/BufferInputSource.hh>
#include <qpdf/QPDFTokenizer.hh>
#include <qpdf/QUtil.hh>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string_view>

namespace quorvel::qpdf_bridge {

namespace {

// Bounds how deep load_tree descends from the root.
constexpr int kMaxTreeDepth = 64;
// Decompressed object streams kept at once; past it they are read again when needed.
constexpr size_t kKeptStreamBytes = size_t{64} << 20;
// When marked, load() puts this key into each dictionary it parses, so intact() can tell whether
// qpdf still holds that dictionary.
constexpr const char* kMark = "/QvLone";
// The largest object stream, as stored, that is read ahead of the questions.
constexpr long long kMaxStoredAhead = 256 << 10;

}  // namespace

LoneObjects::LoneObjects(QPDF& q, bool marked) : q_(q), marked_(marked), xref_(q.getXRefTable()) {}

// Walks the page tree depth-first with its own stack. Kids are pushed in reverse so the first kid
// is popped first, and `seen` stops cycles.
void LoneObjects::load_tree(QPDFObjectHandle root) {
  std::set<QPDFObjGen> seen;
  std::vector<std::pair<QPDFObjectHandle, int>> todo{{root, 0}};
  // What is not read here qpdf reads as it always does, and finds what is wrong with it.
  try {
    while (!todo.empty()) {
      auto [node, depth] = todo.back();
      todo.pop_back();
      if (depth > kMaxTreeDepth || !node.isIndirect() || !seen.insert(node.getObjGen()).second) continue;
      load(node);
      if (!node.isDictionary()) continue;
      for (const char* key : {"/MediaBox", "/CropBox", "/Contents"}) load(node.getKey(key));
      QPDFObjectHandle resources = node.getKey("/Resources");
      load(resources);
      if (resources.isDictionary())
        for (const char* key : {"/Font", "/XObject", "/ExtGState"}) load(resources.getKey(key));
      QPDFObjectHandle kids = node.getKey("/Kids");
      load(kids);
      if (!kids.isArray()) continue;
      for (int i = kids.getArrayNItems() - 1; i >= 0; --i) todo.push_back({kids.getArrayItem(i), depth + 1});
    }
  } catch (const std::exception&) {
  }
  // Drops the decompressed streams read during the walk.
  streams_.clear();
  kept_bytes_ = 0;
}

// Lists the object streams that type 2 entries name, then keeps those with a top-level entry, by
// file offset, highest offset first.
void LoneObjects::read_ahead(const std::function<bool()>& stop) {
  std::set<int> numbers;
  for (const auto& [og, entry] : xref_)
    if (entry.getType() == 2) numbers.insert(entry.getObjStreamNumber());
  std::vector<std::pair<qpdf_offset_t, int>> at;
  for (const int n : numbers) {
    const auto entry = xref_.find(QPDFObjGen(n, 0));
    if (entry != xref_.end() && entry->second.getType() == 1) at.emplace_back(entry->second.getOffset(), n);
  }
  std::sort(at.rbegin(), at.rend());
  try {
    for (const auto& [offset, n] : at) {
      // Stops when asked, or once the cache holds half its limit.
      if (stop() || kept_bytes_ > kKeptStreamBytes / 2) return;
      QPDFObjectHandle h = q_.getObjectByID(n, 0);
      QPDFObjectHandle stored = h.isStream() ? h.getDict().getKey("/Length") : QPDFObjectHandle();
      // Only streams whose stored /Length is a direct integer within kMaxStoredAhead are
      // decompressed ahead.
      if (stored.isInteger() && stored.getIntValue() <= kMaxStoredAhead) stream(n);
    }
  } catch (const std::exception&) {
    // read when asked for, as before
  }
}

bool LoneObjects::intact() {
  bool all = true;
  for (QPDFObjectHandle d : loaded_) {
    // The loop goes on after a failure so each mark is removed. loaded_ is cleared, so each call
    // judges only the loads since the last one.
    all = all && d.isDictionary() && (!marked_ || d.hasKey(kMark));
    if (marked_ && d.isDictionary()) d.removeKey(kMark);
  }
  loaded_.clear();
  return all;
}

bool LoneObjects::text_of(QPDFObjGen og, std::string& text) {
  const auto entry = xref_.find(og);
  // Only objects stored in an object stream have text here.
  if (entry == xref_.end() || entry->second.getType() != 2) return false;
  const Stream& s = stream(entry->second.getObjStreamNumber());
  if (!s.ok) return false;
  // An object the stream gives twice is at its last place.
  auto at = std::upper_bound(s.at.begin(), s.at.end(), og.getObj(),
                             [](int number, const std::pair<int, size_t>& e) { return number < e.first; });
  if (at == s.at.begin() || (--at)->first != og.getObj()) return false;
  const auto next = std::upper_bound(s.starts.begin(), s.starts.end(), at->second);
  const size_t end = next == s.starts.end() ? s.data->getSize() : *next;
  text.assign(reinterpret_cast<const char*>(s.data->getBuffer()) + at->second, end - at->second);
  return true;
}

void LoneObjects::load(QPDFObjectHandle ref, bool arrays) {
  // done_ takes the object even when reading fails, so it is tried at most once.
  if (!ref.isIndirect() || !done_.insert(ref.getObjGen()).second) return;
  const QPDFObjGen og = ref.getObjGen();
  try {
    std::string text;
    if (!text_of(og, text)) return;
    // Parsed against q_, so references in it resolve in q.
    QPDFObjectHandle d = QPDFObjectHandle::parse(&q_, text, "object");
    // Arrays are kept only when `arrays` is set, and only dictionaries go into loaded_ for
    // intact().
    if (!d.isDictionary() && !(arrays && d.isArray())) return;
    if (marked_) d.replaceKey(kMark, QPDFObjectHandle::newBool(true));
    // qpdf's entry for the object is made first, so that the replacement is shared with it
    // rather than becoming it: when qpdf puts the file's object back in the entry, `d` still
    // holds what was read here.
    q_.getObject(og);
    q_.replaceObject(og, d);
    read_.push_back(d);
    if (d.isDictionary()) loaded_.push_back(q_.getObject(og));
  } catch (const std::exception&) {
    // qpdf reads it as it always does, or finds what is wrong with it
  }
}

// Returns false for non-indirect objects, objects without stream text, bad tokens, or more than
// `most` tokens. On true, `t` holds every token of the text.
bool LoneObjects::tokens(QPDFObjectHandle ref, size_t most, std::vector<QPDFTokenizer::Token>& t) {
  // What was read already is what qpdf holds; the text may no longer be it.
  if (!ref.isIndirect() || done_.contains(ref.getObjGen())) return false;
  std::string text;
  if (!text_of(ref.getObjGen(), text)) return false;
  auto input = std::make_shared<BufferInputSource>("object", text);
  QPDFTokenizer tokenizer;
  // End of the text then gives tt_eof instead of an error.
  tokenizer.allowEOF();
  t.clear();
  for (;;) {
    QPDFTokenizer::Token k = tokenizer.readToken(input, "object", true);
    if (k.getType() == QPDFTokenizer::tt_eof) return true;
    if (k.getType() == QPDFTokenizer::tt_bad || t.size() >= most) return false;
    t.push_back(std::move(k));
  }
}

namespace {

bool is_name(const QPDFTokenizer::Token& t, const char* name) {
  return t.getType() == QPDFTokenizer::tt_name && t.getValue() == name;
}

// How many times `name` stands in `t` as a name.
int names_of(const std::vector<QPDFTokenizer::Token>& t, const char* name) {
  return static_cast<int>(std::count_if(t.begin(), t.end(), [&](const auto& k) { return is_name(k, name); }));
}

// Whether `t` is one dictionary, its brackets paired.
bool one_dictionary(const std::vector<QPDFTokenizer::Token>& t) {
  if (t.size() < 2 || t.front().getType() != QPDFTokenizer::tt_dict_open ||
      t.back().getType() != QPDFTokenizer::tt_dict_close)
    return false;
  int depth = 0;
  // Array and dictionary brackets are counted together. Reaching depth 0 before the last token
  // means more than one object, as in "<< >> << >>".
  for (size_t i = 0; i < t.size(); ++i) {
    const auto type = t[i].getType();
    if (type == QPDFTokenizer::tt_dict_open || type == QPDFTokenizer::tt_array_open) ++depth;
    if (type == QPDFTokenizer::tt_dict_close || type == QPDFTokenizer::tt_array_close) --depth;
    if (depth < 0 || (depth == 0 && i + 1 < t.size())) return false;
  }
  return depth == 0;
}

}  // namespace

// Accepts "[n g R ...]" or "<< /D [n g R ...] ... >>" with /D the first key and the only /D name.
// Example: "<< /D [12 0 R /Fit] >>" gives page 12 0.
bool LoneObjects::dest_page(QPDFObjectHandle ref, QPDFObjGen& page) {
  constexpr size_t kMaxTokens = 64;
  try {
    std::vector<QPDFTokenizer::Token> t;
    if (!tokens(ref, kMaxTokens, t)) return false;
    size_t i = 0;
    if (!t.empty() && t[0].getType() == QPDFTokenizer::tt_dict_open) {
      if (names_of(t, "/D") != 1 || t.size() < 2 || !is_name(t[1], "/D")) return false;
      i = 2;
    }
    if (t.size() < i + 4 || t[i].getType() != QPDFTokenizer::tt_array_open ||
        t[i + 1].getType() != QPDFTokenizer::tt_integer || t[i + 2].getType() != QPDFTokenizer::tt_integer ||
        t[i + 3].getType() != QPDFTokenizer::tt_word || t[i + 3].getValue() != "R")
      return false;
    const long long number = QUtil::string_to_ll(t[i + 1].getValue().c_str());
    const long long generation = QUtil::string_to_ll(t[i + 2].getValue().c_str());
    // Keeps the number and generation within the range QPDFObjGen holds.
    if (number < 1 || number > INT_MAX || generation < 0 || generation > INT_MAX) return false;
    page = QPDFObjGen(static_cast<int>(number), static_cast<int>(generation));
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool LoneObjects::limits(QPDFObjectHandle ref, std::string& first, std::string& last) {
  constexpr size_t kMaxTokens = 4096;
  try {
    std::vector<QPDFTokenizer::Token> t;
    // The text must be one dictionary with exactly one /Limits, followed by an array of exactly
    // two strings.
    if (!tokens(ref, kMaxTokens, t) || !one_dictionary(t) || names_of(t, "/Limits") != 1) return false;
    const auto at = std::find_if(t.begin(), t.end(), [](const auto& k) { return is_name(k, "/Limits"); });
    const size_t i = static_cast<size_t>(at - t.begin());
    if (t.size() < i + 5 || t[i + 1].getType() != QPDFTokenizer::tt_array_open ||
        t[i + 2].getType() != QPDFTokenizer::tt_string || t[i + 3].getType() != QPDFTokenizer::tt_string ||
        t[i + 4].getType() != QPDFTokenizer::tt_array_close)
      return false;
    first = t[i + 2].getValue();
    last = t[i + 3].getValue();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

const LoneObjects::Stream& LoneObjects::stream(int number) {
  // A miss on a full cache drops every kept stream at once.
  if (streams_.find(number) == streams_.end() && kept_bytes_ > kKeptStreamBytes) {
    streams_.clear();
    kept_bytes_ = 0;
  }
  auto [it, added] = streams_.try_emplace(number);
  Stream& s = it->second;
  // An entry is made even when reading fails, with ok left false. A failed stream is not read
  // again until the cache is dropped.
  if (!added) return s;
  QPDFObjectHandle h = q_.getObjectByID(number, 0);
  if (!h.isStream() || !h.getDict().isDictionaryOfType("/ObjStm")) return s;
  QPDFObjectHandle n = h.getDict().getKey("/N"), first = h.getDict().getKey("/First");
  if (!n.isInteger() || !first.isInteger() || n.getIntValue() < 0 || first.getIntValue() < 0) return s;
  s.data = h.getStreamData(qpdf_dl_specialized);
  if (!s.data) return s;
  const std::string_view data(reinterpret_cast<const char*>(s.data->getBuffer()), s.data->getSize());
  // kept_bytes_ counts decompressed bytes.
  kept_bytes_ += data.size();
  if (!stream_header(data, n.getIntValue(), first.getIntValue(), s.at)) {
    s.at.clear();
    return s;
  }
  for (const auto& [object, start] : s.at) s.starts.push_back(start);
  // The stable sort keeps stream order among equal numbers, which text_of relies on. starts is
  // sorted separately for finding where texts end.
  std::stable_sort(s.at.begin(), s.at.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::sort(s.starts.begin(), s.starts.end());
  s.ok = true;
  return s;
}

namespace {

// Whether `text` names /AP: the name followed by what ends a name.
bool names_ap(std::string_view text) {
  // A match counts at the end of the text, or when a whitespace, delimiter or NUL byte follows it,
  // so "/APx" does not count.
  for (size_t at = text.find("/AP"); at != std::string_view::npos; at = text.find("/AP", at + 3)) {
    if (at + 3 >= text.size()) return true;
    if (std::strchr(" \t\r\n\f()<>[]{}/%", text[at + 3]) || text[at + 3] == 0) return true;
  }
  return false;
}

}  // namespace

bool may_hold_appearances(QPDF& q, const std::vector<uint8_t>& in) {
  // The raw bytes cover top-level objects. Object streams are then searched decompressed.
  if (names_ap({reinterpret_cast<const char*>(in.data()), in.size()})) return true;
  try {
    std::set<int> streams;
    for (const auto& [og, entry] : q.getXRefTable())
      if (entry.getType() == 2) streams.insert(entry.getObjStreamNumber());
    for (const int n : streams) {
      QPDFObjectHandle h = q.getObjectByID(n, 0);
      // Any doubt counts as holding appearances.
      if (!h.isStream()) return true;
      const std::shared_ptr<Buffer> data = h.getStreamData(qpdf_dl_generalized);
      if (!data || names_ap({reinterpret_cast<const char*>(data->getBuffer()), data->getSize()})) return true;
    }
    return false;
  } catch (const std::exception&) {
    return true;  // a stream that does not read is left to the ordinary way
  }
}

}  // namespace quorvel::qpdf_bridge
