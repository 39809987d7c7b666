#include "scanner/scan.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <string_view>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "scanner/object_streams.h"
#include "scanner/syntax.h"

namespace quorvel_scan {

namespace {

using detail::is_pdf_white;
using detail::kDelimiter;
using detail::LiteralSource;

bool is_unicode_white(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// Byte sources for the decoder: peek() gives the next byte or -1 at the end, pop() takes it.
class SpanSource {
 public:
  explicit SpanSource(std::span<const std::uint8_t> b) : b_(b) {}
  int peek() const { return i_ < b_.size() ? b_[i_] : -1; }
  void pop() { ++i_; }

 private:
  std::span<const std::uint8_t> b_;
  std::size_t i_ = 0;
};

constexpr char32_t kEnd = 0xFFFFFFFF;

// One character in, its UTF-8 (or U+FFFD's, for one maximal ill-formed subpart) out.
template <class Src>
char32_t decode_one(Src& src, char (&out)[4], std::size_t& len) {
  const int b0 = src.peek();
  if (b0 < 0) return kEnd;
  src.pop();
  out[0] = static_cast<char>(b0);
  len = 1;
  if (b0 < 0x80) return static_cast<char32_t>(b0);
  int need = 0;
  int lo = 0x80;
  int hi = 0xBF;
  char32_t cp = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  }
  bool ok = need > 0;
  for (int k = 0; ok && k < need; ++k) {
    const int b = src.peek();
    if (b < lo || b > hi) {
      ok = false;  // the offending byte starts the next character
      break;
    }
    src.pop();
    out[len++] = static_cast<char>(b);
    cp = (cp << 6) | static_cast<char32_t>(b & 0x3F);
    lo = 0x80;
    hi = 0xBF;
  }
  if (ok) return cp;
  out[0] = '\xEF';
  out[1] = '\xBF';
  out[2] = '\xBD';
  len = 3;
  return 0xFFFD;
}

// Position just after the '(' of the literal string that follows p, or none.
std::optional<std::size_t> string_start(std::span<const std::uint8_t> bytes, std::size_t p) {
  while (p < bytes.size() && is_pdf_white(bytes[p])) ++p;
  if (p >= bytes.size() || bytes[p] != '(') return std::nullopt;
  return p + 1;
}

// Appends whole characters while they fit in cap bytes.
struct CappedText {
  std::string& text;
  std::size_t cap;
  bool full = false;
  void add(const char (&c)[4], std::size_t len) {
    if (full) return;
    if (text.size() + len > cap) {
      full = true;
      return;
    }
    text.append(c, len);
  }
};

constexpr std::string_view kSchemes[] = {"javascript:", "file:", "data:", "vbscript:"};
constexpr std::size_t kLongestScheme = 11;

// The detail of a link whose text (from src) starts with a dangerous scheme, else none.
// Reads the leading white space and at most the longest scheme unless the scheme matches.
template <class Src>
std::optional<std::string> dangerous_text(Src& src, std::string& scratch, std::size_t cap) {
  scratch.clear();
  CappedText detail{scratch, cap};
  char head[kLongestScheme];
  std::size_t head_len = 0;
  bool leading = true;
  char c[4];
  std::size_t len = 0;
  for (char32_t cp; (cp = decode_one(src, c, len)) != kEnd;) {
    detail.add(c, len);
    if (leading && is_unicode_white(cp)) continue;
    leading = false;
    if (cp >= 0x80) break;
    head[head_len++] = (cp >= 'A' && cp <= 'Z') ? static_cast<char>(cp - 'A' + 'a') : static_cast<char>(cp);
    if (head_len == kLongestScheme) break;
  }
  const std::string_view h(head, head_len);
  bool match = false;
  for (std::string_view s : kSchemes) match = match || h.starts_with(s);
  if (!match) return std::nullopt;
  while (!detail.full && decode_one(src, c, len) != kEnd) detail.add(c, len);
  return std::string(scratch);  // exact size, not the scratch's capacity
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// A PDF string's bytes as the text a reader makes of them: UTF-16 after a byte-order mark,
// else the bytes themselves (checked as UTF-8 by the judge).
std::string string_text(std::string_view bytes) {
  const bool be = bytes.size() >= 2 && bytes[0] == '\xFE' && bytes[1] == '\xFF';
  const bool le = bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE';
  if (!be && !le) return std::string(bytes);
  std::string out;
  const auto unit = [&](std::size_t i) -> char32_t {
    const auto a = static_cast<unsigned char>(bytes[i]);
    const auto b = static_cast<unsigned char>(bytes[i + 1]);
    return be ? (a << 8 | b) : (b << 8 | a);
  };
  for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
    char32_t cp = unit(i);
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 3 < bytes.size()) {
      const char32_t lo = unit(i + 2);
      if (lo >= 0xDC00 && lo <= 0xDFFF) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
        i += 2;
      } else {
        cp = 0xFFFD;
      }
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;
    }
    append_utf8(out, cp);
  }
  return out;
}

// What follows a /URI name: a string (its bytes, escapes undone), a reference, or neither.
struct LinkValue {
  enum class Kind : std::uint8_t { None, String, Ref } kind = Kind::None;
  std::string bytes;
  std::int64_t num = 0;
  bool cut = false;  // the string went on past the bytes kept
};

// Reads no more than keep bytes of a string's content, so that unterminated strings that run
// over each other stay cheap.
// Fills v, whose buffer is kept from call to call.
void read_link_value(std::span<const std::uint8_t> b, std::size_t p, std::size_t keep, LinkValue& v) {
  v.kind = LinkValue::Kind::None;
  v.bytes.clear();
  v.num = 0;
  v.cut = false;
  const std::size_t n = b.size();
  while (p < n && is_pdf_white(b[p])) ++p;
  if (p >= n) return;
  if (b[p] == '(') {
    v.kind = LinkValue::Kind::String;
    detail::read_literal_string(b, p + 1, [&](std::uint8_t x) {
      if (v.bytes.size() >= keep) {
        v.cut = true;
        return false;
      }
      v.bytes.push_back(static_cast<char>(x));
      return true;
    });
    return;
  }
  if (b[p] == '<' && !(p + 1 < n && b[p + 1] == '<')) {
    v.kind = LinkValue::Kind::String;
    int high = -1;
    for (++p; p < n && b[p] != '>'; ++p) {
      if (v.bytes.size() >= keep) {
        v.cut = true;
        break;
      }
      const int h = detail::hex_value(b[p]);
      if (h < 0) continue;
      if (high < 0) {
        high = h;
      } else {
        v.bytes.push_back(static_cast<char>(high * 16 + h));
        high = -1;
      }
    }
    if (high >= 0 && !v.cut) v.bytes.push_back(static_cast<char>(high * 16));
    return;
  }
  if (b[p] >= '0' && b[p] <= '9') {
    detail::Parser ps(b.first(std::min(n, p + 64)), p);
    const auto ref = ps.object();
    if (ref && ref->is(detail::Value::Type::Ref)) {
      v.kind = LinkValue::Kind::Ref;
      v.num = ref->integer;
    }
  }
  return;
}

// Whether an open action's value only shows a place in the same document: a destination (an
// array, or a name or string naming one), or a go-to action to one without further actions.
enum class Place : std::uint8_t { Yes, No, Lookup };

using Lookup = std::function<const std::vector<detail::Definition>&(std::int64_t)>;

Place shows_place(const detail::Value& v, const Lookup* lookup, int depth = 0);

// A reference shows a place when each definition a reader might take of it does, as `judge`
// rates it.
Place every_definition(const detail::Value& ref, const Lookup* lookup, int depth,
                       Place (*judge)(const detail::Value&, const Lookup*, int)) {
  if (!lookup) return Place::Lookup;
  const auto& defs = (*lookup)(ref.integer);
  if (defs.empty()) return Place::No;
  for (const auto& d : defs) {
    if (judge(d.value, lookup, depth + 1) != Place::Yes) return Place::No;
  }
  return Place::Yes;
}

Place destination(const detail::Value& v, const Lookup* lookup, int depth) {
  using T = detail::Value::Type;
  if (depth > 8) return Place::No;
  switch (v.type) {
    case T::Name:
    case T::String: return Place::Yes;
    case T::Array: {
      // [page /XYZ left top zoom] and the other fits: a page and then numbers or names.
      if (v.items.empty() || !(v.items[0].is(T::Ref) || v.items[0].is(T::Integer))) return Place::No;
      for (std::size_t k = 1; k < v.items.size(); ++k) {
        const T t = v.items[k].type;
        if (t != T::Name && t != T::Integer && t != T::Real && t != T::Null) return Place::No;
      }
      return Place::Yes;
    }
    case T::Ref: return every_definition(v, lookup, depth, destination);
    default: return Place::No;
  }
}

Place shows_place(const detail::Value& v, const Lookup* lookup, int depth) {
  using T = detail::Value::Type;
  if (depth > 8) return Place::No;
  if (v.is(T::Ref)) return every_definition(v, lookup, depth, shows_place);
  if (!v.is(T::Dict)) return destination(v, lookup, depth);
  const detail::Value* s = v.get("S");
  const detail::Value* d = v.get("D");
  if (!s || !s->is_name("GoTo") || !d || v.get("Next")) return Place::No;
  return destination(*d, lookup, depth + 1);
}

struct Rule {
  std::string_view name;
  ThreatKind kind;
  Severity severity;
};

constexpr Rule kRules[] = {
    {"JavaScript", ThreatKind::JavaScript, Severity::High},
    {"JS", ThreatKind::JavaScript, Severity::High},
    {"OpenAction", ThreatKind::OpenAction, Severity::High},
    {"AA", ThreatKind::AdditionalActions, Severity::High},
    {"Launch", ThreatKind::Launch, Severity::High},
    {"EmbeddedFile", ThreatKind::EmbeddedFile, Severity::Medium},
    // An attachment by its structure, whatever its /Type says: a file's /EF stream,
    // an attachment annotation, the document's name tree of them.
    {"EF", ThreatKind::EmbeddedFile, Severity::Medium},
    {"FileAttachment", ThreatKind::EmbeddedFile, Severity::Medium},
    {"EmbeddedFiles", ThreatKind::EmbeddedFile, Severity::Medium},
    {"SubmitForm", ThreatKind::SubmitForm, Severity::Medium},
    {"RichMedia", ThreatKind::RichMedia, Severity::Medium},
    {"XFA", ThreatKind::Xfa, Severity::Medium},
    {"GoToR", ThreatKind::GoToRemote, Severity::Low},
    {"Encrypt", ThreatKind::Encrypted, Severity::Info},
};

constexpr bool rules_fit_fast_path() {
  for (const Rule& r : kRules) {
    if (r.name.size() > parser::NameScanner::raw_cap) return false;
  }
  return true;
}
static_assert(rules_fit_fast_path());

enum class Structure_name { ObjectStream, Encrypt, Id, Rotate };

// Whether a name whose first two raw bytes are a and b may be one of the rule table or one
// that leads to structure. Every such name has two bytes at least, and any '#' may spell
// anything.
[[gnu::always_inline]] inline bool may_matter(std::uint8_t a, std::uint8_t b) {
  if (b == '#') return true;
  switch (a) {
    case '#': return true;
    case 'J': return b == 'a' || b == 'S';             // JavaScript, JS
    case 'O': return b == 'p' || b == 'b';             // OpenAction, ObjStm
    case 'A': return b == 'A';                         // AA
    case 'L': return b == 'a';                         // Launch
    case 'E': return b == 'm' || b == 'n' || b == 'F';  // EmbeddedFile(s), Encrypt, EF
    case 'S': return b == 'u';                         // SubmitForm
    case 'R': return b == 'i' || b == 'o';             // RichMedia, Rotate
    case 'X': return b == 'F';                         // XFA
    case 'G': return b == 'o';                         // GoToR
    case 'U': return b == 'R';                         // URI
    case 'F': return b == 'i';                         // First, FileAttachment
    case 'I': return b == 'D';                         // ID
    default: return false;
  }
}

// The offset of the first '/' at or after from, or the end: sixteen bytes are compared at
// once, as names stand a few bytes apart in dictionaries.
[[gnu::always_inline]] inline std::size_t next_slash(const std::uint8_t* d, std::size_t n, std::size_t from) {
#ifdef __SSE2__
  const __m128i slash = _mm_set1_epi8('/');
  while (n - from >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + from));
    const unsigned m = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, slash)));
    if (m != 0) return from + static_cast<std::size_t>(__builtin_ctz(m));
    from += 16;
  }
#endif
  if (from >= n) return n;  // also for an empty input, whose data may be null
  const void* hit = std::memchr(d + from, '/', n - from);
  return hit ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - d) : n;
}

// The first bytes of a link string, which tell most links apart.
constexpr std::size_t kLinkPrefix = 64;

// The text of a string's bytes: converted from UTF-16, or the bytes themselves.
std::string_view as_text(std::string_view bytes, std::string& converted) {
  if (bytes.size() >= 2 && ((bytes[0] == '\xFE' && bytes[1] == '\xFF') || (bytes[0] == '\xFF' && bytes[1] == '\xFE'))) {
    converted = string_text(bytes);
    return converted;
  }
  return bytes;
}

// Whether the first bytes of a link string may start a dangerous scheme: false once the first
// characters after the leading white space settle that they do not.
bool may_have_scheme(std::string_view bytes) {
  std::string converted;
  const std::string_view text = as_text(bytes, converted);
  SpanSource src({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
  char head[kLongestScheme];
  std::size_t head_len = 0;
  bool leading = true;
  char c[4];
  std::size_t len = 0;
  for (char32_t cp; (cp = decode_one(src, c, len)) != kEnd;) {
    if (leading && is_unicode_white(cp)) continue;
    leading = false;
    if (cp >= 0x80) return false;
    head[head_len++] = (cp >= 'A' && cp <= 'Z') ? static_cast<char>(cp - 'A' + 'a') : static_cast<char>(cp);
    if (head_len == kLongestScheme) break;
  }
  const std::string_view h(head, head_len);
  for (std::string_view s : kSchemes) {
    // A head shorter than the scheme was cut: it may go on to match.
    if (h.starts_with(s) || (h.size() < s.size() && s.starts_with(h))) return true;
  }
  return false;
}

// The most of a value after a name that is read where it stands.
constexpr std::size_t kValueWindow = std::size_t{64} << 10;

std::size_t detail_cap(std::size_t so_far) { return so_far < kDetailBudget ? kDetailCap : kDetailCapOverBudget; }

// Rates names against the rule table and keeps what a whole scan shares: the highest
// severity so far and the budget of link details.
class Rater {
 public:
  explicit Rater(std::size_t details_so_far = 0) : detail_total_(details_so_far) {}

  // Appends a finding for each rated name of buf to out, at its name's offset, or at `at` for
  // every one when given (the content of an object stream). Hands the names that may lead to
  // object streams or encryption to structure. The same names as NameScanner's, of which
  // those that cannot matter are stepped over unread. Links of the plain bytes are left
  // pending, as their strings may be encrypted.
  template <class Structure>
  void rate(std::span<const std::uint8_t> buf, std::optional<std::uint64_t> at, detail::Rated& out,
            Structure&& structure) {
    const std::uint8_t* d = buf.data();
    const std::size_t n = buf.size();
    // Values read after names cost no more than the buffer, with room for a small one.
    std::size_t value_left = std::max(n, std::size_t{1} << 20);
    parser::NameScanner::RawName name;
    for (std::size_t pos = next_slash(d, n, 0); pos < n; pos = next_slash(d, n, pos)) {
      if (n - pos < 3 || !may_matter(d[pos + 1], d[pos + 2])) {
        ++pos;  // a name holds no '/', so the next one starts further on
        continue;
      }
      if (d[pos + 1] == 'E' && n - pos >= 8 && std::memcmp(d + pos + 1, "Encrypt", 7) == 0) spells_encrypt_ = true;
      name.size = 0;
      name.start = pos;
      name.end = detail::read_name(buf, pos + 1, [&](std::uint8_t b) {
        if (name.size < parser::NameScanner::raw_cap) {
          name.bytes[name.size++] = b;
        } else {
          name.size = parser::NameScanner::raw_cap + 1;
        }
      });
      pos = name.end;
      if (name.size > parser::NameScanner::raw_cap) continue;
      const std::string_view text(reinterpret_cast<const char*>(name.bytes), name.size);
      Finding f;
      f.offset = at ? *at : name.start;
      bool found = false;
      for (const Rule& r : kRules) {
        // Most names match no rule: the length and the first byte settle nearly all of them.
        if (r.name.size() == text.size() && r.name[0] == text[0] && r.name == text) {
          f.kind = r.kind;
          f.severity = r.severity;
          found = true;
          break;
        }
      }
      if (!found && text == "URI") {
        if (!at) {
          out.links.emplace_back(name.start, name.end);
          continue;
        }
        f.detail = judge_at(buf, name.end, link_);
        const LinkValue& v = link_;
        if (v.kind == LinkValue::Kind::Ref) {
          detail::Pending p;
          p.what = detail::Pending::What::Uri;
          p.offset = *at;
          p.value.emplace();
          p.value->type = detail::Value::Type::Ref;
          p.value->integer = v.num;
          out.pending.push_back(std::move(p));
        }
        if (f.detail) {
          f.kind = ThreatKind::SuspiciousUri;
          f.severity = Severity::Medium;
          found = true;
        }
      }
      if (!found) {
        if (text == "ObjStm" || text == "First") structure(Structure_name::ObjectStream, name);
        else if (text == "ID") structure(Structure_name::Id, name);
        else if (text == "Rotate") structure(Structure_name::Rotate, name);
        continue;
      }
      if (f.kind == ThreatKind::Encrypted) structure(Structure_name::Encrypt, name);
      if (f.kind == ThreatKind::OpenAction && value_left > 0) {
        const std::size_t window = std::min({n - name.end, kValueWindow, value_left});
        detail::Parser ps(buf.first(name.end + window), name.end);
        auto value = ps.object();
        value_left -= std::min(value_left, ps.position() - name.end);
        if (value) {
          const Place place = shows_place(*value, nullptr);
          if (place == Place::Yes) {
            f.severity = Severity::Info;
          } else if (place == Place::Lookup) {
            detail::Pending p;
            p.what = detail::Pending::What::OpenAction;
            p.finding = out.findings.size();
            p.value = std::move(value);
            out.pending.push_back(std::move(p));
          }
        }
      }
      out.findings.push_back(std::move(f));
    }
  }

  // The detail of the link whose value stands at p in buf, when it is a string with a
  // dangerous scheme. Most links are told apart by their first bytes; only a string that may
  // have a dangerous scheme is read on.
  std::optional<std::string> judge_at(std::span<const std::uint8_t> buf, std::size_t p, LinkValue& v) {
    read_link_value(buf, p, kLinkPrefix, v);
    if (v.kind != LinkValue::Kind::String) return std::nullopt;
    if (v.cut) {
      if (!may_have_scheme(v.bytes)) return std::nullopt;
      read_link_value(buf, p, 2 * detail_cap(detail_total_) + 8, v);
    }
    return judge(v.bytes);
  }

  // The detail of a link whose string bytes read with a dangerous scheme, else none.
  std::optional<std::string> judge(std::string_view bytes) {
    std::string converted;
    const std::string_view text = as_text(bytes, converted);
    SpanSource src({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    auto detail = dangerous_text(src, scratch_, detail_cap(detail_total_));
    if (detail) detail_total_ += detail->size();
    return detail;
  }

  std::size_t details() const { return detail_total_; }
  // Whether the bytes "/Encrypt" stood anywhere in what was rated, a longer name's start too.
  bool spells_encrypt() const { return spells_encrypt_; }

 private:
  bool spells_encrypt_ = false;
  std::string scratch_;
  LinkValue link_;
  std::size_t detail_total_ = 0;
};

bool by_offset(const Finding& a, const Finding& b) { return a.offset < b.offset; }

Verdict verdict_of(std::optional<Severity> top) {
  if (!top || *top == Severity::Info) return Verdict::Clean;
  return *top == Severity::High ? Verdict::Dangerous : Verdict::Suspicious;
}

// Shortens UTF-8 text to at most cap bytes, between characters.
void cut_between_characters(std::string& text, std::size_t cap) {
  if (text.size() <= cap) return;
  std::size_t k = cap;
  while (k > 0 && (static_cast<unsigned char>(text[k]) & 0xC0) == 0x80) --k;
  text.resize(k);
}

}  // namespace

const char* severity_name(Severity s) {
  switch (s) {
    case Severity::Info: return "Info";
    case Severity::Low: return "Low";
    case Severity::Medium: return "Medium";
    case Severity::High: return "High";
  }
  return "Info";
}

const char* verdict_name(Verdict v) {
  switch (v) {
    case Verdict::Clean: return "Clean";
    case Verdict::Suspicious: return "Suspicious";
    case Verdict::Dangerous: return "Dangerous";
  }
  return "Clean";
}

const char* kind_text(ThreatKind k) {
  switch (k) {
    case ThreatKind::JavaScript: return "Embedded JavaScript";
    case ThreatKind::OpenAction: return "Auto-run action on open";
    case ThreatKind::AdditionalActions: return "Additional auto-action";
    case ThreatKind::Launch: return "Launch external program";
    case ThreatKind::EmbeddedFile: return "Embedded file / attachment";
    case ThreatKind::SubmitForm: return "Form submission to remote endpoint";
    case ThreatKind::RichMedia: return "Embedded multimedia (RichMedia)";
    case ThreatKind::Xfa: return "XFA dynamic form";
    case ThreatKind::GoToRemote: return "Remote navigation (GoToR)";
    case ThreatKind::SuspiciousUri: return "Suspicious URI scheme";
    case ThreatKind::Encrypted: return "Encrypted document";
  }
  return "";
}

std::uint32_t interface_code(ThreatKind k) {
  switch (k) {
    case ThreatKind::Xfa: return 10;
    case ThreatKind::GoToRemote:
    case ThreatKind::SuspiciousUri:
    case ThreatKind::Encrypted: return static_cast<std::uint32_t>(k) - 1;
    default: return static_cast<std::uint32_t>(k);
  }
}

std::optional<Severity> ThreatReport::max_severity() const {
  std::optional<Severity> best;
  for (const Finding& f : findings) {
    if (!best || f.severity > *best) best = f.severity;
  }
  return best;
}

bool ThreatReport::has(ThreatKind kind) const {
  for (const Finding& f : findings) {
    if (f.kind == kind) return true;
  }
  return false;
}

std::string ThreatReport::to_text() const {
  std::string out = "PDF threat report: ";
  out += verdict_name(verdict);
  out += '\n';
  if (findings.empty()) {
    out += "  (no risky constructs detected)\n";
    return out;
  }
  for (const Finding& f : findings) {
    out += "  [";
    out += severity_name(f.severity);
    out += "] ";
    out += kind_text(f.kind);
    out += " @ byte ";
    out += std::to_string(f.offset);
    if (f.detail) {
      out += " \xE2\x80\x94 ";
      out += *f.detail;
    }
    out += '\n';
  }
  return out;
}

ThreatReport scan(std::span<const std::uint8_t> bytes, const InflateLimits& limits) {
  return scan(bytes, {}, limits);
}

ThreatReport scan(std::span<const std::uint8_t> bytes, std::string_view password, const InflateLimits& limits) {
  ThreatReport report;
  report.is_pdf = bytes.size() >= 5 && std::memcmp(bytes.data(), "%PDF-", 5) == 0;
  Rater rater;
  detail::ObjectStreams streams(bytes, limits, password);
  detail::Rated plain;
  rater.rate(bytes, std::nullopt, plain, [&](Structure_name what, const parser::NameScanner::RawName& n) {
    switch (what) {
      case Structure_name::ObjectStream: streams.candidate(n.start); break;
      case Structure_name::Encrypt: streams.encrypt_name(n.end); break;
      case Structure_name::Id: streams.id_name(n.end); break;
      case Structure_name::Rotate: report.names_rotate = true; break;
    }
  });
  report.findings = std::move(plain.findings);
  report.spells_encrypt = rater.spells_encrypt();
  // From inside object streams, at their data's offsets.
  const std::size_t plain_details = rater.details();
  detail::Rated packed =
      streams.read_all([&](std::size_t data, std::span<const std::uint8_t> content, detail::Rated& out) {
        // Objects packed in a stream hold no streams, so nothing in there leads further.
        Rater own(plain_details);
        own.rate(content, data, out, [&](Structure_name what, const parser::NameScanner::RawName&) {
          if (what == Structure_name::Rotate) report.names_rotate = true;
        });
      });
  report.complete = !streams.exhausted() && !streams.unreadable();
  report.needs_password = streams.needs_password();

  // Values that refer to other objects, and the links of the plain bytes, now that every
  // object can be looked up and the file's encryption is known.
  const Lookup lookup = [&](std::int64_t num) -> const std::vector<detail::Definition>& { return streams.definitions(num); };
  const detail::Security* security = streams.security();
  std::optional<detail::Cipher> string_cipher;
  if (security) string_cipher = security->string_cipher();
  const bool strings_encrypted = security && (!string_cipher || *string_cipher != detail::Cipher::None);
  std::vector<Finding> links;
  // The text of a plain string in object num gen, decrypted where the file is encrypted.
  const auto plain_text = [&](std::string_view raw, std::int64_t num, std::int64_t gen) -> std::optional<std::string> {
    if (!strings_encrypted) return std::string(raw);
    if (security->state() != detail::Security::State::Open || !string_cipher) {
      // Unread for want of the password; another key the scan does not know proves nothing.
      if (security->state() == detail::Security::State::NeedsPassword) {
        report.needs_password = report.needs_password || report.complete;
      }
      report.complete = false;
      return std::nullopt;
    }
    std::vector<std::uint8_t> out;
    if (!security->decrypt(*string_cipher, num, gen, {reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size()}, out))
      return std::nullopt;
    return std::string(out.begin(), out.end());
  };
  const auto judge_link = [&](std::uint64_t offset, const std::optional<std::string>& text) {
    if (!text) return;
    if (auto d = rater.judge(*text)) {
      Finding f;
      f.offset = offset;
      f.detail = std::move(d);
      f.kind = ThreatKind::SuspiciousUri;
      f.severity = Severity::Medium;
      links.push_back(std::move(f));
    }
  };
  const auto judge_ref = [&](std::uint64_t offset, std::int64_t num) {
    for (const detail::Definition& def : streams.definitions(num)) {
      if (!def.value.is(detail::Value::Type::String)) continue;
      const std::size_t before = links.size();
      judge_link(offset, def.packed ? std::optional<std::string>(def.value.text) : plain_text(def.value.text, def.num, def.gen));
      if (links.size() > before) break;
    }
  };
  for (const detail::Pending& p : plain.pending) {
    if (shows_place(*p.value, &lookup) == Place::Yes) report.findings[p.finding].severity = Severity::Info;
  }
  LinkValue v;  // its buffer serves every link
  for (const auto& [name, value_at] : plain.links) {
    const struct {
      std::uint64_t offset;  // of the name
      std::size_t value_at;  // where its value may start
    } p{name, value_at};
    // An encrypted string is read whole, as its cipher needs; the reading of all of them is
    // bounded together.
    if (!strings_encrypted) {
      if (auto d = rater.judge_at(bytes, p.value_at, v)) {
        Finding f;
        f.offset = p.offset;
        f.detail = std::move(d);
        f.kind = ThreatKind::SuspiciousUri;
        f.severity = Severity::Medium;
        links.push_back(std::move(f));
      } else if (v.kind == LinkValue::Kind::Ref) {
        judge_ref(p.offset, v.num);
      }
      continue;
    }
    read_link_value(bytes, p.value_at, std::min(kValueWindow, streams.value_left()), v);
    if (v.kind == LinkValue::Kind::String) {
      if (streams.spend(v.bytes.size()) && !v.cut) {
        const auto holder = streams.object_holding(p.value_at);
        judge_link(p.offset, plain_text(v.bytes, holder ? holder->first : 0, holder ? holder->second : 0));
      }
    } else if (v.kind == LinkValue::Kind::Ref) {
      judge_ref(p.offset, v.num);
    }
  }
  for (const detail::Pending& p : packed.pending) {
    if (p.what == detail::Pending::What::OpenAction) {
      if (shows_place(*p.value, &lookup) == Place::Yes) packed.findings[p.finding].severity = Severity::Info;
    } else if (p.value && p.value->is(detail::Value::Type::Ref)) {
      judge_ref(p.offset, p.value->integer);
    }
  }

  // A value that a bound kept unread may be what makes the file dangerous.
  if (streams.values_cut()) report.complete = false;
  std::vector<Finding>& all = report.findings;
  all.insert(all.end(), std::make_move_iterator(packed.findings.begin()), std::make_move_iterator(packed.findings.end()));
  all.insert(all.end(), std::make_move_iterator(links.begin()), std::make_move_iterator(links.end()));
  if (!std::is_sorted(all.begin(), all.end(), by_offset)) {
    // Stable by hand: a stable sort whose buffer cannot be had goes on without it, which would
    // hide a failed allocation that must fail the scan.
    std::vector<std::size_t> order(all.size());
    for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      return all[a].offset < all[b].offset || (all[a].offset == all[b].offset && a < b);
    });
    std::vector<Finding> sorted;
    sorted.reserve(all.size());
    for (const std::size_t k : order) sorted.push_back(std::move(all[k]));
    all = std::move(sorted);
  }
  // Links were judged apart: the budget of link details holds across them, in file order.
  std::size_t details = 0;
  for (Finding& f : all) {
    if (!f.detail) continue;
    if (details >= kDetailBudget) cut_between_characters(*f.detail, kDetailCapOverBudget);
    details += f.detail->size();
  }
  report.verdict = verdict_of(report.max_severity());
  return report;
}

namespace parser {

bool is_delimiter(std::uint8_t b) { return kDelimiter[b]; }

template <class Sink>
bool NameScanner::advance(Sink&& sink, std::size_t& start, std::size_t& end) {
  const std::size_t n = bytes_.size();
  if (pos_ >= n) {
    pos_ = n;
    return false;
  }
  const std::uint8_t* d = bytes_.data();
  const void* slash = std::memchr(d + pos_, '/', n - pos_);
  if (!slash) {
    pos_ = n;
    return false;
  }
  const std::size_t s = static_cast<std::size_t>(static_cast<const std::uint8_t*>(slash) - d);
  const std::size_t i = detail::read_name(bytes_, s + 1, sink);
  start = s;
  end = i;
  pos_ = i;
  return true;
}

std::optional<Name> NameScanner::next() {
  std::string raw;
  Name name;
  if (!advance([&](std::uint8_t b) { raw.push_back(static_cast<char>(b)); }, name.start, name.end)) {
    return std::nullopt;
  }
  name.text = decode_utf8({reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size()});
  return name;
}

bool NameScanner::next_raw(RawName& out) {
  out.size = 0;
  return advance(
      [&](std::uint8_t b) {
        if (out.size < raw_cap) {
          out.bytes[out.size++] = b;
        } else {
          out.size = raw_cap + 1;
        }
      },
      out.start, out.end);
}

std::optional<std::string> read_following_string(std::span<const std::uint8_t> bytes,
                                                 std::size_t p, std::size_t max_bytes) {
  const auto start = string_start(bytes, p);
  if (!start) return std::nullopt;
  LiteralSource src(bytes, *start);
  std::string out;
  CappedText text{out, max_bytes};
  char c[4];
  std::size_t len = 0;
  while (!text.full && decode_one(src, c, len) != kEnd) text.add(c, len);
  return out;
}

std::string decode_utf8(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size());
  SpanSource src(bytes);
  char c[4];
  std::size_t len = 0;
  while (decode_one(src, c, len) != kEnd) out.append(c, len);
  return out;
}

}  // namespace parser
}  // namespace quorvel_scan
