// settings.json: reading that never fails, the exact written text, and a save that keeps the
// previous file when writing goes wrong.
#include "settings/settings.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

struct Expected {
    std::string saveFolder;
    std::string deviceId;
    int32_t bufferSeconds;
    bool alwaysOnTop;
};

void ExpectSettings(const Settings& s, const Expected& e) {
    EXPECT_EQ(s.saveFolder, fs::path(e.saveFolder));
    EXPECT_EQ(s.deviceId, e.deviceId);
    EXPECT_EQ(s.bufferSeconds, e.bufferSeconds);
    EXPECT_EQ(s.alwaysOnTop, e.alwaysOnTop);
}

// ---- Reading a stream ----------------------------------------------------------------------

struct ReadCase {
    const char* name;
    std::string text;
    Expected expected;
};

const Expected kDefaults = {"/default/save", "", 120, false};

Settings Defaults() {
    Settings d;
    d.saveFolder = kDefaults.saveFolder;
    return d;
}

TEST(SettingsRead, AppliesReadingRules) {
    const ReadCase cases[] = {
        {"AllMembers",
         R"({"saveFolder": "/music/takes", "deviceId": "sink.a", "bufferSeconds": 8, "alwaysOnTop": true})",
         {"/music/takes", "sink.a", 8, true}},
        {"KeyOrderInFileDoesNotMatter",
         R"({"alwaysOnTop": true, "bufferSeconds": 3, "deviceId": "d", "saveFolder": "/s"})",
         {"/s", "d", 3, true}},
        {"EmptyObjectKeepsDefaults", "{}", kDefaults},
        {"MissingMembersKeepTheirDefaults", R"({"alwaysOnTop": true})", {"/default/save", "", 120, true}},
        {"UnknownMembersAreIgnored", R"({"volume": [1, {"x": null}], "deviceId": "d"})",
         {"/default/save", "d", 120, false}},
        {"WhiteSpaceAroundTheValue", " \n\t{\"deviceId\": \"d\"}\r\n  ", {"/default/save", "d", 120, false}},
        {"UnicodeIsKeptAsUtf8", R"({"saveFolder": "/home/j\u00fcrgen/M\u00fasica \u266a", "deviceId": "Ausgang ♪"})",
         {"/home/j\xC3\xBCrgen/M\xC3\xBAsica \xE2\x99\xAA", "Ausgang \xE2\x99\xAA", 120, false}},
        {"EmptySaveFolderIsReadAsEmpty", R"({"saveFolder": "", "deviceId": "d"})", {"", "d", 120, false}},

        // The first wrong type ends the reading; members before it are kept.
        {"SaveFolderNotAStringKeepsEverythingDefault",
         R"({"saveFolder": 5, "deviceId": "d", "bufferSeconds": 8, "alwaysOnTop": true})", kDefaults},
        {"DeviceIdNullKeepsOnlySaveFolder",
         R"({"saveFolder": "/s", "deviceId": null, "bufferSeconds": 8, "alwaysOnTop": true})",
         {"/s", "", 120, false}},
        {"BufferSecondsStringKeepsFolderAndDevice",
         R"({"saveFolder": "/s", "deviceId": "d", "bufferSeconds": "8", "alwaysOnTop": true})",
         {"/s", "d", 120, false}},
        {"BufferSecondsArrayStopsReading", R"({"bufferSeconds": [8], "alwaysOnTop": true})", kDefaults},
        {"AlwaysOnTopNumberIsFalse",
         R"({"saveFolder": "/s", "deviceId": "d", "bufferSeconds": 9, "alwaysOnTop": 1})",
         {"/s", "d", 9, false}},
        {"AlwaysOnTopStringIsFalse", R"({"alwaysOnTop": "true"})", kDefaults},

        // Anything but one object keeps all defaults.
        {"EmptyText", "", kDefaults},
        {"OnlyWhiteSpace", "  \n", kDefaults},
        {"TopLevelArray", R"([{"deviceId": "d"}])", kDefaults},
        {"TopLevelNull", "null", kDefaults},
        {"TopLevelString", R"("{\"deviceId\": \"d\"}")", kDefaults},
        {"TopLevelNumber", "7", kDefaults},
        {"TrailingGarbage", R"({"deviceId": "d", "bufferSeconds": 8} x)", kDefaults},
        {"SecondValueAfterTheObject", R"({"deviceId": "d"}{})", kDefaults},
        {"TrailingComma", R"({"deviceId": "d",})", kDefaults},
        {"CommentsAreNotJson", "// mine\n{\"deviceId\": \"d\"}", kDefaults},
        {"Truncated", R"({"deviceId": "d", "bufferSec)", kDefaults},
        {"InvalidUtf8InAString", "{\"deviceId\": \"\xFF\xFE\"}", kDefaults},
        {"NumberTooLargeForADouble", R"({"deviceId": "d", "bufferSeconds": 1e400})", kDefaults},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::istringstream in(c.text);
        ExpectSettings(settings_detail::Read(in, Defaults()), c.expected);
    }
}

// ---- Loading the file ----------------------------------------------------------------------

class SettingsFile : public TempHome {
protected:
    fs::path File() const { return config() / "Wavepluck" / "settings.json"; }
    fs::path DefaultSave() const { return home() / "Music" / "Wavepluck"; }
};

TEST_F(SettingsFile, NoFileLoadsDefaultsWithTheDefaultSaveFolder) {
    const Settings s = Settings::Load();
    EXPECT_EQ(s.saveFolder, platform::DefaultSaveDirectory());
    ExpectSettings(s, {DefaultSave().string(), "", 120, false});
}

TEST_F(SettingsFile, UnusableFilesLoadDefaults) {
    const char* texts[] = {"", "null", "[1, 2]", "{\"deviceId\": \"d\"} trailing", "\xEF\xBB"};
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        WriteFile(File(), text);
        ExpectSettings(Settings::Load(), {DefaultSave().string(), "", 120, false});
    }
}

TEST_F(SettingsFile, EmptySaveFolderBecomesTheDefaultSaveFolder) {
    WriteFile(File(), R"({"saveFolder": "", "deviceId": "d", "bufferSeconds": 4})");
    ExpectSettings(Settings::Load(), {DefaultSave().string(), "d", 4, false});
}

// Every accepted form of the buffer length, narrowed without wrapping and clamped to 2…3600. The
// trailing "alwaysOnTop" shows whether the value was accepted (reading went on) or rejected.
TEST_F(SettingsFile, BufferSecondsIsConvertedAndClamped) {
    const struct {
        const char* json;
        int32_t seconds;
        bool accepted;
    } cases[] = {
        {"1", 2, true},
        {"2", 2, true},
        {"10", 10, true},
        {"60", 60, true},
        {"3600", 3600, true},
        {"3601", 3600, true},
        {"-3", 2, true},
        {"0", 2, true},
        {"7.9", 7, true},
        {"10.999", 10, true},
        {"1.9", 2, true},
        {"-0.5", 2, true},
        {"3e0", 3, true},
        {"true", 2, true},
        {"false", 2, true},
        {"1e300", 3600, true},
        {"-1e300", 2, true},
        {"4294967298", 3600, true},            // would wrap to 2 as a 32-bit integer
        {"4294967304", 3600, true},            // would wrap to 8
        {"2147483648", 3600, true},
        {"-2147483649", 2, true},
        {"18446744073709551615", 3600, true},  // largest unsigned
        {"-9223372036854775808", 2, true},   // smallest signed
        {"1e20", 3600, true},                  // beyond 64 bits: read as floating point
        {"\"8\"", 120, false},
        {"null", 120, false},
        {"{}", 120, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        WriteFile(File(), std::string(R"({"deviceId": "d", "bufferSeconds": )") + c.json +
                              R"(, "alwaysOnTop": true})");
        const Settings s = Settings::Load();
        EXPECT_EQ(s.bufferSeconds, c.seconds);
        EXPECT_EQ(s.deviceId, "d");
        EXPECT_EQ(s.alwaysOnTop, c.accepted);
    }
}

// ---- Saving --------------------------------------------------------------------------------

Settings Sample() {
    Settings s;
    s.saveFolder = "/home/j\xC3\xBCrgen/M\xC3\xBAsica \xE2\x99\xAA";
    s.deviceId = "alsa_output.\"usb\"\\1\n\x01";
    s.bufferSeconds = 7;
    s.alwaysOnTop = true;
    s.grabSeconds = 3;
    s.grabShortcut = "Super+F9";
    s.startAtLogin = true;
    s.viewSeconds = 0.25;
    s.snapToZeroCrossings = true;
    s.fileOptions = {kelp_audio::FileFormat::Flac24, 20, true};
    return s;
}

constexpr const char* kSampleText =
    "{\n"
    "  \"alwaysOnTop\": true,\n"
    "  \"bufferSeconds\": 7,\n"
    "  \"deviceId\": \"alsa_output.\\\"usb\\\"\\\\1\\n\\u0001\",\n"
    "  \"fadeMs\": 20,\n"
    "  \"fileFormat\": \"flac24\",\n"
    "  \"grabSeconds\": 3,\n"
    "  \"grabShortcut\": \"Super+F9\",\n"
    "  \"normalize\": true,\n"
    "  \"saveFolder\": \"/home/j\xC3\xBCrgen/M\xC3\xBAsica \xE2\x99\xAA\",\n"
    "  \"snapToZeroCrossings\": true,\n"
    "  \"startAtLogin\": true,\n"
    "  \"viewSeconds\": 0.25\n"
    "}";

TEST_F(SettingsFile, WritesSortedIndentedRawUtf8WithoutFinalNewline) {
    // A longer old file must not leave a tail behind the new text.
    WriteFile(File(), std::string(500, ' ') + "{}");
    Sample().Save();
    EXPECT_EQ(ReadFile(File()), kSampleText);
    EXPECT_EQ(settings_detail::Serialize(Sample()), kSampleText);
}

// What a grab from outside the window takes: read like the buffer length, after the other
// members, and held to 1 ... 3600 s.
TEST_F(SettingsFile, GrabSecondsIsReadLastAndClampedToOneToAnHour) {
    struct Case {
        const char* json;
        int32_t grabSeconds;
        bool alwaysOnTop;
    };
    const Case cases[] = {
        {R"({"alwaysOnTop": true, "grabSeconds": 3})", 3, true},
        {R"({"grabSeconds": 0})", 1, false},
        {R"({"grabSeconds": -7})", 1, false},
        {R"({"grabSeconds": 1e300})", 3600, false},
        {R"({"grabSeconds": 900})", 900, false},
        {R"({"grabSeconds": 2.9})", 2, false},
        {R"({"grabSeconds": "3", "alwaysOnTop": true})", 5, true},
        {R"({"alwaysOnTop": "yes", "grabSeconds": 3})", 5, false},
        {"{}", 5, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        WriteFile(File(), c.json);
        const Settings s = Settings::Load();
        EXPECT_EQ(s.grabSeconds, c.grabSeconds);
        EXPECT_EQ(s.alwaysOnTop, c.alwaysOnTop);
    }
}

// The grab shortcut is read last: text as written, "" turns it off, another type ends the reading.
TEST_F(SettingsFile, GrabShortcutIsReadAsWrittenAndDefaultsToCtrlAltG) {
    struct Case {
        const char* json;
        const char* shortcut;
        int32_t grabSeconds;
    };
    const Case cases[] = {
        {"{}", "Ctrl+Alt+G", 5},
        {R"({"grabSeconds": 2, "grabShortcut": "Super+F9"})", "Super+F9", 2},
        {R"({"grabShortcut": ""})", "", 5},
        {R"({"grabSeconds": 3, "grabShortcut": 7})", "Ctrl+Alt+G", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        WriteFile(File(), c.json);
        const Settings s = Settings::Load();
        EXPECT_EQ(s.grabShortcut, c.shortcut);
        EXPECT_EQ(s.grabSeconds, c.grabSeconds);
    }
}

// The live view's length is any number of seconds down to a millisecond, up to the longest
// history; snapping to zero crossings is a boolean, off unless said. Either read after the rest.
TEST_F(SettingsFile, ViewSecondsAndSnappingAreReadAfterTheRest) {
    struct Case {
        const char* json;
        double viewSeconds;
        bool snap;
    };
    const Case cases[] = {
        {"{}", 10.0, false},
        {R"({"viewSeconds": 0.25, "snapToZeroCrossings": true})", 0.25, true},
        {R"({"viewSeconds": 0})", 0.001, false},
        {R"({"viewSeconds": -4})", 0.001, false},
        {R"({"viewSeconds": 1e9})", 3600.0, false},
        {R"({"viewSeconds": "5", "snapToZeroCrossings": true})", 10.0, false},
        {R"({"snapToZeroCrossings": 1})", 10.0, false},
        {R"({"grabShortcut": 7, "viewSeconds": 2})", 10.0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        WriteFile(File(), c.json);
        const Settings s = Settings::Load();
        EXPECT_DOUBLE_EQ(s.viewSeconds, c.viewSeconds);
        EXPECT_EQ(s.snapToZeroCrossings, c.snap);
    }
}

// The file options: a known format name, a fade held to 0 ... 100 ms, a boolean; anything else
// keeps that option's default and the reading goes on.
TEST_F(SettingsFile, FileOptionsFallBackToTheirDefaultsOneByOne) {
    using kelp_audio::FileFormat;
    struct Case {
        const char* json;
        FileFormat format;
        int32_t fadeMs;
        bool normalize;
    };
    const Case cases[] = {
        {"{}", FileFormat::Wav24, 0, false},
        {R"({"fileFormat": "wav16", "fadeMs": 25, "normalize": true})", FileFormat::Wav16, 25, true},
        {R"({"fileFormat": "wav32f"})", FileFormat::Wav32f, 0, false},
        {R"({"fileFormat": "flac24", "fadeMs": 100})", FileFormat::Flac24, 100, false},
        {R"({"fileFormat": "mp3", "fadeMs": 10})", FileFormat::Wav24, 10, false},
        {R"({"fileFormat": 3, "normalize": true})", FileFormat::Wav24, 0, true},
        {R"({"fadeMs": 250})", FileFormat::Wav24, 100, false},
        {R"({"fadeMs": -5})", FileFormat::Wav24, 0, false},
        {R"({"fadeMs": 12.7})", FileFormat::Wav24, 12, false},
        {R"({"fadeMs": "10", "fileFormat": "flac24"})", FileFormat::Flac24, 0, false},
        {R"({"normalize": "yes", "fadeMs": 5})", FileFormat::Wav24, 5, false},
        {R"({"normalize": 1})", FileFormat::Wav24, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        WriteFile(File(), c.json);
        const Settings s = Settings::Load();
        EXPECT_EQ(s.fileOptions.format, c.format);
        EXPECT_EQ(s.fileOptions.fadeMs, c.fadeMs);
        EXPECT_EQ(s.fileOptions.normalize, c.normalize);
    }
    Settings written;
    written.fileOptions = {FileFormat::Wav32f, 7, true};
    ASSERT_TRUE(written.Save());
    const Settings back = Settings::Load();
    EXPECT_EQ(back.fileOptions.format, FileFormat::Wav32f);
    EXPECT_EQ(back.fileOptions.fadeMs, 7);
    EXPECT_TRUE(back.fileOptions.normalize);
}

// Starting with the session is read last, a boolean only: anything else keeps it off.
TEST_F(SettingsFile, StartAtLoginIsReadAsABooleanOnlyAndDefaultsToOff) {
    struct Case {
        const char* json;
        bool startAtLogin;
        const char* shortcut;
    };
    const Case cases[] = {
        {"{}", false, "Ctrl+Alt+G"},
        {R"({"startAtLogin": true, "grabShortcut": "F9"})", true, "F9"},
        {R"({"startAtLogin": false})", false, "Ctrl+Alt+G"},
        {R"({"startAtLogin": 1})", false, "Ctrl+Alt+G"},
        {R"({"startAtLogin": "true"})", false, "Ctrl+Alt+G"},
        {R"({"startAtLogin": null})", false, "Ctrl+Alt+G"},
        // A wrong type before it ends the reading there, as for every member.
        {R"({"grabShortcut": 7, "startAtLogin": true})", false, "Ctrl+Alt+G"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        WriteFile(File(), c.json);
        const Settings s = Settings::Load();
        EXPECT_EQ(s.startAtLogin, c.startAtLogin);
        EXPECT_EQ(s.grabShortcut, c.shortcut);
    }
    Settings on;
    on.startAtLogin = true;
    ASSERT_TRUE(on.Save());
    EXPECT_TRUE(Settings::Load().startAtLogin);
}

TEST_F(SettingsFile, SaveThenLoadGivesBackEveryValue) {
    struct Case {
        const char* saveFolder;
        const char* deviceId;
        int32_t bufferSeconds;
        bool alwaysOnTop;
    };
    const Case cases[] = {
        {"/home/j\xC3\xBCrgen/M\xC3\xBAsica \xE2\x99\xAA", "alsa_output.\"usb\"\\1\n\x01\t", 7, true},
        {"/a", "", 2, false},
        {"relative/folder", "bluez_sink.00_11", 10, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.saveFolder);
        Settings s;
        s.saveFolder = c.saveFolder;
        s.deviceId = c.deviceId;
        s.bufferSeconds = c.bufferSeconds;
        s.alwaysOnTop = c.alwaysOnTop;
        s.Save();
        ExpectSettings(Settings::Load(), {c.saveFolder, c.deviceId, c.bufferSeconds, c.alwaysOnTop});
    }
}

// Something other than a regular file at the name counts as missing for reading, is never waited
// on (a FIFO would block an ordinary open for good) and is never replaced.
TEST_F(SettingsFile, FifoOrFolderAtTheNameLoadsDefaultsAndIsLeftAlone) {
    struct Case {
        const char* name;
        void (*make)(const fs::path&);
        fs::file_type type;
    };
    const Case cases[] = {
        {"fifo", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, fs::file_type::fifo},
        {"folder", [](const fs::path& p) { fs::create_directory(p); }, fs::file_type::directory},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::create_directories(File().parent_path());
        c.make(File());
        alarm(30);  // a blocking open never returns: fail rather than hang
        const Settings loaded = Settings::Load();
        alarm(0);
        ExpectSettings(loaded, {DefaultSave().string(), "", 120, false});
        EXPECT_FALSE(loaded.fileUnreadable) << "counts as missing";

        std::string why;
        EXPECT_FALSE(Sample().Save(&why));
        EXPECT_EQ(why, "settings.json is not a regular file");
        EXPECT_EQ(fs::symlink_status(File()).type(), c.type);
        fs::remove(File());
    }
}

// A file that is there but cannot be read may still hold the user's settings: defaults for this
// run, and no save replaces it.
TEST_F(SettingsFile, UnreadableFileLoadsDefaultsAndIsNotSavedOver) {
    fs::create_directories(File().parent_path());
    struct Case {
        const char* name;
        std::function<bool()> make;  // false: the case cannot be made here
    };
    const Case cases[] = {
        {"link to itself", [&] {
             fs::create_symlink("settings.json", File());
             return true;
         }},
        {"no read permission", [&] {
             WriteFile(File(), R"({"deviceId": "mine"})");
             fs::permissions(File(), fs::perms::none);
             return !std::ifstream(File());  // root reads it anyway
         }},
    };
    std::string notMade;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.make()) {
            notMade += std::string(notMade.empty() ? "" : ", ") + c.name;
            fs::remove(File());
            continue;
        }
        const fs::file_status before = fs::symlink_status(File());
        const Settings loaded = Settings::Load();
        ExpectSettings(loaded, {DefaultSave().string(), "", 120, false});
        EXPECT_TRUE(loaded.fileUnreadable);

        Settings changed = loaded;
        changed.deviceId = "other";
        std::string why;
        EXPECT_FALSE(changed.Save(&why));
        EXPECT_FALSE(why.empty());
        EXPECT_EQ(fs::symlink_status(File()).type(), before.type()) << "still there as it was";
        EXPECT_EQ(fs::symlink_status(File()).permissions(), before.permissions());
        std::vector<fs::path> entries;
        for (const auto& e : fs::directory_iterator(File().parent_path())) entries.push_back(e.path());
        EXPECT_EQ(entries, std::vector<fs::path>{File()}) << "no leftovers";
        fs::remove(File());
    }
    // The other cases ran and count; the run says which could not be made here rather than pass
    // them unseen.
    if (!notMade.empty()) GTEST_SKIP() << "not made here (root reads every file): " << notMade;
}

// Whatever sits at a temporary name beside the file (a link to another file, a folder) is neither
// written through nor in the way: every save takes a fresh name of its own.
TEST_F(SettingsFile, SaveIgnoresWhatIsPlantedAtTemporaryNames) {
    fs::create_directories(File().parent_path());
    WriteFile(root() / "victim", "keep me");
    fs::create_symlink(root() / "victim", File().string() + ".tmp");
    fs::create_directory(File().string() + ".tmp-1");
    std::string why;
    EXPECT_TRUE(Sample().Save(&why)) << why;
    EXPECT_EQ(ReadFile(File()), kSampleText);
    EXPECT_EQ(ReadFile(root() / "victim"), "keep me");
    EXPECT_TRUE(fs::is_symlink(File().string() + ".tmp"));
    EXPECT_TRUE(fs::is_directory(File().string() + ".tmp-1"));
    EXPECT_FALSE(fs::is_symlink(File()));
}

// A settings.json that is a link (kept by a dotfile manager) stays a link; its target is replaced.
TEST_F(SettingsFile, LinkedFileIsUpdatedAtItsTarget) {
    fs::create_directories(File().parent_path());
    fs::create_directories(root() / "dotfiles");
    WriteFile(root() / "dotfiles" / "wavepluck.json", "{}");
    fs::create_symlink(fs::path("..") / ".." / "dotfiles" / "wavepluck.json", File());  // relative
    std::string why;
    ASSERT_TRUE(Sample().Save(&why)) << why;
    EXPECT_TRUE(fs::is_symlink(File()));
    EXPECT_EQ(ReadFile(root() / "dotfiles" / "wavepluck.json"), kSampleText);
    EXPECT_EQ(Settings::Load().deviceId, Sample().deviceId);
    std::vector<fs::path> entries;
    for (const auto& e : fs::directory_iterator(root() / "dotfiles")) entries.push_back(e.path());
    EXPECT_EQ(entries.size(), 1u) << "no temporary file left beside the target";
}

TEST_F(SettingsFile, SaveCreatesTheSettingsFolder) {
    ASSERT_FALSE(fs::exists(config()));
    Sample().Save();
    EXPECT_EQ(ReadFile(File()), kSampleText);
}

// A path may hold bytes that are not UTF-8; the file gets U+FFFD for them instead of nothing.
TEST_F(SettingsFile, BytesThatAreNotUtf8AreReplaced) {
    Settings s;
    s.saveFolder = "/media/\xFF\xFEx";
    s.Save();
    EXPECT_NE(ReadFile(File()).find("\"saveFolder\": \"/media/\xEF\xBF\xBD\xEF\xBF\xBDx\""), std::string::npos);
    EXPECT_EQ(Settings::Load().saveFolder, fs::path("/media/\xEF\xBF\xBD\xEF\xBF\xBDx"));
}

// The file-size limit makes every write past a few bytes fail, also for root (which ignores
// folder permissions). Saving must leave the previous file exactly as it was and no leftovers.
TEST_F(SettingsFile, FailedWriteKeepsThePreviousFile) {
    const std::string previous = settings_detail::Serialize(Sample());
    WriteFile(File(), previous);

    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    small.rlim_cur = 16;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    Settings changed;
    changed.saveFolder = "/elsewhere";
    std::string why;
    const bool saved = changed.Save(&why);
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_FALSE(saved);
    EXPECT_EQ(why, "File too large");

    EXPECT_EQ(ReadFile(File()), previous);
    std::vector<fs::path> entries;
    for (const auto& e : fs::directory_iterator(File().parent_path())) entries.push_back(e.path());
    EXPECT_EQ(entries, std::vector<fs::path>{File()});
}

// A settings folder that cannot exist (its parent is a file): nothing is written, nothing thrown,
// and the save says why it failed.
TEST_F(SettingsFile, UnusableSettingsFolderFailsWithAReason) {
    WriteFile(root() / "plain-file", "x");
    configEnv().Set((root() / "plain-file").string());
    std::string why;
    EXPECT_FALSE(Sample().Save(&why));
    EXPECT_EQ(why, "Not a directory");
    EXPECT_EQ(ReadFile(root() / "plain-file"), "x");
    ExpectSettings(Settings::Load(), {DefaultSave().string(), "", 120, false});
}

}  // namespace
