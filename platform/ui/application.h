#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string_view>

namespace vorlyn::platform::ui {

class Image;
class Window;

// Regular: windows show in the taskbar. Accessory: they do not (the status item remains). Prohibited: the
// process shows no windows at all.
enum class ActivationPolicy { Regular, Accessory, Prohibited };

enum class Appearance { Light, Dark };

// The user interface of the process: the Qt application on the main thread. Once started it runs the
// platform's main queue (platform/main_queue.h) from its event loop, in modal loops too. A process that never
// starts it (headless) keeps pumping the main queue itself. Created once and never destroyed.
class Application {
public:
    // Call on the main thread before any window is made; later calls return the same object.
    static Application& Start(std::string_view name);
    // Null until Start.
    static Application* Current();
    // True on the thread that started the user interface.
    static bool IsMainThread();

    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // Runs the event loop until Terminate; returns its exit code.
    int Run();
    void Terminate(int exitCode);

    // The icon of every window of the process, made now or later, from one picture per size (the desktop
    // takes the size that fits); null entries are skipped, and with none the icon stays as it was.
    void SetIcon(std::span<const Image* const> sizes);

    void SetActivationPolicy(ActivationPolicy policy);
    ActivationPolicy GetActivationPolicy() const;
    // Brings the key window (or the first visible window) to the front with the keyboard focus.
    void Activate();
    // Whether one of the process's windows has the keyboard focus.
    bool IsActive() const;
    // Marks the visible windows as wanting the user's attention until they are activated.
    void RequestAttention();

    Appearance CurrentAppearance() const;
    // Called on the main thread when the desktop switches between light and dark.
    void SetAppearanceHandler(std::function<void(Appearance)> handler);

    // Shows the window application-modal and runs a modal loop until StopModal; returns StopModal's code.
    int RunModal(Window& window);
    // Ends the innermost RunModal; nothing when none runs.
    void StopModal(int code);
    bool IsRunningModal() const;

private:
    struct State;
    explicit Application(std::string_view name);

    std::unique_ptr<State> state_;
};

}  // namespace vorlyn::platform::ui
