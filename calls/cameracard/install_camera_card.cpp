/*
 * Registers a factory that builds a card controller over the live call source and live
 * environment; nothing is built until the factory runs.
 */
#include "calls/cameracard/install_camera_card.h"

#include <memory>

#include "calls/cameracall/call_card.h"
#include "calls/cameracard/camera_card_controller.h"
#include "calls/cameracard/card_environment.h"
#include "calls/cameracard/card_source.h"

namespace vorlyn::remotecamera {

void InstallCameraCard() {
    SetCardFactory([]() -> std::unique_ptr<CallCard> {
        return std::make_unique<CameraCardController>(MakeLiveCardSource(), MakeLiveCardEnvironment());
    });
}

}  // namespace vorlyn::remotecamera
