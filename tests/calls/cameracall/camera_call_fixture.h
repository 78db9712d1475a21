#pragma once

// A camera-call endpoint whose peer is the test: the records this end sends are kept in order, the test hands
// records to Receive, and runs the main queue itself. The clock is the test's; a card that counts what it was told
// is installed.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "calls/camera/camera_call_clock.h"
#include "calls/cameracall/call_card.h"
#include "calls/cameracall/camera_call.h"
#include "platform/main_queue.h"
#include "platform/mutex.h"

namespace vorlyn::remotecamera::test {

inline std::atomic<std::uint64_t> g_nowMs{1'000'000};

struct CardLog {
    int shows = 0;
    int ticks = 0;
    int finishes = 0;
    int volumeResets = 0;
    std::vector<std::string> alerts;
};

inline CardLog g_card;

class CountingCard final : public CallCard {
public:
    void Show() override { ++g_card.shows; }
    void Tick() override { ++g_card.ticks; }
    void Finish() override { ++g_card.finishes; }
    void ResetVolume() override { ++g_card.volumeResets; }
    void Alert(const std::string& text) override { g_card.alerts.push_back(text); }
};

// What one end sent.
class SentRecords {
public:
    hostcall::Outbox::SendFunction Sender() {
        return [this](const std::uint8_t* bytes, std::size_t length) {
            if (length < kHeaderBytes) return false;
            const MutexLock lock(mutex_);
            headers_.push_back(DecodeHeader(std::span<const std::uint8_t, kHeaderBytes>(bytes, kHeaderBytes)));
            return true;
        };
    }
    // Every header sent so far, once the outbox's thread has passed them on (it is given 2 s).
    std::vector<Header> Headers(std::size_t atLeast = 0) {
        for (int i = 0; i < 200; ++i) {
            {
                const MutexLock lock(mutex_);
                if (headers_.size() >= atLeast) return headers_;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        const MutexLock lock(mutex_);
        return headers_;
    }
    // The kinds sent, control records only (media are left out).
    std::vector<Kind> ControlKinds(std::size_t atLeast = 0) {
        std::vector<Kind> kinds;
        for (const Header& h : Headers(atLeast)) {
            if (!h.Is(Kind::VideoFragment) && !h.Is(Kind::Voice)) kinds.push_back(static_cast<Kind>(h.kind));
        }
        return kinds;
    }

private:
    Mutex mutex_;
    std::vector<Header> headers_ VORLYN_GUARDED_BY(mutex_);
};

class CameraCallTest : public testing::Test {
protected:
    void SetUp() override {
        SetClock([] { return g_nowMs.load(); });
        g_card = {};
        SetCardFactory([] { return std::make_unique<CountingCard>(); });
    }
    void TearDown() override {
        EndCall();
        for (auto& endpoint : opened_) Close(endpoint);
        Pump();
        SetClock(nullptr);
    }

    std::shared_ptr<Endpoint> OpenEnd(SentRecords& sent, bool isHost = false, std::uint64_t connectionId = 9) {
        std::shared_ptr<Endpoint> endpoint = Open(sent.Sender(), isHost, L"Peer", connectionId);
        opened_.push_back(endpoint);
        return endpoint;
    }
    // Kept by the fixture, so that an outbox still sending after the test body finds it.
    SentRecords& Records() { return records_.emplace_back(); }
    static void Pump() { platform::MainQueue::Instance().RunPending(); }
    static void Advance(std::uint64_t ms) { g_nowMs.fetch_add(ms); }

    static void Deliver(const std::shared_ptr<Endpoint>& endpoint, const Header& header,
                        std::vector<std::uint8_t> payload = {}) {
        Receive(endpoint, header, std::move(payload));
        Pump();
    }

private:
    std::deque<SentRecords> records_;
    std::vector<std::shared_ptr<Endpoint>> opened_;
};

}  // namespace vorlyn::remotecamera::test
