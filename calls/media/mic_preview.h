#pragma once

// The microphone test: records the chosen microphone and reports how loud each 20 ms frame is.

#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace vorlyn::media {

using LevelCallback = std::function<void(int level)>;

// round(140 x the fourth root of the mean square of the samples scaled to -1..1), half-way away from zero, limited
// to 0..100: silence 0, a constant quarter of full scale 70, a full-scale square wave 100. 0 for no samples.
int MicLevel(std::span<const std::int16_t> samples);

// Records `deviceId` (the default input when empty) at 48 kHz mono and calls `level` on the capture's thread with
// the level of every frame. Does nothing while the test runs; a failure is logged and leaves it stopped.
void StartMicPreview(LevelCallback level, const std::string& deviceId);
// `level` is not called once it returns.
void StopMicPreview();
bool MicPreviewRunning();

}  // namespace vorlyn::media
