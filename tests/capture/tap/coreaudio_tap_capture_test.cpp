// The process-tap backend against a simulated audio hardware layer: failure texts and clean-up of
// every failed start, device choice and listing, the tap and aggregate descriptions it hands over,
// rate rules, how IO cycles become stereo blocks, and when it asks to be restarted.
#include "capture/tap/coreaudio_tap_capture.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/capture/tap/sim_hal.h"

namespace {

using namespace audio_hal;
using sim::SimBuffer;
using sim::SimCall;
using sim::SimDevice;
using sim::SimHal;
using sim::SimInput;
using namespace std::chrono_literals;

// The parameter type char[5] accepts exactly four characters plus the terminating NUL, so a
// literal of another length does not compile. The cast is needed because OSStatus is signed:
// Code("!obj") is 0x216F626A, or 560947818.
constexpr OSStatus Code(const char (&c)[5]) { return static_cast<OSStatus>(FourCharCode(c)); }

// Compared whole by both tests that start without permission, so a change of wording in the
// backend has to be made here as well.
const std::string kNoPermission =
    "Allow Wavepluck in System Settings > Privacy & Security > Screen & System Audio Recording";

// Speakers (10, the default output) and a USB interface (11) with inputs too, and a microphone
// (12) without output streams. The capture is destroyed before the hardware it talks to.
struct World {
    // The hardware is filled in before the capture exists, because creating the capture registers
    // a listener on the default output. Setting device 10 as default after that would count as a
    // change and raise a restart request in every test that drains the queues.
    World() {
        hal.AddDevice({10, "speakers-uid", "Speakers", 1, 0, 48000});
        hal.AddDevice({11, "usb-uid", "USB Interface", 2, 2, 96000});
        hal.AddDevice({12, "mic-uid", "Microphone", 0, 1, 48000});
        hal.SetDefaultOutput(10);
        capture = CreateTapCapture(hal);
    }
    // Does nothing when a test has already reset the capture itself, as the destruction test does.
    ~World() { capture.reset(); }

    // Must stay declared before `capture`: members are destroyed in reverse order, and the capture
    // holds on to this object from its creation to its end.
    SimHal hal;
    std::unique_ptr<LoopbackCapture> capture;
};

// What the callback received, in order. The callback holds a reference, so use_count() shows
// whether the capture still keeps it.
struct Received {
    // Interleaved left and right, so its size is twice the sum of `sizes`.
    std::vector<float> samples;
    std::vector<std::size_t> sizes;

    // The shared pointer is captured by value, so each live copy of the callback counts as one
    // reference. A test that holds the only other reference reads use_count() == 1 once the
    // capture has dropped its copies.
    static AudioCallback Into(const std::shared_ptr<Received>& into) {
        return [into](const float* data, std::size_t frames) {
            into->sizes.push_back(frames);
            into->samples.insert(into->samples.end(), data, data + 2 * frames);
        };
    }
};

// Channel c of frame f carries f + c/10, so every sample names its frame and channel.
float Sample(std::size_t f, std::uint32_t c) { return static_cast<float>(f) + 0.1f * static_cast<float>(c); }

// The frame loop is the outer one, which gives the interleaved order: Interleaved(2, 2) holds 0,
// 0.1, 1, 1.1. `byteSize` keeps its default; WithBytes overrides it.
SimBuffer Interleaved(std::uint32_t channels, std::size_t frames) {
    SimBuffer b;
    b.channels = channels;
    for (std::size_t f = 0; f < frames; ++f)
        for (std::uint32_t c = 0; c < channels; ++c) b.samples.push_back(Sample(f, c));
    return b;
}

// Channel `c` of a non-interleaved stream.
SimBuffer Plane(std::uint32_t c, std::size_t frames) {
    // The channel count keeps its default. Plane(1, 3) holds 0.1, 1.1, 2.1, the same values
    // Interleaved gives channel 1, so both layouts can be checked against the same Stereo()
    // result.
    SimBuffer b;
    for (std::size_t f = 0; f < frames; ++f) b.samples.push_back(Sample(f, c));
    return b;
}

// Another input of the aggregate device, in front of the tap's buffers; its values are far off.
SimBuffer Foreign() {
    // 64 samples on two channels are 32 frames, while the cycles that use this carry 5. Picking
    // the wrong buffer therefore shows in the block size as well as in the values.
    SimBuffer b;
    b.channels = 2;
    b.samples.assign(64, -777.0f);
    return b;
}

// Takes its argument by value, so the caller's buffer is untouched. The samples stay in the copy
// and only the flag tells the simulator to hand over a null pointer.
SimBuffer NullData(SimBuffer b) {
    b.nullData = true;
    return b;
}

// Changes the stated size only, not the samples. Five stereo frames are 40 bytes; stating 37
// leaves four whole frames of 8 bytes and 5 bytes over.
SimBuffer WithBytes(SimBuffer b, std::uint32_t bytes) {
    b.byteSize = bytes;
    return b;
}

// The stereo frames expected when channels `l` and `r` of each frame reach the callback.
std::vector<float> Stereo(std::size_t frames, std::uint32_t l, std::uint32_t r) {
    // Uses the same Sample() as the inputs, so the floats match bit for bit and can be compared
    // with ==. Equal `l` and `r` describe mono that was doubled.
    std::vector<float> v;
    for (std::size_t f = 0; f < frames; ++f) {
        v.push_back(Sample(f, l));
        v.push_back(Sample(f, r));
    }
    return v;
}

StreamFormat Format(double rate, std::uint32_t channels, bool nonInterleaved = false) {
    return sim::FloatFormat(rate, channels, nonInterleaved);
}

// Polls `done` (other threads are working) and fails after a generous deadline instead of hanging.
bool WaitFor(const std::function<bool()>& done) {
    // The condition is tested before the clock, so one that already holds returns at once. `done`
    // runs in a tight loop while other threads change what it reads, so it must be cheap and read
    // only data that is safe to share, such as atomics.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

// Keeps order and duplicates, so comparing the result with a list also catches an extra, repeated
// or moved entry.
std::vector<std::string> Keys(const Dictionary& d) {
    std::vector<std::string> keys;
    for (const DictEntry& e : d) keys.push_back(e.key);
    return keys;
}

// Returns a reference into `d`, so the dictionary must outlive its use. The first entry with the
// key wins.
const DictValue& ValueOf(const Dictionary& d, const std::string& key) {
    for (const DictEntry& e : d)
        if (e.key == key) return e.value;
    // Static because a reference to it is returned. A missing text entry then fails its comparison
    // with "<missing>" in the message, while std::get<bool> on it throws, which also fails the
    // test.
    static const DictValue missing = std::string("<missing>");
    return missing;
}

// ---------------------------------------------------------------------------------------------

TEST(TapCapture, FreshObjectIsIdleAndWatchesTheDefaultOutput) {
    // Nothing has been started, so both calls of Stop must be harmless. 48000 is the rate reported
    // until a start has got as far as determining one.
    World w;
    EXPECT_FALSE(w.capture->IsRunning());
    EXPECT_EQ(w.capture->SampleRate(), 48000);
    EXPECT_EQ(w.capture->LastError(), "");
    EXPECT_EQ(w.capture->DeviceName(), "");
    EXPECT_FALSE(w.capture->NeedsRestart());
    w.capture->Stop();
    w.capture->Stop();
    EXPECT_FALSE(w.capture->IsRunning());

    ASSERT_NE(w.hal.LastQueue(), nullptr);
    EXPECT_EQ(w.hal.LastQueue()->Label(), "Wavepluck.audio.listeners");
    // The two counts together prove that the single listener is the one on the default output and
    // that no device is being watched yet.
    EXPECT_EQ(w.hal.LiveListeners(), 1);
    EXPECT_EQ(w.hal.LiveListeners(kSystemObject, kSelectorDefaultOutputDevice), 1);
}

TEST(TapCapture, StartRunsTapDeviceAndIOAndStopReleasesThem) {
    // Follows one capture from start to stop and counts every hardware object it owns at each
    // stage.
    World w;
    auto rx = std::make_shared<Received>();
    ASSERT_TRUE(w.capture->Start("usb-uid", Received::Into(rx)));
    EXPECT_TRUE(w.capture->IsRunning());
    EXPECT_EQ(w.capture->LastError(), "");
    EXPECT_EQ(w.capture->DeviceName(), "USB Interface");
    EXPECT_EQ(w.hal.LiveTaps(), 1);
    EXPECT_EQ(w.hal.LiveAggregates(), 1);
    EXPECT_EQ(w.hal.StartedIOProcs(), 1);
    EXPECT_EQ(w.hal.LiveListeners(11, kSelectorDeviceIsAlive), 1);
    EXPECT_EQ(w.hal.LiveListeners(11, kSelectorNominalSampleRate), 1);
    // Three listeners: the default-output one from construction, and the alive and sample-rate
    // ones on the captured device.
    EXPECT_EQ(w.hal.LiveListeners(), 3);

    // RunCycle returns how many IO procedures it called: 1 while the capture runs, and 0 for the
    // same input after Stop below.
    EXPECT_EQ(w.hal.RunCycle({false, {Interleaved(2, 4)}}), 1);
    EXPECT_EQ(rx->sizes, std::vector<std::size_t>{4});

    w.capture->Stop();
    EXPECT_FALSE(w.capture->IsRunning());
    EXPECT_EQ(w.hal.LiveTaps(), 0);
    EXPECT_EQ(w.hal.LiveAggregates(), 0);
    EXPECT_EQ(w.hal.LiveIOProcs(), 0);
    // Stop removes only the two listeners on the device. The default-output listener belongs to
    // the object and stays until it is destroyed.
    EXPECT_EQ(w.hal.LiveListeners(), 1);
    EXPECT_EQ(rx.use_count(), 1) << "Stop keeps the callback";
    EXPECT_EQ(w.capture->DeviceName(), "USB Interface");
    EXPECT_EQ(w.hal.RunCycle({false, {Interleaved(2, 4)}}), 0);
}

TEST(TapCapture, StartWhileRunningReplacesTheCapture) {
    // There is no Stop between the two starts, so the second Start itself has to release the first
    // tap, aggregate, IO procedure, callback and device listeners. The listener counts show the
    // watch moving from device 10 to device 11.
    World w;
    auto first = std::make_shared<Received>();
    auto second = std::make_shared<Received>();
    ASSERT_TRUE(w.capture->Start("", Received::Into(first)));
    ASSERT_TRUE(w.capture->Start("usb-uid", Received::Into(second)));
    EXPECT_EQ(first.use_count(), 1);
    EXPECT_EQ(w.hal.LiveTaps(), 1);
    EXPECT_EQ(w.hal.LiveAggregates(), 1);
    EXPECT_EQ(w.hal.LiveIOProcs(), 1);
    EXPECT_EQ(w.hal.LiveListeners(10, kSelectorDeviceIsAlive), 0);
    EXPECT_EQ(w.hal.LiveListeners(11, kSelectorDeviceIsAlive), 1);
    w.hal.RunCycle({false, {Interleaved(2, 3)}});
    EXPECT_TRUE(first->sizes.empty());
    EXPECT_EQ(second->sizes, std::vector<std::size_t>{3});
}

TEST(TapCapture, FailedStartsNameTheirStepAndLeaveNothingAllocated) {
    // Builds a setup step that takes the valid 44.1 kHz stereo format and changes one field, so
    // each format case is refused for that field alone. `change` is captured by value because the
    // returned function outlives this call.
    auto format = [](auto change) {
        return [change](SimHal& hal) {
            StreamFormat f = Format(44100, 2);
            change(f);
            hal.SetTapFormat(f);
        };
    };
    struct Case {
        const char* what;
        std::string deviceId;
        std::function<void(SimHal&)> setup;
        std::string error;
        std::string deviceName;  // as far as the attempt got
        int rate;                // 44100 once the rate step was reached
    };
    // The rows follow the order of the steps in Start: permission, device, tap, tap format,
    // aggregate, rate, IO procedure, device start. The device name is known from the tap step on.
    // The rate is still 48000 when the aggregate is refused, since it is determined only after the
    // aggregate exists.
    const Case cases[] = {
        {"permission refused", "", [](SimHal& h) { h.SetPermission(1); }, kNoPermission, "", 48000},
        {"no default output", "", [](SimHal& h) { h.SetDefaultOutput(0); }, "No audio output device found", "", 48000},
        {"default output unreadable", "", [](SimHal& h) { h.Fail(SimCall::GetPropertyData, Code("!obj"), kSelectorDefaultOutputDevice); },
         "No audio output device found", "", 48000},
        {"unknown UID", "nobody-uid", nullptr, "Selected output device is not available", "", 48000},
        {"UID differs in case", "USB-UID", nullptr, "Selected output device is not available", "", 48000},
        {"device list unreadable", "usb-uid", [](SimHal& h) { h.Fail(SimCall::GetPropertyDataSize, -1, kSelectorDevices); },
         "Selected output device is not available", "", 48000},
        {"tap refused", "", [](SimHal& h) { h.Fail(SimCall::CreateProcessTap, Code("!obj")); },
         "Creating the audio tap failed ('!obj')", "Speakers", 48000},
        {"tap format unreadable", "usb-uid", [](SimHal& h) { h.Fail(SimCall::GetPropertyData, -50, kSelectorTapFormat); },
         "Reading the tap format failed (-50)", "USB Interface", 48000},
        {"format not PCM", "", format([](StreamFormat& f) { f.mFormatID = FourCharCode("aac "); }),
         "Unsupported tap format", "Speakers", 48000},
        {"integer samples", "", format([](StreamFormat& f) { f.mFormatFlags &= ~kFormatFlagIsFloat; }),
         "Unsupported tap format", "Speakers", 48000},
        {"16-bit samples", "", format([](StreamFormat& f) { f.mBitsPerChannel = 16; }), "Unsupported tap format", "Speakers", 48000},
        {"no channels", "", format([](StreamFormat& f) { f.mChannelsPerFrame = 0; }), "Unsupported tap format", "Speakers", 48000},
        {"aggregate refused", "", [](SimHal& h) { h.Fail(SimCall::CreateAggregateDevice, -50); },
         "Creating the capture device failed (-50)", "Speakers", 48000},
        {"IO procedure refused", "", [](SimHal& h) { h.Fail(SimCall::CreateIOProcID, Code("nope")); },
         "Creating the IO callback failed ('nope')", "Speakers", 44100},
        {"device start refused", "", [](SimHal& h) { h.Fail(SimCall::DeviceStart, Code("stop")); },
         "Starting capture failed ('stop')", "Speakers", 44100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        World w;
        // 44100 differs from the idle 48000, so SampleRate() reveals whether the attempt reached
        // the rate step.
        w.hal.SetTapFormat(Format(44100, 2));
        // The two cases about UIDs have no setup: their device ID alone makes the start fail.
        if (c.setup) c.setup(w.hal);
        auto rx = std::make_shared<Received>();

        // Every case must end in the same clean state, whichever step failed. A step added to
        // Start needs a row here, and its undoing must bring these counts back to their idle
        // values.
        EXPECT_FALSE(w.capture->Start(c.deviceId, Received::Into(rx)));
        EXPECT_FALSE(w.capture->IsRunning());
        EXPECT_EQ(w.capture->LastError(), c.error);
        EXPECT_EQ(w.capture->DeviceName(), c.deviceName);
        EXPECT_EQ(w.capture->SampleRate(), c.rate);
        EXPECT_EQ(w.hal.LiveTaps(), 0);
        EXPECT_EQ(w.hal.LiveAggregates(), 0);
        EXPECT_EQ(w.hal.LiveIOProcs(), 0);
        EXPECT_EQ(w.hal.LiveListeners(), 1) << "only the default-output listener stays";
        EXPECT_EQ(rx.use_count(), 1) << "the callback is released";
    }
}

TEST(TapCapture, StatusesShowAsFourCharactersOnlyWhenAllArePrintable) {
    struct Case {
        OSStatus status;
        const char* text;
    };
    // A status is shown as characters only if all four bytes lie between the space (0x20) and the
    // tilde (0x7E). The cases sit on both ends of that range and just outside them, at 0x7F and
    // 0x1F. Everything else is printed as a signed decimal number, down to the smallest value.
    const Case cases[] = {
        {Code("!obj"), "Creating the audio tap failed ('!obj')"},
        {Code("    "), "Creating the audio tap failed ('    ')"},
        {Code("~~~~"), "Creating the audio tap failed ('~~~~')"},
        {-50, "Creating the audio tap failed (-50)"},
        {1, "Creating the audio tap failed (1)"},
        {0x7F6F626A, "Creating the audio tap failed (2138006122)"},  // DEL in front
        {0x216F621F, "Creating the audio tap failed (560947743)"},   // control character last
        {std::numeric_limits<OSStatus>::min(), "Creating the audio tap failed (-2147483648)"},
    };
    for (const Case& c : cases) {
        World w;
        // Creating the tap is a convenient step to fail, because its message carries the status
        // and comes before any audio could reach the empty callback.
        w.hal.Fail(SimCall::CreateProcessTap, c.status);
        EXPECT_FALSE(w.capture->Start("", {}));
        EXPECT_EQ(w.capture->LastError(), c.text);
    }
}

TEST(TapCapture, FailedRestartReleasesTheRunningCaptureAndSuccessClearsTheError) {
    World w;
    auto first = std::make_shared<Received>();
    auto second = std::make_shared<Received>();
    ASSERT_TRUE(w.capture->Start("", Received::Into(first)));
    // The failure is set only after the first start succeeded. The second start fails at its last
    // step, by which time it has a tap, an aggregate and an IO procedure of its own to release
    // besides those of the first capture.
    w.hal.Fail(SimCall::DeviceStart, -10851);
    EXPECT_FALSE(w.capture->Start("", Received::Into(second)));
    EXPECT_FALSE(w.capture->IsRunning());
    EXPECT_EQ(w.capture->LastError(), "Starting capture failed (-10851)");
    EXPECT_EQ(first.use_count(), 1);
    EXPECT_EQ(second.use_count(), 1);
    EXPECT_EQ(w.hal.LiveTaps() + w.hal.LiveAggregates() + w.hal.LiveIOProcs(), 0);
    EXPECT_EQ(w.hal.LiveListeners(), 1);

    w.capture->Stop();
    EXPECT_EQ(w.capture->LastError(), "Starting capture failed (-10851)") << "Stop keeps the error";
    // An injected failure applies to every matching call until it is cleared, so without this the
    // next start would fail too.
    w.hal.ClearFailures();
    EXPECT_TRUE(w.capture->Start("", {}));
    EXPECT_EQ(w.capture->LastError(), "");
}

TEST(TapCapture, ChoosesTheDefaultOrTheDeviceWithThatUID) {
    struct Case {
        const char* what;
        AudioObjectID defaultOutput;
        std::string deviceId;
        AudioObjectID listened;
        std::string name;
    };
    // The microphone has no output streams and is therefore left out of the listing, yet a start
    // that names its UID still accepts it.
    const Case cases[] = {
        {"the default output", 10, "", 10, "Speakers"},
        {"a changed default output", 11, "", 11, "USB Interface"},
        {"a chosen device", 10, "usb-uid", 11, "USB Interface"},
        {"a chosen device without output streams", 10, "mic-uid", 12, "Microphone"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        World w;
        // The capture was created while device 10 was the default, so a start with an empty ID has
        // to read the default output afresh and not remember an earlier one.
        w.hal.SetDefaultOutput(c.defaultOutput);
        ASSERT_TRUE(w.capture->Start(c.deviceId, {}));
        EXPECT_EQ(w.capture->DeviceName(), c.name);
        EXPECT_EQ(w.hal.LiveListeners(c.listened, kSelectorDeviceIsAlive), 1);
        EXPECT_EQ(w.hal.LiveListeners(c.listened, kSelectorNominalSampleRate), 1);
    }

    // A device without a readable name can be captured and reports an empty name. The endpoint
    // listing differs: it shows the UID in place of a missing name.
    World nameless;
    nameless.hal.AddDevice({40, "nameless-uid", std::nullopt});
    ASSERT_TRUE(nameless.capture->Start("nameless-uid", {}));
    EXPECT_EQ(nameless.capture->DeviceName(), "");
}

TEST(TapCapture, TapDescriptionFollowsTheDeviceChoice) {
    {
        // An empty ID asks for a tap on the whole system's sound, so the description names no
        // device.
        World w;
        ASSERT_TRUE(w.capture->Start("", {}));
        const auto tap = w.hal.LastTapDescription();
        ASSERT_TRUE(tap);
        EXPECT_EQ(tap->init, TapInit::StereoGlobalExcludingProcesses);
        EXPECT_TRUE(tap->processes.empty());
        EXPECT_EQ(tap->deviceUID, "");
    }
    {
        // A chosen device gets a tap on its first output stream, number 0.
        World w;
        ASSERT_TRUE(w.capture->Start("usb-uid", {}));
        const auto tap = w.hal.LastTapDescription();
        ASSERT_TRUE(tap);
        EXPECT_EQ(tap->init, TapInit::ProcessesOnDeviceStream);
        EXPECT_TRUE(tap->processes.empty());
        EXPECT_EQ(tap->deviceUID, "usb-uid");
        EXPECT_EQ(tap->stream, 0);
        // `exclusive` turns the process list into a list of exclusions. With it false, the same
        // empty list would select no process at all.
        EXPECT_TRUE(tap->exclusive) << "an empty exclusion list leaves no process out";
        EXPECT_TRUE(tap->mixdown);
        EXPECT_FALSE(tap->mono);
        EXPECT_EQ(tap->name, "Wavepluck");
        EXPECT_TRUE(tap->isPrivate);
        EXPECT_EQ(tap->muteBehavior, TapMuteBehavior::Unmuted);
        // The text form of a UUID: 32 hexadecimal digits and 4 hyphens.
        EXPECT_EQ(tap->uuid.size(), 36u);
    }
}

TEST(TapCapture, AggregateDescriptionHasItsEightEntriesInOrder) {
    struct Case {
        std::string deviceId;
        std::string mainUID;
    };
    // With an empty ID the aggregate still needs a real device to be built on, so the UID of the
    // default output stands in both places where a chosen UID would.
    for (const Case& c : {Case{"usb-uid", "usb-uid"}, Case{"", "speakers-uid"}}) {
        SCOPED_TRACE(c.deviceId);
        World w;
        ASSERT_TRUE(w.capture->Start(c.deviceId, {}));
        const auto tap = w.hal.LastTapDescription();
        const auto agg = w.hal.LastAggregateDescription();
        ASSERT_TRUE(tap && agg);

        EXPECT_EQ(Keys(*agg), (std::vector<std::string>{"name", "uid", "master", "private", "stacked", "tapautostart",
                                                        "subdevices", "taps"}));
        EXPECT_EQ(std::get<std::string>(ValueOf(*agg, "name")), "Wavepluck Tap");
        const std::string uid = std::get<std::string>(ValueOf(*agg, "uid"));
        // The prefix is 14 characters long. The endpoint listing recognises the capture's own
        // aggregate devices by it, so the two must change together.
        EXPECT_EQ(uid.substr(0, 14), "Wavepluck.Tap.");
        EXPECT_EQ(uid.size(), 14u + 36u);
        EXPECT_NE(uid.substr(14), tap->uuid) << "the aggregate gets a UUID of its own";
        EXPECT_EQ(std::get<std::string>(ValueOf(*agg, "master")), c.mainUID);
        EXPECT_EQ(std::get<bool>(ValueOf(*agg, "private")), true);
        EXPECT_EQ(std::get<bool>(ValueOf(*agg, "stacked")), false);
        EXPECT_EQ(std::get<bool>(ValueOf(*agg, "tapautostart")), true);

        const auto& subdevices = std::get<std::vector<Dictionary>>(ValueOf(*agg, "subdevices"));
        ASSERT_EQ(subdevices.size(), 1u);
        EXPECT_EQ(Keys(subdevices[0]), std::vector<std::string>{"uid"});
        EXPECT_EQ(std::get<std::string>(ValueOf(subdevices[0], "uid")), c.mainUID);

        const auto& taps = std::get<std::vector<Dictionary>>(ValueOf(*agg, "taps"));
        ASSERT_EQ(taps.size(), 1u);
        EXPECT_EQ(Keys(taps[0]), (std::vector<std::string>{"drift", "uid"}));
        EXPECT_EQ(std::get<bool>(ValueOf(taps[0], "drift")), true);
        // This UID is the link between the two objects: it must equal the tap's UUID for the
        // aggregate to carry that tap's audio.
        EXPECT_EQ(std::get<std::string>(ValueOf(taps[0], "uid")), tap->uuid);

        // Starts again without a Stop. `uid` above is a copy of the first value, so it can be
        // compared with the new description.
        ASSERT_TRUE(w.capture->Start(c.deviceId, {}));
        EXPECT_NE(std::get<std::string>(ValueOf(*w.hal.LastAggregateDescription(), "uid")), uid)
            << "every start makes a fresh aggregate UID";
    }
}

TEST(TapCapture, SampleRateRoundsTheTapRateAndFallsBackToTheDevice) {
    struct Case {
        double tapRate;
        double aggregateRate;
        bool aggregateRateUnreadable;
        int expected;
    };
    // Every comparison with NaN is false, so a check written as "rate <= 0" would let it pass as a
    // usable rate; it has to be treated like a missing one.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The tap's rate is used if it is positive, then the aggregate's nominal rate, then 48000.
    // Rates are rounded to the nearest integer, not cut off: 47999.6 gives 48000 and 44099.4 gives
    // 44099. Zero, negative and NaN values, or a property that cannot be read, move on to the next
    // source.
    const Case cases[] = {
        {44100, 96000, false, 44100},  {47999.6, 96000, false, 48000}, {44099.5, 0, false, 44100},
        {44099.4, 0, false, 44099},    {0, 96000, false, 96000},       {0, 47999.6, false, 48000},
        {0, 0, false, 48000},          {-1, 22050, false, 22050},      {nan, 32000, false, 32000},
        {0, 96000, true, 48000},       {0, -5, false, 48000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.tapRate << " / " << c.aggregateRate);
        World w;
        w.hal.SetTapFormat(Format(c.tapRate, 2));
        w.hal.SetAggregateNominalRate(c.aggregateRate);
        if (c.aggregateRateUnreadable) w.hal.Fail(SimCall::GetPropertyData, -1, kSelectorNominalSampleRate);
        ASSERT_TRUE(w.capture->Start("", {}));
        EXPECT_EQ(w.capture->SampleRate(), c.expected);
    }
}

TEST(TapCapture, ListsOutputDevicesByUIDInSystemOrder) {
    // The added devices cover the filter and the naming. Devices with an empty or missing UID are
    // hidden, as are those whose UID starts with the capture's own prefix. A missing or empty name
    // is replaced by the UID.
    World w;
    // The fixture's three devices first: speakers (default), USB, microphone (no outputs: hidden).
    w.hal.AddDevice({20, "Wavepluck.Tap.ABCD", "Wavepluck Tap", 1});
    w.hal.AddDevice({21, "hdmi-uid", std::nullopt, 1});
    w.hal.AddDevice({22, "", "Empty UID", 1});
    w.hal.AddDevice({23, std::nullopt, "No UID", 1});
    // The length is given because construction from a plain literal would stop at the NUL. All 9
    // characters reach the backend, which must cut the name to "Dock".
    w.hal.AddDevice({24, "dock-uid", std::string("Dock\0junk", 9), 1});
    // The prefix is matched with case, so this device is a stranger's and stays listed.
    w.hal.AddDevice({25, "wavepluck.tap.lower", "Lower", 1});
    w.hal.AddDevice({26, "blank-uid", "", 1});

    struct Expected {
        std::string id, name;
        bool isDefault;
    };
    // The size check leaves only this lambda when it fails, not the test; it is there so that the
    // loop does not index past the end of `expected`.
    auto check = [&](const std::vector<Expected>& expected) {
        const auto list = w.capture->EnumerateEndpoints();
        ASSERT_EQ(list.size(), expected.size());
        for (std::size_t i = 0; i < list.size(); ++i) {
            EXPECT_EQ(list[i].id, expected[i].id) << i;
            EXPECT_EQ(list[i].name, expected[i].name) << i;
            EXPECT_EQ(list[i].isDefault, expected[i].isDefault) << i;
        }
    };
    const std::vector<Expected> all = {
        {"speakers-uid", "Speakers", true}, {"usb-uid", "USB Interface", false}, {"hdmi-uid", "hdmi-uid", false},
        {"dock-uid", "Dock", false},        {"wavepluck.tap.lower", "Lower", false}, {"blank-uid", "blank-uid", false},
    };
    check(all);

    // A running capture's own aggregate device is on the system's list but not on ours.
    ASSERT_TRUE(w.capture->Start("", {}));
    std::uint32_t bytes = 0;
    // Asks the simulated hardware directly, which proves that the aggregate really is on the
    // system's list when the next check finds it missing from ours.
    ASSERT_EQ(w.hal.GetPropertyDataSize(kSystemObject, {kSelectorDevices}, &bytes), 0);
    // Eleven IDs of 4 bytes each: the fixture's 3 devices, the 7 added here and the running
    // capture's aggregate.
    EXPECT_EQ(bytes, 4u * 11u);
    check(all);

    // The default moves while the capture runs. The flag must follow it on the next listing, and
    // the order of the devices must not change.
    w.hal.SetDefaultOutput(21);
    check({{"speakers-uid", "Speakers", false}, {"usb-uid", "USB Interface", false}, {"hdmi-uid", "hdmi-uid", true},
           {"dock-uid", "Dock", false}, {"wavepluck.tap.lower", "Lower", false}, {"blank-uid", "blank-uid", false}});
}

TEST(TapCapture, ListingSurvivesUnreadableProperties) {
    {
        World w;
        // The failure is limited to the name property, so UIDs can still be read and take the
        // place of the names.
        w.hal.Fail(SimCall::GetStringProperty, Code("who?"), kSelectorName);
        const auto list = w.capture->EnumerateEndpoints();
        ASSERT_EQ(list.size(), 2u);
        EXPECT_EQ(list[0].name, "speakers-uid");
        EXPECT_EQ(list[1].name, "usb-uid");
    }
    {
        World w;
        w.hal.Fail(SimCall::GetPropertyData, Code("!obj"), kSelectorDefaultOutputDevice);
        const auto list = w.capture->EnumerateEndpoints();
        ASSERT_EQ(list.size(), 2u);
        // Without a readable default output the devices are still listed, and none of them is
        // marked.
        EXPECT_FALSE(list[0].isDefault || list[1].isDefault);
    }
    // Reading the device list takes two calls, one for its size and one for its data. A failure of
    // either gives an empty listing.
    for (SimCall call : {SimCall::GetPropertyDataSize, SimCall::GetPropertyData}) {
        World w;
        w.hal.Fail(call, -1, kSelectorDevices);
        EXPECT_TRUE(w.capture->EnumerateEndpoints().empty());
    }
}

TEST(TapCapture, IOCyclesReachTheCallbackAsStereoFrames) {
    struct Case {
        const char* what;
        StreamFormat format;
        SimInput input;
        std::vector<float> expected;
    };
    // The tap's buffers come last in the cycle's list, so they are found by counting from the end:
    // a two-channel non-interleaved tap behind two other inputs has 4 buffers, and its own start
    // at index 4 - 2 = 2. Interleaved audio is in a single buffer, whose own channel count sets
    // the step from frame to frame, even where the tap's format says otherwise.
    const Case cases[] = {
        {"interleaved stereo behind another input", Format(48000, 2), {false, {Foreign(), Interleaved(2, 5)}}, Stereo(5, 0, 1)},
        {"interleaved mono is doubled", Format(48000, 1), {false, {Interleaved(1, 5)}}, Stereo(5, 0, 0)},
        {"interleaved six channels keep the first two", Format(48000, 6), {false, {Foreign(), Interleaved(6, 5)}}, Stereo(5, 0, 1)},
        {"interleaved frames follow the buffer's channel count", Format(48000, 2), {false, {Interleaved(3, 5)}}, Stereo(5, 0, 1)},
        {"a partial frame at the end is left out", Format(48000, 2), {false, {WithBytes(Interleaved(2, 5), 5 * 8 - 3)}}, Stereo(4, 0, 1)},
        {"non-interleaved stereo behind another input", Format(48000, 2, true),
         {false, {Foreign(), Plane(0, 5), Plane(1, 5)}}, Stereo(5, 0, 1)},
        {"non-interleaved stereo behind two inputs", Format(48000, 2, true),
         {false, {Foreign(), Foreign(), Plane(0, 5), Plane(1, 5)}}, Stereo(5, 0, 1)},
        {"non-interleaved, a null right buffer copies the left", Format(48000, 2, true),
         {false, {Plane(0, 5), NullData(Plane(1, 5))}}, Stereo(5, 0, 0)},
        {"non-interleaved mono is doubled", Format(48000, 1, true), {false, {Foreign(), Plane(0, 5)}}, Stereo(5, 0, 0)},
        {"non-interleaved six channels keep the first two", Format(48000, 6, true),
         {false, {Foreign(), Plane(0, 5), Plane(1, 5), Plane(2, 5), Plane(3, 5), Plane(4, 5), Plane(5, 5)}}, Stereo(5, 0, 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        World w;
        w.hal.SetTapFormat(c.format);
        auto rx = std::make_shared<Received>();
        ASSERT_TRUE(w.capture->Start("", Received::Into(rx)));
        EXPECT_EQ(w.hal.RunCycle(c.input), 1);
        // Exact comparison is right here because the samples are only copied and rearranged, with
        // no arithmetic on them.
        EXPECT_EQ(rx->samples, c.expected);
        ASSERT_EQ(rx->sizes.size(), 1u);
    }
}

TEST(TapCapture, UnusableCyclesCallNothingYetCountAsSeen) {
    struct Case {
        const char* what;
        StreamFormat format;
        SimInput input;
    };
    // A frame of no channels has a size of zero bytes, so the backend must reject this buffer
    // before it works out a frame count by division.
    SimBuffer noChannels = Interleaved(2, 5);
    noChannels.channels = 0;
    const Case cases[] = {
        {"no input list", Format(48000, 2), {true, {}}},
        {"an empty list", Format(48000, 2), {false, {}}},
        {"fewer buffers than the tap's channels", Format(48000, 3, true), {false, {Plane(0, 5), Plane(1, 5)}}},
        {"a zero-byte buffer", Format(48000, 2), {false, {WithBytes(Interleaved(2, 5), 0)}}},
        {"a null buffer", Format(48000, 2), {false, {NullData(Interleaved(2, 5))}}},
        {"a null left buffer", Format(48000, 2, true), {false, {NullData(Plane(0, 5)), Plane(1, 5)}}},
        {"less than one frame", Format(48000, 2), {false, {WithBytes(Interleaved(2, 5), 7)}}},
        {"a buffer of no channels", Format(48000, 2), {false, {noChannels}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        World w;
        w.hal.SetTapFormat(c.format);
        auto rx = std::make_shared<Received>();
        ASSERT_TRUE(w.capture->Start("", Received::Into(rx)));
        // The IO procedure itself did run, although it passed nothing on. That is what makes the
        // cycle count as seen.
        EXPECT_EQ(w.hal.RunCycle(c.input), 1);
        EXPECT_TRUE(rx->sizes.empty());
        // A capture that never had a cycle asks for a restart here (see the permission test).
        w.hal.SetPermission(1);
        // Three seconds is well past the 1.5 s grace after a start, so the permission would be
        // queried now if the cycle had not been counted.
        w.hal.Advance(3s);
        EXPECT_FALSE(w.capture->NeedsRestart());
    }
}

TEST(TapCapture, LongCyclesArriveInChunksOfAtMost16384FramesInOrder) {
    struct Case {
        std::size_t frames;
        bool nonInterleaved;
        std::vector<std::size_t> sizes;
    };
    // 40000 frames are two full blocks of 16384 and a rest of 7232. An exact multiple must not be
    // followed by an empty block, and a single frame left over still gets a block of its own.
    const Case cases[] = {
        {40000, false, {16384, 16384, 7232}}, {40000, true, {16384, 16384, 7232}},
        {16384, false, {16384}},              {16385, true, {16384, 1}},
        {1, false, {1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.frames << (c.nonInterleaved ? " non-interleaved" : " interleaved"));
        World w;
        w.hal.SetTapFormat(Format(48000, 2, c.nonInterleaved));
        auto rx = std::make_shared<Received>();
        ASSERT_TRUE(w.capture->Start("", Received::Into(rx)));
        SimInput input;
        if (c.nonInterleaved)
            input.buffers = {Plane(0, c.frames), Plane(1, c.frames)};
        else
            input.buffers = {Interleaved(2, c.frames)};
        w.hal.RunCycle(input);
        EXPECT_EQ(rx->sizes, c.sizes);
        // Comparing all the samples shows that no frame is lost, repeated or moved where one block
        // ends and the next begins.
        EXPECT_EQ(rx->samples, Stereo(c.frames, 0, 1));
    }
}

TEST(TapCapture, ListenersAskForARestartOnlyForWhatIsCaptured) {
    struct Case {
        const char* what;
        std::string deviceId;
        std::function<void(SimHal&)> event;
        int blocksRun;  // listener blocks the event reached
        bool restart;
    };
    // A change of the default output reaches its listener even while a device is chosen, so there
    // one block runs but must ask for nothing. Device 10 has no listeners while device 11 is
    // captured, so its event runs no block at all.
    const Case cases[] = {
        {"default output changes while following it", "", [](SimHal& h) { h.SetDefaultOutput(11); }, 1, true},
        {"default output changes while a device is chosen", "usb-uid", [](SimHal& h) { h.SetDefaultOutput(11); }, 1, false},
        {"the chosen device goes away", "usb-uid", [](SimHal& h) { h.SetDeviceAlive(11, false); }, 1, true},
        {"the chosen device changes rate", "usb-uid", [](SimHal& h) { h.SetNominalRate(11, 44100); }, 1, true},
        {"the followed default device changes rate", "", [](SimHal& h) { h.SetNominalRate(10, 44100); }, 1, true},
        {"another device goes away", "usb-uid", [](SimHal& h) { h.SetDeviceAlive(10, false); }, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        World w;
        ASSERT_TRUE(w.capture->Start(c.deviceId, {}));
        c.event(w.hal);
        // Listener blocks run on a queue, not inside the call that caused them. Without draining
        // it, the count and the flag could be read too early.
        w.hal.DrainQueues();
        EXPECT_EQ(w.hal.ListenerCallsRun(), c.blocksRun);
        EXPECT_EQ(w.capture->NeedsRestart(), c.restart);
        EXPECT_TRUE(w.capture->IsRunning()) << "a restart request does not stop the capture";
        // This start replaces a capture that is still running, with no Stop before it, as an owner
        // would do on seeing the request.
        ASSERT_TRUE(w.capture->Start(c.deviceId, {}));
        EXPECT_FALSE(w.capture->NeedsRestart()) << "the next start clears the request";
    }
}

TEST(TapCapture, ListenersOutsideACapture) {
    {
        World w;  // a new object follows the default output
        w.hal.SetDefaultOutput(11);
        w.hal.DrainQueues();
        EXPECT_TRUE(w.capture->NeedsRestart());
    }
    {
        World w;
        ASSERT_TRUE(w.capture->Start("usb-uid", {}));
        // Stop removes the device's listeners, so the two events below find nobody to tell and
        // leave no request behind for a capture that no longer runs.
        w.capture->Stop();
        EXPECT_EQ(w.hal.LiveListeners(11, kSelectorDeviceIsAlive), 0);
        w.hal.SetDeviceAlive(11, false);
        w.hal.SetNominalRate(11, 44100);
        w.hal.DrainQueues();
        EXPECT_FALSE(w.capture->NeedsRestart());
    }
}

TEST(TapCapture, MissingPermissionIsCheckedOnceASecondAfterAQuietStart) {
    World w;
    w.hal.SetPermission(0);
    ASSERT_TRUE(w.capture->Start("", {}));
    EXPECT_EQ(w.hal.PermissionQueries(), 1) << "the start asks once";

    struct Step {
        std::chrono::nanoseconds sinceStart;
        std::optional<int> permission;  // changed before this step
        bool restart;
        int queries;
    };
    // A query needs more than 1.5 s since the start and more than 1 s since the previous query.
    // The second query falls at 1500 ms + 1 ns, so the third is due only after 2500 ms + 1 ns, and
    // the fourth after 3500 ms + 2 ns. The refusal set at 3000 ms thus goes unnoticed until the
    // fourth.
    const Step steps[] = {
        {0ns, std::nullopt, false, 1},
        {1500ms, std::nullopt, false, 1},  // the grace is inclusive
        {1500ms + 1ns, std::nullopt, false, 2},
        {2500ms + 1ns, std::nullopt, false, 2},  // exactly a second later: not yet
        {2500ms + 2ns, std::nullopt, false, 3},
        {3000ms, 1, false, 3},
        {3500ms + 2ns, std::nullopt, false, 3},
        {3500ms + 3ns, std::nullopt, true, 4},
        {3600ms, std::nullopt, false, 4},  // the answer is not kept; the owner restarts at once
    };
    std::chrono::nanoseconds now{0};
    for (const Step& s : steps) {
        SCOPED_TRACE(testing::Message() << s.sinceStart.count() << " ns");
        if (s.permission) w.hal.SetPermission(*s.permission);
        // Advance takes a step, not a point in time, so the time already passed is subtracted.
        w.hal.Advance(s.sinceStart - now);
        now = s.sinceStart;
        // NeedsRestart makes the query itself. Call it exactly once in each step: a second call
        // would not see the refusal again, because the answer is not kept.
        EXPECT_EQ(w.capture->NeedsRestart(), s.restart);
        EXPECT_EQ(w.hal.PermissionQueries(), s.queries);
    }
    EXPECT_TRUE(w.hal.PermissionQueriesWellFormed());

    EXPECT_FALSE(w.capture->Start("", {}));
    EXPECT_EQ(w.capture->LastError(), kNoPermission);
    // The count covers both starts, so the second one must have used what the first had looked up.
    EXPECT_EQ(w.hal.PermissionLookups(), 1) << "the preflight is looked up once";
}

TEST(TapCapture, PermissionIsNotCheckedOnceAudioFlowsOrWithoutPreflight) {
    {
        World w;
        ASSERT_TRUE(w.capture->Start("", {}));
        // One cycle with a single frame is enough to end the permission checks for this capture.
        w.hal.RunCycle({false, {Interleaved(2, 1)}});
        w.hal.SetPermission(1);
        // The start has already asked once, so the count is compared with this value and not with
        // zero.
        const int queries = w.hal.PermissionQueries();
        w.hal.Advance(10s);
        EXPECT_FALSE(w.capture->NeedsRestart());
        EXPECT_EQ(w.hal.PermissionQueries(), queries);
    }
    {
        World w;
        w.hal.SetPermission(1);
        w.hal.Advance(10s);
        EXPECT_FALSE(w.capture->NeedsRestart()) << "idle";
        EXPECT_EQ(w.hal.PermissionQueries(), 0);
    }
    {
        World w;
        // Here the system offers no preflight to ask. The start must then go ahead as if
        // permission were given, and no later check may take place.
        w.hal.SetPermission(std::nullopt);
        ASSERT_TRUE(w.capture->Start("", {}));
        w.hal.Advance(10s);
        EXPECT_FALSE(w.capture->NeedsRestart());
        EXPECT_EQ(w.hal.PermissionQueries(), 0);
    }
    for (int answer : {0, 2, -1}) {
        World w;  // only 1 means refused
        w.hal.SetPermission(answer);
        EXPECT_TRUE(w.capture->Start("", {})) << answer;
    }
}

TEST(TapCapture, NoCallbackAfterStopOrRestartWhileIORuns) {
    World w;
    // From here on the simulated hardware runs cycles on its own while the test starts and stops
    // captures, so a teardown can meet a cycle in progress.
    w.hal.StartFreeRunning({false, {Foreign(), Interleaved(2, 64)}});
    constexpr int kRounds = 30;
    // Sized once and not resized: atomics cannot be moved, and the callbacks keep pointers to
    // these elements. All counters start at zero.
    std::vector<std::atomic<int>> calls(kRounds);
    std::vector<int> atStop(kRounds);
    // Even rounds end in Stop, odd rounds in the next round's Start.
    for (int i = 0; i < kRounds; ++i) {
        std::atomic<int>* counter = &calls[i];
        ASSERT_TRUE(w.capture->Start("", [counter](const float*, std::size_t) { ++*counter; }));
        // The start just above has replaced the odd round's capture. Its count is taken only after
        // that Start returned, since from then on the old callback must not run.
        if (i % 2 == 0 && i > 0) atStop[i - 1] = calls[i - 1].load();
        // Each capture must have delivered something before it is ended; otherwise a round could
        // pass without any IO to race against.
        ASSERT_TRUE(WaitFor([&] { return calls[i].load() > 0; }));
        if (i % 2 == 0) {
            w.capture->Stop();
            atStop[i] = calls[i].load();
        }
    }
    w.capture->Stop();
    // The last round is an odd one with no start after it, so the Stop above ends it and its count
    // is taken here.
    atStop[kRounds - 1] = calls[kRounds - 1].load();
    const std::uint64_t cycles = w.hal.CyclesRun();
    // Twenty further cycles give a callback that was wrongly kept the chance to be called and so
    // to change its count.
    ASSERT_TRUE(WaitFor([&] { return w.hal.CyclesRun() >= cycles + 20; }));
    w.hal.StopFreeRunning();
    for (int i = 0; i < kRounds; ++i) EXPECT_EQ(calls[i].load(), atStop[i]) << "round " << i;
}

TEST(TapCapture, DestructionWaitsForQueuedListenerBlocks) {
    World w;
    ASSERT_TRUE(w.capture->Start("usb-uid", {}));
    const auto queue = w.hal.LastQueue();
    // Holding the queue keeps the listener block from running, which makes the order of events
    // certain instead of a matter of timing.
    queue->Hold();
    w.hal.SetDeviceAlive(11, false);  // its block waits behind the hold

    std::atomic<bool> destroyed{false};
    // Destruction is expected to block until the queue is released, so it needs its own thread; on
    // the test's thread it would never get to Release.
    std::thread destroyer([&] {
        w.capture.reset();
        destroyed = true;
    });
    // Ends as soon as the destructor waits on the queue or has already finished, so a destructor
    // that does not wait is reported at once and not after 10 s.
    const bool waiting = WaitFor([&] { return queue->SyncCalls() == 1 || destroyed.load(); });
    // The checks up to the join must not return from the test: the queue would stay held, and
    // destroying a thread that has not been joined ends the process.
    EXPECT_TRUE(waiting);
    EXPECT_FALSE(destroyed.load()) << "destruction returned with a listener block still queued";
    EXPECT_EQ(w.hal.ListenerCallsRun(), 0);
    queue->Release();
    destroyer.join();
    EXPECT_TRUE(destroyed.load());
    // The block ran after the release and before destruction was complete, so it still found a
    // live capture to work on.
    EXPECT_EQ(w.hal.ListenerCallsRun(), 1);
    // Zero, where Stop leaves one: destruction removes the default-output listener too.
    EXPECT_EQ(w.hal.LiveListeners(), 0);
    EXPECT_EQ(w.hal.LiveTaps() + w.hal.LiveAggregates() + w.hal.LiveIOProcs(), 0);
}

}  // namespace
