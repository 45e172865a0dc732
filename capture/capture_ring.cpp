// The capture ring: configure, write (audio thread) and the whole or appending snapshot (UI
// thread).
#include "capture/capture_ring.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <utility>

namespace {

using Stereo = kelp_audio::TStereoSampleT<float>;

// Copies the ring's frames oldest first: [pos, n) then [0, pos).
void Unroll(const float* ring, int64_t n, int64_t pos, float* out) {
    // With n = 5 and pos = 2, frames 2 to 4 land in out[0..2], then frames 0 and 1 in out[3..4].
    // At pos = 0 the second copy is empty.
    std::memcpy(out, ring + pos, sizeof(float) * static_cast<size_t>(n - pos));
    std::memcpy(out + (n - pos), ring, sizeof(float) * static_cast<size_t>(pos));
}

// Copies the newest k (<= n) frames of a ring whose next write goes to `pos`, oldest first.
void CopyNewest(const float* ring, int64_t n, int64_t pos, int64_t k, float* out) {
    const int64_t first = pos - k;
    if (first >= 0) {
        std::memcpy(out, ring + first, sizeof(float) * static_cast<size_t>(k));
        return;
    }
    // The range crosses the end of the ring, and `first` is minus the frames wanted from its tail.
    // With n = 10, pos = 3 and k = 5, first is -2: frames 8 and 9 go to out[0..1], then frames 0
    // to 2 to out[2..4].
    std::memcpy(out, ring + (n + first), sizeof(float) * static_cast<size_t>(-first));
    std::memcpy(out - first, ring, sizeof(float) * static_cast<size_t>(pos));
}

// A NaN or an infinity never moves a peak: an infinite sample would pin the meter for good.
inline void RaisePeak(float& peak, float sample) {
    const float a = std::fabs(sample);
    // A NaN fails the first comparison, an infinity the second, whose bound is the largest finite
    // float.
    if (a > peak && a <= 3.402823466e+38f) peak = a;
}

}  // namespace

int64_t CaptureRing::Capacity(int sampleRate, double seconds) {
    const auto t = static_cast<int64_t>(static_cast<double>(sampleRate) * seconds + 0.5);
    return std::max<int64_t>(1, t);
}

void CaptureRing::Configure(int newRate, double seconds) {
    std::lock_guard<std::mutex> lock(mutex);
    const int64_t capacity = Capacity(newRate, seconds);
    const int64_t oldCapacity = buffer.left.count;
    // Returning here leaves configureCount alone, so a RingCopy can go on appending.
    if (capacity == oldCapacity && newRate == sampleRate) return;

    Stereo next;
    next.Alloc(static_cast<long>(capacity));
    next.left.sampleRate = next.right.sampleRate = newRate;
    const int64_t n = next.left.count;
    std::fill_n(next.left.data, n, 0.0f);
    std::fill_n(next.right.data, n, 0.0f);

    // The history is straightened first, then its newest k frames are aligned to the end of the
    // new storage. Growing from 4 to 6 frames leaves two silent ones in front; shrinking from 6 to
    // 4 drops the two oldest. If the temporary allocation fails, the ring starts silent.
    if (newRate == sampleRate && oldCapacity > 0 && n > 0) {
        Stereo unrolled;
        if (unrolled.Alloc(static_cast<long>(oldCapacity))) {
            Unroll(buffer.left.data, oldCapacity, writePos, unrolled.left.data);
            Unroll(buffer.right.data, oldCapacity, writePos, unrolled.right.data);
            const int64_t k = std::min(oldCapacity, n);
            std::memcpy(next.left.data + (n - k), unrolled.left.data + (oldCapacity - k), sizeof(float) * k);
            std::memcpy(next.right.data + (n - k), unrolled.right.data + (oldCapacity - k), sizeof(float) * k);
        }
    }

    // Compares with the old rate, so it must come before sampleRate is assigned.
    if (newRate != sampleRate) gaps.Clear();
    buffer = std::move(next);
    sampleRate = newRate;
    // Index 0 now holds the oldest frame or leading silence, which is what the next write should
    // replace.
    writePos = 0;
    // totalFrames does not change here, so this count is what tells SnapshotAppend that its copy
    // is out of date.
    ++configureCount;
}

void CaptureRing::Write(const float* p, std::size_t frames) {
    // The clock is read before the lock is taken, so waiting for a snapshot does not delay the
    // noted arrival.
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    Write(p, frames, std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
}

void CaptureRing::Write(const float* p, std::size_t frames, int64_t nowNanos) {
    std::lock_guard<std::mutex> lock(mutex);
    const int64_t capacity = buffer.left.count;
    if (capacity <= 0) return;
    // totalFrames is still the index of this block's first frame; it is advanced only at the end.
    gaps.NoteArrival(totalFrames, frames, sampleRate, nowNanos);

    float* left = buffer.left.data;
    float* right = buffer.right.data;
    float peakL = pendingPeak[0];
    float peakR = pendingPeak[1];
    int64_t pos = writePos;
    // A block longer than the ring overwrites its own start, leaving the newest `capacity` frames,
    // while totalFrames still counts them all.
    for (std::size_t i = 0; i < frames; ++i) {
        const float l = p[2 * i];
        const float r = p[2 * i + 1];
        left[pos] = l;
        right[pos] = r;
        if (++pos == capacity) pos = 0;
        RaisePeak(peakL, l);
        RaisePeak(peakR, r);
    }
    writePos = pos;
    pendingPeak[0] = peakL;
    pendingPeak[1] = peakR;
    totalFrames += static_cast<int64_t>(frames);
}

int64_t CaptureRing::Snapshot(Stereo& out) {
    std::lock_guard<std::mutex> lock(mutex);
    const int64_t n = buffer.left.count;
    // Borrowed storage belongs to someone else, such as a RingCopy, so it is replaced even when
    // its length fits.
    if (out.left.count != n || out.left.borrowed) out.Alloc(static_cast<long>(n));
    out.left.sampleRate = out.right.sampleRate = sampleRate;
    if (n > 0 && out.left.count == n) {
        Unroll(buffer.left.data, n, writePos, out.left.data);
        Unroll(buffer.right.data, n, writePos, out.right.data);
    }
    return totalFrames;
}

void RingCopy::Borrow(Stereo& out) const {
    out.left.Release();
    out.right.Release();
    if (count > 0) {
        out.left.data = store.left.data + offset;
        out.right.data = store.right.data + offset;
        out.left.count = out.right.count = count;
        out.left.borrowed = out.right.borrowed = true;
    }
    out.left.sampleRate = out.right.sampleRate = sampleRate;
}

int64_t CaptureRing::SnapshotAppend(RingCopy& copy) {
    // Keep at least an eighth of a history of room after the frames (a frame brings a 60th of
    // a second): moving them is the one cost here that follows the history's length, so it is
    // done seldom. It touches only the copy, so it runs before the lock is taken.
    const int64_t held = copy.count;
    // At 48 kHz and 10 s the store has 960000 frames, 480000 of them held. With 800 new frames per
    // call, room falls to 59200 after 526 appends, below the 60000 limit, and the next call moves
    // the frames. The ranges can overlap, hence memmove.
    if (held > 0 && copy.store.left.count - copy.offset - held < held / 8 && copy.offset > 0) {
        std::memmove(copy.store.left.data, copy.store.left.data + copy.offset, sizeof(float) * static_cast<size_t>(held));
        std::memmove(copy.store.right.data, copy.store.right.data + copy.offset, sizeof(float) * static_cast<size_t>(held));
        copy.offset = 0;
    }

    std::lock_guard<std::mutex> lock(mutex);
    const int64_t n = buffer.left.count;
    const int64_t fresh = totalFrames - copy.head;
    const int64_t room = copy.store.left.count - copy.offset - held;
    // `held != n` also catches a copy left empty by a failed allocation, so the next call tries
    // again. Past this test the store is 2n long with n held, so room, and with it fresh, is at
    // most n, as CopyNewest requires.
    if (!copy.taken || copy.configuration != configureCount || held != n || fresh < 0 || fresh > room) {
        if (copy.store.left.count != 2 * n || copy.store.left.borrowed) copy.store.Alloc(static_cast<long>(2 * n));
        copy.offset = 0;
        copy.count = 0;
        if (n > 0 && copy.store.left.count == 2 * n) {
            Unroll(buffer.left.data, n, writePos, copy.store.left.data);
            Unroll(buffer.right.data, n, writePos, copy.store.right.data);
            copy.count = n;
        }
        ++copy.wholeCopies;
    } else if (fresh > 0) {
        // New frames go just past the held ones, then the window slides by as many, dropping the
        // oldest while count stays n. With n = 480000, offset 800 and 800 fresh frames, they start
        // at 480800 and the window becomes [1600, 481600).
        CopyNewest(buffer.left.data, n, writePos, fresh, copy.store.left.data + copy.offset + held);
        CopyNewest(buffer.right.data, n, writePos, fresh, copy.store.right.data + copy.offset + held);
        copy.offset += fresh;
    }
    copy.store.left.sampleRate = copy.store.right.sampleRate = sampleRate;
    // Recorded under the same lock as the copy, so no block can fall between the frames taken and
    // the head.
    copy.head = totalFrames;
    copy.sampleRate = sampleRate;
    copy.configuration = configureCount;
    copy.taken = true;
    return totalFrames;
}

int64_t CaptureRing::CopyNewestFrames(int64_t frames, Stereo& out) {
    std::lock_guard<std::mutex> lock(mutex);
    const int64_t n = buffer.left.count;
    // A negative request or an unconfigured ring gives 0, and `out` is then left untouched. The
    // limit is the capacity, not the frames written, so a ring not yet filled also yields its
    // leading silence.
    const int64_t k = std::clamp<int64_t>(frames, 0, n);
    if (k == 0 || !out.Alloc(static_cast<long>(k))) return 0;
    out.left.sampleRate = out.right.sampleRate = sampleRate;
    CopyNewest(buffer.left.data, n, writePos, k, out.left.data);
    CopyNewest(buffer.right.data, n, writePos, k, out.right.data);
    return k;
}
