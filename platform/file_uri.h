// The file:// URI of a local file, as drop targets, file managers and the clipboard read it.
// Portable: the drag session, the services and the tests share it.
#pragma once

#include <filesystem>
#include <string>

namespace platform {

// "file://" + the absolute path with every byte but unreserved characters and '/' percent-encoded.
// Encoding more than RFC 3986 requires keeps a comma (dbus-send's array separator) or a space from
// ever splitting the URI, and every reader decodes it the same.
std::string FileUri(const std::filesystem::path& absolute);

// The text/uri-list offered for one file: FileUri + CRLF.
std::string FileUriList(const std::filesystem::path& absoluteFile);

// The x-special/gnome-copied-files form of one copied file, as GTK file managers put it on the
// clipboard and read it back: "copy\n" + FileUri (no line end).
std::string GnomeCopiedFiles(const std::filesystem::path& absoluteFile);

}  // namespace platform
