// Cutting a font file down to the characters a document draws (qpdf_field_fonts.cpp).
#pragma once

#ifndef QUORVEL_CORE_PRIVATE
#error "private header of the core's PDFium adapter: include core/engine.h instead"
#endif

#include <cstdint>
#include <set>
#include <string>

namespace quorvel::qpdf_bridge {

// The font file cut down to the given characters; empty when that fails.
std::string subset_font(const std::string& file, const std::set<uint32_t>& chars);

// The six capital letters that mark a subset's name, from what it holds.
std::string subset_tag(const std::set<uint32_t>& chars);

}  // namespace quorvel::qpdf_bridge
