// What the application source and its listing read from PipeWire's registry: which nodes play (the
// playback streams, of class Stream/Output/Audio, and programs' nodes of no class, as PipeWire's
// JACK makes one for each JACK client) and which program each belongs to. A node's owner comes from
// its own application properties, else its client's: a JACK client's node and a GStreamer
// pipewiresink stream's carry none. The registry's globals hold neither the process binary nor the
// client's properties, so the nodes and every client are bound for their full properties.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <pipewire/pipewire.h>

#include "capture/app_source.h"
#include "capture/linux/capture_options.h"
#include "capture/linux/pipewire/app_graph.h"
#include "capture/linux/pipewire/pipewire_connection.h"
#include "capture/loopback_capture.h"

// One property's value; empty when it is not set.
std::string Property(const spa_dict* props, const char* key);

// What a node's global says it is for the application source; false for every other node (our
// own capture stream among them).
bool NodeKindOf(const spa_dict* globalProps, AppGraph::Kind& kind);

// The program a node's or a client's properties name. A JACK client's name (client.name, the name
// every JACK patchbay shows) comes before its application name, which PipeWire's JACK sets to the
// process's binary.
ProgramProperties NodeProgram(const spa_dict* props);
ProgramProperties ClientProgram(const spa_dict* props);
// Whether the properties are of this process's own objects: never listed nor recorded.
bool OfThisProcess(const spa_dict* props);

// A node or client bound for its properties, with its listener; `owner` is the binder's.
struct Bound {
    void* owner = nullptr;
    uint32_t id = 0;
    pw_proxy* proxy = nullptr;
    spa_hook listener{};
};
// Loop lock held. The object's events reach `events` with the Bound as their data.
pw_proxy* BindNode(pw_registry* registry, uint32_t id, Bound& node, const pw_node_events* events);
pw_proxy* BindClient(pw_registry* registry, uint32_t id, Bound& client, const pw_client_events* events);
void Unbind(Bound& bound);

// The connection settings the capture options give.
PipeWireConnection::Options ConnectionOptions(const LinuxCaptureOptions& options);

// The applications with a playback stream or a JACK client with an audio output now, one entry
// each, by name; empty when the daemon cannot be reached. Waits on the daemon (at most the
// options' timeout per step).
std::vector<AudioEndpointInfo> ListPipeWireApplications(const LinuxCaptureOptions& options);
