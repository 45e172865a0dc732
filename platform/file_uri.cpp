// File URIs (see file_uri.h).
#include "platform/file_uri.h"

namespace platform {

std::string FileUri(const std::filesystem::path& absolute) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string uri = "file://";
    // Read as unsigned, so a byte from 0x80 up stays positive and both of its halves index kHex
    // within 0 to 15.
    for (const unsigned char c : absolute.native()) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                           c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
        if (plain) {
            uri += static_cast<char>(c);
        } else {
            uri += '%';
            // High half first: a space, 0x20, becomes "%20", and a two-byte UTF-8 character
            // becomes two such groups.
            uri += kHex[c >> 4];
            uri += kHex[c & 15];
        }
    }
    return uri;
}

std::string FileUriList(const std::filesystem::path& absoluteFile) { return FileUri(absoluteFile) + "\r\n"; }

std::string GnomeCopiedFiles(const std::filesystem::path& absoluteFile) { return "copy\n" + FileUri(absoluteFile); }

}  // namespace platform
