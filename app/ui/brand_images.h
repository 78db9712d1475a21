#pragma once

#include "platform/ui/draw/image.h"

namespace vorlyn::ui {

// The brand images among the application's resources, each loaded on first use and kept for the
// life of the process; null when the file is missing or does not load (and null stays null).
// Safe from any thread.
const platform::ui::Image* LoadBrandMark();   // "brand_mark.png"
const platform::ui::Image* LoadBrandLogo();   // "brand_logo.png"
// The citrus watermark: the first of "lemon_hero_branch.png", "citrus-hero.jpg", "citrus-dark.jpg".
const platform::ui::Image* LoadCitrusDark();

}  // namespace vorlyn::ui
