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

namespace {

// The ".254" of the /24 that holds `address`.
std::string GatewayOf(const std::string& address) { return address.substr(0, address.rfind('.')) + ".254"; }

}  // namespace

std::optional<std::string> LinkedNamespaces::MakeAroundServer(const std::string& tag, const std::string& hostAddress,
                                                              const std::string& viewerAddress,
                                                              const std::string& serverAddress) {
    if (auto reason = lab_.Prepare()) return reason;
    const std::string pid = std::to_string(::getpid());
    hostNs_ = "vorlyn-" + tag + "h-" + pid;
    viewerNs_ = "vorlyn-" + tag + "v-" + pid;
    serverNs_ = "vorlyn-" + tag + "s-" + pid;
    tag_ = tag;
    serverAddress_ = serverAddress;
    // Interface names have at most 15 characters.
    const std::string hostLink = tag + "h" + pid;
    viewerLink_ = tag + "v" + pid;
    const std::string serverHostLink = tag + "a" + pid;
    const std::string serverViewerLink = tag + "b" + pid;
    for (const std::string& ns : {hostNs_, viewerNs_, serverNs_}) {
        if (auto reason = lab_.AddNamespace(ns)) return reason;
    }
    if (!lab_.Ip({"link", "add", hostLink, "netns", hostNs_, "type", "veth", "peer", "name", serverHostLink, "netns",
                  serverNs_}) ||
        !lab_.Ip({"link", "add", viewerLink_, "netns", viewerNs_, "type", "veth", "peer", "name", serverViewerLink,
                  "netns", serverNs_})) {
        return "no veth link between namespaces: " + lab_.LastError();
    }
    if (auto reason = lab_.Configure({
            {"-n", hostNs_, "addr", "add", hostAddress + "/24", "dev", hostLink},
            {"-n", viewerNs_, "addr", "add", viewerAddress + "/24", "dev", viewerLink_},
            {"-n", serverNs_, "addr", "add", GatewayOf(hostAddress) + "/24", "dev", serverHostLink},
            {"-n", serverNs_, "addr", "add", GatewayOf(viewerAddress) + "/24", "dev", serverViewerLink},
            {"-n", serverNs_, "addr", "add", serverAddress + "/32", "dev", "lo"},
            {"-n", hostNs_, "link", "set", "lo", "up"},
            {"-n", viewerNs_, "link", "set", "lo", "up"},
            {"-n", serverNs_, "link", "set", "lo", "up"},
            {"-n", hostNs_, "link", "set", hostLink, "up"},
            {"-n", viewerNs_, "link", "set", viewerLink_, "up"},
            {"-n", serverNs_, "link", "set", serverHostLink, "up"},
            {"-n", serverNs_, "link", "set", serverViewerLink, "up"},
            {"-n", hostNs_, "route", "add", serverAddress + "/32", "via", GatewayOf(hostAddress)},
            {"-n", viewerNs_, "route", "add", serverAddress + "/32", "via", GatewayOf(viewerAddress)},
        })) {
        return reason;
    }
    made_ = true;
    return std::nullopt;
}

std::optional<std::string> LinkedNamespaces::AddMemberAroundServer(const std::string& memberAddress) {
    const std::string pid = std::to_string(::getpid());
    memberNs_ = "vorlyn-" + tag_ + "m-" + pid;
    const std::string memberLink = tag_ + "m" + pid;
    const std::string serverLink = tag_ + "c" + pid;
    if (auto reason = lab_.AddNamespace(memberNs_)) return reason;
    if (!lab_.Ip({"link", "add", memberLink, "netns", memberNs_, "type", "veth", "peer", "name", serverLink, "netns",
                  serverNs_})) {
        return "no veth link between namespaces: " + lab_.LastError();
    }
    return lab_.Configure({
        {"-n", memberNs_, "addr", "add", memberAddress + "/24", "dev", memberLink},
        {"-n", serverNs_, "addr", "add", GatewayOf(memberAddress) + "/24", "dev", serverLink},
        {"-n", memberNs_, "link", "set", "lo", "up"},
        {"-n", memberNs_, "link", "set", memberLink, "up"},
        {"-n", serverNs_, "link", "set", serverLink, "up"},
        {"-n", memberNs_, "route", "add", serverAddress_ + "/32", "via", GatewayOf(memberAddress)},
    });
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

std::unique_ptr<ChildProcess> LinkedNamespaces::RunInServer(const std::string& tool,
                                                            const std::vector<std::string>& args,
                                                            const std::vector<std::string>& environment) const {
    return std::make_unique<ChildProcess>(lab_.Exec(serverNs_, tool, args), environment);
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
                                                  const std::vector<std::string>& environment,
                                                  const std::string& rendezvous) {
    std::vector<std::string> args = {"dial", target, "--seconds", std::to_string(seconds), "--report-picture",
                                     picture.string()};
    if (!rendezvous.empty()) args.insert(args.end(), {"--rendezvous", rendezvous});
    return namespaces.RunInViewer(lanPeer, args, environment);
}

}  // namespace vorlyn::test
