// Whether PipeWire's daemon can be reached from here, asked without a connection (so without
// libpipewire): a sandbox may let only the pulse socket through.
#pragma once

#include <string>

// Where the daemon's socket named by `remote` (PIPEWIRE_REMOTE's syntax; empty: PipeWire's own
// default) is, looked up as libpipewire does; empty when there is no socket there.
std::string PipeWireSocket(const std::string& remote);
