#pragma once

// Two network namespaces of one test joined by a veth link, named after the test's tag and this process, with
// a vorlyn-lan-peer host or dialler started in either of them: the set-up the end-to-end tests of a host and a
// viewer on two sides of a link share.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "tests/support/child_process.h"
#include "tests/support/netns.h"

namespace vorlyn::test {

class LinkedNamespaces {
public:
    // Makes "vorlyn-<tag>h-<pid>" holding `hostAddress` and "vorlyn-<tag>v-<pid>" holding `viewerAddress`, joined
    // by the link "<tag>h<pid>" - "<tag>v<pid>" (a tag of two letters keeps the names within 15 characters).
    // The reason this machine cannot, for a skip; nullopt once both are up.
    std::optional<std::string> Make(const std::string& tag, const std::string& hostAddress,
                                    const std::string& viewerAddress);
    // The same two namespaces, not linked to each other but each to a third, "vorlyn-<tag>s-<pid>", which holds
    // `serverAddress` and answers from there only: it does not forward, so the host and the viewer reach nothing
    // but that address (through the third's end of their link, the ".254" of their own /24).
    std::optional<std::string> MakeAroundServer(const std::string& tag, const std::string& hostAddress,
                                                const std::string& viewerAddress, const std::string& serverAddress);
    // After MakeAroundServer: a third member, "vorlyn-<tag>m-<pid>", holding `memberAddress` on a /24 of its own and
    // reaching the server's address alone, as the other two do.
    std::optional<std::string> AddMemberAroundServer(const std::string& memberAddress);
    // Deletes them; a failure to do so once they were made fails the test.
    void Remove();

    bool Made() const { return made_; }
    NamespaceLab& lab() { return lab_; }
    const std::string& hostNs() const { return hostNs_; }
    const std::string& viewerNs() const { return viewerNs_; }
    const std::string& serverNs() const { return serverNs_; }
    const std::string& memberNs() const { return memberNs_; }
    // The viewer's end of the link, inside the viewer's namespace.
    const std::string& viewerLink() const { return viewerLink_; }

    // `tool` in the host's or the viewer's namespace with exactly `environment`.
    std::unique_ptr<ChildProcess> RunInHost(const std::string& tool, const std::vector<std::string>& args,
                                            const std::vector<std::string>& environment) const;
    std::unique_ptr<ChildProcess> RunInViewer(const std::string& tool, const std::vector<std::string>& args,
                                              const std::vector<std::string>& environment) const;
    // Only after MakeAroundServer.
    std::unique_ptr<ChildProcess> RunInServer(const std::string& tool, const std::vector<std::string>& args,
                                              const std::vector<std::string>& environment) const;

private:
    NamespaceLab lab_;
    bool made_ = false;
    std::string hostNs_;
    std::string viewerNs_;
    std::string serverNs_;
    std::string memberNs_;
    std::string viewerLink_;
    std::string tag_;
    std::string serverAddress_;
};

// `lanPeer host` in the host's namespace, showing X display `display`, with `home`'s folders and `password`,
// ending by itself after `seconds`; fails the test fatally unless it reports "PEER ready" within `limit`.
void StartHostPeer(const LinkedNamespaces& namespaces, const std::string& lanPeer, const Installation& home,
                   const std::string& password, const std::string& display, int seconds,
                   std::chrono::milliseconds limit, std::unique_ptr<ChildProcess>& host);

// `lanPeer dial <target>` from the viewer's namespace, writing each presented picture to `picture`; with a
// `rendezvous` address it registers with that server first.
std::unique_ptr<ChildProcess> StartPictureDialler(const LinkedNamespaces& namespaces, const std::string& lanPeer,
                                                  const std::string& target, int seconds,
                                                  const std::filesystem::path& picture,
                                                  const std::vector<std::string>& environment,
                                                  const std::string& rendezvous = "");

}  // namespace vorlyn::test
