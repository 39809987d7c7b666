// qpdf plumbing shared by the sources that work through qpdf (qpdf_bridge.cpp, qpdf_rewrite.cpp)
// and by nothing else.
#pragma once

#ifndef QUORVEL_CORE_PRIVATE
#error "private header of the core's PDFium adapter: include core/engine.h instead"
#endif

#include <qpdf/QPDF.hh>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>
#include <string>
#include <string_view>
#include <utility>

#include "core/pdfium/failure_note.h"
#include "core/pdfium/qpdf_bridge.h"

namespace quorvel::qpdf_bridge {

// Opens silently. The buffer must outlive `q`: qpdf reads stream data from it until the output
// is written.
void open(QPDF& q, const char* data, size_t size, std::string_view password);
void open(QPDF& q, const Bytes& in, std::string_view password);

// Whether q's encryption is RC4 (V 2 or 3) without a usable /Length: qpdf read it with a key
// length of its own choosing (128 bits), which other readers do not share.
bool key_length_unstated(QPDF& q);
// Writes that length into q's encryption dictionary, so that a copy keeping q's encryption says
// the length its key has; without it qpdf would write a length of nothing.
void state_key_length(QPDF& q);

// A new document written from the pages of `take_encryption_from` keeps that file's
// encryption, and its version so that the features its pages use stay allowed; without one the
// writer keeps q's own. `streams` says where the objects go (qpdf_o_preserve: where q read them);
// compressed streams are copied as stored.
bool write(QPDF& q, QPDF* take_encryption_from, Bytes& out, qpdf_object_stream_e streams = qpdf_o_preserve);
// The object streams of an output whose objects all go into streams when `object_streams` is set.
inline qpdf_object_stream_e streams_for(bool object_streams) {
  return object_streams ? qpdf_o_generate : qpdf_o_preserve;
}

// Output that keeps stream data as it is stored: the work stays proportional to the input and
// no filter runs on hostile data. The input's encryption is kept (qpdf_recover.cpp).
bool write_preserving(QPDF& q, Bytes& out);

// Frees a document's objects on a thread of its own: on a large manual that takes as long as
// reading it did, and nothing waits for it. `then` (documents q copied from) go after it, on
// the same thread.
void release_later(std::unique_ptr<QPDF> q, std::vector<std::unique_ptr<QPDF>> then = {});

// A document released that way when the scope that reads it ends; declared before the
// handles into it, so that they go first.
struct LaterQPDF {
  std::unique_ptr<QPDF> q = std::make_unique<QPDF>();
  std::vector<std::unique_ptr<QPDF>> sources;  // what q copied from
  ~LaterQPDF() { release_later(std::move(q), std::move(sources)); }
  QPDF& operator*() { return *q; }
  QPDF& source() { return *sources.emplace_back(std::make_unique<QPDF>()); }
};

// Every qpdf failure (damaged input, wrong password, allocation) ends here as false, its cause
// noted for the operation; `out` is touched only on success.
template <typename Work>
bool guarded(Bytes& out, Work&& work) {
  try {
    Bytes result;
    if (!work(result)) return false;
    out.swap(result);
    return true;
  } catch (const std::exception& e) {
    pdfium::note_failure(e);
    return false;
  } catch (...) {
    pdfium::note_failure(Failure::Kind::Other);
    return false;
  }
}

// A cross-reference table for `entries` (by object number; `place` gives an entry's offset and
// generation), with the free head entry and a section for each run of consecutive numbers.
template <typename Entries, typename Place>
std::string xref_table(const Entries& entries, Place place) {
  const auto padded = [](long long v, size_t width) {
    std::string t = std::to_string(v);
    t.insert(0, width - std::min(width, t.size()), '0');
    return t;
  };
  std::string s = "xref\n0 1\n0000000000 65535 f \n";
  for (auto it = entries.begin(); it != entries.end();) {
    auto end = it;
    int count = 0;
    while (end != entries.end() && end->first == it->first + count) ++end, ++count;
    s += std::to_string(it->first) + ' ' + std::to_string(count) + '\n';
    for (; it != end; ++it) {
      const std::pair<long long, int> at = place(it->second);
      s += padded(at.first, 10) + ' ' + padded(at.second, 5) + " n \n";
    }
  }
  return s;
}

}  // namespace quorvel::qpdf_bridge
