// A simulated audio hardware layer for the process-tap backend's tests: devices with their
// properties, taps and aggregate devices that record the descriptions they were made from, any call
// made to fail with a chosen status, listeners fired on real serial queues (worker threads), an IO
// thread that delivers whatever buffer lists a test builds, an injected clock and permission
// preflight, and counts of every live object so a test can see that nothing was left behind.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "capture/tap/audio_hal.h"

namespace sim {

using audio_hal::AudioObjectID;
using audio_hal::OSStatus;

// Statuses the simulated hardware answers with when a call is wrong rather than made to fail.
inline constexpr OSStatus kBadObject = static_cast<OSStatus>(audio_hal::FourCharCode("!obj"));
inline constexpr OSStatus kUnknownProperty = static_cast<OSStatus>(audio_hal::FourCharCode("who?"));
inline constexpr OSStatus kBadSize = static_cast<OSStatus>(audio_hal::FourCharCode("!siz"));
inline constexpr OSStatus kIllegalOperation = static_cast<OSStatus>(audio_hal::FourCharCode("nope"));

struct SimDevice {
    AudioObjectID id = 0;
    std::optional<std::string> uid;   // nullopt: the read succeeds with no string
    std::optional<std::string> name;  // likewise
    std::uint32_t outputStreams = 1;
    std::uint32_t inputStreams = 0;
    double nominalRate = 48000.0;
};

enum class SimCall {
    GetPropertyDataSize,
    GetPropertyData,
    GetStringProperty,
    AddPropertyListener,
    RemovePropertyListener,
    CreateProcessTap,
    DestroyProcessTap,
    CreateAggregateDevice,
    DestroyAggregateDevice,
    CreateIOProcID,
    DestroyIOProcID,
    DeviceStart,
    DeviceStop,
};

// One buffer of an IO cycle's input list.
struct SimBuffer {
    std::uint32_t channels = 1;
    std::vector<float> samples;
    bool nullData = false;                  // mData is null
    std::optional<std::uint32_t> byteSize;  // mDataByteSize; else the samples' size
};

struct SimInput {
    bool nullList = false;  // the block gets no input list at all
    std::vector<SimBuffer> buffers;
};

// A 32-bit float stream format.
audio_hal::StreamFormat FloatFormat(double rate, std::uint32_t channels, bool nonInterleaved);

// A serial queue running its blocks on a worker thread of its own.
class SimSerialQueue final : public audio_hal::SerialQueue {
public:
    explicit SimSerialQueue(std::string label);
    ~SimSerialQueue() override;

    void Async(std::function<void()> block) override;
    void Sync(std::function<void()> block) override;

    const std::string& Label() const { return label_; }
    // Queues a block that keeps the queue busy until Release; later blocks wait behind it.
    void Hold();
    void Release();
    int SyncCalls() const { return syncCalls_.load(); }

private:
    void Run();

    const std::string label_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> blocks_;
    bool quit_ = false;
    bool held_ = false;
    std::condition_variable gate_;
    std::atomic<int> syncCalls_{0};
    std::thread worker_;
};

class SimHal final : public audio_hal::AudioHal {
public:
    SimHal();
    ~SimHal() override;
    SimHal(const SimHal&) = delete;
    SimHal& operator=(const SimHal&) = delete;

    // The world. Changes fire the listeners installed for them.
    void AddDevice(const SimDevice& device);
    void SetDefaultOutput(AudioObjectID device);
    void SetDeviceAlive(AudioObjectID device, bool alive);
    void SetNominalRate(AudioObjectID device, double rate);
    void SetTapFormat(const audio_hal::StreamFormat& format);  // for taps created from now on
    void SetAggregateNominalRate(double rate);                 // for aggregates created from now on

    // Every later `call` (of property `selector` only, when given) answers `status` and does nothing.
    void Fail(SimCall call, OSStatus status, std::uint32_t selector = 0);
    void ClearFailures();

    // nullopt: the system offers no preflight. Otherwise the preflight answers `result`.
    void SetPermission(std::optional<int> result);
    int PermissionQueries() const { return permissionQueries_.load(); }
    bool PermissionQueriesWellFormed() const { return permissionWellFormed_.load(); }
    int PermissionLookups() const { return permissionLookups_.load(); }

    void Advance(std::chrono::nanoseconds step) { nowNs_ += step.count(); }

    // What exists now.
    int LiveTaps();
    int LiveAggregates();
    int LiveIOProcs();
    int StartedIOProcs();
    int LiveListeners();
    int LiveListeners(AudioObjectID object, std::uint32_t selector);
    std::optional<audio_hal::TapDescription> LastTapDescription();
    std::optional<audio_hal::Dictionary> LastAggregateDescription();
    std::shared_ptr<SimSerialQueue> LastQueue();
    // Waits until every listener block queued so far has run.
    void DrainQueues();
    int ListenerCallsRun() const { return listenerCalls_->load(); }

    // Runs one IO cycle with `input` on the IO thread and returns how many IO blocks it called.
    int RunCycle(SimInput input);
    // The IO thread delivers `input` over and over until StopFreeRunning.
    void StartFreeRunning(SimInput input);
    void StopFreeRunning();
    std::uint64_t CyclesRun() const { return cyclesRun_.load(); }

    // audio_hal::AudioHal
    OSStatus GetPropertyDataSize(AudioObjectID object, const audio_hal::PropertyAddress& address,
                                 std::uint32_t* outSize) override;
    OSStatus GetPropertyData(AudioObjectID object, const audio_hal::PropertyAddress& address,
                             std::uint32_t* ioSize, void* data) override;
    OSStatus GetStringProperty(AudioObjectID object, const audio_hal::PropertyAddress& address,
                               std::optional<std::string>* outString) override;
    std::shared_ptr<audio_hal::SerialQueue> CreateSerialQueue(const std::string& label) override;
    OSStatus AddPropertyListener(AudioObjectID object, const audio_hal::PropertyAddress& address,
                                 const std::shared_ptr<audio_hal::SerialQueue>& queue,
                                 const audio_hal::ListenerBlock& block) override;
    OSStatus RemovePropertyListener(AudioObjectID object, const audio_hal::PropertyAddress& address,
                                    const std::shared_ptr<audio_hal::SerialQueue>& queue,
                                    const audio_hal::ListenerBlock& block) override;
    OSStatus CreateProcessTap(const audio_hal::TapDescription& description, AudioObjectID* outTap) override;
    OSStatus DestroyProcessTap(AudioObjectID tap) override;
    OSStatus CreateAggregateDevice(const audio_hal::Dictionary& description, AudioObjectID* outDevice) override;
    OSStatus DestroyAggregateDevice(AudioObjectID device) override;
    OSStatus CreateIOProcID(AudioObjectID device, audio_hal::IOBlock block, audio_hal::IOProcID* outProc) override;
    OSStatus DestroyIOProcID(AudioObjectID device, audio_hal::IOProcID proc) override;
    OSStatus DeviceStart(AudioObjectID device, audio_hal::IOProcID proc) override;
    OSStatus DeviceStop(AudioObjectID device, audio_hal::IOProcID proc) override;
    audio_hal::PermissionPreflight CapturePermissionPreflight() override;
    std::string NewUUID() override;
    std::chrono::steady_clock::time_point Now() override;

private:
    struct Device {
        SimDevice info;
        bool alive = true;
    };
    struct Tap {
        audio_hal::TapDescription description;
        audio_hal::StreamFormat format;
    };
    struct Aggregate {
        audio_hal::Dictionary description;
        double nominalRate = 48000.0;
    };
    struct Listener {
        AudioObjectID object;
        audio_hal::PropertyAddress address;
        std::shared_ptr<audio_hal::SerialQueue> queue;
        audio_hal::ListenerBlock block;
    };
    struct Failure {
        SimCall call;
        OSStatus status;
        std::uint32_t selector;
    };
    struct IOProc {
        AudioObjectID device;
        audio_hal::IOBlock block;
        bool started = false;
    };

    static int Preflight(const char* service, const void* options);
    OSStatus FailureFor(SimCall call, std::uint32_t selector = 0);  // holds mutex_
    bool KnownObject(AudioObjectID object);                         // holds mutex_
    std::vector<AudioObjectID> DeviceList();                        // holds mutex_
    void FireLocked(AudioObjectID object, std::uint32_t selector);  // holds mutex_
    int DeliverLocked(const SimInput& input);                       // holds ioMutex_
    void IOThread();

    // The world, listeners and failures.
    std::mutex mutex_;
    std::vector<Device> devices_;
    AudioObjectID defaultOutput_ = 0;
    std::map<AudioObjectID, Tap> taps_;
    std::map<AudioObjectID, Aggregate> aggregates_;
    std::vector<Listener> listeners_;
    std::vector<Failure> failures_;
    std::vector<std::weak_ptr<SimSerialQueue>> queues_;
    std::optional<audio_hal::TapDescription> lastTap_;
    std::optional<audio_hal::Dictionary> lastAggregate_;
    audio_hal::StreamFormat tapFormat_;
    double aggregateRate_ = 48000.0;
    AudioObjectID nextObject_ = 1000;
    std::uint64_t nextUUID_ = 1;
    std::shared_ptr<std::atomic<int>> listenerCalls_ = std::make_shared<std::atomic<int>>(0);

    std::atomic<bool> hasPreflight_{true};
    std::atomic<int> permissionResult_{0};
    std::atomic<int> permissionQueries_{0};
    std::atomic<bool> permissionWellFormed_{true};
    std::atomic<int> permissionLookups_{0};
    std::atomic<std::int64_t> nowNs_{1000'000'000'000};

    // IO procedures and the IO thread. A cycle runs with ioMutex_ held, so stopping or destroying
    // an IO procedure waits for the cycle in progress.
    std::mutex ioMutex_;
    std::condition_variable ioWake_;
    std::condition_variable ioDone_;
    std::map<audio_hal::IOProcID, IOProc> procs_;
    audio_hal::IOProcID nextProc_ = 1;
    std::optional<SimInput> pending_;
    int pendingResult_ = -1;
    std::optional<SimInput> freeRun_;
    bool ioQuit_ = false;
    std::atomic<std::uint64_t> cyclesRun_{0};
    std::thread ioThread_;
};

}  // namespace sim
