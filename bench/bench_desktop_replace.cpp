// Replacing a word throughout a manual from the window, beside MuPDF redacting every occurrence
// and writing the new word over it (bench/replace_mupdf.js under `mutool run`), in one run. Every
// run is a process of its own, timed from outside with its peak resident memory; ours includes
// opening the manual (the replacement alone is printed beside it). Medians of alternating runs;
// the ratio is ours/peer.
//
//   bench_desktop_replace [runs=1] [word=function] [manual.pdf ...]   (default: fullrefman.pdf)
#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_home.h"
#include "bench/figures.h"
#include "bench/source_root.h"
#include "bench/timed_run.h"
#include "desktop/window/MainWindow.h"

namespace fs = std::filesystem;

namespace {

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The replacement from the window on one file, in this process; its own milliseconds go to
// out + ".ms".
int one(int argc, char** argv) {
  const std::string word = argv[2], in = argv[3], out = argv[4];
  QApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("PDF Dodiru Quorvel"));
  quorvel::desktop::MainWindow w;
  // The manuals hold links, which the opening asks about: the user opens them anyway.
  QTimer answer;
  QObject::connect(&answer, &QTimer::timeout, [] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      if (QAbstractButton* open = box->button(QMessageBox::Open)) open->click();
      else if (QAbstractButton* ok = box->button(QMessageBox::Ok)) ok->click();
    }
  });
  answer.start(50);
  w.openFile(QString::fromStdString(in));
  QCoreApplication::processEvents();
  QElapsedTimer t;
  t.start();
  // The job runs to its end before the call returns.
  w.replaceTextTo(QString::fromStdString(word), QString::fromStdString(upper(word)), QString::fromStdString(out));
  std::ofstream(out + ".ms") << t.elapsed();
  std::error_code ec;
  return fs::file_size(out, ec) > 0 && !ec ? 0 : 1;
}

using Figure = OutputFigure;

Figure timed(const std::vector<std::string>& argv, const std::string& out) { return timed_output_run(argv, out); }

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 5 && std::string(argv[1]) == "--one") return one(argc, argv);
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1;
  const std::string word = argc > 2 ? argv[2] : "function";
  std::vector<std::string> manuals;
  for (int i = 3; i < argc; ++i) manuals.push_back(argv[i]);
  if (manuals.empty()) manuals = {"/usr/share/R/doc/manual/fullrefman.pdf"};
  const std::string base = benchHome("replace");
  if (base.empty()) return 1;
  setenv("QUORVEL_BACKEND", "http://127.0.0.1:9", 1);  // no backend is started
  std::error_code ec;
  const std::string self = fs::read_symlink("/proc/self/exe", ec).string();
  const std::string script = source_root(fs::path(self).parent_path().parent_path()) + "/bench/replace_mupdf.js";
  const std::string ours = base + "/ours.pdf", peer = base + "/peer.pdf";
  std::printf("word '%s'; runs per figure: %d (medians; ours and the peer alternate)\n", word.c_str(), runs);
  for (const std::string& m : manuals) {
    if (!fs::exists(m)) {
      std::printf("missing %s (r-doc-pdf)\n", m.c_str());
      continue;
    }
    std::vector<double> a, at, am, b, bm;
    for (int i = 0; i < runs; ++i) {
      const Figure o = timed({self, "--one", word, m, ours}, ours);
      const Figure p = timed({"/usr/bin/mutool", "run", script, m, word, upper(word), peer}, peer);
      if (o.seconds < 0 || p.seconds < 0) {
        std::printf("%s: %s failed\n", fs::path(m).filename().c_str(), o.seconds < 0 ? "ours" : "peer");
        break;
      }
      a.push_back(o.seconds), at.push_back(o.tool), am.push_back(o.peak);
      b.push_back(p.seconds), bm.push_back(p.peak);
    }
    if (a.empty()) continue;
    std::printf("%-16s ours %7.2f s (replacement %6.2f s)  peer %7.2f s  ratio %5.2f  peak %6.0f / %6.0f MB\n",
                fs::path(m).filename().c_str(), median(a), median(at), median(b), median(a) / median(b), median(am),
                median(bm));
    std::fflush(stdout);
  }
  fs::remove_all(base);
  return 0;
}
