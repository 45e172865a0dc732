// What the application source and its listing read from PipeWire's registry: which playback streams
// there are (nodes of class Stream/Output/Audio) and which application each belongs to. The
// registry's globals name the application but not its process binary, so each stream's node is
// bound for its full properties.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <pipewire/pipewire.h>

#include "capture/loopback_capture.h"
#include "capture/linux/pipewire/pipewire_connection.h"
#include "capture/app_source.h"
#include "capture/linux/capture_options.h"

inline constexpr const char* kPlaybackClass = "Stream/Output/Audio";

// One property's value; empty when it is not set.
std::string Property(const spa_dict* props, const char* key);

// The application a playback stream belongs to, as the libpulse source names it; empty for streams
// of this process and streams that name no application.
StreamOwner OwnerOf(const spa_dict* props);

// A node (or client) bound for its properties, with its listener; `owner` and `ours` are the
// binder's, `client` the id of the client a node belongs to, `settled` whether a node's own
// properties have arrived (they then outweigh its client's).
struct BoundNode {
    void* owner = nullptr;
    uint32_t id = 0;
    uint32_t client = SPA_ID_INVALID;
    pw_proxy* proxy = nullptr;
    spa_hook listener{};
    bool ours = false;
    bool settled = false;
};
// Loop lock held. The object's events reach `events` with the BoundNode as their data.
pw_proxy* BindNode(pw_registry* registry, uint32_t id, BoundNode& node, const pw_node_events* events);
pw_proxy* BindClient(pw_registry* registry, uint32_t id, BoundNode& client, const pw_client_events* events);
void Unbind(BoundNode& node);

// The connection settings the capture options give.
PipeWireConnection::Options ConnectionOptions(const LinuxCaptureOptions& options);

// The applications with a playback stream now, one entry each, by name; empty when the daemon
// cannot be reached. Waits on the daemon (at most the options' timeout per step).
std::vector<AudioEndpointInfo> ListPipeWireApplications(const LinuxCaptureOptions& options);
