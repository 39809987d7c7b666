// Writing a large file again after edits of some of its pages without qpdf holding every object
// of it at once (qpdf_lean.cpp). qpdf reads the objects of an object stream all together, and its
// writer reads every object and keeps it: on a manual of thousands of pages that is most of the
// memory an edit costs. Here qpdf reads objects one at a time, the objects the edits did not touch
// are let go once written, and the output is still a whole new file: no earlier revision of an
// edited object, and no object nothing reaches, is in it.
#pragma once

#ifndef QUORVEL_CORE_PRIVATE
#error "private header of the core's PDFium adapter: include core/engine.h instead"
#endif

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "core/pdfium/qpdf_bridge.h"

namespace quorvel::qpdf_bridge {

// `in` followed by every object of its object streams as an object of its own, under a
// cross-reference table that points at those and at the file's own top-level objects, so that
// qpdf reading it reads each object alone; after them `spares` empty streams, numbered from
// `first_spare`, for new_stream(). Only a working copy for reading and editing, never a file to
// keep: the bytes of `in` are still in it. False, and `out` untouched, for a file taken as it is:
// encrypted, repaired by qpdf on opening, with a hybrid trailer, or without object streams.
bool lay_out_objects(const Bytes& in, Bytes& out, int& first_spare, int spares);

// qpdf gives a new object the number after the highest it knows, and to know that it reads every
// object of the file first. While q, opened on laid-out bytes, is registered, new_stream() hands
// out its spare streams and new_indirect() numbers past them; unregistered, or out of spares,
// they make objects as qpdf does.
class SpareObjects {
 public:
  SpareObjects(QPDF& q, int first_spare, int spares);
  ~SpareObjects();
  SpareObjects(const SpareObjects&) = delete;
  SpareObjects& operator=(const SpareObjects&) = delete;

 private:
  QPDF& q_;
};
QPDFObjectHandle new_stream(QPDF* q, const std::string& data = {});
QPDFObjectHandle new_indirect(QPDF& q, QPDFObjectHandle direct);

// What an edit of `edited` pages may have changed in q: those pages, every node and page of the
// tree (`tree`, as q read it), and everything reachable from the edited pages short of other
// pages; their annotations only where `annotations` is set for them (a content edit changes a
// page's list of annotations, never an annotation).
std::set<QPDFObjGen> touched_objects(QPDF& q, const std::vector<QPDFObjectHandle>& edited,
                                     const std::vector<bool>& annotations, const std::vector<QPDFObjectHandle>& tree);

// A whole new file of the objects reachable from q's trailer: those of `touched`, and objects q
// made, as q holds them; the others as `source` (the unencrypted bytes q was opened on) has them,
// read and let go one by one. With `object_streams` the objects that may go into object streams
// do, under a cross-reference stream. The output is read back whole before success.
bool write_lean(QPDF& q, const Bytes& source, const std::set<QPDFObjGen>& touched, bool object_streams,
                Bytes& out);

// Whether every object of `file` reads without qpdf having to repair anything, one object stream
// at a time.
bool reads_cleanly(const Bytes& file);

// The object numbers and the beginnings of their texts in an object stream's data (`count`
// objects, the first at `first`), in the stream's order; false when the header does not read.
bool stream_header(std::string_view data, long long count, long long first, std::vector<std::pair<int, size_t>>& at);

}  // namespace quorvel::qpdf_bridge
