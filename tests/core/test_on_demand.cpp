// Libraries that only edits, saves and encryption need are opened on first use: a process starts
// without them, and the first encryption loads GnuTLS and works through it end to end. (The
// subsetter's first use is in every test that stamps or fills in text.)
#include <link.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "test_edit_support.h"

using namespace quorvel;
using namespace quorvel::test;

namespace {

bool mapped(const char* soname) {
  return dl_iterate_phdr(
             [](dl_phdr_info* info, size_t, void* data) {
               return info->dlpi_name && std::strstr(info->dlpi_name, static_cast<const char*>(data)) ? 1 : 0;
             },
             const_cast<char*>(soname)) != 0;
}

}  // namespace

TEST(OnDemand, GnutlsStaysOutUntilTheFirstEncryptionThenCarriesIt) {
#ifdef QUORVEL_LIBS_AT_START
  const bool at_start = true;
#else
  const bool at_start = false;
  EXPECT_FALSE(mapped("libharfbuzz-subset.so")) << "the subsetter is loaded at start again";
#endif
#ifndef QUORVEL_QPDF_STATIC
  GTEST_SKIP() << "built against the shared qpdf, which links GnuTLS itself";
#endif
  if (!at_start) {
    ASSERT_FALSE(mapped("libgnutls.so")) << "GnuTLS is loaded at start again";
  }

  // Made by the qpdf program, not in this process.
  const std::string enc = qpdf_encrypt(text_pdf({"sealed"}), "user", "owner");
  ASSERT_FALSE(enc.empty());
  EXPECT_EQ(mapped("libgnutls.so"), at_start);

  // Opening reads the file with qpdf too, and saving keeps the AES-256 encryption: random bytes,
  // SHA-2 and AES, all through the library loaded on the way.
  auto doc = open_pdf(enc, "user");
  ASSERT_TRUE(doc);
  TempDir dir;
  ASSERT_TRUE(doc->save_as(dir.file("copy.pdf"), {}));
  EXPECT_TRUE(mapped("libgnutls.so"));
  EXPECT_FALSE(open_file(dir.file("copy.pdf")));
  auto copy = open_file(dir.file("copy.pdf"), "user");
  ASSERT_TRUE(copy);
  EXPECT_TRUE(copy->metadata().encrypted);
  EXPECT_EQ(page_text(*copy, 0), "sealed");
}
