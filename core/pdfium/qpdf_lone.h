// Dictionaries of object streams read one by one from the stream's text, for work that needs
// the pages of a large manual but not the rest of its objects. qpdf_bridge.cpp, qpdf_stamp.cpp.
#pragma once

#ifndef QUORVEL_CORE_PRIVATE
#error "private header of the core's PDFium adapter: include core/engine.h instead"
#endif

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFTokenizer.hh>
#include <qpdf/QPDFXRefEntry.hh>

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace quorvel::qpdf_bridge {

// To resolve one object of an object stream qpdf parses the whole stream, so reaching every page
// of a large manual parses nearly every object of the file. The pages, the nodes above them and
// their resources read alone cost what they hold. qpdf reading such a stream later puts its
// objects back as the file has them: harmless to work that only reads them; work that changes
// them asks for marks, and intact() tells whether they are all still there. What was read alone
// is kept while this lives, and work on the parse ends before this goes: qpdf frees what it puts
// back, and would otherwise free a dictionary that it is walking (for its keys, for a copy).
class LoneObjects {
 public:
  LoneObjects(QPDF& q, bool marked);

  // The page tree from `root` down, with each node's and page's boxes, contents and resources.
  void load_tree(QPDFObjectHandle root);
  // `ref`, when an object stream holds it, read alone: a dictionary, or also an array where
  // nothing is marked. The streams read stay kept until this goes.
  void load_one(QPDFObjectHandle ref) { load(ref, !marked_); }
  // The page that destination `ref` of an object stream leads to, told from its text without
  // reading it as an object, where the text plainly is `[page ...]` or `<< /D [page ...] ... >>`
  // with no other /D in it; false where it is not told so (then it is read whole to know).
  // A manual's range links to thousands of destinations, nearly all on other pages.
  bool dest_page(QPDFObjectHandle ref, QPDFObjGen& page);
  // The /Limits of name tree node `ref` of an object stream, told from its text where it plainly
  // is a dictionary with one /Limits of two strings; false where it is not told so. A node
  // whose limits hold no name asked for need not be read.
  bool limits(QPDFObjectHandle ref, std::string& first, std::string& last);
  // Whether every dictionary read here still is the one read; the marks go either way.
  bool intact();
  // Object streams read ahead of the questions, the last in the file first (where a manual keeps
  // its name tree), until `stop` says so or half of what is kept at once is read. Only small ones,
  // so that `stop` is asked often.
  void read_ahead(const std::function<bool()>& stop);

 private:
  struct Stream {
    bool ok = false;
    std::shared_ptr<Buffer> data;
    std::vector<std::pair<int, size_t>> at;  // object number and where its text begins, by number
    std::vector<size_t> starts;              // every beginning, sorted: an object's text ends at the next
  };

  void load(QPDFObjectHandle ref, bool arrays = false);
  const Stream& stream(int number);
  // The text of `og` in its object stream, or false when no stream of the file holds it.
  bool text_of(QPDFObjGen og, std::string& text);
  // The tokens of `ref`'s text, at most `most`; false when it has no such text, has more, a
  // token that does not read, or was read already.
  bool tokens(QPDFObjectHandle ref, size_t most, std::vector<QPDFTokenizer::Token>& t);

  QPDF& q_;
  bool marked_;
  std::map<QPDFObjGen, QPDFXRefEntry> xref_;
  std::map<int, Stream> streams_;
  size_t kept_bytes_ = 0;
  std::set<QPDFObjGen> done_;
  std::vector<QPDFObjectHandle> loaded_;
  std::vector<QPDFObjectHandle> read_;  // each object as read here, which qpdf's entry shares
};

// Whether `in` may hold an appearance stream (an /AP key): looked for as text in the file and in
// its object streams, so that no object is parsed; a false alarm costs only the ordinary way.
bool may_hold_appearances(QPDF& q, const std::vector<uint8_t>& in);

}  // namespace quorvel::qpdf_bridge
