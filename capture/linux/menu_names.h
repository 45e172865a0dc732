// The names programs' menu entries (freedesktop .desktop files) give them, by the binary each
// entry runs: the name a program is known by where its sound streams give none of their own (a
// program that plays through the ALSA library, which names every program "ALSA plug-in [...]").
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

class MenuNames {
public:
    // The entries installed for this user: $XDG_DATA_HOME/applications, then each of
    // $XDG_DATA_DIRS (by default /usr/local/share and /usr/share). Read once, on the first call
    // (any thread; the capture starts read it before their loop threads need it).
    static const MenuNames& Installed();
    // The entries under each `<dir>/applications`, the first folder's entry of one file name winning.
    static MenuNames Load(const std::vector<std::filesystem::path>& dataDirs);

    // The name of the entry that runs `binary` (a file name, as the sound server reports it);
    // empty when none does, or when entries of several names run it (flatpak, a shell).
    std::string For(const std::string& binary) const;

private:
    std::map<std::string, std::string> names_;  // by binary; empty for a binary of several names
};

// The installed entries' name for `binary` (a MenuNameOf for StreamOwnerOf).
inline std::string MenuName(const std::string& binary) { return MenuNames::Installed().For(binary); }
