#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vorlyn::sessionbanner {

// Windows of the session banner to leave out of capture: none, the banner stays visible to viewers.
std::vector<std::uint32_t> WindowIds();

// One viewer the banner shows.
struct BannerViewer {
    int socket = -1;
    std::string name;
    bool viewOnly = false;
};

// A viewer connection started or ended; the banner lists the viewers connected. Safe from any thread.
void ViewerConnected(int socket, const std::string& name, bool viewOnly);
void ViewerDisconnected(int socket);
// The viewers the banner lists, oldest first.
std::vector<BannerViewer> ConnectedViewers();

}  // namespace vorlyn::sessionbanner
