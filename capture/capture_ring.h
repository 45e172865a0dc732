// The recent history of captured audio: one writer (the audio thread) appends blocks, the UI
// thread reconfigures it and copies it out once per frame. Every member is guarded by `mutex`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "audio/stereo_sample.h"

class CaptureRing {
public:
    // Frames held for a rate and a length: the product rounded half up, at least 1.
    static int64_t Capacity(int sampleRate, double seconds);

    // UI thread. Sets rate and length; the newest frames survive a length change, a rate change
    // starts from silence. totalFrames and the pending peaks are kept.
    void Configure(int sampleRate, double seconds);
    // Audio thread. Appends `frames` interleaved stereo frames and raises the pending peaks.
    void Write(const float* interleaved, std::size_t frames);
    // UI thread. Copies the whole ring into `out`, oldest frame first, reusing its storage when
    // the length is unchanged; returns totalFrames as of the copy.
    int64_t Snapshot(kelp_audio::TStereoSampleT<float>& out);
    // UI thread. Copies the newest `frames` frames (at most the whole ring) into `out`, oldest
    // first, at the ring's rate; returns how many. For a grab, which must not touch the view.
    int64_t CopyNewest(int64_t frames, kelp_audio::TStereoSampleT<float>& out);

    std::mutex mutex;
    kelp_audio::TStereoSampleT<float> buffer;  // left.count is the capacity
    int64_t writePos = 0;                      // next frame to write, also the oldest frame
    int64_t totalFrames = 0;                   // frames written since creation, never reset
    int32_t sampleRate = 0;                    // 0 until configured; written by the UI thread only
    float pendingPeak[2] = {0.0f, 0.0f};       // largest |sample| per channel since the UI read it
};
