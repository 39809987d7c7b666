// Why an operation failed, as the document tells it afterwards: damage qpdf or PDFium finds,
// encryption that cannot be handled, a full disk, a folder that cannot be written.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <system_error>

#include <gtest/gtest.h>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFSystemError.hh>

#include "core/pdfium/failure_note.h"
#include "core/safe_write.h"
#include "test_edit_support.h"

using namespace quorvel;
using namespace quorvel::test;
using Kind = Failure::Kind;

namespace {

// A one-page document whose trailer adds `trailer`, or whose page tree is `tree`.
std::string with_trailer(const std::string& trailer) {
  return build_pdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>"},
                   trailer);
}

// A page drawing a form that draws the next ten times, five levels deep: more drawings of forms
// than a content edit reads.
std::string fanned_out_page() {
  std::vector<std::string> objs{"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << /X 4 0 R "
                                ">> >> /Contents 9 0 R >>"};
  for (int level = 0; level < 5; ++level) {
    std::string body = "BT /F1 12 Tf 72 700 Td (deep) Tj ET";
    std::string resources = "/Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >>";
    if (level < 4) {
      body.clear();
      for (int i = 0; i < 10; ++i) body += "/X Do ";
      resources += " /XObject << /X " + std::to_string(5 + level) + " 0 R >>";
    }
    objs.push_back(stream_object(body, "/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Resources << " +
                                           resources + " >>"));
  }
  objs.push_back(stream_object("/X Do"));
  return build_pdf(objs);
}

// `pdf` encrypted with a password, then with its security handler renamed to one nobody has.
std::string foreign_handler(const std::string& pdf) {
  std::string enc = qpdf_encrypt(pdf, "user", "owner");
  const size_t at = enc.find("/Filter /Standard");
  if (at == std::string::npos) return {};
  return enc.replace(at, 17, "/Filter /Elsewhere");
}

bool write_text(const std::string& path, const std::string& text) {
  const int fd = open(path.c_str(), O_WRONLY | O_TRUNC);
  if (fd < 0) return false;
  const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  return ok;
}

// Saves `doc` in a child into `folder`, where a tmpfs of 16 KiB is mounted in a mount namespace
// of the child's own (a user namespace gives that right without root). The exit status is the
// cause's kind; -1 when no such namespace can be had here.
int kind_of_full_disk_save(IDocument& doc, const std::string& folder) {
  const uid_t uid = getuid();
  const gid_t gid = getgid();
  const pid_t pid = fork();
  if (pid == 0) {
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) _exit(100);
    // The files the save makes need an owner the namespace knows.
    write_text("/proc/self/setgroups", "deny");
    if (!write_text("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !write_text("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
      _exit(100);
    mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
    if (mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=16k") != 0) _exit(100);
    const bool saved = doc.save_as(folder + "/out.pdf", {});
    _exit(saved ? 99 : static_cast<int>(doc.last_failure().kind));
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) == 100) return -1;
  return WEXITSTATUS(status);
}

}  // namespace

TEST(FailureCauses, EachExceptionAndErrnoHasItsKind) {
  const struct {
    const char* name;
    std::function<void()> raise;
    Kind kind;
    const char* detail;  // part of the detail
  } cases[] = {
      {"damaged object", [] { throw QPDFExc(qpdf_e_damaged_pdf, "doc", "object 7 0", 120, "expected endobj"); },
       Kind::Damaged, "object 7 0: expected endobj"},
      {"page tree", [] { throw QPDFExc(qpdf_e_pages, "doc", "object 2 0", 0, "Loop detected"); }, Kind::Damaged,
       "Loop detected"},
      {"wrong password", [] { throw QPDFExc(qpdf_e_password, "doc", "", 0, "invalid password"); }, Kind::Encryption,
       "invalid password"},
      {"unknown handler",
       [] { throw QPDFExc(qpdf_e_unsupported, "doc", "encryption dictionary", 0, "unsupported encryption filter"); },
       Kind::Encryption, "unsupported encryption filter"},
      {"qpdf's write", [] { throw QPDFSystemError("write", ENOSPC); }, Kind::DiskFull, ""},
      {"quota", [] { throw std::system_error(EDQUOT, std::generic_category(), "write"); }, Kind::DiskFull, ""},
      {"other errno", [] { throw std::system_error(EACCES, std::generic_category(), "open"); }, Kind::Other, ""},
      {"memory", [] { throw std::bad_alloc(); }, Kind::Other, "memory"},
      {"anything else", [] { throw std::runtime_error("odd"); }, Kind::Other, "odd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      c.raise();
      FAIL();
    } catch (const std::exception& e) {
      const Failure f = pdfium::failure_of(e);
      EXPECT_EQ(f.kind, c.kind);
      EXPECT_NE(f.detail.find(c.detail), std::string::npos) << f.detail;
    }
  }
  EXPECT_EQ(write_failure(ENOSPC).kind, Kind::DiskFull);
  const Failure denied = write_failure(EACCES);
  EXPECT_EQ(denied.kind, Kind::Other);
  EXPECT_FALSE(denied.detail.empty());
}

TEST(FailureCauses, OperationsTellWhyTheyFailed) {
  TempDir dir;
  annot::Annotation note;
  note.type = annot::AnnotType::FreeText;
  note.x0 = 100;
  note.y0 = 100;
  note.x1 = 300;
  note.y1 = 140;
  note.text = "remark";
  const std::string lost_page = break_object(text_pdf({"one", "two"}), 7, true);
  const std::string locked = qpdf_encrypt(text_pdf({"locked"}), "user", "owner");
  const std::string foreign = foreign_handler(text_pdf({"elsewhere"}));
  ASSERT_FALSE(lost_page.empty());
  ASSERT_FALSE(locked.empty());
  ASSERT_FALSE(foreign.empty());
  const struct {
    const char* name;
    std::string pdf;
    std::function<bool(IDocument&)> run;
    Kind kind;
    const char* detail;
    int page;
  } cases[] = {
      // qpdf finishing a saved copy meets a page tree that holds itself.
      {"save through qpdf", tree_pdf("/Kids [3 0 R 2 0 R] /Count 1"),
       [&](IDocument& d) { return d.save_as(dir.file("a.pdf"), {note}); }, Kind::Damaged, "Loop detected", -1},
      {"range of a file qpdf cannot open", with_trailer("/Encrypt 5"),
       [&](IDocument& d) { return d.save_range(dir.file("b.pdf"), 0, 0); }, Kind::Damaged, "/Encrypt", -1},
      {"page PDFium cannot read", lost_page, [&](IDocument& d) { return d.save_as(dir.file("c.pdf"), {note}); },
       Kind::Damaged, "", 1},
      {"merging a locked file", text_pdf({"base"}), [&](IDocument& d) { return d.merge(as_bytes(locked), 0); },
       Kind::Encryption, "password", -1},
      {"merging an unknown encryption", text_pdf({"base"}),
       [&](IDocument& d) { return d.merge(as_bytes(foreign), 0); }, Kind::Encryption, "security", -1},
      // The content edit refuses a page it cannot read whole rather than edit part of it.
      {"redacting a page too deep to read", fanned_out_page(),
       [&](IDocument& d) { return d.redact(0, {{60, 690, 200, 720}}) > 0; }, Kind::Refused, "content", 0},
      {"folder that is missing", text_pdf({"base"}),
       [&](IDocument& d) { return d.save_as(dir.file("missing/d.pdf"), {}); }, Kind::Other, "No such file", -1},
      {"folder as target", text_pdf({"base"}), [&](IDocument& d) { return d.save_as(dir.path(), {}); }, Kind::Other,
       "directory", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto doc = open_pdf(c.pdf);
    ASSERT_TRUE(doc);
    EXPECT_TRUE(doc->last_failure().empty());
    EXPECT_FALSE(c.run(*doc));
    const Failure f = doc->last_failure();
    EXPECT_EQ(f.kind, c.kind);
    EXPECT_NE(f.detail.find(c.detail), std::string::npos) << f.detail;
    EXPECT_EQ(f.page, c.page);
  }
}

TEST(FailureCauses, TheCauseStaysUntilTheNextFailure) {
  TempDir dir;
  auto doc = open_pdf(text_pdf({"base"}));
  ASSERT_TRUE(doc);
  EXPECT_FALSE(doc->save_as(dir.file("missing/a.pdf"), {}));
  ASSERT_EQ(doc->last_failure().kind, Kind::Other);
  // A success leaves it; the next failure replaces it.
  ASSERT_TRUE(doc->save_as(dir.file("a.pdf"), {}));
  EXPECT_EQ(doc->last_failure().kind, Kind::Other);
  EXPECT_FALSE(doc->merge(as_bytes(std::string("%PDF-1.4 nothing")), 0));
  EXPECT_EQ(doc->last_failure().kind, Kind::Damaged);
}

TEST(FailureCauses, AFullDiskIsToldApart) {
  TempDir dir;
  std::vector<std::string> objects = forty_line_pages(20);
  auto doc = open_pdf(build_pdf(objects));
  ASSERT_TRUE(doc);
  const int kind = kind_of_full_disk_save(*doc, dir.path());
  if (kind < 0) GTEST_SKIP() << "no user namespace to mount a small disk in";
  EXPECT_EQ(kind, static_cast<int>(Kind::DiskFull));
}
