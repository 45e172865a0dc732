// The frame's time step: Dear ImGui 1.86 asserts (aborts) on one that is not positive.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <imgui.h>

#include "shell/linux/delta_time.h"

namespace shell_linux {
namespace {

TEST(UsableDeltaTime, EveryMeasuredStepMakesAFrameDearImGuiAccepts) {
    ImGuiContext* context = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(100, 100);
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);

    const float inf = std::numeric_limits<float>::infinity();
    const float steps[] = {1.0f / 60.0f, 0.0f, -0.0f, 1e-9f, -0.016f, std::nanf(""), inf, -inf, 1.0f / 60.0f};
    for (float measured : steps) {
        io.DeltaTime = UsableDeltaTime(measured);
        ImGui::NewFrame();  // asserts on a step that is not positive
        ImGui::Render();
        EXPECT_GT(io.DeltaTime, 0.0f) << measured;
        EXPECT_TRUE(std::isfinite(io.DeltaTime)) << measured;
        if (std::isfinite(measured) && measured > 0.0f) {
            EXPECT_EQ(io.DeltaTime, measured) << "kept as measured";
        }
    }
    ImGui::DestroyContext(context);
}

}  // namespace
}  // namespace shell_linux
