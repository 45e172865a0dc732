// PipeWire's pulse server calls itself "PulseAudio (on PipeWire x.y.z)", so the name the pulse
// server gives settles which server runs. The PipeWire socket alone would not do: desktops that
// keep PulseAudio for sound often run PipeWire for screen sharing beside it.
#include "capture/linux/sound_server_probe.h"

#include "capture/linux/pulse/pulse_server_name.h"

std::optional<SoundServer> ProbeSoundServer(const LinuxCaptureOptions& options, std::string& error) {
    const std::optional<std::string> name = PulseServerName(options, error);
    if (!name) return std::nullopt;
    return name->find("PipeWire") != std::string::npos ? SoundServer::PipeWire : SoundServer::PulseAudio;
}
