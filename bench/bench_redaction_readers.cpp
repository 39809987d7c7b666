// Redaction checked by other readers, over real files: on each of the first pages of every PDF
// given (files, or folders searched for *.pdf), up to four words that our search and poppler
// both find the same number of times are redacted with the boxes of our hits; the saved page is
// read back with poppler (pdftotext) and mutool (mutool draw -F txt), and a redacted word either
// still reads is counted. Then the redaction of personal data runs on each file of up to
// `max_pages` pages, and every value it reports removed must be gone for both readers. Prints the
// counts and every word or value still readable; the target is none. Used with the corpora that
// bench/sweep_corpora.sh fetches.
//
//   bench_redaction_readers [--jobs N] [--pages 4] [--max-pages 60] file-or-folder...
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "core/engine.h"
#include "core/pii_redaction.h"
#include "core/search.h"

namespace fs = std::filesystem;
using namespace quorvel;

namespace {

std::string quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string output_of(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[65536];
  size_t n = 0;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// A page's text by poppler and by mutool; page < 0: the whole file.
std::string poppler(const std::string& file, int page) {
  const std::string range = page < 0 ? "" : " -f " + std::to_string(page + 1) + " -l " + std::to_string(page + 1);
  return output_of("timeout 60 pdftotext -q -enc UTF-8" + range + " " + quoted(file) + " - 2>/dev/null");
}
std::string mutool(const std::string& file, int page) {
  return output_of("timeout 60 mutool draw -q -F txt -o - " + quoted(file) + (page < 0 ? "" : " " + std::to_string(page + 1)) +
                   " 2>/dev/null");
}

size_t count(const std::string& text, const std::string& word) {
  size_t n = 0;
  for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
  return n;
}

bool word_byte(unsigned char c) { return std::isalnum(c) || c >= 0x80 || c == '.' || c == ',' || c == '@' || c == '-' || c == '_'; }

// Whether `value` stands in `text` as a whole token, as the redaction of personal data finds it.
bool holds_token(const std::string& text, const std::string& value) {
  for (size_t at = text.find(value); at != std::string::npos; at = text.find(value, at + 1)) {
    const size_t end = at + value.size();
    const bool left = at == 0 || !word_byte(static_cast<unsigned char>(text[at - 1]));
    const bool right = end >= text.size() || !word_byte(static_cast<unsigned char>(text[end])) ||
                       ((text[end] == '.' || text[end] == ',') &&
                        (end + 1 >= text.size() || !word_byte(static_cast<unsigned char>(text[end + 1]))));
    if (left && right) return true;
  }
  return false;
}

bool letters_only(const std::string& w) {
  if (w.size() < 4 || w.size() > 24) return false;
  for (unsigned char c : w)
    if (!std::isalpha(c) && c < 0x80) return false;
  return true;
}

struct Tally {
  long files = 0, pages = 0, refused = 0, found_values = 0, still_read = 0;
};

std::unique_ptr<IDocument> open_file(IPdfEngine& engine, const std::string& path, std::vector<char>& bytes) {
  std::ifstream f(path, std::ios::binary);
  bytes.assign(std::istreambuf_iterator<char>(f), {});
  return engine.open(std::as_bytes(std::span<const char>(bytes.data(), bytes.size())), "");
}

// Words redacted page by page.
void check_words(IPdfEngine& engine, const std::string& path, const std::string& scratch, int pages, Tally& t) {
  std::vector<char> bytes;
  auto doc = open_file(engine, path, bytes);
  if (!doc) return;
  search::Options exact;
  exact.case_sensitive = true;
  const int n = std::min(doc->page_count(), pages);
  for (int p = 0; p < n; ++p) {
    const TextPage text = doc->extract_text(p);
    const std::string ours = page_text(text), before = poppler(path, p);
    std::set<std::string> words;
    for (size_t i = 0; i < ours.size() && words.size() < 4;) {
      size_t j = i;
      while (j < ours.size() && !std::isspace(static_cast<unsigned char>(ours[j]))) ++j;
      const std::string w = ours.substr(i, j - i);
      i = j + 1;
      if (!letters_only(w)) continue;
      std::vector<search::DocMatch> hits;
      search::search_page(p, text, search::Query(w, exact), 1000, hits);
      if (!hits.empty() && count(before, w) == hits.size() && count(ours, w) == hits.size()) words.insert(w);
    }
    if (words.empty()) continue;
    auto copy = open_file(engine, path, bytes);
    std::vector<annot::Rect> boxes;
    for (const std::string& w : words) {
      std::vector<search::DocMatch> hits;
      search::search_page(p, copy->extract_text(p), search::Query(w, exact), 1000, hits);
      for (const search::DocMatch& h : hits)
        boxes.push_back({h.left, std::min(h.bottom, h.top), h.right, std::max(h.bottom, h.top)});
    }
    if (copy->redact(p, boxes) <= 0) {
      ++t.refused;
      continue;
    }
    if (!copy->save_as(scratch, {})) continue;
    ++t.pages;
    const std::string by_poppler = poppler(scratch, p), by_mutool = mutool(scratch, p);
    for (const std::string& w : words) {
      for (const auto& [reader, read] : {std::pair{"poppler", &by_poppler}, {"mutool", &by_mutool}}) {
        if (!count(*read, w)) continue;
        ++t.still_read;
        std::printf("still read by %s, page %d, word %s: %s\n", reader, p + 1, w.c_str(), path.c_str());
      }
    }
  }
}

// The redaction of personal data, and its values read back.
void check_values(IPdfEngine& engine, const std::string& path, const std::string& scratch, int max_pages, Tally& t) {
  std::vector<char> bytes;
  auto doc = open_file(engine, path, bytes);
  if (!doc || doc->page_count() > max_pages) return;
  const extract::RedactionOutcome o = extract::redact_personal_data(*doc);
  if (!o.done() || !doc->save_as(scratch, {})) return;
  t.found_values += static_cast<long>(o.found.size());
  const std::string by_poppler = poppler(scratch, -1), by_mutool = mutool(scratch, -1);
  for (const std::string& v : o.found) {
    for (const auto& [reader, read] : {std::pair{"poppler", &by_poppler}, {"mutool", &by_mutool}}) {
      if (!holds_token(*read, v)) continue;
      ++t.still_read;
      std::printf("still read by %s, personal data %s: %s\n", reader, v.c_str(), path.c_str());
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  int jobs = 4, pages = 4, max_pages = 60;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if ((a == "--jobs" || a == "--pages" || a == "--max-pages") && i + 1 < argc) {
      const int v = std::max(1, std::atoi(argv[++i]));
      (a == "--jobs" ? jobs : a == "--pages" ? pages : max_pages) = v;
    } else if (fs::is_directory(a)) {
      for (const auto& e : fs::recursive_directory_iterator(a, fs::directory_options::skip_permission_denied))
        if (e.is_regular_file() && e.path().extension() == ".pdf") files.push_back(e.path().string());
    } else {
      files.push_back(a);
    }
  }
  if (files.empty()) {
    std::fprintf(stderr, "usage: %s [--jobs N] [--pages N] [--max-pages N] file-or-folder...\n", argv[0]);
    return 2;
  }
  std::sort(files.begin(), files.end());
  std::fflush(stdout);
  // Each job a process of its own, with an engine of its own: the readers it waits for are
  // programs of their own too. The counts come back through a pipe.
  std::vector<std::pair<pid_t, int>> children;
  for (int k = 0; k < jobs; ++k) {
    int fds[2];
    if (pipe(fds) != 0) return 1;
    const pid_t pid = fork();
    if (pid < 0) return 1;
    if (pid == 0) {
      close(fds[0]);
      Tally t;
      auto engine = make_engine(EngineKind::Pdfium);
      const std::string scratch = (fs::temp_directory_path() / ("quorvel-redaction-readers-" + std::to_string(getpid()) + ".pdf")).string();
      for (size_t i = static_cast<size_t>(k); i < files.size(); i += static_cast<size_t>(jobs)) {
        ++t.files;
        check_words(*engine, files[i], scratch, pages, t);
        check_values(*engine, files[i], scratch, max_pages, t);
        std::fflush(stdout);
      }
      std::error_code ec;
      fs::remove(scratch, ec);
      const bool written = write(fds[1], &t, sizeof t) == static_cast<ssize_t>(sizeof t);
      _exit(written ? 0 : 1);
    }
    close(fds[1]);
    children.emplace_back(pid, fds[0]);
  }
  Tally all;
  bool complete = true;
  for (const auto& [pid, fd] : children) {
    Tally t;
    complete = read(fd, &t, sizeof t) == static_cast<ssize_t>(sizeof t) && complete;
    close(fd);
    int status = 0;
    waitpid(pid, &status, 0);
    complete = complete && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    all.files += t.files, all.pages += t.pages, all.refused += t.refused;
    all.found_values += t.found_values, all.still_read += t.still_read;
  }
  std::printf("%ld files; %ld pages redacted, %ld refused; %ld personal-data values removed; "
              "%ld still read by another reader (target 0)%s\n",
              all.files, all.pages, all.refused, all.found_values, all.still_read, complete ? "" : "; a job did not finish");
  return complete ? 0 : 1;
}
