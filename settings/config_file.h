// Reading and replacing the small files kept in the settings folder (settings.json, window.json)
// without being led astray by whatever else may sit at their names: a FIFO, a folder, a link.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace config_file {

enum class ReadStatus {
    Read,        // `text` holds the whole file
    Missing,     // nothing there (a dangling link included)
    NotRegular,  // a FIFO, a device, a folder …: not opened for reading, never waited on
    Unreadable,  // exists but could not be read; `error` says why
};

struct ReadResult {
    ReadStatus status = ReadStatus::Missing;
    std::string text;
    std::string error;
};

// Reads `file` (following links) only when it is a regular file. The open does not block, so a
// FIFO at the name cannot hang the caller.
ReadResult ReadRegularFile(const std::filesystem::path& file);

// Replaces `file` whole and atomically: the text goes into a fresh, exclusively created temporary
// file beside it, which is then renamed over it. A `file` that is a link is replaced at its final
// target, so the link stays a link. Refuses a target that exists but is not a regular file. False
// with a one-line reason in `error` when the file was not replaced; nothing is left behind then.
bool ReplaceFile(const std::filesystem::path& file, std::string_view text, std::string& error);

}  // namespace config_file
