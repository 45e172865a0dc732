// What both libpulse captures ask the server for: the default sink and the sinks, gathered for a
// caller that waits with PulseConnection::Finish, and the record stream they open on a monitor.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <pulse/pulseaudio.h>

struct PulseServerReply {
    pa_threaded_mainloop* loop = nullptr;
    bool done = false;
    bool ok = false;
    std::string defaultSink;
};
// Main-loop thread: the answer of pa_context_get_server_info, `user` a PulseServerReply.
void OnPulseServerInfo(pa_context*, const pa_server_info* info, void* user);

struct PulseSinkRecord {
    std::string name;
    std::string description;
    std::string monitor;
    uint32_t index = PA_INVALID_INDEX;
    uint32_t monitorIndex = PA_INVALID_INDEX;
    pa_sample_spec sampleSpec{};
    pa_channel_map map{};
};
PulseSinkRecord PulseSinkRecordOf(const pa_sink_info& info);

struct PulseSinkReply {
    pa_threaded_mainloop* loop = nullptr;
    bool done = false;
    int error = 0;  // libpulse error code when the query failed (PA_ERR_NOENTITY: no such sink)
    std::vector<PulseSinkRecord> sinks;
};
// Main-loop thread: one call per sink, then one with eol set; `user` a PulseSinkReply.
void OnPulseSinkInfo(pa_context* c, const pa_sink_info* info, int eol, void* user);

// Connects a record stream of `sampleSpec` to `source` with ~10 ms reads (left alone the server
// hands a monitor's data over in blocks of about 2 s), never moved to another device (a removed sink
// fails the stream, "Entity killed"), plus `flags`. pa_stream_connect_record's result.
int PulseConnectRecord(pa_stream* stream, const char* source, const pa_sample_spec& sampleSpec,
                       pa_stream_flags_t flags = PA_STREAM_NOFLAGS);
