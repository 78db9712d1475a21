#pragma once

// The session banner's state: the viewers connected to this machine, which of them record, and the
// texts the banner shows. Connection threads report here; the banner's window (installed by the user
// interface as the display) is refreshed on the main queue.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vorlyn::sessionbanner {

// Windows of the session banner to leave out of capture: none, the banner stays visible to viewers.
std::vector<std::uint32_t> WindowIds();

// One viewer the banner shows; its name as shown (cleaned of control and direction characters).
struct BannerViewer {
    int socket = -1;
    std::string name;
    bool viewOnly = false;
    bool recording = false;
};

// A viewer connection started (a second report for the same socket replaces the name and the
// view-only flag and clears the recording flag) or ended. Nothing at all while the process is the
// login-window host. Any thread; the display is refreshed on the main queue, a new viewer
// expanding a collapsed banner.
void ViewerConnected(int socket, const std::string& name, bool viewOnly);
void ViewerDisconnected(int socket);
// The viewers, in ascending socket order.
std::vector<BannerViewer> ConnectedViewers();

// A viewer's recording of its session started (true) or stopped. `viewerId` is the connection's
// socket. A recording that starts expands a collapsed banner.
void SetRecording(std::uint64_t viewerId, bool recording);
bool IsRecording(std::uint64_t viewerId);

// The banner's two lines: who watches, and whether anyone records.
struct BannerText {
    std::string title;
    std::string sub;
    bool recording = false;
};
// Nothing while no viewer is connected.
std::optional<BannerText> ChooseText(const std::vector<BannerViewer>& viewers);

// What shows the banner: the window of the user interface. Both run on the main queue.
class BannerDisplay {
public:
    virtual ~BannerDisplay() = default;
    // The viewers changed: show, update or remove the banner; `expand` opens a collapsed one.
    virtual void Refresh(bool expand) = 0;
    // Draw again (the chat's unread count changed).
    virtual void Redraw() = 0;
};

// Installs the display (null removes it) and refreshes it once.
void SetBannerDisplay(std::shared_ptr<BannerDisplay> display);

// Asks the display to draw again, on the main queue. Any thread.
void RequestRedraw();

}  // namespace vorlyn::sessionbanner
