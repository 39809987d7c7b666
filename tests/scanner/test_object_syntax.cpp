// The scanner's reading of object syntax: dictionaries past the tokens readers skip, and where
// objects start when strings, comments and stream data hold text that looks like a header.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "scanner/layout.h"
#include "scanner/pdf_value.h"

namespace {

using quorvel_scan::detail::lex_objects;
using quorvel_scan::detail::ObjectHeader;
using quorvel_scan::detail::Parser;
using quorvel_scan::detail::Value;

std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(ObjectSyntax, DictionariesReadPastTokensReadersSkip) {
  const struct {
    std::string text;
    bool read;       // a dictionary comes back
    bool has_b = true;  // with /B 7 in it
  } cases[] = {
      {"<< /A foo /B 7 >>", true},
      {"<< /A 12abc /B 7 >>", true},
      {"<< /A ] /B 7 >>", true},
      {"<< /A ) } { /B 7 >>", true},
      {"<< junk /B 7 >>", true},
      {"<< /A [1 ] ] /B 7 >>", true},
      {"<< /A [1 foo 2] /B 7 >>", true},
      {"<< /A << /X bar >> /B 7 >>", true},
      {"<< /B 7 /A >>", true},
      {"<< /B 7 /A endobj", true},       // the object's end closes what is open
      {"<< /B 7 /A [1 2 endobj", true},
      {"<< /B 7 /A (never closed", false},  // the input ends inside
      {"<< /B 7 /A [", false},
      {"<< /A 1 0 R /B 7 >>", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Parser ps(bytes_of(c.text), 0);
    const auto v = ps.object();
    ASSERT_EQ(v.has_value(), c.read);
    if (!c.read) continue;
    ASSERT_TRUE(v->is(Value::Type::Dict));
    const Value* b = v->get("B");
    ASSERT_TRUE(b);
    EXPECT_TRUE(b->is(Value::Type::Integer));
    EXPECT_EQ(b->integer, 7);
  }
  // Nesting deeper than readers go is refused, and said so.
  const std::string nested = std::string(500, '[') + std::string(500, ']');
  Parser deep(bytes_of(nested), 0);
  EXPECT_FALSE(deep.object());
  EXPECT_TRUE(deep.too_deep());
}

TEST(ObjectSyntax, HeadersOutsideStringsCommentsAndStreamData) {
  const std::string file =
      "%PDF-1.7\n"
      "1 0 obj\n<< /Note (see 9 0 obj) /Other <39 30 6F626A> >>\nendobj\n"  // a string and a hex string
      "% 8 0 obj\n"                                                         // a comment
      "2 0 %c\nobj\n<< /Length 9 >>\nstream\n7 0 obj (\nendstream\nendobj\n"  // data by its /Length
      "3 0 obj\n<< /Length 4 0 R >>\nstream\n6 0 obj\nendstream\nendobj\n"  // data up to the keyword
      "4 0 obj 9 endobj\n";
  std::vector<ObjectHeader> found;
  lex_objects(bytes_of(file), 0, file.size(), found);
  std::vector<std::pair<std::int64_t, std::size_t>> got;
  for (const ObjectHeader& h : found) got.emplace_back(h.num, h.at);
  const std::vector<std::pair<std::int64_t, std::size_t>> want{
      {1, file.find("1 0 obj")}, {2, file.find("2 0 %c")}, {3, file.find("3 0 obj")}, {4, file.find("4 0 obj")}};
  EXPECT_EQ(got, want);
  // A pass that starts at an object's header and stops at a position finds the same.
  found.clear();
  const std::size_t from = file.find("2 0 %c");
  const std::size_t stop = lex_objects(bytes_of(file), from, file.find("endstream"), found);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].num, 2);
  EXPECT_GE(stop, file.find("endstream"));
}

}  // namespace
