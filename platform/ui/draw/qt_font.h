#pragma once

// The Qt font of a FontSpec, for a given paint device.

#include <QFont>

#include "platform/ui/draw/fonts.h"

class QPaintDevice;

namespace vorlyn::platform::ui {

// Qt sizes fonts in points of the device's resolution; the product sizes them in pixels. The
// result draws `font.pixelSize` pixels tall on `device` (or on a 72-dpi device when null).
QFont ToQFont(const FontSpec& font, const QPaintDevice* device, double letterSpacing = 0);

// A 72-dpi device to measure on, so that points and pixels agree. GUI thread only.
const QPaintDevice& MeasuringDevice();

}  // namespace vorlyn::platform::ui
