// The names of programs' menu entries, by the binary each runs, from folders of .desktop files as
// they are installed: an entry in the user's folder hides the system's of the same file, helper
// and hidden entries do not count, and a binary several programs run (flatpak, a shell) names none.
#include "capture/linux/menu_names.h"

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace {

void Write(const std::filesystem::path& dataDir, const std::string& file, const std::string& text) {
    std::filesystem::create_directories(dataDir / "applications");
    std::ofstream(dataDir / "applications" / file) << text;
}

TEST(MenuNames, NameEachBinaryByTheEntryThatRunsIt) {
    TempDir user, system;
    Write(system.path(), "org.audacityteam.Audacity.desktop",
          "[Desktop Entry]\nType=Application\nName=Audacity\nName[de]=Audacity DE\nExec=env UBUNTU_MENUPROXY=0 "
          "audacity %F\n[Desktop Action New]\nName=New project\nExec=other\n");
    Write(system.path(), "ardour.desktop",
          "[Desktop Entry]\nType=Application\nName=Ardour 7\nExec=\"/usr/lib/ardour7/ardour-7.3.0~ds0\"\n");
    Write(system.path(), "carla.desktop", "[Desktop Entry]\nType=Application\nName=Carla\nTryExec=carla\nExec=python3 /usr/share/carla/carla\n");
    Write(system.path(), "a.flatpak.desktop", "[Desktop Entry]\nType=Application\nName=One\nExec=/usr/bin/flatpak run a\n");
    Write(system.path(), "b.flatpak.desktop", "[Desktop Entry]\nType=Application\nName=Two\nExec=/usr/bin/flatpak run b\n");
    Write(system.path(), "helper.desktop", "[Desktop Entry]\nType=Application\nName=Helper\nNoDisplay=true\nExec=mixer\n");
    Write(system.path(), "hidden.desktop", "[Desktop Entry]\nType=Application\nName=Gone\nHidden=true\nExec=gone\n");
    Write(system.path(), "link.desktop", "[Desktop Entry]\nType=Link\nName=Site\nExec=site\n");
    Write(system.path(), "vlc.desktop", "[Desktop Entry]\nType=Application\nName=VLC media player\nExec=/usr/bin/vlc --started-from-file %U\n");
    Write(user.path(), "vlc.desktop", "[Desktop Entry]\nType=Application\nName=My VLC\nExec=vlc\n");
    const MenuNames names = MenuNames::Load({user.path(), system.path(), system.path() / "missing"});

    struct Case {
        const char* binary;
        const char* name;
    };
    const Case cases[] = {
        {"audacity", "Audacity"},       // past env and its setting, the unlocalised name, not an action's
        {"ardour-7.3.0~ds0", "Ardour 7"},  // a quoted path
        {"carla", "Carla"},             // by its TryExec
        {"python3", ""},                // not by the interpreter its Exec runs
        {"flatpak", ""},                // two programs run it
        {"mixer", ""},                  // kept out of menus
        {"gone", ""},                   // hidden
        {"site", ""},                   // not an application
        {"vlc", "My VLC"},              // the user's entry over the system's
        {"pacat", ""},                  // no entry
    };
    for (const Case& c : cases) EXPECT_EQ(names.For(c.binary), c.name) << c.binary;
}

}  // namespace
