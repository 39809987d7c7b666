#include "core/extract.h"

#include <algorithm>
#include <array>
#include <unordered_set>

#include "core/regex.h"

namespace quorvel::extract {
namespace {

struct PatternRow {
  const char* label;
  const char* pattern;
  int group;
};

// Each value is a whole token: no letter or digit of any script right before or after it, so
// that a run of digits (an account number) never yields a phone number from its middle.
#define QV_TOKEN(body) R"((?<![\p{L}\p{N}]))" body R"((?![\p{L}\p{N}]))"

// Patterns read the text as Unicode characters. Office documents group the digits of a sum with
// a space, a no-break space (U+00A0) or a narrow one (U+202F), and head the taxpayer number of
// an invoice "ИНН/КПП" (with a word such as "продавца" after it at times).
constexpr size_t kEmailRow = 0;
constexpr size_t kSumRow = 3;
constexpr std::array<PatternRow, 5> kPatterns = {{
    {"Email", QV_TOKEN(R"([A-Za-z0-9._%+\-]+@[A-Za-z0-9.\-]+\.[A-Za-z]{2,12})"), 0},
    {"Телефон", QV_TOKEN(R"((?:\+7|8)[\s\-(]*\d{3}[\s\-)]*\d{3}[\s\-]*\d{2}[\s\-]*\d{2})"), 0},
    {"Дата", QV_TOKEN(R"(\d{2}\.\d{2}\.\d{4})"), 0},
    {"Сумма", QV_TOKEN(R"(\d{1,3}(?:[ \u00A0\u202F]?\d{3})*[.,]\d{2}(?![.\d]))"), 0},
    {"ИНН", QV_TOKEN(R"(ИНН(?:\s*/\s*КПП(?:\s+\p{L}+)?)?[^0-9]{0,4}(\d{10,12}))"), 1},
}};
#undef QV_TOKEN

// Compiled once per process; a compiled pattern may be matched from several threads.
const std::array<regex::Pattern, kPatterns.size()>& compiled_patterns() {
  static const auto patterns = [] {
    std::array<regex::Pattern, kPatterns.size()> out;
    for (size_t i = 0; i < kPatterns.size(); ++i)
      out[i] = regex::Pattern(kPatterns[i].pattern, false, regex::Pattern::Text::Unicode);
    return out;
  }();
  return patterns;
}

std::string_view trimmed(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// The union of the characters whose offset lies in [from, to), widened by a point on each side;
// the run's own box when no character lies there.
annot::Rect box_for(const TextRun& run, size_t from, size_t to) {
  bool any = false;
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  for (const CharBox& c : run.chars) {
    if (c.offset < from || c.offset >= to) continue;
    const double h0 = std::min(c.left, c.right), h1 = std::max(c.left, c.right);
    const double v0 = std::min(c.top, c.bottom), v1 = std::max(c.top, c.bottom);
    if (!any) {
      x0 = h0, y0 = v0, x1 = h1, y1 = v1;
      any = true;
    } else {
      x0 = std::min(x0, h0), y0 = std::min(y0, v0), x1 = std::max(x1, h1), y1 = std::max(y1, v1);
    }
  }
  if (!any) return annot::Rect{run.left, run.bottom, run.right, run.top};
  return annot::Rect{x0 - 1.0, y0 - 1.0, x1 + 1.0, y1 + 1.0};
}

// Whether the character that ends right before `pos` (or begins at it, `after`) is a letter or
// a digit: then a value found there is part of a longer token.
bool word_character_beside(std::string_view text, size_t pos, bool after) {
  static const regex::Pattern word(R"(^[\p{L}\p{N}]$)", false, regex::Pattern::Text::Unicode);
  size_t from = pos, to = pos;
  if (after) {
    if (pos >= text.size()) return false;
    to = pos + 1;
    while (to < text.size() && (static_cast<unsigned char>(text[to]) & 0xC0) == 0x80) ++to;
  } else {
    if (pos == 0) return false;
    from = pos - 1;
    while (from > 0 && (static_cast<unsigned char>(text[from]) & 0xC0) == 0x80) --from;
  }
  bool found = false;
  word.for_each_match(text.substr(from, to - from), [&](std::span<const regex::Group>) {
    found = true;
    return false;
  });
  return found;
}

// No letter or digit touches the value, and no point or comma joined to a digit carries a number
// on across either end: "11.10" is no value inside "11.10.1", "2.10" none inside "11.11.2.10",
// "0.11" none inside "10.1145".
bool whole_token(std::string_view text, size_t pos, size_t length) {
  const size_t end = pos + length;
  if (word_character_beside(text, pos, false) || word_character_beside(text, end, true)) return false;
  auto joiner = [&](size_t at) { return text[at] == '.' || text[at] == ','; };
  auto digit = [&](size_t at) { return text[at] >= '0' && text[at] <= '9'; };
  if (pos >= 2 && joiner(pos - 1) && digit(pos - 2)) return false;
  return !(end + 1 < text.size() && joiner(end) && digit(end + 1));
}

// Consecutive lines of a text read as one, as a reader joins a value that a line end cut: the
// line feeds dropped, and in a second reading also the hyphens that end lines (ones the break may
// have added rather than the value's own).
struct Joined {
  std::string text;
  std::vector<size_t> origin;  // per byte of `text`, its offset in the source; then the source end
  std::vector<size_t> breaks;  // offsets in `text` where a following line begins
  std::vector<bool> hyphened;  // per break, whether the line before it ended with a hyphen
  bool continued = false;      // the line before the stretch ends with a hyphen
};

// Visits each stretch of two and of three lines of `text` that holds no empty line, joined with
// the hyphens kept and, where a line of it ends with one, dropped too.
template <typename Visit>
void for_each_join(std::string_view text, Visit visit) {
  std::vector<std::pair<size_t, size_t>> lines;  // begin, end
  for (size_t from = 0;;) {
    const size_t nl = text.find('\n', from);
    lines.emplace_back(from, nl == std::string_view::npos ? text.size() : nl);
    if (nl == std::string_view::npos) break;
    from = nl + 1;
  }
  auto ends_hyphen = [&](size_t i) { return lines[i].second > lines[i].first && text[lines[i].second - 1] == '-'; };
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    for (size_t count = 2; count <= 3 && i + count <= lines.size(); ++count) {
      bool blank = false, any_hyphen = false;
      for (size_t k = i; k < i + count; ++k) blank = blank || lines[k].first == lines[k].second;
      for (size_t k = i; k + 1 < i + count; ++k) any_hyphen = any_hyphen || ends_hyphen(k);
      if (blank) break;
      for (int drop = 0; drop <= (any_hyphen ? 1 : 0); ++drop) {
        Joined j;
        j.continued = i > 0 && ends_hyphen(i - 1);
        for (size_t k = i; k < i + count; ++k) {
          size_t end = lines[k].second;
          const bool last = k + 1 == i + count;
          if (!last && drop && ends_hyphen(k)) --end;
          for (size_t at = lines[k].first; at < end; ++at) {
            j.text.push_back(text[at]);
            j.origin.push_back(at);
          }
          if (!last) {
            j.breaks.push_back(j.text.size());
            j.hyphened.push_back(ends_hyphen(k));
          }
        }
        j.origin.push_back(lines[i + count - 1].second);
        visit(j);
      }
    }
  }
}

// Whether [from, to) of a joined text crosses every break of it: a stretch of three lines gives
// only what a stretch of two cannot, and one that a hyphen before it continues leaves to the
// longer stretch what begins with it.
bool crosses_all(const Joined& j, size_t from, size_t to) {
  if (j.continued && from == 0) return false;
  for (size_t b : j.breaks)
    if (!(from < b && b < to)) return false;
  return true;
}

}  // namespace

bool holds_token(std::string_view text, std::string_view value) {
  if (value.empty()) return false;
  for (size_t p = text.find(value); p != std::string_view::npos; p = text.find(value, p + 1))
    if (whole_token(text, p, value.size())) return true;
  return false;
}

std::vector<Entity> extract_entities(std::string_view text) {
  std::vector<Entity> out;
  std::unordered_set<std::string> seen;
  const auto& patterns = compiled_patterns();
  for (size_t row = 0; row < kPatterns.size(); ++row) {
    const PatternRow& spec = kPatterns[row];
    const size_t group = static_cast<size_t>(spec.group);
    // A failure (a limit hit) abandons only this row; what it found stays.
    patterns[row].for_each_match(text, [&](std::span<const regex::Group> groups) {
      if (group >= groups.size() || !groups[group].matched) return true;
      const std::string_view value = trimmed(text.substr(groups[group].offset, groups[group].length));
      if (value.empty()) return true;
      std::string key = spec.label;
      key.push_back('\x1f');
      key.append(value);
      if (seen.insert(std::move(key)).second) out.push_back(Entity{spec.label, std::string(value)});
      return true;
    });
  }
  return out;
}

std::vector<Entity> entities_across_lines(std::string_view text) {
  std::array<std::vector<Entity>, kPatterns.size()> by_row;
  std::unordered_set<std::string> seen;
  const auto& patterns = compiled_patterns();
  // An e-mail address holds letters like the words before and after it: a line end next to an
  // address whole on its own side falls between words, not inside one (unless the line ends with a
  // hyphen).
  auto has_email = [&](std::string_view part) {
    bool found = false;
    patterns[kEmailRow].for_each_match(part, [&](std::span<const regex::Group>) {
      found = true;
      return false;
    });
    return found;
  };
  // Numbers stand in columns and listings line after line: a sum goes on over a line end only
  // where a space between its digit groups was, the line ending with whole groups and the next
  // beginning with one.
  static const regex::Pattern groups_end(R"(^\d{1,3}(?:[ \u00A0\u202F]?\d{3})*$)", false, regex::Pattern::Text::Unicode);
  static const regex::Pattern group_begins(R"(^\d{3})", false, regex::Pattern::Text::Unicode);
  auto matches = [](const regex::Pattern& p, std::string_view part) {
    bool found = false;
    p.for_each_match(part, [&](std::span<const regex::Group>) {
      found = true;
      return false;
    });
    return found;
  };
  // What the patterns find in the text as it stands (a telephone number takes a line feed for a
  // space) is theirs: a joined reading of the same place is no second value.
  std::array<std::vector<std::pair<size_t, size_t>>, kPatterns.size()> plain;
  for (size_t row = 0; row < kPatterns.size(); ++row)
    patterns[row].for_each_match(text, [&](std::span<const regex::Group> g) {
      plain[row].emplace_back(g[0].offset, g[0].offset + g[0].length);
      return true;
    });
  for_each_join(text, [&](const Joined& j) {
    for (size_t row = 0; row < kPatterns.size(); ++row) {
      const size_t group = static_cast<size_t>(kPatterns[row].group);
      patterns[row].for_each_match(j.text, [&](std::span<const regex::Group> groups) {
        if (group >= groups.size() || !groups[group].matched) return true;
        const size_t from = groups[group].offset, to = from + groups[group].length;
        if (!crosses_all(j, from, to) || !whole_token(j.text, from, to - from)) return true;
        const size_t source_from = j.origin[from], source_to = j.origin[to - 1] + 1;
        for (const auto& [a, b] : plain[row])
          if (a <= source_from && source_to <= b) return true;
        const std::string_view t(j.text);
        for (size_t k = 0; k < j.breaks.size(); ++k) {
          const std::string_view before = t.substr(from, j.breaks[k] - from), after = t.substr(j.breaks[k], to - j.breaks[k]);
          // Nor where an address ends a sentence and the next begins the line ("g@latitude." "In").
          const bool sentence = !before.empty() && before.back() == '.' && !after.empty() && after.front() >= 'A' &&
                                after.front() <= 'Z';
          if (row == kEmailRow && !j.hyphened[k] && (has_email(before) || has_email(after) || sentence)) return true;
          if (row == kSumRow && !(matches(groups_end, before) && matches(group_begins, after))) return true;
        }
        const std::string_view value = trimmed(std::string_view(j.text).substr(from, to - from));
        if (value.empty()) return true;
        std::string key = kPatterns[row].label;
        key.push_back('\x1f');
        key.append(value);
        if (seen.insert(std::move(key)).second) by_row[row].push_back(Entity{kPatterns[row].label, std::string(value)});
        return true;
      });
    }
  });
  std::vector<Entity> out;
  for (auto& row : by_row) out.insert(out.end(), std::make_move_iterator(row.begin()), std::make_move_iterator(row.end()));
  return out;
}

std::vector<annot::Rect> pii_rects(const TextPage& page, const std::vector<std::string>& needles) {
  std::vector<annot::Rect> out;
  if (needles.empty()) return out;
  for (const TextRun& run : page.runs) {
    if (run.text.empty()) continue;
    for (const std::string& needle : needles) {
      if (needle.empty() || needle.size() > run.text.size()) continue;
      for (size_t p = run.text.find(needle); p != std::string::npos; p = run.text.find(needle, p + 1))
        if (whole_token(run.text, p, needle.size())) out.push_back(box_for(run, p, p + needle.size()));
    }
  }

  // Values found in the page text may cross a run boundary (a phone number broken over two
  // lines). Those places must be boxed too, or they stay readable after redaction. The page text
  // is joined exactly as the callers join it: a line feed before a run once text has begun.
  std::string joined;
  std::vector<size_t> starts(page.runs.size(), std::string::npos);
  for (size_t r = 0; r < page.runs.size(); ++r) {
    if (!joined.empty()) joined.push_back('\n');
    starts[r] = joined.size();
    joined += page.runs[r].text;
  }
  // One box for each run that [p, end) of the page text touches, over its part of the run.
  auto box_across = [&](size_t p, size_t end) {
    // The last run that begins at or before p; runs that share its start are empty ones.
    size_t r = static_cast<size_t>(std::upper_bound(starts.begin(), starts.end(), p) - starts.begin()) - 1;
    for (; r < page.runs.size() && starts[r] < end; ++r) {
      const TextRun& run = page.runs[r];
      const size_t from = std::max(p, starts[r]), to = std::min(end, starts[r] + run.text.size());
      if (from < to) out.push_back(box_for(run, from - starts[r], to - starts[r]));
    }
  };
  for (const std::string& needle : needles) {
    if (needle.empty() || needle.size() > joined.size()) continue;
    for (size_t p = joined.find(needle); p != std::string::npos; p = joined.find(needle, p + 1)) {
      const size_t end = p + needle.size();
      if (!whole_token(joined, p, needle.size())) continue;
      const size_t r = static_cast<size_t>(std::upper_bound(starts.begin(), starts.end(), p) - starts.begin()) - 1;
      const TextRun& first = page.runs[r];
      if (!first.text.empty() && end <= starts[r] + first.text.size()) continue;  // boxed above
      box_across(p, end);
    }
  }
  // A value that a line end cut (entities_across_lines) is boxed on each line it stands on, a
  // hyphen the break left included.
  for_each_join(joined, [&](const Joined& j) {
    for (const std::string& needle : needles) {
      if (needle.empty() || needle.find('\n') != std::string::npos || needle.size() > j.text.size()) continue;
      for (size_t p = j.text.find(needle); p != std::string::npos; p = j.text.find(needle, p + 1)) {
        const size_t end = p + needle.size();
        if (crosses_all(j, p, end) && whole_token(j.text, p, needle.size()))
          box_across(j.origin[p], j.origin[end - 1] + 1);
      }
    }
  });
  return out;
}

}  // namespace quorvel::extract
