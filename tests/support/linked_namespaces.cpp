#include "tests/support/linked_namespaces.h"

#include <unistd.h>

#include <gtest/gtest.h>

namespace vorlyn::test {

std::optional<std::string> LinkedNamespaces::Make(const std::string& tag, const std::string& hostAddress,
                                                  const std::string& viewerAddress) {
    if (auto reason = lab_.Prepare()) return reason;
    const std::string pid = std::to_string(::getpid());
    hostNs_ = "vorlyn-" + tag + "h-" + pid;
    viewerNs_ = "vorlyn-" + tag + "v-" + pid;
    viewerLink_ = tag + "v" + pid;
    if (auto reason = lab_.AddLinkedPair(hostNs_, hostAddress, viewerNs_, viewerAddress, tag)) return reason;
    made_ = true;
    return std::nullopt;
}

void LinkedNamespaces::Remove() {
    const bool removed = lab_.RemoveAll();
    if (made_) {
        EXPECT_TRUE(removed) << lab_.LastError();
    }
    made_ = false;
}

std::unique_ptr<ChildProcess> LinkedNamespaces::RunInHost(const std::string& tool,
                                                          const std::vector<std::string>& args,
                                                          const std::vector<std::string>& environment) const {
    return std::make_unique<ChildProcess>(lab_.Exec(hostNs_, tool, args), environment);
}

std::unique_ptr<ChildProcess> LinkedNamespaces::RunInViewer(const std::string& tool,
                                                            const std::vector<std::string>& args,
                                                            const std::vector<std::string>& environment) const {
    return std::make_unique<ChildProcess>(lab_.Exec(viewerNs_, tool, args), environment);
}

void StartHostPeer(const LinkedNamespaces& namespaces, const std::string& lanPeer, const Installation& home,
                   const std::string& password, const std::string& display, int seconds,
                   std::chrono::milliseconds limit, std::unique_ptr<ChildProcess>& host) {
    std::vector<std::string> environment = home.Environment(password);
    environment.push_back("DISPLAY=" + display);
    host = namespaces.RunInHost(lanPeer, {"host", "--seconds", std::to_string(seconds)}, environment);
    ASSERT_TRUE(host->Started());
    ASSERT_TRUE(host->WaitForOutput("PEER ready", limit)) << host->Output();
}

std::unique_ptr<ChildProcess> StartPictureDialler(const LinkedNamespaces& namespaces, const std::string& lanPeer,
                                                  const std::string& target, int seconds,
                                                  const std::filesystem::path& picture,
                                                  const std::vector<std::string>& environment) {
    return namespaces.RunInViewer(
        lanPeer, {"dial", target, "--seconds", std::to_string(seconds), "--report-picture", picture.string()},
        environment);
}

}  // namespace vorlyn::test
