// The recent history of captured audio: one writer (the audio thread) appends blocks, the UI
// thread reconfigures it and copies it out once per frame, whole or only what is new. Every
// member is guarded by `mutex`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "audio/stereo_sample.h"
#include "capture/recording_gaps.h"

// The UI thread's linear copy of a ring, brought up to date by CaptureRing::SnapshotAppend with
// only the frames written since the last look. The frames sit in an allocation twice their
// length and move towards its end as audio arrives, so they stay one array per channel (the
// drawing and the export read them so); they move back to the front when less than an eighth
// of a history of room is left, so at least that much always fits.
struct RingCopy {
    kelp_audio::TStereoSampleT<float> store;  // owned; the frames are [offset, offset + count)
    int64_t offset = 0;
    int64_t count = 0;
    int64_t head = 0;             // the ring's totalFrames as of the copy
    int32_t sampleRate = 0;
    uint64_t configuration = 0;   // the ring's configureCount the copy was taken under
    // Times the copy was taken whole instead of appended to (a reconfigured ring, more new
    // frames than the room left): anything kept about its frames must be worked out again.
    uint64_t wholeCopies = 0;
    bool taken = false;

    // Points `out` at the frames as a borrowed slice (valid until the copy changes again);
    // owned storage `out` held is freed.
    void Borrow(kelp_audio::TStereoSampleT<float>& out) const;
};

class CaptureRing {
public:
    // Frames held for a rate and a length: the product rounded half up, at least 1.
    static int64_t Capacity(int sampleRate, double seconds);

    // UI thread. Sets rate and length; the newest frames survive a length change, a rate change
    // starts from silence (and forgets the gaps). totalFrames and the pending peaks are kept.
    void Configure(int sampleRate, double seconds);
    // Audio thread. Appends `frames` interleaved stereo frames and raises the pending peaks; the
    // block's arrival (steady clock, or `nowNanos`) may end a gap.
    void Write(const float* interleaved, std::size_t frames);
    void Write(const float* interleaved, std::size_t frames, int64_t nowNanos);
    // UI thread. Copies the whole ring into `out`, oldest frame first, reusing its storage when
    // the length is unchanged; returns totalFrames as of the copy.
    int64_t Snapshot(kelp_audio::TStereoSampleT<float>& out);
    // UI thread. The snapshot that copies only what is new: appends the frames written since
    // `copy.head`, or copies the whole ring when the copy is not yet taken, the ring was
    // configured since, or the new frames do not fit. Returns totalFrames as of the copy; an
    // allocation failure leaves the copy empty.
    int64_t SnapshotAppend(RingCopy& copy);
    // UI thread. Copies the newest `frames` frames (at most the whole ring) into `out`, oldest
    // first, at the ring's rate; returns how many. For a grab, which must not touch the view.
    int64_t CopyNewestFrames(int64_t frames, kelp_audio::TStereoSampleT<float>& out);

    std::mutex mutex;
    kelp_audio::TStereoSampleT<float> buffer;  // left.count is the capacity
    int64_t writePos = 0;                      // next frame to write, also the oldest frame
    int64_t totalFrames = 0;                   // frames written since creation, never reset
    int32_t sampleRate = 0;                    // 0 until configured; written by the UI thread only
    float pendingPeak[2] = {0.0f, 0.0f};       // largest |sample| per channel since the UI read it
    uint64_t configureCount = 0;               // times Configure replaced the storage
    RecordingGaps gaps;                        // where nothing was recorded (its LastArrival: any thread)
};
