#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/ui/view.h"

class QGraphicsOpacityEffect;

namespace vorlyn::viewer {

// A small pill near the top of the session area with one short notice; it fades out 4 s after the last Show.
// Clicks pass through it.
class VyNoticeToastView final : public platform::ui::View {
public:
    static constexpr double kHeight = 32;
    static constexpr double kMaxWidth = 560;

    VyNoticeToastView();
    ~VyNoticeToastView() override;

    // Shows the text for 4 s (a later Show restarts the 4 s), then fades out over 0.25 s and hides.
    void Show(std::string text);
    const std::string& Text() const { return text_; }
    // Width and height the toast wants for its text.
    platform::ui::ViewSize IntrinsicSize() const;

    void Draw(platform::ui::ViewRect dirty) override;

private:
    std::string text_;
    std::uint64_t generation_ = 0;
    std::shared_ptr<bool> alive_;
    QGraphicsOpacityEffect* opacity_ = nullptr;  // owned by the native widget
};

}  // namespace vorlyn::viewer
