// Checks of PDFs that come back from another program (a backend's reply), so that a tool
// reports success only for what it asked for. Each reads the bytes with qpdf and trusts
// nothing the sender claims; any failure to read is a false result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace quorvel::pdfcheck {

// Encrypted with AES-256 so that `user_password` (not empty) opens it as its user password,
// and so nothing opens it without one.
bool encrypted_for(std::span<const std::byte> pdf, std::string_view user_password);

// Holds a signature field whose value's /ByteRange covers the whole file except its /Contents
// string, and that string is a non-empty value rather than a reserved gap of zeros.
bool signed_whole_file(std::span<const std::byte> pdf);

// `pdf` opened with `password` and written again without encryption; `out` is untouched on
// failure (wrong password, damaged file).
bool decrypt(std::span<const std::byte> pdf, std::string_view password, std::vector<uint8_t>& out);

// `pdf`, which must open without a password, written again with the encryption that `model`
// has as `password` opens it: the same method, permissions and passwords, user and owner
// alike. Succeeds only when the result was read back encrypted and opening with `password`;
// `out` is untouched on failure (`model` not encrypted or not opening with `password`,
// `pdf` locked or damaged).
bool protect_like(std::span<const std::byte> pdf, std::span<const std::byte> model, std::string_view password,
                  std::vector<uint8_t>& out);

// A PDF without pages encrypted as `original` is with `password`: a model for protect_like
// that costs little to keep.
bool protection_model(std::span<const std::byte> original, std::string_view password, std::vector<uint8_t>& out);

// Whether readers take the key of `pdf`'s encryption differently: an RC4 dictionary (V 2 or 3)
// without a usable /Length, which one reader takes as 40 bits and another as 128, so a copy
// written by one is unreadable to the other. False when qpdf cannot open it with `password`.
bool key_length_disputed(std::span<const std::byte> pdf, std::string_view password);

// Whether qpdf opens `pdf` with `password` and the content streams of its pages decode, as far
// as the start of each tells: a copy written with a key that readers take differently fails
// here. False for a damaged file as well.
bool contents_read_back(std::span<const std::byte> pdf, std::string_view password);

}  // namespace quorvel::pdfcheck
