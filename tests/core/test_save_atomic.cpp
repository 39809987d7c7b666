// Replacing files: the old target survives every failure, and no temporary file is left.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include <gtest/gtest.h>

#include "common/fixtures.h"
#include "core/safe_write.h"

namespace fs = std::filesystem;
using quorvel::write_file_atomically;
using namespace quorvel::test;

namespace {

// Tests for write_file_atomically covering four things: creating and replacing a file while
// keeping its permission bits, very long names, writing through a symlink, and failures that leave
// the old target as it was and report the errno of the failing step. The helper entries counts
// what a folder holds, so that a count of one shows the target sits alone. When the tests run as
// root, write_unprivileged and the errno table fork a child that switches to id 65534, so folder
// permissions apply to it.
std::vector<uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

// Counts every entry, including hidden files and subfolders, with no recursion.
size_t entries(const std::string& dir) {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++n;
  return n;
}

// Root writes into read-only folders anyway, so as root the write runs in a child that has
// given up its privileges.
bool write_unprivileged(const std::string& path, const std::vector<uint8_t>& bytes) {
  // A process that is not root meets folder permissions already, so it calls straight through.
  if (geteuid() != 0) return write_file_atomically(path, bytes);
  const pid_t pid = fork();
  if (pid == 0) {
    // The group must be set first, since after setuid the child can no longer change it. Exit code
    // 2 marks a failed switch, apart from a failed write (1), though the caller treats both as
    // failure.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    _exit(write_file_atomically(path, bytes) ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A child killed by a signal also counts as failure.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

TEST(SafeWrite, CreatesAndReplacesKeepingPermissions) {
  TempDir dir;
  const std::string target = dir.file("out.pdf");
  // With umask 027, a new file gets 0666 & ~027 = 0640. The mask is restored at once so it does
  // not reach the later steps.
  const mode_t old_mask = umask(027);
  const bool wrote = write_file_atomically(target, bytes_of("first"));
  umask(old_mask);
  ASSERT_TRUE(wrote);
  EXPECT_EQ(read_file(target), "first");
  struct stat created {};
  ASSERT_EQ(stat(target.c_str(), &created), 0);
  EXPECT_EQ(created.st_mode & 07777, 0640u);  // 0666 less the umask
  // 0604 cannot come from the restored umask, so finding it after the rewrite shows the old file's
  // mode was carried over.
  ASSERT_EQ(chmod(target.c_str(), 0604), 0);
  ASSERT_TRUE(write_file_atomically(target, bytes_of("second, longer")));
  EXPECT_EQ(read_file(target), "second, longer");
  struct stat st {};
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0604u);
  EXPECT_EQ(entries(dir.path()), 1u);
}

TEST(SafeWrite, TakesTheLongestNamesAFolderHolds) {
  TempDir dir;
  // The name is 251 + 4 = 255 bytes, and a second write must replace the file under that name too.
  const std::string target = dir.file(std::string(251, 'n') + ".pdf");
  ASSERT_TRUE(write_file_atomically(target, bytes_of("first")));
  ASSERT_TRUE(write_file_atomically(target, bytes_of("second")));
  EXPECT_EQ(read_file(target), "second");
  EXPECT_EQ(entries(dir.path()), 1u);
}

TEST(SafeWrite, WritesThroughASymlink) {
  TempDir dir;
  ASSERT_TRUE(write_file(dir.file("real.pdf"), "old"));
  fs::create_symlink(dir.file("real.pdf"), dir.file("link.pdf"));
  ASSERT_TRUE(write_file_atomically(dir.file("link.pdf"), bytes_of("new")));
  // The link itself must stay a link, with the new bytes in the file it points to.
  EXPECT_TRUE(fs::is_symlink(dir.file("link.pdf")));
  EXPECT_EQ(read_file(dir.file("real.pdf")), "new");
}

TEST(SafeWrite, FailuresLeaveTheTargetAlone) {
  TempDir dir;
  EXPECT_FALSE(write_file_atomically(dir.file("missing/out.pdf"), bytes_of("x")));
  // The missing parent folder is not created as a side effect.
  EXPECT_FALSE(fs::exists(dir.file("missing")));
  EXPECT_FALSE(write_file_atomically("", bytes_of("x")));

  // A folder in the target's place is not replaced.
  fs::create_directory(dir.file("folder.pdf"));
  EXPECT_FALSE(write_file_atomically(dir.file("folder.pdf"), bytes_of("x")));
  EXPECT_TRUE(fs::is_directory(dir.file("folder.pdf")));

  fs::create_directory(dir.file("ro"));
  const std::string target = dir.file("ro/out.pdf");
  ASSERT_TRUE(write_file(target, "precious"));
  // With 0555, nothing can be created, renamed or removed inside ro.
  ASSERT_EQ(chmod(dir.file("ro").c_str(), 0555), 0);
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  fs::create_directory(dir.file("rw"));
  ASSERT_EQ(chmod(dir.file("rw").c_str(), 0777), 0);
  // Shows the unprivileged writer can write at all, so the failure below comes only from ro's
  // mode.
  ASSERT_TRUE(write_unprivileged(dir.file("rw/out.pdf"), bytes_of("x")));  // the child can write
  EXPECT_FALSE(write_unprivileged(target, bytes_of("replacement")));
  chmod(dir.file("ro").c_str(), 0755);
  EXPECT_EQ(read_file(target), "precious");
  // The count of one shows no temporary file was left in ro either.
  EXPECT_EQ(entries(dir.file("ro")), 1u);
}

TEST(SafeWrite, AFailureGivesTheErrnoOfItsStep) {
  TempDir dir;
  fs::create_directory(dir.file("folder.pdf"));
  fs::create_directory(dir.file("ro"));
  ASSERT_EQ(chmod(dir.file("ro").c_str(), 0555), 0);
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  const struct {
    std::string path;
    int error;
  } cases[] = {
      {dir.file("missing/out.pdf"), ENOENT},
      {"", EINVAL},
      {dir.file("folder.pdf"), EISDIR},
      {dir.file("ro/out.pdf"), EACCES},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    int error = 0;
    // Root ignores the folder's 0555, so only this case needs the unprivileged child.
    if (c.error == EACCES && geteuid() == 0) {
      // As root, only a child that gave up its privileges meets the folder's permissions.
      const pid_t pid = fork();
      if (pid == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(255);
        // The child hands its errno back as its exit status. This works because these errno values
        // fit in the 8 bits WEXITSTATUS returns, and 255 stays free to mark a failed privilege
        // switch.
        _exit(write_file_atomically(c.path, bytes_of("x"), &error) ? 0 : error);
      }
      int status = 0;
      waitpid(pid, &status, 0);
      ASSERT_TRUE(WIFEXITED(status));
      error = WEXITSTATUS(status);
    } else {
      EXPECT_FALSE(write_file_atomically(c.path, bytes_of("x"), &error));
    }
    EXPECT_EQ(error, c.error);
  }
  chmod(dir.file("ro").c_str(), 0755);
}
