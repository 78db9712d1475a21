#pragma once

// The self-drawn cover of a session tab. As the connect splash it shows the product's word mark, a status line and
// a progress bar; as the recovery or restart overlay a title, a status line, an elapsed-time counter, a progress bar
// and up to two buttons. While busy it animates (a lemon squeezed in a 1.6 s rhythm, drops falling from it) and
// redraws at 60 Hz as long as it is visible. It swallows clicks, wheel and keys so that nothing reaches the canvas
// below. Main thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/ui/timer.h"
#include "platform/ui/view.h"

namespace vorlyn::viewer {

class VyRecoveryOverlayView final : public platform::ui::View {
public:
    static constexpr int kNoButton = -1;
    static constexpr int kPrimaryButton = 0;
    static constexpr int kSecondaryButton = 1;

    // Seconds of a monotonic clock; the default is the steady clock.
    using Clock = std::function<double()>;
    explicit VyRecoveryOverlayView(Clock clock = {});
    ~VyRecoveryOverlayView() override;

    void SetTitle(std::string title);
    // The status line; while busy it gets animated dots.
    void SetDetail(std::string detail);
    // Button labels; an empty label means no button. The secondary button sits left of the primary one.
    void SetPrimary(std::string label);
    void SetSecondary(std::string label);
    // Called with kPrimaryButton or kSecondaryButton when a button is clicked.
    void SetOnButton(std::function<void(int)> onButton);
    // The animation, the progress bar and the elapsed counter run while busy.
    void SetBusy(bool busy);
    // Splash style: word mark instead of title, green accents, a darker opaque background, no counter.
    void SetSplash(bool splash);
    // The elapsed counter (and the animation) start again at 0:00.
    void RestartTimer();

    const std::string& Title() const { return title_; }
    const std::string& Detail() const { return detail_; }
    bool Busy() const { return busy_; }
    bool Splash() const { return splash_; }
    bool RedrawTimerRunning() const { return timer_ != nullptr; }

    // The button under a point as last drawn: kPrimaryButton, kSecondaryButton or kNoButton.
    int ButtonAt(platform::ui::ViewPoint point) const;

    void Draw(platform::ui::ViewRect dirty) override;
    void MouseDown(const platform::ui::MouseEvent& event) override { (void)event; }
    void MouseUp(const platform::ui::MouseEvent& event) override;
    void MouseMoved(const platform::ui::MouseEvent& event) override;
    void MouseExited(const platform::ui::MouseEvent& event) override;
    bool ScrollWheel(const platform::ui::ScrollEvent& event) override;
    bool KeyDown(const platform::ui::KeyEvent& event) override;

    // One animation step: `t` seconds since the start, `dt` the frame step.
    void StepDrops(double t, double dt);
    std::size_t DropCount() const { return drops_.size(); }
    // The squeeze of the lemon at `t` seconds since the start (0 while not busy).
    double Squeeze(double t) const;

private:
    class Watcher;
    struct Drop {
        double x, y, vy, size, fallen;
    };
    struct ButtonRect {
        double x = 0, y = 0, width = 0, height = 0;
        bool Empty() const { return !(width > 0) || !(height > 0); }
        bool Contains(platform::ui::ViewPoint p) const {
            return !Empty() && p.x >= x && p.x < x + width && p.y >= y && p.y < y + height;
        }
    };
    void SyncTimer();
    double Now() const;

    Clock clock_;
    std::string title_;
    std::string detail_;
    std::string primary_;
    std::string secondary_;
    std::function<void(int)> onButton_;
    bool busy_ = true;
    bool splash_ = false;
    double start_ = 0;
    double lastTick_ = 0;
    double lastSqueeze_ = 0;
    std::vector<Drop> drops_;
    std::mt19937 rng_{12648430u};
    ButtonRect buttons_[2];
    int hotButton_ = kNoButton;
    std::unique_ptr<platform::ui::Timer> timer_;
    std::unique_ptr<Watcher> watcher_;
};

}  // namespace vorlyn::viewer
