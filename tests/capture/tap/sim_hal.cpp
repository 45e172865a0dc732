// The simulated audio hardware layer (see sim_hal.h).
#include "tests/capture/tap/sim_hal.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <future>
#include <utility>

namespace sim {

using namespace audio_hal;

namespace {

// The preflight is a plain function pointer, so it finds its simulation through this.
std::atomic<SimHal*> g_active{nullptr};

// Follows the HAL's size protocol: the caller's buffer must hold at least sizeof(T) bytes, or
// nothing is written and kBadSize comes back. A larger buffer is fine; a double read into 16 bytes
// leaves 8 in *ioSize.
template <typename T>
OSStatus Put(const T& value, std::uint32_t* ioSize, void* data) {
    if (*ioSize < sizeof(T)) return kBadSize;
    std::memcpy(data, &value, sizeof(T));
    *ioSize = sizeof(T);
    return 0;
}

// Unlike Put, a short buffer gets as many whole ids as fit and still succeeds: with three ids and
// room for 10 bytes, two are copied and *ioSize becomes 8.
OSStatus PutIds(const std::vector<AudioObjectID>& ids, std::uint32_t* ioSize, void* data) {
    const std::size_t count = std::min<std::size_t>(ids.size(), *ioSize / sizeof(AudioObjectID));
    // An empty vector may return a null data(), which memcpy must not be given even for zero
    // bytes.
    if (count > 0) std::memcpy(data, ids.data(), count * sizeof(AudioObjectID));
    *ioSize = static_cast<std::uint32_t>(count * sizeof(AudioObjectID));
    return 0;
}

// The pointer refers into the dictionary, so it lasts only as long as that entry. The first entry
// with the key decides: if its value is not a string the result is null, even if a later duplicate
// holds one.
const std::string* Text(const Dictionary& dictionary, const char* key) {
    for (const DictEntry& entry : dictionary)
        if (entry.key == key) return std::get_if<std::string>(&entry.value);
    return nullptr;
}

}  // namespace

StreamFormat FloatFormat(double rate, std::uint32_t channels, bool nonInterleaved) {
    StreamFormat f;
    f.mSampleRate = rate;
    f.mFormatID = kFormatLinearPCM;
    f.mFormatFlags = kFormatFlagIsFloat | (1u << 3) /* packed */ | (nonInterleaved ? kFormatFlagIsNonInterleaved : 0);
    // Counts the bytes in one buffer. Interleaved stereo packs both channels together, 4 * 2 = 8;
    // non-interleaved audio has a buffer per channel, so a frame there is 4 bytes for any channel
    // count.
    f.mBytesPerFrame = nonInterleaved ? 4 : 4 * channels;
    f.mFramesPerPacket = 1;
    f.mBytesPerPacket = f.mBytesPerFrame;
    f.mChannelsPerFrame = channels;
    f.mBitsPerChannel = 32;
    return f;
}

// ---------------------------------------------------------------------------------------------
// SimSerialQueue

SimSerialQueue::SimSerialQueue(std::string label) : label_(std::move(label)), worker_([this] { Run(); }) {}

// Blocks already queued still run before the join returns. Must not be reached from one of the
// queue's own blocks, because a thread cannot join itself.
SimSerialQueue::~SimSerialQueue() {
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
        // A worker parked by Hold would otherwise never get back to Run to see quit_.
        held_ = false;
    }
    wake_.notify_all();
    gate_.notify_all();
    worker_.join();
}

// Worker loop: takes blocks from the front one at a time, so they run in the order queued and
// never overlap.
void SimSerialQueue::Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return quit_ || !blocks_.empty(); });
        if (blocks_.empty()) return;  // quitting with nothing left to run
        std::function<void()> block = std::move(blocks_.front());
        blocks_.pop_front();
        // The block runs unlocked so that it can queue more work here, and because Hold's own
        // block takes mutex_ itself.
        lock.unlock();
        block();
        lock.lock();
    }
}

void SimSerialQueue::Async(std::function<void()> block) {
    {
        std::lock_guard lock(mutex_);
        blocks_.push_back(std::move(block));
    }
    wake_.notify_all();
}

// Returns once the block and everything queued before it have run. Calling it from a block on this
// same queue would wait forever, and on a held queue it waits until Release.
void SimSerialQueue::Sync(std::function<void()> block) {
    ++syncCalls_;
    std::promise<void> done;
    // Capturing the locals by reference works only because this call waits below for the block to
    // finish.
    Async([&] {
        block();
        done.set_value();
    });
    done.get_future().wait();
}

// Parks the worker and returns at once. Blocks queued earlier still run; those queued later pile
// up behind the parked one until Release, which lets a test act while notifications are pending.
void SimSerialQueue::Hold() {
    {
        std::lock_guard lock(mutex_);
        // Set before the parking block is queued; in the other order the worker could reach that
        // block first, find held_ false and run straight through.
        held_ = true;
    }
    Async([this] {
        std::unique_lock lock(mutex_);
        // The wait gives up mutex_, so Async keeps accepting blocks while the worker is parked.
        gate_.wait(lock, [this] { return !held_; });
    });
}

// held_ is a flag and not a count, so one Release undoes any number of Hold calls. If the parking
// block has not run yet, it will pass through without stopping.
void SimSerialQueue::Release() {
    {
        std::lock_guard lock(mutex_);
        held_ = false;
    }
    gate_.notify_all();
}

// ---------------------------------------------------------------------------------------------
// SimHal: the world

SimHal::SimHal() : tapFormat_(FloatFormat(48000, 2, false)), ioThread_([this] { IOThread(); }) {
    // The most recently built SimHal takes the pointer, so only one should be alive at a time.
    g_active.store(this);
}

SimHal::~SimHal() {
    {
        // Changing the flag under ioMutex_ keeps the IO thread from missing the wake-up between
        // testing its condition and going to sleep.
        std::lock_guard lock(ioMutex_);
        ioQuit_ = true;
    }
    ioWake_.notify_all();
    ioThread_.join();
    g_active.store(nullptr);
}

// Fires no listener; the device shows up when the device list is next read.
void SimHal::AddDevice(const SimDevice& device) {
    std::lock_guard lock(mutex_);
    devices_.push_back({device, true});
}

// The id is not checked against the known devices, and listeners fire even when the value has not
// changed.
void SimHal::SetDefaultOutput(AudioObjectID device) {
    std::lock_guard lock(mutex_);
    defaultOutput_ = device;
    FireLocked(kSystemObject, kSelectorDefaultOutputDevice);
}

// A dead device stays in the device list and still answers property reads; only its alive flag
// changes.
void SimHal::SetDeviceAlive(AudioObjectID device, bool alive) {
    std::lock_guard lock(mutex_);
    for (Device& d : devices_)
        if (d.info.id == device) d.alive = alive;
    FireLocked(device, kSelectorDeviceIsAlive);
}

void SimHal::SetNominalRate(AudioObjectID device, double rate) {
    std::lock_guard lock(mutex_);
    for (Device& d : devices_)
        if (d.info.id == device) d.info.nominalRate = rate;
    // The rate is stored before the notification is queued, so a listener that reads it back never
    // sees the old value.
    FireLocked(device, kSelectorNominalSampleRate);
}

// Affects only taps created afterwards, since each tap keeps the format it was created with.
void SimHal::SetTapFormat(const StreamFormat& format) {
    std::lock_guard lock(mutex_);
    tapFormat_ = format;
}

// Like the tap format, this is copied at creation and leaves existing aggregates alone.
void SimHal::SetAggregateNominalRate(double rate) {
    std::lock_guard lock(mutex_);
    aggregateRate_ = rate;
}

// The failure applies to each matching call until ClearFailures; it is not used up by the first
// one. Selector 0 matches any selector.
void SimHal::Fail(SimCall call, OSStatus status, std::uint32_t selector) {
    std::lock_guard lock(mutex_);
    failures_.push_back({call, status, selector});
}

void SimHal::ClearFailures() {
    std::lock_guard lock(mutex_);
    failures_.clear();
}

// An empty result makes the preflight lookup return null, as if the function did not exist, which
// differs from a preflight that returns 0.
void SimHal::SetPermission(std::optional<int> result) {
    hasPreflight_.store(result.has_value());
    permissionResult_.store(result.value_or(0));
}

// The caller holds mutex_. The earliest matching entry wins: after a failure of 5 for selector 0
// and then one of 7 for kSelectorDevices on the same call, a device list read gets 5.
OSStatus SimHal::FailureFor(SimCall call, std::uint32_t selector) {
    for (const Failure& f : failures_)
        if (f.call == call && (f.selector == 0 || f.selector == selector)) return f.status;
    return 0;
}

bool SimHal::KnownObject(AudioObjectID object) {
    return object == kSystemObject || taps_.count(object) || aggregates_.count(object) ||
           std::any_of(devices_.begin(), devices_.end(), [&](const Device& d) { return d.info.id == object; });
}

// The caller holds mutex_. Aggregates follow the plain devices, so one device and one aggregate
// give two ids, while taps are left out.
std::vector<AudioObjectID> SimHal::DeviceList() {
    std::vector<AudioObjectID> ids;
    for (const Device& d : devices_) ids.push_back(d.info.id);
    for (const auto& entry : aggregates_) ids.push_back(entry.first);
    return ids;
}

// The caller holds mutex_. The listener blocks run later on their queues' threads without that
// lock, so they can call back into this object.
void SimHal::FireLocked(AudioObjectID object, std::uint32_t selector) {
    // Queued while mutex_ is held, so a removal that has returned keeps its block off the queue.
    for (const Listener& l : listeners_) {
        // Only object and selector are compared; a listener registered under any scope is
        // notified.
        if (l.object != object || l.address.selector != selector) continue;
        // Everything the queued call needs is copied in, because the listener entry may be erased
        // before it runs.
        l.queue->Async([block = l.block, address = l.address, calls = listenerCalls_] {
            (*block)(1, &address);
            // Counted after the block returns, so a test that sees the number rise knows that the
            // block has finished.
            ++*calls;
        });
    }
}

// ---------------------------------------------------------------------------------------------
// SimHal: observation

int SimHal::LiveTaps() {
    std::lock_guard lock(mutex_);
    return static_cast<int>(taps_.size());
}

int SimHal::LiveAggregates() {
    std::lock_guard lock(mutex_);
    return static_cast<int>(aggregates_.size());
}

// Procs are guarded by ioMutex_, so this waits for a cycle in progress and must not be called from
// inside an IO block.
int SimHal::LiveIOProcs() {
    std::lock_guard lock(ioMutex_);
    return static_cast<int>(procs_.size());
}

int SimHal::StartedIOProcs() {
    std::lock_guard lock(ioMutex_);
    return static_cast<int>(std::count_if(procs_.begin(), procs_.end(), [](const auto& p) { return p.second.started; }));
}

int SimHal::LiveListeners() {
    std::lock_guard lock(mutex_);
    return static_cast<int>(listeners_.size());
}

int SimHal::LiveListeners(AudioObjectID object, std::uint32_t selector) {
    std::lock_guard lock(mutex_);
    return static_cast<int>(std::count_if(listeners_.begin(), listeners_.end(), [&](const Listener& l) {
        return l.object == object && l.address.selector == selector;
    }));
}

std::optional<TapDescription> SimHal::LastTapDescription() {
    std::lock_guard lock(mutex_);
    return lastTap_;
}

std::optional<Dictionary> SimHal::LastAggregateDescription() {
    std::lock_guard lock(mutex_);
    return lastAggregate_;
}

// Returns null when no queue was created or when the newest one is already gone; queues_ does not
// keep them alive.
std::shared_ptr<SimSerialQueue> SimHal::LastQueue() {
    std::lock_guard lock(mutex_);
    return queues_.empty() ? nullptr : queues_.back().lock();
}

void SimHal::DrainQueues() {
    std::vector<std::shared_ptr<SimSerialQueue>> live;
    {
        std::lock_guard lock(mutex_);
        for (const auto& q : queues_)
            if (auto queue = q.lock()) live.push_back(std::move(queue));
    }
    // Runs after mutex_ is released, since a queued listener may need that lock to read a property
    // and the wait would then never end. An empty block is enough: by the time it runs, all work
    // queued before it is done.
    for (const auto& queue : live) queue->Sync([] {});
}

// ---------------------------------------------------------------------------------------------
// SimHal: properties

OSStatus SimHal::GetPropertyDataSize(AudioObjectID object, const PropertyAddress& address, std::uint32_t* outSize) {
    std::lock_guard lock(mutex_);
    // Injected failures come before the object check, so they show even for an unknown object.
    if (OSStatus status = FailureFor(SimCall::GetPropertyDataSize, address.selector)) return status;
    if (!KnownObject(object)) return kBadObject;
    std::size_t size = 0;
    const std::uint32_t selector = address.selector;
    if (object == kSystemObject) {
        if (selector == kSelectorDevices)
            size = DeviceList().size() * sizeof(AudioObjectID);
        else if (selector == kSelectorDefaultOutputDevice)
            size = sizeof(AudioObjectID);
        else
            return kUnknownProperty;
    } else if (taps_.count(object)) {
        if (selector != kSelectorTapFormat) return kUnknownProperty;
        size = sizeof(StreamFormat);
    } else if (selector == kSelectorDeviceUID || selector == kSelectorName) {
        size = sizeof(void*);  // a string reference
    } else if (selector == kSelectorNominalSampleRate) {
        size = sizeof(double);
    } else if (selector == kSelectorDeviceIsAlive) {
        size = sizeof(std::uint32_t);
    } else if (selector == kSelectorStreams) {
        // No entry in devices_ matches an aggregate's id, so these starting values survive the
        // loop for it.
        std::uint32_t in = 1, out = 1;  // an aggregate device: one stream each way
        for (const Device& d : devices_) {
            if (d.info.id != object) continue;
            in = d.info.inputStreams;
            out = d.info.outputStreams;
        }
        // For a device with one input and two output streams this gives two ids (8 bytes) for
        // output and one (4 bytes) for input.
        const std::uint32_t streams = address.scope == kScopeOutput ? out
                                      : address.scope == kScopeInput ? in
                                                                     : in + out;
        size = streams * sizeof(AudioObjectID);
    } else {
        return kUnknownProperty;
    }
    *outSize = static_cast<std::uint32_t>(size);
    return 0;
}

OSStatus SimHal::GetPropertyData(AudioObjectID object, const PropertyAddress& address, std::uint32_t* ioSize,
                                 void* data) {
    std::lock_guard lock(mutex_);
    if (OSStatus status = FailureFor(SimCall::GetPropertyData, address.selector)) return status;
    if (!KnownObject(object)) return kBadObject;
    if (object == kSystemObject) {
        if (address.selector == kSelectorDevices) return PutIds(DeviceList(), ioSize, data);
        if (address.selector == kSelectorDefaultOutputDevice) return Put(defaultOutput_, ioSize, data);
        return kUnknownProperty;
    }
    if (auto tap = taps_.find(object); tap != taps_.end()) {
        if (address.selector == kSelectorTapFormat) return Put(tap->second.format, ioSize, data);
        return kUnknownProperty;
    }
    if (auto aggregate = aggregates_.find(object); aggregate != aggregates_.end()) {
        if (address.selector == kSelectorNominalSampleRate) return Put(aggregate->second.nominalRate, ioSize, data);
        if (address.selector == kSelectorDeviceIsAlive) return Put(std::uint32_t{1}, ioSize, data);
        return kUnknownProperty;
    }
    for (const Device& d : devices_) {
        if (d.info.id != object) continue;
        if (address.selector == kSelectorNominalSampleRate) return Put(d.info.nominalRate, ioSize, data);
        // Widened from bool because Put takes the size from the type; the caller expects a
        // four-byte flag.
        if (address.selector == kSelectorDeviceIsAlive) return Put(std::uint32_t{d.alive}, ioSize, data);
        if (address.selector == kSelectorStreams) {
            const std::uint32_t n = address.scope == kScopeInput ? d.info.inputStreams : d.info.outputStreams;
            std::vector<AudioObjectID> streams(n);
            // Stream ids are made up from the device id: device 42 with two streams reports 4200
            // and 4201.
            for (std::uint32_t i = 0; i < n; ++i) streams[i] = object * 100 + i;
            return PutIds(streams, ioSize, data);
        }
    }
    return kUnknownProperty;
}

OSStatus SimHal::GetStringProperty(AudioObjectID object, const PropertyAddress& address,
                                   std::optional<std::string>* outString) {
    std::lock_guard lock(mutex_);
    if (OSStatus status = FailureFor(SimCall::GetStringProperty, address.selector)) return status;
    if (!KnownObject(object)) return kBadObject;
    if (address.selector != kSelectorDeviceUID && address.selector != kSelectorName) return kUnknownProperty;
    const bool uid = address.selector == kSelectorDeviceUID;
    if (auto aggregate = aggregates_.find(object); aggregate != aggregates_.end()) {
        // An aggregate has no stored name or UID of its own; both come from the dictionary it was
        // created with. A missing key still counts as success, with an empty optional.
        const std::string* text = Text(aggregate->second.description, uid ? kAggregateUIDKey : kAggregateNameKey);
        *outString = text ? std::optional<std::string>(*text) : std::nullopt;
        return 0;
    }
    for (const Device& d : devices_) {
        if (d.info.id != object) continue;
        *outString = uid ? d.info.uid : d.info.name;
        return 0;
    }
    // Reached by the system object and by taps, which are known objects but have no strings here.
    return kUnknownProperty;
}

// ---------------------------------------------------------------------------------------------
// SimHal: listeners

std::shared_ptr<SerialQueue> SimHal::CreateSerialQueue(const std::string& label) {
    auto queue = std::make_shared<SimSerialQueue>(label);
    std::lock_guard lock(mutex_);
    // Remembered for LastQueue and DrainQueues; ownership stays with the caller.
    queues_.push_back(queue);
    return queue;
}

OSStatus SimHal::AddPropertyListener(AudioObjectID object, const PropertyAddress& address,
                                     const std::shared_ptr<SerialQueue>& queue, const ListenerBlock& block) {
    std::lock_guard lock(mutex_);
    if (OSStatus status = FailureFor(SimCall::AddPropertyListener, address.selector)) return status;
    if (!KnownObject(object)) return kBadObject;
    // FireLocked uses both without checking, so neither may be null in the list.
    if (!queue || !block) return kIllegalOperation;
    // Duplicates are kept: the same registration added twice is called twice per change and needs
    // two removals.
    listeners_.push_back({object, address, queue, block});
    return 0;
}

OSStatus SimHal::RemovePropertyListener(AudioObjectID object, const PropertyAddress& address,
                                        const std::shared_ptr<SerialQueue>& queue, const ListenerBlock& block) {
    std::lock_guard lock(mutex_);
    if (OSStatus status = FailureFor(SimCall::RemovePropertyListener, address.selector)) return status;
    // All four parts must match the registration, including the full address and the same queue
    // and block handles.
    auto it = std::find_if(listeners_.begin(), listeners_.end(), [&](const Listener& l) {
        return l.object == object && l.address == address && l.queue == queue && l.block == block;
    });
    if (it == listeners_.end()) return kIllegalOperation;
    // Stops future notifications only. Calls already on the queue still run, so a caller must let
    // the queue empty before destroying what the block uses.
    listeners_.erase(it);
    return 0;
}

// ---------------------------------------------------------------------------------------------
// SimHal: taps and aggregate devices

OSStatus SimHal::CreateProcessTap(const TapDescription& description, AudioObjectID* outTap) {
    std::lock_guard lock(mutex_);
    // Recorded before the failure check, so a test can inspect the request even when creation was
    // made to fail.
    lastTap_ = description;
    if (OSStatus status = FailureFor(SimCall::CreateProcessTap)) return status;
    *outTap = nextObject_++;
    taps_[*outTap] = {description, tapFormat_};
    return 0;
}

OSStatus SimHal::DestroyProcessTap(AudioObjectID tap) {
    std::lock_guard lock(mutex_);
    // An injected failure leaves the tap in place, and LiveTaps keeps counting it.
    if (OSStatus status = FailureFor(SimCall::DestroyProcessTap)) return status;
    // erase returns how many entries it removed, so destroying the same tap twice gives kBadObject
    // the second time.
    return taps_.erase(tap) ? 0 : kBadObject;
}

OSStatus SimHal::CreateAggregateDevice(const Dictionary& description, AudioObjectID* outDevice) {
    std::lock_guard lock(mutex_);
    lastAggregate_ = description;
    if (OSStatus status = FailureFor(SimCall::CreateAggregateDevice)) return status;
    *outDevice = nextObject_++;
    // Ids come from the same counter as taps, so the two kinds never share one.
    aggregates_[*outDevice] = {description, aggregateRate_};
    return 0;
}

// Leaves IO procs registered on the device untouched; they remain visible in LiveIOProcs until
// destroyed themselves.
OSStatus SimHal::DestroyAggregateDevice(AudioObjectID device) {
    std::lock_guard lock(mutex_);
    if (OSStatus status = FailureFor(SimCall::DestroyAggregateDevice)) return status;
    return aggregates_.erase(device) ? 0 : kBadObject;
}

// ---------------------------------------------------------------------------------------------
// SimHal: IO

OSStatus SimHal::CreateIOProcID(AudioObjectID device, IOBlock block, IOProcID* outProc) {
    {
        // mutex_ is released before ioMutex_ is taken, here and in the other IO calls. IO blocks
        // run under ioMutex_ and may read properties, which needs mutex_, so holding mutex_ while
        // waiting for ioMutex_ could deadlock.
        std::lock_guard lock(mutex_);
        if (OSStatus status = FailureFor(SimCall::CreateIOProcID)) return status;
        if (!aggregates_.count(device)) return kBadObject;
    }
    std::lock_guard lock(ioMutex_);
    *outProc = nextProc_++;
    procs_[*outProc] = {device, std::move(block), false};
    return 0;
}

OSStatus SimHal::DestroyIOProcID(AudioObjectID device, IOProcID proc) {
    {
        std::lock_guard lock(mutex_);
        if (OSStatus status = FailureFor(SimCall::DestroyIOProcID)) return status;
    }
    // Waits for a cycle in progress, so the block is never destroyed while it is running. A
    // started proc can be destroyed without stopping it first.
    std::lock_guard lock(ioMutex_);
    auto it = procs_.find(proc);
    if (it == procs_.end() || it->second.device != device) return kBadObject;
    procs_.erase(it);
    return 0;
}

OSStatus SimHal::DeviceStart(AudioObjectID device, IOProcID proc) {
    {
        std::lock_guard lock(mutex_);
        if (OSStatus status = FailureFor(SimCall::DeviceStart)) return status;
    }
    std::lock_guard lock(ioMutex_);
    auto it = procs_.find(proc);
    if (it == procs_.end() || it->second.device != device) return kBadObject;
    // Only marks the proc as eligible; its block is first called in the next cycle, and starting
    // it twice changes nothing.
    it->second.started = true;
    return 0;
}

// Once this returns success, the block is not running and will not be called again until another
// start. An IO block must not call it, because its own thread already holds ioMutex_.
OSStatus SimHal::DeviceStop(AudioObjectID device, IOProcID proc) {
    {
        std::lock_guard lock(mutex_);
        if (OSStatus status = FailureFor(SimCall::DeviceStop)) return status;
    }
    std::lock_guard lock(ioMutex_);  // waits for the cycle in progress
    auto it = procs_.find(proc);
    if (it == procs_.end() || it->second.device != device) return kBadObject;
    it->second.started = false;
    return 0;
}

// The caller holds ioMutex_ throughout, which keeps procs_ unchanged during the loop. Returns how
// many started procs were called, 0 if there were none.
int SimHal::DeliverLocked(const SimInput& input) {
    std::vector<AudioBuffer> buffers;
    for (const SimBuffer& b : input.buffers) {
        AudioBuffer buffer;
        buffer.mNumberChannels = b.channels;
        // Four samples normally report 16 bytes. A given byteSize replaces only the reported
        // figure, not the data, so a test can present a size that disagrees with the samples.
        buffer.mDataByteSize = b.byteSize.value_or(static_cast<std::uint32_t>(b.samples.size() * sizeof(float)));
        buffer.mData = b.nullData ? nullptr : const_cast<float*>(b.samples.data());
        buffers.push_back(buffer);
    }
    // Built after the loop because growing the vector could move the buffers. The list and buffers
    // last only for this call, so a block must copy what it wants to keep.
    AudioBufferList list{static_cast<std::uint32_t>(buffers.size()), buffers.data()};
    AudioBufferList output{};
    int called = 0;
    for (auto& entry : procs_) {
        if (!entry.second.started) continue;
        entry.second.block(input.nullList ? nullptr : &list, &output);
        ++called;
    }
    // Counts the cycle even when no proc was started.
    ++cyclesRun_;
    return called;
}

void SimHal::IOThread() {
    std::unique_lock lock(ioMutex_);
    for (;;) {
        ioWake_.wait(lock, [this] { return ioQuit_ || pending_ || freeRun_; });
        if (ioQuit_) return;
        // A requested cycle goes ahead of free running, so RunCycle gets its turn while free
        // running is on.
        if (pending_) {
            pendingResult_ = DeliverLocked(*pending_);
            pending_.reset();
            ioDone_.notify_all();
            continue;
        }
        DeliverLocked(*freeRun_);
        // Like a real device, leave a gap between cycles in which the UI thread gets the lock.
        lock.unlock();
        std::this_thread::sleep_for(std::chrono::microseconds(100));
        // Either input may have changed during the gap, so the loop goes back to the wait and
        // tests everything again.
        lock.lock();
    }
}

// Runs one cycle on the IO thread and returns the number of procs called. There is a single
// request slot, so calls must come one at a time, and never from an IO block.
int SimHal::RunCycle(SimInput input) {
    std::unique_lock lock(ioMutex_);
    pending_ = std::move(input);
    // Marks the result as not ready; 0 would not do, since it is a valid answer when no proc is
    // started.
    pendingResult_ = -1;
    ioWake_.notify_all();
    ioDone_.wait(lock, [this] { return pendingResult_ >= 0; });
    return pendingResult_;
}

// Repeats the same input in every cycle until stopped; a second call replaces the input.
void SimHal::StartFreeRunning(SimInput input) {
    {
        std::lock_guard lock(ioMutex_);
        freeRun_ = std::move(input);
    }
    ioWake_.notify_all();
}

void SimHal::StopFreeRunning() {
    // The lock waits out a cycle in progress, so no free-running cycle is under way or begins
    // after this returns.
    std::lock_guard lock(ioMutex_);
    freeRun_.reset();
}

// ---------------------------------------------------------------------------------------------
// SimHal: permission, UUIDs, clock

int SimHal::Preflight(const char* service, const void* options) {
    SimHal* self = g_active.load();
    if (!self) return 0;
    ++self->permissionQueries_;
    // One malformed query clears the flag, and later correct ones do not set it again.
    if (!service || std::strcmp(service, "kTCCServiceAudioCapture") != 0 || options != nullptr)
        self->permissionWellFormed_.store(false);
    return self->permissionResult_.load();
}

PermissionPreflight SimHal::CapturePermissionPreflight() {
    // Lookups are counted apart from queries, so a test can tell fetching the function from
    // calling it.
    ++permissionLookups_;
    return hasPreflight_.load() ? &SimHal::Preflight : nullptr;
}

std::string SimHal::NewUUID() {
    std::lock_guard lock(mutex_);
    char text[40];
    // The counter fills the last twelve hex digits: 26 ends in 00000000001A. The 36 characters and
    // the terminator fit in the 40-byte buffer.
    std::snprintf(text, sizeof text, "5E1F0000-0000-4000-8000-%012llX", static_cast<unsigned long long>(nextUUID_++));
    return text;
}

// Reads the stored nanosecond count, not the real clock, so time stands still unless nowNs_ is
// changed.
std::chrono::steady_clock::time_point SimHal::Now() {
    return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(nowNs_.load()));
}

}  // namespace sim
