/*
 * Fills the managed host's hook table with four callbacks into higher layers; installing them
 * looks nothing up, since each callback does its work when it is called.
 */
#include "app/managed_host_hooks.h"

#include <fmt/format.h>

#include "app/prompt/screen_permission.h"
#include "managed/managed_host.h"
#include "net/device_identity.h"
#include "net/unattended_password_store.h"
#include "platform/x11/xtest_input_injector.h"

namespace vorlyn::app {
namespace {

// Opaque to the stores: it marks the reads of a command line, which never ask the user.
constexpr int kManagedHostNonInteractive = 0;

// An identity that cannot be initialised gives nullopt, so the ID and fingerprint are handed over
// together or not at all.
std::optional<managedhost::Identity> LoadIdentity() {
    const auto manager = identity::CreateDeviceIdentityManager();
    if (!manager->InitializeWithAuthenticationContext(&kManagedHostNonInteractive).has_value()) return std::nullopt;
    managedhost::Identity loaded;
    // Pads with leading zeros to nine digits: 1234567 becomes "001234567".
    loaded.deviceId = fmt::format("{:09}", manager->GetIdentity().device_id);
    // Two hex digits per byte keep leading zeros: 0x0a adds "0a", not "a".
    for (const std::uint8_t byte : manager->GetIdentity().fingerprint) loaded.fingerprint += fmt::format("{:02x}", byte);
    return loaded;
}

}  // namespace

void InstallManagedHostHooks() {
    managedhost::Hooks hooks;
    hooks.screenCapture = [] { return macpermissions::ScreenCaptureAvailable(); };
    hooks.accessibility = [] { return platform::OpenXTestInputInjector()->Trusted(); };
    hooks.identity = LoadIdentity;
    hooks.setPassword = [](const std::string& password) { return sessionauth::SetUnattendedPassword(password); };
    managedhost::InstallHooks(std::move(hooks));
}

}  // namespace vorlyn::app
