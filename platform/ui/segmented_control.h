#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/ui/control_font.h"
#include "platform/ui/widget.h"

namespace vorlyn::platform::ui {

// A row of segments of which exactly one is selected.
class SegmentedControl : public Widget {
public:
    explicit SegmentedControl(const std::vector<std::string>& labels);

    int SegmentCount() const;
    // -1 when none is selected yet; an index out of range is ignored.
    void SetSelectedSegment(int index);
    int SelectedSegment() const;
    void SetFont(const FontSpec& font);
    // Runs when the user selects a segment, with its index.
    void SetAction(std::function<void(int)> action);
};

}  // namespace vorlyn::platform::ui
