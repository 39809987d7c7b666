// The threat check against qpdf over the test corpora of two PDF projects that Debian ships as
// source packages (qpdf and pdf.js):
//   bench_scanner_corpus [DIR]
// Fetches both source packages with apt-get (deb-src lines made from the machine's own apt
// sources, in a configuration of the benchmark's own; nothing is installed) into DIR, or a
// temporary folder, and unpacks their PDFs; a DIR that holds them already is used as it is.
// For every file it compares qpdf's view of its active content with the verdict and prints
// the files where qpdf sees active content and the verdict is clean (the target is none), and
// how many files whose only open action shows a place are rated clean.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/fixtures.h"
#include "scanner/qpdf_oracle.h"
#include "scanner/security.h"

namespace fs = std::filesystem;

namespace {

// deb-src entries for every deb entry of the machine's apt sources.
std::string source_entries() {
  // Builds two texts for fetch: `out` gathers deb822 stanzas rewritten as deb-src stanzas, and
  // `lines` gathers one-line deb-src entries. The two are returned joined by a \x1f byte.
  std::string out;
  const auto from_deb822 = [&](const std::string& text) {
    // The two extra newlines make the last stanza end on an empty line, so it is emitted even when
    // the file lacks a trailing blank line.
    std::istringstream in(text + "\n\n");
    std::string line;
    std::string stanza;
    bool deb = false;
    while (std::getline(in, line)) {
      if (line.empty()) {
        // A kept stanza gets a new "Types: deb-src" line, and its own Types line is dropped.
        // Because " deb" also matches " deb-src", a stanza whose types are only deb-src is kept as
        // well.
        if (deb && !stanza.empty()) out += "Types: deb-src\n" + stanza + "\n";
        stanza.clear();
        deb = false;
        continue;
      }
      if (line.rfind("Types:", 0) == 0) {
        deb = line.find(" deb") != std::string::npos;
      } else if (line[0] != '#') {
        stanza += line + "\n";
      }
    }
  };
  std::string lines;
  const auto from_list = [&](const std::string& text) {
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
      // Only lines that begin exactly with "deb " are converted, for example "deb [arch=amd64] URI
      // suite main" becomes "deb-src [arch=amd64] URI suite main". Indented, commented and
      // existing deb-src lines are skipped.
      if (line.rfind("deb ", 0) == 0) lines += "deb-src " + line.substr(4) + "\n";
    }
  };
  from_list(quorvel::test::read_file("/etc/apt/sources.list"));
  std::error_code ec;
  // With the error_code overload, a missing or unreadable sources.list.d gives an empty loop
  // instead of an exception.
  for (const auto& e : fs::directory_iterator("/etc/apt/sources.list.d", ec)) {
    const std::string p = e.path().string();
    if (p.ends_with(".sources")) from_deb822(quorvel::test::read_file(p));
    if (p.ends_with(".list")) from_list(quorvel::test::read_file(p));
  }
  // fetch splits at the first \x1f, so the deb822 part must come first.
  return out + "\x1f" + lines;
}

// Builds a private apt tree under dir so that update and source use its own lists and cache.
// Returns false when either apt-get run fails. Failed unpacking does not count.
bool fetch(const fs::path& dir) {
  fs::create_directories(dir / "apt/lists/partial");
  fs::create_directories(dir / "apt/cache/archives/partial");
  fs::create_directories(dir / "apt/sources.list.d");
  const std::string entries = source_entries();
  const std::size_t cut = entries.find('\x1f');
  // Either part may be empty when the machine has no entries of that form.
  quorvel::test::write_file((dir / "apt/sources.list.d/src.sources").string(), entries.substr(0, cut));
  quorvel::test::write_file((dir / "apt/sources.list").string(), entries.substr(cut + 1));
  const std::string conf = "Dir::Etc::SourceList \"" + (dir / "apt/sources.list").string() +
                           "\";\nDir::Etc::SourceParts \"" + (dir / "apt/sources.list.d").string() +
                           "\";\nDir::State::Lists \"" + (dir / "apt/lists").string() + "\";\nDir::Cache \"" +
                           (dir / "apt/cache").string() + "\";\n";
  quorvel::test::write_file((dir / "apt/apt.conf").string(), conf);
  // The overwrite flag 1 replaces any APT_CONFIG already set. The setting stays in this process's
  // environment for the rest of the run.
  setenv("APT_CONFIG", (dir / "apt/apt.conf").c_str(), 1);
  std::string out;
  if (quorvel::test::run_program({"apt-get", "-q", "update"}, &out) != 0) {
    std::fprintf(stderr, "apt-get update failed:\n%s\n", out.c_str());
    return false;
  }
  fs::create_directories(dir / "src");
  const fs::path here = fs::current_path();
  // apt-get source writes into the working directory. The previous one is restored before rc is
  // checked, so a failure does not leave the process elsewhere.
  fs::current_path(dir / "src");
  const int rc = quorvel::test::run_program({"apt-get", "-q", "source", "--download-only", "qpdf", "pdf.js"}, &out);
  fs::current_path(here);
  if (rc != 0) {
    std::fprintf(stderr, "apt-get source failed:\n%s\n", out.c_str());
    return false;
  }
  for (const auto& e : fs::directory_iterator(dir / "src")) {
    const std::string name = e.path().filename().string();
    // Only upstream tarballs are unpacked, never their .asc signatures. Debian's own tarball and
    // the .dsc are ignored.
    if (name.find(".orig.tar.") == std::string::npos || name.ends_with(".asc")) continue;
    // Source files are named package_version, so "qpdf_<version>.orig.tar.xz" unpacks into
    // corpus/qpdf.
    const fs::path into = dir / "corpus" / name.substr(0, name.find('_'));
    fs::create_directories(into);
    // Only *.pdf members are extracted, and tar's status is not checked. A tarball with no PDFs
    // leaves an empty folder.
    quorvel::test::run_program({"tar", "-xf", e.path().string(), "-C", into.string(), "--wildcards", "*.pdf"}, &out);
  }
  return true;
}

struct Row {
  std::string path;
  quorvel::test::oracle::Seen seen;
  quorvel::security::ThreatReport report;
};

// A failed check counts as not clean whatever its verdict says.
bool rated_clean(const quorvel::security::ThreatReport& r) {
  return !r.failed && r.verdict == quorvel::security::Verdict::Clean;
}

}  // namespace

int main(int argc, char** argv) {
  std::unique_ptr<quorvel::test::TempDir> temp;
  fs::path dir;
  if (argc > 1) {
    dir = argv[1];
  } else {
    temp = std::make_unique<quorvel::test::TempDir>();
    dir = temp->path();
  }
  // The existence of corpus alone decides: a present corpus, even a partial one, is used without
  // fetching.
  if (!fs::exists(dir / "corpus") && !fetch(dir)) return 1;
  std::vector<std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(dir / "corpus")) {
    if (e.is_regular_file() && e.path().extension() == ".pdf") files.push_back(e.path().string());
  }
  // Sorting keeps the listing order stable between runs, since directory iteration order is
  // unspecified.
  std::sort(files.begin(), files.end());
  std::printf("files: %zu\n", files.size());

  int unreadable_by_qpdf = 0;
  int active = 0;
  int active_clean = 0;
  int destination_only = 0;
  int destination_only_clean = 0;
  int clean = 0;
  int suspicious = 0;
  int dangerous = 0;
  int incomplete = 0;
  int inactive_flagged = 0;
  double scan_ms = 0;
  std::uintmax_t bytes = 0;
  std::vector<std::string> missed;
  std::vector<std::string> destination_flagged;
  std::vector<std::string> flagged;     // qpdf sees nothing active, the verdict is not clean
  std::vector<std::string> unfinished;  // the check could not complete
  for (const std::string& path : files) {
    const std::string pdf = quorvel::test::read_file(path);
    bytes += pdf.size();
    const auto t0 = std::chrono::steady_clock::now();
    // Only the scan is timed; reading the file and qpdf's pass are excluded from scan_ms.
    const auto report = quorvel::security::scan(quorvel::test::as_bytes(pdf));
    scan_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    const bool is_clean = rated_clean(report);
    // failed is tested first, so each file lands in exactly one of the four tallies. Any verdict
    // other than Clean or Suspicious counts as dangerous.
    if (report.failed) {
      ++incomplete;
    } else if (report.verdict == quorvel::security::Verdict::Clean) {
      ++clean;
    } else if (report.verdict == quorvel::security::Verdict::Suspicious) {
      ++suspicious;
    } else {
      ++dangerous;
    }
    const std::string name = fs::relative(path, dir / "corpus").string();
    if (report.failed) unfinished.push_back(name);
    const auto seen = quorvel::test::oracle::qpdf_sees(path);
    // Files qpdf cannot read still count in the verdict tallies above but take no part in the
    // comparison.
    if (!seen.readable) {
      ++unreadable_by_qpdf;
      continue;
    }
    if (seen.any()) {
      ++active;
      if (is_clean) {
        ++active_clean;
        // The first entry of seen.active is printed as the reason for the miss.
        missed.push_back(name + " (" + seen.active.front() + ")");
      }
    } else if (!is_clean) {
      ++inactive_flagged;
      flagged.push_back(name);
    }
    // Files with a destination open action and nothing else active are counted apart. When such a
    // file is not clean, it was already listed in flagged above and is listed here too.
    if (seen.destination_open_action && !seen.any()) {
      ++destination_only;
      if (is_clean) {
        ++destination_only_clean;
      } else {
        destination_flagged.push_back(name);
      }
    }
  }
  std::printf("verdicts: %d clean, %d suspicious, %d dangerous, %d check not completed\n", clean, suspicious,
              dangerous, incomplete);
  std::printf("files qpdf cannot read: %d\n", unreadable_by_qpdf);
  std::printf("files where qpdf sees active content: %d\n", active);
  std::printf("  of them rated clean: %d (target 0)\n", active_clean);
  for (const std::string& m : missed) std::printf("    %s\n", m.c_str());
  std::printf("files whose only open action shows a place: %d, rated clean: %d\n", destination_only,
              destination_only_clean);
  for (const std::string& m : destination_flagged) std::printf("    not clean: %s\n", m.c_str());
  std::printf("files where qpdf sees no active content and the verdict is not clean: %d\n", inactive_flagged);
  for (const std::string& m : flagged) std::printf("    %s\n", m.c_str());
  std::printf("files whose check could not complete: %d\n", incomplete);
  for (const std::string& m : unfinished) std::printf("    %s\n", m.c_str());
  // Bytes are divided by 1e6, so MB here is decimal megabytes.
  std::printf("scan: %.1f MB in %.0f ms\n", static_cast<double>(bytes) / 1e6, scan_ms);
  return 0;
}
