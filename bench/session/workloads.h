#pragma once

// The five workloads, each driven on the host's screen by the stage while the viewer's screen is watched for the
// change, with what each cost the host and the link over the same window of time.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bench/session/stage.h"
#include "bench/session/viewer_screen.h"

namespace vorlyn::sessionbench {

// The processes of one product's session and the host's end of the link.
struct SessionProcesses {
    pid_t host = 0;
    pid_t viewer = 0;
    std::string hostLink;
};

struct Costs {
    double hostCpuPercent = 0;    // of one core
    double viewerCpuPercent = 0;  // of one core
    double bytesPerSecond = 0;    // host to viewer, as the host's end of the link sent them
};

// How far the viewer's picture is from the host's screen: the share of pixels that differ at all, and the PSNR.
struct Settled {
    double differingPercent = 0;
    double psnr = 0;
};

struct WorkloadResult {
    std::vector<double> latencyMs;  // change, or frame, until the viewer's screen showed it
    int missed = 0;                 // changes the viewer never showed in time
    double framesPerSecond = 0;     // frames the viewer showed, for the framed workloads
    Costs costs;
    std::optional<Settled> after1s;  // after the scrolling or the motion stopped
    std::optional<Settled> after5s;
};

class Workloads {
public:
    // `readHost` gives the host's whole screen as BGRA rows; `offset` is where it lies on the viewer's screen.
    Workloads(Stage& stage, ViewerScreen& viewer, Offset offset, SessionProcesses processes,
              std::function<std::vector<std::uint8_t>()> readHost, std::chrono::seconds duration);

    WorkloadResult Still();
    WorkloadResult Typing();
    WorkloadResult Square();
    WorkloadResult Scroll();
    WorkloadResult Motion();

private:
    struct Events;
    WorkloadResult RunEvents(const Events& events);
    WorkloadResult RunFrames(const std::function<void(std::uint16_t)>& frame);
    Settled Compare();

    Stage& stage_;
    ViewerScreen& viewer_;
    Offset offset_;
    SessionProcesses processes_;
    std::function<std::vector<std::uint8_t>()> readHost_;
    std::chrono::seconds duration_;
    std::uint16_t nextFrame_ = 1;
};

}  // namespace vorlyn::sessionbench
