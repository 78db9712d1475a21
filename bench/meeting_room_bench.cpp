// One full repaint of a 1280 × 800 meeting room with sixteen tiles, each showing a 320 × 180 camera picture, against
// its baseline in the same run: the same surface filled with one colour.
//
// A program of its own: the room is a view, which needs the toolkit's full application, while the other UI
// benchmarks share the drawing-only one.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "app/ui/primitives.h"
#include "app/ui/theme.h"
#include "calls/meetingroom/meeting_room_view.h"
#include "calls/state/call_state.h"
#include "calls/vieweraudio/viewer_audio_player.h"
#include "platform/ui/draw/drawing_context.h"
#include "platform/ui/draw/offscreen_surface.h"
#include "tests/platform/ui/offscreen_ui.h"

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 800;
constexpr int kParties = 16;
constexpr int kPictureWidth = 320;
constexpr int kPictureHeight = 180;

std::unique_ptr<vorlyn::vieweraudio::AudioOutput> NoOutput() { return nullptr; }

void FillMeeting(vorlyn::call::CallState& state) {
    state.SetKind(vorlyn::call::ConversationKind::Meeting);
    std::vector<std::uint8_t> picture(std::size_t(kPictureWidth) * kPictureHeight * 4);
    for (std::size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<std::uint8_t>(i * 7);
    for (std::uint16_t id = 0; id < kParties; ++id) {
        state.UpsertParticipant(id, L"Party " + std::to_wstring(id), id == 0);
        state.SetDeviceState(id, id % 3 != 0, true);
        state.SubmitFrame(id, kPictureWidth, kPictureHeight, picture.data(), picture.size());
    }
}

void BM_MeetingRoom_RepaintSixteenTiles(benchmark::State& state) {
    vorlyn::platform::ui::test::StartOffscreenUi();
    vorlyn::call::CallState model;
    FillMeeting(model);
    vorlyn::vieweraudio::Player voices("mic", 8, 15, NoOutput);
    vorlyn::meetingroom::RoomEnvironment environment;
    environment.state = &model;
    environment.voices = &voices;
    vorlyn::meetingroom::MeetingRoomView view(std::move(environment));
    view.SetFrame({0, 0, kWidth, kHeight});
    view.SetHostSide(true);
    vorlyn::platform::ui::OffscreenSurface surface(kWidth, kHeight);
    const vorlyn::platform::ui::ScopedDrawingContext current(surface.Context());
    for (auto _ : state) {
        view.Draw({0, 0, kWidth, kHeight});
        benchmark::DoNotOptimize(surface.PixelAt(kWidth / 2, kHeight / 2));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MeetingRoom_RepaintSixteenTiles)->Unit(benchmark::kMillisecond);

void BM_MeetingRoom_FillOneColour(benchmark::State& state) {
    vorlyn::platform::ui::test::StartOffscreenUi();
    vorlyn::platform::ui::OffscreenSurface surface(kWidth, kHeight);
    const vorlyn::platform::ui::ScopedDrawingContext current(surface.Context());
    for (auto _ : state) {
        vorlyn::ui::FillSolid({0, 0, kWidth, kHeight}, vorlyn::ui::P()[vorlyn::ui::kBg]);
        benchmark::DoNotOptimize(surface.PixelAt(kWidth / 2, kHeight / 2));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MeetingRoom_FillOneColour)->Unit(benchmark::kMillisecond);

}  // namespace
