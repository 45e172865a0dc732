// The names and ids of application sources, for the properties sound servers were seen to give:
// one entry per program under its own name, an id that shows that name and finds the program
// again, and every id stored before still finding its program.
#include "capture/app_source.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

struct Case {
    const char* what;
    ProgramProperties stream;      // on the stream (a sink input, a PipeWire node)
    ProgramProperties connection;  // on its client
    const char* id;
    const char* name;
};

// The menu entries of the cases' programs: Audacity's and Firefox's.
std::string MenuNameOf(const std::string& binary) {
    if (binary == "audacity") return "Audacity";
    if (binary == "firefox-esr") return "Firefox ESR";
    return "";
}

// As measured on PulseAudio and PipeWire 0.3.65 (pw-dump, pactl).
const Case kCases[] = {
    {"paplay (libpulse names the binary its link points to)", {"pacat", "paplay"}, {}, "app:pacat/paplay", "paplay"},
    {"a program whose name is its binary", {"sox", "sox"}, {}, "app:sox", "sox"},
    {"a program through the ALSA plug-in: its menu entry names it", {"audacity", "ALSA plug-in [audacity]"}, {},
     "app:audacity/Audacity", "Audacity"},
    {"a stream that gives only its binary", {"audacity", ""}, {}, "app:audacity/Audacity", "Audacity"},
    {"through the ALSA plug-in without a menu entry", {"sox", "ALSA plug-in [sox]"}, {}, "app:sox", "sox"},
    {"Firefox: its own name before its menu entry's", {"firefox-esr", "Firefox"}, {}, "app:firefox-esr/Firefox",
     "Firefox"},
    {"pw-play: its node names itself, its client the binary", {"", "pw-play"}, {"pw-cat", "pw-cat"},
     "app:pw-cat/pw-play", "pw-play"},
    {"a JACK client: its client has its JACK name", {}, {"ardour-7.3.0~ds0", "ardour"},
     "app:ardour-7.3.0~ds0/ardour", "ardour"},
    {"a pipewiresink stream: only its client names it", {}, {"gst-launch-1.0", "gst-launch-1.0"},
     "app:gst-launch-1.0", "gst-launch-1.0"},
    {"a program that names no binary", {"", "Tone A"}, {}, "app:Tone A", "Tone A"},
    {"a stream that names nothing", {}, {}, "", ""},
};

TEST(ApplicationSource, NamesEachProgramByItsOwnNameWithAnIdThatShowsIt) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        const StreamOwner owner = StreamOwnerOf(c.stream, c.connection, &MenuNameOf);
        EXPECT_EQ(owner.id, c.id);
        EXPECT_EQ(owner.name, c.name);
        if (owner.id.empty()) continue;
        EXPECT_EQ(ApplicationIdName(owner.id), owner.name) << "the id shows the entry's name before it plays";
        EXPECT_TRUE(OwnedBy(owner, owner.id)) << "the id finds its program again";
    }
}

// Which stored ids record a stream: its program's ids (under any of its binary's names) and the
// ids stored before names were part of them; never another program's.
TEST(ApplicationSource, FindsItsProgramByEveryIdItWasStoredUnder) {
    struct Match {
        const char* what;
        ProgramProperties stream;
        ProgramProperties connection;
        const char* id;
        bool owned;
    };
    const Match matches[] = {
        {"paplay by the id stored before", {"pacat", "paplay"}, {}, "app:pacat", true},
        {"pacat by paplay's entry (one binary)", {"pacat", "pacat"}, {}, "app:pacat/paplay", true},
        {"pw-play by the id stored before (its name)", {"", "pw-play"}, {"pw-cat", "pw-cat"}, "app:pw-play", true},
        {"pw-cat by pw-play's entry", {"", "pw-cat"}, {"pw-cat", "pw-cat"}, "app:pw-cat/pw-play", true},
        {"pw-cat not by pw-play's old id", {"", "pw-cat"}, {"pw-cat", "pw-cat"}, "app:pw-play", false},
        {"a program without binary by its name", {"", "Tone A"}, {}, "app:Tone A", true},
        {"another program with the same name", {"discord", "Chromium"}, {}, "app:chromium/Chromium", false},
        {"another binary", {"sox", "sox"}, {}, "app:soxi", false},
        {"a device id", {"sox", "sox"}, {}, "wavepluck_stereo44", false},
        {"a stream that names nothing", {}, {}, "app:", false},
    };
    for (const Match& m : matches) {
        SCOPED_TRACE(m.what);
        EXPECT_EQ(OwnedBy(StreamOwnerOf(m.stream, m.connection), m.id), m.owned) << m.id;
    }
}

// A stored id stands for the listed entry of its program, so the choice is shown as made.
TEST(ApplicationSource, TakesAStoredIdForTheEntryOfItsBinary) {
    struct Pair {
        const char* stored;
        const char* listed;
        bool same;
    };
    const Pair pairs[] = {
        {"app:pacat", "app:pacat/paplay", true},          // stored before names were part of ids
        {"app:pw-cat/pw-play", "app:pw-cat", true},       // under another of the binary's names
        {"app:pacat/paplay", "app:pacat/paplay", true},
        {"app:soxi", "app:sox", false},
        {"app:", "app:", true},                           // the same text is the same source
        {"wavepluck_stereo44", "wavepluck_stereo44", true},
        {"sox", "app:sox", false},                        // a device is no application
    };
    for (const Pair& p : pairs) {
        EXPECT_EQ(SameSource(p.stored, p.listed), p.same) << p.stored << " / " << p.listed;
        EXPECT_EQ(SameSource(p.listed, p.stored), p.same) << p.listed << " / " << p.stored;
    }
}

// Streams of one binary under several names are one entry, whatever order they come in.
TEST(ApplicationSource, ListsOneEntryPerBinary) {
    const StreamOwner play = StreamOwnerOf(ProgramProperties{"", "pw-play"}, {"pw-cat", "pw-cat"});
    const StreamOwner cat = StreamOwnerOf(ProgramProperties{"", "pw-cat"}, {"pw-cat", "pw-cat"});
    const StreamOwner sox = StreamOwnerOf("sox", "ALSA plug-in [sox]");
    for (const std::vector<StreamOwner>& order : {std::vector<StreamOwner>{play, cat, sox, play},
                                                  std::vector<StreamOwner>{sox, cat, play}}) {
        std::vector<AudioEndpointInfo> apps;
        for (const StreamOwner& owner : order) ListApplication(apps, owner);
        ASSERT_EQ(apps.size(), 2u);
        const AudioEndpointInfo& pwcat = apps[0].name == "sox" ? apps[1] : apps[0];
        EXPECT_EQ(pwcat.id, "app:pw-cat") << "the binary's own name among its names";
        EXPECT_EQ(pwcat.name, "pw-cat");
        EXPECT_TRUE(pwcat.isApplication);
    }
    std::vector<AudioEndpointInfo> apps;
    ListApplication(apps, StreamOwnerOf("pacat", "paplay"));
    ListApplication(apps, StreamOwnerOf("pacat", "pamon"));
    ASSERT_EQ(apps.size(), 1u);
    EXPECT_EQ(apps[0].id, "app:pacat/pamon") << "else the first name in alphabetical order";
}

}  // namespace
