// A JACK program of the tests' own, run on PipeWire's JACK (through pw-jack): one client with an
// output port per argument, each playing its own sine, whose ports are connected and disconnected
// as told on standard input, the way jack_connect and jack_disconnect would.
//   jack_tone_client CLIENT PORT=HZ:PEAK[:held]...
// A held port is silent until told to fall. Prints "ready" once the client runs; then reads one
// command a line and answers "ok" or "error <why>":
//   connect PORT DEST       PORT (one of ours, by its short name) to DEST (a full JACK port name)
//   disconnect PORT DEST
//   fall PORT SECONDS       from the next cycle, PORT's sine falls linearly from its peak to
//                           silence over SECONDS (then it is held)
//   devices                 every audio input port (the devices' playback ports among them), one a
//                           line, then "ok"
// It ends at the end of its input.
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <jack/jack.h>

namespace {

struct Tone {
    jack_port_t* port = nullptr;
    std::string name;
    double hz = 0.0;
    double peak = 0.0;
    bool held = false;
    double phase = 0.0;  // in cycles; the process thread's own
    // A fall asked for: its length in frames (set first), then the frames left of it.
    std::atomic<long> fallFrames{0};
    std::atomic<long> fallLeft{0};
};

struct Client {
    jack_client_t* jack = nullptr;
    std::vector<std::unique_ptr<Tone>> tones;
    double rate = 48000.0;
};

// JACK's process thread.
int Process(jack_nframes_t frames, void* data) {
    auto* client = static_cast<Client*>(data);
    for (auto& t : client->tones) {
        Tone& tone = *t;
        auto* out = static_cast<float*>(jack_port_get_buffer(tone.port, frames));
        const double step = tone.hz / client->rate;
        long left = tone.fallLeft;
        const long before = left, total = tone.fallFrames;
        for (jack_nframes_t i = 0; i < frames; ++i) {
            double gain = tone.held ? 0.0 : 1.0;
            if (left > 0) gain = static_cast<double>(left--) / static_cast<double>(total);
            if (gain == 0.0) tone.phase = 0.0;  // each fall starts at phase 0
            out[i] = static_cast<float>(gain * tone.peak * std::sin(2.0 * M_PI * tone.phase));
            tone.phase += step;
            if (tone.phase >= 1.0) tone.phase -= 1.0;
        }
        if (before > 0) {
            if (left == 0) tone.held = true;
            // A fall asked for meanwhile stays asked for.
            long expected = before;
            tone.fallLeft.compare_exchange_strong(expected, left);
        }
    }
    return 0;
}

bool ParseTone(const std::string& arg, Tone& tone) {
    const auto eq = arg.find('='), colon = arg.find(':');
    if (eq == std::string::npos || colon == std::string::npos || colon < eq || eq == 0) return false;
    tone.name = arg.substr(0, eq);
    tone.hz = std::atof(arg.substr(eq + 1, colon - eq - 1).c_str());
    std::string rest = arg.substr(colon + 1);
    if (const auto held = rest.find(":held"); held != std::string::npos) {
        tone.held = true;
        rest.erase(held);
    }
    tone.peak = std::atof(rest.c_str());
    return tone.hz > 0.0;
}

Tone* Find(Client& client, const std::string& name) {
    for (auto& tone : client.tones)
        if (tone->name == name) return tone.get();
    return nullptr;
}

std::string FullName(const Client& client, const std::string& port) {
    return std::string(jack_get_client_name(client.jack)) + ":" + port;
}

void Answer(int result, const char* step) {
    if (result == 0 || result == EEXIST)
        std::cout << "ok" << std::endl;
    else
        std::cout << "error " << step << " " << result << std::endl;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: jack_tone_client CLIENT PORT=HZ:PEAK...\n");
        return 2;
    }
    Client client;
    for (int i = 2; i < argc; ++i) {
        auto tone = std::make_unique<Tone>();
        if (!ParseTone(argv[i], *tone)) {
            std::fprintf(stderr, "jack_tone_client: '%s' is not PORT=HZ:PEAK[:held]\n", argv[i]);
            return 2;
        }
        client.tones.push_back(std::move(tone));
    }
    jack_status_t status{};
    client.jack = jack_client_open(argv[1], JackNoStartServer, &status);
    if (!client.jack) {
        std::fprintf(stderr, "jack_tone_client: no JACK server (status 0x%x)\n", static_cast<unsigned>(status));
        return 1;
    }
    client.rate = jack_get_sample_rate(client.jack);
    for (auto& tone : client.tones) {
        tone->port = jack_port_register(client.jack, tone->name.c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        if (!tone->port) {
            std::fprintf(stderr, "jack_tone_client: could not register port %s\n", tone->name.c_str());
            return 1;
        }
    }
    jack_set_process_callback(client.jack, &Process, &client);
    if (jack_activate(client.jack) != 0) {
        std::fprintf(stderr, "jack_tone_client: could not activate the client\n");
        return 1;
    }
    std::cout << "ready" << std::endl;

    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream words(line);
        std::string command, port, dest;
        words >> command >> port;
        std::getline(words >> std::ws, dest);
        if (command == "connect") {
            Answer(jack_connect(client.jack, FullName(client, port).c_str(), dest.c_str()), "connect");
        } else if (command == "disconnect") {
            Answer(jack_disconnect(client.jack, FullName(client, port).c_str(), dest.c_str()), "disconnect");
        } else if (command == "fall") {
            Tone* tone = Find(client, port);
            const long frames = static_cast<long>(std::atof(dest.c_str()) * client.rate);
            if (!tone || frames <= 0) {
                std::cout << "error fall" << std::endl;
                continue;
            }
            tone->fallFrames = frames;
            tone->fallLeft = frames;
            std::cout << "ok" << std::endl;
        } else if (command == "devices") {
            // Not only physical ones: PipeWire 1.4 no longer flags a virtual sink's ports physical.
            if (const char** ports = jack_get_ports(client.jack, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput)) {
                for (const char** p = ports; *p; ++p) std::cout << *p << "\n";
                jack_free(ports);
            }
            std::cout << "ok" << std::endl;
        } else {
            std::cout << "error unknown command" << std::endl;
        }
    }
    jack_client_close(client.jack);
    return 0;
}
