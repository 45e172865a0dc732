// The audio hardware layer the process-tap backend is written against: exactly the operating-system
// calls it makes (device properties, listeners, process taps, aggregate devices, IO procedures, the
// capture-permission preflight) in a form of our own, so the backend's rules build and run anywhere.
// On macOS an implementation forwards each call to CoreAudio; the tests use a simulated one.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace audio_hal {

using AudioObjectID = std::uint32_t;
using OSStatus = std::int32_t;  // 0 = success; often four printable characters ('!obj')

constexpr std::uint32_t FourCharCode(const char (&code)[5]) {
    return (std::uint32_t(std::uint8_t(code[0])) << 24) | (std::uint32_t(std::uint8_t(code[1])) << 16) |
           (std::uint32_t(std::uint8_t(code[2])) << 8) | std::uint32_t(std::uint8_t(code[3]));
}

inline constexpr AudioObjectID kSystemObject = 1;

// Property selectors, with the hardware's own four-character values.
inline constexpr std::uint32_t kSelectorDevices = FourCharCode("dev#");              // AudioObjectID[]
inline constexpr std::uint32_t kSelectorDefaultOutputDevice = FourCharCode("dOut");  // AudioObjectID
inline constexpr std::uint32_t kSelectorDeviceUID = FourCharCode("uid ");            // string
inline constexpr std::uint32_t kSelectorName = FourCharCode("lnam");                 // string
inline constexpr std::uint32_t kSelectorStreams = FourCharCode("stm#");              // AudioObjectID[]
inline constexpr std::uint32_t kSelectorTapFormat = FourCharCode("tfmt");            // StreamFormat
inline constexpr std::uint32_t kSelectorNominalSampleRate = FourCharCode("nsrt");    // double
inline constexpr std::uint32_t kSelectorDeviceIsAlive = FourCharCode("livn");        // u32

inline constexpr std::uint32_t kScopeGlobal = FourCharCode("glob");
inline constexpr std::uint32_t kScopeInput = FourCharCode("inpt");
inline constexpr std::uint32_t kScopeOutput = FourCharCode("outp");
inline constexpr std::uint32_t kElementMain = 0;

struct PropertyAddress {
    std::uint32_t selector = 0;
    std::uint32_t scope = kScopeGlobal;
    std::uint32_t element = kElementMain;
};

inline bool operator==(const PropertyAddress& a, const PropertyAddress& b) {
    return a.selector == b.selector && a.scope == b.scope && a.element == b.element;
}

// The layout of a stream description: 40 bytes, read whole as the tap's format property.
struct StreamFormat {
    double mSampleRate = 0.0;
    std::uint32_t mFormatID = 0;
    std::uint32_t mFormatFlags = 0;
    std::uint32_t mBytesPerPacket = 0;
    std::uint32_t mFramesPerPacket = 0;
    std::uint32_t mBytesPerFrame = 0;
    std::uint32_t mChannelsPerFrame = 0;
    std::uint32_t mBitsPerChannel = 0;
    std::uint32_t mReserved = 0;
};
static_assert(sizeof(StreamFormat) == 40);

inline constexpr std::uint32_t kFormatLinearPCM = FourCharCode("lpcm");
inline constexpr std::uint32_t kFormatFlagIsFloat = 1u << 0;
inline constexpr std::uint32_t kFormatFlagIsNonInterleaved = 1u << 5;

// One IO cycle's buffers. Unlike the hardware's variable-length record, the buffers are reached
// through a pointer; the meaning of every field is the same.
struct AudioBuffer {
    std::uint32_t mNumberChannels = 0;
    std::uint32_t mDataByteSize = 0;
    void* mData = nullptr;
};

struct AudioBufferList {
    std::uint32_t mNumberBuffers = 0;
    AudioBuffer* mBuffers = nullptr;
};

// A serial queue: blocks run one after another, in order, on a thread of the queue's own.
class SerialQueue {
public:
    virtual ~SerialQueue() = default;
    virtual void Async(std::function<void()> block) = 0;
    // Runs `block` on the queue after every block queued before it and returns when it has run.
    // Never call it from a block of the same queue.
    virtual void Sync(std::function<void()> block) = 0;
};

// A property-listener block. Its identity (the pointer) is what removal matches, as with a
// copied block; the hardware keeps a reference while the listener is installed.
using ListenerProc = std::function<void(std::uint32_t addressCount, const PropertyAddress* addresses)>;
using ListenerBlock = std::shared_ptr<const ListenerProc>;

// The description a process tap is created from.
enum class TapInit {
    // A stereo mixdown of every process except those listed, on the system default output.
    // deviceUID, stream, exclusive, mixdown and mono are implied and left at their defaults.
    StereoGlobalExcludingProcesses,
    // The listed processes (or all but them when exclusive) on one stream of one device.
    ProcessesOnDeviceStream,
};

enum class TapMuteBehavior : int { Unmuted = 0, Muted = 1, MutedWhenTapped = 2 };

struct TapDescription {
    TapInit init = TapInit::StereoGlobalExcludingProcesses;
    std::vector<AudioObjectID> processes;
    std::string deviceUID;
    int stream = 0;
    bool exclusive = false;
    bool mixdown = false;
    bool mono = false;
    std::string name;
    bool isPrivate = false;
    TapMuteBehavior muteBehavior = TapMuteBehavior::Unmuted;
    std::string uuid;  // aggregate devices name the tap by this
};

// An aggregate-device description: an ordered dictionary whose values are strings, booleans or
// arrays of dictionaries.
struct DictEntry;
using Dictionary = std::vector<DictEntry>;
using DictValue = std::variant<std::string, bool, std::vector<Dictionary>>;
struct DictEntry {
    std::string key;
    DictValue value;
};

inline constexpr const char* kAggregateNameKey = "name";
inline constexpr const char* kAggregateUIDKey = "uid";
inline constexpr const char* kAggregateMainSubDeviceKey = "master";
inline constexpr const char* kAggregateIsPrivateKey = "private";
inline constexpr const char* kAggregateIsStackedKey = "stacked";
inline constexpr const char* kAggregateTapAutoStartKey = "tapautostart";
inline constexpr const char* kAggregateSubDeviceListKey = "subdevices";
inline constexpr const char* kAggregateTapListKey = "taps";
inline constexpr const char* kSubDeviceUIDKey = "uid";
inline constexpr const char* kSubTapDriftCompensationKey = "drift";
inline constexpr const char* kSubTapUIDKey = "uid";

// Called once per IO cycle on the device's IO thread with the input buffers (null when there are
// none); the output list may be written and may be null.
using IOBlock = std::function<void(const AudioBufferList* input, AudioBufferList* output)>;
using IOProcID = std::uint64_t;
inline constexpr IOProcID kNoIOProc = 0;

// The privacy preflight: returns 1 when the application may not use the named service.
using PermissionPreflight = int (*)(const char* service, const void* options);

class AudioHal {
public:
    virtual ~AudioHal() = default;

    virtual OSStatus GetPropertyDataSize(AudioObjectID object, const PropertyAddress& address,
                                         std::uint32_t* outSize) = 0;
    // *ioSize: the room at `data` in bytes on entry, the bytes written on return.
    virtual OSStatus GetPropertyData(AudioObjectID object, const PropertyAddress& address,
                                     std::uint32_t* ioSize, void* data) = 0;
    // A string property as UTF-8, owned by the caller. Success may still bring no string at all.
    virtual OSStatus GetStringProperty(AudioObjectID object, const PropertyAddress& address,
                                       std::optional<std::string>* outString) = 0;

    virtual std::shared_ptr<SerialQueue> CreateSerialQueue(const std::string& label) = 0;
    // After each change of the property, `block` is queued on `queue` with that one address.
    virtual OSStatus AddPropertyListener(AudioObjectID object, const PropertyAddress& address,
                                         const std::shared_ptr<SerialQueue>& queue,
                                         const ListenerBlock& block) = 0;
    // Matches object, address, queue and block; once it returns no new call is queued (blocks
    // already queued still run).
    virtual OSStatus RemovePropertyListener(AudioObjectID object, const PropertyAddress& address,
                                            const std::shared_ptr<SerialQueue>& queue,
                                            const ListenerBlock& block) = 0;

    // The tap's format property is the format its buffers arrive in.
    virtual OSStatus CreateProcessTap(const TapDescription& description, AudioObjectID* outTap) = 0;
    virtual OSStatus DestroyProcessTap(AudioObjectID tap) = 0;
    // A private aggregate device whose input buffer list ends with the tap's buffers: one per
    // channel when the tap's format is non-interleaved, else one.
    virtual OSStatus CreateAggregateDevice(const Dictionary& description, AudioObjectID* outDevice) = 0;
    virtual OSStatus DestroyAggregateDevice(AudioObjectID device) = 0;

    // The block runs on the device's own IO thread, once per cycle, between DeviceStart and
    // DeviceStop; once DeviceStop and DestroyIOProcID have returned it is never called again.
    virtual OSStatus CreateIOProcID(AudioObjectID device, IOBlock block, IOProcID* outProc) = 0;
    virtual OSStatus DestroyIOProcID(AudioObjectID device, IOProcID proc) = 0;
    virtual OSStatus DeviceStart(AudioObjectID device, IOProcID proc) = 0;
    virtual OSStatus DeviceStop(AudioObjectID device, IOProcID proc) = 0;

    // Null when the system offers no preflight.
    virtual PermissionPreflight CapturePermissionPreflight() = 0;
    // A fresh random UUID in its 36-character text form.
    virtual std::string NewUUID() = 0;
    virtual std::chrono::steady_clock::time_point Now() = 0;
};

}  // namespace audio_hal
