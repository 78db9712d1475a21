/*
 * Fills the lease client's hook table with lambdas that read the application's state when they are
 * called, not when they are installed. Capabilities are therefore gathered afresh for each
 * request.
 */
#include "app/lease_hooks.h"

#include <utility>

#include "app/app_delegate.h"
#include "app/machine_activity.h"
#include "app/prompt/screen_permission.h"
#include "app/stop_request.h"
#include "managed/lease_client.h"
#include "managed/lease_hooks.h"
#include "net/device_identity.h"
#include "platform/ui/application.h"
#include "platform/x11/xtest_input_injector.h"
#include "setup/lifecycle.h"

namespace vorlyn::app {

void InstallLeaseHooks() {
    machineclient::Hooks hooks;
    hooks.installIdentityProvider = [](machineclient::KeyProvider provider) {
        identity::SetMacProcessIdentityProvider(std::move(provider));
    };
    hooks.capabilities = [] {
        machineclient::Capabilities capabilities;
        capabilities.screen = macpermissions::ScreenCaptureAvailable();
        capabilities.input = platform::OpenXTestInputInjector()->Trusted();
        capabilities.online = MachineSignallingReady();
        capabilities.active = MachineActivityCount();
        return capabilities;
    };
    // The delegate, when there is one, handles the termination. Without it the application object
    // is ended directly with the lease client's exit status, and with neither the hook does
    // nothing.
    hooks.terminate = [] {
        if (g_appDelegate != nullptr) {
            g_appDelegate->Terminate();
        } else if (auto* application = platform::ui::Application::Current()) {
            application->Terminate(machineclient::ExitStatus());
        }
    };
    // Either a stop request or the lifecycle's own termination counts.
    hooks.terminating = [] { return StopRequested() || lifecycle::Terminating(); };
    machineclient::InstallHooks(std::move(hooks));
}

}  // namespace vorlyn::app
