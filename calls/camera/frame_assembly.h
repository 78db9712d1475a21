#pragma once

// Reassembly of the received video fragments of one camera-call endpoint into whole encoded frames. Fragments of a
// frame come in order, each starting where the bytes gathered so far end; anything else loses the frame in
// progress.

#include <cstdint>
#include <vector>

#include "calls/camera/camera_call_record.h"

namespace vorlyn::remotecamera {

class FrameAssembly {
public:
    // Adds one fragment whose `payloadLength` bytes start at `data`. True when it completed a frame, which `frame`
    // then holds; `frame` is emptied on every call (its allocation is kept and swapped with the assembly's, so a
    // caller that reuses it allocates nothing per frame). `dropped`, when given, tells whether this call threw
    // away a partly assembled frame.
    bool Push(const Header& header, const std::uint8_t* data, std::vector<std::uint8_t>& frame,
              bool* dropped = nullptr);
    // Back to idle.
    void Reset();

    const Header& FrameHeader() const { return frameHeader_; }
    std::size_t GatheredBytes() const { return frameBytes_.size(); }

private:
    bool Continues(const Header& header) const;

    Header frameHeader_ = emptyHeader;
    std::vector<std::uint8_t> frameBytes_;
};

}  // namespace vorlyn::remotecamera
