// Font files for the font tests, made from DejaVu Sans: the file's bytes, a collection wrapping a
// font, and edits of single fields of the table directory.
#pragma once

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <vector>

namespace font_bytes {

using Font = std::vector<unsigned char>;

inline Font DejaVu() {
    std::ifstream in("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", std::ios::binary);
    return Font(std::istreambuf_iterator<char>(in), {});
}

inline uint32_t Get16(const Font& f, size_t at) { return uint32_t{f[at]} << 8 | f[at + 1]; }
inline uint32_t Get32(const Font& f, size_t at) { return Get16(f, at) << 16 | Get16(f, at + 2); }
inline void Put16(Font& f, size_t at, uint32_t v) {
    f[at] = static_cast<unsigned char>(v >> 8);
    f[at + 1] = static_cast<unsigned char>(v);
}
inline void Put32(Font& f, size_t at, uint32_t v) {
    Put16(f, at, v >> 16);
    Put16(f, at + 2, v & 0xFFFF);
}

// Where the directory record of `tag` starts in a plain font (not a collection); 0 when absent.
inline size_t Record(const Font& f, const char* tag) {
    const uint32_t n = Get16(f, 4);
    for (uint32_t i = 0; i < n; ++i) {
        const size_t r = 12 + 16 * i;
        if (f[r] == tag[0] && f[r + 1] == tag[1] && f[r + 2] == tag[2] && f[r + 3] == tag[3]) return r;
    }
    return 0;
}
inline void SetTableOffset(Font& f, const char* tag, uint32_t offset) { Put32(f, Record(f, tag) + 8, offset); }
inline void SetTableLength(Font& f, const char* tag, uint32_t length) { Put32(f, Record(f, tag) + 12, length); }
inline void RenameTable(Font& f, const char* tag, const char* to) {
    const size_t r = Record(f, tag);
    for (int i = 0; i < 4; ++i) f[r + i] = static_cast<unsigned char>(to[i]);
}
// Every character map's platform becomes Macintosh (1), which the rasteriser does not use.
inline void OnlyMacintoshMaps(Font& f) {
    const uint32_t cmap = Get32(f, Record(f, "cmap") + 8);
    const uint32_t n = Get16(f, cmap + 2);
    for (uint32_t i = 0; i < n; ++i) Put16(f, cmap + 4 + 8 * i, 1);
}

// A TrueType collection holding `font` alone: a 16-byte header in front, the font's table offsets
// (counted from the file's start) moved along.
inline Font Collection(const Font& font) {
    Font c(16 + font.size());
    const unsigned char header[16] = {'t', 't', 'c', 'f', 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 16};
    std::copy(std::begin(header), std::end(header), c.begin());
    std::copy(font.begin(), font.end(), c.begin() + 16);
    const uint32_t n = Get16(font, 4);
    for (uint32_t i = 0; i < n; ++i) {
        const size_t r = 16 + 12 + 16 * i;
        Put32(c, r + 8, Get32(c, r + 8) + 16);
    }
    return c;
}

}  // namespace font_bytes
