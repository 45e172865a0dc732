// Hearing a span before taking it: Enter plays the selection (or from the pointer to the view's
// end), Enter again or Escape stops, "L" loops. What plays is what the file options would write.
// Played to the output being recorded, the audition comes back into the history: its span there
// is marked so that it is never taken for new material.
#include <algorithm>

#include "app/app.h"
#include "app/audition_source.h"
#include "capture/app_source.h"

namespace {

// The recorded audition lands in the history a little after it is heard (the capture's own
// delay): a mark is held open this long past the audition's end.
constexpr double kMarkTailSeconds = 0.25;

int64_t RingHead(CaptureRing& ring) {
    std::lock_guard<std::mutex> lock(ring.mutex);
    return ring.totalFrames;
}

}  // namespace

bool App::AuditionRecorded() const {
    // An application's recording does not hold what we play; the default output's does. Another
    // device holds it only if it is the default one (as last listed; when unknown, it may be).
    if (IsApplicationId(settings.deviceId)) return false;
    if (settings.deviceId.empty()) return true;
    for (const AudioEndpointInfo& e : endpoints)
        if (e.id == settings.deviceId) return e.isDefault;
    return true;
}

bool App::AuditionSpan(int64_t& from, int64_t& to) const {
    if (!paused || !frozen || view.count <= 0) return false;
    if (hasSelection && selStart != selEnd) return SelectionSpan(from, to);
    // No selection: from the frame under the pointer (the view's start when it is elsewhere) to
    // the view's end.
    const int64_t viewStart = view.end - view.count;
    from = viewStart;
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    if (ImGui::IsMousePosValid(&mouse) && mouse.x >= waveRect.min.x && mouse.x <= waveRect.max.x &&
        mouse.y >= waveRect.min.y && mouse.y <= waveRect.max.y)
        from = FrameOfX(mouse.x);
    from = std::max(from, HistoryStart());
    to = std::min(view.end, headFrame);
    return to > from;
}

void App::StartAudition() {
    int64_t from = 0, to = 0;
    if (!AuditionSpan(from, to)) return;
    if (!audition) {
        ShowToast("Nothing to play through here", true);
        return;
    }
    StopAudition();
    audition->Start(std::make_shared<HistoryAudition>(frozen->Share(), from, to, settings.fileOptions), auditionLoop);
    auditionOn = true;
    auditionLooped = false;
    auditionFrom = from;
    auditionTo = to;
    // Nothing of it can be recorded before now; the sound reaches the capture before the next
    // frame sees that it was heard.
    auditionStartHead = RingHead(ring);
}

void App::StopAudition() {
    if (!auditionOn) return;
    audition->Stop();
    EndAudition();
}

void App::EndAudition() {
    auditionOn = false;
    if (auditionMarks.IsOpen())
        auditionMarks.Close(RingHead(ring) + static_cast<int64_t>(kMarkTailSeconds * ring.sampleRate));
}

void App::SetAuditionLoop(bool loop) {
    auditionLoop = loop;
    if (audition) audition->SetLoop(loop);
}

void App::PollAudition() {
    if (!auditionOn) return;
    const AuditionState state = audition->State();
    if (state == AuditionState::Playing && audition->FramesHeard() > 0 && AuditionRecorded()) {
        const int64_t head = RingHead(ring);
        if (!auditionMarks.IsOpen()) auditionMarks.Open(std::min(auditionStartHead, head));
        auditionMarks.Extend(head);
    }
    if (auditionLoop && audition->FramesHeard() >= auditionTo - auditionFrom) auditionLooped = true;
    if (state == AuditionState::Failed) {
        ShowToast(audition->Failure(), true);
        EndAudition();
    } else if (state == AuditionState::Idle) {
        EndAudition();  // played to its end
    }
}

std::optional<int64_t> App::PlayheadFrame() const {
    if (!auditionOn || audition->State() != AuditionState::Playing) return std::nullopt;
    const int64_t length = auditionTo - auditionFrom;
    if (length <= 0) return std::nullopt;
    const int64_t heard = audition->FramesHeard();
    // A run that never looped stops at its end; a loop's passes follow each other.
    const int64_t at = !auditionLooped && heard >= length ? length : heard % length;
    return auditionFrom + at;
}
