// libcrypto is large enough that loading it at start costs about as much as the rest of a dozen
// libraries, and its digests and ciphers are first needed when a file is opened (its key, the
// scanner's decryption), which happens on a worker thread. These are the functions of it the
// scanner and the window use; the library is opened on the first call. Without it every call
// fails the way OpenSSL's own do (null, 0), which their callers already handle.
#include <openssl/evp.h>

#include <dlfcn.h>

#include "core/pdfium/on_demand.h"

namespace {

// One function pointer per forwarded OpenSSL call, each typed with decltype of the header's own
// declaration, so a signature that drifts from the header fails to compile instead of being called
// wrongly; complete says whether all nineteen were found.
struct CryptoTable {
  decltype(&::EVP_MD_CTX_new) md_ctx_new = nullptr;
  decltype(&::EVP_MD_CTX_free) md_ctx_free = nullptr;
  decltype(&::EVP_DigestInit_ex) digest_init_ex = nullptr;
  decltype(&::EVP_DigestUpdate) digest_update = nullptr;
  decltype(&::EVP_DigestFinal_ex) digest_final_ex = nullptr;
  decltype(&::EVP_Digest) digest = nullptr;
  decltype(&::EVP_md5) md5 = nullptr;
  decltype(&::EVP_sha256) sha256 = nullptr;
  decltype(&::EVP_sha384) sha384 = nullptr;
  decltype(&::EVP_sha512) sha512 = nullptr;
  decltype(&::EVP_CIPHER_CTX_new) cipher_ctx_new = nullptr;
  decltype(&::EVP_CIPHER_CTX_free) cipher_ctx_free = nullptr;
  decltype(&::EVP_CIPHER_CTX_set_padding) cipher_ctx_set_padding = nullptr;
  decltype(&::EVP_CipherInit_ex) cipher_init_ex = nullptr;
  decltype(&::EVP_CipherUpdate) cipher_update = nullptr;
  decltype(&::EVP_EncryptInit_ex) encrypt_init_ex = nullptr;
  decltype(&::EVP_EncryptUpdate) encrypt_update = nullptr;
  decltype(&::EVP_aes_128_cbc) aes_128_cbc = nullptr;
  decltype(&::EVP_aes_256_cbc) aes_256_cbc = nullptr;
  bool complete = false;
};

using quorvel::on_demand::bind;

CryptoTable loadCrypto() {
  CryptoTable t;
  // RTLD_NOW resolves every symbol at open, so a broken library fails here rather than mid-call.
  // RTLD_LOCAL keeps its symbols out of global lookup. The handle is never closed, so the bound
  // pointers stay valid for the life of the process.
  void* lib = dlopen("libcrypto.so.3", RTLD_NOW | RTLD_LOCAL);
  if (!lib) return t;
  // On each later line bind runs before && ok, so every lookup still happens after an earlier one
  // fails; written the other way round, the && would skip the rest.
  bool ok = bind(lib, "EVP_MD_CTX_new", t.md_ctx_new);
  ok = bind(lib, "EVP_MD_CTX_free", t.md_ctx_free) && ok;
  ok = bind(lib, "EVP_DigestInit_ex", t.digest_init_ex) && ok;
  ok = bind(lib, "EVP_DigestUpdate", t.digest_update) && ok;
  ok = bind(lib, "EVP_DigestFinal_ex", t.digest_final_ex) && ok;
  ok = bind(lib, "EVP_Digest", t.digest) && ok;
  ok = bind(lib, "EVP_md5", t.md5) && ok;
  ok = bind(lib, "EVP_sha256", t.sha256) && ok;
  ok = bind(lib, "EVP_sha384", t.sha384) && ok;
  ok = bind(lib, "EVP_sha512", t.sha512) && ok;
  ok = bind(lib, "EVP_CIPHER_CTX_new", t.cipher_ctx_new) && ok;
  ok = bind(lib, "EVP_CIPHER_CTX_free", t.cipher_ctx_free) && ok;
  ok = bind(lib, "EVP_CIPHER_CTX_set_padding", t.cipher_ctx_set_padding) && ok;
  ok = bind(lib, "EVP_CipherInit_ex", t.cipher_init_ex) && ok;
  ok = bind(lib, "EVP_CipherUpdate", t.cipher_update) && ok;
  ok = bind(lib, "EVP_EncryptInit_ex", t.encrypt_init_ex) && ok;
  ok = bind(lib, "EVP_EncryptUpdate", t.encrypt_update) && ok;
  ok = bind(lib, "EVP_aes_128_cbc", t.aes_128_cbc) && ok;
  ok = bind(lib, "EVP_aes_256_cbc", t.aes_256_cbc) && ok;
  // One missing symbol marks the whole table absent, so no wrapper ever calls a null pointer: each
  // one checks only complete before calling.
  t.complete = ok;
  return t;
}

const CryptoTable& crypto() {
  // A function-local static: the first caller, possibly the worker thread that opens a file, runs
  // loadCrypto exactly once while any concurrent callers wait; afterwards every call only reads
  // the table.
  static const CryptoTable table = loadCrypto();
  return table;
}

}  // namespace

extern "C" {

// Contexts and algorithms: null without the library, so nothing below ever sees one of ours.
EVP_MD_CTX* EVP_MD_CTX_new(void) {
  const CryptoTable& c = crypto();
  return c.complete ? c.md_ctx_new() : nullptr;
}

void EVP_MD_CTX_free(EVP_MD_CTX* ctx) {
  const CryptoTable& c = crypto();
  // Without the library EVP_MD_CTX_new only ever returns null, so skipping the free loses nothing;
  // with it, a null ctx is still not passed on.
  if (c.complete && ctx) c.md_ctx_free(ctx);
}

EVP_CIPHER_CTX* EVP_CIPHER_CTX_new(void) {
  const CryptoTable& c = crypto();
  return c.complete ? c.cipher_ctx_new() : nullptr;
}

void EVP_CIPHER_CTX_free(EVP_CIPHER_CTX* ctx) {
  const CryptoTable& c = crypto();
  if (c.complete && ctx) c.cipher_ctx_free(ctx);
}

const EVP_MD* EVP_md5(void) {
  const CryptoTable& c = crypto();
  return c.complete ? c.md5() : nullptr;
}

const EVP_MD* EVP_sha256(void) {
  const CryptoTable& c = crypto();
  return c.complete ? c.sha256() : nullptr;
}

const EVP_MD* EVP_sha384(void) {
  const CryptoTable& c = crypto();
  return c.complete ? c.sha384() : nullptr;
}

const EVP_MD* EVP_sha512(void) {
  const CryptoTable& c = crypto();
  return c.complete ? c.sha512() : nullptr;
}

const EVP_CIPHER* EVP_aes_128_cbc(void) {
  const CryptoTable& c = crypto();
  return c.complete ? c.aes_128_cbc() : nullptr;
}

const EVP_CIPHER* EVP_aes_256_cbc(void) {
  const CryptoTable& c = crypto();
  return c.complete ? c.aes_256_cbc() : nullptr;
}

// Work on them: forwarded as they stand, or 0, OpenSSL's failure, without the library.
int EVP_DigestInit_ex(EVP_MD_CTX* ctx, const EVP_MD* type, ENGINE* impl) {
  const CryptoTable& c = crypto();
  // Without the library the caller's ctx and type are already null from the functions above;
  // returning 0 first means neither is ever passed on.
  return c.complete ? c.digest_init_ex(ctx, type, impl) : 0;
}

int EVP_DigestUpdate(EVP_MD_CTX* ctx, const void* d, size_t cnt) {
  const CryptoTable& c = crypto();
  return c.complete ? c.digest_update(ctx, d, cnt) : 0;
}

int EVP_DigestFinal_ex(EVP_MD_CTX* ctx, unsigned char* md, unsigned int* s) {
  const CryptoTable& c = crypto();
  return c.complete ? c.digest_final_ex(ctx, md, s) : 0;
}

int EVP_Digest(const void* data, size_t count, unsigned char* md, unsigned int* size, const EVP_MD* type,
               ENGINE* impl) {
  const CryptoTable& c = crypto();
  // The one-shot digest, as in EVP_Digest(data, n, out, &len, EVP_sha256(), nullptr): without the
  // library EVP_sha256 gives null and this gives 0, leaving out and len as the caller set them.
  return c.complete ? c.digest(data, count, md, size, type, impl) : 0;
}

int EVP_CIPHER_CTX_set_padding(EVP_CIPHER_CTX* ctx, int pad) {
  const CryptoTable& c = crypto();
  return c.complete ? c.cipher_ctx_set_padding(ctx, pad) : 0;
}

int EVP_CipherInit_ex(EVP_CIPHER_CTX* ctx, const EVP_CIPHER* cipher, ENGINE* impl, const unsigned char* key,
                      const unsigned char* iv, int enc) {
  const CryptoTable& c = crypto();
  // enc is passed through unchanged, so this one entry serves whichever direction the caller
  // picks, encrypting or decrypting.
  return c.complete ? c.cipher_init_ex(ctx, cipher, impl, key, iv, enc) : 0;
}

int EVP_CipherUpdate(EVP_CIPHER_CTX* ctx, unsigned char* out, int* outl, const unsigned char* in, int inl) {
  const CryptoTable& c = crypto();
  return c.complete ? c.cipher_update(ctx, out, outl, in, inl) : 0;
}

int EVP_EncryptInit_ex(EVP_CIPHER_CTX* ctx, const EVP_CIPHER* cipher, ENGINE* impl, const unsigned char* key,
                       const unsigned char* iv) {
  const CryptoTable& c = crypto();
  // Same fallback as EVP_CipherInit_ex; a caller that ignores this 0 then gets 0 from
  // EVP_EncryptUpdate as well, with outl untouched.
  return c.complete ? c.encrypt_init_ex(ctx, cipher, impl, key, iv) : 0;
}

int EVP_EncryptUpdate(EVP_CIPHER_CTX* ctx, unsigned char* out, int* outl, const unsigned char* in, int inl) {
  const CryptoTable& c = crypto();
  return c.complete ? c.encrypt_update(ctx, out, outl, in, inl) : 0;
}

}  // extern "C"
