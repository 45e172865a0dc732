// The marked spans of the history, in a ring of fixed size (see history_marks.h).
#include "capture/history_marks.h"

#include <algorithm>

void HistoryMarks::Open(int64_t frame) {
    spans_[next_] = MarkedSpan{frame, frame};
    next_ = (next_ + 1) % kCapacity;
    // Once full, the count stays at kCapacity while next_ moves on: the new span has overwritten
    // the oldest.
    count_ = std::min(count_ + 1, kCapacity);
    open_ = true;
    ++version_;
}

void HistoryMarks::Extend(int64_t frame) {
    if (!open_) return;
    // Adding kCapacity first keeps the unsigned index from going below zero: next_ = 0 gives slot
    // 63.
    MarkedSpan& newest = spans_[(next_ + kCapacity - 1) % kCapacity];
    if (frame <= newest.to) return;
    newest.to = frame;
    ++version_;
}

void HistoryMarks::Close(int64_t frame) {
    // Must come before open_ is cleared, since Extend ignores a closed span.
    Extend(frame);
    if (open_) ++version_;
    open_ = false;
}

void HistoryMarks::Clear() {
    count_ = 0;
    next_ = 0;
    open_ = false;
    ++version_;
}

void HistoryMarks::CopyInto(int64_t from, int64_t to, std::vector<MarkedSpan>& out) const {
    out.clear();
    for (std::size_t i = 0; i < count_; ++i) {
        const MarkedSpan& s = spans_[(next_ + kCapacity - count_ + i) % kCapacity];
        // The last test drops a span opened but not yet grown.
        if (s.to > from && s.from < to && s.to > s.from) out.push_back(s);
    }
}
