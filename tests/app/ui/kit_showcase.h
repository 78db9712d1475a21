#pragma once

namespace vorlyn::test {

// A busy dashboard-like view drawn with every primitive of the UI kit (fills, frames, glow dots,
// symbols, tracked and wrapped text, hairlines, brand mark, watermark) into the current drawing
// pass, sized width × height. The kit's tests probe it, the README shows it, the benchmark
// repaints it.
void PaintKitShowcase(double width, double height);

// Where PaintKitShowcase puts a few things, for probes.
inline constexpr double kShowcaseMenuWidth = 240;
inline constexpr double kShowcaseTabHeight = 46;

}  // namespace vorlyn::test
