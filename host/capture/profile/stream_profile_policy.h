#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace vorlyn {

// Pacing and byte-budget policy of the streamed picture. Policies hold no data: everything follows from the
// class and from g_lanOnlyStream, so callers create one whenever they need a value.
class IStreamProfilePolicy {
public:
    virtual ~IStreamProfilePolicy() = default;

    virtual const char* GetName() const = 0;
    virtual std::uint32_t GetTargetFps() const = 0;
    // Tile-frame interval for the measured network delay. lastFrameBytes is the previous tile frame's size
    // including its header.
    virtual std::uint32_t CalculateFrameIntervalUs(std::uint32_t delayUs, std::size_t lastFrameBytes) = 0;
    // Record-kind switches; every profile keeps the defaults except where it says otherwise.
    virtual bool EnableSolidColorTileOptimization() const { return true; }
    virtual bool EnablePaletteOptimization() const { return true; }
    virtual bool EnableYuvMotionOptimization() const { return true; }
    virtual bool EnableMotionDownsampling() const { return false; }
    virtual bool AllowPeriodicKeyframes() const { return false; }
    // Bytes per second allowed to the picture stream; 0 = no limit.
    virtual std::uint32_t GetMaxBytesPerSecond() const { return 0; }
    // Cap on one tile frame's bytes; 0 = no cap.
    virtual std::uint32_t GetFrameBudgetCapBytes() const { return 0; }
};

// Profile 1.
class UltraLanProfilePolicy final : public IStreamProfilePolicy {
public:
    const char* GetName() const override { return "LAN-60FPS"; }
    std::uint32_t GetTargetFps() const override { return 60; }
    std::uint32_t CalculateFrameIntervalUs(std::uint32_t delayUs, std::size_t lastFrameBytes) override;
};

// Profile 2.
class BalancedWanProfilePolicy final : public IStreamProfilePolicy {
public:
    const char* GetName() const override { return "WAN-30FPS"; }
    std::uint32_t GetTargetFps() const override { return 30; }
    std::uint32_t CalculateFrameIntervalUs(std::uint32_t delayUs, std::size_t lastFrameBytes) override;
    std::uint32_t GetMaxBytesPerSecond() const override { return 460'800; }
    std::uint32_t GetFrameBudgetCapBytes() const override { return 12'288; }
};

// Profile 3.
class BadInternetProfilePolicy final : public IStreamProfilePolicy {
public:
    const char* GetName() const override { return "BAD_NET-200KBPS"; }
    std::uint32_t GetTargetFps() const override { return 15; }
    std::uint32_t CalculateFrameIntervalUs(std::uint32_t delayUs, std::size_t lastFrameBytes) override;
    bool EnableMotionDownsampling() const override { return true; }
    std::uint32_t GetMaxBytesPerSecond() const override { return 204'800; }
    std::uint32_t GetFrameBudgetCapBytes() const override { return 10'922; }
};

// Profile 0 and every unknown number.
class AutoAdaptiveProfilePolicy final : public IStreamProfilePolicy {
public:
    const char* GetName() const override { return "AUTO"; }
    std::uint32_t GetTargetFps() const override { return 60; }
    std::uint32_t CalculateFrameIntervalUs(std::uint32_t delayUs, std::size_t lastFrameBytes) override;
    // Follows g_lanOnlyStream at the moment of the call.
    std::uint32_t GetMaxBytesPerSecond() const override;
};

// 1 local network, 2 balanced, 3 slow connection, anything else automatic. Callers pass g_networkProfile.
std::unique_ptr<IStreamProfilePolicy> CreateStreamProfilePolicy(int profile);

// Sharp-text mode is on unless VORLYN_FULL_FRAME_HEVC is present (any value, even empty) in the environment.
bool SharpTextModeFromEnvironment();

// Set once from the environment before main and never changed afterwards.
extern bool g_sharpTextMode;

}  // namespace vorlyn
