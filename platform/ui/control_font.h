#pragma once

#include <string>

namespace vorlyn::platform::ui {

// The font a native control shows its text in.
struct FontSpec {
    std::string family;      // a registered family name, e.g. "Poppins"; empty keeps the control's font
    double pointSize = 13;
    int weight = 400;        // 100 (thin) to 900 (black); 400 regular, 700 bold
};

}  // namespace vorlyn::platform::ui
