// The settings folder and the default save folder on Linux, from the environment and the user's
// user-dirs.dirs.
#include <gtest/gtest.h>

#include "platform/platform.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Adds nothing to TempHome; the derived name gives these tests a suite of their own.
class Folders : public TempHome {};

TEST_F(Folders, SettingsFolderIsUnderXdgConfigHomeAndCreated) {
    const fs::path dir = platform::SettingsDirectory();
    EXPECT_EQ(dir, config() / "Wavepluck");
    EXPECT_TRUE(fs::is_directory(dir));
    // A second call finds the folder already there and must give the same path, not fail.
    EXPECT_EQ(platform::SettingsDirectory(), dir);
}

// An unset, empty or relative XDG_CONFIG_HOME means ~/.config (relative values are invalid).
TEST_F(Folders, SettingsFolderFallsBackToDotConfig) {
    for (const std::optional<std::string>& value :
         {std::optional<std::string>(), std::optional<std::string>(""), std::optional<std::string>("rel/conf")}) {
        // The quotes keep the empty value, shown as "", apart from the unset one in a failure
        // message.
        SCOPED_TRACE(value ? "\"" + *value + "\"" : std::string("unset"));
        configEnv().Set(value);
        const fs::path dir = platform::SettingsDirectory();
        EXPECT_EQ(dir, home() / ".config" / "Wavepluck");
        EXPECT_TRUE(fs::is_directory(dir));
        // A relative value taken at its word would create "rel" in the working directory of the
        // test.
        EXPECT_FALSE(fs::exists("rel"));
        // Without this, the folder made in one round would satisfy the is_directory check of the
        // next.
        fs::remove_all(home() / ".config");
    }
}

TEST_F(Folders, SettingsFolderThatCannotBeCreatedIsStillReturned) {
    WriteFile(root() / "file", "x");
    // A regular file stands where the config home should be, so no folder can be made below it.
    // The path must come back all the same, and the file must stay a file.
    configEnv().Set((root() / "file").string());
    EXPECT_EQ(platform::SettingsDirectory(), root() / "file" / "Wavepluck");
    EXPECT_TRUE(fs::is_regular_file(root() / "file"));
}

// A line that is rejected changes nothing: alone it leaves the default "Music", and after a good
// line it leaves that line's folder. So First then Second gives Second, but Tunes then Broken
// gives Tunes.
TEST_F(Folders, DefaultSaveFolderFollowsUserDirs) {
    const struct {
        const char* name;
        std::string dirsFile;  // nothing written when empty
        fs::path expected;     // relative: under the home folder
    } cases[] = {
        {"NoFile", "", "Music/Wavepluck"},
        {"HomeRelative",
         "# This file is written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
         "XDG_MUSIC_DIR=\"$HOME/Musik\"\nXDG_VIDEOS_DIR=\"$HOME/Videos\"\n",
         "Musik/Wavepluck"},
        {"Absolute", "XDG_MUSIC_DIR=\"/srv/audio/mine\"\n", "/srv/audio/mine/Wavepluck"},
        {"Utf8AndSpaces", "XDG_MUSIC_DIR=\"$HOME/M\xC3\xBAsica y m\xC3\xA1s\"\n",
         "M\xC3\xBAsica y m\xC3\xA1s/Wavepluck"},
        {"EscapedCharacters", "XDG_MUSIC_DIR=\"$HOME/say \\\"hi\\\" \\\\ ok\"\n", "say \"hi\" \\ ok/Wavepluck"},
        {"SpacesAroundTheEqualsSign", "  XDG_MUSIC_DIR = \"$HOME/Tunes\"\n", "Tunes/Wavepluck"},
        {"LaterLineWins", "XDG_MUSIC_DIR=\"$HOME/First\"\nXDG_MUSIC_DIR=\"$HOME/Second\"\n", "Second/Wavepluck"},
        {"HomeItself", "XDG_MUSIC_DIR=\"$HOME\"\n", "Wavepluck"},
        {"TrailingSlash", "XDG_MUSIC_DIR=\"$HOME/Tunes/\"\n", "Tunes/Wavepluck"},
        {"CommentedOut", "#XDG_MUSIC_DIR=\"$HOME/Nope\"\n", "Music/Wavepluck"},
        {"OtherVariableWithSamePrefix", "XDG_MUSIC_DIRS=\"$HOME/Nope\"\n", "Music/Wavepluck"},
        {"UnsupportedRelativeForm", "XDG_MUSIC_DIR=\"Tunes\"\n", "Music/Wavepluck"},
        {"OtherVariableInValue", "XDG_MUSIC_DIR=\"$HOMEX/Tunes\"\n", "Music/Wavepluck"},
        {"UnquotedValue", "XDG_MUSIC_DIR=$HOME/Tunes\n", "Music/Wavepluck"},
        {"MissingClosingQuote", "XDG_MUSIC_DIR=\"$HOME/Tunes\n", "Music/Wavepluck"},
        {"BadLineKeepsEarlierGoodOne", "XDG_MUSIC_DIR=\"$HOME/Tunes\"\nXDG_MUSIC_DIR=Broken\n", "Tunes/Wavepluck"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the file of the previous case, so that "NoFile" and later cases start clean.
        // Removing a file that is not there is no error.
        fs::remove(config() / "user-dirs.dirs");
        if (!c.dirsFile.empty()) WriteFile(config() / "user-dirs.dirs", c.dirsFile);
        const fs::path expected = c.expected.is_absolute() ? c.expected : home() / c.expected;
        const fs::path dir = platform::DefaultSaveDirectory();
        EXPECT_EQ(dir, expected);
        // Asking for the save folder only works out its path; unlike the settings folder, it is
        // not created.
        EXPECT_FALSE(fs::exists(dir));
    }
}

// user-dirs.dirs lives in the config home, which falls back to ~/.config like the settings folder.
TEST_F(Folders, UserDirsIsReadFromDotConfigWithoutXdgConfigHome) {
    configEnv().Set(std::nullopt);
    WriteFile(home() / ".config" / "user-dirs.dirs", "XDG_MUSIC_DIR=\"$HOME/Tunes\"\n");
    // A decoy in the folder the variable named before: reading it would give "Wrong" instead of
    // "Tunes".
    WriteFile(config() / "user-dirs.dirs", "XDG_MUSIC_DIR=\"$HOME/Wrong\"\n");
    EXPECT_EQ(platform::DefaultSaveDirectory(), home() / "Tunes" / "Wavepluck");
}

TEST_F(Folders, WithoutHomeThePasswordDatabaseIsUsed) {
    // XDG_CONFIG_HOME still points into the temporary folder, so the account's own user-dirs.dirs
    // cannot change the "Music" expected below.
    ScopedEnv noHome("HOME", std::nullopt);
    const fs::path dir = platform::DefaultSaveDirectory();
    // The home folder found this way depends on the account running the test, so only the shape of
    // the path is checked.
    EXPECT_TRUE(dir.is_absolute()) << dir;
    EXPECT_EQ(dir.filename(), "Wavepluck");
    EXPECT_EQ(dir.parent_path().filename(), "Music");
}

}  // namespace
