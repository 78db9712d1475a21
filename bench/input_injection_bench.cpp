// Injected events per second: key presses and releases through the remote interaction queue and loop to XTest,
// against posting the same events to XTest directly, on one private Xvfb.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "host/capture/source/display_snapshot.h"
#include "host/session/interaction/input_injection.h"
#include "host/session/interaction/remote_interaction_loop.h"
#include "host/session/interaction/remote_interaction_queue.h"
#include "host/session/stream/input_messages.h"
#include "platform/x11/xtest_input_injector.h"
#include "tests/support/xvfb.h"

namespace {

using namespace vorlyn;

constexpr std::uint32_t kKeysymA = 0x61;
constexpr std::uint16_t kVkA = 65;
// Key presses and releases per iteration.
constexpr int kPairs = 100;
constexpr auto kPostLimit = std::chrono::seconds(10);

// One server for the whole run; empty when Xvfb is missing or will not start.
const std::optional<std::string>& ServerName() {
    struct Running {
        std::optional<test::Xvfb> server;
        std::optional<std::string> name;
    };
    static const std::unique_ptr<Running> running = [] {
        auto result = std::make_unique<Running>();
        const std::optional<std::string> binary = test::FindOnPath("Xvfb");
        if (!binary) return result;
        std::optional<test::Xvfb> started = test::Xvfb::Start(*binary, {"-screen", "0", "1280x720x24"}, 660);
        if (!started) return result;
        result->server.emplace(std::move(*started));
        result->name = result->server->name();
        return result;
    }();
    return running->name;
}

// Posting through XTest alone.
void BM_XTestKeysDirect(benchmark::State& state) {
    if (!ServerName()) {
        state.SkipWithError("Xvfb is not on PATH or did not start");
        return;
    }
    const std::unique_ptr<platform::InputInjector> injector = platform::OpenXTestInputInjector(*ServerName());
    if (!injector->Trusted()) {
        state.SkipWithError("the X server refused the XTest connection");
        return;
    }
    for (auto _ : state) {
        for (int i = 0; i < kPairs; ++i) {
            injector->Key(kKeysymA, true);
            injector->Key(kKeysymA, false);
        }
        injector->PointerLocation();  // a round trip: the server has taken every event
    }
    state.SetItemsProcessed(state.iterations() * kPairs * 2);
}

// The same events as input packets through the queue and the interaction loop.
void BM_XTestKeysThroughQueue(benchmark::State& state) {
    if (!ServerName()) {
        state.SkipWithError("Xvfb is not on PATH or did not start");
        return;
    }
    const std::unique_ptr<platform::InputInjector> injector = platform::OpenXTestInputInjector(*ServerName());
    InputInjection injection(*injector, [] { return macdisplay::Point{}; });
    if (!injection.Trusted()) {
        state.SkipWithError("the X server refused the XTest connection");
        return;
    }
    const macdisplay::Display display{.id = 1, .bounds = {0, 0, 1280, 720}};
    const std::uint64_t generation = macdisplay::Publish(macdisplay::MakePlan({&display, 1}, true),
                                                         macdisplay::Selection{}, 1);
    macdisplay::MarkReady(generation);

    RemoteInteractionQueue& queue = RemoteInteractionQueue::Instance();
    queue.Reset();
    std::atomic<bool> running{true};
    std::thread loop([&] { RunRemoteInteractionLoop(running, injection); });
    const auto push = [&](std::uint32_t message) {
        RemoteCommand command;
        command.packet = stream::InputPacket{.message = message, .wParam = kVkA};
        queue.Push(std::move(command));
    };
    for (auto _ : state) {
        const std::uint64_t target = g_eventsPosted.load() + kPairs * 2;
        for (int i = 0; i < kPairs; ++i) {
            push(stream::kMessageKeyDown);
            push(stream::kMessageKeyUp);
        }
        // Events refused on the way (a lost connection) are never posted, so the wait has a limit.
        const auto deadline = std::chrono::steady_clock::now() + kPostLimit;
        while (g_eventsPosted.load() < target && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
        if (g_eventsPosted.load() < target) {
            const std::string why = "the interaction loop did not post every event (" +
                                    std::to_string(g_eventsBlocked.load()) + " blocked so far)";
            state.SkipWithError(why.c_str());
            break;
        }
        injector->PointerLocation();
    }
    running = false;
    queue.Stop();
    loop.join();
    queue.Reset();
    state.SetItemsProcessed(state.iterations() * kPairs * 2);
}

BENCHMARK(BM_XTestKeysDirect)->UseRealTime();
BENCHMARK(BM_XTestKeysThroughQueue)->UseRealTime();

}  // namespace
