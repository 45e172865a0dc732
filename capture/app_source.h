// Applications as capture sources: which program a playback stream belongs to, what it is called,
// and the id that finds it again. Portable; each sound-server backend fills in the properties its
// server reports.
#pragma once

#include <string>
#include <vector>

#include "capture/loopback_capture.h"

// The stored id of an application source: this prefix, the program's process binary (the file it
// runs, as the server resolved it), then "/" and the name it is shown by when that differs from the
// binary: "app:pacat/paplay", "app:firefox-esr/Firefox", "app:sox". A binary never holds a "/".
// All streams of one binary are one program; a program that names no binary is "app:" + its name.
// Ids stored before names were part of them ("app:" + the stream's own binary, else its own
// application name) still find their program.
inline constexpr const char* kApplicationIdPrefix = "app:";

inline bool IsApplicationId(const std::string& id) { return id.rfind(kApplicationIdPrefix, 0) == 0; }

// The name an id shows before any of its program's streams told one: its name part, else the
// binary it names.
std::string ApplicationIdName(const std::string& id);

// What a server tells of the program behind a stream, on the stream itself or on its connection.
struct ProgramProperties {
    std::string processBinary;    // the file the process runs
    std::string applicationName;  // the name the program gives itself (or a plug-in gives it)
};

// The program a playback stream belongs to: its id and the name to show; an empty id for a stream
// that names no program (such a stream is listed nowhere and recorded by no application source).
struct StreamOwner {
    std::string id;
    std::string name;
    std::string binary;    // what finds the program again; empty when it names none
    std::string legacyId;  // the id stored for this stream before names were part of ids
};

// The name a program's menu entry gives it, by its binary; empty where it has none.
using MenuNameOf = std::string (*)(const std::string& binary);

// A stream's owner from its own properties, each of them else from its connection's (a PipeWire
// node without application properties, whose client has them). Where the program gives no name of
// its own (none, or the ALSA plug-in's for every program), its menu entry's name, else its binary's.
StreamOwner StreamOwnerOf(const ProgramProperties& stream, const ProgramProperties& connection = {},
                          MenuNameOf menuName = nullptr);
inline StreamOwner StreamOwnerOf(const std::string& processBinary, const std::string& applicationName) {
    return StreamOwnerOf(ProgramProperties{processBinary, applicationName});
}

// Whether a start given `id` records this stream: the program's own id, any id of its binary, or
// the id the stream had before names were part of ids.
bool OwnedBy(const StreamOwner& owner, const std::string& id);

// Whether two source ids stand for one entry: the same id, or application ids of one binary (an id
// stored before names were part of ids, or under another of the binary's names, is its entry).
bool SameSource(const std::string& a, const std::string& b);

// Adds a stream's program to a listing: one entry per program (per binary). Streams of one binary
// under several names give the entry the binary's own name if one of them is it, else the first
// name in alphabetical order, so the entry does not change with the order streams appear in.
void ListApplication(std::vector<AudioEndpointInfo>& apps, const StreamOwner& owner);
