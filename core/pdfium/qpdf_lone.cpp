// Dictionaries of object streams read one by one (qpdf_lone.h).
#include "core/pdfium/qpdf_lone.h"

#include <qpdf/Buffer.hh>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string_view>

namespace quorvel::qpdf_bridge {

namespace {

constexpr int kMaxTreeDepth = 64;
// Decompressed object streams kept at once; past it they are read again when needed.
constexpr size_t kKeptStreamBytes = size_t{64} << 20;
constexpr const char* kMark = "/QvLone";

}  // namespace

LoneObjects::LoneObjects(QPDF& q, bool marked) : q_(q), marked_(marked), xref_(q.getXRefTable()) {}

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
  streams_.clear();
  kept_bytes_ = 0;
}

bool LoneObjects::intact() {
  bool all = true;
  for (QPDFObjectHandle d : loaded_) {
    all = all && d.isDictionary() && (!marked_ || d.hasKey(kMark));
    if (marked_ && d.isDictionary()) d.removeKey(kMark);
  }
  loaded_.clear();
  return all;
}

void LoneObjects::load(QPDFObjectHandle ref, bool arrays) {
  if (!ref.isIndirect() || !done_.insert(ref.getObjGen()).second) return;
  const QPDFObjGen og = ref.getObjGen();
  const auto entry = xref_.find(og);
  if (entry == xref_.end() || entry->second.getType() != 2) return;
  try {
    const Stream& s = stream(entry->second.getObjStreamNumber());
    const auto at = s.at.find(og.getObj());
    if (!s.ok || at == s.at.end()) return;
    const auto next = std::upper_bound(s.starts.begin(), s.starts.end(), at->second);
    const size_t end = next == s.starts.end() ? s.data.size() : *next;
    QPDFObjectHandle d = QPDFObjectHandle::parse(&q_, s.data.substr(at->second, end - at->second), "object");
    if (!d.isDictionary() && !(arrays && d.isArray())) return;
    if (marked_) d.replaceKey(kMark, QPDFObjectHandle::newBool(true));
    q_.replaceObject(og, d);
    if (d.isDictionary()) loaded_.push_back(q_.getObject(og));
  } catch (const std::exception&) {
    // qpdf reads it as it always does, or finds what is wrong with it
  }
}

const LoneObjects::Stream& LoneObjects::stream(int number) {
  if (streams_.find(number) == streams_.end() && kept_bytes_ > kKeptStreamBytes) {
    streams_.clear();
    kept_bytes_ = 0;
  }
  auto [it, added] = streams_.try_emplace(number);
  Stream& s = it->second;
  if (!added) return s;
  QPDFObjectHandle h = q_.getObjectByID(number, 0);
  if (!h.isStream() || !h.getDict().isDictionaryOfType("/ObjStm")) return s;
  QPDFObjectHandle n = h.getDict().getKey("/N"), first = h.getDict().getKey("/First");
  if (!n.isInteger() || !first.isInteger() || n.getIntValue() < 0 || first.getIntValue() < 0) return s;
  const std::shared_ptr<Buffer> data = h.getStreamData(qpdf_dl_specialized);
  if (!data) return s;
  s.data.assign(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
  kept_bytes_ += s.data.size();
  const size_t header = static_cast<size_t>(first.getIntValue());
  if (header > s.data.size() || static_cast<unsigned long long>(n.getIntValue()) > header) return s;
  size_t i = 0;
  const auto number_at = [&](long long& v) {
    while (i < header && std::strchr(" \t\r\n\f", s.data[i]) && s.data[i]) ++i;
    if (i >= header || s.data[i] < '0' || s.data[i] > '9') return false;
    v = 0;
    for (; i < header && s.data[i] >= '0' && s.data[i] <= '9'; ++i) {
      v = v * 10 + (s.data[i] - '0');
      if (v > INT_MAX) return false;
    }
    return true;
  };
  for (long long k = 0; k < n.getIntValue(); ++k) {
    long long num = 0, offset = 0;
    if (!number_at(num) || !number_at(offset) || header + static_cast<size_t>(offset) > s.data.size()) return s;
    s.at[static_cast<int>(num)] = header + static_cast<size_t>(offset);
    s.starts.push_back(header + static_cast<size_t>(offset));
  }
  std::sort(s.starts.begin(), s.starts.end());
  s.ok = true;
  return s;
}

namespace {

// Whether `text` names /AP: the name followed by what ends a name.
bool names_ap(std::string_view text) {
  for (size_t at = text.find("/AP"); at != std::string_view::npos; at = text.find("/AP", at + 3)) {
    if (at + 3 >= text.size()) return true;
    if (std::strchr(" \t\r\n\f()<>[]{}/%", text[at + 3]) || text[at + 3] == 0) return true;
  }
  return false;
}

}  // namespace

bool may_hold_appearances(QPDF& q, const std::vector<uint8_t>& in) {
  if (names_ap({reinterpret_cast<const char*>(in.data()), in.size()})) return true;
  try {
    std::set<int> streams;
    for (const auto& [og, entry] : q.getXRefTable())
      if (entry.getType() == 2) streams.insert(entry.getObjStreamNumber());
    for (const int n : streams) {
      QPDFObjectHandle h = q.getObjectByID(n, 0);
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
