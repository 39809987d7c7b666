/*
 * Finds PDF object headers and cross-reference entries by reading the raw bytes with small token
 * readers. skip_blank, unsigned_at and word_at each work from a position and report how far a
 * token runs; header_at, lex_objects, startxref and read_xref_table are built from them.
 * lex_objects reads in one forward pass and remembers the last two integers and a direct /Length
 * value. That state lets it act on a later "obj" or "stream" keyword without going back.
 */
#include "scanner/layout.h"

#include <cstring>
#include <limits>
#include <string_view>

#include "scanner/syntax.h"

namespace quorvel_scan::detail {

namespace {

constexpr std::string_view kEndstream = "endstream";

bool is_digit(std::uint8_t c) { return c >= '0' && c <= '9'; }

// Steps over white space and comments.
std::size_t skip_blank(std::span<const std::uint8_t> b, std::size_t i) {
  const std::size_t n = b.size();
  while (i < n) {
    if (is_pdf_white(b[i])) {
      ++i;
    } else if (b[i] == '%') {
      while (i < n && b[i] != '\r' && b[i] != '\n') ++i;
    } else {
      break;
    }
  }
  return i;
}

// An unsigned integer of at most 18 digits standing as a whole token at i.
std::optional<std::int64_t> unsigned_at(std::span<const std::uint8_t> b, std::size_t& i) {
  std::size_t j = i;
  std::int64_t v = 0;
  while (j < b.size() && is_digit(b[j])) {
    // The check runs before a 19th digit is added, so v stays below 10^18 and fits an int64; a
    // longer run of digits is rejected, not truncated.
    if (j - i >= 18) return std::nullopt;
    v = v * 10 + (b[j] - '0');
    ++j;
  }
  // An empty run, or digits followed directly by a non-delimiter as in 12abc, is not a number; i
  // moves only on success.
  if (j == i || (j < b.size() && !kDelimiter[b[j]])) return std::nullopt;
  i = j;
  return v;
}

bool word_at(std::span<const std::uint8_t> b, std::size_t i, std::string_view w) {
  return b.size() - i >= w.size() && std::memcmp(b.data() + i, w.data(), w.size()) == 0 &&
         (b.size() - i == w.size() || kDelimiter[b[i + w.size()]]);
}

}  // namespace

std::optional<ObjectHeader> header_at(std::span<const std::uint8_t> b, std::size_t p) {
  if (p >= b.size()) return std::nullopt;
  ObjectHeader h;
  // h.at is taken after the leading blanks, so it points at the first digit even when p lies in
  // white space before it.
  std::size_t i = skip_blank(b, p);
  h.at = i;
  const auto num = unsigned_at(b, i);
  if (!num) return std::nullopt;
  i = skip_blank(b, i);
  const auto gen = unsigned_at(b, i);
  if (!gen) return std::nullopt;
  i = skip_blank(b, i);
  if (!word_at(b, i, "obj")) return std::nullopt;
  h.num = *num;
  h.gen = *gen;
  h.after = i + 3;
  return h;
}

std::size_t lex_objects(std::span<const std::uint8_t> b, std::size_t from, std::size_t to,
                        std::vector<ObjectHeader>& out) {
  const std::size_t n = b.size();
  const std::uint8_t* d = b.data();
  // The last two tokens, when they were unsigned integers: an "obj" after them opens an object.
  struct Int {
    std::int64_t value;
    std::size_t at;
  };
  std::optional<Int> first, second;
  const auto reset = [&] { first.reset(), second.reset(); };
  // A direct /Length of the object being read: its stream data may be stepped over by it.
  bool after_length = false;
  bool has_length = false;
  std::int64_t length = 0;
  int tokens_since_length = 0;
  std::size_t i = from;
  // Reading goes on past `to` while integers are pending, so a header such as "12 0 obj" whose
  // number lies before `to` is still completed and recorded.
  while (i < n && (i < to || first || second)) {
    const std::uint8_t c = d[i];
    if (is_pdf_white(c)) {
      ++i;
      continue;
    }
    if (c == '%') {
      while (i < n && d[i] != '\r' && d[i] != '\n') ++i;
      continue;
    }
    // Every token counts, strings and delimiters included, which the "R" test below relies on: in
    // "/Length 7 0 R" the count is 0 after 7 and 2 at R.
    ++tokens_since_length;
    if (c == '(') {
      std::size_t depth = 1;
      ++i;
      while (i < n && depth > 0) {
        const std::uint8_t x = d[i++];
        // A backslash escapes the next byte, so \) neither closes the string nor changes the
        // depth.
        if (x == '\\') {
          if (i < n) ++i;
        } else if (x == '(') {
          ++depth;
        } else if (x == ')') {
          --depth;
        }
      }
      reset();
      after_length = false;
      continue;
    }
    // A single '<' opens a hex string that runs to the next '>'; a doubled one is a dictionary
    // opener, handled with the delimiters below.
    if (c == '<' && i + 1 < n && d[i + 1] != '<') {
      const void* close = std::memchr(d + i, '>', n - i);
      i = close ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(close) - d) + 1 : n;
      reset();
      after_length = false;
      continue;
    }
    if (c == '/') {
      std::size_t len = 0;
      bool is_length = true;
      constexpr std::string_view kLength = "Length";
      const std::size_t end = read_name(b, i + 1, [&](std::uint8_t x) {
        // read_name passes each name byte in turn; the name is /Length only if every byte matches
        // and the count ends at six.
        is_length = is_length && len < kLength.size() && kLength[len] == static_cast<char>(x);
        ++len;
      });
      after_length = is_length && len == kLength.size();
      i = end;
      reset();
      continue;
    }
    if (kDelimiter[c]) {
      i += (c == '<' || c == '>') && i + 1 < n && d[i + 1] == c ? 2 : 1;
      reset();
      after_length = false;
      continue;
    }
    const std::size_t start = i;
    while (i < n && !kDelimiter[d[i]]) ++i;
    const std::string_view w(reinterpret_cast<const char*>(d + start), i - start);
    std::size_t k = start;
    // Only a token made wholly of digits counts; a token like 1.5 or -3 clears the pending pair
    // below.
    if (const auto v = unsigned_at(b, k); v && k == i) {
      if (after_length) {
        length = *v;
        has_length = true;
        tokens_since_length = 0;
      }
      after_length = false;
      first = second;
      second = Int{*v, start};
      continue;
    }
    after_length = false;
    if (w == "R" && tokens_since_length <= 2) has_length = false;  // "/Length 7 0 R" is indirect
    if (w == "obj" && first && second) {
      out.push_back({first->at, i, first->value, second->value});
      // A /Length belongs to the dictionary it stands in, so one seen before this header never
      // sizes this object's stream.
      has_length = false;
    } else if (w == "stream") {
      // The data starts after the end of line that follows the keyword.
      std::size_t data = i;
      if (data < n && d[data] == '\r') ++data;
      if (data < n && d[data] == '\n') ++data;
      std::size_t next = n;
      // Example: with /Length 5 and data at 100, q is 105; blanks are skipped there and
      // "endstream" must follow, else the length is ignored and the keyword is searched for.
      if (has_length && static_cast<std::uint64_t>(length) <= n - data) {
        std::size_t q = data + static_cast<std::size_t>(length);
        while (q < n && is_pdf_white(d[q])) ++q;
        if (word_at(b, q, kEndstream)) next = q + kEndstream.size();
      }
      if (next == n) {
        // With no "endstream" anywhere after the data, next stays n and the pass ends.
        const void* hit = memmem(d + data, n - data, kEndstream.data(), kEndstream.size());
        if (hit) next = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - d) + kEndstream.size();
      }
      i = next;
      has_length = false;
    }
    // Any other keyword clears the pending pair, so in "12 0 R obj" the "obj" opens nothing.
    reset();
  }
  return i;
}

std::optional<std::size_t> startxref(std::span<const std::uint8_t> b) {
  constexpr std::string_view kKey = "startxref";
  const std::string_view all(reinterpret_cast<const char*>(b.data()), b.size());
  // rfind takes the last occurrence in the file; an offset at or past the end of the data is
  // rejected.
  const std::size_t at = all.rfind(kKey);
  if (at == std::string_view::npos) return std::nullopt;
  std::size_t i = skip_blank(b, at + kKey.size());
  const auto off = unsigned_at(b, i);
  if (!off || static_cast<std::uint64_t>(*off) >= b.size()) return std::nullopt;
  return static_cast<std::size_t>(*off);
}

std::optional<std::size_t> read_xref_table(std::span<const std::uint8_t> b, std::size_t p,
                                           std::vector<std::pair<std::int64_t, std::size_t>>& out) {
  std::size_t i = skip_blank(b, p);
  if (!word_at(b, i, "xref")) return std::nullopt;
  i += 4;
  for (;;) {
    i = skip_blank(b, i);
    std::size_t k = i;
    const auto first = unsigned_at(b, k);
    if (!first) return i;  // "trailer" or the end
    k = skip_blank(b, k);
    const auto count = unsigned_at(b, k);
    if (!count) return i;
    i = k;
    // Each entry takes a few bytes at least, which bounds a count that lies.
    for (std::int64_t e = 0; e < *count && i < b.size(); ++e) {
      i = skip_blank(b, i);
      const auto offset = unsigned_at(b, i);
      i = skip_blank(b, i);
      const auto gen = unsigned_at(b, i);
      i = skip_blank(b, i);
      // An entry that does not read as offset, generation and n or f ends the table there; what
      // was already appended stays.
      if (!offset || !gen || i >= b.size() || (b[i] != 'n' && b[i] != 'f')) return i;
      const bool used = b[i] == 'n';
      ++i;
      // Free entries and offsets of zero or beyond the data are dropped. Example: subsection "0 3"
      // with entries "0000000000 65535 f", "0000000017 00000 n" and "0000000081 00000 n" appends
      // (1, 17) and (2, 81).
      if (used && *offset > 0 && static_cast<std::uint64_t>(*offset) < b.size())
        out.emplace_back(*first + e, static_cast<std::size_t>(*offset));
    }
  }
}

}  // namespace quorvel_scan::detail
