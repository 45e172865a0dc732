// The desktop program's pieces that need no window: the screenshot delay rule, the PNG file and
// the remembered window frame.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>

#include <stb/stb_image.h>

#include "shell/linux/screenshot.h"
#include "shell/linux/window_frame.h"
#include "tests/support/temp_dir.h"

namespace shell_linux {
namespace {

using std::chrono::nanoseconds;

struct DelayCase {
    const char* text;  // null: the variable is unset
    long long ns;
};

TEST(ScreenshotDelay, ReadsTheLeadingDecimalNumber) {
    const DelayCase cases[] = {
        {nullptr, 3'000'000'000},
        {"0.5", 500'000'000},
        {"2", 2'000'000'000},
        {"  \t1.25s", 1'250'000'000},  // white space skipped, the number prefix taken
        {"+1.5", 1'500'000'000},
        {"1e1", 10'000'000'000},
        {"1e", 1'000'000'000},  // an exponent without digits is not part of the number
        {".5", 500'000'000},
        {"5.", 5'000'000'000},
        {"abc", 0},
        {"", 0},
        {".", 0},
        {"0x10", 0},  // decimal only: "0" and then letters
        {"1e-12", 0},  // shorter than a nanosecond
    };
    for (const DelayCase& c : cases)
        EXPECT_EQ(ScreenshotDelay(c.text), nanoseconds(c.ns)) << (c.text ? c.text : "(unset)");
}

TEST(ScreenshotDelay, NonFiniteOrNegativeMeansAtOnceAndHugeIsClampedWithoutOverflow) {
    // "1e400" reads as infinity, like any number past the range of double.
    for (const char* text : {"inf", "-inf", "nan", "infinity", "1e400", "-1", "-0.5", "-1e400"})
        EXPECT_EQ(ScreenshotDelay(text), nanoseconds(0)) << text;

    // Past the range of int64 nanoseconds: a long, positive wait.
    for (const char* text : {"1e300", "9223372036854775808", "99999999999"}) {
        const nanoseconds d = ScreenshotDelay(text);
        EXPECT_GT(d, std::chrono::hours(24 * 365 * 30)) << text;
        // The shell adds it to the current time; that must not overflow either.
        EXPECT_LT(d.count(), std::chrono::steady_clock::duration::max().count() / 4) << text;
    }
}

TEST(WritePng, WritesAPictureThatReadsBackPixelForPixel) {
    TempDir dir;
    const int w = 5, h = 3;
    std::vector<uint8_t> rgb;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) rgb.insert(rgb.end(), {uint8_t(x * 50), uint8_t(y * 100), uint8_t(13)});
    const auto path = dir / "shot.png";
    ASSERT_TRUE(WritePng(path, w, h, rgb));

    int rw = 0, rh = 0, channels = 0;
    unsigned char* data = stbi_load(path.c_str(), &rw, &rh, &channels, 3);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(rw, w);
    EXPECT_EQ(rh, h);
    EXPECT_EQ(channels, 3);
    EXPECT_EQ(std::vector<uint8_t>(data, data + rgb.size()), rgb);  // first row on top
    stbi_image_free(data);
    // Nothing left beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(WritePng, FailsWithoutLeavingAnythingWhenTheFolderIsMissingOrTheSizeIsWrong) {
    TempDir dir;
    const std::vector<uint8_t> pixel{1, 2, 3};
    EXPECT_FALSE(WritePng(dir / "missing" / "shot.png", 1, 1, pixel));
    EXPECT_FALSE(WritePng(dir / "shot.png", 2, 1, pixel));
    EXPECT_FALSE(WritePng(dir / "shot.png", 0, 0, {}));
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(WritePng, ReplacesAnOlderFile) {
    TempDir dir;
    std::ofstream(dir / "shot.png") << "old";
    ASSERT_TRUE(WritePng(dir / "shot.png", 1, 1, {9, 9, 9}));
    int w = 0, h = 0, c = 0;
    unsigned char* data = stbi_load((dir / "shot.png").c_str(), &w, &h, &c, 3);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data[0], 9);
    stbi_image_free(data);
}

TEST(WindowFrame, SavedFrameLoadsBack) {
    TempDir dir;
    const auto file = dir / "window.json";
    ASSERT_TRUE(SaveWindowFrame(file, {-20, 35, 1100, 460}));
    const std::optional<WindowFrame> f = LoadWindowFrame(file);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->x, -20);
    EXPECT_EQ(f->y, 35);
    EXPECT_EQ(f->width, 1100);
    EXPECT_EQ(f->height, 460);

    ASSERT_TRUE(SaveWindowFrame(file, {1, 2, 3, 4}));  // replaced, not appended
    EXPECT_EQ(LoadWindowFrame(file)->width, 3);
}

TEST(WindowFrame, DamagedOrImplausibleFilesGiveNoFrame) {
    TempDir dir;
    const char* texts[] = {
        "",
        "not json",
        "[1, 2, 3, 4]",
        R"({"x": 1, "y": 2, "width": 3})",
        R"({"x": 1, "y": 2, "width": "3", "height": 4})",
        R"({"x": 1, "y": 2, "width": 0, "height": 4})",
        R"({"x": 1, "y": 2, "width": 10, "height": -4})",
        R"({"x": 1e300, "y": 2, "width": 10, "height": 4})",
        R"({"x": 1.5, "y": 2, "width": 10, "height": 4})",
        R"({"x": 99999, "y": 2, "width": 10, "height": 4})",
        R"({"x": 1, "y": 2, "width": 18446744073709551615, "height": 4})",
        R"({"x": 1, "y": 2, "width": 10, "height": 4)",
    };
    for (const char* text : texts) {
        std::ofstream(dir / "window.json", std::ios::trunc) << text;
        EXPECT_FALSE(LoadWindowFrame(dir / "window.json")) << text;
    }
    EXPECT_FALSE(LoadWindowFrame(dir / "none.json"));
    EXPECT_FALSE(LoadWindowFrame(dir.path()));  // a folder
}

// A FIFO at the name would block an ordinary open until something writes into it: the start must
// go on without a remembered frame, and the FIFO is not replaced at exit.
TEST(WindowFrame, FifoAtTheNameGivesNoFrameAndIsLeftAlone) {
    TempDir dir;
    const auto file = dir / "window.json";
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    alarm(30);  // a blocking open never returns: fail rather than hang
    EXPECT_FALSE(LoadWindowFrame(file));
    alarm(0);
    EXPECT_FALSE(SaveWindowFrame(file, {0, 0, 10, 10}));
    EXPECT_TRUE(std::filesystem::is_fifo(file));
}

// Nothing planted beside the file is written through, and a linked window.json stays a link.
TEST(WindowFrame, SaveNeverWritesThroughAPlantedLinkAndKeepsALinkedFile) {
    TempDir dir;
    const auto file = dir / "window.json";
    std::ofstream(dir / "victim") << "keep me";
    for (const std::string& temp : {std::string(".tmp"), ".tmp-" + std::to_string(getpid())})
        std::filesystem::create_symlink(dir / "victim", file.string() + temp);
    ASSERT_TRUE(SaveWindowFrame(file, {5, 6, 700, 400}));
    std::ifstream victim(dir / "victim");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(victim), {}), "keep me");
    EXPECT_FALSE(std::filesystem::is_symlink(file));
    ASSERT_TRUE(LoadWindowFrame(file));
    EXPECT_EQ(LoadWindowFrame(file)->width, 700);

    const auto linked = dir / "linked.json";
    std::filesystem::create_symlink("window.json", linked);
    ASSERT_TRUE(SaveWindowFrame(linked, {1, 2, 300, 200}));
    EXPECT_TRUE(std::filesystem::is_symlink(linked));
    EXPECT_EQ(LoadWindowFrame(file)->width, 300);
}

TEST(WindowFrame, SaveIntoAMissingFolderFailsQuietly) {
    TempDir dir;
    EXPECT_FALSE(SaveWindowFrame(dir / "missing" / "window.json", {0, 0, 10, 10}));
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

}  // namespace
}  // namespace shell_linux
