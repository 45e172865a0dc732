// The statistics of the wave area's columns, kept as audio arrives. Columns sit on absolute
// multiples of the step (frame u = j * step begins column j), so a column whose frames have all
// arrived never changes while the view scrolls: it is scanned once. Only the two columns cut by
// the view's ends are scanned again each frame, over the frames the view holds of them.
#pragma once

#include <cstdint>
#include <vector>

#include "capture/column_stats.h"
#include "capture/history_reader.h"

// Both lanes of one column.
struct ColumnPair {
    ColumnStats left;
    ColumnStats right;
};

// The columns of a view, oldest first: column `first` + i is at cols[i]. Columns keptFrom ..
// keptTo - 1 hold what they held after the previous update, number `update` - 1 (none when
// they are equal): a picture drawn from that update need not look at those again.
struct ColumnSpan {
    const ColumnPair* cols = nullptr;
    int64_t first = 0;
    int64_t count = 0;
    int64_t keptFrom = 0;
    int64_t keptTo = 0;
    uint64_t update = 0;
};

// The plain full recompute, the reference for the kept columns: every column of the history's
// frames [head - n, head) read afresh from `source`, clipped to them at both ends.
void ScanColumns(HistorySource& source, int64_t n, int64_t head, int64_t step, std::vector<ColumnPair>& out);

class WaveColumns {
public:
    // UI thread. The columns of the absolute frames head - n .. head - 1, read from `source`, for
    // a step of `step` frames. `viewVersion` must change whenever frames already read may read
    // differently (another source, a reconfigured history); a new step, length or rate starts
    // over as well. Allocates only when the number of columns grows.
    ColumnSpan Update(HistorySource& source, int64_t n, int64_t head, int64_t step, uint64_t viewVersion);

    // Draw from the plain full recompute every frame instead (the reference the tests and the
    // frame benchmark compare against); the kept columns are left as they are meanwhile.
    bool recomputeEveryFrame = false;
    // Columns the kept statistics have scanned so far, the partial ones at the ends included
    // (the full recompute is not counted): the tests see the work follow the new audio.
    int64_t scanned = 0;

private:
    void StartOver(int64_t first, int64_t count);
    // The newest column, cut by the live view's present: it grows by the frames each frame
    // brings, read alone and joined to what it held (a wide column would be read whole every frame).
    ColumnPair Grow(HistorySource& source, int64_t start, int64_t head, int64_t step, int64_t j);
    struct Growing {
        int64_t column = 0;
        int64_t from = 0;
        int64_t to = 0;
        ColumnSums sums[2];
        bool valid = false;
    };
    Growing growing_;

    std::vector<ColumnPair> table_;      // column base_ + i at table_[i]
    std::vector<ColumnPair> reference_;  // the full recompute
    int64_t base_ = 0;
    int64_t completeEnd_ = 0;  // columns before this one that are complete hold their final value
    bool valid_ = false;
    int64_t step_ = 0;
    int64_t count_ = 0;
    int64_t head_ = 0;
    uint64_t updates_ = 0;
    int32_t rate_ = 0;
    uint64_t version_ = 0;
};
