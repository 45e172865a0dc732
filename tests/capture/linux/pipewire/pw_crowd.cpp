// Many PipeWire nodes of one program at once, for the loads the application source must take on
// its real-time loop thread: a large graph to list, a burst of new outputs.
//   pw_crowd COUNT SINK LINKED
// Makes COUNT nodes of no class with two outputs each, as PipeWire's JACK makes for JACK clients,
// all in one go (over connections of kNodesPerConnection nodes), and links the first LINKED of them
// itself to SINK's (a sink's node name) playback_FL and playback_FR; the others are linked nowhere
// and never run. The nodes carry no application properties (their client does) and play silence.
// Prints "ready" once every node is there and every link made, "failed" when the daemon refused
// one; holds them until its standard input ends.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include <pipewire/filter.h>
#include <pipewire/pipewire.h>

namespace {

// PipeWire 1.4 hands a new node's memory to its client as fds down the node's connection, which
// holds at most 1024 fds in flight: a few hundred nodes made at once on one connection lose some
// ("can't import mem id") and their links fail ("Buffer allocation failed"). So the crowd spreads
// over several connections, as that many JACK programs would each hold their own.
constexpr int kNodesPerConnection = 50;

struct Crowd;

struct Member {
    pw_filter* filter = nullptr;
    void* ports[2] = {};
    spa_hook listener{};
};

struct Link {
    Crowd* crowd = nullptr;
    pw_proxy* proxy = nullptr;
    spa_hook listener{};
};

struct Crowd {
    pw_thread_loop* loop = nullptr;
    std::vector<pw_core*> cores;  // the first one also lists the graph and makes the links
    pw_registry* registry = nullptr;
    spa_hook registryListener{};
    std::string sink;
    std::size_t linked = 0;
    std::vector<std::unique_ptr<Member>> members;
    std::vector<std::unique_ptr<Link>> links;
    std::size_t made = 0;  // links the daemon made
    bool refused = false;
    // From the registry: the sink's node and playback ports, every output port by node.
    uint32_t sinkNode = SPA_ID_INVALID;
    std::map<std::string, uint32_t> sinkPorts;
    std::map<uint32_t, std::vector<uint32_t>> outputs;
};

std::string Get(const spa_dict* props, const char* key) {
    const char* value = props ? spa_dict_lookup(props, key) : nullptr;
    return value ? value : "";
}

// The loop thread.
void OnGlobal(void* data, uint32_t id, uint32_t, const char* type, uint32_t, const spa_dict* props) {
    auto* crowd = static_cast<Crowd*>(data);
    if (std::strcmp(type, PW_TYPE_INTERFACE_Node) == 0 && Get(props, PW_KEY_NODE_NAME) == crowd->sink) {
        crowd->sinkNode = id;
    } else if (std::strcmp(type, PW_TYPE_INTERFACE_Port) == 0) {
        const auto node = static_cast<uint32_t>(std::strtoul(Get(props, PW_KEY_NODE_ID).c_str(), nullptr, 10));
        if (Get(props, PW_KEY_PORT_DIRECTION) == "out")
            crowd->outputs[node].push_back(id);
        else if (node == crowd->sinkNode)
            crowd->sinkPorts[Get(props, PW_KEY_PORT_NAME)] = id;
    }
    pw_thread_loop_signal(crowd->loop, false);
}

// The loop thread.
void OnLinkBound(void* data, uint32_t) {
    auto* link = static_cast<Link*>(data);
    ++link->crowd->made;
    pw_thread_loop_signal(link->crowd->loop, false);
}

void OnLinkError(void* data, int, int, const char* message) {
    auto* link = static_cast<Link*>(data);
    std::fprintf(stderr, "pw_crowd: a link was refused: %s\n", message);
    link->crowd->refused = true;
    pw_thread_loop_signal(link->crowd->loop, false);
}

// The data thread (real-time where allowed): a crowd this large must keep up with the graph.
void OnProcess(void* data, spa_io_position* position) {
    auto* member = static_cast<Member*>(data);
    const uint32_t frames = position ? position->clock.duration : 0;
    for (void* port : member->ports)
        if (auto* out = static_cast<float*>(pw_filter_get_dsp_buffer(port, frames)))
            std::memset(out, 0, frames * sizeof(float));
}

void AddMember(pw_core* core, Member& member, int index) {
    static const pw_filter_events kEvents = [] {
        pw_filter_events events{};
        events.version = PW_VERSION_FILTER_EVENTS;
        events.process = &OnProcess;
        return events;
    }();
    const std::string name = "crowd-" + std::to_string(index);
    // A JACK client's node: no media class, no application properties.
    pw_properties* props = pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Duplex",
                                             PW_KEY_MEDIA_ROLE, "DSP", PW_KEY_NODE_NAME, name.c_str(), nullptr);
    member.filter = pw_filter_new(core, name.c_str(), props);
    pw_filter_add_listener(member.filter, &member.listener, &kEvents, &member);
    for (int p = 0; p < 2; ++p)
        member.ports[p] = pw_filter_add_port(member.filter, PW_DIRECTION_OUTPUT, PW_FILTER_PORT_FLAG_MAP_BUFFERS, 0,
                                             pw_properties_new(PW_KEY_FORMAT_DSP, "32 bit float mono audio",
                                                               PW_KEY_PORT_NAME, p == 0 ? "out_1" : "out_2", nullptr),
                                             nullptr, 0);
    pw_filter_connect(member.filter, PW_FILTER_FLAG_RT_PROCESS, nullptr, 0);
}

// Loop lock held: once every node is there with its two outputs, the first ones are linked.
bool LinkMembers(Crowd& crowd) {
    const auto fl = crowd.sinkPorts.find("playback_FL"), fr = crowd.sinkPorts.find("playback_FR");
    if (crowd.linked > 0 && (fl == crowd.sinkPorts.end() || fr == crowd.sinkPorts.end())) return false;
    for (auto& member : crowd.members) {
        const uint32_t node = pw_filter_get_node_id(member->filter);
        const auto outputs = crowd.outputs.find(node);
        if (node == SPA_ID_INVALID || outputs == crowd.outputs.end() || outputs->second.size() < 2) return false;
    }
    static const pw_proxy_events kLinkEvents = [] {
        pw_proxy_events events{};
        events.version = PW_VERSION_PROXY_EVENTS;
        events.bound = &OnLinkBound;
        events.error = &OnLinkError;
        return events;
    }();
    for (std::size_t i = 0; i < std::min(crowd.linked, crowd.members.size()); ++i) {
        const uint32_t node = pw_filter_get_node_id(crowd.members[i]->filter);
        const std::vector<uint32_t>& outputs = crowd.outputs[node];
        for (int p = 0; p < 2; ++p) {
            pw_properties* props = pw_properties_new(PW_KEY_OBJECT_LINGER, "false", nullptr);
            pw_properties_setf(props, PW_KEY_LINK_OUTPUT_NODE, "%u", node);
            pw_properties_setf(props, PW_KEY_LINK_OUTPUT_PORT, "%u", outputs[p]);
            pw_properties_setf(props, PW_KEY_LINK_INPUT_NODE, "%u", crowd.sinkNode);
            pw_properties_setf(props, PW_KEY_LINK_INPUT_PORT, "%u", p == 0 ? fl->second : fr->second);
            auto link = std::make_unique<Link>();
            link->crowd = &crowd;
            link->proxy = static_cast<pw_proxy*>(pw_core_create_object(
                crowd.cores.front(), "link-factory", PW_TYPE_INTERFACE_Link, PW_VERSION_LINK, &props->dict, 0));
            pw_properties_free(props);
            if (!link->proxy) {
                crowd.refused = true;
                continue;
            }
            pw_proxy_add_listener(link->proxy, &link->listener, &kLinkEvents, link.get());
            crowd.links.push_back(std::move(link));
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const int count = argc == 4 ? std::atoi(argv[1]) : 0;
    if (count <= 0) {
        std::fprintf(stderr, "usage: pw_crowd COUNT SINK LINKED\n");
        return 2;
    }
    pw_init(&argc, &argv);
    Crowd crowd;
    crowd.sink = argv[2];
    crowd.linked = static_cast<std::size_t>(std::max(0, std::atoi(argv[3])));
    crowd.loop = pw_thread_loop_new("crowd", nullptr);
    pw_context* context = pw_context_new(pw_thread_loop_get_loop(crowd.loop), nullptr, 0);
    if (!context || pw_thread_loop_start(crowd.loop) < 0) return 1;
    pw_thread_loop_lock(crowd.loop);
    for (int i = 0; i < count; i += kNodesPerConnection) {
        pw_core* core = pw_context_connect(context, nullptr, 0);
        if (!core) {
            pw_thread_loop_unlock(crowd.loop);
            std::fprintf(stderr, "pw_crowd: no PipeWire daemon\n");
            return 1;
        }
        crowd.cores.push_back(core);
    }
    static const pw_registry_events kRegistryEvents = [] {
        pw_registry_events events{};
        events.version = PW_VERSION_REGISTRY_EVENTS;
        events.global = &OnGlobal;
        return events;
    }();
    crowd.registry = pw_core_get_registry(crowd.cores.front(), PW_VERSION_REGISTRY, 0);
    pw_registry_add_listener(crowd.registry, &crowd.registryListener, &kRegistryEvents, &crowd);
    for (int i = 0; i < count; ++i) {
        auto member = std::make_unique<Member>();
        AddMember(crowd.cores[static_cast<std::size_t>(i / kNodesPerConnection)], *member, i);
        crowd.members.push_back(std::move(member));
    }
    while (!LinkMembers(crowd)) pw_thread_loop_wait(crowd.loop);
    while (!crowd.refused && crowd.made < crowd.links.size()) pw_thread_loop_wait(crowd.loop);
    pw_thread_loop_unlock(crowd.loop);
    std::printf(crowd.refused ? "failed\n" : "ready\n");
    std::fflush(stdout);

    char scratch[256];
    while (read(STDIN_FILENO, scratch, sizeof scratch) > 0) {
    }
    pw_thread_loop_lock(crowd.loop);
    for (auto& link : crowd.links) pw_proxy_destroy(link->proxy);
    for (auto& member : crowd.members) pw_filter_destroy(member->filter);
    pw_proxy_destroy(reinterpret_cast<pw_proxy*>(crowd.registry));
    for (pw_core* core : crowd.cores) pw_core_disconnect(core);
    pw_thread_loop_unlock(crowd.loop);
    pw_thread_loop_stop(crowd.loop);
    pw_context_destroy(context);
    pw_thread_loop_destroy(crowd.loop);
    return crowd.refused ? 1 : 0;
}
