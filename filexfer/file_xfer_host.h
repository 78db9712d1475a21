#pragma once

// The host's file server of one viewer connection. The disk side is not built yet: every request
// is answered with an error, so the viewer's file panel reports it instead of waiting.

#include <atomic>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "filexfer/fx_header.h"

namespace vorlyn::fx {

class FileXferHost {
public:
    // Writes one whole "FXFR" record on the connection; false when it could not.
    using Send = std::function<bool(const std::vector<std::uint8_t>& record)>;
    // Called between the chunks of a transfer so that the screen stream keeps its share of the link.
    using Pace = std::function<void()>;

    FileXferHost(Send send, Pace pace, std::string label)
        : send_(std::move(send)), pace_(std::move(pace)), label_(std::move(label)) {}
    FileXferHost(const FileXferHost&) = delete;
    FileXferHost& operator=(const FileXferHost&) = delete;

    // Handles one request; after Stop, requests are dropped without a reply.
    void Submit(const FxHeader& header, std::span<const std::uint8_t> payload);
    // Answers the request with an error carrying `message`.
    void Refuse(const FxHeader& header, std::string_view message);
    void Stop() { stopped_.store(true); }

private:
    Send send_;
    Pace pace_;
    const std::string label_;
    std::atomic<bool> stopped_{false};
};

}  // namespace vorlyn::fx
