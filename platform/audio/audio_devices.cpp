/*
 * Answers device queries by blocking on PulseAudio's asynchronous calls. A query opens its own
 * connection, starts an operation with the loop locked, and lets PulseLoop::Finish wait while
 * callbacks on the event thread fill a result on the caller's stack. The callbacks signal the loop
 * so that the wait checks the operation again. Finding the default output's monitor takes two
 * operations in a row, since the sink name from the first is the key for the second.
 */
#include "platform/audio/audio_devices.h"

#include "platform/audio/pulse_loop.h"

namespace vorlyn::platform::audio {

namespace {

struct Listing {
    PulseLoop* loop = nullptr;
    std::vector<AudioDevice> devices;
};

void AddSource(pa_context* /*context*/, const pa_source_info* info, int end, void* data) {
    auto* listing = static_cast<Listing*>(data);
    // A non-zero `end` closes the list and carries no entry, so the waiting thread is woken once,
    // not per device.
    if (end != 0 || info == nullptr) {
        listing->loop->Signal();
        return;
    }
    // An input whose monitor_of_sink is PA_INVALID_INDEX records no output, so it is listed as an
    // ordinary input.
    listing->devices.push_back({info->name, info->description != nullptr ? info->description : info->name,
                                info->monitor_of_sink != PA_INVALID_INDEX});
}

void AddSink(pa_context* /*context*/, const pa_sink_info* info, int end, void* data) {
    auto* listing = static_cast<Listing*>(data);
    if (end != 0 || info == nullptr) {
        listing->loop->Signal();
        return;
    }
    listing->devices.push_back({info->name, info->description != nullptr ? info->description : info->name, false});
}

struct DefaultSink {
    PulseLoop* loop = nullptr;
    std::string name;
};

void TakeServerInfo(pa_context* /*context*/, const pa_server_info* info, void* data) {
    auto* sink = static_cast<DefaultSink*>(data);
    if (info != nullptr && info->default_sink_name != nullptr) sink->name = info->default_sink_name;
    sink->loop->Signal();
}

// The id is the name of the source that records the sink, so it can be opened for capture. A sink
// without a monitor adds nothing, which the caller sees as an empty list.
void TakeMonitor(pa_context* /*context*/, const pa_sink_info* info, int end, void* data) {
    auto* listing = static_cast<Listing*>(data);
    if (end == 0 && info != nullptr && info->monitor_source_name != nullptr) {
        listing->devices.push_back({info->monitor_source_name,
                                    std::string("Monitor of ") + (info->description ? info->description : info->name),
                                    true});
    }
    if (end != 0) listing->loop->Signal();
}

// `start` issues the query with the loop locked. The lock is declared after the loop so that it is
// released before the loop's destructor stops the event thread.
template <typename Start>
std::expected<std::vector<AudioDevice>, std::string> List(Start start) {
    PulseLoop loop;
    if (auto connected = loop.Connect("Vorlyn device list"); !connected) return std::unexpected(connected.error());
    Listing listing;
    listing.loop = &loop;
    PulseLock lock(loop);
    if (!loop.Finish(start(loop.Context(), &listing), kServerTimeout)) {
        return std::unexpected("the sound server did not list its devices: " + loop.LastError());
    }
    return std::move(listing.devices);
}

}  // namespace

std::expected<std::vector<AudioDevice>, std::string> ListInputDevices() {
    return List([](pa_context* context, Listing* listing) {
        return pa_context_get_source_info_list(context, AddSource, listing);
    });
}

std::expected<std::vector<AudioDevice>, std::string> ListOutputDevices() {
    return List([](pa_context* context, Listing* listing) {
        return pa_context_get_sink_info_list(context, AddSink, listing);
    });
}

std::expected<AudioDevice, std::string> DefaultOutputMonitor() {
    PulseLoop loop;
    if (auto connected = loop.Connect("Vorlyn device list"); !connected) return std::unexpected(connected.error());
    PulseLock lock(loop);
    DefaultSink sink;
    sink.loop = &loop;
    // Finish only tells that the query ended in time; the empty name covers a server that reported
    // no default sink.
    if (!loop.Finish(pa_context_get_server_info(loop.Context(), TakeServerInfo, &sink), kServerTimeout) ||
        sink.name.empty()) {
        return std::unexpected("the sound server has no default output");
    }
    Listing listing;
    listing.loop = &loop;
    if (!loop.Finish(pa_context_get_sink_info_by_name(loop.Context(), sink.name.c_str(), TakeMonitor, &listing),
                     kServerTimeout) ||
        listing.devices.empty()) {
        return std::unexpected("the default output '" + sink.name + "' has no monitor");
    }
    return listing.devices.front();
}

}  // namespace vorlyn::platform::audio
