/*
 * Builds small PDF files as strings for the tests, and gives helpers that run outside programs and
 * manage scratch folders. make_pdf, text_pdf and tree_pdf assemble object bodies and pass them to
 * build_pdf, which numbers them from 1, records each object's byte offset and writes a classic
 * cross-reference table and a trailer whose root is object 1. object_stream_pdf instead packs the
 * chosen objects into one object stream, indexed by a binary xref stream. break_object and
 * permissions_disagree take a finished file and overwrite bytes without changing its length, so
 * every recorded offset stays valid. run_program spawns a process with stdout and stderr on one
 * pipe, and qpdf_encrypt uses it inside a TempDir.
 */
#include "common/fixtures.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace quorvel::test {

namespace {
// The classic locale keeps the decimal point a '.' whatever the process locale is; default
// precision prints 612 as "612".
std::string num(double v) {
  std::ostringstream os;
  os.imbue(std::locale::classic());
  os << v;
  return os.str();
}
}  // namespace

std::string pdf_literal(const std::string& text) {
  std::string out = "(";
  for (char c : text) {
    // Only parentheses and backslash are escaped; every other byte, newlines included, passes
    // unchanged, so "a(b" becomes "(a\(b)".
    if (c == '(' || c == ')' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back(')');
  return out;
}

std::string build_pdf(const std::vector<std::string>& objects, const std::string& trailer_extra,
                      const std::string& header) {
  std::string out = header;
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    // Recorded before appending, so the offset points at the first byte of "N 0 obj".
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const size_t xref = out.size();
  // The subsection starts at object 0, the free-list head, and /Size counts it too: three objects
  // give "0 4" and "/Size 4".
  out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t off : offsets) {
    char line[24];
    // Each entry is exactly 20 bytes (ten-digit offset, generation, 'n', space, newline);
    // break_object relies on that width.
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
    out += line;
  }
  out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R " +
         (trailer_extra.empty() ? "" : trailer_extra + " ") + ">>\nstartxref\n" + std::to_string(xref) +
         "\n%%EOF\n";
  return out;
}

std::string object_stream_pdf(const std::vector<std::string>& objects, const std::vector<bool>& packed) {
  std::string head, body;
  for (size_t i = 0; i < objects.size(); ++i) {
    // `packed` needs an entry for every object. The header lists "number offset" pairs, with
    // offsets counted from the start of the body; /First is the header's length.
    if (!packed[i]) continue;
    head += std::to_string(i + 1) + " " + std::to_string(body.size()) + " ";
    body += objects[i] + "\n";
  }
  const size_t stream_no = objects.size() + 1, xref_no = objects.size() + 2;
  std::string out = "%PDF-1.5\n";
  // Indexed by object number; packed objects keep 0 here, since their rows name the stream
  // instead.
  std::vector<size_t> offset(xref_no + 1, 0);
  for (size_t i = 0; i < objects.size(); ++i) {
    if (packed[i]) continue;
    offset[i + 1] = out.size();
    out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  offset[stream_no] = out.size();
  const std::string data = head + body;
  out += std::to_string(stream_no) + " 0 obj\n<< /Type /ObjStm /N " +
         std::to_string(std::count(packed.begin(), packed.end(), true)) + " /First " + std::to_string(head.size()) +
         " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream\nendobj\n";
  offset[xref_no] = out.size();
  std::string rows;
  int index = 0;
  // Each row is 7 bytes to match /W [1 4 2]: a type byte, field2 as 4 big-endian bytes, field3 as
  // 2 bytes.
  auto row = [&rows](int type, size_t field2, int field3) {
    rows += static_cast<char>(type);
    for (int shift = 24; shift >= 0; shift -= 8) rows += static_cast<char>((field2 >> shift) & 0xFF);
    rows += static_cast<char>((field3 >> 8) & 0xFF);
    rows += static_cast<char>(field3 & 0xFF);
  };
  row(0, 0, 0xFFFF);
  for (size_t n = 1; n <= xref_no; ++n) {
    // Packed objects get type 2 rows naming the stream and their index in packing order; all
    // others, including the stream and the xref stream itself, get type 1 rows with offsets. With
    // three objects and packed {false, true, true}, the stream is 4, object 2 gets (2, 4, 0) and
    // object 3 gets (2, 4, 1).
    if (n <= objects.size() && packed[n - 1])
      row(2, stream_no, index++);
    else
      row(1, offset[n], 0);
  }
  out += std::to_string(xref_no) + " 0 obj\n<< /Type /XRef /Size " + std::to_string(xref_no + 1) +
         " /W [1 4 2] /Root 1 0 R /Length " + std::to_string(rows.size()) + " >>\nstream\n" + rows +
         "\nendstream\nendobj\nstartxref\n" + std::to_string(offset[xref_no]) + "\n%%EOF\n";
  return out;
}

std::string break_object(const std::string& pdf, int number, bool lost) {
  // The leading newline keeps a search for object 5 from matching "15 0 obj".
  const std::string header = "\n" + std::to_string(number) + " 0 obj\n";
  const size_t at = pdf.find(header);
  // The last table is used. Any missing piece, or an entry beyond the end of the file, gives an
  // empty string.
  const size_t xref = pdf.rfind("\nxref\n");
  if (at == std::string::npos || xref == std::string::npos) return {};
  // Entries are 20 bytes each, after "xref", the subsection line and the free entry 0.
  const size_t line = pdf.find('\n', xref + 6) + 1 + 20 * static_cast<size_t>(number);
  if (line + 20 > pdf.size()) return {};
  std::string out = pdf;
  char entry[12];
  // Points five bytes past the start of "N 0 obj": an object starting at byte 100 gets
  // "0000000106".
  std::snprintf(entry, sizeof entry, "%010zu", at + 1 + 5);
  out.replace(line, 10, entry);
  // This is the 'o' of the trailing "obj\n", so the header becomes "N 0 xbj".
  if (lost) out.replace(at + header.size() - 4, 3, "xbj");
  return out;
}

std::string make_pdf(const std::vector<PageSpec>& pages, const std::string& info) {
  // Objects: 1 catalog, 2 pages, 3 font, 4 info (optional), then two per page.
  std::vector<std::string> objs;
  // Objects 1 to 4 are fixed, and object 4 is written even without info, so page i is always 5 +
  // 2i and its content 6 + 2i.
  const int first_page = 5;
  std::string kids;
  for (size_t i = 0; i < pages.size(); ++i) {
    kids += std::to_string(first_page + 2 * i) + " 0 R ";
  }
  objs.push_back("<< /Type /Catalog /Pages 2 0 R >>");
  objs.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>");
  objs.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  objs.push_back(info.empty() ? "<< >>" : info);
  for (size_t i = 0; i < pages.size(); ++i) {
    const PageSpec& p = pages[i];
    const std::string box =
        p.media_box.empty() ? "[0 0 " + num(p.width) + " " + num(p.height) + "]" : p.media_box;
    objs.push_back("<< /Type /Page /Parent 2 0 R /MediaBox " + box +
                   " /Resources << /Font << /F1 3 0 R >> >> /Contents " +
                   std::to_string(first_page + 2 * i + 1) + " 0 R " + p.extra + " >>");
    // /Length counts the content only; the newline before "endstream" is outside it.
    objs.push_back("<< /Length " + std::to_string(p.content.size()) + " >>\nstream\n" + p.content +
                   "\nendstream");
  }
  // The header's second line holds bytes above 127, marking the file as binary.
  return build_pdf(objs, "/Info 4 0 R", "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n");
}

std::vector<std::string> forty_line_pages(int pages) {
  std::vector<std::string> objs;
  std::string kids;
  // No info object here, so the pages start at object 4.
  for (int i = 0; i < pages; ++i) kids += std::to_string(4 + 2 * i) + " 0 R ";
  objs.push_back("<< /Type /Catalog /Pages 2 0 R >>");
  objs.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>");
  objs.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  for (int i = 0; i < pages; ++i) {
    // The ' operator moves down one 14-point leading before each string, so the 40 lines run down
    // from y 750.
    std::string content = "BT /F1 11 Tf 60 750 Td 14 TL\n";
    for (int line = 0; line < 40; ++line)
      content += "(Page " + std::to_string(i + 1) + ", line " + std::to_string(line + 1) +
                 ": the quick brown fox jumps over the lazy dog.) '\n";
    content += "ET";
    objs.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> "
                   "/Contents " + std::to_string(5 + 2 * i) + " 0 R >>");
    objs.push_back("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
  }
  return objs;
}

std::string text_pdf(const std::vector<std::string>& page_texts) {
  std::vector<PageSpec> pages;
  for (const std::string& t : page_texts) {
    PageSpec p;
    p.content = "BT /F1 12 Tf 72 720 Td " + pdf_literal(t) + " Tj ET";
    pages.push_back(p);
  }
  return make_pdf(pages);
}

std::span<const std::byte> as_bytes(const std::string& s) {
  // The span views the string's own buffer and is valid only while `s` lives unchanged.
  return {reinterpret_cast<const std::byte*>(s.data()), s.size()};
}

// Errors are not reported: a missing file reads as an empty string.
std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream os;
  os << f.rdbuf();
  return os.str();
}

bool write_file(const std::string& path, const std::string& data) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(data.data(), static_cast<std::streamsize>(data.size()));
  return static_cast<bool>(f);
}

int run_program(const std::vector<std::string>& argv, std::string* out) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  int pipefd[2];
  if (pipe(pipefd) != 0) return -1;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, pipefd[1], 1);
  posix_spawn_file_actions_adddup2(&fa, pipefd[1], 2);
  posix_spawn_file_actions_addclose(&fa, pipefd[0]);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  // The parent closes its write end so that read sees end of file once the child exits; otherwise
  // the loop below would block.
  close(pipefd[1]);
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = read(pipefd[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  close(pipefd[0]);
  // When the spawn failed, the pipe has already been read (empty) and closed.
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  if (out) *out = text;
  // A child killed by a signal also gives -1, the same as a failed start.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  // mkdtemp fills in the XXXXXX in place, which is why the writable buffer of `tmpl` is passed.
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/quorvel-test-XXXXXX";
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing.
  std::filesystem::remove_all(path_, ec);
}

std::string qpdf_encrypt(const std::string& pdf, const std::string& user_pw,
                         const std::string& owner_pw, int bits) {
  TempDir dir;
  write_file(dir.file("in.pdf"), pdf);
  std::vector<std::string> args{"qpdf", "--encrypt", user_pw, owner_pw, std::to_string(bits)};
  if (bits == 128) args.push_back("--use-aes=y");  // qpdf refuses RC4 unless told it may
  args.insert(args.end(), {"--", dir.file("in.pdf"), dir.file("out.pdf")});
  // Any nonzero exit status of qpdf gives an empty string.
  if (run_program(args) != 0) {
    return {};
  }
  return read_file(dir.file("out.pdf"));
}

std::string tree_pdf(const std::string& tree) {
  // Page is object 3, its content 4 and its font 5; the tree decides whether the page is reached.
  const std::string text = "BT /F1 12 Tf 72 720 Td (kid) Tj ET";
  return build_pdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages " + tree + " >>",
                    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> >> "
                    "/Contents 4 0 R >>",
                    "<< /Length " + std::to_string(text.size()) + " >>\nstream\n" + text + "\nendstream",
                    "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"});
}

std::string permissions_disagree(const std::string& encrypted) {
  // The number keeps its length, so the cross-reference table stays right.
  for (size_t at = encrypted.find("/P "); at != std::string::npos; at = encrypted.find("/P ", at + 1)) {
    size_t end = at + 3;
    if (end < encrypted.size() && encrypted[end] == '-') ++end;
    const size_t digits = end;
    while (end < encrypted.size() && std::isdigit(static_cast<unsigned char>(encrypted[end]))) ++end;
    if (end == digits) continue;
    std::string out = encrypted;
    // The last digit becomes 8 if it was 4, and 4 otherwise, so the length stays the same: "/P
    // -3904" becomes "/P -3908".
    out[end - 1] = out[end - 1] == '4' ? '8' : '4';
    return out;
  }
  return {};
}

std::string data_dir() {
  const char* d = std::getenv("QUORVEL_TEST_DATA");
  // When the variable is unset, the relative path depends on the working folder.
  return d ? d : "tests/data";
}

}  // namespace quorvel::test
