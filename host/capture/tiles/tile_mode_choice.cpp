// The record kind of one changed tile: refused, flat, handed to the video plane, or the cheapest exact or lossy
// kind the budget and the frame's pressure allow.

#include <lz4.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

#include "foundation/byte_reader.h"
#include "foundation/byte_writer.h"
#include "foundation/logger.h"
#include "host/capture/codec/dpcm_codec.h"
#include "host/capture/codec/tile_pixels.h"
#include "host/capture/tiles/tile_frame_work.h"

namespace vorlyn {

namespace {

// The hash in BuildQuickPalette keeps the top 6 bits of a 32-bit product (`>> 26`), giving slots 0
// to 63. This count and that shift must change together.
constexpr std::size_t kQuickPaletteSlots = 64;
constexpr std::uint32_t kQuickPaletteMax = 16;
constexpr std::uint32_t kOpaque = 0xFF000000u;
// Compared with tile origins, so both must be multiples of 32 to match: 1088 is column 34 and 224
// is row 7.
constexpr std::uint32_t kDiagnosticTileX = 1088;
constexpr std::uint32_t kDiagnosticTileY = 224;
constexpr std::uint32_t kSolidBlackLogsPerSecond = 4;

// Colours of a full tile (alpha forced opaque) in first-seen order; `most` + 1 when there are more than `most`
// (at most 16).
struct QuickPalette {
    std::array<std::uint32_t, kQuickPaletteMax> colours{};
    std::uint32_t count = 0;
};

// Reads a fixed 32x32 block, so a clipped edge tile must not be passed in. Open addressing with
// linear probing finds repeats. At most 16 of the 64 slots fill up, so a probe reaches either its
// colour or a free slot.
QuickPalette BuildQuickPalette(const std::uint8_t* tile, std::size_t strideBytes, std::uint32_t most) {
    QuickPalette palette;
    std::array<std::uint32_t, kQuickPaletteSlots> keys{};
    std::array<std::uint8_t, kQuickPaletteSlots> used{};
    for (std::uint32_t row = 0; row < kTilePixels; ++row) {
        for (std::uint32_t column = 0; column < kTilePixels; ++column) {
            const std::uint32_t colour = LoadWord(tile + row * strideBytes + column * 4) | kOpaque;
            std::size_t slot = (colour * 0x9E3779B1u) >> 26;
            while (used[slot] != 0 && keys[slot] != colour) {
                slot = (slot + 1) % kQuickPaletteSlots;
            }
            if (used[slot] != 0) {
                continue;
            }
            if (palette.count == most) {
                // On overflow, count is one more than the colours stored. With `most` at 2 the
                // result is 3 with two usable entries, so a caller must not take that 3 for a real
                // three-colour palette.
                palette.count = most + 1;
                return palette;
            }
            used[slot] = 1;
            keys[slot] = colour;
            palette.colours[palette.count++] = colour;
        }
    }
    return palette;
}

// An absent colour also yields 0, the same as the first entry. The packing is therefore exact only
// for a palette that was built from the same tile and did not overflow.
std::uint32_t PaletteIndex(const QuickPalette& palette, std::uint32_t colour) {
    for (std::uint32_t i = 0; i < palette.count; ++i) {
        if (palette.colours[i] == colour) {
            return i;
        }
    }
    return 0;
}

// Body of Bitmap2 (2 colours, 1 bit), Palette4 (4, 2 bits) or Palette16 (16, 4 bits): the colour slots, then the
// indices packed from the low end of each byte.
void BuildPackedPalette(const std::uint8_t* tile, std::size_t strideBytes, const QuickPalette& palette,
                        std::uint32_t slots, unsigned bits, std::vector<std::uint8_t>& body) {
    const std::size_t pixels = std::size_t{kTilePixels} * kTilePixels;
    // For 1024 pixels this gives 8 + 128 = 136 bytes for Bitmap2, 16 + 256 = 272 for Palette4 and
    // 64 + 512 = 576 for Palette16. The zero fill matters: indices are ORed in, and unused colour
    // slots stay zero.
    body.assign(slots * 4 + pixels * bits / 8, 0);
    for (std::uint32_t i = 0; i < palette.count && i < slots; ++i) {
        StoreLittleEndian(body.data() + i * 4, palette.colours[i]);
    }
    std::uint8_t* indices = body.data() + slots * 4;
    const unsigned perByte = 8 / bits;
    for (std::uint32_t row = 0; row < kTilePixels; ++row) {
        for (std::uint32_t column = 0; column < kTilePixels; ++column) {
            const std::size_t i = std::size_t{row} * kTilePixels + column;
            const std::uint32_t colour = LoadWord(tile + row * strideBytes + column * 4) | kOpaque;
            // With 2 bits per index, pixel 5 lands in byte 1 (5 / 4), shifted left by 2 (5 % 4 *
            // 2).
            indices[i / perByte] |= static_cast<std::uint8_t>(PaletteIndex(palette, colour) << ((i % perByte) * bits));
        }
    }
}

std::uint32_t WidenRgb565(std::uint16_t packed) {
    const std::uint32_t b5 = packed & 31u;
    const std::uint32_t g6 = (packed >> 5) & 63u;
    const std::uint32_t r5 = packed >> 11;
    // The top bits of each channel are repeated in its low bits, so the full range is reached:
    // blue 31 becomes 248 | 7 = 255, and 0 stays 0.
    return (b5 << 3 | b5 >> 2) | (g6 << 2 | g6 >> 4) << 8 | (r5 << 3 | r5 >> 2) << 16 | kOpaque;
}

bool AllPixelsEqualFirst(const std::uint8_t* tile, std::size_t strideBytes) {
    const std::uint32_t first = LoadWord(tile);
    for (std::uint32_t row = 0; row < kTilePixels; ++row) {
        for (std::uint32_t column = 0; column < kTilePixels; ++column) {
            if (LoadWord(tile + row * strideBytes + column * 4) != first) {
                return false;
            }
        }
    }
    return true;
}

// The buffer grows to the LZ4 worst case and is not shrunk, so its size says nothing about the
// result. The compressed length is the return value, with 0 for failure, and the bytes last until
// the buffer's next use.
int CompressLz4(const std::uint8_t* source, std::size_t size, std::vector<std::uint8_t>& out) {
    const int bound = LZ4_compressBound(static_cast<int>(size));
    if (out.size() < static_cast<std::size_t>(bound)) {
        out.resize(static_cast<std::size_t>(bound));
    }
    return LZ4_compress_default(reinterpret_cast<const char*>(source), reinterpret_cast<char*>(out.data()),
                                static_cast<int>(size), bound);
}

}  // namespace

// Needs non-null work.pixels and whole-frame reference buffers of the canvas size. The first kind
// that qualifies wins and returns, so the order of the tests is the policy. At most one record is
// appended per call, and the grown recordStream tightens the budget for the tiles that follow.
// prevBits_ is the reference that later residuals are measured against, so each path that changes
// it must agree with the record it wrote.
void TilePlane::EncodeDirtyTile(TileFrameWork& work, std::uint32_t tile) {
    TilePlaneEncoderState& tp = encoder_;
    PlaneOwnership& own = ownership_;
    std::vector<std::uint8_t>& stream = own.recordStream;
    const TileArea area = AreaOfTile(tile, work.canvas.tilesX, work.canvas.width, work.canvas.height);
    const std::size_t stride = std::size_t{work.canvas.width} * 4;
    const std::size_t offset = area.Offset(work.canvas.width);
    const std::uint8_t* source = work.pixels + offset;
    std::uint8_t* reference = tp.prevBits_.data() + offset;
    const auto* sourceWords = reinterpret_cast<const std::uint32_t*>(source);
    const int strideInt = static_cast<int>(stride);
    const int w = static_cast<int>(area.w);
    const int h = static_cast<int>(area.h);
    // Taken before the loan is cleared further down, because both the handoff and the residual
    // decision depend on the state at entry.
    const bool lentAtStart = own.tileLoanGeneration[tile] != 0;
    const auto& log = common::Logger::GetCoreLogger();

    // Refusals: black from a readback without a trustworthy reference is not shipped.
    if (TileBytesZero(source, stride, area.w, area.h)) {
        // Two cases count as untrustworthy: no reference exists, or a readback fault coincides
        // with a tile whose reference was not already black. A tile that was black before may stay
        // black during a fault. Opaque black does not get here, since its alpha bytes are
        // non-zero.
        const char* reason = nullptr;
        if (tp.tileRefValid[tile] == 0) {
            reason = "all-zero tile with no prevBits_ reference";
        } else if (work.readbackFault && !TileRgbBlack(reference, stride, area.w, area.h)) {
            reason = "readback-fault burst: flipped to all-zero";
        }
        if (reason != nullptr) {
            // A tile already on loan keeps its loan and adds no debt, and its suspect mark is
            // dropped.
            if (lentAtStart) {
                ClearSuspectAt(static_cast<int>(area.tx), static_cast<int>(area.ty), work.canvas.tilesX);
                return;
            }
            // Returning here leaves tileRefValid, sourceBits_ and prevBits_ untouched, so refused
            // black does not become the reference that a later frame is judged by.
            SetSuspectAt(static_cast<int>(area.tx), static_cast<int>(area.ty), work.canvas.tilesX);
            ++work.refused;
            (work.hybrid ? tp.videoDebtTiles : tp.debtTiles).push_back(static_cast<std::int32_t>(tile));
            // The counter restarts when the whole second changes. Post-increment lets counts 0 to
            // 3 through, so four warnings per second are logged while further refusals still take
            // effect silently.
            const std::int64_t second = work.nowMs / 1000;
            if (second != tp.solidBlackSecond) {
                tp.solidBlackSecond = second;
                tp.solidBlackLogs = 0;
            }
            if (tp.solidBlackLogs++ < kSolidBlackLogsPerSecond) {
                log->warn("[SOLID-BLACK] refused tile ({},{}) {}x{} row={}: {} (slot={}, rects={}, prevBitsValid={}); "
                          "left suspect, handed to the video plane, debt kept.",
                          area.x, area.y, area.w, area.h, area.ty, reason, "whole-frame", 0, tp.prevBitsValid);
            }
            return;
        }
    }

    tp.tileLastUpdateFrame[tile] = static_cast<std::uint32_t>(tp.tileFrameNumber);
    tp.tileRefValid[tile] = 1;
    // Whatever record follows, exact or lossy, stands for these pixels.
    CopyTileRows(tp.sourceBits_.data(), work.pixels, work.canvas.width, area);
    tp.tileRefGeneration[tile] = work.generation;
    // The tile is settled by what this frame does with it; new damage marks it again.
    ClearSuspectAt(static_cast<int>(area.tx), static_cast<int>(area.ty), work.canvas.tilesX);

    // Under software routing a handed tile is video whatever it holds: its pixels are not classified.
    const bool classify = !(work.handToVideo && work.routing == PlaneRouting::SoftwareEncoder);
    const bool uiColours = classify && g_sharpTextMode && TileColorCountAtMost(sourceWords, strideInt, w, h, 128);
    // Origins are multiples of 32, so `area.y < 33` selects the top two tile rows. At height 1080
    // the other test needs y of at least 1020, which selects the rows at 1024 and 1056. The height
    // check keeps a tiny canvas from counting as all bottom edge.
    const bool uiPosition = (work.canvas.height > 80 && area.y + 60 >= work.canvas.height) || area.y < 33;
    tp.tileIsUi[tile] = (uiColours || uiPosition) ? 1 : 0;
    // Protection shuts out the Rgb565 and YuvDelta kinds and widens the limits for exact palettes.
    // It does not guarantee exactness: the DPCM step can still apply a shift to a protected tile.
    const bool isProtected =
        classify && (tp.tileIsUi[tile] != 0 || TileHasSharpEdges(sourceWords, strideInt, w, h));
    ++work.scanned;
    if (isProtected) {
        ++work.protectedTiles;
    }
    // The palette and flat helpers read 32x32 pixels, so clipped tiles must bypass them. At height
    // 1080 the last row is only 24 pixels high.
    const bool full = area.Full();
    const bool solidOn = work.profile->EnableSolidColorTileOptimization();
    const bool paletteOn = work.profile->EnablePaletteOptimization();

    const auto writeFlat = [&](std::uint32_t colour) {
        std::array<std::uint8_t, 4> body{};
        SpanWriter(body).U32(colour);
        AppendTileRecord(stream, area, TileMode::Solid, body);
        ++work.records;
        ++work.lossless;
        const std::uint32_t shown = colour | kOpaque;
        tp.tileShownColour[tile] = shown;
        // The time moves only when the colour changes, so it tells since when the tile has had
        // this flat colour, while the generation below is refreshed by each flat record.
        if (tp.flatTileColour[tile] != shown) {
            tp.flatTileColour[tile] = shown;
            tp.flatTileSeenAtMs[tile] = static_cast<std::uint64_t>(work.nowMs);
        }
        tp.flatTileGeneration[tile] = static_cast<std::uint32_t>(work.generation);
        CopyTileRows(tp.prevBits_.data(), work.pixels, work.canvas.width, area);
        tp.ClearDegraded(tile);
        if (area.x == kDiagnosticTileX && area.y == kDiagnosticTileY) {
            log->info("[EXACT-ADMIT] tile=({},{}) gen={} videoGenSent={} mode=0x{:02X}", area.x, area.y,
                      work.generation, own.tileVideoGeneration[tile], static_cast<int>(TileMode::Solid));
        }
    };
    const auto markDegraded = [&] {
        tp.MarkDegraded(tile);
        tp.budget.lastDegradeAt = work.now;
    };

    // Tested before the budget is looked at, because a flat body is only 4 bytes. It compares
    // alpha too, so a tile of one colour with mixed alpha is left for the palette count below.
    if (full && !work.handToVideo && solidOn && AllPixelsEqualFirst(source, stride)) {
        own.tileLoanGeneration[tile] = 0;
        writeFlat(LoadWord(source));
        return;
    }

    if (work.handToVideo) {
        const bool newlyLent = !lentAtStart;
        // Software routing lends no later video damage through maintenance frames: each handed change marks the
        // time itself, so refinement waits until the region has calmed.
        if (newlyLent || work.routing == PlaneRouting::SoftwareEncoder) {
            own.tileVideoDamageAt[tile] = static_cast<std::uint64_t>(work.nowMs);
        }
        // A non-zero loan generation marks the tile as lent, so the handoff record goes out once
        // per loan. Later handed frames update the bookkeeping without adding to the stream.
        if (newlyLent) {
            own.tileLoanGeneration[tile] = work.generation;
            AppendVideoHandoffRecord(stream, area.Rect(), work.generation);
            ++work.records;
        }
        // Whatever the video plane shows of the tile now is lossy: the mark stays until refinement sends it exactly,
        // also for a tile that was lent already, or motion that ends leaves the tiles it last touched lossy for good.
        CopyTileRows(tp.prevBits_.data(), work.pixels, work.canvas.width, area);
        if (tp.MarkDegraded(tile)) {
            tp.budget.lastDegradeAt = work.now;
        }
        return;
    }

    // From here the tile is sent by record again, so the loan ends whichever kind is chosen.
    own.tileLoanGeneration[tile] = 0;
    const std::size_t ext = tp.dirtyTiles.size();
    const bool pressure = work.quality.pressure;
    // Measured before this tile adds anything, so a tile that starts under the budget may carry
    // the stream past it by its own record.
    const bool under = work.UnderBudget(stream.size());
    const std::uint64_t budget = work.budget.budget;
    // Shared by the palette kinds and Raw: the viewer can rebuild the source exactly, so the
    // reference becomes the source and any degraded mark is lifted.
    const auto exactRecord = [&](TileMode mode, std::span<const std::uint8_t> body) {
        AppendTileRecord(stream, area, mode, body);
        ++work.records;
        ++work.lossless;
        CopyTileRows(tp.prevBits_.data(), work.pixels, work.canvas.width, area);
        tp.ClearDegraded(tile);
    };
    std::vector<std::uint8_t>& body = tp.tileScratch2;

    // Over budget, three colours and more only count for a protected tile's four-colour palette: otherwise the
    // palette need not look past a third colour.
    const bool paletteKindsOpen = under || (isProtected && (!pressure || ext < 65));
    // With a limit of 2, overflow reports 3. That cannot pass for a Palette4 tile: the limit
    // applies only over budget, to an unprotected tile or to a protected one under pressure with
    // 65 or more dirty tiles, and the Palette4 test rejects both.
    const std::uint32_t paletteMost = paletteKindsOpen ? kQuickPaletteMax : 2;
    QuickPalette palette;
    // Starts at 17, the overflow value, so a clipped tile or a disabled palette option fails each
    // small-palette test below.
    palette.count = kQuickPaletteMax + 1;
    if (full && paletteOn) {
        palette = BuildQuickPalette(source, stride, paletteMost);
    }
    const std::uint32_t n = palette.count;
    // Catches tiles whose pixels differ only in alpha, since the palette forces alpha opaque
    // before comparing.
    if (n == 1 && solidOn) {
        writeFlat(palette.colours[0]);
        return;
    }
    // No budget or pressure test: two colours cost 136 bytes against 4096 raw, so the exact form
    // is taken even far over budget.
    if (n == 2) {
        BuildPackedPalette(source, stride, palette, 2, 1, body);
        exactRecord(TileMode::Bitmap2, body);
        return;
    }
    // Without pressure, being under budget or protected is enough. Under pressure, a protected
    // tile passes with up to 64 dirty tiles, and any tile under budget with up to 128. With 100
    // dirty tiles under pressure, a protected tile that is over budget fails.
    if ((n == 3 || n == 4) && (under || isProtected) &&
        (!pressure || (isProtected && ext < 65) || (ext < 129 && under))) {
        BuildPackedPalette(source, stride, palette, 4, 2, body);
        exactRecord(TileMode::Palette4, body);
        return;
    }
    // Pressure leaves this open only to protected tiles with at most 96 dirty. A one-colour tile
    // also lands here when the solid option is off.
    if (n <= kQuickPaletteMax && under && !(pressure && !(isProtected && ext < 97))) {
        BuildPackedPalette(source, stride, palette, 16, 4, body);
        exactRecord(TileMode::Palette16, body);
        return;
    }
    if (full && under && paletteOn && !(pressure && !(isProtected && ext < 65))) {
        std::array<std::uint32_t, 256> colours{};
        std::array<std::uint8_t, 1024> indices{};
        std::uint32_t count = 0;
        if (TryBuildPalette256(sourceWords, strideInt, colours.data(), indices.data(), count) && count > 0) {
            body.resize(1 + count * 4 + indices.size());
            // Stored as count - 1 so that 256 fits in a byte. The count > 0 test above keeps zero
            // from wrapping to 255. With 256 colours the body is 1 + 1024 + 1024 = 2049 bytes.
            body[0] = static_cast<std::uint8_t>(count - 1);
            for (std::uint32_t i = 0; i < count; ++i) StoreLittleEndian(body.data() + 1 + i * 4, colours[i]);
            std::memcpy(body.data() + 1 + count * 4, indices.data(), indices.size());
            exactRecord(TileMode::Palette256, body);
            return;
        }
    }

    const std::size_t tileBytes = std::size_t{area.w} * area.h * 4;
    // The last resort for unprotected full tiles: at a budget of 32768 it starts once the stream
    // holds 131072 bytes.
    if (!isProtected && full && stream.size() >= 4 * budget) {
        std::array<std::uint8_t, kRgb565Bytes> packed;  // every byte written below
        SpanWriter packer(packed);
        for (std::uint32_t row = 0; row < kTilePixels; ++row) {
            for (std::uint32_t column = 0; column < kTilePixels; ++column) {
                const std::uint32_t p = LoadWord(source + row * stride + column * 4);
                const std::uint32_t b = p & 0xFF;
                const std::uint32_t g = (p >> 8) & 0xFF;
                const std::uint32_t r = (p >> 16) & 0xFF;
                const auto value = static_cast<std::uint16_t>((r >> 3) << 11 | (g >> 2) << 5 | (b >> 3));
                packer.U16(value);
            }
        }
        const int size = CompressLz4(packed.data(), packed.size(), tp.tileScratch);
        if (size > 0 && static_cast<std::size_t>(size) < tileBytes) {
            AppendTileRecord(stream, area, TileMode::Rgb565,
                             std::span<const std::uint8_t>(tp.tileScratch.data(), static_cast<std::size_t>(size)));
            ++work.records;
            ++work.lossy;
            ByteReader unpacker(packed);
            for (std::uint32_t row = 0; row < kTilePixels; ++row) {
                for (std::uint32_t column = 0; column < kTilePixels; ++column) {
                    // The reference takes the widened values, not the source, because that is what
                    // the record carries. Red 200 is packed as 25 and comes back as 206.
                    const std::uint32_t widened = WidenRgb565(unpacker.U16());
                    std::memcpy(reference + row * stride + column * 4, &widened, 4);
                }
            }
            markDegraded();
            return;
        }
    }

    // A residual is a video-plane record in a hybrid frame: the viewer holds the tile until a video frame covers it.
    // A software-routed video plane encodes only motion, so elsewhere there it would wait for nothing.
    const bool residualHeldForVideo =
        work.hybrid && work.routing == PlaneRouting::SoftwareEncoder && !work.videoEncodesMotion;
    // A lent tile is excluded because the handoff copied source pixels into the reference while
    // the viewer shows the video plane's lossy version. A residual against that reference would be
    // added to different pixels.
    if (!isProtected && !lentAtStart && !residualHeldForVideo) {
        const std::size_t yuvBytes = Yuv420BufferSize(w, h);
        // The first yuvBytes of each are written before they are read.
        std::array<std::uint8_t, kMaxYuvDeltaBytes> fresh;
        std::array<std::uint8_t, kMaxYuvDeltaBytes> held;
        std::array<std::uint8_t, kMaxYuvDeltaBytes> residual;
        RgbToYuv420(sourceWords, w, h, strideInt, fresh.data());
        RgbToYuv420(reinterpret_cast<const std::uint32_t*>(reference), w, h, strideInt, held.data());
        const std::size_t lumaBytes = std::size_t{area.w} * area.h;
        bool any = false;
        for (std::size_t i = 0; i < yuvBytes; ++i) {
            const int difference = int{fresh[i]} - int{held[i]};
            // Luma changes up to 2 and chroma changes up to 4 are dropped, which leaves runs of
            // zeros for LZ4.
            const int deadZone = i < lumaBytes ? 3 : 5;
            residual[i] = std::abs(difference) < deadZone ? 0 : static_cast<std::uint8_t>(difference);
            any = any || residual[i] != 0;
        }
        // The reference is left alone here, so slow drift adds up against the same held pixels
        // until it leaves the dead zone.
        if (!any) {
            // The change is below what the residual carries: the viewer keeps its pixels until refinement.
            ++work.lossy;
            markDegraded();
            return;
        }
        const int size = CompressLz4(residual.data(), yuvBytes, tp.tileScratch);
        if (size > 0 && static_cast<std::size_t>(size) < tileBytes) {
            AppendTileRecord(stream, area, TileMode::YuvDelta,
                             std::span<const std::uint8_t>(tp.tileScratch.data(), static_cast<std::size_t>(size)));
            ++work.records;
            ++work.vdelta;
            for (std::size_t i = 0; i < yuvBytes; ++i) {
                // Both sides work modulo 256: going from 100 to 90 stores 246, and 100 + 246 wraps
                // back to 90. Dropped differences leave the held value unchanged, so the reference
                // follows what was sent, not the source.
                held[i] = static_cast<std::uint8_t>(held[i] + residual[i]);
            }
            Yuv420ToRgb(held.data(), w, h, reinterpret_cast<std::uint32_t*>(reference), strideInt);
            markDegraded();
            return;
        }
    }

    // DPCM: lossless unless the frame's pressure or its budget asks for a quantiser shift.
    int shift = 0;
    // The first matching rule decides, even if its clamp is 0. The churn rule applies to protected
    // tiles as well, and the budget rule starts at three quarters of the budget.
    if (work.quality.lossyAllowed && !isProtected) {
        shift = work.quality.clampB;
    } else if (tp.budget.churnStreak > 29) {
        shift = work.quality.clampA;
    } else if (stream.size() * 4 >= budget * 3) {
        if (!isProtected) {
            // With a budget of 40000, a stream of 30000 gives shift 1 and 80000 gives 3. Budgets
            // of 32768 or less start at 2 instead of 1.
            shift = stream.size() < 2 * budget ? (budget <= 32'768 ? 2 : 1) : 3;
        } else {
            // With a budget of 40000, the shift is 1 from 30000 bytes, 2 from 40000, 3 from 80000
            // and 4 from 120000.
            shift = stream.size() >= 3 * budget ? 4 : stream.size() >= 2 * budget ? 3 : stream.size() >= budget ? 2 : 1;
        }
    }
    // A lossy attempt leaves its reconstruction in the reference; whatever record is chosen in the end
    // overwrites it unless it is that attempt's.
    const auto tryShift = [&](int s) {
        // A lossless attempt gets no reconstruction buffer, so it leaves the reference untouched.
        if (s == 0) {
            return codec::DpcmCodec::EncodeTile(source, w, h, strideInt, 0, tp.tileScratch.data(),
                                                tp.tileScratch.size());
        }
        return codec::DpcmCodec::EncodeTile(source, w, h, strideInt, static_cast<std::uint8_t>(s),
                                            tp.tileScratch.data(), tp.tileScratch.size(), reference, strideInt);
    };
    std::size_t size = tryShift(shift);
    int used = shift;
    if ((size == 0 || size >= tileBytes) && shift <= 3) {
        const int base = std::max(shift, 1);
        // Shifts 0 and 1 both retry 2, 3, 4; shift 2 retries 3, 4; shift 3 retries only 4. The -1
        // entries are skipped, and a first shift above 3 gets no retry.
        std::array<int, 3> retries{base + 1, shift != 3 ? base + 2 : -1, shift < 2 ? base + 3 : -1};
        for (const int retry : retries) {
            if (retry < 0) {
                continue;
            }
            size = tryShift(retry);
            used = retry;
            if (size > 0 && size < tileBytes) {
                break;
            }
        }
    }
    // Each attempt overwrites tileScratch, and each lossy one the reference too. The loop stops at
    // the first fit, so `used`, the bytes and the reconstruction belong to the same attempt, and
    // aux records the matching shift.
    if (size > 0 && size < tileBytes) {
        AppendTileRecord(stream, area, TileMode::Dpcm,
                         std::span<const std::uint8_t>(tp.tileScratch.data(), size), static_cast<std::uint8_t>(used));
        ++work.records;
        if (used == 0) {
            ++work.lossless;
            CopyTileRows(tp.prevBits_.data(), work.pixels, work.canvas.width, area);
            tp.ClearDegraded(tile);
        } else {
            // The reference holds what the viewer decodes (the encoder's reconstruction), so later deltas build
            // on the viewer's pixels.
            ++work.lossy;
            markDegraded();
        }
        return;
    }
    // The fallback when no DPCM attempt came out smaller than the pixels. Rows are packed without
    // the frame's stride, so a 32x24 edge tile takes 3072 bytes. exactRecord then replaces
    // whatever the failed lossy attempts left in the reference.
    body.resize(tileBytes);
    for (std::uint32_t row = 0; row < area.h; ++row) {
        std::memcpy(body.data() + std::size_t{row} * area.w * 4, source + row * stride, std::size_t{area.w} * 4);
    }
    exactRecord(TileMode::Raw, body);
}

}  // namespace vorlyn
