// An App drawn headless with a real text font (so the dash, the ellipsis and the middle dot have
// glyphs of their own), with helpers to click and to read back what the last frame drew.
#pragma once

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "settings/settings.h"
#include "tests/support/app_fixture.h"
#include "tests/support/draw_text.h"

class DrawFixture : public AppFixture {
protected:
    static constexpr const char* kTextFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

    void Start(ImVec2 display = ImVec2(1100, 460)) {
        fake_platform::Get().fontFiles = {kTextFont};
        AppFixture::Start(display);
        ui.Frame(app);  // the mouse finds windows only from the frame after they were first drawn
    }

    static ImDrawList* Main() { return HeadlessUi::WindowDrawList("##main"); }

    // Texts of the main window inside a region (x0, y0, x1, y1), optionally of one colour or font.
    static std::vector<DrawnText> MainTexts(ImVec4 region, std::optional<ImU32> col = std::nullopt,
                                            const ImFont* font = nullptr) {
        TextFilter filter;
        filter.region = region;
        filter.col = col;
        filter.font = font;
        return ReadTexts(Main(), filter);
    }
    // Texts of every window of the last frame (popups and combo lists included).
    static std::vector<DrawnText> AllTexts() { return ReadTexts(ImGui::GetDrawData()); }

    // Where a user would click to hit a text: its middle.
    static ImVec2 MiddleOf(const DrawnText& t) {
        return ImVec2(t.pos.x + t.width / 2, t.pos.y + t.font->FontSize / 2);
    }

    void Click(ImVec2 pos) {
        ui.Press(app, pos);
        ui.Release(app, pos);
    }

    static bool WindowShown(const char* name) {
        const ImGuiWindow* w = ImGui::FindWindowByName(name);
        return w != nullptr && w->Active;
    }

    std::filesystem::path SettingsFile() const { return tmp.path() / ".config" / "Wavepluck" / "settings.json"; }
    // The settings as written to the file (no defaults filled in for an empty folder), or nothing
    // when no file was written.
    std::optional<Settings> SavedSettings() const {
        std::ifstream in(SettingsFile(), std::ios::binary);
        if (!in) return std::nullopt;
        return settings_detail::Read(in, Settings{});
    }
};
