// Whether font bytes are something the atlas's rasteriser (stb_truetype) can open. It trusts the
// table directory of a font without checking it against the file, so a file that only looks right
// at its start would be read out of bounds or break the whole atlas build; such a file is refused
// here and the next candidate tried.
#pragma once

#include <cstddef>

// True for a TrueType or OpenType font, or a collection whose first font is one, whose tables lie
// inside the data and include those the rasteriser reads (cmap with a Unicode encoding, head,
// hhea, hmtx, and glyf with loca or CFF), each long enough for the fields it reads there.
bool RasteriserCanOpen(const unsigned char* data, std::size_t size);
