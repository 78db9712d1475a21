#pragma once

#include <cstdint>

#include "app/ui/resources.h"
#include "platform/ui/draw/fonts.h"

namespace vorlyn::ui {

// Text styles of the kit; any other value draws as Body.
enum class FontRole : std::int32_t {
    Title = 0,          // Poppins 17.5 bold
    Heading = 1,        // Poppins 14
    Body = 2,           // Poppins 13
    Strong = 3,         // Poppins 13 medium
    Small = 4,          // Poppins 11.5
    Caption = 5,        // Poppins 11
    Display = 6,        // Poppins 20 bold
    Mono = 7,           // the monospaced system font, 12
    Compact = 8,        // Poppins 12
    CompactMedium = 9,  // Poppins 12 medium
};

// The font of a role, looked up afresh on every call.
platform::ui::FontSpec Fnt(FontRole role);

// Poppins at the size: "Poppins-Bold" when the weight is bold or heavier, else (or when that face
// is missing) "Poppins-Regular", then any "Poppins", and finally the system font of that size and
// weight. So medium weights draw with the Regular face while Poppins is there.
platform::ui::FontSpec PoppinsFont(double size, double weight);

// Registers "Poppins-Regular.ttf" and "Poppins-Bold.ttf" from the application's resources for
// this process, once; missing files register nothing. Fnt and PoppinsFont call it themselves.
void EnsurePoppinsRegistered();
// The same for the given folders; how many of the two files registered.
int RegisterPoppinsFrom(const ResourceFolders& folders);

}  // namespace vorlyn::ui
