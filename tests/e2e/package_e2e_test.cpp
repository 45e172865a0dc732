// The Debian package, as a user's machine gets it: built by cpack from this build, unpacked into a
// throwaway root where nothing else of the project is, checked by the tools distributions use, and
// the unpacked program started in screenshot mode. Runs under a private Xvfb (CMake's rig).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>

#include "app/palette.h"
#include "e2e_support.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

// A colour of the program's palette as a screenshot holds it.
Rgb FromPalette(ImU32 c) {
    return {static_cast<int>((c >> IM_COL32_R_SHIFT) & 0xFF), static_cast<int>((c >> IM_COL32_G_SHIFT) & 0xFF),
            static_cast<int>((c >> IM_COL32_B_SHIFT) & 0xFF)};
}
int Sum(Rgb c) { return c.r + c.g + c.b; }

// The package is built once for all the checks.
class Package : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = std::make_unique<TempDir>();
        const ToolResult built = RunTool({"cpack", "--config", CPACK_CONFIG, "-G", "DEB", "-B",
                                          (dir_->path() / "out").string()},
                                         {}, 240s);
        buildLog_ = built.out;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(dir_->path() / "out", ec))
            if (entry.path().extension() == ".deb") deb_ = entry.path();
        if (built.exitCode != 0 || deb_.empty()) return;
        if (RunTool({"dpkg-deb", "-x", deb_.string(), Root().string()}).exitCode != 0) deb_.clear();
    }
    static void TearDownTestSuite() { dir_.reset(); }

    void SetUp() override { ASSERT_FALSE(deb_.empty()) << "cpack or dpkg-deb failed:\n" << buildLog_; }

    static fs::path Root() { return dir_->path() / "root"; }
    static std::string Field(const std::string& name) {
        std::string value = RunTool({"dpkg-deb", "--field", deb_.string(), name}).out;
        while (!value.empty() && (value.back() == '\n' || value.back() == ' ')) value.pop_back();
        return value;
    }
    // The unpacked program run with no path into this build or its libraries.
    static EnvChanges Clean() { return {{"LD_LIBRARY_PATH", std::nullopt}, {"LD_PRELOAD", std::nullopt}}; }

    static std::unique_ptr<TempDir> dir_;
    static fs::path deb_;
    static std::string buildLog_;
};

std::unique_ptr<TempDir> Package::dir_;
fs::path Package::deb_;
std::string Package::buildLog_;

constexpr const char* kMetainfo = "usr/share/metainfo/io.github.wavepluck.Wavepluck.metainfo.xml";

TEST_F(Package, HoldsTheProgramItsMenuEntryIconsAndMetainfoUnderUsr) {
    struct stat st {};
    ASSERT_EQ(stat((Root() / "usr/bin/wavepluck").c_str(), &st), 0);
    EXPECT_TRUE(st.st_mode & S_IXOTH);
    for (const char* file : {"usr/share/applications/wavepluck.desktop", "usr/share/icons/hicolor/scalable/apps/wavepluck.svg",
                             kMetainfo, "usr/share/man/man1/wavepluck.1.gz", "usr/share/doc/wavepluck/copyright",
                             "usr/share/doc/wavepluck/changelog.gz"})
        EXPECT_TRUE(fs::is_regular_file(Root() / file)) << file;
    // Each PNG is the size its folder promises.
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        const std::string name = std::to_string(size) + "x" + std::to_string(size);
        const std::optional<Image> icon = LoadPng(Root() / "usr/share/icons/hicolor" / name / "apps/wavepluck.png");
        ASSERT_TRUE(icon) << name;
        EXPECT_EQ(icon->width, size);
        EXPECT_EQ(icon->height, size);
    }
    // One program and nothing of the build besides it (no tests, benchmarks or libraries).
    std::vector<std::string> top, bin;
    for (const auto& entry : fs::directory_iterator(Root())) top.push_back(entry.path().filename());
    for (const auto& entry : fs::directory_iterator(Root() / "usr/bin")) bin.push_back(entry.path().filename());
    EXPECT_EQ(top, std::vector<std::string>{"usr"});
    EXPECT_EQ(bin, std::vector<std::string>{"wavepluck"});
    EXPECT_FALSE(fs::exists(Root() / "usr/lib"));
    EXPECT_FALSE(fs::exists(Root() / "usr/include"));
}

// The packages the library files came from ("libgl1"), by path, in one query (dpkg is slow to
// start). Debian 12 keeps libraries under /usr/lib while the loader may find them through /lib.
std::map<std::string, std::string> OwnersOf(const std::vector<std::string>& paths) {
    std::vector<std::string> argv{"dpkg-query", "--search"};
    for (const std::string& path : paths) {
        argv.push_back(path);
        argv.push_back(path.rfind("/usr/", 0) == 0 ? path.substr(4) : "/usr" + path);
    }
    std::map<std::string, std::string> owners;
    std::istringstream lines(RunTool(argv).out);
    for (std::string line; std::getline(lines, line);) {
        const size_t colon = line.find(": ");
        if (colon == std::string::npos) continue;
        const std::string owner = line.substr(0, line.find_first_of(":,"));
        const std::string path = line.substr(colon + 2);
        owners[path] = owner;
        owners[path.rfind("/usr/", 0) == 0 ? path.substr(4) : "/usr" + path] = owner;
    }
    return owners;
}

// Runtime dependencies come from the binary: every library it links by name resolves on this
// machine from the system alone, and its package is among those the package depends on.
TEST_F(Package, EveryLibraryTheProgramNeedsResolvesAndItsPackageIsADependency) {
    const std::string program = (Root() / "usr/bin/wavepluck").string();
    std::set<std::string> depends;
    const std::regex dependency(R"((?:^|[,|]\s*)([a-z0-9][a-z0-9.+-]*))");
    const std::string field = Field("Depends");
    for (auto it = std::sregex_iterator(field.begin(), field.end(), dependency); it != std::sregex_iterator(); ++it)
        depends.insert((*it)[1]);
    ASSERT_FALSE(depends.empty()) << "no Depends field";

    const ToolResult elf = RunTool({"readelf", "--dynamic", program});
    ASSERT_EQ(elf.exitCode, 0);
    const std::regex neededLine(R"(\(NEEDED\).*\[([^\]]+)\])");
    std::vector<std::string> needed;
    for (auto it = std::sregex_iterator(elf.out.begin(), elf.out.end(), neededLine); it != std::sregex_iterator(); ++it)
        needed.push_back((*it)[1]);
    ASSERT_FALSE(needed.empty());

    const ToolResult ldd = RunTool({"ldd", program}, Clean());
    ASSERT_EQ(ldd.exitCode, 0) << ldd.out;
    EXPECT_EQ(ldd.out.find("not found"), std::string::npos) << ldd.out;
    EXPECT_EQ(ldd.out.find(PROJECT_SOURCE_DIR), std::string::npos) << ldd.out;
    std::map<std::string, std::string> resolved;  // library name -> file
    for (const std::string& library : needed) {
        const std::regex resolvedLine("(?:^|\\n)\\s*" + std::regex_replace(library, std::regex(R"([.+])"), R"(\$&)") +
                                      R"( => (\S+))");
        std::smatch m;
        if (std::regex_search(ldd.out, m, resolvedLine)) resolved[library] = m[1];
    }
    std::vector<std::string> files;
    for (const auto& [library, file] : resolved) files.push_back(file);
    const std::map<std::string, std::string> owners = OwnersOf(files);
    for (const std::string& library : needed) {
        SCOPED_TRACE(library);
        ASSERT_TRUE(resolved.count(library)) << ldd.out;
        const auto owner = owners.find(resolved[library]);
        ASSERT_NE(owner, owners.end()) << resolved[library] << " belongs to no package";
        EXPECT_TRUE(depends.count(owner->second)) << owner->second << " is not in Depends: " << field;
    }
}

TEST_F(Package, MenuEntryAndMetainfoValidateAndAgreeWithThePackage) {
    const ToolResult desktop = RunTool({"desktop-file-validate", (Root() / "usr/share/applications/wavepluck.desktop").string()});
    EXPECT_EQ(desktop.exitCode, 0);
    EXPECT_EQ(desktop.out, "");
    const ToolResult metainfo = RunTool({"appstreamcli", "validate", "--no-net", "--no-color", (Root() / kMetainfo).string()});
    EXPECT_EQ(metainfo.exitCode, 0) << metainfo.out;

    // The metainfo launches the menu entry of this package and names this version as its release.
    const std::string xml = ReadFile(Root() / kMetainfo);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(xml, m, std::regex(R"(<launchable type="desktop-id">([^<]+)<)")));
    EXPECT_TRUE(fs::is_regular_file(Root() / "usr/share/applications" / m[1].str())) << m[1];
    ASSERT_TRUE(std::regex_search(xml, m, std::regex(R"re(<release version="([^"]+)" date="\d{4}-\d\d-\d\d")re")));
    EXPECT_EQ(m[1], Field("Version"));
    EXPECT_EQ(m[1], PROJECT_VERSION);
}

TEST_F(Package, LintianFindsNoErrors) {
    const ToolResult lintian = RunTool({"lintian", "--fail-on", "error", "--no-tag-display-limit", deb_.string()}, {}, 120s);
    EXPECT_EQ(lintian.exitCode, 0) << lintian.out;
    EXPECT_EQ(lintian.out.find("\nE: "), std::string::npos) << lintian.out;
    EXPECT_NE(lintian.out.rfind("E: ", 0), 0u) << lintian.out;
}

// The unpacked program, started by its path with a private home and no sound server: it says the
// package's version, opens its window and writes the window's picture.
TEST_F(Package, UnpackedProgramRunsAndShowsItsWindow) {
    const std::string program = (Root() / "usr/bin/wavepluck").string();
    const ToolResult version = RunTool({program, "--version"}, Clean());
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out, "wavepluck " + Field("Version") + "\n");

    Home home;
    const fs::path png = home.Root() / "shot.png";
    const EnvChanges env = Merge(Merge(home.Env(), Clean()),
                                 {{"PULSE_SERVER", "unix:" + (home.Root() / "no-pulse").string()},
                                  {"WAVEPLUCK_SCREENSHOT", png.string()},
                                  {"WAVEPLUCK_SCREENSHOT_DELAY", "0.5"}});
    Process run({program}, env, home.Root() / "stderr.txt");
    ASSERT_EQ(run.Wait(30s), 0) << ReadFile(home.Root() / "stderr.txt");
    const std::optional<Image> image = LoadPng(png);
    ASSERT_TRUE(image) << "no picture written";
    ASSERT_EQ(image->width, 1100);
    ASSERT_EQ(image->height, 460);
    // The window's own colours where its regions lie: background above the title, the waveform's
    // panel a shade darker, the status bar a shade lighter, and the accent-coloured play button.
    const Rgb background = MostCommon(*image, {150, 2, 700, 12});
    EXPECT_EQ(background, FromPalette(palette::kWindowBg));
    EXPECT_LT(Sum(MostCommon(*image, {20, 76, 1080, 392})), Sum(background)) << "the waveform's panel";
    EXPECT_GT(Sum(MostCommon(*image, {0, 428, 1100, 460})), Sum(background)) << "the status bar";
    EXPECT_TRUE(Near(image->At(22, 36), FromPalette(palette::kAccent), 6));
    // Text was drawn (the title and the sound server's error): the fonts were found outside the build.
    EXPECT_GT(Count(*image, {0, 0, 1100, 70}, [](Rgb c) { return c.r > 200 && c.g > 200 && c.b > 200; }), 50);
}

}  // namespace
}  // namespace e2e
