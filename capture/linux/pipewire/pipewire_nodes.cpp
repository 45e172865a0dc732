// The playing nodes in PipeWire's registry, and the listing of their programs on a connection of
// its own: one round trip brings every global (and binds the nodes and clients), a second one their
// properties.
#include "capture/linux/pipewire/pipewire_nodes.h"

#include "capture/linux/menu_names.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <strings.h>
#include <unistd.h>
#include <utility>

namespace {

// Only seen in error text, and ListPipeWireApplications drops that text, so a failed wait shows up
// as an empty list.
constexpr const char* kListStep = "Listing applications";
constexpr const char* kPlaybackClass = "Stream/Output/Audio";

// A bound node or client of the listing, with what its properties said.
struct Listed {
    // Its address is the listener's callback data, so a Listed must stay where it is while bound.
    Bound bound;
    uint32_t client = SPA_ID_INVALID;  // a node's client
    bool program = false;              // a program's node: listed only with an audio output
    bool audioOutput = false;
    bool known = false;  // its properties arrived
    ProgramProperties properties;
    bool ofThisProcess = false;
};

// What the listing gathers.
struct Listing {
    // Keyed by registry id. The values are held by pointer so that moving one into the map leaves
    // the address its listener holds unchanged.
    std::map<uint32_t, std::unique_ptr<Listed>> nodes;
    std::map<uint32_t, std::unique_ptr<Listed>> clients;
    pw_registry* registry = nullptr;
};

// Each call replaces what was learned before. The client flag picks the reader, since only a
// client's properties can carry a JACK name.
void Learn(Listed& listed, const spa_dict* props, bool client) {
    listed.known = true;
    listed.properties = client ? ClientProgram(props) : NodeProgram(props);
    listed.ofThisProcess = OfThisProcess(props);
}

void OnListedNodeInfo(void* data, const pw_node_info* info) {
    auto* bound = static_cast<Bound*>(data);
    auto* listing = static_cast<Listing*>(bound->owner);
    // The lookup cannot miss: the daemon's answer to a bind is dispatched only after the global's
    // handler has returned, and by then the node is in the map.
    if (info->props) Learn(*listing->nodes.at(bound->id), info->props, false);
}

void OnListedClientInfo(void* data, const pw_client_info* info) {
    auto* bound = static_cast<Bound*>(data);
    auto* listing = static_cast<Listing*>(bound->owner);
    if (info->props) Learn(*listing->clients.at(bound->id), info->props, true);
}

// Runs on the loop thread while the listing waits in Sync, which lets go of the loop lock. Clients
// and nodes are bound and stored; a port only marks its node.
void OnListedGlobal(void* data, uint32_t id, uint32_t, const char* type, uint32_t, const spa_dict* props) {
    auto* listing = static_cast<Listing*>(data);
    if (std::strcmp(type, PW_TYPE_INTERFACE_Client) == 0) {
        // Static because the listener keeps a pointer to this table rather than a copy.
        static const pw_client_events kEvents = [] {
            pw_client_events events{};
            events.version = PW_VERSION_CLIENT_EVENTS;
            events.info = &OnListedClientInfo;
            return events;
        }();
        auto client = std::make_unique<Listed>();
        client->bound.owner = listing;
        // When the bind fails, the entry is dropped here and nothing about this client reaches the
        // list.
        if (BindClient(listing->registry, id, client->bound, &kEvents)) listing->clients[id] = std::move(client);
        return;
    }
    if (std::strcmp(type, PW_TYPE_INTERFACE_Port) == 0) {
        // A program's node counts once it has an audio output (not only MIDI, not only inputs).
        const auto node = listing->nodes.find(static_cast<uint32_t>(std::strtoul(Property(props, PW_KEY_NODE_ID).c_str(), nullptr, 10)));
        // A port is not remembered, so it counts only if its node was stored earlier. A format
        // such as "32 bit float mono audio" passes, "8 bit raw midi" does not.
        if (node != listing->nodes.end() && Property(props, PW_KEY_PORT_DIRECTION) == "out" &&
            Property(props, PW_KEY_FORMAT_DSP).find("audio") != std::string::npos)
            node->second->audioOutput = true;
        return;
    }
    AppGraph::Kind kind{};
    // Devices are left out here although NodeKindOf recognises them: a sink plays for no
    // application.
    if (std::strcmp(type, PW_TYPE_INTERFACE_Node) != 0 || !NodeKindOf(props, kind) || kind == AppGraph::Kind::Device)
        return;
    static const pw_node_events kEvents = [] {
        pw_node_events events{};
        events.version = PW_VERSION_NODE_EVENTS;
        events.info = &OnListedNodeInfo;
        return events;
    }();
    auto node = std::make_unique<Listed>();
    node->bound.owner = listing;
    node->program = kind == AppGraph::Kind::Program;
    // A missing client id parses as 0, which is the core's own id, so Programs finds no client for
    // it and goes by the node's properties alone.
    node->client = static_cast<uint32_t>(std::strtoul(Property(props, PW_KEY_CLIENT_ID).c_str(), nullptr, 10));
    if (BindNode(listing->registry, id, node->bound, &kEvents)) listing->nodes[id] = std::move(node);
}

// The listing's programs, from the nodes whose properties arrived.
std::vector<AudioEndpointInfo> Programs(const Listing& listing) {
    std::vector<AudioEndpointInfo> apps;
    for (const auto& [id, node] : listing.nodes) {
        // A stream node needs no port to be listed, since its media class already says it plays
        // audio; only a program's node has to show an audio output.
        if (!node->known || node->ofThisProcess || (node->program && !node->audioOutput)) continue;
        ProgramProperties connection;
        if (const auto client = listing.clients.find(node->client); client != listing.clients.end()) {
            // This process may be named only on the client, so the check on the node alone would
            // not be enough.
            if (client->second->ofThisProcess) continue;
            connection = client->second->properties;
        }
        ListApplication(apps, StreamOwnerOf(node->properties, connection, &MenuName));
    }
    // The server's order changes as streams come and go; by name it stays put.
    std::stable_sort(apps.begin(), apps.end(), [](const AudioEndpointInfo& a, const AudioEndpointInfo& b) {
        // Case is ignored, so "firefox" and "Firefox" compare equal and the id decides, which
        // keeps their order the same from one listing to the next.
        const int byName = strcasecmp(a.name.c_str(), b.name.c_str());
        return byName != 0 ? byName < 0 : a.id < b.id;
    });
    return apps;
}

}  // namespace

// No dictionary, an absent key and an empty value all give an empty string, so callers cannot tell
// them apart.
std::string Property(const spa_dict* props, const char* key) {
    const char* value = props ? spa_dict_lookup(props, key) : nullptr;
    return value ? value : "";
}

// On false, kind is left as it was. Sinks match by prefix, so "Audio/Sink/Virtual" is a device
// too, while "Audio/Source" is refused.
bool NodeKindOf(const spa_dict* props, AppGraph::Kind& kind) {
    const std::string mediaClass = Property(props, PW_KEY_MEDIA_CLASS);
    if (mediaClass == kPlaybackClass)
        kind = AppGraph::Kind::Stream;
    else if (mediaClass.empty())
        kind = AppGraph::Kind::Program;
    else if (mediaClass.rfind("Audio/Sink", 0) == 0 || mediaClass == "Audio/Duplex")
        kind = AppGraph::Kind::Device;
    else
        return false;
    return true;
}

ProgramProperties NodeProgram(const spa_dict* props) {
    return {Property(props, PW_KEY_APP_PROCESS_BINARY), Property(props, PW_KEY_APP_NAME)};
}

// A JACK client's own name replaces the application name when it is not empty; the binary is kept
// either way.
ProgramProperties ClientProgram(const spa_dict* props) {
    ProgramProperties program = NodeProgram(props);
    if (Property(props, PW_KEY_CLIENT_API) == "jack" && !Property(props, PW_KEY_CLIENT_NAME).empty())
        program.applicationName = Property(props, PW_KEY_CLIENT_NAME);
    return program;
}

// Compared as decimal text, so a missing process id is an empty string and never matches.
bool OfThisProcess(const spa_dict* props) {
    return Property(props, PW_KEY_APP_PROCESS_ID) == std::to_string(getpid());
}

// The caller sets node.owner first and keeps node in place until Unbind, because the listener is
// handed its address. On failure the result is null and no listener was added.
pw_proxy* BindNode(pw_registry* registry, uint32_t id, Bound& node, const pw_node_events* events) {
    node.id = id;
    node.proxy = static_cast<pw_proxy*>(pw_registry_bind(registry, id, PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, 0));
    if (node.proxy) pw_proxy_add_object_listener(node.proxy, &node.listener, events, &node);
    return node.proxy;
}

pw_proxy* BindClient(pw_registry* registry, uint32_t id, Bound& client, const pw_client_events* events) {
    client.id = id;
    client.proxy =
        static_cast<pw_proxy*>(pw_registry_bind(registry, id, PW_TYPE_INTERFACE_Client, PW_VERSION_CLIENT, 0));
    if (client.proxy) pw_proxy_add_object_listener(client.proxy, &client.listener, events, &client);
    return client.proxy;
}

// The hook goes before the proxy it is linked into. Clearing the pointer makes a second call do
// nothing, as does a bind that failed.
void Unbind(Bound& bound) {
    if (!bound.proxy) return;
    spa_hook_remove(&bound.listener);
    pw_proxy_destroy(bound.proxy);
    bound.proxy = nullptr;
}

PipeWireConnection::Options ConnectionOptions(const LinuxCaptureOptions& options) {
    PipeWireConnection::Options out;
    out.remote = options.pipewireRemote;
    out.timeout = options.answerTimeout;
    // Shared with the caller, so a cancel raised there also ends the listing's waits.
    out.cancel = options.cancel;
    return out;
}

std::vector<AudioEndpointInfo> ListPipeWireApplications(const LinuxCaptureOptions& options) {
    PipeWireConnection connection(ConnectionOptions(options));
    std::string error;
    if (!connection.Begin(error)) return {};
    Listing listing;
    std::vector<AudioEndpointInfo> apps;
    spa_hook registryListener{};
    {
        // The lock's scope must end before Close, which joins the loop thread and would hang if
        // that thread were still waiting for the lock.
        PipeWireLock lock(connection.Loop());
        if (connection.Connect(error)) {
            static const pw_registry_events kEvents = [] {
                pw_registry_events events{};
                events.version = PW_VERSION_REGISTRY_EVENTS;
                events.global = &OnListedGlobal;
                return events;
            }();
            listing.registry = pw_core_get_registry(connection.Core(), PW_VERSION_REGISTRY, 0);
            if (listing.registry) {
                pw_registry_add_listener(listing.registry, &registryListener, &kEvents, &listing);
                // The binds go out while the first answer is being awaited, so only a second round
                // trip is sure to come after their info events. If either fails the list stays
                // empty, never partial. Connect and the two syncs each have their own deadline:
                // with a 2000 ms timeout, up to about 6 seconds.
                if (connection.Sync(kListStep, error) && connection.Sync(kListStep, error)) apps = Programs(listing);
                // Still under the lock: first no new globals, then the bound objects, then the
                // registry, all before Close disconnects the core they belong to.
                spa_hook_remove(&registryListener);
                for (auto& [id, node] : listing.nodes) Unbind(node->bound);
                for (auto& [id, client] : listing.clients) Unbind(client->bound);
                pw_proxy_destroy(reinterpret_cast<pw_proxy*>(listing.registry));
            }
        }
    }
    connection.Close();
    return apps;
}
