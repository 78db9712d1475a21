/*
 * Maps connection ids to weak widget references in one process-wide table. Registering replaces or
 * removes an entry, and a lookup that finds the widget gone drops its entry as well.
 */
#include "calls/cameracard/chat_anchors.h"

#include <map>
#include <memory>

#include "platform/ui/widget.h"

namespace vorlyn::remotecamera {

namespace {

std::map<std::uint64_t, std::unique_ptr<platform::ui::WidgetRef>>& Anchors() {
    // Allocated on first use and never freed, so no destructor runs over the references at exit.
    static auto& anchors = *new std::map<std::uint64_t, std::unique_ptr<platform::ui::WidgetRef>>;
    return anchors;
}

}  // namespace

void SetChatAnchor(std::uint64_t connectionId, platform::ui::Widget* view) {
    if (view == nullptr) {
        Anchors().erase(connectionId);
        return;
    }
    Anchors()[connectionId] = std::make_unique<platform::ui::WidgetRef>(view);
}

platform::ui::Widget* ChatAnchor(std::uint64_t connectionId) {
    const auto found = Anchors().find(connectionId);
    if (found == Anchors().end()) return nullptr;
    platform::ui::Widget* view = found->second->Get();
    if (view == nullptr) Anchors().erase(found);
    return view;
}

}  // namespace vorlyn::remotecamera
