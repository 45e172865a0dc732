// The application source on PipeWire. The registry is watched for the nodes of the chosen
// application: its playback streams (nodes of class Stream/Output/Audio) and its programs' nodes of
// no class (PipeWire's JACK makes one for each JACK client). Their output ports are linked to the
// input ports of one capture stream of ours as soon as they appear, as AppGraph says: a stream's
// to our left and right by its channels; a JACK program's each to a slot of ours, which the data
// thread adds to the inputs its port feeds now, by the program's own links to output devices (each
// of its links to a device's playback port mirrored onto our input of that channel, followed as
// links are made and removed; see Reconcile). PipeWire sums what reaches an input port and runs every linked node at the clock
// of one driver, so streams on several sinks and a program that plays through pulse and JACK at
// once are recorded together without a mixer of ours, and a stream is heard from its first cycle
// once its link exists. The links are to the stream's node, not to its sink: a stream moved to
// another sink keeps them, unless the move reshapes its ports (then the new ports are linked as
// they appear). A node's owner is its own application properties, else its client's (a JACK
// client's node and a pipewiresink stream's carry none). A node is linked on its client's word
// while its own properties are still on the way: a new stream's node and ports reach us in the same
// burst of globals, and waiting for the node's bind round trip cost its first graph cycles under
// load; a client's properties are known from its connection on, well before it makes a stream. The
// capture stream is never linked by the session manager (node.autoconnect off) and runs while
// nothing is linked to it (node.always-process), so an absent application is recorded as silence at
// the graph's pace.
//
// Threads: LoopbackCapture operations on the UI thread; a start's connection, queries and waits on
// a thread of its own; registry, node, client, link and stream events on the connection's loop
// thread with the loop lock held (the tables below are only touched under it), which runs at the
// lowest real-time priority where that is allowed (see OnGlobal) and cuts a flood of events into
// slices (RealTimeSlices); the stream's process callback, which hands the audio to the
// AudioCallback, on PipeWire's real-time data thread.
#include "capture/linux/pipewire/pipewire_app_capture.h"

#include "capture/app_source.h"
#include "capture/linux/capture_status.h"
#include "capture/linux/menu_names.h"
#include "capture/linux/pipewire/app_graph.h"
#include "capture/linux/pipewire/pipewire_connection.h"
#include "capture/linux/pipewire/pipewire_nodes.h"
#include "capture/linux/pipewire/real_time_slices.h"
#include "capture/linux/step_text.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <spa/debug/types.h>
#include <spa/param/audio/format-utils.h>
#include <spa/param/audio/type-info.h>
#include <spa/utils/result.h>

namespace {

constexpr std::size_t kChunkFrames = 16384;
// Our inputs: left and right, then one slot per output of a JACK program (see Reconcile). The
// slots take the named positions after left and right (FC to RLFE): PipeWire's converter passed
// AUX channels of a capture stream on as silence.
constexpr int kSlots = 30;
constexpr int kChannels = 2 + kSlots;
constexpr uint32_t kFirstSlotPosition = SPA_AUDIO_CHANNEL_FC;

// Which of our inputs a port of ours with this channel is: 0 left, 1 right, 2 + n slot n; -1 none.
int OwnInput(const std::string& channel) {
    if (channel == "FL") return 0;
    if (channel == "FR") return 1;
    for (int slot = 0; slot < kSlots; ++slot) {
        const char* name = spa_debug_type_find_short_name(spa_type_audio_channel, kFirstSlotPosition + slot);
        if (name && channel == name) return 2 + slot;
    }
    return -1;
}

class PipeWireAppCapture final : public CaptureStatus {
public:
    explicit PipeWireAppCapture(const LinuxCaptureOptions& options)
        : options_(options), connection_(ConnectionOptions(options)), mix_(2 * kChunkFrames) {
        connection_.raiseOnLoss = &needsRestart_;
        std::fill(std::begin(inputs_), std::end(inputs_), SPA_ID_INVALID);
        std::fill(std::begin(slotPort_), std::end(slotPort_), SPA_ID_INVALID);
    }
    ~PipeWireAppCapture() override { TearDown(); }

    std::vector<AudioEndpointInfo> EnumerateEndpoints() override { return ListPipeWireApplications(options_); }
    bool Start(const std::string& deviceId, AudioCallback callback) override;

private:
    // A client, bound for its properties (the owner of its nodes that name none).
    struct Client {
        Bound bound;
        bool known = false;  // its properties arrived
        ProgramProperties program;
        bool ofThisProcess = false;
    };
    // A playback stream's or program's node, bound for its own properties.
    struct Node {
        Bound bound;
        uint32_t client = SPA_ID_INVALID;
        bool settled = false;  // its own properties arrived: they come before its client's
        ProgramProperties own;
        bool ofThisProcess = false;
    };
    // One link of ours, from an output port to one of our inputs (0 left, 1 right, 2 + n slot n).
    struct Link {
        PipeWireAppCapture* owner = nullptr;
        pw_proxy* proxy = nullptr;
        spa_hook listener{};
    };
    using LinkKey = std::pair<uint32_t, int>;

    void RunStart(const std::string& deviceId, AudioCallback callback);
    bool Open(const std::string& deviceId, AudioCallback callback, std::string& error);
    void Release();
    void TearDown() override;

    // Loop thread (or the start's thread), loop lock held.
    void Decide(uint32_t node);
    void Apply();
    void Reconcile(uint32_t outPort);
    int SlotFor(uint32_t outPort, unsigned feeds);
    void FreeSlot(int slot);
    bool Playing() const;
    void LinkInput(uint32_t outPort, int input);
    void UnlinkInput(uint32_t outPort, int input);
    void FindOwnInputs();
    static void OnGlobal(void* data, uint32_t id, uint32_t, const char* type, uint32_t, const spa_dict* props);
    static void OnGlobalRemove(void* data, uint32_t id);
    static void OnNodeInfo(void* data, const pw_node_info* info);
    static void OnClientInfo(void* data, const pw_client_info* info);
    static void OnLinkError(void* data, int seq, int res, const char* message);
    static void OnStreamState(void* data, pw_stream_state old, pw_stream_state state, const char* error);
    static void OnStreamParam(void* data, uint32_t id, const spa_pod* param);
    // Data thread.
    static void OnProcess(void* data);

    const LinuxCaptureOptions options_;
    PipeWireConnection connection_;  // open while a capture runs or starts
    std::thread starter_;            // the start under way, until the next TearDown joins it

    // Under the loop lock.
    std::string target_;  // the application id being recorded
    bool named_ = false;  // the device name taken from one of its nodes
    pw_registry* registry_ = nullptr;
    spa_hook registryListener_{};
    pw_stream* stream_ = nullptr;
    spa_hook streamListener_{};
    bool streamReady_ = false;  // reached paused or streaming once
    std::string streamError_;   // why the stream failed
    uint32_t ownNode_ = SPA_ID_INVALID;
    uint32_t inputs_[kChannels];  // our input ports: left, right, the slots
    std::map<uint32_t, std::unique_ptr<Node>> nodes_;      // playback streams and programs' nodes
    std::map<uint32_t, std::unique_ptr<Client>> clients_;  // every client
    AppGraph graph_;                                       // which of their ports feed which input
    std::map<uint32_t, std::pair<uint32_t, int>> inPorts_;  // input ports that may be ours (node, OwnInput)
    std::map<LinkKey, std::unique_ptr<struct Link>> links_;
    uint32_t rate_ = 0;  // the negotiated rate, 0 before
    RealTimeSlices slices_;  // the loop thread's
    uint32_t slotPort_[kSlots];  // the program's output each slot is linked to

    // Written under the loop lock, read on the data thread: what each slot feeds (kLeft | kRight).
    std::atomic<unsigned> slotFeeds_[kSlots] = {};
    std::vector<float> mix_;  // the data thread's: left and right of a chunk

    // Set before the stream connects, cleared after it is destroyed; read on the data thread.
    AudioCallback callback_;
};

// Starts the loop thread and leaves the connection and the stream's set-up to a thread of its own;
// waits for it only a moment (startWait), so a daemon that is slow or never answers never keeps
// the UI waiting.
bool PipeWireAppCapture::Start(const std::string& deviceId, AudioCallback callback) {
    TearDown();
    running_ = false;
    needsRestart_ = false;
    SetDeviceName(ApplicationIdName(deviceId));
    std::string error;
    if (!connection_.Begin(error)) {
        SetError(std::move(error));
        return false;
    }
    starting_ = true;
    starter_ = std::thread(&PipeWireAppCapture::RunStart, this, deviceId, std::move(callback));
    if (!AwaitStart(options_.startWait)) return false;  // goes on in the background
    starter_.join();
    if (running_) return true;
    TearDown();  // ended in failure within the wait: nothing of it stays behind
    return false;
}

// The start's own thread. A cancelled start (TearDown gives it up) leaves the texts alone.
void PipeWireAppCapture::RunStart(const std::string& deviceId, AudioCallback callback) {
    std::string error;
    bool ok = false;
    bool cancelled = false;
    {
        PipeWireLock lock(connection_.Loop());
        playing_ = false;  // until the first of the application's streams is linked
        ok = Open(deviceId, std::move(callback), error);
        cancelled = connection_.Cancelled();
        if (!ok) Release();
    }
    EndStart(ok, cancelled, std::move(error));
}

// Loop lock held, on the start's thread: connects, watches the registry, and waits until the
// capture stream has its format. Streams of the application are linked as they are seen, during
// this wait or later, so an application that plays nothing is no failure.
bool PipeWireAppCapture::Open(const std::string& deviceId, AudioCallback callback, std::string& error) {
    MenuNames::Installed();  // read here, not on the real-time loop thread that names the program
    if (!connection_.Connect(error)) return false;
    target_ = deviceId;
    named_ = false;
    rate_ = 0;
    slices_.Reset();
    streamReady_ = false;
    streamError_.clear();
    callback_ = std::move(callback);

    static const pw_registry_events kRegistryEvents = [] {
        pw_registry_events events{};
        events.version = PW_VERSION_REGISTRY_EVENTS;
        events.global = &PipeWireAppCapture::OnGlobal;
        events.global_remove = &PipeWireAppCapture::OnGlobalRemove;
        return events;
    }();
    registry_ = pw_core_get_registry(connection_.Core(), PW_VERSION_REGISTRY, 0);
    if (!registry_) {
        error = StepFailed(kStartStep, std::strerror(errno));
        return false;
    }
    pw_registry_add_listener(registry_, &registryListener_, &kRegistryEvents, this);

    // Float at the graph's rate, nothing resampled: left and right, which the links feed, then the
    // slots.
    pw_properties* props = pw_properties_new(
        PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Capture", PW_KEY_NODE_NAME, "wavepluck-application",
        PW_KEY_NODE_DESCRIPTION, "Wavepluck application capture",
        // Linked by us alone, and running while nothing is linked (an absent application).
        PW_KEY_NODE_AUTOCONNECT, "false", PW_KEY_NODE_ALWAYS_PROCESS, "true", PW_KEY_NODE_DONT_RECONNECT, "true",
        nullptr);
    stream_ = pw_stream_new(connection_.Core(), "Wavepluck application capture", props);
    if (!stream_) {
        error = StepFailed(kStartStep, std::strerror(errno));
        return false;
    }
    static const pw_stream_events kStreamEvents = [] {
        pw_stream_events events{};
        events.version = PW_VERSION_STREAM_EVENTS;
        events.state_changed = &PipeWireAppCapture::OnStreamState;
        events.param_changed = &PipeWireAppCapture::OnStreamParam;
        events.process = &PipeWireAppCapture::OnProcess;
        return events;
    }();
    pw_stream_add_listener(stream_, &streamListener_, &kStreamEvents, this);
    spa_audio_info_raw info{};
    info.format = SPA_AUDIO_FORMAT_F32;
    info.channels = kChannels;
    info.position[0] = SPA_AUDIO_CHANNEL_FL;
    info.position[1] = SPA_AUDIO_CHANNEL_FR;
    for (int slot = 0; slot < kSlots; ++slot) info.position[2 + slot] = kFirstSlotPosition + slot;
    uint8_t buffer[512];
    spa_pod_builder builder{};
    spa_pod_builder_init(&builder, buffer, sizeof buffer);
    const spa_pod* params[] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info)};
    const auto flags = static_cast<pw_stream_flags>(PW_STREAM_FLAG_MAP_BUFFERS | PW_STREAM_FLAG_RT_PROCESS);
    if (const int res = pw_stream_connect(stream_, PW_DIRECTION_INPUT, PW_ID_ANY, flags, params, 1); res < 0) {
        error = StepFailed(kStartStep, spa_strerror(res));
        return false;
    }
    const bool settled = connection_.WaitFor([this] { return (streamReady_ && rate_ != 0) || !streamError_.empty(); },
                                             kStartStep, error);
    if (!settled) return false;
    if (!streamError_.empty()) {
        error = StepFailed(kStartStep, streamError_);
        return false;
    }
    sampleRate_ = static_cast<int>(rate_);
    ownNode_ = pw_stream_get_node_id(stream_);
    FindOwnInputs();
    return true;
}

// Loop lock held. Links, nodes, registry and stream; nothing of them reaches this object any more.
void PipeWireAppCapture::Release() {
    for (auto& [key, link] : links_) {
        spa_hook_remove(&link->listener);
        pw_proxy_destroy(link->proxy);
    }
    links_.clear();
    for (auto& [id, node] : nodes_) Unbind(node->bound);
    nodes_.clear();
    for (auto& [id, client] : clients_) Unbind(client->bound);
    clients_.clear();
    graph_ = AppGraph();
    inPorts_.clear();
    ownNode_ = SPA_ID_INVALID;
    std::fill(std::begin(inputs_), std::end(inputs_), SPA_ID_INVALID);
    std::fill(std::begin(slotPort_), std::end(slotPort_), SPA_ID_INVALID);
    for (auto& feeds : slotFeeds_) feeds = 0;
    if (registry_) {
        spa_hook_remove(&registryListener_);
        pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry_));
        registry_ = nullptr;
    }
    if (stream_) {
        spa_hook_remove(&streamListener_);
        // Takes the node off the data thread first: the process callback has ended on return.
        pw_stream_destroy(stream_);
        stream_ = nullptr;
    }
    callback_ = nullptr;
}

// UI thread. A start under way is given up (its waits end at once), then the streams and links,
// then the connection: once the loop thread is stopped nothing runs any more.
void PipeWireAppCapture::TearDown() {
    if (pw_thread_loop* loop = connection_.Loop()) {
        if (starter_.joinable()) {
            {
                PipeWireLock lock(loop);
                connection_.Cancel();
            }
            starter_.join();
        }
        PipeWireLock lock(loop);
        Release();
    }
    connection_.Close();
    starting_ = false;
}

// Whether a node belongs to the chosen application, by its own properties once they are known (each
// else its client's), until then by its client's alone.
void PipeWireAppCapture::Decide(uint32_t id) {
    const Node& node = *nodes_.at(id);
    const auto found = clients_.find(node.client);
    const Client* client = found != clients_.end() && found->second->known ? found->second.get() : nullptr;
    bool recorded = false;
    if (!node.ofThisProcess && !(client && client->ofThisProcess)) {
        if (node.settled) {
            const StreamOwner owner =
                StreamOwnerOf(node.own, client ? client->program : ProgramProperties{}, &MenuName);
            recorded = OwnedBy(owner, target_);
            if (recorded && !named_) {
                named_ = true;
                SetDeviceName(owner.name);
            }
        } else if (client) {
            recorded = OwnedBy(StreamOwnerOf(client->program), target_);
        }
    }
    graph_.SetRecorded(id, recorded);
}

// Our links follow what the graph says each port feeds now.
void PipeWireAppCapture::Apply() {
    for (uint32_t port : graph_.TakeChanged()) Reconcile(port);
    playing_ = Playing();
}

// A stream's port is linked to the inputs it feeds. A JACK program plays from the cycle after its
// own link to a device is made, and a link of ours made then is active a cycle later: its first
// cycle was lost (21 ms in every new output). So each audio output of the chosen program is linked
// to a slot of ours as soon as it appears, linked to a device or not, and the data thread adds a
// slot to the inputs its port feeds now, which changes the moment the program's link appears.
// Ports beyond the slots are linked as they feed, to the inputs they feed.
void PipeWireAppCapture::Reconcile(uint32_t outPort) {
    const unsigned feeds = graph_.Feeds(outPort);
    const int slot = SlotFor(outPort, feeds);
    for (int input = 0; input < 2; ++input) {
        if (slot < 0 && (feeds & (input == 0 ? AppGraph::kLeft : AppGraph::kRight)))
            LinkInput(outPort, input);
        else
            UnlinkInput(outPort, input);
    }
    if (slot < 0) return;
    LinkInput(outPort, 2 + slot);
    slotFeeds_[slot].store(feeds, std::memory_order_relaxed);
}

// The port's slot, taken now if it is a program's output and one is free (or, for a port that
// feeds, one whose port feeds nothing); -1 for none. A port that no longer is one lets go of its.
int PipeWireAppCapture::SlotFor(uint32_t outPort, unsigned feeds) {
    const auto held = std::find(std::begin(slotPort_), std::end(slotPort_), outPort);
    int slot = held == std::end(slotPort_) ? -1 : static_cast<int>(held - std::begin(slotPort_));
    if (!graph_.ProgramOutput(outPort)) {
        if (slot >= 0) FreeSlot(slot);
        return -1;
    }
    if (slot >= 0) return slot;
    const auto free = std::find(std::begin(slotPort_), std::end(slotPort_), SPA_ID_INVALID);
    if (free != std::end(slotPort_)) {
        slot = static_cast<int>(free - std::begin(slotPort_));
    } else if (feeds != 0) {
        for (int i = 0; i < kSlots && slot < 0; ++i)
            if (slotFeeds_[i].load(std::memory_order_relaxed) == 0) slot = i;
        if (slot < 0) return -1;
        FreeSlot(slot);
    } else {
        return -1;
    }
    slotPort_[slot] = outPort;
    return slot;
}

void PipeWireAppCapture::FreeSlot(int slot) {
    slotFeeds_[slot].store(0, std::memory_order_relaxed);
    UnlinkInput(slotPort_[slot], 2 + slot);
    slotPort_[slot] = SPA_ID_INVALID;
}

// Something of the application's reaches the capture: a link to left or right, or a slot that
// feeds one.
bool PipeWireAppCapture::Playing() const {
    for (const auto& [key, link] : links_)
        if (key.second < 2 || slotFeeds_[key.second - 2].load(std::memory_order_relaxed) != 0) return true;
    return false;
}

void PipeWireAppCapture::LinkInput(uint32_t outPort, int input) {
    const LinkKey key{outPort, input};
    if (links_.count(key) || inputs_[input] == SPA_ID_INVALID || ownNode_ == SPA_ID_INVALID) return;
    pw_properties* props = pw_properties_new(
        // Gone with this client, and an ordinary (not passive) link: a passive one would leave the
        // capture outside the stream's driver group, reading its ports at another clock.
        PW_KEY_OBJECT_LINGER, "false", PW_KEY_LINK_PASSIVE, "false", nullptr);
    pw_properties_setf(props, PW_KEY_LINK_OUTPUT_NODE, "%u", graph_.NodeOf(outPort));
    pw_properties_setf(props, PW_KEY_LINK_OUTPUT_PORT, "%u", outPort);
    pw_properties_setf(props, PW_KEY_LINK_INPUT_NODE, "%u", ownNode_);
    pw_properties_setf(props, PW_KEY_LINK_INPUT_PORT, "%u", inputs_[input]);
    auto* proxy = static_cast<pw_proxy*>(pw_core_create_object(connection_.Core(), "link-factory",
                                                               PW_TYPE_INTERFACE_Link, PW_VERSION_LINK,
                                                               &props->dict, 0));
    pw_properties_free(props);
    if (!proxy) return;
    auto link = std::make_unique<struct Link>();
    link->owner = this;
    link->proxy = proxy;
    static const pw_proxy_events kEvents = [] {
        pw_proxy_events events{};
        events.version = PW_VERSION_PROXY_EVENTS;
        events.error = &PipeWireAppCapture::OnLinkError;
        return events;
    }();
    pw_proxy_add_listener(proxy, &link->listener, &kEvents, link.get());
    links_[key] = std::move(link);
}

void PipeWireAppCapture::UnlinkInput(uint32_t outPort, int input) {
    const auto it = links_.find({outPort, input});
    if (it == links_.end()) return;
    spa_hook_remove(&it->second->listener);
    pw_proxy_destroy(it->second->proxy);
    links_.erase(it);
}

// Our stream's input ports, once its node id is known; then everything that feeds them is linked.
void PipeWireAppCapture::FindOwnInputs() {
    if (ownNode_ == SPA_ID_INVALID) return;
    for (const auto& [id, port] : inPorts_)
        if (port.first == ownNode_) inputs_[port.second] = id;
    for (uint32_t port : graph_.Feeding()) Reconcile(port);
    playing_ = Playing();
}

// The first global raises the loop thread, before the first listing: from then on it runs at the
// lowest real-time priority where that is allowed. A new stream starts playing as soon as the
// session manager's link to its sink is active (a JACK program as soon as its own link to a device
// is), and its first cycle is recorded only if ours is active too. At the normal level (even at
// nice -11, the session manager's own) this thread was, on a busy machine, now and then still
// waiting for a core when the stream's ports and the session manager's links were already made,
// and the stream's first 21-43 ms were lost (in 1-4 % of new streams beside six to eight busy
// processes on two cores; in none of 900 at the lowest real-time priority). Where that is not
// allowed it runs on as it was.
void PipeWireAppCapture::OnGlobal(void* data, uint32_t id, uint32_t, const char* type, uint32_t,
                                  const spa_dict* props) {
    auto* self = static_cast<PipeWireAppCapture*>(data);
    self->connection_.RaiseLoopThread();
    if (std::strcmp(type, PW_TYPE_INTERFACE_Client) == 0) {
        static const pw_client_events kEvents = [] {
            pw_client_events events{};
            events.version = PW_VERSION_CLIENT_EVENTS;
            events.info = &PipeWireAppCapture::OnClientInfo;
            return events;
        }();
        auto client = std::make_unique<Client>();
        client->bound.owner = self;
        if (BindClient(self->registry_, id, client->bound, &kEvents)) self->clients_[id] = std::move(client);
    } else if (std::strcmp(type, PW_TYPE_INTERFACE_Node) == 0) {
        AppGraph::Kind kind{};
        if (NodeKindOf(props, kind)) {
            self->graph_.AddNode(id, kind);
            if (kind != AppGraph::Kind::Device) {
                static const pw_node_events kEvents = [] {
                    pw_node_events events{};
                    events.version = PW_VERSION_NODE_EVENTS;
                    events.info = &PipeWireAppCapture::OnNodeInfo;
                    return events;
                }();
                auto node = std::make_unique<Node>();
                node->bound.owner = self;
                const std::string client = Property(props, PW_KEY_CLIENT_ID);
                if (!client.empty()) node->client = static_cast<uint32_t>(std::strtoul(client.c_str(), nullptr, 10));
                if (BindNode(self->registry_, id, node->bound, &kEvents)) {
                    self->nodes_[id] = std::move(node);
                    self->Decide(id);
                }
            }
        }
    } else if (std::strcmp(type, PW_TYPE_INTERFACE_Port) == 0) {
        const bool output = Property(props, PW_KEY_PORT_DIRECTION) == "out";
        const std::string channel = Property(props, PW_KEY_AUDIO_CHANNEL);
        const auto node = static_cast<uint32_t>(std::strtoul(Property(props, PW_KEY_NODE_ID).c_str(), nullptr, 10));
        if (!output) {
            // Our own inputs are among them; the stream's node id may not be known yet.
            if (const int input = OwnInput(channel); input >= 0) {
                self->inPorts_[id] = {node, input};
                if (node == self->ownNode_ || (self->stream_ && node == pw_stream_get_node_id(self->stream_))) {
                    self->ownNode_ = node;
                    self->FindOwnInputs();
                }
            }
        }
        const bool audio = Property(props, PW_KEY_FORMAT_DSP).find("audio") != std::string::npos;
        if (!(output && Property(props, PW_KEY_PORT_MONITOR) == "true"))
            self->graph_.AddPort(id, node, output, channel, audio);
    } else if (std::strcmp(type, PW_TYPE_INTERFACE_Link) == 0) {
        const auto port = [&](const char* key) {
            return static_cast<uint32_t>(std::strtoul(Property(props, key).c_str(), nullptr, 10));
        };
        self->graph_.AddLink(id, port(PW_KEY_LINK_OUTPUT_PORT), port(PW_KEY_LINK_INPUT_PORT));
    }
    self->Apply();
    self->slices_.AfterWork();
}

// A removed port takes its links with it on the daemon's side; ours are let go of here.
void PipeWireAppCapture::OnGlobalRemove(void* data, uint32_t id) {
    auto* self = static_cast<PipeWireAppCapture*>(data);
    if (const auto node = self->nodes_.find(id); node != self->nodes_.end()) {
        Unbind(node->second->bound);
        self->nodes_.erase(node);
    } else if (const auto client = self->clients_.find(id); client != self->clients_.end()) {
        Unbind(client->second->bound);
        self->clients_.erase(client);
    } else if (self->inPorts_.erase(id)) {
        for (uint32_t& input : self->inputs_)
            if (input == id) input = SPA_ID_INVALID;
    }
    self->graph_.Remove(id);
    self->Apply();
    self->slices_.AfterWork();
}

// A node's own properties: first when it is bound, again when they change. They have the last word
// over its client's.
void PipeWireAppCapture::OnNodeInfo(void* data, const pw_node_info* info) {
    auto* bound = static_cast<Bound*>(data);
    auto* self = static_cast<PipeWireAppCapture*>(bound->owner);
    if ((info->change_mask & PW_NODE_CHANGE_MASK_PROPS) && info->props) {
        Node& node = *self->nodes_.at(bound->id);
        node.settled = true;
        node.own = NodeProgram(info->props);
        node.ofThisProcess = OfThisProcess(info->props);
        self->Decide(bound->id);
        self->Apply();
    }
    self->slices_.AfterWork();
}

// A client's properties: at its connection, again when it names itself (a pulse client does so
// before it makes a stream). Each of its nodes is decided again.
void PipeWireAppCapture::OnClientInfo(void* data, const pw_client_info* info) {
    auto* bound = static_cast<Bound*>(data);
    auto* self = static_cast<PipeWireAppCapture*>(bound->owner);
    if ((info->change_mask & PW_CLIENT_CHANGE_MASK_PROPS) && info->props) {
        Client& client = *self->clients_.at(bound->id);
        client.known = true;
        client.program = ClientProgram(info->props);
        client.ofThisProcess = OfThisProcess(info->props);
        for (const auto& [id, node] : self->nodes_)
            if (node->client == bound->id) self->Decide(id);
        self->Apply();
    }
    self->slices_.AfterWork();
}

// A link the daemon refused (its port went away meanwhile): dropped, not retried; the port's
// removal or its next change decides what comes next.
void PipeWireAppCapture::OnLinkError(void* data, int, int, const char*) {
    auto* link = static_cast<struct Link*>(data);
    PipeWireAppCapture* self = link->owner;
    for (auto it = self->links_.begin(); it != self->links_.end(); ++it) {
        if (it->second.get() != link) continue;
        spa_hook_remove(&link->listener);
        pw_proxy_destroy(link->proxy);
        self->links_.erase(it);
        self->playing_ = !self->links_.empty();
        return;
    }
}

void PipeWireAppCapture::OnStreamState(void* data, pw_stream_state, pw_stream_state state, const char* error) {
    auto* self = static_cast<PipeWireAppCapture*>(data);
    if (state == PW_STREAM_STATE_PAUSED || state == PW_STREAM_STATE_STREAMING) {
        self->streamReady_ = true;
        if (self->ownNode_ == SPA_ID_INVALID) self->ownNode_ = pw_stream_get_node_id(self->stream_);
        self->FindOwnInputs();
    } else if (state == PW_STREAM_STATE_ERROR || state == PW_STREAM_STATE_UNCONNECTED) {
        if (self->streamReady_ && self->running_) self->needsRestart_ = true;
        self->streamError_ = error && *error ? error : "Stream ended";
    }
    pw_thread_loop_signal(self->connection_.Loop(), false);
}

// The negotiated format: its rate is the history's. A later change of rate (the graph switched)
// asks for a restart, as a device whose rate changed does.
void PipeWireAppCapture::OnStreamParam(void* data, uint32_t id, const spa_pod* param) {
    auto* self = static_cast<PipeWireAppCapture*>(data);
    if (id != SPA_PARAM_Format || !param) return;
    spa_audio_info_raw info{};
    if (spa_format_audio_raw_parse(param, &info) < 0 || info.rate == 0) return;
    if (self->rate_ != 0 && info.rate != self->rate_) self->needsRestart_ = true;
    if (self->rate_ == 0) self->rate_ = info.rate;
    pw_thread_loop_signal(self->connection_.Loop(), false);
}

// Data thread: each buffer of the stream becomes blocks of the callback, in order. No allocation,
// no lock but whatever the callback takes.
void PipeWireAppCapture::OnProcess(void* data) {
    auto* self = static_cast<PipeWireAppCapture*>(data);
    pw_buffer* buffer = pw_stream_dequeue_buffer(self->stream_);
    if (!buffer) return;
    const spa_data& d = buffer->buffer->datas[0];
    if (d.data && d.chunk && self->callback_) {
        const uint32_t offset = std::min(d.chunk->offset, d.maxsize);
        const uint32_t size = std::min(d.chunk->size, d.maxsize - offset);
        const float* samples = reinterpret_cast<const float*>(static_cast<const uint8_t*>(d.data) + offset);
        // The slots that feed now, read once a buffer.
        int feeding[kSlots];
        unsigned feeds[kSlots];
        int count = 0;
        for (int slot = 0; slot < kSlots; ++slot) {
            const unsigned f = self->slotFeeds_[slot].load(std::memory_order_relaxed);
            if (f == 0) continue;
            feeding[count] = slot;
            feeds[count++] = f;
        }
        float* mix = self->mix_.data();
        for (std::size_t frames = size / (kChannels * sizeof(float)); frames > 0;) {
            const std::size_t n = std::min(frames, kChunkFrames);
            for (std::size_t i = 0; i < n; ++i, samples += kChannels) {
                float left = samples[0], right = samples[1];
                for (int k = 0; k < count; ++k) {
                    const float v = samples[2 + feeding[k]];
                    if (feeds[k] & AppGraph::kLeft) left += v;
                    if (feeds[k] & AppGraph::kRight) right += v;
                }
                mix[2 * i] = left;
                mix[2 * i + 1] = right;
            }
            self->callback_(mix, n);
            frames -= n;
        }
    }
    pw_stream_queue_buffer(self->stream_, buffer);
}

}  // namespace

std::unique_ptr<LoopbackCapture> CreatePipeWireAppCapture(const LinuxCaptureOptions& options) {
    return std::make_unique<PipeWireAppCapture>(options);
}
