/*
 * Appends fragments to one buffer and compares each with the header that opened the frame.
 * Requiring the offset to equal the bytes gathered rules out gaps, repeats and reordering without
 * tracking fragments.
 */
#include "calls/camera/frame_assembly.h"

namespace vorlyn::remotecamera {

void FrameAssembly::Reset() {
    frameHeader_ = emptyHeader;
    frameBytes_.clear();
}

bool FrameAssembly::Continues(const Header& h) const {
    const Header& f = frameHeader_;
    return h.session == f.session && h.sequence == f.sequence && h.frameSize == f.frameSize && h.width == f.width &&
           h.height == f.height && h.flags == f.flags && h.offset == frameBytes_.size();
}

bool FrameAssembly::Push(const Header& header, const std::uint8_t* data, std::vector<std::uint8_t>& frame,
                         bool* dropped) {
    frame.clear();
    if (dropped != nullptr) *dropped = false;
    if (!Valid(header) || data == nullptr || !header.Is(Kind::VideoFragment)) {
        Reset();
        return false;
    }
    // Offset 0 opens a new frame, even over an unfinished one; Continues then holds, as the buffer
    // is empty.
    if (header.offset == 0) {
        if (dropped != nullptr && !frameBytes_.empty()) *dropped = true;
        frameHeader_ = header;
        frameBytes_.clear();
    }
    if (!Continues(header)) {
        if (dropped != nullptr) *dropped = true;
        Reset();
        return false;
    }
    frameBytes_.insert(frameBytes_.end(), data, data + header.payloadLength);
    // Valid keeps offset plus payload within the frame size, so the buffer reaches it exactly:
    // 16384 + 3616 completes 20000.
    if (frameBytes_.size() < frameHeader_.frameSize) return false;
    frame.swap(frameBytes_);
    Reset();
    return true;
}

}  // namespace vorlyn::remotecamera
