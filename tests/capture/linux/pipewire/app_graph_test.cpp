// Which ports the PipeWire source records into which input: a stream's by its channels, a JACK
// program's by its links to output devices, followed as links, ports and devices come and go.
#include "capture/linux/pipewire/app_graph.h"

#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Kind = AppGraph::Kind;
constexpr unsigned L = AppGraph::kLeft, R = AppGraph::kRight, LR = L | R;

// Three devices, a playback stream, a JACK program with three outputs, a MIDI output and an input,
// and a second program (a JACK effect, no device) with an input.
constexpr uint32_t kStereo = 10, kStereoFL = 11, kStereoFR = 12;
constexpr uint32_t kMono = 20, kMonoPort = 21;
constexpr uint32_t kSurround = 30, kSurroundRL = 31, kSurroundAux = 32;
constexpr uint32_t kStream = 40;
constexpr uint32_t kProgram = 50, kOut1 = 51, kOut2 = 52, kOut3 = 53, kProgramIn = 54, kMidiOut = 55;
constexpr uint32_t kEffect = 60, kEffectIn = 61;

AppGraph Graph() {
    AppGraph g;
    g.AddNode(kStereo, Kind::Device);
    g.AddPort(kStereoFL, kStereo, false, "FL");
    g.AddPort(kStereoFR, kStereo, false, "FR");
    g.AddNode(kMono, Kind::Device);
    g.AddPort(kMonoPort, kMono, false, "MONO");
    g.AddNode(kSurround, Kind::Device);
    g.AddPort(kSurroundRL, kSurround, false, "RL");
    g.AddPort(kSurroundAux, kSurround, false, "AUX1");
    g.AddNode(kStream, Kind::Stream);
    const std::pair<uint32_t, const char*> streamPorts[] = {{41, "FL"}, {42, "FR"}, {43, "MONO"}, {44, "RL"}, {45, "AUX0"}, {46, ""}};
    for (const auto& [id, channel] : streamPorts) g.AddPort(id, kStream, true, channel);
    g.AddNode(kProgram, Kind::Program);
    for (uint32_t id : {kOut1, kOut2, kOut3}) g.AddPort(id, kProgram, true, "");
    g.AddPort(kProgramIn, kProgram, false, "");
    g.AddPort(kMidiOut, kProgram, true, "", false);
    g.AddNode(kEffect, Kind::Program);
    g.AddPort(kEffectIn, kEffect, false, "");
    return g;
}

TEST(AppGraph, RecordsAStreamByItsOwnChannels) {
    AppGraph g = Graph();
    const std::pair<uint32_t, unsigned> expected[] = {{41, L}, {42, R}, {43, LR}, {44, 0}, {45, L}, {46, 0}};
    for (const auto& [port, feeds] : expected) EXPECT_EQ(g.Feeds(port), 0u) << port << " before it is recorded";
    g.SetRecorded(kStream, true);
    for (const auto& [port, feeds] : expected) EXPECT_EQ(g.Feeds(port), feeds) << port;
    // Links of a stream change nothing: its channels say what it plays.
    g.AddLink(100, 44, kStereoFL);
    EXPECT_EQ(g.Feeds(44), 0u);
}

// A JACK program's output feeds what its links to devices' playback ports say, and nothing else.
TEST(AppGraph, RecordsAProgramPortByItsLinksToDevices) {
    struct Case {
        const char* what;
        std::vector<uint32_t> linkedTo;
        unsigned feeds;
    };
    const Case cases[] = {
        {"linked nowhere", {}, 0},
        {"to a device's left", {kStereoFL}, L},
        {"to left and right", {kStereoFL, kStereoFR}, LR},
        {"to a mono device", {kMonoPort}, LR},
        {"to a rear channel", {kSurroundRL}, 0},
        {"to a device without positions, its second channel", {kSurroundAux}, R},
        {"to another program (an effect), not a device", {kEffectIn}, 0},
        {"to the right of two devices at once", {kStereoFR, kSurroundRL}, R},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AppGraph g = Graph();
        g.SetRecorded(kProgram, true);
        uint32_t link = 200;
        for (uint32_t in : c.linkedTo) g.AddLink(link++, kOut1, in);
        EXPECT_EQ(g.Feeds(kOut1), c.feeds);
        EXPECT_EQ(g.Feeds(kOut2), 0u) << "another port of the program";
        EXPECT_EQ(g.Feeds(kProgramIn), 0u) << "an input feeds nothing";
    }
}

// Links made and removed, a device that goes away, a program that turns out not to be the chosen
// one: each change names the ports it touches, and they feed what is linked now.
TEST(AppGraph, FollowsLinksAndDevicesAsTheyComeAndGo) {
    AppGraph g = Graph();
    g.TakeChanged();
    g.AddLink(300, kOut1, kStereoFL);
    EXPECT_EQ(g.Feeds(kOut1), 0u) << "not the chosen program yet";
    EXPECT_FALSE(g.ProgramOutput(kOut1));
    g.SetRecorded(kProgram, true);
    EXPECT_EQ(g.TakeChanged(), (std::vector<uint32_t>{kOut1, kOut2, kOut3, kMidiOut}));
    EXPECT_EQ(g.Feeds(kOut1), L);
    // Every audio output of the chosen program is one, linked or not; no other port is.
    for (uint32_t port : {kOut1, kOut2, kOut3}) EXPECT_TRUE(g.ProgramOutput(port)) << port;
    for (uint32_t port : {kMidiOut, kProgramIn, 41u, kStereoFL}) EXPECT_FALSE(g.ProgramOutput(port)) << port;

    g.AddLink(301, kOut1, kStereoFR);
    g.AddLink(302, kOut2, kMonoPort);
    EXPECT_EQ(g.TakeChanged(), (std::vector<uint32_t>{kOut1, kOut2}));
    EXPECT_EQ(g.Feeds(kOut1), LR);
    EXPECT_EQ(g.Feeds(kOut2), LR);
    EXPECT_EQ(g.Feeding(), (std::vector<uint32_t>{kOut1, kOut2, kOut3})) << "what feeds, and the program's outputs";

    g.Remove(300);  // unlinked from the left
    EXPECT_EQ(g.TakeChanged(), std::vector<uint32_t>{kOut1});
    EXPECT_EQ(g.Feeds(kOut1), R);

    // The device goes: its ports first, as the registry says, or with its node.
    g.Remove(kStereoFR);
    EXPECT_EQ(g.TakeChanged(), std::vector<uint32_t>{kOut1});
    EXPECT_EQ(g.Feeds(kOut1), 0u);
    g.Remove(kMono);
    EXPECT_EQ(g.TakeChanged(), std::vector<uint32_t>{kOut2});
    EXPECT_EQ(g.Feeds(kOut2), 0u);

    // A port that goes is named too: its links of ours go with it.
    g.AddLink(303, kOut3, kStereoFL);
    g.TakeChanged();
    g.Remove(kOut3);
    EXPECT_EQ(g.TakeChanged(), std::vector<uint32_t>{kOut3});
    EXPECT_EQ(g.Feeds(kOut3), 0u);

    g.SetRecorded(kProgram, false);
    EXPECT_EQ(g.TakeChanged(), (std::vector<uint32_t>{kOut1, kOut2, kMidiOut}));
    EXPECT_TRUE(g.Feeding().empty());
    EXPECT_FALSE(g.ProgramOutput(kOut1));
}

// What the registry gives that is not the graph's business is ignored.
TEST(AppGraph, IgnoresPortsAndLinksOfNodesItWasNotGiven) {
    AppGraph g = Graph();
    g.SetRecorded(kProgram, true);
    g.AddPort(500, 999, true, "FL");  // a port of our own capture node, say
    g.AddLink(501, kOut1, 500);
    g.AddLink(502, 500, kStereoFL);
    EXPECT_EQ(g.Feeds(500), 0u);
    EXPECT_EQ(g.Feeds(kOut1), 0u);
    g.AddLink(503, kStereoFL, kOut1);  // backwards
    EXPECT_EQ(g.Feeds(kOut1), 0u);
}

}  // namespace
