// The Debian package, as a user's machine gets it: built by cpack from this build, unpacked into a
// throwaway root where nothing else of the project is, checked by the tools distributions use, and
// the unpacked program started in screenshot mode; and `make install`, which must put the same
// files under its prefix. Runs under a private Xvfb (CMake's rig).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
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
    // The man page is the program's --help: every option is in it.
    const ToolResult man = RunTool({"zcat", (Root() / "usr/share/man/man1/wavepluck.1.gz").string()});
    for (const char* option : {"\\-\\-help", "\\-\\-version", "\\-\\-grab", "\\-\\-background"})
        EXPECT_NE(man.out.find(option), std::string::npos) << option << " is not in the man page";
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

// A DEP-5 paragraph: field name -> value, continuation lines joined by newlines (" ." is a blank line).
using Paragraph = std::map<std::string, std::string>;

std::vector<Paragraph> ParseDep5(const std::string& text) {
    std::vector<Paragraph> paragraphs(1);
    std::string field;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty()) {
            if (!paragraphs.back().empty()) paragraphs.emplace_back();
        } else if (line[0] == ' ' && !field.empty()) {
            paragraphs.back()[field] += "\n" + (line == " ." ? std::string() : line.substr(1));
        } else if (const size_t colon = line.find(':'); colon != std::string::npos) {
            field = line.substr(0, colon);
            paragraphs.back()[field] = line.substr(std::min(line.size(), colon + 2));
        }
    }
    if (paragraphs.back().empty()) paragraphs.pop_back();
    return paragraphs;
}

std::string Squeezed(const std::string& text) {
    std::istringstream words(text);
    std::string out, word;
    while (words >> word) out += (out.empty() ? "" : " ") + word;
    return out;
}

// The copyright file is machine-readable: every licence a Files paragraph names has its text in the
// file or in common-licenses, and the project's own files are under the MIT licence of LICENSE,
// which the metainfo names too.
TEST_F(Package, CopyrightFileIsMachineReadableAndGivesTheProjectsLicence) {
    const std::vector<Paragraph> paragraphs = ParseDep5(ReadFile(Root() / "usr/share/doc/wavepluck/copyright"));
    ASSERT_GE(paragraphs.size(), 2u);
    EXPECT_EQ(paragraphs[0].count("Format") ? paragraphs[0].at("Format") : "",
              "https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/");

    std::map<std::string, std::string> texts;  // licence -> its text
    std::vector<std::string> named;
    for (const Paragraph& p : paragraphs) {
        if (!p.count("License")) continue;
        const std::string& license = p.at("License");
        const size_t newline = license.find('\n');
        if (newline != std::string::npos) texts[license.substr(0, newline)] = license.substr(newline + 1);
        if (!p.count("Files")) continue;
        EXPECT_TRUE(p.count("Copyright")) << p.at("Files");
        const std::string expression = license.substr(0, newline);
        const std::regex word(R"([^\s(),]+)");
        for (auto it = std::sregex_iterator(expression.begin(), expression.end(), word); it != std::sregex_iterator(); ++it)
            if (it->str() != "or" && it->str() != "and") named.push_back(it->str());
    }
    ASSERT_FALSE(named.empty());
    for (const std::string& license : named)
        EXPECT_TRUE(texts.count(license) || fs::exists("/usr/share/common-licenses/" + license)) << license << " has no text";

    const auto own = std::find_if(paragraphs.begin(), paragraphs.end(),
                                  [](const Paragraph& p) { return p.count("Files") && p.at("Files") == "*"; });
    ASSERT_NE(own, paragraphs.end()) << "no Files: * paragraph";
    EXPECT_EQ(own->at("License"), "Expat");
    EXPECT_NE(own->at("Copyright").find("The Wavepluck developers"), std::string::npos);
    const std::string mit = ReadFile(fs::path(PROJECT_SOURCE_DIR) / "LICENSE");
    const size_t grant = mit.find("Permission is hereby granted");
    ASSERT_NE(grant, std::string::npos);
    EXPECT_EQ(Squeezed(texts["Expat"]), Squeezed(mit.substr(grant)));
    EXPECT_NE(ReadFile(Root() / kMetainfo).find("<project_license>MIT</project_license>"), std::string::npos);
}

// The regular files under `root`, as paths relative to it.
std::set<std::string> FilesUnder(const fs::path& root) {
    std::set<std::string> files;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        if (it->is_regular_file() || it->is_symlink()) files.insert(fs::relative(it->path(), root).string());
    return files;
}

// `make install` from this build into a throwaway DESTDIR puts under its PREFIX what the package puts
// under /usr, bar Debian's own documents; `make uninstall` takes exactly that away again and leaves
// what others put beside it.
TEST_F(Package, MakeInstallCopiesThePackagesFilesAndUninstallRemovesExactlyThem) {
    const fs::path build = fs::path(CPACK_CONFIG).parent_path();
    const fs::path destdir = dir_->path() / "destdir";
    const fs::path prefix = destdir / "usr/local";  // PREFIX left to its default
    // Run from a make (`make test`), the jobserver's descriptors of the outer one are not ours.
    const EnvChanges env{{"MAKEFLAGS", std::nullopt}, {"MAKELEVEL", std::nullopt}, {"MFLAGS", std::nullopt}};
    auto make = [&](const std::string& target) {
        return RunTool({"make", "--no-print-directory", "-C", PROJECT_SOURCE_DIR, target, "BUILD=" + build.string(),
                        "DESTDIR=" + destdir.string()},
                       env, 240s);
    };

    const ToolResult install = make("install");
    ASSERT_EQ(install.exitCode, 0) << install.out;
    std::set<std::string> packaged, expected;
    for (const std::string& file : FilesUnder(Root() / "usr"))
        if (file.rfind("share/doc/", 0) != 0) packaged.insert(file);
    for (const std::string& file : packaged) expected.insert("usr/local/" + file);
    EXPECT_EQ(FilesUnder(destdir), expected);
    for (const std::string& file : packaged) {
        if (file == "bin/wavepluck") continue;  // the same program; cpack strips it its own way
        EXPECT_EQ(ReadFile(prefix / file), ReadFile(Root() / "usr" / file)) << file;
    }
    const ToolResult version = RunTool({(prefix / "bin/wavepluck").string(), "--version"}, Clean());
    EXPECT_EQ(version.out, "wavepluck " + Field("Version") + "\n");

    const fs::path foreign = prefix / "share/applications/another.desktop";
    std::ofstream(foreign) << "[Desktop Entry]\n";
    const ToolResult uninstall = make("uninstall");
    ASSERT_EQ(uninstall.exitCode, 0) << uninstall.out;
    EXPECT_EQ(FilesUnder(destdir), std::set<std::string>{"usr/local/share/applications/another.desktop"});
    // Nothing is left to take away a second time, and it says so.
    EXPECT_NE(make("uninstall").exitCode, 0);
}

// Without a display the program names a command that shows it working; that command runs where the
// package is installed with what it recommends (xvfb-run, and the xauth that xvfb-run calls).
TEST_F(Package, NoDisplayHintNamesACommandThatRunsWithTheRecommendedPackages) {
    const std::string program = (Root() / "usr/bin/wavepluck").string();
    Home home;
    const EnvChanges noDisplay = Merge(Merge(home.Env(), Clean()),
                                       {{"DISPLAY", std::nullopt},
                                        {"WAYLAND_DISPLAY", std::nullopt},
                                        {"PULSE_SERVER", "unix:" + (home.Root() / "no-pulse").string()}});
    Process refused({program}, noDisplay, home.Root() / "hint.txt");
    ASSERT_EQ(refused.Wait(30s), 1);
    const std::string hint = ReadFile(home.Root() / "hint.txt");

    // The command: the variables set before xvfb-run, then xvfb-run and its arguments.
    std::vector<std::string> words;
    std::istringstream in(hint.substr(0, hint.find('\n')));
    for (std::string word; in >> word;) words.push_back(word);
    const auto xvfbRun = std::find(words.begin(), words.end(), "xvfb-run");
    ASSERT_NE(xvfbRun, words.end()) << hint;
    EnvChanges env = noDisplay;
    const std::regex assignment(R"(([A-Z_]+)=(\S*))");
    for (auto it = xvfbRun; it != words.begin() && std::regex_match(*(it - 1), assignment);) {
        --it;
        env[it->substr(0, it->find('='))] = it->substr(it->find('=') + 1);
    }
    ASSERT_TRUE(env.count("WAVEPLUCK_SCREENSHOT")) << hint;
    const fs::path png = home.Root() / "shot.png";  // not the hint's /tmp file, which others may share
    env["WAVEPLUCK_SCREENSHOT"] = png.string();
    env["WAVEPLUCK_SCREENSHOT_DELAY"] = "0.5";
    Process run(std::vector<std::string>(xvfbRun, words.end()), env, home.Root() / "stderr.txt");
    ASSERT_EQ(run.Wait(60s), 0) << ReadFile(home.Root() / "stderr.txt");
    EXPECT_TRUE(LoadPng(png)) << "no picture written";

    // The packages the command's tools come from are among those the package recommends.
    const std::string recommends = Field("Recommends");
    const ToolResult which = RunTool({"which", "xvfb-run", "xauth"});
    std::istringstream tools(which.out);
    std::vector<std::string> paths;
    for (std::string path; std::getline(tools, path);) paths.push_back(path);
    ASSERT_EQ(paths.size(), 2u) << which.out;
    const std::map<std::string, std::string> owners = OwnersOf(paths);
    for (const std::string& path : paths) {
        ASSERT_TRUE(owners.count(path)) << path << " belongs to no package";
        EXPECT_TRUE(std::regex_search(recommends, std::regex("(^|[ ,|])" + owners.at(path) + "($|[ ,|])")))
            << owners.at(path) << " is not in Recommends: " << recommends;
    }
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
    // panel a shade darker, the status bar a shade lighter, and the play button (grey: there is no
    // sound server to record from here).
    const Rgb background = MostCommon(*image, {150, 2, 700, 12});
    EXPECT_EQ(background, FromPalette(palette::kWindowBg));
    EXPECT_LT(Sum(MostCommon(*image, {20, 76, 1080, 392})), Sum(background)) << "the waveform's panel";
    EXPECT_GT(Sum(MostCommon(*image, {0, 428, 1100, 460})), Sum(background)) << "the status bar";
    EXPECT_TRUE(Near(image->At(22, 36), Rgb{46, 56, 74}, 6));
    // Text was drawn (the title and the sound server's error): the fonts were found outside the build.
    EXPECT_GT(Count(*image, {0, 0, 1100, 70}, [](Rgb c) { return c.r > 200 && c.g > 200 && c.b > 200; }), 50);
}

}  // namespace
}  // namespace e2e
