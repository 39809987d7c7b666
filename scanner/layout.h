// Where a file's objects stand, seen two ways: by a pass over the bytes that steps over strings,
// comments and stream data as a reader's repair does, and by the cross-reference data. A text
// that only looks like "5 0 obj" inside a string or comment is neither. Private to the scanner.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace quorvel_scan::detail {

struct ObjectHeader {
  std::size_t at = 0;     // the object number's first digit
  std::size_t after = 0;  // just after the "obj" keyword
  std::int64_t num = 0;
  std::int64_t gen = 0;
};

// "12 0 obj" read forwards from p, white space and comments allowed between the three.
std::optional<ObjectHeader> header_at(std::span<const std::uint8_t> b, std::size_t p);

// The object headers outside strings, comments and stream data from `from`, which must stand
// between tokens, on to the first token that ends at or after `to`, appended to out in file
// order; gives where it stopped, again between tokens. Stream data is stepped over by a direct
// /Length that ends at "endstream", else up to that keyword.
std::size_t lex_objects(std::span<const std::uint8_t> b, std::size_t from, std::size_t to,
                        std::vector<ObjectHeader>& out);

// The offset named after the last "startxref", if any.
std::optional<std::size_t> startxref(std::span<const std::uint8_t> b);

// One classic cross-reference table at p ("xref" keyword): in-use entries as (object number,
// offset) appended to out; gives the position after its last entry, or none when p holds none.
std::optional<std::size_t> read_xref_table(std::span<const std::uint8_t> b, std::size_t p,
                                           std::vector<std::pair<std::int64_t, std::size_t>>& out);

}  // namespace quorvel_scan::detail
