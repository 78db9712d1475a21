/*
 * Checks the banner's text and its list of connected viewers, without any window. The text is a
 * pure function of a viewer list, while the list is process-wide state changed by connect,
 * disconnect and recording calls. A test that adds viewers therefore has to disconnect them before
 * it ends, or the next one would start with them.
 */
#include "host/overlays/session_banner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "managed/machine_client.h"

namespace vorlyn::sessionbanner {
namespace {

BannerViewer V(int socket, std::string name = {}, bool viewOnly = false, bool recording = false) {
    return {socket, std::move(name), viewOnly, recording};
}

// A recorder outranks the number of viewers: in the last row three are connected, but the title
// speaks of recording. A missing name reads "unknown peer" for a single viewer and "Remote
// technician" for a recorder.
TEST(SessionBannerText, SaysWhoWatchesAndWhoRecords) {
    const struct {
        const char* name;
        std::vector<BannerViewer> viewers;
        std::string title;
        std::string sub;
        bool recording;
    } cases[] = {
        {"one named viewer, view only",
         {V(5, "Ann - Acme", true)},
         "Someone is viewing this screen",
         "Ann - Acme  \u00B7  view only",
         false},
        {"one viewer without a name", {V(5)}, "Someone is viewing this screen", "unknown peer", false},
        {"three viewers", {V(5), V(6), V(7)}, "3 people are viewing this screen", "Remote session active", false},
        {"the first recorder in socket order, without a name",
         {V(5, "Ann"), V(6, "", false, true), V(7, "Bo", false, true)},
         "Screen is being recorded",
         "Remote technician",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto text = ChooseText(c.viewers);
        ASSERT_TRUE(text.has_value());
        EXPECT_EQ(text->title, c.title);
        EXPECT_EQ(text->sub, c.sub);
        EXPECT_EQ(text->recording, c.recording);
    }
    // Without viewers there is no text at all, not an empty one.
    EXPECT_FALSE(ChooseText({}).has_value());
}

TEST(SessionBannerState, KeepsViewersInSocketOrderWithCleanedNames) {
    ViewerConnected(9, "Bo", false);
    // The name holds a right-to-left override (U+202E), which could make its end read backwards,
    // and a line break. Together they come out as one space. Socket 4 connects after 9 but has to
    // be listed first.
    ViewerConnected(4, "Ann\xE2\x80\xAE\ngpj.exe", true);
    SetRecording(9, true);
    SetRecording(12, true);  // no such viewer: nothing shown
    auto viewers = ConnectedViewers();
    ASSERT_EQ(viewers.size(), 2u);
    EXPECT_EQ(viewers[0].socket, 4);
    EXPECT_EQ(viewers[0].name, "Ann gpj.exe");
    EXPECT_TRUE(viewers[0].viewOnly);
    EXPECT_TRUE(viewers[1].recording);

    ViewerConnected(9, "Bo again", true);  // replaces, and clears the recording flag
    viewers = ConnectedViewers();
    EXPECT_EQ(viewers[1].name, "Bo again");
    EXPECT_FALSE(viewers[1].recording);

    // An unknown socket is ignored, so the two real viewers still have to be removed one by one.
    ViewerDisconnected(77);
    ViewerDisconnected(4);
    ViewerDisconnected(9);
    SetRecording(12, false);
    EXPECT_TRUE(ConnectedViewers().empty());
    EXPECT_TRUE(WindowIds().empty()) << "the banner stays in the captured picture";
}

TEST(SessionBannerState, TheLoginWindowHostShowsNoViewers) {
    machineclient::LeaseForTesting lease;
    lease.loginWindow = true;
    machineclient::StartLeaseForTesting(lease);
    ViewerConnected(5, "Ann", false);
    machineclient::EndLeaseForTesting();
    // The lease has ended by now, so an empty list shows that the viewer was never added, not
    // merely hidden while the lease lasted.
    EXPECT_TRUE(ConnectedViewers().empty());
    ViewerDisconnected(5);
}

}  // namespace
}  // namespace vorlyn::sessionbanner
