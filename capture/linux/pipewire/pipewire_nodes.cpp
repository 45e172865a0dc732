// The playback streams in PipeWire's registry, and the listing of their applications on a
// connection of its own: one round trip brings every global (and binds the streams), a second one
// their properties.
#include "capture/linux/pipewire/pipewire_nodes.h"

#include "capture/app_source.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <strings.h>
#include <unistd.h>
#include <utility>

namespace {

constexpr const char* kListStep = "Listing applications";

// What the listing gathers.
struct Listing {
    std::vector<std::unique_ptr<BoundNode>> nodes;
    std::vector<AudioEndpointInfo> apps;
    pw_registry* registry = nullptr;
};

void OnListedInfo(void* data, const pw_node_info* info) {
    auto* node = static_cast<BoundNode*>(data);
    auto* listing = static_cast<Listing*>(node->owner);
    if (node->ours || !info->props) return;
    node->ours = true;  // here: seen once
    ListApplication(listing->apps, OwnerOf(info->props));
}

void OnListedGlobal(void* data, uint32_t id, uint32_t, const char* type, uint32_t, const spa_dict* props) {
    auto* listing = static_cast<Listing*>(data);
    if (std::strcmp(type, PW_TYPE_INTERFACE_Node) != 0 || Property(props, PW_KEY_MEDIA_CLASS) != kPlaybackClass)
        return;
    static const pw_node_events kEvents = [] {
        pw_node_events events{};
        events.version = PW_VERSION_NODE_EVENTS;
        events.info = &OnListedInfo;
        return events;
    }();
    auto node = std::make_unique<BoundNode>();
    node->owner = listing;
    if (BindNode(listing->registry, id, *node, &kEvents)) listing->nodes.push_back(std::move(node));
}

}  // namespace

std::string Property(const spa_dict* props, const char* key) {
    const char* value = props ? spa_dict_lookup(props, key) : nullptr;
    return value ? value : "";
}

StreamOwner OwnerOf(const spa_dict* props) {
    if (Property(props, PW_KEY_APP_PROCESS_ID) == std::to_string(getpid())) return {};
    return StreamOwnerOf(Property(props, PW_KEY_APP_PROCESS_BINARY), Property(props, PW_KEY_APP_NAME));
}

pw_proxy* BindNode(pw_registry* registry, uint32_t id, BoundNode& node, const pw_node_events* events) {
    node.id = id;
    node.proxy = static_cast<pw_proxy*>(pw_registry_bind(registry, id, PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, 0));
    if (node.proxy) pw_proxy_add_object_listener(node.proxy, &node.listener, events, &node);
    return node.proxy;
}

pw_proxy* BindClient(pw_registry* registry, uint32_t id, BoundNode& client, const pw_client_events* events) {
    client.id = id;
    client.proxy =
        static_cast<pw_proxy*>(pw_registry_bind(registry, id, PW_TYPE_INTERFACE_Client, PW_VERSION_CLIENT, 0));
    if (client.proxy) pw_proxy_add_object_listener(client.proxy, &client.listener, events, &client);
    return client.proxy;
}

void Unbind(BoundNode& node) {
    if (!node.proxy) return;
    spa_hook_remove(&node.listener);
    pw_proxy_destroy(node.proxy);
    node.proxy = nullptr;
}

PipeWireConnection::Options ConnectionOptions(const LinuxCaptureOptions& options) {
    PipeWireConnection::Options out;
    out.remote = options.pipewireRemote;
    out.timeout = options.answerTimeout;
    out.cancel = options.cancel;
    return out;
}

std::vector<AudioEndpointInfo> ListPipeWireApplications(const LinuxCaptureOptions& options) {
    PipeWireConnection connection(ConnectionOptions(options));
    std::string error;
    if (!connection.Begin(error)) return {};
    Listing listing;
    spa_hook registryListener{};
    {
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
                if (!connection.Sync(kListStep, error) || !connection.Sync(kListStep, error))
                    listing.apps.clear();
                spa_hook_remove(&registryListener);
                for (auto& node : listing.nodes) Unbind(*node);
                pw_proxy_destroy(reinterpret_cast<pw_proxy*>(listing.registry));
            }
        }
    }
    connection.Close();
    // The server's order changes as streams come and go; by name it stays put.
    std::stable_sort(listing.apps.begin(), listing.apps.end(),
                     [](const AudioEndpointInfo& a, const AudioEndpointInfo& b) {
                         const int byName = strcasecmp(a.name.c_str(), b.name.c_str());
                         return byName != 0 ? byName < 0 : a.id < b.id;
                     });
    return listing.apps;
}
