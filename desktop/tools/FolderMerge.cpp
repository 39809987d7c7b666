#include "desktop/tools/FolderMerge.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <functional>
#include <memory>
#include <new>
#include <span>
#include <string_view>

#include "desktop/common/FailureReason.h"

namespace quorvel::desktop {

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::byte>;

// Larger inputs are treated as unreadable rather than risking the allocation.
constexpr std::uintmax_t kMaxInputBytes = std::uintmax_t{2} << 30;

bool hasPdfExtension(const fs::path& p) {
  std::string ext = p.extension().native();
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext == ".pdf";
}

std::span<const std::byte> spanOf(const Bytes& b) { return {b.data(), b.size()}; }

// Why a file cannot join the merged document, or null when every one of its pages can.
const char* mergeRefusal(const Bytes& bytes, const IDocument* doc) {
  if (bytes.empty()) return "пусто";
  if (!doc) return "не открылся";
  if (!has_readable_page(*doc)) return "нет читаемых страниц";
  if (!doc->unreadable_pages().empty()) return "не все страницы читаются";
  return nullptr;
}

}  // namespace

PdfFiles listPdfFiles(const fs::path& dir) {
  PdfFiles in;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
    const fs::path& p = it->path();
    if (!hasPdfExtension(p)) continue;
    std::error_code sec;
    const fs::file_status st = it->status(sec);
    if (fs::is_regular_file(st) || (sec && st.type() != fs::file_type::not_found)) in.files.push_back(p);
  }
  if (ec) in.complete = false;
  return in;
}

Bytes readFileBytes(const fs::path& path) {
  std::ifstream f(path, std::ios::binary | std::ios::ate);
  if (!f) return {};
  const std::streamoff size = f.tellg();
  if (size <= 0 || static_cast<std::uintmax_t>(size) > kMaxInputBytes) return {};
  try {
    Bytes data(static_cast<size_t>(size));
    f.seekg(0);
    f.read(reinterpret_cast<char*>(data.data()), size);
    if (f.gcount() != size) return {};
    return data;
  } catch (const std::bad_alloc&) {
    return {};
  }
}

bool savedPdfOk(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  char head[1024];
  f.read(head, sizeof head);
  return std::string_view(head, static_cast<size_t>(f.gcount())).find("%PDF-") != std::string_view::npos;
}

FolderMerge mergePdfFolder(const std::string& dir, const std::string& out, const MergeEvents& events) {
  const auto problem = [&events](MergeProblem p) {
    if (events.problem) events.problem(p);
  };
  FolderMerge result;
  const auto proceed = [&](size_t done, size_t total) {
    if (!events.proceed || events.proceed(done, total)) return true;
    result.stopped = true;
    return false;
  };
  std::error_code dirError;
  if (!fs::is_directory(fs::status(dir, dirError))) return result;
  const std::unique_ptr<IPdfEngine> engine = make_engine(EngineKind::Pdfium);
  if (!engine) {
    problem(MergeProblem::NoEngine);
    return result;
  }
  PdfFiles in = listPdfFiles(dir);
  result.complete = in.complete;
  if (!in.complete) problem(MergeProblem::ListingBroken);
  // An earlier result written into the folder itself is not an input of the next run.
  std::erase_if(in.files, [&](const fs::path& p) {
    std::error_code ec;
    return fs::equivalent(p, out, ec);
  });
  std::sort(in.files.begin(), in.files.end());
  if (in.files.empty()) {
    problem(MergeProblem::NoFiles);
    return result;
  }
  const auto skip = [&](const std::string& why, const fs::path& file) {
    ++result.skipped;
    if (events.skipped) events.skipped(why, file);
  };
  const auto add = [&](size_t k, bool first) {
    ++result.merged;
    if (events.added) events.added(static_cast<int>(k + 1), in.files[k], first);
  };
  // The engine may read from every buffer until the merged document is saved and gone, so the
  // buffers are declared before the document and outlive it.
  std::vector<Bytes> buffers;
  buffers.reserve(in.files.size());
  std::unique_ptr<IDocument> doc;
  std::vector<size_t> later;  // the files checked after the first, to be added in one pass
  for (size_t k = 0; k < in.files.size(); ++k) {
    if (!proceed(k, in.files.size())) return result;
    buffers.push_back(readFileBytes(in.files[k]));
    std::unique_ptr<IDocument> one = buffers.back().empty() ? nullptr : engine->open(spanOf(buffers.back()), "");
    if (const char* why = mergeRefusal(buffers.back(), one.get())) {
      skip(why, in.files[k]);
      continue;
    }
    // The result starts from the first file that opens.
    if (!doc) {
      doc = std::move(one);
      add(k, true);
    } else {
      later.push_back(k);
    }
  }
  if (!doc) {
    problem(MergeProblem::NoneOpened);
    return result;
  }
  // All the later files in one rewrite of the result. Should that fail, each half is tried the
  // same way, so that only the files at fault are left out, in a few rewrites rather than one
  // for every file after the first fault: each rewrite copies the whole result so far.
  const std::function<void(size_t, size_t)> append = [&](size_t from, size_t to) {
    if (from >= to) return;
    std::vector<std::span<const std::byte>> spans;
    for (size_t i = from; i < to; ++i) spans.push_back(spanOf(buffers[later[i]]));
    if (doc->merge_all(spans)) {
      for (size_t i = from; i < to; ++i) add(later[i], false);
    } else if (to - from == 1) {
      skip(withFailureReason(QStringLiteral("страницы не добавлены"), doc.get()).toStdString(), in.files[later[from]]);
    } else {
      const size_t half = from + (to - from) / 2;
      append(from, half);
      append(half, to);
    }
  };
  append(0, later.size());
  if (!proceed(in.files.size(), in.files.size())) return result;
  if (!doc->save_as(out, {})) {
    result.failure = doc->last_failure();
    result.notSaved = true;
    problem(MergeProblem::NotSaved);
    return result;
  }
  if (!savedPdfOk(out)) {
    result.notSaved = true;
    problem(MergeProblem::NotSaved);
    return result;
  }
  result.written = true;
  return result;
}

}  // namespace quorvel::desktop
