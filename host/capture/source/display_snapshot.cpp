/*
 * Holds the shared snapshot and the latest selection request behind one mutex. Select records a
 * request and makes the snapshot stale; the display source fetches the request through
 * PendingRequest and answers with Publish, after which MarkReady opens that generation for
 * Contains. The revision counts requests and the generation counts snapshot states, so a late
 * caller is recognised by its number.
 */
#include "host/capture/source/display_snapshot.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "platform/selected_monitor.h"

namespace vorlyn::macdisplay {
namespace {

constexpr int kMaxSelectableIndex = 254;  // keeps selection + 2 within the status byte

std::mutex snapshotMutex;
Snapshot snapshot;
uint64_t revision = 0;
int32_t requested = 0;
uint64_t nextGeneration = 0;

// Caller holds snapshotMutex.
void MakeStale() {
    snapshot.ready = false;
    snapshot.generation = ++nextGeneration;
}

// Points on the minimum edges are inside, points on the maximum edges are not.
bool RectContains(const Rect& r, Point p) {
    // Half-open edges give a point on the border between two adjacent displays to just one of
    // them.
    return p.x >= r.x && p.x < r.MaxX() && p.y >= r.y && p.y < r.MaxY();
}

}  // namespace

Snapshot Current() {
    std::lock_guard lock(snapshotMutex);
    return snapshot;
}

void Select(int index) {
    if (index < kSelectAll || index > kMaxSelectableIndex) {
        return;
    }
    std::lock_guard lock(snapshotMutex);
    requested = index;
    ++revision;
    g_selectedMonitor.store(index);  // what a call's screen share shows too
    MakeStale();
}

void MarkReady(uint64_t generation) {
    std::lock_guard lock(snapshotMutex);
    // The comparison drops a late frame of an earlier plan, which must not open a newer snapshot
    // to Contains.
    if (snapshot.generation == generation && snapshot.selection >= kSelectAll) {
        snapshot.ready = true;
    }
}

void Invalidate() {
    std::lock_guard lock(snapshotMutex);
    MakeStale();
}

uint32_t PackedStatus() {
    std::lock_guard lock(snapshotMutex);
    const auto selectionByte = static_cast<uint32_t>(static_cast<int64_t>(snapshot.selection) + 2) & 0xFFu;
    const uint32_t countByte = std::min<uint32_t>(snapshot.count, 255);
    // All displays selected, reason 0 and three displays give 1 | 0 | 3 << 16 = 196609.
    return selectionByte | static_cast<uint32_t>(snapshot.reason) << 8 | countByte << 16;
}

bool Contains(Point p, const Snapshot& s) {
    if (!s.ready) {
        return false;
    }
    return std::ranges::any_of(s.placements, [p](const Placement& placement) {
        return RectContains(placement.bounds, p);
    });
}

// Unlike Select, this leaves the snapshot itself untouched.
void RequestMainDisplay() {
    std::lock_guard lock(snapshotMutex);
    requested = 0;
    ++revision;
    g_selectedMonitor.store(0);
}

SelectionRequest PendingRequest() {
    std::lock_guard lock(snapshotMutex);
    return {requested, revision};
}

uint64_t Publish(const Plan& plan, const Selection& selection, uint32_t displayCount) {
    Snapshot fresh;
    static_cast<Plan&>(fresh) = plan;
    fresh.selection = selection.index;
    fresh.count = displayCount;
    fresh.reason = selection.reason;
    fresh.ready = false;
    std::lock_guard lock(snapshotMutex);
    // Numbered under the lock, so generations rise in the order in which snapshots are replaced.
    fresh.generation = ++nextGeneration;
    snapshot = std::move(fresh);
    return snapshot.generation;
}

}  // namespace vorlyn::macdisplay
