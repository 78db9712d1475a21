#pragma once

// The viewer's decoder of one session's tile stream: it keeps the exact canvas built from tile frames, the per-tile
// plane bookkeeping that tells whether the exact canvas or the video plane is authoritative for each tile, and the
// keyframe gate that holds deltas while the canvas is no valid reference. It hands the canvas and the plane states
// to the session's renderer and reaches the host only through its session link.

#include "host/capture/codec/tile_frame.h"
#include "host/capture/codec/tile_plane_state.h"
#include "host/session/stream/plane_digest_header.h"
#include "viewer/dual_plane_renderer.h"
#include "viewer/tile_records.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace vorlyn {

// What the decoder needs of its viewer session. The defaults do nothing, so a session overrides only what it has.
class DecodeSessionLink {
public:
    virtual ~DecodeSessionLink() = default;

    virtual ClientD3D11Renderer* Renderer() { return nullptr; }
    virtual bool HasCanvasView() { return false; }
    // Asks the host for a keyframe; false when nothing could be sent.
    virtual bool PostKeyframeRequest() { return false; }
    virtual void PostVideoFeedback(std::uint32_t /*epoch*/, std::uint32_t /*sequence*/, std::uint8_t /*kind*/,
                                   std::uint8_t /*reason*/) {}
    virtual void SetRemoteSize(std::uint32_t /*width*/, std::uint32_t /*height*/) {}
    // The session's first-picture flag: set once a keyframe with a payload arrived, cleared by a picture reset.
    virtual void SetFirstPicture(bool /*value*/) {}
    virtual bool FirstPicture() { return false; }
    virtual void NotifyPictureReset() {}
    virtual void NotifyPictureSettled() {}
    virtual void MarkPictureReady() {}
    // The host's build number; 0 while unknown.
    virtual std::uint32_t HostBuild() { return 0; }
    // Sends the renderer's plane digest: the header and its row bytes.
    virtual void PostPlaneDigest(const PlaneDigestWatermarkedHeader& /*header*/,
                                 std::span<const std::uint8_t> /*rows*/) {}
};

// The first host build that takes plane digests.
inline constexpr std::uint32_t kPlaneDigestHostBuild = 519;

// Widens a 32-bit wire generation to the 64-bit one nearest to `highest`.
std::uint64_t WidenGeneration(std::uint32_t wire, std::uint64_t highest);

class ClientDecodeSession {
public:
    explicit ClientDecodeSession(DecodeSessionLink& session);
    ClientDecodeSession(const ClientDecodeSession&) = delete;
    ClientDecodeSession& operator=(const ClientDecodeSession&) = delete;

    // Decodes one tile frame; `payload` holds header.compressedSize bytes (null when the frame carried none).
    // With `render` the frame is presented at the end.
    void DecodeAndRenderFrame(const FrameHeader& header, const std::uint8_t* payload, bool render);

    // A new video configuration: a new epoch waits for its IDR; every configuration zeroes the tile grid.
    void DecodeVideoConfig(std::uint32_t epoch, std::uint32_t width, std::uint32_t height);

    // Holds deltas and asks the host for a keyframe, at most once a second; true when the request went out.
    bool RequestKeyframeResync(std::string_view reason);
    void ClearKeyframeGate();
    bool KeyframeGateSet() const { return keyframeGate_.load(); }
    std::uint32_t HeldDeltas() const;

    void PublishPlaneStateToRenderer();
    void RenderCurrentFrame();

    // The video task decoded this access unit of the current epoch (reported with hold-stall requests).
    void NoteDecodedVideoSequence(std::uint32_t sequence);

    bool CanPresentPlatformVideo(std::uint32_t generation) const;
    void NotePresentedVideoGeneration(std::uint32_t generation);

    // Snapshots of the decoder's state.
    std::uint32_t Width() const { return canvas_.Width(); }
    std::uint32_t Height() const { return canvas_.Height(); }
    std::span<const std::uint32_t> Canvas() const { return canvas_.Pixels(); }
    std::vector<TilePlaneState> PlaneStates() const;
    std::uint64_t OwnershipWatermark() const;
    std::uint64_t HighestGenerationSeen() const { return highestGenerationSeen_.load(); }
    std::uint64_t VideoBaseGeneration() const { return videoBaseGeneration_.load(); }
    std::uint64_t LostHandoffs() const { return lostHandoffs_.load(); }

private:
    class FrameVisitor;
    friend class FrameVisitor;

    struct Bounds {
        std::uint32_t left = 0, top = 0, right = 0, bottom = 0;  // right and bottom exclusive
        bool Empty() const { return right <= left || bottom <= top; }
        void Add(const TileRect& rect);
    };

    // Per-frame work, under the renderer lock when there is a renderer; false when the frame ended early.
    bool DecodeFrame(const FrameHeader& header, std::span<const std::uint8_t> payload);
    void HoldDelta();
    void BeginNewPicture(const FrameHeader& header);
    void OpenVideoPlaneChain(const FrameHeader& header);
    void ClearTileOverlays(const FrameHeader& header);
    void ApplyKeyframePicture(const FrameHeader& header, KeyframeMode mode, std::span<const std::uint8_t> picture);
    void ResetTilesForKeyframeRecords(std::uint64_t generation);
    void ApplyExact(const TileRect& rect, std::uint64_t judgeGeneration);
    void ApplyVideoHandoff(const TileRect& rect, std::uint64_t generation);
    std::uint64_t NewestExactGeneration(const TileRect& rect);
    void UploadFrame();
    // At most every 500 ms, to hosts that take it, when the renderer's mask changed.
    void PostPlaneDigest(ClientD3D11Renderer& renderer);
    void UploadRect(ClientD3D11Renderer* renderer, const Bounds& bounds);
    void CountReceived(const FrameHeader& header, std::uint32_t applied);
    void EnsureGridSize();
    void EnsureGridSizeLocked();
    void RaiseHighestGeneration(std::uint64_t generation);
    std::uint64_t NextPlaneSequence() { return ++planeSequence_; }
    // Calls visit(column, row, index) for every grid tile the rectangle touches; plane mutex held.
    template <typename Visit>
    void ForEachTile(const TileRect& rect, Visit&& visit);

    DecodeSessionLink& session_;

    std::atomic<bool> keyframeGate_{true};
    std::atomic<std::uint32_t> heldDeltas_{0};

    mutable std::mutex resyncMutex_;
    std::int64_t lastKeyframeRequestNs_ = 0;
    std::uint32_t videoEpoch_ = 0;
    std::uint64_t epochProgress_ = 0;
    std::uint32_t lastVideoSequence_ = 0;
    bool waitingForIdr_ = false;

    // Receive statistics, reported once a second.
    std::uint64_t statFrames_ = 0;
    std::uint64_t statTiles_ = 0;
    std::uint64_t statBytes_ = 0;
    std::int64_t statSinceNs_ = 0;

    TileFrameReader reader_;
    ExactCanvas canvas_;
    std::vector<std::uint32_t> halfPicture_;

    std::int64_t lastHoldRequestNs_ = 0;
    std::int64_t lastDigestNs_ = 0;
    PlaneDigest digest_;  // row storage kept between digests
    std::int64_t lastLostReportNs_ = 0;

    // Per-frame bookkeeping.
    RecordFrame frame_;
    bool frameHolding_ = false;  // the gate holds this delta frame's records
    bool keyframeResetPending_ = false;
    bool keyframeApplied_ = false;  // a keyframe's payload reached the canvas
    bool pictureComplete_ = false;
    bool exactApplied_ = false;
    Bounds dirty_;
    Bounds exactDirty_;
    std::vector<std::size_t> touchedTiles_;

    mutable std::mutex planeMutex_;
    std::vector<TilePlaneState> grid_;
    std::uint32_t gridColumns_ = 0;
    std::uint32_t gridRows_ = 0;
    std::uint64_t lastPresentedVideoGeneration_ = 0;
    std::uint64_t planeSequence_ = 0;
    std::uint64_t ownershipWatermark_ = 0;
    std::uint64_t publishSequence_ = 0;

    std::atomic<std::uint64_t> highestPresentedVideoGeneration_{0};
    std::atomic<std::uint64_t> highestGenerationSeen_{0};
    std::atomic<std::uint64_t> videoBaseGeneration_{0};
    std::atomic<std::uint64_t> presentedWithoutGeneration_{0};
    std::atomic<std::uint64_t> handoffsWithoutGeneration_{0};
    std::atomic<std::uint64_t> lostHandoffs_{0};
};

}  // namespace vorlyn
