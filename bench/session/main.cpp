// vorlyn-session-bench: this product's whole session beside TigerVNC's on the same test bed and workloads.
//
//   vorlyn-session-bench [--seconds N] [--only product|tigervnc] [--workloads LIST] [--lan-peer PATH] [--logs DIR]
//
// Runs as root (network namespaces). Starts a 1920x1080 host screen and a 2560x1440 viewer screen, then for each
// product its host and viewer across a veth link, drives five workloads on the host's screen with X clients of its
// own, watches the viewer's screen for each change, and prints one table. --seconds is each workload's measured
// time (3 to 60, default 8). --lan-peer runs another build's host (an absolute path to an executable;
// default: the vorlyn-lan-peer built beside it). --workloads runs only the named ones, comma-separated, of still,
// typing, square, scrolling and motion. --logs writes each product's host and viewer logs into that folder
// (PRODUCT-SIDE.log) when its workloads end. Progress goes to standard error, the table to standard output. Exit 77:
// cannot run here (the reason on standard error).

#include <unistd.h>

#include <charconv>
#include <filesystem>
#include <fstream>
#include <set>
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>

#include "bench/session/report.h"
#include "bench/session/sessions.h"
#include "bench/session/stage.h"
#include "bench/session/viewer_screen.h"
#include "bench/session/workloads.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using namespace vorlyn::sessionbench;

constexpr int kExitUsage = 2;
constexpr int kExitCannotRun = 77;
constexpr auto kMarkLimit = 60s;

struct Options {
    int seconds = 8;
    bool product = true;
    bool tigervnc = true;
    std::string lanPeer = VORLYN_LAN_PEER;
    std::set<std::string, std::less<>> workloads = {"still", "typing", "square", "scrolling", "motion"};
    std::optional<std::filesystem::path> logs;
};

// The comma-separated workload names; none when one is unknown or the list is empty.
std::optional<std::set<std::string, std::less<>>> ParseWorkloads(std::string_view list) {
    const std::set<std::string_view> known = {"still", "typing", "square", "scrolling", "motion"};
    std::set<std::string, std::less<>> chosen;
    while (!list.empty()) {
        const std::size_t comma = list.find(',');
        const std::string_view name = list.substr(0, comma);
        if (!known.contains(name)) return std::nullopt;
        chosen.emplace(name);
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    }
    if (chosen.empty()) return std::nullopt;
    return chosen;
}

std::optional<Options> Parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (i + 1 >= argc) return std::nullopt;
        const std::string_view value = argv[++i];
        if (arg == "--seconds") {
            const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), options.seconds);
            if (error != std::errc() || end != value.data() + value.size() || options.seconds < 3 ||
                options.seconds > 60) {
                return std::nullopt;
            }
        } else if (arg == "--lan-peer" && value.starts_with('/') && ::access(argv[i], X_OK) == 0) {
            options.lanPeer = value;
        } else if (arg == "--workloads") {
            auto chosen = ParseWorkloads(value);
            if (!chosen) return std::nullopt;
            options.workloads = std::move(*chosen);
        } else if (arg == "--logs" && std::filesystem::is_directory(value)) {
            options.logs = std::filesystem::path(value);
        } else if (arg == "--only" && (value == "product" || value == "tigervnc")) {
            options.product = value == "product";
            options.tigervnc = value == "tigervnc";
        } else {
            return std::nullopt;
        }
    }
    return options;
}

void Progress(const std::string& line) { std::fprintf(stderr, "[BENCH] %s\n", line.c_str()); }

// Writes the session's logs into `folder` as LEG-SIDE.log, LEG being the leg's name without spaces.
void KeepLogs(const std::string& leg, Session& session, const std::filesystem::path& folder) {
    std::string prefix = leg;
    std::erase(prefix, ' ');
    for (const auto& [side, text] : session.Logs()) {
        std::ofstream(folder / (prefix + "-" + side + ".log")) << text;
    }
}

// Runs the chosen workloads on the session `start` makes; none, with the reason on standard error, when it fails.
template <typename Start>
std::optional<ProductResults> RunLeg(const std::string& name, TestBed& bed, Stage& stage, const Options& options,
                                     Start start) {
    Progress(name + ": starting the host and the viewer");
    stage.ShowMark();
    auto session = start();
    if (!session) {
        Progress(name + ": " + session.error());
        return std::nullopt;
    }
    std::string why;
    const auto viewer = ViewerScreen::Open(bed.viewerScreen->name(), why);
    if (!viewer) {
        Progress(name + ": " + why);
        return std::nullopt;
    }
    std::optional<Offset> offset;
    for (const auto deadline = Clock::now() + kMarkLimit; !offset && Clock::now() < deadline;
         std::this_thread::sleep_for(250ms)) {
        offset = FindMark(viewer->Read({0, 0, viewer->width(), viewer->height()}), viewer->width());
    }
    if (!offset) {
        Progress(name + ": the host's screen never showed 1:1 on the viewer's screen\n" + (*session)->Outputs());
        return std::nullopt;
    }
    Progress(name + ": the host's picture is at " + std::to_string(offset->x) + "," + std::to_string(offset->y) +
             " on the viewer's screen");
    Workloads workloads(
        stage, *viewer, *offset, (*session)->Processes(),
        [&bed, &stage] { return bed.hostScreen->ReadBgra(0, 0, stage.width(), stage.height()); },
        std::chrono::seconds(options.seconds));
    ProductResults results;
    const std::tuple<const char*, const char*, std::function<void()>> steps[] = {
        {"still", "still screen", [&] { results.still = workloads.Still(); }},
        {"typing", "typing", [&] { results.typing = workloads.Typing(); }},
        {"square", "square", [&] { results.square = workloads.Square(); }},
        {"scrolling", "scrolling", [&] { results.scroll = workloads.Scroll(); }},
        {"motion", "full-screen motion", [&] { results.motion = workloads.Motion(); }},
    };
    for (const auto& [key, workload, run] : steps) {
        if (!options.workloads.contains(key)) continue;
        Progress(name + ": " + workload);
        run();
        if (options.logs) KeepLogs(name, **session, *options.logs);
        if (const auto ended = (*session)->Ended()) {
            Progress(name + ": " + *ended + " during " + workload + "\n" + (*session)->Outputs());
            return std::nullopt;
        }
    }
    return results;
}

}  // namespace

int main(int argc, char** argv) {
    const auto options = Parse(argc, argv);
    if (!options) {
        std::fprintf(stderr,
                     "usage: vorlyn-session-bench [--seconds 3..60] [--only product|tigervnc] [--workloads LIST] "
                     "[--lan-peer PATH] [--logs DIR]\n");
        return kExitUsage;
    }
    if (::geteuid() != 0) {
        std::fprintf(stderr, "vorlyn-session-bench: needs root for its network namespaces\n");
        return kExitCannotRun;
    }
    if (options->tigervnc) {
        if (const auto why = TigerVncMissing()) {
            std::fprintf(stderr, "vorlyn-session-bench: %s\n", why->c_str());
            return kExitCannotRun;
        }
    }
    auto bed = MakeTestBed();
    if (!bed) {
        std::fprintf(stderr, "vorlyn-session-bench: %s\n", bed.error().c_str());
        return kExitCannotRun;
    }
    std::string why;
    const auto stage = Stage::Open((*bed)->hostScreen->name(), why);
    if (!stage) {
        std::fprintf(stderr, "vorlyn-session-bench: %s\n", why.c_str());
        return kExitCannotRun;
    }
    std::optional<ProductResults> product, baseline;
    if (options->product) {
        product = RunLeg("this product", **bed, *stage, *options,
                         [&] { return StartProductSession(**bed, VORLYN_APP, options->lanPeer); });
    }
    if (options->tigervnc) {
        baseline = RunLeg("TigerVNC", **bed, *stage, *options, [&] { return StartTigerVncSession(**bed); });
    }
    (*bed)->namespaces.lab().RemoveAll();
    std::printf("%s", FormatTable(product, baseline).c_str());
    return (options->product && !product) || (options->tigervnc && !baseline) ? 1 : 0;
}
