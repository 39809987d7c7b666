#include "scanner/object_streams.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <limits>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_set>

#include "scanner/syntax.h"

namespace quorvel_scan::detail {

namespace {

constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
constexpr std::string_view kEndstream = "endstream";

std::size_t saturating_mul(std::size_t a, std::size_t b) {
  if (a != 0 && b > std::numeric_limits<std::size_t>::max() / a) return std::numeric_limits<std::size_t>::max();
  return a * b;
}

std::size_t inflate_allowance(const InflateLimits& limits, std::size_t input) {
  const std::size_t by_size = std::max(limits.floor, saturating_mul(limits.max_ratio, input));
  return std::min(limits.max_total, by_size);
}

std::optional<Filter> filter_named(std::string_view n) {
  if (n == "FlateDecode" || n == "Fl") return Filter::Flate;
  if (n == "LZWDecode" || n == "LZW") return Filter::Lzw;
  if (n == "ASCIIHexDecode" || n == "AHx") return Filter::AsciiHex;
  if (n == "ASCII85Decode" || n == "A85") return Filter::Ascii85;
  if (n == "RunLengthDecode" || n == "RL") return Filter::RunLength;
  return std::nullopt;
}

}  // namespace

struct ObjectStreams::Plan {
  std::size_t data = 0;
  std::size_t end = 0;  // where the data ends by its /Length or its "endstream"
  std::int64_t num = 0;
  std::int64_t gen = 0;
  std::vector<std::pair<Filter, Predictor>> filters;
  Cipher cipher = Cipher::None;
  std::size_t first = 0;  // where the packed objects start, after their table
  std::int64_t count = 0;
  Value dict;
};

ObjectStreams::ObjectStreams(std::span<const std::uint8_t> input, const InflateLimits& limits,
                             std::string_view password)
    : input_(input),
      password_(password),
      budget_(inflate_allowance(limits, input.size())),
      // Object streams of a sound file lie apart, so neither their dictionaries nor their data
      // add up to more than the file: beyond that the same bytes are being read again.
      feed_(input.size()),
      search_left_(input.size()),
      parse_left_(input.size()),
      // Names whose values are read may stand anywhere; their values together read no more than
      // the file, with room for a small one.
      value_left_(std::max<std::size_t>(input.size(), std::size_t{1} << 20)),
      last_object_(kNone) {}

ObjectStreams::~ObjectStreams() = default;

void ObjectStreams::candidate(std::size_t name_start) {
  // Backwards from the name to the "obj" that opens its object, but never below where the
  // previous search began, which keeps all searches together linear; below that point the
  // answer is the previous one.
  const std::uint8_t* d = input_.data();
  std::size_t hi = name_start;
  while (hi > searched_from_) {
    const void* hit = memrchr(d + searched_from_, 'j', hi - searched_from_);
    if (!hit) break;
    const std::size_t j = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - d);
    if (j >= 2 && is_obj_keyword(input_, j - 2)) {
      last_object_ = j - 2;
      break;
    }
    hi = j;
  }
  searched_from_ = name_start;
  name_starts_.push_back(name_start);
  if (last_object_ != kNone && (objects_.empty() || objects_.back() != last_object_)) objects_.push_back(last_object_);
}

// What one thread decodes with.
struct ObjectStreams::Worker {
  explicit Worker(Budget& budget) : sinks{Sink(budget), Sink(budget)} {}
  Sink sinks[2];  // the stages of a chain take turns
  Inflater inflater;
  std::vector<std::uint8_t> plain;  // decrypted data
  bool unreadable = false;
};

void ObjectStreams::build_layout() {
  if (layout_built_) return;
  layout_built_ = true;
  read_xref();
  std::sort(xref_headers_.begin(), xref_headers_.end(),
            [](const ObjectHeader& a, const ObjectHeader& b) { return a.after < b.after; });
  xref_headers_.erase(std::unique(xref_headers_.begin(), xref_headers_.end(),
                                  [](const ObjectHeader& a, const ObjectHeader& b) { return a.after == b.after; }),
                      xref_headers_.end());
  if (xref_sound_) {
    std::sort(defs_.begin(), defs_.end(), [](const Def& a, const Def& b) {
      return a.num < b.num || (a.num == b.num && a.rank < b.rank);
    });
    defs_sorted_ = true;
    return;
  }
  // Without sound cross-reference data readers rebuild it from every object they find.
  lex_objects(input_, 0, input_.size(), headers_);
  for (const ObjectHeader& h : headers_) defs_.push_back({h.num, h.after, 0, false});
  std::sort(defs_.begin(), defs_.end(), [](const Def& a, const Def& b) {
    return a.num < b.num || (a.num == b.num && (a.xref > b.xref || (a.xref == b.xref && a.rank < b.rank)));
  });
  defs_sorted_ = true;
}

std::pair<const ObjectStreams::Def*, const ObjectStreams::Def*> ObjectStreams::defs_of(std::int64_t num) {
  if (!defs_sorted_) return {nullptr, nullptr};
  const auto [lo, hi] = std::equal_range(defs_.begin(), defs_.end(), Def{num, 0, 0, false},
                                         [](const Def& a, const Def& b) { return a.num < b.num; });
  return {defs_.data() + (lo - defs_.begin()), defs_.data() + (hi - defs_.begin())};
}

std::optional<std::size_t> ObjectStreams::preferred(std::int64_t num) {
  const auto [lo, hi] = defs_of(num);
  if (lo == hi) return std::nullopt;
  // The newest section of the cross-reference data, else the last definition in the file, as
  // after an incremental update.
  if (lo->xref) return lo->after;
  std::size_t last = lo->after;
  for (const Def* d = lo; d != hi; ++d) last = std::max(last, d->after);
  return last;
}

std::optional<ObjectHeader> ObjectStreams::header_before(std::size_t p, Pass& pass) {
  build_layout();
  const auto before = [p](const std::vector<ObjectHeader>& v) -> std::optional<ObjectHeader> {
    const auto it = std::upper_bound(v.begin(), v.end(), p, [](std::size_t x, const ObjectHeader& h) { return x < h.after; });
    if (it == v.begin()) return std::nullopt;
    return *std::prev(it);
  };
  if (!xref_sound_) return before(headers_);
  // From the object that the cross-reference data puts there, over its strings and comments,
  // up to p; no byte is passed twice.
  const auto start = before(xref_headers_);
  if (start && pass.to < start->at) pass.to = start->at;
  if (pass.to <= p) pass.to = lex_objects(input_, pass.to, p + 1, pass.found);
  return before(pass.found);
}

void ObjectStreams::read_xref() {
  auto first = startxref(input_);
  if (!first) return;
  bool sound = true;
  bool any = false;
  std::vector<std::size_t> queue{*first};
  std::vector<std::size_t> seen;
  std::uint32_t rank = 0;
  std::vector<std::pair<std::int64_t, std::size_t>> entries;
  const auto add = [&](std::int64_t num, std::size_t offset) {
    const auto h = header_at(input_, offset);
    if (!h || h->num != num) {
      sound = false;  // readers rebuild the data from the objects they find
      return;
    }
    xref_headers_.push_back(*h);
    defs_.push_back({num, h->after, rank++, true});
  };
  // Sections chain by /Prev (and /XRefStm in a table's trailer); a loop or a long chain is cut.
  constexpr std::size_t kMaxSections = 4096;
  while (!queue.empty() && seen.size() < kMaxSections) {
    const std::size_t at = queue.back();
    queue.pop_back();
    if (at >= input_.size() || std::find(seen.begin(), seen.end(), at) != seen.end()) continue;
    seen.push_back(at);
    const auto follow = [&](const Value& dict) {
      for (const char* key : {"XRefStm", "Prev"}) {
        const Value* v = dict.get(key);
        if (v && v->is(Value::Type::Integer) && v->integer >= 0 && static_cast<std::uint64_t>(v->integer) < input_.size())
          queue.push_back(static_cast<std::size_t>(v->integer));
      }
    };
    entries.clear();
    if (const auto end = read_xref_table(input_, at, entries)) {
      any = true;
      for (const auto& [num, offset] : entries) add(num, offset);
      const std::size_t limit = *end + std::min(parse_left_, input_.size() - *end);
      Parser ps(input_.first(limit), *end);
      if (ps.keyword("trailer")) {
        const auto trailer = ps.object();
        parse_left_ -= ps.position() - *end;
        if (trailer && trailer->is(Value::Type::Dict)) follow(*trailer);
      }
      continue;
    }
    const bool sound_before = sound;
    sound = false;  // until the section reads
    const auto h = header_at(input_, at);
    if (!h) continue;
    auto p = plan(*h, true, false);
    if (!p) continue;
    const Value* type = p->dict.get("Type");
    const Value* w = p->dict.get("W");
    if (!type || !type->is_name("XRef") || !w || !w->is(Value::Type::Array) || w->items.size() < 3) continue;
    follow(p->dict);
    Worker worker(budget_);
    std::span<const std::uint8_t> content;
    if (!decode(*p, worker, content)) continue;
    sound = sound_before;
    any = true;
    xref_headers_.push_back(*h);
    int widths[3];
    bool ok = true;
    for (int k = 0; k < 3; ++k) {
      const Value& x = w->items[static_cast<std::size_t>(k)];
      ok = ok && x.is(Value::Type::Integer) && x.integer >= 0 && x.integer <= 8;
      widths[k] = ok ? static_cast<int>(x.integer) : 0;
    }
    const std::size_t row = static_cast<std::size_t>(widths[0] + widths[1] + widths[2]);
    if (!ok || row == 0) continue;
    std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
    const Value* index = p->dict.get("Index");
    if (index && index->is(Value::Type::Array)) {
      for (std::size_t k = 0; k + 1 < index->items.size(); k += 2) {
        const Value& a = index->items[k];
        const Value& b = index->items[k + 1];
        if (a.is(Value::Type::Integer) && b.is(Value::Type::Integer)) ranges.emplace_back(a.integer, b.integer);
      }
    } else if (const Value* size = p->dict.get("Size"); size && size->is(Value::Type::Integer)) {
      ranges.emplace_back(0, size->integer);
    }
    std::size_t pos = 0;
    for (const auto& [start, count] : ranges) {
      for (std::int64_t k = 0; k < count && content.size() - pos >= row; ++k, pos += row) {
        std::uint64_t f[3] = {widths[0] == 0 ? 1u : 0u, 0, 0};
        std::size_t q = pos;
        for (int c = 0; c < 3; ++c) {
          if (widths[c] == 0) continue;
          f[c] = 0;
          for (int b = 0; b < widths[c]; ++b) f[c] = (f[c] << 8) | content[q++];
        }
        if (f[0] == 1 && f[1] < input_.size()) {
          add(start + k, static_cast<std::size_t>(f[1]));
        } else if (f[0] == 2 && f[1] < (std::uint64_t{1} << 40)) {
          const auto c = static_cast<std::int64_t>(f[1]);
          if (containers_.empty() || containers_.back() != c) containers_.push_back(c);
        }
      }
    }
  }
  std::sort(containers_.begin(), containers_.end());
  containers_.erase(std::unique(containers_.begin(), containers_.end()), containers_.end());
  xref_sound_ = sound && any && queue.empty();
}

const Value* ObjectStreams::resolve(const Value* v, int depth) {
  while (v && v->is(Value::Type::Ref)) {
    if (++depth > 8) return nullptr;
    const std::int64_t num = v->integer;
    if (const auto it = resolved_.find(num); it != resolved_.end()) {
      v = it->second.get();
      continue;
    }
    build_layout();
    const auto at = preferred(num);
    if (!at) return nullptr;  // nowhere, or packed in another object stream
    const std::size_t from = *at;
    const std::size_t limit = from + std::min(parse_left_, input_.size() - from);
    Parser ps(input_.first(limit), from);
    auto value = ps.object();
    parse_left_ -= ps.position() - from;
    if (!value) {
      if (ps.too_deep() || (ps.position() >= limit && limit < input_.size())) exhausted_ = true;
      return nullptr;
    }
    v = resolved_.emplace(num, std::make_unique<Value>(std::move(*value))).first->second.get();
  }
  return v;
}

void ObjectStreams::set_up_security() {
  if (security_read_) return;
  security_read_ = true;
  const auto parse_at = [&](std::size_t from) -> std::optional<Value> {
    const std::size_t limit = from + std::min(parse_left_, input_.size() - from);
    Parser ps(input_.first(limit), from);
    auto value = ps.object();
    parse_left_ -= ps.position() - from;
    return value;
  };
  // The newest trailer stands last.
  std::optional<Value> direct;
  const Value* dict = nullptr;
  for (auto it = encrypt_names_.rbegin(); it != encrypt_names_.rend() && !dict; ++it) {
    direct = parse_at(*it);
    if (!direct) continue;
    const Value* v = resolve(&*direct);
    // An encryption dictionary names its handler and its version; a name "Encrypt" that
    // leads to anything else is text that happens to hold it.
    if (v && v->is(Value::Type::Dict) && v->get("Filter") && v->get("Filter")->is(Value::Type::Name) &&
        (v->get("V") || v->get("R")))
      dict = v;
  }
  if (!dict) return;
  std::string id0;
  for (auto it = id_names_.rbegin(); it != id_names_.rend(); ++it) {
    const auto id = parse_at(*it);
    if (id && id->is(Value::Type::Array) && !id->items.empty() && id->items[0].is(Value::Type::String)) {
      id0 = id->items[0].text;
      break;
    }
  }
  security_ = std::make_unique<Security>(*dict, id0, password_);
}

std::size_t ObjectStreams::data_end(std::size_t data, const Value& dict) {
  const std::size_t n = input_.size();
  const Value* length = dict.get("Length");
  if (length && length->is(Value::Type::Integer) && length->integer >= 0 &&
      static_cast<std::uint64_t>(length->integer) <= n - data) {
    std::size_t q = data + static_cast<std::size_t>(length->integer);
    const std::size_t end = q;
    while (q < n && is_pdf_white(input_[q])) ++q;
    if (n - q >= kEndstream.size() && std::memcmp(input_.data() + q, kEndstream.data(), kEndstream.size()) == 0)
      return end;
  }
  // A /Length that is indirect or wrong: the data runs to the keyword, less its end of line.
  const std::size_t span = std::min(n - data, search_left_);
  const void* hit = memmem(input_.data() + data, span, kEndstream.data(), kEndstream.size());
  if (!hit) {
    search_left_ -= span;
    if (span < n - data) exhausted_ = true;
    return data + span;
  }
  std::size_t e = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - input_.data());
  search_left_ -= e - data;
  if (e > data && input_[e - 1] == '\n') --e;
  if (e > data && input_[e - 1] == '\r') --e;
  return e;
}

std::optional<ObjectStreams::Plan> ObjectStreams::plan(const ObjectHeader& obj, bool xref, bool confirmed) {
  const std::size_t from = obj.after;
  if (from > input_.size()) return std::nullopt;
  const std::size_t limit = from + std::min(parse_left_, input_.size() - from);
  Parser ps(input_.first(limit), from);
  auto dict = ps.object();
  const bool stream = dict && dict->is(Value::Type::Dict) && ps.keyword("stream");
  parse_left_ -= ps.position() - from;
  if (!stream) {
    if (ps.too_deep()) unreadable_ = true;  // deeper than any reader goes: it proves nothing
    if (!dict && ps.position() >= limit && limit < input_.size()) exhausted_ = true;
    // The dictionary of an object that holds what an object stream's has, which the scan
    // cannot read to its end: nothing proves that no reader takes it for one.
    // A dictionary cut off by the end of the file hides nothing unless stream data may follow.
    if (!dict && confirmed && ps.position() >= input_.size()) {
      if (!last_stream_) {
        const std::string_view all(reinterpret_cast<const char*>(input_.data()), input_.size());
        const std::size_t at = all.rfind("stream");
        last_stream_ = at == std::string_view::npos ? 0 : at;
      }
      if (*last_stream_ > from) unreadable_ = true;
    }
    return std::nullopt;
  }
  // What readers take for an object stream: its type says so, or it has what one needs.
  const Value* type = dict->get("Type");
  if (!xref && !(type && type->is_name("ObjStm")) && !(dict->get("First") && dict->get("N"))) return std::nullopt;

  Plan p;
  // The data follows the end of line after the keyword (CR LF, LF, or a lone CR).
  std::size_t q = ps.position();
  while (q < input_.size() && input_[q] == ' ') ++q;
  if (q < input_.size() && input_[q] == '\r') ++q;
  if (q < input_.size() && input_[q] == '\n') ++q;
  p.data = q;
  p.num = obj.num;
  p.gen = obj.gen;
  if (const Value* first = dict->get("First"); first && first->is(Value::Type::Integer) && first->integer >= 0)
    p.first = static_cast<std::size_t>(std::min<std::int64_t>(first->integer, std::int64_t{1} << 40));
  if (const Value* count = dict->get("N"); count && count->is(Value::Type::Integer) && count->integer >= 0)
    p.count = count->integer;

  const auto fail = [&]() -> std::optional<Plan> {
    unreadable_ = true;
    return std::nullopt;
  };
  // /Filter and /DecodeParms: one value or an array of them, any of them by reference.
  const auto each = [&](std::string_view key, std::vector<const Value*>& out) {
    const Value* v = resolve(dict->get(key));
    if (dict->get(key) && !v) return false;
    if (v && v->is(Value::Type::Array)) {
      for (const Value& item : v->items) out.push_back(resolve(&item));
    } else if (v && !v->is(Value::Type::Null)) {
      out.push_back(v);
    }
    return true;
  };
  std::vector<const Value*> names;
  std::vector<const Value*> parms;
  if (!each("Filter", names) || !each("DecodeParms", parms)) return fail();

  std::optional<std::string> crypt_filter;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const Value* name = names[i];
    if (!name || !name->is(Value::Type::Name)) return fail();
    const Value* d = i < parms.size() ? parms[i] : nullptr;
    if (d && !d->is(Value::Type::Dict)) d = nullptr;
    const auto number = [&](std::string_view key, std::int64_t fallback, std::int64_t lo, std::int64_t hi) {
      const Value* v = d ? resolve(d->get(key)) : nullptr;
      if (!v || !v->is(Value::Type::Integer)) return fallback;
      return std::clamp(v->integer, lo, hi);
    };
    if (name->text == "Crypt") {
      if (i != 0) return fail();  // a crypt filter comes first or not at all
      const Value* n = d ? resolve(d->get("Name")) : nullptr;
      crypt_filter = n && n->is(Value::Type::Name) ? n->text : "Identity";
      continue;
    }
    const auto f = filter_named(name->text);
    if (!f) return fail();
    Predictor pr;
    pr.predictor = static_cast<int>(number("Predictor", 1, -1, 1000));
    pr.colors = static_cast<int>(number("Colors", 1, -1, 1000));
    pr.bits = static_cast<int>(number("BitsPerComponent", 8, -1, 1000));
    pr.columns = number("Columns", 1, -1, std::int64_t{1} << 40);
    pr.early_change = static_cast<int>(number("EarlyChange", 1, 0, 1));
    if (*f != Filter::Flate && *f != Filter::Lzw) pr.predictor = 1;
    p.filters.emplace_back(*f, pr);
  }

  if (security_ && !xref) {
    const auto cipher = crypt_filter ? security_->named(*crypt_filter) : security_->stream_cipher();
    if (!cipher) return fail();
    if (*cipher != Cipher::None && security_->state() != Security::State::Open) {
      if (security_->state() == Security::State::NeedsPassword) needs_password_ = true;
      return fail();
    }
    p.cipher = *cipher;
  } else if (crypt_filter && *crypt_filter != "Identity") {
    return fail();
  }
  const bool flate_first = !p.filters.empty() && p.filters[0].first == Filter::Flate;
  // Zlib data ends itself: it is read to its own end, whatever /Length claims.
  p.end = (p.cipher == Cipher::None && flate_first) ? input_.size() : data_end(p.data, *dict);
  p.dict = std::move(*dict);
  return p;
}


bool ObjectStreams::decode(const Plan& p, Worker& w, std::span<const std::uint8_t>& content) {
  if (p.data >= input_.size()) return false;
  std::span<const std::uint8_t> cur = input_.subspan(p.data, p.end - p.data);
  if (p.cipher != Cipher::None) {
    if (feed_.take_up_to(cur.size()) < cur.size()) {
      feed_.exhaust();
      return false;
    }
    w.plain.clear();
    if (!security_->decrypt(p.cipher, p.num, p.gen, cur, w.plain)) {
      w.unreadable = true;
      return false;
    }
    cur = w.plain;
  }
  bool from_input = p.cipher == Cipher::None;
  for (std::size_t i = 0; i < p.filters.size(); ++i) {
    Sink& sink = w.sinks[i % 2];
    sink.reset();
    std::size_t consumed = 0;
    const Outcome outcome =
        quorvel_scan::detail::decode(p.filters[i].first, p.filters[i].second, cur, sink, w.inflater, consumed);
    if (from_input && feed_.take_up_to(consumed) < consumed) {
      feed_.exhaust();  // the same stored bytes read over and over
      return false;
    }
    from_input = false;
    if (sink.over()) {
      // What decoded before the bound is rated all the same; the report says it is incomplete.
      if (i + 1 != p.filters.size()) return false;
      content = sink.bytes();
      return true;
    }
    if (outcome == Outcome::Failed || !unpredict(p.filters[i].second, sink)) {
      w.unreadable = true;
      return false;
    }
    cur = sink.bytes();
  }
  content = cur;
  return true;
}

void ObjectStreams::keep_table(std::size_t plan, std::span<const std::uint8_t> content) {
  // Only the table: the objects are decoded again in the rare case that one is looked up.
  const std::size_t n = std::min(plans_[plan].first, content.size());
  tables_[plan].assign(reinterpret_cast<const char*>(content.data()), n);
}

void ObjectStreams::index_packed() {
  if (packed_indexed_) return;
  packed_indexed_ = true;
  for (std::size_t plan = 0; plan < tables_.size(); ++plan) {
    const Plan& p = plans_[plan];
    const std::string& table = tables_[plan];
    // Pairs of unsigned numbers between white space and comments.
    std::size_t i = 0;
    const auto number = [&]() -> std::optional<std::int64_t> {
      while (i < table.size() && (is_pdf_white(static_cast<std::uint8_t>(table[i])) || table[i] == '%')) {
        if (table[i] == '%') {
          while (i < table.size() && table[i] != '\r' && table[i] != '\n') ++i;
        } else {
          ++i;
        }
      }
      const std::size_t start = i;
      std::int64_t v = 0;
      while (i < table.size() && table[i] >= '0' && table[i] <= '9' && i - start < 15) v = v * 10 + (table[i++] - '0');
      if (i == start || (i < table.size() && !kDelimiter[static_cast<std::uint8_t>(table[i])])) return std::nullopt;
      return v;
    };
    for (std::int64_t k = 0; k < p.count; ++k) {
      const auto num = number();
      const auto off = number();
      if (!num || !off) break;
      packed_.push_back({*num, plan, static_cast<std::size_t>(*off) + p.first});
    }
  }
  // No stable sort: one that cannot have its buffer goes on without, hiding a failed allocation.
  std::sort(packed_.begin(), packed_.end(), [](const Packed& a, const Packed& b) {
    return a.num < b.num || (a.num == b.num && (a.plan < b.plan || (a.plan == b.plan && a.at < b.at)));
  });
}

const std::vector<std::uint8_t>* ObjectStreams::packed_content(std::size_t plan) {
  if (const auto it = contents_.find(plan); it != contents_.end()) return &it->second;
  // Decoded once more for a lookup, which few values need; a file that needs many is cut off.
  constexpr std::size_t kMaxRedecoded = 64;
  if (redecoded_ >= kMaxRedecoded) {
    values_cut_ = true;
    return nullptr;
  }
  ++redecoded_;
  Worker w(budget_);
  std::span<const std::uint8_t> content;
  if (!decode(plans_[plan], w, content)) return nullptr;
  return &contents_.emplace(plan, std::vector<std::uint8_t>(content.begin(), content.end())).first->second;
}

bool ObjectStreams::spend(std::size_t n) {
  if (n > value_left_ || (n > 0 && n == value_left_)) {
    value_left_ = 0;
    values_cut_ = true;
    return false;
  }
  value_left_ -= n;
  return true;
}

const std::vector<Definition>& ObjectStreams::definitions(std::int64_t num) {
  if (const auto it = definitions_.find(num); it != definitions_.end()) return it->second;
  std::vector<Definition>& out = definitions_[num];
  build_layout();
  std::vector<std::size_t> seen;
  const auto [lo, hi] = defs_of(num);
  for (const Def* def = lo; def != hi; ++def) {
    const std::size_t from = def->after;
    if (std::find(seen.begin(), seen.end(), from) != seen.end()) continue;
    seen.push_back(from);
    const std::size_t limit = from + std::min(value_left_, input_.size() - from);
    Parser ps(input_.first(limit), from);
    auto value = ps.object();
    spend(ps.position() - from);
    if (!value) continue;
    std::int64_t gen = 0;
    if (const auto holder = object_holding(from)) gen = holder->second;
    out.push_back({std::move(*value), false, num, gen});
  }
  index_packed();
  const auto [first, last] = std::equal_range(packed_.begin(), packed_.end(), Packed{num, 0, 0},
                                              [](const Packed& a, const Packed& b) { return a.num < b.num; });
  for (auto it = first; it != last; ++it) {
    const std::size_t plan = it->plan;
    const std::size_t at = it->at;
    const std::vector<std::uint8_t>* content = packed_content(plan);
    if (!content) continue;
    const std::span<const std::uint8_t> c(*content);
    if (at >= c.size()) continue;
    const std::size_t limit = at + std::min(value_left_, c.size() - at);
    Parser ps(c.first(limit), at);
    auto value = ps.object();
    spend(ps.position() - at);
    if (value) out.push_back({std::move(*value), true, num, 0});
  }
  return out;
}

std::optional<std::pair<std::int64_t, std::int64_t>> ObjectStreams::object_holding(std::size_t p) {
  const auto h = header_before(p, strings_pass_);
  if (!h) return std::nullopt;
  return std::make_pair(h->num, h->gen);
}

Rated ObjectStreams::read_all(const Rate& rate) {
  Rated found;
  if (!encrypt_names_.empty()) set_up_security();
  if (objects_.empty() && name_starts_.empty()) return found;
  build_layout();
  // Every object that may be an object stream, seen either way; where the ways disagree, all
  // of them are read.
  struct Candidate {
    ObjectHeader header;
    bool confirmed;
  };
  std::vector<Candidate> candidates;
  for (const std::size_t obj : objects_) {
    ObjectHeader h;
    h.after = obj + 3;
    if (const auto nums = object_numbers(input_, obj)) {
      h.num = nums->first;
      h.gen = nums->second;
    }
    candidates.push_back({h, false});
  }
  for (const std::size_t name : name_starts_) {
    if (const auto h = header_before(name, names_pass_)) candidates.push_back({*h, true});
  }
  for (const std::int64_t c : containers_) {
    const auto [lo, hi] = defs_of(c);
    for (const Def* def = lo; def != hi; ++def) {
      const std::size_t after = def->after;
      const auto same = [after](const std::vector<ObjectHeader>& v) {
        const auto h = std::lower_bound(v.begin(), v.end(), after,
                                        [](const ObjectHeader& x, std::size_t a) { return x.after < a; });
        return h != v.end() && h->after == after ? &*h : nullptr;
      };
      if (const ObjectHeader* h = same(xref_headers_) ? same(xref_headers_) : same(headers_)) {
        candidates.push_back({*h, true});
      } else {
        ObjectHeader only;
        only.after = after;
        only.num = c;
        candidates.push_back({only, true});
      }
    }
  }
  std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    return a.header.after < b.header.after || (a.header.after == b.header.after && a.confirmed > b.confirmed);
  });
  // A hostile file may hold a candidate every few bytes: each one's data is looked up, not
  // searched for, so the count of candidates costs no more than their number.
  std::unordered_set<std::size_t> data_seen;
  for (std::size_t k = 0; k < candidates.size(); ++k) {
    if (k > 0 && candidates[k].header.after == candidates[k - 1].header.after) continue;
    if (exhausted()) return found;
    if (auto p = plan(candidates[k].header, false, candidates[k].confirmed)) {
      if (!data_seen.insert(p->data).second) continue;
      plans_.push_back(std::move(*p));
    }
  }
  std::sort(plans_.begin(), plans_.end(), [](const Plan& a, const Plan& b) { return a.data < b.data; });
  // Large files have hundreds of object streams; inflating them takes most of a scan, and they
  // inflate independently. A few threads share them; small files need none.
  constexpr std::size_t kMaxThreads = 4;
  std::size_t threads = 1;
  if (plans_.size() >= 16 && input_.size() >= (std::size_t{1} << 20))
    threads = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, kMaxThreads);
  std::vector<std::unique_ptr<Worker>> workers;
  for (std::size_t k = 0; k < threads; ++k) workers.push_back(std::make_unique<Worker>(budget_));
  std::vector<Rated> results(plans_.size());
  tables_.resize(plans_.size());
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::exception_ptr error;
  std::mutex error_lock;
  const auto run = [&](Worker& w) {
    try {
      for (std::size_t i; !failed.load(std::memory_order_relaxed) && (i = next.fetch_add(1)) < plans_.size();) {
        if (exhausted()) break;
        std::span<const std::uint8_t> content;
        if (!decode(plans_[i], w, content)) continue;
        keep_table(i, content);
        // Stored as it stands: the walk over the plain bytes rated it already.
        if (plans_[i].cipher == Cipher::None && plans_[i].filters.empty()) continue;
        rate(plans_[i].data, content, results[i]);
      }
    } catch (...) {
      const std::lock_guard<std::mutex> hold(error_lock);
      if (!error) error = std::current_exception();
      failed = true;
    }
  };
  std::vector<std::thread> pool;
  try {
    for (std::size_t k = 1; k < threads; ++k) pool.emplace_back(run, std::ref(*workers[k]));
  } catch (const std::system_error&) {
    // Fewer threads, or none: the calling thread does what is left.
  }
  run(*workers[0]);
  for (std::thread& t : pool) t.join();
  if (error) std::rethrow_exception(error);
  for (const auto& w : workers) unreadable_ = unreadable_ || w->unreadable;
  std::size_t total = 0;
  for (const auto& r : results) total += r.findings.size();
  found.findings.reserve(total);
  for (auto& r : results) {
    const std::size_t base = found.findings.size();
    for (Pending& p : r.pending) {
      p.finding += base;
      found.pending.push_back(std::move(p));
    }
    found.findings.insert(found.findings.end(), std::make_move_iterator(r.findings.begin()),
                          std::make_move_iterator(r.findings.end()));
  }
  return found;
}

}  // namespace quorvel_scan::detail
