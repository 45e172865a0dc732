// A native PipeWire playback stream of the tests' own, made the way GStreamer's pipewiresink makes
// one: the stream's node carries no application properties (only its client does, from
// libpipewire's defaults). It plays a stereo sine to a sink for a while and ends.
//   pw_tone_stream SINK HZ PEAK SECONDS
// SINK is a sink's node name; the session manager links the stream to it.
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>

namespace {

struct Player {
    pw_main_loop* loop = nullptr;
    pw_stream* stream = nullptr;
    double hz = 440.0;
    double peak = 0.5;
    double phase = 0.0;  // in cycles
    long framesLeft = 0;
    bool ended = false;
};

// PipeWire's data thread (here the main loop's: no RT_PROCESS flag).
void OnProcess(void* data) {
    auto* player = static_cast<Player*>(data);
    pw_buffer* buffer = pw_stream_dequeue_buffer(player->stream);
    if (!buffer) return;
    spa_data& d = buffer->buffer->datas[0];
    auto* out = static_cast<float*>(d.data);
    if (!out) return;
    const uint32_t stride = 2 * sizeof(float);
    uint32_t frames = d.maxsize / stride;
    if (buffer->requested > 0 && buffer->requested < frames) frames = static_cast<uint32_t>(buffer->requested);
    const double step = player->hz / 48000.0;
    for (uint32_t i = 0; i < frames; ++i) {
        const float v = player->framesLeft > 0 ? static_cast<float>(player->peak * std::sin(2.0 * M_PI * player->phase)) : 0.0f;
        out[2 * i] = out[2 * i + 1] = v;
        player->phase += step;
        if (player->phase >= 1.0) player->phase -= 1.0;
        if (player->framesLeft > 0) --player->framesLeft;
    }
    d.chunk->offset = 0;
    d.chunk->stride = stride;
    d.chunk->size = frames * stride;
    pw_stream_queue_buffer(player->stream, buffer);
    if (player->framesLeft == 0 && !player->ended) {
        player->ended = true;
        pw_main_loop_quit(player->loop);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: pw_tone_stream SINK HZ PEAK SECONDS\n");
        return 2;
    }
    pw_init(&argc, &argv);
    Player player;
    player.hz = std::atof(argv[2]);
    player.peak = std::atof(argv[3]);
    player.framesLeft = static_cast<long>(std::atof(argv[4]) * 48000.0);
    player.loop = pw_main_loop_new(nullptr);
    // What pipewiresink puts on its stream: media keys and the target, no application.* keys.
    pw_properties* props = pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Playback",
                                             PW_KEY_MEDIA_ROLE, "Music", "target.object", argv[1], nullptr);
    static const pw_stream_events kEvents = [] {
        pw_stream_events events{};
        events.version = PW_VERSION_STREAM_EVENTS;
        events.process = &OnProcess;
        return events;
    }();
    player.stream = pw_stream_new_simple(pw_main_loop_get_loop(player.loop), "pw_tone_stream", props, &kEvents, &player);
    spa_audio_info_raw info{};
    info.format = SPA_AUDIO_FORMAT_F32;
    info.rate = 48000;
    info.channels = 2;
    info.position[0] = SPA_AUDIO_CHANNEL_FL;
    info.position[1] = SPA_AUDIO_CHANNEL_FR;
    uint8_t buffer[512];
    spa_pod_builder builder{};
    spa_pod_builder_init(&builder, buffer, sizeof buffer);
    const spa_pod* params[] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info)};
    const auto flags = static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS);
    if (pw_stream_connect(player.stream, PW_DIRECTION_OUTPUT, PW_ID_ANY, flags, params, 1) < 0) {
        std::fprintf(stderr, "pw_tone_stream: could not connect the stream\n");
        return 1;
    }
    pw_main_loop_run(player.loop);
    pw_stream_destroy(player.stream);
    pw_main_loop_destroy(player.loop);
    pw_deinit();
    return 0;
}
