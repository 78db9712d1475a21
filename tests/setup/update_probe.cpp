// Stands in for the application in the update test: checks the feed, downloads and installs the offer into
// the installed tree it is given, and quits when the updater asks it to, as the application does.
// Usage: update_probe TREE ORIGIN CA_BUNDLE PUBLISHER_KEY LOG_FOLDER
// Prints "quitting for the update" when the updater asked it to quit, else the text that stopped it.

#include <chrono>
#include <cstdio>
#include <string>

#include "foundation/logger.h"
#include "platform/main_queue.h"
#include "setup/app_updater.h"
#include "setup/update_server.h"

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: update_probe TREE ORIGIN CA_BUNDLE PUBLISHER_KEY LOG_FOLDER\n");
        return 64;
    }
    using vorlyn::AppUpdater;
    vorlyn::common::Logger::Initialize(argv[5], "probe");
    AppUpdater::SetInstalledTreeForTesting(argv[1]);
    vorlyn::updates::OverrideUpdateServer(vorlyn::updates::UpdateServer{argv[2], argv[3]});
    AppUpdater::SetPublisherKeyForTesting(argv[4]);

    vorlyn::platform::MainQueue& main = vorlyn::platform::MainQueue::Instance();
    std::string outcome = "nothing happened";
    bool quitting = false;
    const auto stop = [&](std::string text) {
        outcome = std::move(text);
        main.Stop();
    };
    {
        AppUpdater updater;
        updater.SetTerminationHandler([&] {
            quitting = true;
            stop("quitting for the update");
        });
        updater.CheckAsync([&](const AppUpdater::Info& offer) {
            if (!offer.available) return stop("no offer: " + offer.error);
            updater.DownloadAsync(updater.LastCheck(), [&](const std::string& text) {
                if (!text.empty()) return stop(text);
                updater.ApplyReady([] { return true; }, [&](const std::string& stopped) { stop(stopped); });
            });
        });
        main.RunFor(std::chrono::seconds(60));
    }
    std::printf("%s\n", outcome.c_str());
    return quitting ? 0 : 1;
}
