#pragma once

// The stroked icons of the microphone and voice buttons, drawn around a centre point.

#include "platform/ui/draw/draw_types.h"
#include "platform/ui/draw/drawing_context.h"

namespace vorlyn::remotecamera {

// A microphone; crossed out by a slash when `on` is false.
void DrawMicrophoneIcon(platform::ui::DrawingContext& context, platform::ui::PointF centre, platform::ui::Color ink,
                        bool on);
// A speaker, with a sound wave when `on`, crossed out by a slash when not.
void DrawSpeakerIcon(platform::ui::DrawingContext& context, platform::ui::PointF centre, platform::ui::Color ink,
                     bool on);

}  // namespace vorlyn::remotecamera
