#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/ui/view.h"

namespace vorlyn::app {

// One short notice above the session area: shown at full opacity, hidden 4 s later unless a newer
// notice replaced it.
class NoticeToast : public platform::ui::View {
public:
    NoticeToast();

    void Show(std::string_view text);
    const std::string& Text() const { return text_; }
    // (min(text width rounded up + 36, 560), 32).
    platform::ui::ViewSize IntrinsicSize() const;

    void Draw(platform::ui::ViewRect dirty) override;

private:
    std::string text_;
    std::uint64_t generation_ = 0;
};

}  // namespace vorlyn::app
