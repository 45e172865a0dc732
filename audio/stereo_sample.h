// The plain stereo float buffer that the ring, the snapshot, the drawing and the export share.
// It either owns its arrays (made by Alloc) or borrows a slice of someone else's.
#pragma once

#include <cstdint>
#include <new>

namespace kelp_audio {

template <typename T>
struct TMonoSampleT {
    int64_t count = 0;        // frames in data; 0 exactly when data is null
    T* data = nullptr;
    int32_t sampleRate = 44100;
    bool borrowed = false;    // data belongs to someone else and is never freed here

    // Frees owned storage and leaves the channel empty; the rate is kept.
    void Release() {
        if (data && !borrowed) delete[] data;
        data = nullptr;
        count = 0;
        borrowed = false;
    }
};

template <typename T>
struct TStereoSampleT {
    TMonoSampleT<T> left;
    TMonoSampleT<T> right;

    TStereoSampleT() = default;
    ~TStereoSampleT() {
        right.Release();
        left.Release();
    }

    // Copying would free the same arrays twice; only moves exist.
    TStereoSampleT(const TStereoSampleT&) = delete;
    TStereoSampleT& operator=(const TStereoSampleT&) = delete;

    TStereoSampleT(TStereoSampleT&& other) noexcept { *this = static_cast<TStereoSampleT&&>(other); }
    TStereoSampleT& operator=(TStereoSampleT&& other) noexcept {
        if (this != &other) {
            Adopt(left, other.left);
            Adopt(right, other.right);
        }
        return *this;
    }

    // Fresh, owned, uninitialised storage of n frames per channel. n <= 0 leaves both channels
    // empty and succeeds; an allocation failure leaves both empty and returns false.
    bool Alloc(long n) {
        const bool want = n > 0;
        left.Release();
        left.data = want ? new (std::nothrow) T[n] : nullptr;
        left.count = left.data ? n : 0;
        if (want && !left.data) {
            right.Release();
            return false;
        }
        right.Release();
        right.data = want ? new (std::nothrow) T[n] : nullptr;
        right.count = right.data ? n : 0;
        if (want && !right.data) {
            left.Release();
            return false;
        }
        return true;
    }

private:
    static void Adopt(TMonoSampleT<T>& to, TMonoSampleT<T>& from) {
        to.Release();
        to = from;
        from.data = nullptr;
        from.count = 0;
        from.borrowed = false;
    }
};

}  // namespace kelp_audio
