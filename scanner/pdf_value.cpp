/*
 * Reads PDF values from a byte span, going forwards from a position. Parser::object looks at the
 * first byte and recurses into dictionaries and arrays, counting depth up to kMaxDepth. When a
 * token inside a dictionary or array cannot be read, step_over_bad_token skips it, or ends the
 * container at an object's end keyword, so the rest of the container still counts. is_obj_keyword
 * and object_numbers read an "N G obj" header backwards from its keyword.
 */
#include "scanner/pdf_value.h"

#include <cstring>
#include <limits>

#include "scanner/syntax.h"

namespace quorvel_scan::detail {

namespace {

// Readers give up on deeper nesting; a sound file never comes near.
constexpr int kMaxDepth = 100;

bool is_digit(std::uint8_t c) { return c >= '0' && c <= '9'; }

// The keywords that step_over_bad_token treats as closing every open dictionary and array.
bool ends_object(std::string_view w) {
  return w == "obj" || w == "endobj" || w == "stream" || w == "endstream" || w == "xref" || w == "trailer";
}

// An integer word, saturating; none for anything else.
std::optional<std::int64_t> integer_of(std::string_view w) {
  std::size_t i = 0;
  bool negative = false;
  if (i < w.size() && (w[i] == '+' || w[i] == '-')) negative = w[i++] == '-';
  // A lone sign or an empty word is not a number.
  if (i == w.size()) return std::nullopt;
  std::int64_t v = 0;
  for (; i < w.size(); ++i) {
    if (!is_digit(static_cast<std::uint8_t>(w[i]))) return std::nullopt;
    // Once v passes (max - 9) / 10, another digit could overflow, so v is pinned at the maximum
    // and stays there. For example, "99999999999999999999" gives INT64_MAX, and with a '-' it
    // gives its negation.
    v = v > (std::numeric_limits<std::int64_t>::max() - 9) / 10 ? std::numeric_limits<std::int64_t>::max()
                                                               : v * 10 + (w[i] - '0');
  }
  return negative ? -v : v;
}

// At least one digit is required, and a sign counts only as the first character. So "-.5" passes,
// while "." and "+" fail.
bool is_real(std::string_view w) {
  bool digit = false;
  for (std::size_t i = 0; i < w.size(); ++i) {
    const char c = w[i];
    if (c >= '0' && c <= '9') {
      digit = true;
    } else if (!(c == '.' || ((c == '+' || c == '-') && i == 0))) {
      return false;
    }
  }
  return digit;
}

}  // namespace

const Value* Value::get(std::string_view key) const {
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    if (it->key == key) return &it->value;
  }
  return nullptr;
}

// A comment is skipped up to its line break, and the break itself is then taken as white space.
void Parser::skip_space() {
  const std::size_t n = b_.size();
  while (pos_ < n) {
    const std::uint8_t c = b_[pos_];
    if (is_pdf_white(c)) {
      ++pos_;
    } else if (c == '%') {
      while (pos_ < n && b_[pos_] != '\r' && b_[pos_] != '\n') ++pos_;
    } else {
      break;
    }
  }
}

// The word is empty when pos_ already stands at a delimiter or at the end of the span.
std::string_view Parser::word() {
  const std::size_t start = pos_;
  while (pos_ < b_.size() && !kDelimiter[b_[pos_]]) ++pos_;
  return {reinterpret_cast<const char*>(b_.data() + start), pos_ - start};
}

bool Parser::keyword(std::string_view k) {
  skip_space();
  const std::size_t save = pos_;
  if (word() == k) return true;
  // The position is restored on a mismatch, so a failed test consumes nothing.
  pos_ = save;
  return false;
}

std::optional<Value> Parser::object() { return object(0); }

std::optional<Value> Parser::object(int depth) {
  if (depth > kMaxDepth) {
    // too_deep_ stays set, so every later step_over_bad_token fails and the whole parse unwinds
    // instead of skipping on.
    too_deep_ = true;
    return std::nullopt;
  }
  skip_space();
  const std::size_t n = b_.size();
  if (pos_ >= n) return std::nullopt;
  const std::uint8_t c = b_[pos_];
  Value v;
  if (c == '/') {
    v.type = Value::Type::Name;
    pos_ = read_name(b_, pos_ + 1, [&](std::uint8_t x) { v.text.push_back(static_cast<char>(x)); });
    return v;
  }
  if (c == '(') {
    v.type = Value::Type::String;
    pos_ = read_literal_string(b_, pos_ + 1, [&](std::uint8_t x) {
      v.text.push_back(static_cast<char>(x));
      return true;
    });
    return v;
  }
  // "<<" opens a dictionary, while a single '<' opens a hex string below.
  if (c == '<' && pos_ + 1 < n && b_[pos_ + 1] == '<') {
    pos_ += 2;
    v.type = Value::Type::Dict;
    for (;;) {
      skip_space();
      if (pos_ >= n) return std::nullopt;
      if (b_[pos_] == '>' && pos_ + 1 < n && b_[pos_ + 1] == '>') {
        pos_ += 2;
        return v;
      }
      if (b_[pos_] != '/') {
        // A stray token where a key belongs is stepped over, as readers do.
        if (!object(depth + 1)) {
          const auto step = step_over_bad_token();
          if (step == Step::Fail) return std::nullopt;
          if (step == Step::Close) return v;
        }
        continue;
      }
      // pos_ stands at '/', so the key is read as a Name, and its text becomes the entry's key.
      auto key = object(depth + 1);
      if (!key) return std::nullopt;
      auto value = object(depth + 1);
      if (!value) {
        // An unknown keyword, a malformed number or a stray delimiter is a value readers skip;
        // the rest of the dictionary still counts.
        skip_space();
        // The key is dropped, and the next pass of the loop sees ">>" and returns the dictionary.
        if (pos_ + 1 < n && b_[pos_] == '>' && b_[pos_ + 1] == '>') continue;
        const auto step = step_over_bad_token();
        if (step == Step::Fail) return std::nullopt;
        if (step == Step::Close) return v;
        continue;
      }
      v.entries.push_back({std::move(key->text), std::move(*value)});
    }
  }
  // Bytes that are not hex digits are skipped. An odd final digit is padded with zero, so "<41 4>"
  // gives the bytes 0x41 and 0x40. A string without a closing '>' runs to the end of the span.
  if (c == '<') {
    v.type = Value::Type::String;
    ++pos_;
    int high = -1;
    while (pos_ < n && b_[pos_] != '>') {
      const int h = hex_value(b_[pos_++]);
      if (h < 0) continue;
      if (high < 0) {
        high = h;
      } else {
        v.text.push_back(static_cast<char>(high * 16 + h));
        high = -1;
      }
    }
    if (high >= 0) v.text.push_back(static_cast<char>(high * 16));
    if (pos_ < n) ++pos_;
    return v;
  }
  if (c == '[') {
    ++pos_;
    v.type = Value::Type::Array;
    for (;;) {
      skip_space();
      if (pos_ >= n) return std::nullopt;
      if (b_[pos_] == ']') {
        ++pos_;
        return v;
      }
      auto item = object(depth + 1);
      if (!item) {
        const auto step = step_over_bad_token();
        if (step == Step::Fail) return std::nullopt;
        if (step == Step::Close) return v;
        continue;
      }
      v.items.push_back(std::move(*item));
    }
  }
  if (kDelimiter[c]) return std::nullopt;  // a stray ')', '>', ']', '{' or '}'
  const std::size_t start = pos_;
  const std::string_view w = word();
  if (w == "null") return v;
  if (w == "true" || w == "false") {
    v.type = Value::Type::Bool;
    v.integer = w == "true";
    return v;
  }
  if (const auto i = integer_of(w)) {
    v.type = Value::Type::Integer;
    v.integer = *i;
    // "12 0 R" is one reference.
    const std::size_t after = pos_;
    skip_space();
    const auto gen = integer_of(word());
    if (gen && *i >= 0 && *gen >= 0 && keyword("R")) {
      v.type = Value::Type::Ref;
      v.gen = *gen;
      return v;
    }
    pos_ = after;
    return v;
  }
  if (is_real(w)) {
    v.type = Value::Type::Real;
    return v;
  }
  // The word is not consumed. Inside a container, step_over_bad_token then takes it.
  pos_ = start;  // what it is not is left for the caller to step over
  return std::nullopt;
}

Parser::Step Parser::step_over_bad_token() {
  if (too_deep_) return Step::Fail;
  skip_space();
  if (pos_ >= b_.size()) return Step::Fail;  // the input ended inside
  const std::size_t start = pos_;
  if (kDelimiter[b_[pos_]]) {
    ++pos_;  // a stray ')', '>', ']', '{' or '}'
    return Step::Skipped;
  }
  const std::string_view w = word();
  if (ends_object(w)) {
    // The object's end keyword closes whatever is open, as readers take it.
    pos_ = start;
    return Step::Close;
  }
  return Step::Skipped;
}

// "obj" must be followed by a delimiter or the end of the span, so "object" does not match. It
// must also be preceded by at least one white-space byte, and a digit must stand before that white
// space.
bool is_obj_keyword(std::span<const std::uint8_t> b, std::size_t p) {
  if (p == 0 || p + 3 > b.size() || std::memcmp(b.data() + p, "obj", 3) != 0) return false;
  if (p + 3 < b.size() && !kDelimiter[b[p + 3]]) return false;
  std::size_t q = p;
  if (!is_pdf_white(b[q - 1])) return false;
  while (q > 0 && is_pdf_white(b[q - 1])) --q;
  return q > 0 && is_digit(b[q - 1]);
}

// The "obj" at p is not checked here. For "12 0 obj" with p at 'o', the first backward read gives
// the generation 0 and the second gives the number 12.
std::optional<std::pair<std::int64_t, std::int64_t>> object_numbers(std::span<const std::uint8_t> b, std::size_t p) {
  // Backwards: white space, the generation, white space, the object number.
  auto number_before = [&](std::size_t& q) -> std::optional<std::int64_t> {
    while (q > 0 && is_pdf_white(b[q - 1])) --q;
    std::size_t end = q;
    while (q > 0 && is_digit(b[q - 1]) && end - q < 12) --q;
    if (q == end) return std::nullopt;
    return integer_of({reinterpret_cast<const char*>(b.data() + q), end - q});
  };
  std::size_t q = p;
  const auto gen = number_before(q);
  if (!gen) return std::nullopt;
  const auto num = number_before(q);
  if (!num) return std::nullopt;
  return std::make_pair(*num, *gen);
}

}  // namespace quorvel_scan::detail
