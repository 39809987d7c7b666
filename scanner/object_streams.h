// Finds a file's object streams from the names that the scan walks past, decrypts and decodes
// them as readers do, so that the objects packed inside are rated like plainly written ones.
// Private to the scanner.
#pragma once

#include <cstddef>
#include <cstdint>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "scanner/crypt.h"
#include "scanner/filters.h"
#include "scanner/layout.h"
#include "scanner/pdf_value.h"
#include "scanner/scan.h"

namespace quorvel_scan::detail {

// A name of the walk whose meaning depends on the value after it: an open action (whose
// finding is High unless that value only shows a place in the document) or a link (a finding
// only when its text has a dangerous scheme). Values that refer to other objects are judged
// once every object can be looked up.
struct Pending {
  enum class What : std::uint8_t { OpenAction, Uri };
  What what = What::OpenAction;
  std::size_t finding = 0;      // OpenAction: its finding in the same list
  std::uint64_t offset = 0;     // Uri: where its finding would stand
  std::size_t value_at = 0;     // Uri in the plain bytes: just after the name
  std::optional<Value> value;   // as read where the name stands
};

struct Rated {
  std::vector<Finding> findings;
  std::vector<Pending> pending;
  // Links of the plain bytes: where the name starts and where its value may start.
  std::vector<std::pair<std::size_t, std::size_t>> links;
};

// One object as the file defines it, maybe among others of the same number (updates, or an
// offset and a repair that disagree).
struct Definition {
  Value value;
  bool packed = false;  // inside an object stream, so not encrypted on its own
  std::int64_t num = 0;
  std::int64_t gen = 0;
};

class ObjectStreams {
 public:
  ObjectStreams(std::span<const std::uint8_t> input, const InflateLimits& limits, std::string_view password);
  ~ObjectStreams();

  // What the scan's walk over the plain bytes hands over, in ascending order: the '/' of a
  // name "ObjStm" or "First" (either may belong to an object stream's dictionary), and the
  // end of a name "Encrypt" or "ID" (either may be the trailer's).
  void candidate(std::size_t name_start);
  void encrypt_name(std::size_t name_end) { encrypt_names_.push_back(name_end); }
  void id_name(std::size_t name_end) { id_names_.push_back(name_end); }

  // Decodes every object stream found, from the cross-reference data and from the objects
  // that the names lead to, and hands its content, with the offset of its data in the input,
  // to rate. Large files are decoded by a few threads at once, so rate may be called from
  // several threads. Gives the findings of all streams in file order.
  using Rate = std::function<void(std::size_t data, std::span<const std::uint8_t> content, Rated& out)>;
  Rated read_all(const Rate& rate);

  // Every definition of object num found, plain or packed; empty when there is none or a bound
  // stopped the search. Call after read_all.
  const std::vector<Definition>& definitions(std::int64_t num);
  // Some value could not be looked up for a bound: what rests on it is unproven.
  bool values_cut() const { return values_cut_; }
  // The plain object that holds offset p, for the key of the strings in it.
  std::optional<std::pair<std::int64_t, std::int64_t>> object_holding(std::size_t p);
  // The file's encryption, once read_all has looked for it; null when it has none.
  const Security* security() const { return security_.get(); }
  // Takes n bytes from what value reading may cost all together; false once that is spent.
  bool spend(std::size_t n);
  std::size_t value_left() const { return value_left_; }

  // A bound stopped the reading: some packed content was not seen.
  bool exhausted() const { return exhausted_ || budget_.exhausted() || feed_.exhausted(); }
  // Some object stream could not be read: an unknown filter, a reference that leads nowhere,
  // data that does not decode at all, or encryption that the scan cannot open.
  bool unreadable() const { return unreadable_; }
  // Object streams stayed unread only for want of the file's password.
  bool needs_password() const { return needs_password_; }

 private:
  struct Plan;
  struct Worker;
  std::optional<Plan> plan(const ObjectHeader& obj, bool any_stream, bool confirmed);
  const Value* resolve(const Value* v, int depth = 0);
  void build_layout();
  void read_xref();
  // A pass over the bytes that moves forwards only, for positions asked in ascending order.
  struct Pass {
    std::size_t to = 0;
    std::vector<ObjectHeader> found;
  };
  // The header of the object that holds position p, as a reader sees the objects.
  std::optional<ObjectHeader> header_before(std::size_t p, Pass& pass);
  void set_up_security();
  std::size_t data_end(std::size_t data, const Value& dict);
  bool decode(const Plan& p, Worker& w, std::span<const std::uint8_t>& content);
  void keep_table(std::size_t plan, std::span<const std::uint8_t> content);
  void index_packed();
  const std::vector<std::uint8_t>* packed_content(std::size_t plan);

  std::span<const std::uint8_t> input_;
  std::string password_;
  Budget budget_;            // decoded bytes
  Budget feed_;              // input bytes that decoding may still read
  std::size_t search_left_;  // input bytes that the search for "endstream" may still read
  std::size_t parse_left_;   // dictionary bytes that may still be parsed
  std::size_t value_left_;   // bytes that reading values after names may still cost
  std::size_t searched_from_ = 0;
  std::size_t last_object_;
  std::vector<std::size_t> objects_;      // nearest "obj" keywords before the candidates, ascending
  std::vector<std::size_t> name_starts_;  // the candidates themselves
  std::vector<std::size_t> encrypt_names_;
  std::vector<std::size_t> id_names_;
  bool layout_built_ = false;
  std::optional<std::size_t> last_stream_;  // the last "stream" in the file, once looked for
  // With sound cross-reference data, the objects it names, and headers found by passes over
  // the bytes from the objects that hold names of interest; else headers of one pass over all.
  bool xref_sound_ = false;
  std::vector<ObjectHeader> xref_headers_;  // sorted by position
  std::vector<ObjectHeader> headers_;       // by the pass over all bytes, in file order
  Pass names_pass_;                         // for the names that may lead to object streams
  Pass strings_pass_;                       // for the strings to decrypt
  // Where plain objects are defined: by the cross-reference data (rank 0 the newest section's)
  // or by the pass over the bytes (in file order, the last one standing).
  struct Def {
    std::int64_t num;
    std::size_t after;
    std::uint32_t rank;
    bool xref;
  };
  std::vector<Def> defs_;
  bool defs_sorted_ = false;
  std::pair<const Def*, const Def*> defs_of(std::int64_t num);
  std::optional<std::size_t> preferred(std::int64_t num);
  std::vector<std::int64_t> containers_;                              // object streams the xref names
  std::vector<Plan> plans_;
  std::vector<std::string> tables_;  // per plan, the numbers and offsets before its first object
  bool packed_indexed_ = false;
  struct Packed {
    std::int64_t num;
    std::size_t plan;
    std::size_t at;  // in the plan's content
  };
  std::vector<Packed> packed_;  // by number
  std::map<std::size_t, std::vector<std::uint8_t>> contents_;  // decoded again for a lookup
  std::size_t redecoded_ = 0;
  std::map<std::int64_t, std::unique_ptr<Value>> resolved_;
  std::unique_ptr<Security> security_;
  bool security_read_ = false;
  bool exhausted_ = false;
  bool unreadable_ = false;
  bool needs_password_ = false;
  bool values_cut_ = false;
  std::unordered_map<std::int64_t, std::vector<Definition>> definitions_;
};

}  // namespace quorvel_scan::detail
