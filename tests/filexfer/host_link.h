#pragma once

// A file client joined in-process to a real file server that shows one folder as the drive C:, each writing to the
// other as a session would. Who gets the client's results is the test's choice (FileXferClient::SetUi).

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "filexfer/file_xfer_client.h"
#include "filexfer/file_xfer_host.h"
#include "filexfer/fx_header.h"
#include "filexfer/fx_wire_strings.h"

namespace vorlyn::fx::testing {

inline std::wstring Wide(const std::filesystem::path& path) { return FromUtf8(std::string_view(path.string())); }

class HostLink {
public:
    // `target` names the client's transfer queue; a test uses one of its own.
    HostLink(const std::filesystem::path& hostRoot, const std::string& target)
        : letters_(hostRoot.string()),
          host_([this](const std::vector<std::uint8_t>& record) { return ToClient(record); }, [] {}, "test",
                FileXferHost::Disks{[hostRoot] {
                                        return std::vector<disk::Volume>{{Wide(hostRoot), L"System", 1, 1, false}};
                                    },
                                    &letters_}),
          client_(std::make_shared<FileXferClient>(target, [this](const std::vector<std::uint8_t>& record) {
              const auto header = ParseFxHeader(record);
              if (!header) return false;
              host_.Submit(*header, std::span(record).subspan(kFxHeaderBytes));
              return true;
          })) {
        linked_ = true;
        linked_.notify_all();
    }
    ~HostLink() { Cut(); }
    HostLink(const HostLink&) = delete;
    HostLink& operator=(const HostLink&) = delete;

    const std::shared_ptr<FileXferClient>& Client() const { return client_; }
    // File bytes the host's chunk replies carried so far, as they went on the wire.
    std::uint64_t ChunkBytes() const { return chunkBytes_.load(); }

    // The connection ends as a session's does: the client first, then the host.
    void Cut() {
        client_->Stop();
        host_.Stop();
    }

private:
    bool ToClient(const std::vector<std::uint8_t>& record) {
        linked_.wait(false);
        const auto header = ParseFxHeader(record);
        if (!header) return false;
        if (header->op == static_cast<std::uint16_t>(FxOp::kChunkData)) chunkBytes_ += header->length;
        client_->OnMessage(*header, std::vector<std::uint8_t>(record.begin() + kFxHeaderBytes, record.end()));
        return true;
    }

    // Before the host and the client: their threads start in their constructors, and a client that resumes a saved
    // job has the host answering before `client_` is set; the host's replies wait for `linked_`.
    std::atomic<bool> linked_{false};
    std::atomic<std::uint64_t> chunkBytes_{0};
    platform::files::DriveLetters letters_;
    FileXferHost host_;
    std::shared_ptr<FileXferClient> client_;
};

}  // namespace vorlyn::fx::testing
