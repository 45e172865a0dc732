// The process-tap capture backend. A start chooses the output device, creates a tap on it, wraps
// the tap in a private aggregate device and runs an IO block on that device which turns the tap's
// buffers into interleaved stereo blocks for the callback. Listeners and a permission re-check
// decide when the capture has gone stale.
//
// Threads: every LoopbackCapture operation, construction and destruction run on the UI thread; the
// IO block runs on the aggregate device's IO thread; the listener blocks run on listenerQueue and
// only store into atomics.
#include "capture/tap/coreaudio_tap_capture.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace audio_hal;
using Clock = std::chrono::steady_clock;

// Upper bound on frames per callback: scratch holds twice this many floats, and OnIOCycle splits a
// longer cycle into several calls.
constexpr std::size_t kChunkFrames = 16384;
// StartTap puts this in front of each aggregate device's UID and EnumerateEndpoints skips UIDs
// that begin with it, so both must use the same text.
constexpr const char* kTapUIDPrefix = "Wavepluck.Tap.";
constexpr const char* kCaptureService = "kTCCServiceAudioCapture";
// How long a started capture may go without an IO cycle before NeedsRestart asks about the
// permission: 1.5 seconds.
constexpr auto kPermissionGrace = std::chrono::nanoseconds(1'500'000'000);
constexpr auto kPermissionInterval = std::chrono::nanoseconds(1'000'000'000);

constexpr const char* kNoPermissionText =
    "Allow Wavepluck in System Settings > Privacy & Security > Screen & System Audio Recording";

// Statuses are usually four characters ('!obj'), which say more to a reader than their number.
std::string StatusText(const char* step, OSStatus status) {
    // The unsigned copy keeps the shifts below free of sign extension. Status 0x216F626A splits
    // into 21 6F 62 6A and prints as '!obj'; -50 is 0xFFFFFFCE, whose first byte is not printable,
    // so it prints as the number.
    const auto code = static_cast<std::uint32_t>(status);
    char chars[5] = {};
    bool printable = true;
    for (int i = 0; i < 4; ++i) {
        const auto c = static_cast<unsigned char>(code >> (24 - 8 * i));
        printable = printable && c >= 0x20 && c <= 0x7E;
        chars[i] = static_cast<char>(c);
    }
    char text[160];
    if (printable)
        std::snprintf(text, sizeof text, "%s failed ('%s')", step, chars);
    else
        std::snprintf(text, sizeof text, "%s failed (%d)", step, static_cast<int>(status));
    return text;
}

PropertyAddress Global(std::uint32_t selector) { return {selector, kScopeGlobal, kElementMain}; }

// Owns one capture at a time as a chain of hardware objects: tap, aggregate device, IO procedure,
// then the device listeners. StartTap builds the chain in that order and TearDown undoes whatever
// part of it exists, so a start may fail at any step without cleaning up after itself. The IO
// thread reaches the object through OnIOCycle and the listener queue through the two blocks, which
// is why the destructor has to quiet both.
class CoreAudioTapCapture final : public LoopbackCapture {
public:
    explicit CoreAudioTapCapture(AudioHal& hal);
    ~CoreAudioTapCapture() override;
    // The listener and IO blocks capture `this`, so the object must stay at one address.
    CoreAudioTapCapture(const CoreAudioTapCapture&) = delete;
    CoreAudioTapCapture& operator=(const CoreAudioTapCapture&) = delete;

    std::vector<AudioEndpointInfo> EnumerateEndpoints() override;
    bool Start(const std::string& deviceId, AudioCallback callback) override;
    void Stop() override;
    bool IsRunning() const override { return running.load(); }
    int SampleRate() const override { return sampleRate.load(); }
    std::string DeviceName() const override;
    std::string LastError() const override;
    bool NeedsRestart() const override;

private:
    // On failure this returns with the error text set and possibly some objects created; Start
    // must follow with TearDown.
    bool StartTap(const std::string& deviceId, AudioCallback localCallback);
    void TearDown();
    void SetError(const std::string& text);
    std::vector<AudioObjectID> AllDevices();
    std::string StringProp(AudioObjectID object, std::uint32_t selector);
    AudioObjectID DefaultOutputDevice();
    PermissionPreflight AudioCapturePermission() const;
    // True only when the preflight exists and refuses; any other answer lets capture go on.
    bool PermissionMissing() const;
    // IO thread.
    void OnIOCycle(const AudioBufferList* input, std::uint32_t expectedBuffers, std::uint32_t tapChannels,
                   bool nonInterleaved);

    // Not owned: it must outlive this object, whose destructor still calls it.
    AudioHal& hal;

    std::shared_ptr<SerialQueue> listenerQueue;
    // Both blocks are kept for as long as the object lives because removal matches the pointer; a
    // fresh block with the same body would not be found.
    ListenerBlock defaultOutputListener;
    ListenerBlock deviceListener;
    AudioObjectID outputDevice = 0;
    // The device that carries deviceListener, 0 when none does. It is separate from outputDevice,
    // which is set early in a start that may still fail before the listeners are added.
    AudioObjectID listenedDevice = 0;
    // For the tap, the aggregate device and the IO procedure, 0 means there is nothing to destroy;
    // TearDown relies on it.
    AudioObjectID tapObject = 0;
    AudioObjectID aggregateDevice = 0;
    IOProcID ioProcId = kNoIOProc;
    AudioCallback callback;
    // Interleaved stereo handed to the callback. It is sized before the IO block exists, so
    // OnIOCycle never has to allocate.
    std::vector<float> scratch;
    std::atomic<bool> running{false};
    std::atomic<bool> needsRestart{false};
    // True while the capture was started with an empty device id; a capture on a named device
    // ignores changes of the system default.
    std::atomic<bool> followDefault{true};
    std::atomic<int> sampleRate{48000};
    // Set by the first IO cycle after a start. From then on NeedsRestart stops asking for the
    // permission.
    std::atomic<bool> ioSeen{false};
    Clock::time_point startTime{};
    // Mutable because the const NeedsRestart stamps it; it is touched on the UI thread alone and
    // needs no lock.
    mutable Clock::time_point lastPermissionCheck{};
    // Guards deviceName and lastError; the other state shared between threads is atomic or fixed
    // before the IO block is created.
    mutable std::mutex stateMutex;
    std::string deviceName;
    std::string lastError;

    // The preflight is looked up once per capture object, on first use.
    mutable std::once_flag permissionLookup;
    mutable PermissionPreflight preflight = nullptr;
};

// The default-output listener is installed here and stays until destruction, across starts and
// stops, with followDefault deciding whether a change matters. The device listeners come and go
// with each capture instead.
CoreAudioTapCapture::CoreAudioTapCapture(AudioHal& layer) : hal(layer) {
    listenerQueue = hal.CreateSerialQueue("Wavepluck.audio.listeners");
    defaultOutputListener = std::make_shared<const ListenerProc>([this](std::uint32_t, const PropertyAddress*) {
        if (followDefault.load()) needsRestart.store(true);
    });
    deviceListener = std::make_shared<const ListenerProc>(
        [this](std::uint32_t, const PropertyAddress*) { needsRestart.store(true); });
    hal.AddPropertyListener(kSystemObject, Global(kSelectorDefaultOutputDevice), listenerQueue,
                            defaultOutputListener);
}

// TearDown comes first so that the IO block can no longer run, then the last listener is removed,
// and the queue is drained at the end. Draining earlier would leave room for another block to be
// queued behind it.
CoreAudioTapCapture::~CoreAudioTapCapture() {
    TearDown();
    running.store(false);
    hal.RemovePropertyListener(kSystemObject, Global(kSelectorDefaultOutputDevice), listenerQueue,
                               defaultOutputListener);
    // A listener block queued before the removal still runs and touches this object: wait for it.
    listenerQueue->Sync([] {});
}

std::string CoreAudioTapCapture::DeviceName() const {
    std::lock_guard lock(stateMutex);
    return deviceName;
}

std::string CoreAudioTapCapture::LastError() const {
    std::lock_guard lock(stateMutex);
    return lastError;
}

void CoreAudioTapCapture::SetError(const std::string& text) {
    std::lock_guard lock(stateMutex);
    lastError = text;
}

// Asks for the size, then for the data. The list can change between the two calls, so the result
// is cut to what the second one wrote: room for 3 ids (12 bytes) with 8 bytes returned gives 2
// ids. Any failure gives an empty list.
std::vector<AudioObjectID> CoreAudioTapCapture::AllDevices() {
    std::uint32_t size = 0;
    if (hal.GetPropertyDataSize(kSystemObject, Global(kSelectorDevices), &size) != 0) return {};
    std::vector<AudioObjectID> ids(size / sizeof(AudioObjectID), 0);
    auto bytes = static_cast<std::uint32_t>(ids.size() * sizeof(AudioObjectID));
    if (hal.GetPropertyData(kSystemObject, Global(kSelectorDevices), &bytes, ids.data()) != 0) return {};
    ids.resize(std::min<std::size_t>(ids.size(), bytes / sizeof(AudioObjectID)));
    return ids;
}

// A failed read, a missing string and an empty string all come back as empty, so callers test for
// emptiness alone.
std::string CoreAudioTapCapture::StringProp(AudioObjectID object, std::uint32_t selector) {
    std::optional<std::string> value;
    if (hal.GetStringProperty(object, Global(selector), &value) != 0 || !value) return {};
    // The text ends at its first NUL, as a C string would.
    return value->substr(0, value->find('\0'));
}

// Returns 0 when the read fails, which StartTap treats as having no device.
AudioObjectID CoreAudioTapCapture::DefaultOutputDevice() {
    AudioObjectID device = 0;
    std::uint32_t size = sizeof device;
    if (hal.GetPropertyData(kSystemObject, Global(kSelectorDefaultOutputDevice), &size, &device) != 0) return 0;
    return device;
}

std::vector<AudioEndpointInfo> CoreAudioTapCapture::EnumerateEndpoints() {
    const AudioObjectID defaultDevice = DefaultOutputDevice();
    std::vector<AudioEndpointInfo> endpoints;
    for (AudioObjectID device : AllDevices()) {
        std::uint32_t streamBytes = 0;
        const PropertyAddress outputStreams{kSelectorStreams, kScopeOutput, kElementMain};
        // The stream list is read in the output scope, so a device with inputs only reports zero
        // bytes and is left out.
        if (hal.GetPropertyDataSize(device, outputStreams, &streamBytes) != 0 || streamBytes == 0) continue;

        AudioEndpointInfo info;
        info.id = StringProp(device, kSelectorDeviceUID);
        // The UID is what Start later matches against, so a device without one could not be
        // selected.
        if (info.id.empty()) continue;
        // Our own aggregate devices show up while a capture runs; they are not for choosing.
        if (info.id.rfind(kTapUIDPrefix, 0) == 0) continue;
        info.name = StringProp(device, kSelectorName);
        if (info.name.empty()) info.name = info.id;
        info.isDefault = device == defaultDevice;
        endpoints.push_back(std::move(info));
    }
    return endpoints;
}

// Ends the previous capture completely before building a new one, so a failed start leaves nothing
// running, not even the old capture. An empty deviceId means the system default output, followed
// as it changes.
bool CoreAudioTapCapture::Start(const std::string& deviceId, AudioCallback newCallback) {
    TearDown();
    running.store(false);
    // Cleared after the teardown: the new capture begins with no restart pending from the old one.
    needsRestart.store(false);
    followDefault.store(deviceId.empty());
    if (!StartTap(deviceId, std::move(newCallback))) {
        // Destroys whatever StartTap created before it failed.
        TearDown();
        return false;
    }
    return true;
}

// Each step needs the result of the one before: the device's UID goes into the tap and the
// aggregate, the tap's format decides how the IO block reads its buffers, and the aggregate device
// hosts the IO procedure. The error text is set at the step that fails and cleared on success.
bool CoreAudioTapCapture::StartTap(const std::string& deviceId, AudioCallback localCallback) {
    const auto fail = [this](const std::string& text) {
        SetError(text);
        return false;
    };

    // Checked first because a tap made without the permission would start without an error and
    // then deliver nothing.
    if (PermissionMissing()) return fail(kNoPermissionText);

    AudioObjectID chosen = 0;
    if (deviceId.empty()) {
        chosen = DefaultOutputDevice();
    } else {
        for (AudioObjectID device : AllDevices()) {
            // UIDs are compared rather than object ids, since the UID is what EnumerateEndpoints
            // hands out. If none matches, chosen stays 0 and the start fails below; it does not
            // fall back to the default device.
            if (StringProp(device, kSelectorDeviceUID) == deviceId) {
                chosen = device;
                break;
            }
        }
    }
    outputDevice = chosen;
    if (outputDevice == 0)
        return fail(deviceId.empty() ? "No audio output device found" : "Selected output device is not available");

    const std::string deviceUID = StringProp(outputDevice, kSelectorDeviceUID);
    {
        std::lock_guard lock(stateMutex);
        deviceName = StringProp(outputDevice, kSelectorName);
    }

    // The process list names processes to leave out; an empty one leaves nothing out.
    TapDescription tap;
    // The global form already implies the default output and a stereo mixdown, so its other fields
    // stay at their defaults. A named device needs them spelled out, and `exclusive` with the
    // empty process list then means all processes.
    if (deviceId.empty()) {
        tap.init = TapInit::StereoGlobalExcludingProcesses;
    } else {
        tap.init = TapInit::ProcessesOnDeviceStream;
        tap.deviceUID = deviceUID;
        tap.stream = 0;
        tap.exclusive = true;
        tap.mixdown = true;
        tap.mono = false;
    }
    // The aggregate description below refers to the tap by this UUID, not by its object id.
    tap.uuid = hal.NewUUID();
    tap.name = "Wavepluck";
    tap.isPrivate = true;
    tap.muteBehavior = TapMuteBehavior::Unmuted;  // the device keeps playing

    if (OSStatus status = hal.CreateProcessTap(tap, &tapObject); status != 0) {
        // A failed create must not leave an id behind, or TearDown would try to destroy it.
        tapObject = 0;
        return fail(StatusText("Creating the audio tap", status));
    }

    StreamFormat format;
    std::uint32_t formatSize = sizeof format;
    if (OSStatus status = hal.GetPropertyData(tapObject, Global(kSelectorTapFormat), &formatSize, &format);
        status != 0)
        return fail(StatusText("Reading the tap format", status));
    // OnIOCycle reads the buffers as 32-bit floats without looking again, so any other sample
    // format has to be refused here.
    if (format.mFormatID != kFormatLinearPCM || (format.mFormatFlags & kFormatFlagIsFloat) == 0 ||
        format.mBitsPerChannel != 32 || format.mChannelsPerFrame == 0)
        return fail("Unsupported tap format");

    const std::string aggregateUID = kTapUIDPrefix + hal.NewUUID();
    // The output device is both the main and the sole sub-device, and the tap is attached by its
    // UUID with drift compensation on. The UID is new for each start, so it does not collide with
    // that of an earlier capture.
    const Dictionary aggregate = {
        {kAggregateNameKey, std::string("Wavepluck Tap")},
        {kAggregateUIDKey, aggregateUID},
        {kAggregateMainSubDeviceKey, deviceUID},
        {kAggregateIsPrivateKey, true},
        {kAggregateIsStackedKey, false},
        {kAggregateTapAutoStartKey, true},
        {kAggregateSubDeviceListKey, std::vector<Dictionary>{{{kSubDeviceUIDKey, deviceUID}}}},
        {kAggregateTapListKey,
         std::vector<Dictionary>{{{kSubTapDriftCompensationKey, true}, {kSubTapUIDKey, tap.uuid}}}},
    };
    if (OSStatus status = hal.CreateAggregateDevice(aggregate, &aggregateDevice); status != 0) {
        aggregateDevice = 0;
        return fail(StatusText("Creating the capture device", status));
    }

    double rate = format.mSampleRate;
    // Written as a negation so that a NaN rate also takes the fallback to the device's nominal
    // rate.
    if (!(rate > 0)) {
        std::uint32_t rateSize = sizeof rate;
        hal.GetPropertyData(aggregateDevice, Global(kSelectorNominalSampleRate), &rateSize, &rate);
    }
    // Rounds to the nearest whole rate, so 47999.6 becomes 48000; if neither source gave a
    // positive rate, 48000 is assumed.
    sampleRate.store(rate > 0 ? static_cast<int>(rate + 0.5) : 48000);

    // Both are read by the IO block without a lock: set them before it exists.
    callback = std::move(localCallback);
    scratch.assign(2 * kChunkFrames, 0.0f);

    const bool nonInterleaved = (format.mFormatFlags & kFormatFlagIsNonInterleaved) != 0;
    const std::uint32_t channels = format.mChannelsPerFrame;
    // A non-interleaved stereo tap brings 2 buffers of one channel each, an interleaved one a
    // single buffer with both channels.
    const std::uint32_t expectedBuffers = nonInterleaved ? channels : 1;
    IOBlock block = [this, expectedBuffers, channels, nonInterleaved](const AudioBufferList* input,
                                                                      AudioBufferList*) {
        OnIOCycle(input, expectedBuffers, channels, nonInterleaved);
    };
    if (OSStatus status = hal.CreateIOProcID(aggregateDevice, std::move(block), &ioProcId); status != 0) {
        ioProcId = kNoIOProc;
        return fail(StatusText("Creating the IO callback", status));
    }

    // Both are reset before DeviceStart, because the first cycle may arrive before that call
    // returns; clearing ioSeen afterwards could erase it.
    ioSeen.store(false);
    startTime = hal.Now();
    if (OSStatus status = hal.DeviceStart(aggregateDevice, ioProcId); status != 0)
        return fail(StatusText("Starting capture", status));

    hal.AddPropertyListener(outputDevice, Global(kSelectorDeviceIsAlive), listenerQueue, deviceListener);
    hal.AddPropertyListener(outputDevice, Global(kSelectorNominalSampleRate), listenerQueue, deviceListener);
    // Recorded once the listeners are requested, so that TearDown removes them from this device
    // even if the default output has changed since.
    listenedDevice = outputDevice;

    // Set after the last step that can fail, so IsRunning is never true for a half-built capture.
    running.store(true);
    SetError("");
    return true;
}

// Runs on the IO thread once per cycle: finds the tap's buffers, works out a left pointer, a right
// pointer and a stride that cover both layouts, then copies to interleaved stereo in chunks.
// Cycles without usable data are dropped without calling the callback.
void CoreAudioTapCapture::OnIOCycle(const AudioBufferList* input, std::uint32_t expectedBuffers,
                                    std::uint32_t tapChannels, bool nonInterleaved) {
    // Any cycle proves the permission is there, even one this block cannot use.
    ioSeen.store(true, std::memory_order_relaxed);
    if (!input || input->mNumberBuffers < expectedBuffers) return;

    // The aggregate device may put other inputs first; the tap's buffers are the last ones.
    const std::uint32_t first = input->mNumberBuffers - expectedBuffers;
    const AudioBuffer& b = input->mBuffers[first];
    // Bytes per frame within this one buffer: 4096 bytes are 1024 frames when non-interleaved, but
    // 512 frames when two channels are interleaved.
    const std::size_t bytesPerFrame = nonInterleaved ? sizeof(float) : sizeof(float) * b.mNumberChannels;
    // An interleaved buffer that claims zero channels would otherwise divide by zero below.
    if (bytesPerFrame == 0) return;
    if (!b.mData || b.mDataByteSize < bytesPerFrame) return;
    const std::size_t frames = b.mDataByteSize / bytesPerFrame;
    const std::uint32_t channels = nonInterleaved ? tapChannels : b.mNumberChannels;
    if (channels == 0) return;

    // Only the first two channels are kept (no down-mix); a mono source feeds both sides.
    const auto* left = static_cast<const float*>(b.mData);
    const float* right = left;
    std::size_t stride = 1;
    if (nonInterleaved) {
        // Without data in the second buffer, right keeps pointing at the left channel and both
        // sides play the same samples.
        if (channels >= 2 && input->mBuffers[first + 1].mData)
            right = static_cast<const float*>(input->mBuffers[first + 1].mData);
    } else {
        // Interleaved samples of one channel lie `channels` floats apart: with 6 channels, frame 2
        // has its left sample at index 12 and its right at 13.
        stride = channels;
        if (channels >= 2) right = left + 1;
    }

    // Equals kChunkFrames, as StartTap sized scratch before the IO block was created; a zero here
    // would keep the loop below from advancing.
    const std::size_t chunk = scratch.size() / 2;
    float* out = scratch.data();
    for (std::size_t p = 0; p < frames; p += chunk) {
        // The last chunk takes what is left: 20000 frames go out as 16384 and then 3616.
        const std::size_t n = std::min(frames - p, chunk);
        for (std::size_t i = 0; i < n; ++i) {
            out[2 * i] = left[(p + i) * stride];
            out[2 * i + 1] = right[(p + i) * stride];
        }
        // The next chunk overwrites the same memory, so the samples hold good for the duration of
        // this call.
        if (callback) callback(out, n);
    }
}

// Undoes StartTap in reverse: listeners, IO procedure, aggregate device, tap. The aggregate refers
// to the tap, so it goes first. Each id is zeroed once released, which makes a repeated call
// harmless; Start, a failed start, Stop and the destructor all rely on that.
void CoreAudioTapCapture::TearDown() {
    if (listenedDevice != 0) {
        hal.RemovePropertyListener(listenedDevice, Global(kSelectorDeviceIsAlive), listenerQueue, deviceListener);
        hal.RemovePropertyListener(listenedDevice, Global(kSelectorNominalSampleRate), listenerQueue,
                                   deviceListener);
        listenedDevice = 0;
    }
    if (aggregateDevice != 0) {
        if (ioProcId != kNoIOProc) {
            // The device is stopped before its procedure is destroyed; after both calls the IO
            // block cannot run again, which is what allows the callback to be released at the end.
            hal.DeviceStop(aggregateDevice, ioProcId);
            hal.DestroyIOProcID(aggregateDevice, ioProcId);
            ioProcId = kNoIOProc;
        }
        hal.DestroyAggregateDevice(aggregateDevice);
        aggregateDevice = 0;
    }
    if (tapObject != 0) {
        hal.DestroyProcessTap(tapObject);
        tapObject = 0;
    }
    // Only now can no IO cycle read it any more.
    callback = nullptr;
}

// The device name and last error are kept and can still be read after a stop.
void CoreAudioTapCapture::Stop() {
    TearDown();
    running.store(false);
}

PermissionPreflight CoreAudioTapCapture::AudioCapturePermission() const {
    // A null answer is remembered too, so a system without the preflight is not asked again.
    std::call_once(permissionLookup, [this] { preflight = hal.CapturePermissionPreflight(); });
    return preflight;
}

bool CoreAudioTapCapture::PermissionMissing() const {
    PermissionPreflight check = AudioCapturePermission();
    return check && check(kCaptureService, nullptr) == 1;
}

// A capture without the permission runs but never gets an IO cycle. Waiting a moment before
// asking, and asking at most once a second, keeps the preflight off every UI frame.
bool CoreAudioTapCapture::NeedsRestart() const {
    // A listener's request wins over the rest and stays set until the next Start clears it. The
    // remaining checks go from cheap to costly, so the preflight is reached just for a running
    // capture that has had no IO cycle.
    if (needsRestart.load()) return true;
    if (!running.load()) return false;
    if (ioSeen.load()) return false;
    const Clock::time_point now = hal.Now();
    // The limits are exclusive: at exactly 1.5 seconds after the start this still answers false.
    if (now - startTime <= kPermissionGrace) return false;
    if (now - lastPermissionCheck <= kPermissionInterval) return false;
    lastPermissionCheck = now;
    // True here sends the owner back to Start, where the same check refuses at once and sets the
    // text that tells the user which permission to grant.
    return PermissionMissing();
}

}  // namespace

// The returned object keeps a reference to `hal`, so the caller must destroy it before the layer.
std::unique_ptr<LoopbackCapture> CreateTapCapture(audio_hal::AudioHal& hal) {
    return std::make_unique<CoreAudioTapCapture>(hal);
}
