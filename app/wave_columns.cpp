// The kept column statistics and the full recompute they must agree with.
#include "app/wave_columns.h"

#include <algorithm>
#include <cstring>

namespace {

// Column j's frames that the history [start, head) holds, per lane. The column the view's
// oldest frame cuts is a sliver at its left edge, taken roughly where the history is stored.
ColumnPair ScanPair(HistorySource& source, int64_t start, int64_t head, int64_t step, int64_t j) {
    const int64_t u = j * step;
    const int64_t a = std::max(u, start);
    const int64_t b = std::min(u + step, head);
    ColumnStats lanes[2];
    if (a > u)
        source.RoughStats(a, b, lanes);
    else
        source.Stats(a, b, lanes);
    return {lanes[0], lanes[1]};
}

}  // namespace

void ScanColumns(HistorySource& source, int64_t n, int64_t head, int64_t step, std::vector<ColumnPair>& out) {
    out.clear();
    if (n <= 0) return;
    const int64_t start = head - n;
    const int64_t first = FloorDiv(start, step);
    const int64_t end = FloorDiv(head - 1, step) + 1;
    out.resize(static_cast<size_t>(end - first));
    for (int64_t j = first; j < end; ++j) out[static_cast<size_t>(j - first)] = ScanPair(source, start, head, step, j);
}

ColumnSpan WaveColumns::Update(HistorySource& source, int64_t n, int64_t head, int64_t step, uint64_t viewVersion) {
    if (n <= 0 || step <= 0) return {};
    const int64_t start = head - n;
    const int64_t first = FloorDiv(start, step);
    const int64_t end = FloorDiv(head - 1, step) + 1;
    const int64_t count = end - first;

    if (recomputeEveryFrame) {
        ScanColumns(source, n, head, step, reference_);
        return {reference_.data(), first, count, 0, 0, ++updates_};
    }

    // The view only moves on to newer frames while its version stands; anything else (a new
    // step after a resize or a zoom, a new length or rate, a copy taken whole, a view panned
    // back, whose oldest column was kept cut) starts over.
    const int32_t rate = source.Rate();
    const bool startOver =
        !valid_ || step != step_ || n != count_ || rate != rate_ || viewVersion != version_ || head < head_;
    if (startOver) {
        step_ = step;
        count_ = n;
        rate_ = rate;
        version_ = viewVersion;
        StartOver(first, count);
    }
    head_ = head;
    if (end - base_ > static_cast<int64_t>(table_.size())) {
        // Out of room at the end: the columns still in the view move to the front (once per
        // view's worth of columns, as the table holds two views' worth).
        const int64_t keep = std::max<int64_t>(completeEnd_ - first, 0);
        std::memmove(table_.data(), table_.data() + (first - base_), sizeof(ColumnPair) * static_cast<size_t>(keep));
        base_ = first;
    }

    // Columns completed since the last update, each scanned once. A column is complete when
    // the view holds all its frames: from the first multiple of step at or after start to the
    // last one at or before head.
    const int64_t completeFirst = -FloorDiv(-start, step);
    const int64_t completeEnd = FloorDiv(head, step);
    // Complete before and still complete: as they were. (The view only loses its oldest frames,
    // so a column complete now at the old end was complete before.)
    const int64_t keptFrom = completeFirst;
    const int64_t keptTo = startOver ? completeFirst : std::max(completeFirst, std::min(completeEnd_, completeEnd));
    for (int64_t j = std::max(completeEnd_, completeFirst); j < completeEnd; ++j) {
        table_[static_cast<size_t>(j - base_)] = Grow(source, start, head, step, j);
        ++scanned;
    }
    completeEnd_ = std::max(completeEnd_, completeEnd);

    // The ends, where the view cuts a column: the oldest loses frames as the view scrolls, the
    // newest gains them. Neither holds a complete column's value yet or any more. (When both
    // ends cut the same column it is scanned twice, over the same frames.)
    if (completeFirst != first) {
        table_[static_cast<size_t>(first - base_)] = ScanPair(source, start, head, step, first);
        ++scanned;
    }
    if (completeEnd != end) {
        table_[static_cast<size_t>(end - 1 - base_)] = Grow(source, start, head, step, end - 1);
        ++scanned;
    }
    return {table_.data() + (first - base_), first, count, keptFrom, keptTo, ++updates_};
}

ColumnPair WaveColumns::Grow(HistorySource& source, int64_t start, int64_t head, int64_t step, int64_t j) {
    const int64_t a = std::max(j * step, start);
    const int64_t b = std::min(j * step + step, head);
    if (!growing_.valid || growing_.column != j || growing_.from != a || growing_.to > b) {
        growing_.valid = true;
        growing_.column = j;
        growing_.from = a;
        growing_.to = a;
        growing_.sums[0] = growing_.sums[1] = ColumnSums{};
    }
    if (b > growing_.to) {
        ColumnSums more[2];
        source.Sums(growing_.to, b, more);
        for (int c = 0; c < 2; ++c) growing_.sums[c] = JoinSums(growing_.sums[c], more[c]);
        growing_.to = b;
    }
    return {FinishSums(growing_.sums[0]), FinishSums(growing_.sums[1])};
}

void WaveColumns::StartOver(int64_t first, int64_t count) {
    growing_.valid = false;
    const auto want = static_cast<size_t>(2 * count + 4);
    if (table_.size() < want) table_.resize(want);
    base_ = first;
    completeEnd_ = first;
    valid_ = true;
}
