// What readers other than ours still read of the values a person would black out in a document:
// poppler's pdftotext (as laid out and raw) and mutool. The tests and the redaction benchmark
// count the same way. No test framework here, so benchmarks link it.
#pragma once

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/fixtures.h"
#include "common/raster.h"

namespace quorvel::test {

// The values listed beside a fixture (`name.values`), one a line.
inline std::vector<std::string> listed_values(const std::string& values_path) {
  std::vector<std::string> out;
  std::istringstream in(read_file(values_path));
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(line);
  return out;
}

struct Reader {
  const char* name;
  std::vector<std::string> argv;  // the file's path is appended, then the output's
};

inline const std::vector<Reader>& other_readers() {
  static const std::vector<Reader> readers = {
      {"pdftotext", {"pdftotext", "-enc", "UTF-8"}},
      {"pdftotext -raw", {"pdftotext", "-raw", "-enc", "UTF-8"}},
      {"mutool", {"mutool", "draw", "-q", "-F", "txt", "-o"}},
  };
  return readers;
}

// The whole document's text as `reader` reads it; empty when the reader fails.
inline std::string read_with(const Reader& reader, const std::string& pdf) {
  TempDir dir;
  std::vector<std::string> argv = reader.argv;
  const std::string out = dir.file("t.txt");
  if (argv.back() == "-o") {  // mutool names its output before the input
    argv.push_back(out);
    argv.push_back(pdf);
  } else {
    argv.push_back(pdf);
    argv.push_back(out);
  }
  if (run_program(argv) != 0) return {};
  return read_file(out);
}

// The letters and digits of a text in words: a word is a stretch of ASCII letters and digits or
// of bytes of other characters that are no space or punctuation of these documents.
inline std::vector<std::string> words_of(const std::string& text) {
  std::vector<std::string> out;
  std::string word;
  auto alnum = [](unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  for (unsigned char c : text) {
    if (alnum(c)) {
      word.push_back(static_cast<char>(c));
    } else if (!word.empty()) {
      out.push_back(word);
      word.clear();
    }
  }
  if (!word.empty()) out.push_back(word);
  return out;
}

// How many of `values` the redacted text still shows a piece of. The words of the original text
// that make up each value are found by their letters and digits alone, whole words (so that a value broken
// over lines, hyphenated or grouped by any space is found); a value stays readable when one of
// its words is read in the redacted text more often than the words outside values account for.
inline int readable_values(const std::string& original, const std::string& redacted,
                           const std::vector<std::string>& values) {
  const std::vector<std::string> before = words_of(original), after = words_of(redacted);
  std::string letters;
  std::vector<size_t> word_at;  // per byte of `letters`, its word in `before`
  for (size_t w = 0; w < before.size(); ++w) {
    letters += before[w];
    word_at.insert(word_at.end(), before[w].size(), w);
  }
  std::map<std::string, int> in_values, count_before, count_after;
  for (const std::string& w : before) ++count_before[w];
  for (const std::string& w : after) ++count_after[w];
  std::vector<std::vector<std::string>> words_of_value;
  for (const std::string& v : values) {
    std::string key;
    for (const std::string& w : words_of(v)) key += w;
    std::vector<std::string> mine;
    for (size_t p = key.empty() ? std::string::npos : letters.find(key); p != std::string::npos;
         p = letters.find(key, p + 1)) {
      const size_t end = p + key.size();
      // Whole words only: letters of neighbouring words run on into each other here.
      if ((p > 0 && word_at[p - 1] == word_at[p]) || (end < letters.size() && word_at[end] == word_at[end - 1]))
        continue;
      for (size_t w = word_at[p]; w <= word_at[p + key.size() - 1]; ++w) {
        ++in_values[before[w]];
        mine.push_back(before[w]);
      }
    }
    words_of_value.push_back(mine);
  }
  int readable = 0;
  for (size_t i = 0; i < values.size(); ++i) {
    bool left = words_of_value[i].empty();  // not even in the original: count it, to be seen
    for (const std::string& w : words_of_value[i])
      left = left || count_after[w] > count_before[w] - in_values[w];
    readable += left;
  }
  return readable;
}

// Pixels of a page that differ between the original (`a`) and the redacted copy (`b`) other than
// where the copy paints black: within two pixels of a black pixel of the copy, so that the
// blended edges of the boxes count as theirs. -1 when the renders differ in size.
inline int changed_outside_black(const Raster& a, const Raster& b) {
  if (a.width != b.width || a.height != b.height || a.rgb.size() != b.rgb.size() || a.rgb.empty()) return -1;
  const int w = a.width, h = a.height;
  std::vector<char> near(static_cast<size_t>(w) * h, 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint8_t* p = &b.rgb[(static_cast<size_t>(y) * w + x) * 3];
      if (p[0] > 40 || p[1] > 40 || p[2] > 40) continue;
      for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx)
          if (y + dy >= 0 && y + dy < h && x + dx >= 0 && x + dx < w) near[static_cast<size_t>(y + dy) * w + x + dx] = 1;
    }
  return differing_outside(a, b, h, [&](double px, double py) {
    return near[static_cast<size_t>(h - 1 - static_cast<int>(py)) * w + static_cast<int>(px)] != 0;
  });
}

}  // namespace quorvel::test
