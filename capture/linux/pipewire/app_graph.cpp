// The application source's view of PipeWire's graph: tables by id, each port knowing its node and,
// for a program's output, its links to devices, so that every event touches only what it concerns.
#include "capture/linux/pipewire/app_graph.h"

#include <algorithm>

namespace {

constexpr uint32_t kNone = 0xffffffffu;

}  // namespace

// Matches exact names only: any other channel, such as "FC" or an empty one, gives 0, so a
// stream's port or a device's port of that channel adds nothing in Feeds.
unsigned AppGraph::InputsFor(std::string_view channel) {
    if (channel == "FL" || channel == "AUX0") return kLeft;
    if (channel == "FR" || channel == "AUX1") return kRight;
    if (channel == "MONO") return kLeft | kRight;
    return 0;
}

void AppGraph::AddNode(uint32_t id, Kind kind) {
    Remove(id);  // an id the registry gives again is a new object
    nodes_[id].kind = kind;
}

// An input port is not reported as changed: it has no links yet, so no output's Feeds can depend
// on it.
void AppGraph::AddPort(uint32_t id, uint32_t node, bool output, std::string_view channel, bool audio) {
    const auto owner = nodes_.find(node);
    if (owner == nodes_.end()) return;
    Remove(id);
    Port& port = ports_[id];
    port.node = node;
    port.output = output;
    port.audio = audio;
    port.inputs = InputsFor(channel);
    owner->second.ports.push_back(id);
    if (output) Changed(id);
}

void AppGraph::AddLink(uint32_t id, uint32_t outPort, uint32_t inPort) {
    const auto out = ports_.find(outPort), in = ports_.find(inPort);
    if (out == ports_.end() || in == ports_.end() || !out->second.output || in->second.output) return;
    // A stream's own links are dropped here because Feeds goes by its channels. Both nodes exist
    // for these lookups, since Remove takes a node's ports out before the node itself.
    if (nodes_[out->second.node].kind != Kind::Program || nodes_[in->second.node].kind != Kind::Device) return;
    Remove(id);
    links_[id] = {outPort, inPort};
    out->second.links.push_back(id);
    Changed(outPort);
}

void AppGraph::Remove(uint32_t id) {
    if (const auto node = nodes_.find(id); node != nodes_.end()) {
        // Its ports normally go first; any left go with it.
        const std::vector<uint32_t> ports = node->second.ports;
        // Walks the copy, because RemovePort erases each id from the node's own list.
        for (uint32_t port : ports) RemovePort(port);
        nodes_.erase(node);
        return;
    }
    if (ports_.count(id)) {
        RemovePort(id);
        return;
    }
    RemoveLink(id);
}

void AppGraph::RemovePort(uint32_t id) {
    const auto port = ports_.find(id);
    if (port == ports_.end()) return;
    // Links to it (a device's playback port) or from it go first.
    std::vector<uint32_t> gone = port->second.links;
    // Only outputs keep a list of their links, so those that end at an input port are found by
    // scanning the whole table.
    if (!port->second.output)
        for (const auto& [link, ends] : links_)
            if (ends.in == id) gone.push_back(link);
    // Links must go before the port: Feeds looks up both a link and its input port with at(),
    // which throws on a missing id.
    for (uint32_t link : gone) RemoveLink(link);
    Node& node = nodes_[port->second.node];
    node.ports.erase(std::remove(node.ports.begin(), node.ports.end(), id), node.ports.end());
    if (port->second.output) Changed(id);
    ports_.erase(id);
}

void AppGraph::RemoveLink(uint32_t id) {
    const auto link = links_.find(id);
    if (link == links_.end()) return;
    if (const auto out = ports_.find(link->second.out); out != ports_.end()) {
        std::vector<uint32_t>& links = out->second.links;
        links.erase(std::remove(links.begin(), links.end(), id), links.end());
        // The output stays but may feed less: one linked to left and right (3) that loses its
        // right link now feeds 1.
        Changed(link->second.out);
    }
    links_.erase(link);
}

// An unchanged answer reports nothing, so deciding a node again on every property update causes no
// relinking.
void AppGraph::SetRecorded(uint32_t id, bool recorded) {
    const auto node = nodes_.find(id);
    if (node == nodes_.end() || node->second.recorded == recorded) return;
    node->second.recorded = recorded;
    for (uint32_t port : node->second.ports)
        if (ports_[port].output) Changed(port);
}

unsigned AppGraph::Feeds(uint32_t id) const {
    const auto port = ports_.find(id);
    if (port == ports_.end() || !port->second.output) return 0;
    const Node& node = nodes_.at(port->second.node);
    if (!node.recorded) return 0;
    if (node.kind == Kind::Stream) return port->second.inputs;
    if (node.kind != Kind::Program) return 0;
    // Links combine as a mask: one to FL and one to FR give 1 | 2 = 3, while two to FL still give
    // 1.
    unsigned inputs = 0;
    for (uint32_t link : port->second.links) inputs |= ports_.at(links_.at(link).in).inputs;
    return inputs;
}

bool AppGraph::ProgramOutput(uint32_t id) const {
    const auto port = ports_.find(id);
    if (port == ports_.end() || !port->second.output || !port->second.audio) return false;
    const Node& node = nodes_.at(port->second.node);
    return node.recorded && node.kind == Kind::Program;
}

uint32_t AppGraph::NodeOf(uint32_t id) const {
    const auto port = ports_.find(id);
    return port == ports_.end() ? kNone : port->second.node;
}

// The swap empties the list for the next round. One event can report a port several times: 7, 5, 7
// comes back as 5, 7.
std::vector<uint32_t> AppGraph::TakeChanged() {
    std::vector<uint32_t> changed;
    changed.swap(changed_);
    std::sort(changed.begin(), changed.end());
    changed.erase(std::unique(changed.begin(), changed.end()), changed.end());
    return changed;
}

// Goes by the present state, not the change list: changes taken before the capture knew its own
// input ports made no links, and this finds those outputs again.
std::vector<uint32_t> AppGraph::Feeding() const {
    std::vector<uint32_t> feeding;
    for (const auto& [id, port] : ports_)
        if (Feeds(id) != 0 || ProgramOutput(id)) feeding.push_back(id);
    return feeding;
}
