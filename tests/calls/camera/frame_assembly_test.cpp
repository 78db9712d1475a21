/*
 * Feeds video fragments to a FrameAssembly and checks when a frame comes out, when a loss is
 * reported and when gathered data is thrown away. Piece cuts a frame into fragments with
 * predictable bytes, WholeFrame joins the same pieces into the expected result, and Push turns the
 * outcome of one call into two flags. Order matters, because the assembly carries its partial
 * frame from one push to the next.
 */
#include "calls/camera/frame_assembly.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace vorlyn::remotecamera {
namespace {

constexpr std::uint64_t kSession = 77;

// Fragment `index` of a frame of `size` bytes cut as the sender cuts it; the payload bytes are the frame's.
struct Cut {
    Header header;
    // Holds exactly header.payloadLength bytes, since the assembly is handed a bare pointer and no
    // separate length.
    std::vector<std::uint8_t> bytes;
};

Cut Piece(std::uint32_t sequence, std::uint32_t size, std::uint32_t index, bool keyframe = false) {
    Header h = ControlHeader(Kind::VideoFragment, kSession, keyframe ? kKeyframeFlag : 0);
    h.sequence = sequence;
    h.frameSize = size;
    h.width = 640;
    h.height = 480;
    h.offset = index * kMaxPayloadBytes;
    // The index must lie inside the frame, or the unsigned subtraction wraps. For 16385 bytes,
    // index 0 gives 16384 bytes and index 1 starts at 16384 with the single byte left.
    h.payloadLength = std::min(size - h.offset, kMaxPayloadBytes);
    std::vector<std::uint8_t> bytes(h.payloadLength);
    // The sequence number is mixed in so that bytes left over from the frame before show up. Byte
    // 10 of frame 1 is 10 * 7 + 1 = 71; larger sums keep their low 8 bits.
    for (std::uint32_t i = 0; i < h.payloadLength; ++i) bytes[i] = static_cast<std::uint8_t>((h.offset + i) * 7 + sequence);
    return {h, bytes};
}

std::vector<std::uint8_t> WholeFrame(std::uint32_t sequence, std::uint32_t size) {
    std::vector<std::uint8_t> frame;
    for (std::uint32_t i = 0; i * kMaxPayloadBytes < size; ++i) {
        const Cut cut = Piece(sequence, size, i);
        frame.insert(frame.end(), cut.bytes.begin(), cut.bytes.end());
    }
    return frame;
}

struct Pushed {
    bool complete;
    bool dropped;
};

Pushed Push(FrameAssembly& assembly, const Cut& cut, std::vector<std::uint8_t>& frame) {
    // Starts as true, so a false in the result proves that the assembly wrote it.
    bool dropped = true;
    const bool complete = assembly.Push(cut.header, cut.bytes.data(), frame, &dropped);
    return {complete, dropped};
}

TEST(FrameAssembly, FramesOfOneAndTwoFragmentsCompleteWithTheirBytes) {
    FrameAssembly assembly;
    std::vector<std::uint8_t> frame;
    EXPECT_TRUE(Push(assembly, Piece(1, 16384, 0), frame).complete);
    EXPECT_EQ(frame, WholeFrame(1, 16384));

    const Pushed first = Push(assembly, Piece(2, 16385, 0), frame);
    EXPECT_FALSE(first.complete);
    // The vector still held frame 1 before this push, so an incomplete push has to empty it.
    EXPECT_TRUE(frame.empty());
    const Pushed second = Push(assembly, Piece(2, 16385, 1), frame);
    EXPECT_TRUE(second.complete);
    EXPECT_FALSE(second.dropped);
    EXPECT_EQ(frame, WholeFrame(2, 16385));
    EXPECT_EQ(assembly.GatheredBytes(), 0u);
}

TEST(FrameAssembly, ANewFrameOverAPartialOneReportsTheLoss) {
    FrameAssembly assembly;
    std::vector<std::uint8_t> frame;
    for (std::uint32_t i = 0; i < 3; ++i) Push(assembly, Piece(1, 5 * kMaxPayloadBytes, i), frame);
    const Pushed next = Push(assembly, Piece(2, 100, 0), frame);
    EXPECT_TRUE(next.dropped);
    EXPECT_TRUE(next.complete);
    EXPECT_EQ(frame, WholeFrame(2, 100));
    // After a completed frame a new first fragment loses nothing.
    EXPECT_FALSE(Push(assembly, Piece(3, 100, 0), frame).dropped);
}

TEST(FrameAssembly, AContinuationThatDoesNotFollowLosesTheFrame) {
    // With four fragments, index 2 is the one due after 0 and 1, at offset 32768, and index 3
    // exists to skip to. The rows with index 2 have the right offset and differ in one other
    // field.
    const std::uint32_t size = 4 * kMaxPayloadBytes;
    const struct {
        const char* name;
        Cut continuation;
    } cases[] = {
        {"skips ahead", Piece(1, size, 3)},
        {"repeats", Piece(1, size, 1)},
        {"another sequence", Piece(2, size, 2)},
        {"another size", Piece(1, size + 1, 2)},
        {"keyframe flag changed", Piece(1, size, 2, true)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FrameAssembly assembly;
        std::vector<std::uint8_t> frame;
        Push(assembly, Piece(1, size, 0), frame);
        Push(assembly, Piece(1, size, 1), frame);
        const Pushed pushed = Push(assembly, c.continuation, frame);
        EXPECT_FALSE(pushed.complete);
        EXPECT_TRUE(pushed.dropped);
        EXPECT_EQ(assembly.FrameHeader(), emptyHeader) << "left idle";
    }
}

TEST(FrameAssembly, AContinuationWhileIdleIsRefusedAndBadInputResets) {
    FrameAssembly assembly;
    std::vector<std::uint8_t> frame;
    EXPECT_TRUE(Push(assembly, Piece(1, 3 * kMaxPayloadBytes, 1), frame).dropped);

    Push(assembly, Piece(4, 3 * kMaxPayloadBytes, 0), frame);
    bool dropped = true;
    Header voice = ControlHeader(Kind::Voice, kSession);
    voice.payloadLength = 3;
    const std::uint8_t bytes[3] = {1, 2, 3};
    EXPECT_FALSE(assembly.Push(voice, bytes, frame, &dropped));
    // Unlike a continuation that does not fit, a record of another kind discards the partial frame
    // without reporting a drop.
    EXPECT_FALSE(dropped);
    EXPECT_EQ(assembly.FrameHeader(), emptyHeader);
    const Cut cut = Piece(5, 10, 0);
    // Null bytes are refused, and the dropped pointer may be null too. The same fragment then
    // completes, so the refusal left nothing behind.
    EXPECT_FALSE(assembly.Push(cut.header, nullptr, frame, nullptr));
    EXPECT_TRUE(assembly.Push(cut.header, cut.bytes.data(), frame, nullptr));
}

}  // namespace
}  // namespace vorlyn::remotecamera
