// Starting with the session: the autostart entry the desktop runs at login, written and removed
// in the user's configuration folder, and what happens when that folder cannot be written.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/linux/autostart.h"
#include "platform/platform.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

class Autostart : public TempHome {
protected:
    static std::string Entry(const std::string& exec) {
        return "[Desktop Entry]\n"
               "Type=Application\n"
               "Name=Wavepluck\n"
               "Exec=" + exec + "\n"
               "X-GNOME-Autostart-enabled=true\n";
    }
};

// On: the entry starts this very program in the background, in $XDG_CONFIG_HOME/autostart, or in
// ~/.config/autostart without it; an entry already there is replaced. Off: it is gone again.
TEST_F(Autostart, OnWritesTheEntryWithItsKeysAndOffRemovesIt) {
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const fs::path file = config() / "autostart" / "wavepluck.desktop";
    EXPECT_EQ(platform_linux::AutostartFile(), file);
    WriteFile(file, "[Desktop Entry]\nExec=something else\n");

    std::string error;
    ASSERT_TRUE(platform::SetStartAtLogin(true, error)) << error;
    EXPECT_EQ(ReadFile(file), Entry(self + " --background"));
    EXPECT_EQ(FilesIn(file.parent_path()).size(), 1u) << "a temporary file was left behind";

    ASSERT_TRUE(platform::SetStartAtLogin(false, error)) << error;
    EXPECT_FALSE(fs::exists(file));
    EXPECT_TRUE(platform::SetStartAtLogin(false, error)) << "nothing to remove is no failure";

    configEnv().Set(std::nullopt);
    ASSERT_TRUE(platform::SetStartAtLogin(true, error)) << error;
    EXPECT_EQ(ReadFile(home() / ".config" / "autostart" / "wavepluck.desktop"), Entry(self + " --background"));
}

// The program's path in the Exec line, by the desktop entry rules: quoted when it holds a reserved
// character (", `, $ and \ escaped inside), % doubled, and the value's own backslashes escaped.
TEST_F(Autostart, ExecNamesAnyPathTheWayTheDesktopEntryRulesSay) {
    struct Case {
        const char* path;
        const char* exec;
    };
    const Case cases[] = {
        {"/usr/bin/wavepluck", "/usr/bin/wavepluck --background"},
        {"/home/ann/my builds/wavepluck", "\"/home/ann/my builds/wavepluck\" --background"},
        {"/opt/a\"b$c`d/wavepluck", "\"/opt/a\\\\\"b\\\\$c\\\\`d/wavepluck\" --background"},
        {"/opt/back\\slash/wavepluck", "\"/opt/back\\\\\\\\slash/wavepluck\" --background"},
        {"/opt/100%/wavepluck", "/opt/100%%/wavepluck --background"},
        {"/opt/m\xC3\xBAsica/wavepluck", "/opt/m\xC3\xBAsica/wavepluck --background"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const auto entry = platform_linux::AutostartEntry(c.path);
        ASSERT_TRUE(entry.has_value());
        EXPECT_EQ(*entry, Entry(c.exec));
    }
    EXPECT_FALSE(platform_linux::AutostartEntry("/opt/two\nlines/wavepluck").has_value());
}

// A folder that cannot be written: the system's reason, and no entry.
TEST_F(Autostart, AFolderThatCannotBeWrittenGivesTheSystemsReason) {
    WriteFile(config() / "autostart", "a file where the folder would be");
    std::string error;
    EXPECT_FALSE(platform::SetStartAtLogin(true, error));
    EXPECT_NE(error.find((config() / "autostart").string()), std::string::npos) << error;
    EXPECT_TRUE(error.find("File exists") != std::string::npos || error.find("Not a directory") != std::string::npos)
        << error;
    EXPECT_EQ(ReadFile(config() / "autostart"), "a file where the folder would be");
}

}  // namespace
