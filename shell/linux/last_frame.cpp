// The retained copy of the last frame's draw data (see last_frame.h).
#include "shell/linux/last_frame.h"

#include "shell/linux/imgui_backend_compat.h"

using imgui_compat::CopyInto;

void LastFrame::Keep(const ImDrawData& data) {
    while (lists_.size() < static_cast<size_t>(data.CmdListsCount))
        lists_.push_back(std::make_unique<ImDrawList>(nullptr));
    pointers_.resize(0);  // ImVector::clear would free its storage
    for (int i = 0; i < data.CmdListsCount; ++i) {
        const ImDrawList& from = *data.CmdLists[i];
        ImDrawList& to = *lists_[static_cast<size_t>(i)];
        CopyInto(to.CmdBuffer, from.CmdBuffer);
        CopyInto(to.IdxBuffer, from.IdxBuffer);
        CopyInto(to.VtxBuffer, from.VtxBuffer);
        to.Flags = from.Flags;
        pointers_.push_back(&to);
    }
    imgui_compat::CopyDrawData(data_, data, pointers_);
    held_ = data.Valid;
}
