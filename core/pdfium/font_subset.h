// Cutting a font file down to the glyphs a document draws, with HarfBuzz's subsetter.
#pragma once

#ifndef QUORVEL_CORE_PRIVATE
#error "private header of the core's PDFium adapter: include core/engine.h instead"
#endif

#include <cstdint>
#include <set>
#include <string>

namespace quorvel::fonts {

// The font (face `index` of `file`) cut down to the given characters and glyph ids; with
// `keep_gids` every glyph keeps its id, so that codes drawn by glyph id stay valid as the subset
// grows. Empty when that fails.
std::string subset_font(const std::string& file, unsigned index, const std::set<uint32_t>& chars,
                        const std::set<uint32_t>& gids = {}, bool keep_gids = false);

// The six capital letters that mark a subset's name, from what it holds.
std::string subset_tag(const std::set<uint32_t>& held);

}  // namespace quorvel::fonts
