#include "net/connect/route_handoff.h"

#include <atomic>
#include <memory>
#include <utility>

namespace vorlyn {

namespace {

constinit std::atomic<std::shared_ptr<const HostConnectionRunner>> g_hostConnectionHandler;
constinit std::atomic<std::shared_ptr<const ViewerRouteSink>> g_viewerRouteSink;

template <typename Hook>
void Install(std::atomic<std::shared_ptr<const Hook>>& slot, Hook hook) {
    slot.store(hook ? std::make_shared<const Hook>(std::move(hook)) : nullptr);
}

template <typename Hook>
std::optional<Hook> Installed(const std::atomic<std::shared_ptr<const Hook>>& slot) {
    const std::shared_ptr<const Hook> hook = slot.load();
    if (!hook) return std::nullopt;
    return *hook;
}

}  // namespace

void SetHostConnectionHandler(HostConnectionRunner handler) { Install(g_hostConnectionHandler, std::move(handler)); }

void SetViewerRouteSink(ViewerRouteSink sink) { Install(g_viewerRouteSink, std::move(sink)); }

std::optional<HostConnectionRunner> InstalledHostConnectionHandler() { return Installed(g_hostConnectionHandler); }

std::optional<ViewerRouteSink> InstalledViewerRouteSink() { return Installed(g_viewerRouteSink); }

}  // namespace vorlyn
