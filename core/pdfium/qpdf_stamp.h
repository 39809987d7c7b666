// Pictures drawn over many pages with qpdf, each picture stored once (qpdf_stamp.cpp).
#pragma once

#ifndef QUORVEL_CORE_PRIVATE
#error "private header of the core's PDFium adapter: include core/engine.h instead"
#endif

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine.h"
#include "core/pdfium/qpdf_bridge.h"

namespace quorvel::qpdf_bridge {

// Draws the placements over their pages of `in` (opened with `password`, whose encryption the
// output keeps) as IDocument::place_shared_pictures describes, page space starting at the
// lower-left corner of each page's crop box within its media box, as PDFium's does. Each
// picture becomes one image, with its alpha as a soft mask, named in the resources of the pages
// that show it; a page gets a "q" stream before its contents and one drawing the picture after
// them. Gives the number of placements drawn; 0, with `out` untouched, when none was, the file
// could not be read or written, or `progress` returned false.
int stamp_pictures(const Bytes& in, std::string_view password, const std::vector<IDocument::Picture>& pictures,
                   const std::vector<IDocument::PicturePlacement>& placements,
                   const std::function<bool(int percent)>& progress, Bytes& out);

// The stamps' texts drawn over their pages as IDocument::stamp_texts describes, by the same
// writers as the pictures above: one Type0 font holding the glyphs of every text, each page
// given its own stream after its content. `font` is a TrueType file holding every character
// of the texts. Gives the number of stamps drawn; 0, with `out` untouched, when none was.
int stamp_texts(const Bytes& in, std::string_view password, const std::vector<IDocument::TextStamp>& stamps,
                const std::string& font, const std::function<bool(int percent)>& progress, Bytes& out);

// All pages of each of `others` (opened without a password) appended to `in` in an update
// section: `in` stays as it is, byte for byte, and is not read beyond its page tree's root.
// Only for an unencrypted `in` and files without form fields; false otherwise or on any doubt,
// and the caller rewrites the file instead. `pages_now` is the number of pages the caller finds
// in `in`: a root that claims another count is one of those doubts. `turns` gets the quarter
// turns of the pages added.
bool append_files(const Bytes& in, long long pages_now, const std::vector<std::span<const std::byte>>& others,
                  Bytes& out, std::vector<int>* turns);

// A TrueType file of a sans-serif family holding every character of `chars` (Unicode values),
// found through fontconfig; false when no such file is installed.
bool stamp_font(const std::vector<uint32_t>& chars, std::string& file);

}  // namespace quorvel::qpdf_bridge
