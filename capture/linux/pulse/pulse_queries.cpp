// The server queries and the record stream the libpulse captures share.
#include "capture/linux/pulse/pulse_queries.h"

namespace {

// Copies the server's answers into reply structs for a waiting thread and opens record streams
// that deliver in short fragments. Each callback fills its reply before it sets done and signals
// the loop, so a waiter that rechecks done after waking finds the answer complete.
constexpr pa_usec_t kFragmentUsec = 10000;

}  // namespace

void OnPulseServerInfo(pa_context*, const pa_server_info* info, void* user) {
    auto* reply = static_cast<PulseServerReply*>(user);
    // A null info means the query failed: ok stays false, whereas a server without a default sink
    // gives ok and an empty name.
    if (info) {
        reply->ok = true;
        reply->defaultSink = info->default_sink_name ? info->default_sink_name : "";
    }
    reply->done = true;
    pa_threaded_mainloop_signal(reply->loop, 0);
}

PulseSinkRecord PulseSinkRecordOf(const pa_sink_info& info) {
    PulseSinkRecord sink;
    sink.name = info.name ? info.name : "";
    sink.description = info.description ? info.description : "";
    sink.monitor = info.monitor_source_name ? info.monitor_source_name : "";
    sink.index = info.index;
    sink.monitorIndex = info.monitor_source;
    sink.sampleSpec = info.sample_spec;
    sink.map = info.channel_map;
    return sink;
}

void OnPulseSinkInfo(pa_context* c, const pa_sink_info* info, int eol, void* user) {
    auto* reply = static_cast<PulseSinkReply*>(user);
    // Neither the end nor an error carries a sink, so info is read only past this branch.
    if (eol != 0) {
        if (eol < 0) reply->error = pa_context_errno(c);
        reply->done = true;
        pa_threaded_mainloop_signal(reply->loop, 0);
        return;
    }
    reply->sinks.push_back(PulseSinkRecordOf(*info));
}

int PulseConnectRecord(pa_stream* stream, const char* source, const pa_sample_spec& sampleSpec,
                       pa_stream_flags_t flags) {
    pa_buffer_attr attr;
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = static_cast<uint32_t>(-1);
    attr.prebuf = static_cast<uint32_t>(-1);
    attr.minreq = static_cast<uint32_t>(-1);
    // For a 48000 Hz stereo float spec, 10 ms is 480 frames of 8 bytes, so 3840 bytes per
    // fragment.
    attr.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(kFragmentUsec, &sampleSpec));
    const auto all = static_cast<pa_stream_flags_t>(flags | PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
    return pa_stream_connect_record(stream, source, &attr, all);
}
