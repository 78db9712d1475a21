#pragma once

// The process-wide display snapshot: the plan the display source published last, which input injection, the
// capture ingest and the video plane read. Every function here may be called from any thread; the lock behind
// them is a leaf lock held only to copy or update the snapshot.

#include <cstdint>

#include "host/capture/source/display_plan.h"

namespace vorlyn::macdisplay {

// A Snapshot is a Plan, so PixelPoint maps global points onto its canvas.
struct Snapshot : Plan {
    uint64_t generation = 0;
    int32_t selection = 0;  // position in the active display list, kSelectAll or kSelectNone
    uint32_t count = 0;     // displays in the active display list
    uint8_t reason = kReasonPlanned;
    bool ready = false;  // a frame of this generation has reached the tile plane
};

// The display source's view of the selection requests.
struct SelectionRequest {
    int32_t requested = 0;
    uint64_t revision = 0;  // grows with every request
};

// A copy of the snapshot; cheap enough for every input event.
Snapshot Current();

// A viewer's choice: kSelectAll or a position 0..254 in the active display list; anything else is ignored. The
// snapshot goes stale (fresh generation, not ready) until the display source applies the request.
void Select(int index);

// Sets `ready` once a frame of `generation` reached the tile plane, unless the snapshot selects nothing.
void MarkReady(uint64_t generation);

// Fresh generation, not ready; the plan stays.
void Invalidate();

// Bits 0-7 selection + 2 (0 none, 1 all, 2 + n display n), bits 8-15 reason, bits 16-23 count capped at 255.
uint32_t PackedStatus();

// True only while the snapshot is ready and `p` lies on one of its placements.
bool Contains(Point p, const Snapshot& snapshot);

// Display source side.

// Capture start: asks for the main display (position 0) as a new request.
void RequestMainDisplay();

SelectionRequest PendingRequest();

// Replaces the snapshot with a freshly made plan (new generation, not ready) and returns that generation.
uint64_t Publish(const Plan& plan, const Selection& selection, uint32_t displayCount);

}  // namespace vorlyn::macdisplay
