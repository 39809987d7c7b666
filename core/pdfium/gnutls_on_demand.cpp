// qpdf is linked in statically and its crypto provider calls these ten GnuTLS functions. They load
// the real library on the first call instead of at start-up, where it and its chain (p11-kit, idn2,
// nettle, gmp...) cost the launch time of every window that never encrypts or saves. Built as a
// library of its own, linked after libqpdf.a, with hidden symbols so that nothing else in the
// process binds to these stand-ins.
#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>

#include <dlfcn.h>

#include "core/pdfium/on_demand.h"

namespace {

struct GnutlsTable {
  decltype(&::gnutls_cipher_init) cipher_init = nullptr;
  decltype(&::gnutls_cipher_encrypt2) cipher_encrypt2 = nullptr;
  decltype(&::gnutls_cipher_decrypt2) cipher_decrypt2 = nullptr;
  decltype(&::gnutls_cipher_deinit) cipher_deinit = nullptr;
  decltype(&::gnutls_cipher_get_key_size) cipher_get_key_size = nullptr;
  decltype(&::gnutls_hash_init) hash_init = nullptr;
  decltype(&::gnutls_hash) hash = nullptr;
  decltype(&::gnutls_hash_deinit) hash_deinit = nullptr;
  decltype(&::gnutls_rnd) rnd = nullptr;
  decltype(&::gnutls_strerror) strerror_ = nullptr;
  bool complete = false;
};

using quorvel::on_demand::bind;

GnutlsTable loadGnutls() {
  GnutlsTable t;
  // The soname qpdf itself was built against; never closed, as its handles outlive any caller.
  void* lib = dlopen("libgnutls.so.30", RTLD_NOW | RTLD_LOCAL);
  if (!lib) return t;
  bool ok = bind(lib, "gnutls_cipher_init", t.cipher_init);
  ok = bind(lib, "gnutls_cipher_encrypt2", t.cipher_encrypt2) && ok;
  ok = bind(lib, "gnutls_cipher_decrypt2", t.cipher_decrypt2) && ok;
  ok = bind(lib, "gnutls_cipher_deinit", t.cipher_deinit) && ok;
  ok = bind(lib, "gnutls_cipher_get_key_size", t.cipher_get_key_size) && ok;
  ok = bind(lib, "gnutls_hash_init", t.hash_init) && ok;
  ok = bind(lib, "gnutls_hash", t.hash) && ok;
  ok = bind(lib, "gnutls_hash_deinit", t.hash_deinit) && ok;
  ok = bind(lib, "gnutls_rnd", t.rnd) && ok;
  ok = bind(lib, "gnutls_strerror", t.strerror_) && ok;
  // A library missing any of them is treated as absent: a half-bound table could hand out a
  // handle that the matching deinit cannot release.
  t.complete = ok;
  return t;
}

// Loaded once, on first use, safely from any thread (a function-local static).
const GnutlsTable& gnutls() {
  static const GnutlsTable table = loadGnutls();
  return table;
}

// Returned by the functions that report errors when the library is absent, so that qpdf throws
// its usual error and the caller sees a failed operation, never a quiet success.
constexpr int kUnavailable = GNUTLS_E_CRYPTO_INIT_FAILED;

}  // namespace

extern "C" {

int gnutls_cipher_init(gnutls_cipher_hd_t* handle, gnutls_cipher_algorithm_t cipher,
                       const gnutls_datum_t* key, const gnutls_datum_t* iv) {
  const GnutlsTable& g = gnutls();
  if (!g.complete) {
    if (handle) *handle = nullptr;
    return kUnavailable;
  }
  return g.cipher_init(handle, cipher, key, iv);
}

int gnutls_cipher_encrypt2(gnutls_cipher_hd_t handle, const void* text, size_t textlen,
                           void* ciphertext, size_t ciphertextlen) {
  const GnutlsTable& g = gnutls();
  if (!g.complete || !handle) return kUnavailable;
  return g.cipher_encrypt2(handle, text, textlen, ciphertext, ciphertextlen);
}

int gnutls_cipher_decrypt2(gnutls_cipher_hd_t handle, const void* ciphertext, size_t ciphertextlen,
                           void* text, size_t textlen) {
  const GnutlsTable& g = gnutls();
  if (!g.complete || !handle) return kUnavailable;
  return g.cipher_decrypt2(handle, ciphertext, ciphertextlen, text, textlen);
}

void gnutls_cipher_deinit(gnutls_cipher_hd_t handle) {
  const GnutlsTable& g = gnutls();
  if (g.complete && handle) g.cipher_deinit(handle);
}

size_t gnutls_cipher_get_key_size(gnutls_cipher_algorithm_t algorithm) {
  const GnutlsTable& g = gnutls();
  return g.complete ? g.cipher_get_key_size(algorithm) : 0;
}

int gnutls_hash_init(gnutls_hash_hd_t* dig, gnutls_digest_algorithm_t algorithm) {
  const GnutlsTable& g = gnutls();
  if (!g.complete) {
    if (dig) *dig = nullptr;
    return kUnavailable;
  }
  return g.hash_init(dig, algorithm);
}

int gnutls_hash(gnutls_hash_hd_t handle, const void* text, size_t textlen) {
  const GnutlsTable& g = gnutls();
  if (!g.complete || !handle) return kUnavailable;
  return g.hash(handle, text, textlen);
}

void gnutls_hash_deinit(gnutls_hash_hd_t handle, void* digest) {
  const GnutlsTable& g = gnutls();
  if (g.complete && handle) g.hash_deinit(handle, digest);
}

int gnutls_rnd(gnutls_rnd_level_t level, void* data, size_t len) {
  const GnutlsTable& g = gnutls();
  if (!g.complete) return kUnavailable;
  return g.rnd(level, data, len);
}

const char* gnutls_strerror(int error) {
  const GnutlsTable& g = gnutls();
  if (!g.complete) return "the GnuTLS library (libgnutls.so.30) could not be loaded";
  const char* text = g.strerror_(error);
  return text ? text : "unknown GnuTLS error";
}

}  // extern "C"
