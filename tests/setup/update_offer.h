#pragma once

// A signed update offer for tests: a package built from tar entries, and the feed that offers it with the
// test signer's version-2 signature over its version, build, digest and size.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/main_queue.h"
#include "setup/app_updater.h"
#include "setup/update_manifest.h"
#include "setup/update_server.h"
#include "tests/support/https/https_stand_in.h"
#include "tests/support/tar_package.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_signer.h"

namespace vorlyn::test {

inline constexpr std::uint32_t kOfferedBuild = 559;

// What the new build's executable does when started: leaves a marker beside itself.
inline constexpr const char* kNewExecutable = "#!/bin/sh\necho relaunched > \"$(dirname \"$0\")/relaunched\"\n";

inline std::string ManifestText(std::uint32_t build = kOfferedBuild,
                                std::string_view architecture = updates::RunningArchitecture()) {
    return "identifier=com.vorlyn.remote\nbuild=" + std::to_string(build) + "\narchitecture=" +
           std::string(architecture) + "\n";
}

// A well-formed package of the offered build.
inline std::vector<TarEntry> GoodPackage() {
    return {TarEntry::File("manifest", ManifestText()), TarEntry::Folder("Vorlyn-Remote/"),
            TarEntry::File("Vorlyn-Remote/Vorlyn-Remote", kNewExecutable, 0755),
            TarEntry::File("Vorlyn-Remote/build-number", std::to_string(kOfferedBuild) + "\n")};
}

struct Offer {
    std::string feed;     // version.json
    std::string package;  // the package's bytes
};

// `url` is where the package is served. `sizeDelta` and `digestOf` make offers that do not match the package.
inline Offer SignedOffer(const TestSigner& signer, const std::vector<TarEntry>& entries, const std::string& url,
                         std::int64_t sizeDelta = 0, const std::string* digestOf = nullptr) {
    TempDir scratch;
    const std::filesystem::path file = scratch.path() / "package.tar.gz";
    Offer offer;
    if (!WriteGzipTar(file, entries)) return offer;
    offer.package = ReadFile(file);
    std::string sha = AppUpdater::Sha256OfFile(file);
    if (digestOf != nullptr) {
        const std::filesystem::path other = scratch.path() / "other";
        std::ofstream(other, std::ios::binary) << *digestOf;
        sha = AppUpdater::Sha256OfFile(other);
    }
    const std::string build = std::to_string(kOfferedBuild);
    const std::string size = std::to_string(static_cast<std::int64_t>(offer.package.size()) + sizeDelta);
    const std::string signature = signer.SignRawHex("vorlyn-update-v2|linux|2.51.0|" + build + "|" + sha + "|" + size);
    offer.feed = R"({"build_number_linux":)" + build + R"(,"version_linux":"2.51.0","download_url_linux":")" + url +
                 R"(","package_sha256_linux":")" + sha + R"(","package_size_linux":)" + size +
                 R"(,"signature_v2_linux":")" + signature + R"("})";
    return offer;
}

inline ScriptedAnswer Answer(int status, std::string body, ScriptedAnswer::Kind kind = ScriptedAnswer::Kind::Plain) {
    ScriptedAnswer answer;
    answer.kind = kind;
    answer.status = status;
    answer.body = std::move(body);
    return answer;
}

// The updater against the HTTPS stand-in as its update server, offers signed by the test signer's key, in a
// home of its own.
class UpdateServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(signer_.Valid());
        if (!standIn_.Running()) GTEST_SKIP() << "the HTTPS stand-in could not start on 127.0.0.1";
        AppUpdater::SetPublisherKeyForTesting(signer_.PublicKeyHex());
        updates::OverrideUpdateServer(updates::UpdateServer{standIn_.Origin(), standIn_.CaBundle().string()});
    }
    void TearDown() override {
        updates::OverrideUpdateServer(std::nullopt);
        AppUpdater::SetPublisherKeyForTesting("");
    }

    // Pumps the main queue until `done` holds, for at most 30 s.
    template <typename Done>
    void Pump(Done done) {
        for (int step = 0; step < 600 && !done(); ++step) {
            platform::MainQueue::Instance().RunFor(std::chrono::milliseconds(50));
        }
    }

    ScopedHome home_;
    TestSigner signer_;
    HttpsStandIn standIn_;
};

}  // namespace vorlyn::test
