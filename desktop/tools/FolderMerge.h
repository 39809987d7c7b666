// The PDF files of a folder merged into one new file: the work of the merge tool, which the
// batch's "merge" does too, with the helpers both use to list and read the files of a folder.
// Needs no host and no Qt.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/engine.h"

namespace quorvel::desktop {

struct PdfFiles {
  std::vector<std::filesystem::path> files;
  bool complete = true;  // false when the listing broke off
};

// The folder's regular files (links followed) named *.pdf in any case, in listing order. An
// entry whose type cannot be read is kept, so that it shows as a failed file.
PdfFiles listPdfFiles(const std::filesystem::path& dir);

// The whole file; empty when it cannot be read, is empty, or is too large to risk holding.
std::vector<std::byte> readFileBytes(const std::filesystem::path& path);

// A saved PDF counts only when it is there and begins like one.
bool savedPdfOk(const std::filesystem::path& path);

// What a folder merge did: whether the merged file was written, how many files it holds and
// how many were left out (files none of whose pages, or not all of them, could be taken).
struct FolderMerge {
  bool written = false;
  int merged = 0;
  int skipped = 0;
  bool complete = true;  // the folder was listed to its end
  bool notSaved = false;  // the pages were merged, but the file was not written
  Failure failure;       // why the merged file was not written, when the document knows
  bool stopped = false;  // MergeEvents::proceed stopped it
};

enum class MergeProblem { NoEngine, ListingBroken, NoFiles, NoneOpened, NotSaved };

// What the merge tells as it goes, for the batch's console; the window listens to none of it.
// `number` counts from 1 over the files in the order they are merged.
struct MergeEvents {
  std::function<void(int number, const std::filesystem::path& file, bool first)> added;
  std::function<void(const std::string& why, const std::filesystem::path& file)> skipped;
  std::function<void(MergeProblem problem)> problem;
  // Asked before each file is read (`done` files read of `total`) and once before the merged
  // file is written (`done` == `total`): false stops the merge, and nothing is written.
  std::function<bool(size_t done, size_t total)> proceed;
};

// Merges the PDF files of `dir` (not its sub-folders) in the order of their paths into `out`,
// which, should it be in the folder, is no input. A file counts only when all its pages are in
// the result; the result is written from the others when some are left out. A merge that
// `events.proceed` stops gives `stopped` and writes nothing.
FolderMerge mergePdfFolder(const std::string& dir, const std::string& out, const MergeEvents& events = {});

}  // namespace quorvel::desktop
