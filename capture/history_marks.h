// Where the history holds the program's own sound: an audition played to the output being
// recorded comes back into the history like anything else, and each such span is kept here so
// that the drawing can mark it ("audition") and it is never taken for new material.
//
// Threads: UI thread only (the audition is started, stopped and watched from there).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

struct MarkedSpan {
    int64_t from = 0;  // first frame
    int64_t to = 0;    // one past the last frame
};

class HistoryMarks {
public:
    // Spans held; the oldest go first.
    static constexpr std::size_t kCapacity = 64;

    // A span begins at `frame`; it grows with Extend until Close.
    void Open(int64_t frame);
    // The open span reaches `frame` (never shrinks); nothing when none is open.
    void Extend(int64_t frame);
    void Close(int64_t frame);
    bool IsOpen() const { return open_; }
    // The history starts anew (a new rate): every span goes.
    void Clear();
    // Changes whenever a span is opened, grown, closed or forgotten: a cheap test for news.
    uint64_t Version() const { return version_; }
    // The spans that reach into [from, to), oldest first, into `out` (a kept vector allocates
    // nothing once it is big enough).
    void CopyInto(int64_t from, int64_t to, std::vector<MarkedSpan>& out) const;

private:
    std::array<MarkedSpan, kCapacity> spans_{};
    std::size_t next_ = 0;   // slot of the next span
    std::size_t count_ = 0;  // spans held
    bool open_ = false;      // the newest span grows
    uint64_t version_ = 0;
};
