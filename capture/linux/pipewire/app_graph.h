// Which output ports of PipeWire's graph the application source records, and into which of its two
// inputs: the part of the PipeWire source that needs no sound-server library. Fed with the
// registry's nodes, ports and links and told which nodes belong to the chosen application.
//
// A playback stream (its node of class Stream/Output/Audio) is recorded by its channels: its left
// and right (or the first two of a stream without positions) to our left and right, a mono port to
// both, other channels nowhere. A program's node of no class (a JACK client on PipeWire's JACK)
// names no channels: its ports are whatever the program made (a master pair, a click, a time code),
// and what it plays is what it sends to an output device. Each of its links to a device's playback
// port is mirrored onto our input of that port's channel (the same channel rule), so a port linked
// to no device is not recorded, and one linked to left and right feeds both.
#pragma once

#include <cstdint>
#include <map>
#include <string_view>
#include <vector>

class AppGraph {
public:
    enum class Kind {
        Stream,   // a playback stream: recorded by its channels
        Program,  // a program's node of no class: recorded by its links to devices
        Device,   // an output device (or any sink): the playback ports a program links to
    };
    // Our inputs, as a mask.
    static constexpr unsigned kLeft = 1, kRight = 2;

    // The inputs a port of this channel (its audio.channel; empty when it has none) feeds.
    static unsigned InputsFor(std::string_view channel);

    // The registry's objects, as it announces them (a node before its ports, ports before their
    // links). Objects of other kinds (our own node among them) are not given; a port of a node not
    // given, or a link between ports not given, is ignored. `Remove` takes any object's id.
    void AddNode(uint32_t id, Kind kind);
    // A monitor port is not a port a program plays through: not given either. `audio` is false for
    // a port of another kind (MIDI).
    void AddPort(uint32_t id, uint32_t node, bool output, std::string_view channel, bool audio = true);
    void AddLink(uint32_t id, uint32_t outPort, uint32_t inPort);
    void Remove(uint32_t id);

    // Whether a stream or program node belongs to the chosen application (none does at first).
    void SetRecorded(uint32_t node, bool recorded);

    // The inputs an output port feeds now (kLeft | kRight), 0 for every other port.
    unsigned Feeds(uint32_t port) const;
    // Whether a port is an audio output of a recorded program's node (whatever it is linked to).
    bool ProgramOutput(uint32_t port) const;
    // The node of a port given, SPA_ID_INVALID's value (0xffffffff) for any other id.
    uint32_t NodeOf(uint32_t port) const;
    // The output ports whose Feeds may have changed since the last call, each once, removed ports
    // among them (they feed nothing now).
    std::vector<uint32_t> TakeChanged();
    // Every output port that feeds an input now, and every recorded program's audio output (a
    // ProgramOutput, fed to the capture ahead of its first link to a device).
    std::vector<uint32_t> Feeding() const;

private:
    struct Node {
        Kind kind = Kind::Stream;
        bool recorded = false;
        std::vector<uint32_t> ports;
    };
    struct Port {
        uint32_t node = 0;
        bool output = false;
        bool audio = true;
        unsigned inputs = 0;         // by its own channel
        std::vector<uint32_t> links;  // a program's output: its links to device ports
    };
    struct Link {
        uint32_t out = 0;
        uint32_t in = 0;
    };

    void Changed(uint32_t port) { changed_.push_back(port); }
    void RemovePort(uint32_t id);
    void RemoveLink(uint32_t id);

    std::map<uint32_t, Node> nodes_;
    std::map<uint32_t, Port> ports_;
    std::map<uint32_t, Link> links_;  // from a program's output to a device's playback port
    std::vector<uint32_t> changed_;
};
