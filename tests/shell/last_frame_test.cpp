// The kept last frame, which repaints the window while code waits inside the next one. Its copy
// must stand on its own once the library has moved on, and a steady run of frames must reuse its
// storage; how the draw data holds its command lists differs between Dear ImGui 1.86 and 1.90.
#include <gtest/gtest.h>

#include <imgui.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "shell/linux/last_frame.h"

namespace {

// What a renderer reads of one command list, copied out.
struct ListBytes {
    std::vector<ImDrawVert> vertices;
    std::vector<ImDrawIdx> indices;
    std::vector<unsigned> elementCounts;  // per command
    std::vector<ImVec4> clipRects;
};

std::vector<ListBytes> Snapshot(const ImDrawData& data) {
    std::vector<ListBytes> lists;
    for (int i = 0; i < data.CmdListsCount; ++i) {
        const ImDrawList& list = *data.CmdLists[i];
        ListBytes bytes;
        bytes.vertices.assign(list.VtxBuffer.Data, list.VtxBuffer.Data + list.VtxBuffer.Size);
        bytes.indices.assign(list.IdxBuffer.Data, list.IdxBuffer.Data + list.IdxBuffer.Size);
        for (const ImDrawCmd& cmd : list.CmdBuffer) {
            bytes.elementCounts.push_back(cmd.ElemCount);
            bytes.clipRects.push_back(cmd.ClipRect);
        }
        lists.push_back(std::move(bytes));
    }
    return lists;
}

bool SameBytes(const ListBytes& a, const ListBytes& b) {
    return a.vertices.size() == b.vertices.size() && a.indices == b.indices && a.elementCounts == b.elementCounts &&
           std::memcmp(a.vertices.data(), b.vertices.data(), a.vertices.size() * sizeof(ImDrawVert)) == 0 &&
           std::memcmp(a.clipRects.data(), b.clipRects.data(), a.clipRects.size() * sizeof(ImVec4)) == 0;
}

// Two windows (two command lists), with `label` in the first.
void DrawWindows(const char* label) {
    ImGui::SetNextWindowPos(ImVec2(10, 10));
    ImGui::Begin("one");
    ImGui::TextUnformatted(label);
    ImGui::End();
    ImGui::SetNextWindowPos(ImVec2(300, 100));
    ImGui::Begin("two");
    ImGui::Button("a button");
    ImGui::End();
}

// A bare UI context with the built-in font: the kept frame needs no app.
class BareUi {
public:
    BareUi() {
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(1100, 460);
        io.Fonts->AddFontDefault();
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(1)));
        Frame("");  // new windows stay hidden in their first frame, while they take their size
    }
    ~BareUi() { ImGui::DestroyContext(); }
    void Frame(const char* label) {
        ImGui::GetIO().DeltaTime = 1.0f / 60.0f;
        ImGui::NewFrame();
        DrawWindows(label);
        ImGui::Render();
    }
};

int g_allocations = 0;
void* CountingAlloc(size_t size, void*) {
    ++g_allocations;
    return std::malloc(size);
}
void PlainFree(void* ptr, void*) { std::free(ptr); }

TEST(LastFrame, CopyStandsOnItsOwnOnceTheLibraryDrawsTheNextFrame) {
    BareUi ui;
    LastFrame kept;
    EXPECT_FALSE(kept.Held());

    ui.Frame("the frame that is kept");
    const ImDrawData& drawn = *ImGui::GetDrawData();
    ASSERT_GE(drawn.CmdListsCount, 2);
    const std::vector<ListBytes> expected = Snapshot(drawn);
    kept.Keep(drawn);
    ASSERT_TRUE(kept.Held());

    ui.Frame("a later frame, longer than the kept one");
    const ImDrawData& later = *ImGui::GetDrawData();
    const ImDrawData& copy = *kept.Data();
    EXPECT_TRUE(copy.Valid);
    EXPECT_EQ(copy.DisplaySize.x, 1100.0f);
    EXPECT_EQ(copy.DisplaySize.y, 460.0f);
    ASSERT_EQ(copy.CmdListsCount, static_cast<int>(expected.size()));
    int vertices = 0;
    for (int i = 0; i < copy.CmdListsCount; ++i) {
        for (int j = 0; j < later.CmdListsCount; ++j)
            EXPECT_NE(copy.CmdLists[i], later.CmdLists[j]) << "list " << i << " is the library's own";
        EXPECT_TRUE(SameBytes(Snapshot(copy)[static_cast<size_t>(i)], expected[static_cast<size_t>(i)]))
            << "list " << i << " changed with the later frame";
        vertices += copy.CmdLists[i]->VtxBuffer.Size;
    }
    EXPECT_EQ(copy.TotalVtxCount, vertices);

    kept.Forget();
    EXPECT_FALSE(kept.Held());
}

TEST(LastFrame, SteadyFramesAreKeptWithoutAllocating) {
    BareUi ui;
    LastFrame kept;
    for (int i = 0; i < 3; ++i) {
        ui.Frame("the same picture");
        kept.Keep(*ImGui::GetDrawData());
    }

    ui.Frame("the same picture");
    ImGuiMemAllocFunc alloc = nullptr;
    ImGuiMemFreeFunc free = nullptr;
    void* user = nullptr;
    ImGui::GetAllocatorFunctions(&alloc, &free, &user);
    g_allocations = 0;
    ImGui::SetAllocatorFunctions(&CountingAlloc, &PlainFree);
    kept.Keep(*ImGui::GetDrawData());
    ImGui::SetAllocatorFunctions(alloc, free, user);
    EXPECT_EQ(g_allocations, 0);
    ASSERT_GE(kept.Data()->CmdListsCount, 2);
    EXPECT_TRUE(SameBytes(Snapshot(*kept.Data())[1], Snapshot(*ImGui::GetDrawData())[1]));
}

}  // namespace
