// Walking a font's table directory with every offset and length checked against the bytes, before
// the atlas's rasteriser (which trusts them) is given the file.
#include "app/font_check.h"

#include <cstdint>
#include <cstring>

namespace {

// The bytes with big-endian reads that report a read past the end instead of making it.
class Bytes {
public:
    Bytes(const unsigned char* data, std::size_t size) : data_(data), size_(size) {}
    bool Has(uint64_t offset, uint64_t length) const { return offset <= size_ && length <= size_ - offset; }
    bool U16(uint64_t at, uint32_t& v) const {
        if (!Has(at, 2)) return false;
        v = static_cast<uint32_t>(data_[at]) << 8 | data_[at + 1];
        return true;
    }
    bool U32(uint64_t at, uint32_t& v) const {
        if (!Has(at, 4)) return false;
        v = static_cast<uint32_t>(data_[at]) << 24 | static_cast<uint32_t>(data_[at + 1]) << 16 |
            static_cast<uint32_t>(data_[at + 2]) << 8 | data_[at + 3];
        return true;
    }
    bool Tag(uint64_t at, const char* tag) const { return Has(at, 4) && std::memcmp(data_ + at, tag, 4) == 0; }

private:
    const unsigned char* data_;
    std::size_t size_;
};

struct Table {
    bool found = false;
    uint32_t offset = 0;
    uint32_t length = 0;
};

// The font that starts at `start`: its table directory, every entry inside the data.
bool FindTables(const Bytes& b, uint64_t start, const char* const* tags, Table* tables, int count) {
    const bool sfnt = b.Tag(start, "\x00\x01\x00\x00") || b.Tag(start, "true") || b.Tag(start, "OTTO");
    uint32_t numTables = 0;
    if (!sfnt || !b.U16(start + 4, numTables) || numTables == 0 || !b.Has(start + 12, 16ull * numTables))
        return false;
    for (uint32_t i = 0; i < numTables; ++i) {
        const uint64_t record = start + 12 + 16ull * i;
        Table t;
        t.found = true;
        if (!b.U32(record + 8, t.offset) || !b.U32(record + 12, t.length) || !b.Has(t.offset, t.length))
            return false;
        for (int k = 0; k < count; ++k)
            if (b.Tag(record, tags[k]) && !tables[k].found) tables[k] = t;
    }
    return true;
}

// A cmap subtable the rasteriser understands: Microsoft Unicode (BMP or full) or any Unicode one.
bool HasUnicodeMap(const Bytes& b, const Table& cmap) {
    uint32_t n = 0;
    if (cmap.length < 4 || !b.U16(cmap.offset + 2, n) || 4ull + 8ull * n > cmap.length) return false;
    for (uint32_t i = 0; i < n; ++i) {
        const uint64_t record = cmap.offset + 4ull + 8ull * i;
        uint32_t platform = 0, encoding = 0, offset = 0;
        b.U16(record, platform);
        b.U16(record + 2, encoding);
        b.U32(record + 4, offset);
        const bool unicode = platform == 0 || (platform == 3 && (encoding == 1 || encoding == 10));
        if (unicode && uint64_t{offset} + 4 <= cmap.length) return true;
    }
    return false;
}

}  // namespace

bool RasteriserCanOpen(const unsigned char* data, std::size_t size) {
    const Bytes b(data, size);

    // A collection: the atlas opens its first font.
    uint64_t start = 0;
    if (b.Tag(0, "ttcf")) {
        uint32_t version = 0, fonts = 0, first = 0;
        if (!b.U32(4, version) || (version != 0x00010000 && version != 0x00020000) || !b.U32(8, fonts) ||
            fonts == 0 || !b.U32(12, first))
            return false;
        start = first;
    }

    enum { kCmap, kHead, kHhea, kHmtx, kMaxp, kLoca, kGlyf, kCff, kCount };
    const char* const tags[kCount] = {"cmap", "head", "hhea", "hmtx", "maxp", "loca", "glyf", "CFF "};
    Table t[kCount];
    if (!FindTables(b, start, tags, t, kCount)) return false;
    if (!t[kCmap].found || !t[kHead].found || !t[kHhea].found || !t[kHmtx].found) return false;
    if (!HasUnicodeMap(b, t[kCmap])) return false;
    // The last fields read: head's index-to-location format, hhea's count of long metrics.
    if (t[kHead].length < 54 || t[kHhea].length < 36) return false;
    uint32_t longMetrics = 0;
    b.U16(t[kHhea].offset + 34, longMetrics);
    if (4ull * longMetrics > t[kHmtx].length) return false;

    if (!t[kGlyf].found) return t[kCff].found;  // outlines in CFF (OpenType)
    // TrueType outlines: every glyph's entry in loca must be there.
    if (!t[kLoca].found) return false;
    uint32_t glyphs = 0xFFFF;
    if (t[kMaxp].found && (t[kMaxp].length < 6 || !b.U16(t[kMaxp].offset + 4, glyphs))) return false;
    uint32_t longOffsets = 0;
    b.U16(t[kHead].offset + 50, longOffsets);
    return (uint64_t{glyphs} + 1) * (longOffsets != 0 ? 4 : 2) <= t[kLoca].length;
}
