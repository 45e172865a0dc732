// The daemon's socket found the way libpipewire finds it, from the same variables, so that the
// answer matches what a connection would reach.
#include "capture/linux/pipewire/pipewire_socket.h"

#include <cstdlib>
#include <sys/stat.h>

std::string PipeWireSocket(const std::string& remote) {
    const char* fromEnv = std::getenv("PIPEWIRE_REMOTE");
    std::string name = !remote.empty() ? remote : fromEnv && *fromEnv ? fromEnv : "pipewire-0";
    if (name.front() != '/') {
        const char* dir = nullptr;
        for (const char* variable : {"PIPEWIRE_RUNTIME_DIR", "XDG_RUNTIME_DIR", "USERPROFILE"}) {
            dir = std::getenv(variable);
            if (dir && *dir) break;
        }
        if (!dir || !*dir) return "";
        name = std::string(dir) + "/" + name;
    }
    struct stat info {};
    return stat(name.c_str(), &info) == 0 && S_ISSOCK(info.st_mode) ? name : "";
}
