/*
 * Records picture-synchronisation events in a ring and writes a snapshot to disk when a violation
 * occurs. The mode is chosen once, from the environment or a file beside the executable, and
 * decides what is recorded and whether the hook and the writer thread are set up. A violation is
 * stored and counted on the reporting thread, which at most hands one trigger to the writer
 * through an atomic flag; formatting and file work stay on the writer thread. InitFromEnvironment
 * comes first, and StopWriter joins the thread at the end.
 */
#include "viewer/syncdiag/diagnostics.h"

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <ctime>
#include <fstream>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "foundation/logger.h"
#include "host/capture/tiles/sync_diagnostics_hook.h"

namespace vorlyn::syncdiag {

namespace {

// The pending-snapshot flag: free, being filled by the violation that won it, or pending for the writer.
constexpr std::uint8_t kFree = 0;
constexpr std::uint8_t kPending = 1;
constexpr std::uint8_t kFilling = 2;
// Actions always kept in NORMAL mode: REJECTED_STALE, PLANE_SWITCH, KEYFRAME_RESET, RECOVERY.
constexpr std::uint32_t kNormalActions = 0x7400;

std::int64_t NowUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::string FirstWord(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string word;
    in >> word;
    return word;
}

bool Sampled(const Event& event) {
    const auto action = static_cast<std::uint32_t>(event.action);
    // The mask has bits 10, 12, 13 and 14 set: action 12 gives 0x7400 >> 12 = 7, whose low bit
    // keeps it, while action 11 gives 14 and is dropped unless its tile qualifies. Tiles 0, 32, 64
    // and so on are kept, as are events without a tile. The test against 32 keeps the shift within
    // the width of the type.
    return (action < 32 && (kNormalActions >> action & 1) != 0) || event.tile == kNoTile || event.tile % 32 == 0;
}

bool WriteFile(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out << text;
    return static_cast<bool>(out);
}

std::string Stamp() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char buffer[64];
    // Local time to the second, with no colons or spaces because it becomes part of file names.
    const std::size_t length = std::strftime(buffer, sizeof buffer, "%Y-%m-%d_%H-%M-%S", &local);
    return std::string(buffer, length);
}

struct Writer {
    std::atomic<bool> running{false};
    std::mutex mutex;
    std::condition_variable wake;
    std::thread thread;
};

// Not destroyed at exit: destroying a std::thread that is still joinable would end the process,
// and late violations may still call WakeWriter.
Writer& TheWriter() {
    static auto* writer = new Writer();
    return *writer;
}

void WriterLoop() {
    Writer& writer = TheWriter();
    Diagnostics& diagnostics = Diagnostics::Instance();
    while (writer.running.load()) {
        {
            std::unique_lock lock(writer.mutex);
            // Waits without a condition, so a spurious wake only costs a look at the flag. A
            // notify that arrives while the thread is not waiting is lost, which delays the
            // snapshot by up to 500 ms.
            writer.wake.wait_for(lock, std::chrono::milliseconds(500));
        }
        if (!writer.running.load()) return;
        Event trigger;
        if (diagnostics.TakePendingSnapshot(trigger)) diagnostics.WriteSnapshot(trigger);
    }
}

void WakeWriter() { TheWriter().wake.notify_one(); }

// Matches the hook's plain signature and forwards to the process-wide instance, which is why
// Initialize installs it for that instance only.
void FromHook(Violation violation, Stage stage, Plane plane, std::uint64_t generation, std::uint64_t related,
              std::uint32_t tile, std::uint16_t x, std::uint16_t y) {
    Diagnostics::Instance().RecordViolation({.generation = generation,
                                             .relatedGeneration = related,
                                             .tile = tile,
                                             .tileX = x,
                                             .tileY = y,
                                             .stage = stage,
                                             .plane = plane,
                                             .violation = violation});
}

}  // namespace

// The environment wins only when its value parses to an active mode; otherwise the file decides.
// The file's presence alone switches diagnostics on: a word that parses as DISABLED still gives
// NORMAL.
ModeChoice ChooseMode(const char* environmentValue, const std::filesystem::path& folder) {
    if (environmentValue != nullptr) {
        const Mode mode = ParseMode(environmentValue);
        if (mode != Mode::DISABLED) return {mode, "env"};
    }
    std::error_code error;
    // symlink_status looks at the entry itself, so a link counts as present even when its target
    // is missing.
    if (folder.empty() || !std::filesystem::exists(std::filesystem::symlink_status(folder / kModeFileName, error))) {
        return {};
    }
    const Mode mode = ParseMode(FirstWord(folder / kModeFileName));
    return {mode == Mode::DISABLED ? Mode::NORMAL : mode, kModeFileName};
}

std::filesystem::path ExecutableFolder() {
    std::error_code error;
    const std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || path.empty()) return {};
    const std::filesystem::path canonical = std::filesystem::canonical(path, error);
    // If the path cannot be resolved, for instance because the executable was deleted or replaced
    // while running, the link's raw text is used.
    return (error ? path : canonical).parent_path();
}

Diagnostics& Diagnostics::Instance() {
    static auto* instance = new Diagnostics();
    return *instance;
}

void Diagnostics::InitFromEnvironment() {
    // A quick way out for repeated calls; the exchange inside Initialize is what really decides,
    // so of several simultaneous callers one goes on to start the writer.
    if (initialised_.load() != 0) return;
    if (!Initialize(ChooseMode(std::getenv(kEnvironmentVariable), ExecutableFolder()))) return;
    if (CurrentMode() == Mode::DISABLED) return;
    common::Logger::GetCoreLogger()->info("[SYNC-DIAG] mode={} source={} ring={} events", ToString(CurrentMode()),
                                          Source(), EventRing::kCapacity);
    StartWriter();
}

bool Diagnostics::Initialize(ModeChoice choice) {
    std::uint8_t expected = 0;
    // The first caller fixes the mode for the life of the object; later choices are ignored and
    // get false.
    if (!initialised_.compare_exchange_strong(expected, 1)) return false;
    source_.store(choice.source, std::memory_order_relaxed);
    mode_.store(static_cast<std::uint8_t>(choice.mode), std::memory_order_relaxed);
    if (this == &Instance() && choice.mode != Mode::DISABLED) SetViolationHook(&FromHook);
    return true;
}

// A small spin lock guards session_, which is more than one atomic could hold. The acquire and
// release pair makes a whole SessionInfo visible to the next holder, and the lock is held just for
// the copy.
void Diagnostics::SetSession(const SessionInfo& info) {
    while (sessionLock_.exchange(1, std::memory_order_acquire) != 0) std::this_thread::yield();
    session_ = info;
    sessionLock_.store(0, std::memory_order_release);
}

SessionInfo Diagnostics::Session() const {
    while (sessionLock_.exchange(1, std::memory_order_acquire) != 0) std::this_thread::yield();
    SessionInfo copy = session_;
    sessionLock_.store(0, std::memory_order_release);
    return copy;
}

void Diagnostics::Record(const Event& event) {
    const Mode mode = CurrentMode();
    if (mode == Mode::DISABLED) return;
    // In NORMAL mode, ordinary events are thinned out by Sampled, but an event that carries a
    // violation is kept.
    if (mode == Mode::NORMAL && event.violation == Violation::NONE && !Sampled(event)) return;
    Event stamped = event;
    // The time is set here and replaces any in the caller's event; clock_, when set, takes the
    // place of the steady clock.
    stamped.timeUs = clock_ != nullptr ? clock_() : NowUs();
    ring_.Push(stamped);
}

// Every violation is stored and counted while diagnostics are on, but a snapshot is requested only
// if the quiet period has passed and no other trigger is waiting. The writer is woken last, once
// the trigger is complete.
void Diagnostics::RecordViolation(const Event& event) {
    if (CurrentMode() == Mode::DISABLED) return;
    Event stamped = event;
    stamped.timeUs = clock_ != nullptr ? clock_() : NowUs();
    ring_.Push(stamped);
    const auto kind = static_cast<std::uint8_t>(event.violation);
    if (kind < violations_.size()) violations_[kind].fetch_add(1, std::memory_order_relaxed);
    const std::int64_t last = lastTriggerUs_.load(std::memory_order_relaxed);
    // 0 means that no snapshot was requested yet. The period runs from the last accepted trigger,
    // so a steady stream of violations cannot postpone the next snapshot for ever.
    if (last != 0 && stamped.timeUs - last < kSnapshotQuietUs) return;
    std::uint8_t expected = kFree;
    // Claiming the flag as kFilling gives this thread sole use of pendingTrigger_: the writer
    // waits for kPending, and other violations find the flag taken and leave.
    if (!snapshotPending_.compare_exchange_strong(expected, kFilling)) return;
    lastTriggerUs_.store(stamped.timeUs, std::memory_order_relaxed);
    pendingTrigger_ = stamped;
    // The release store pairs with the acquire load in TakePendingSnapshot, so the writer sees the
    // whole trigger.
    snapshotPending_.store(kPending, std::memory_order_release);
    WakeWriter();
}

std::uint64_t Diagnostics::ViolationCount(Violation violation) const {
    const auto kind = static_cast<std::uint8_t>(violation);
    return kind < violations_.size() ? violations_[kind].load(std::memory_order_relaxed) : 0;
}

std::uint64_t Diagnostics::TotalViolations() const {
    std::uint64_t total = 0;
    // Counting starts at 1, so slot 0 is left out of the total.
    for (std::size_t kind = 1; kind < violations_.size(); ++kind) total += violations_[kind].load(std::memory_order_relaxed);
    return total;
}

// Expects one consumer at a time, because the check and the release are separate steps.
bool Diagnostics::TakePendingSnapshot(Event& trigger) {
    if (snapshotPending_.load(std::memory_order_acquire) != kPending) return false;
    trigger = pendingTrigger_;
    // Freed only after the copy: from here on another violation may overwrite pendingTrigger_.
    snapshotPending_.store(kFree, std::memory_order_release);
    return true;
}

void Diagnostics::WriteSnapshot(const Event& trigger) {
    std::vector<Event> events;
    std::uint64_t lost = 0;
    // The ring is copied before any file work, so the events stay as close as possible to the
    // moment of the trigger.
    ring_.Snapshot(events, lost);
    const SessionInfo session = Session();
    const std::filesystem::path base = snapshotFolder_.empty() ? ExecutableFolder() : snapshotFolder_;
    if (base.empty()) return;
    std::error_code error;
    const std::filesystem::path logs = base / "logs";
    // An existing folder is not an error, so later snapshots pass through here as well.
    std::filesystem::create_directories(logs, error);
    if (error) return;
    // Taken once so that both files carry the same stamp and can be matched.
    const std::string stamp = Stamp();
    WriteFile(logs / ("sync_" + stamp + "_timeline.txt"), FormatTimeline(trigger, session, events, lost));
    WriteFile(logs / ("sync_" + stamp + "_violation.json"), FormatSummary(trigger, session, events.size(), lost));
    // The tile is printed as a signed number, so 0xFFFFFFFF appears as -1.
    common::Logger::GetCoreLogger()->error(
        "[SYNC-SNAPSHOT] {} written: stage={} plane={} tile={} generation={} related={} ({} events, {} lost)",
        ToString(trigger.violation), ToString(trigger.stage), ToString(trigger.plane),
        static_cast<std::int32_t>(trigger.tile), trigger.generation, trigger.relatedGeneration, events.size(), lost);
}

void Note(Stage stage, Plane plane, Action action, std::uint64_t generation, std::uint32_t tile, std::uint16_t tileX,
          std::uint16_t tileY, std::uint64_t relatedGeneration, std::uint64_t sequence) {
    Diagnostics::Instance().Record({.generation = generation,
                                    .relatedGeneration = relatedGeneration,
                                    .sequence = sequence,
                                    .tile = tile,
                                    .tileX = tileX,
                                    .tileY = tileY,
                                    .stage = stage,
                                    .plane = plane,
                                    .action = action});
}

void StartWriter() {
    Writer& writer = TheWriter();
    bool expected = false;
    // The flag is claimed before the thread is made, so two callers cannot both assign
    // writer.thread. If no thread can be had, it is cleared again and a later call may retry.
    if (!writer.running.compare_exchange_strong(expected, true)) return;
    try {
        writer.thread = std::thread(WriterLoop);
    } catch (const std::system_error& failure) {
        writer.running.store(false);
        common::Logger::GetCoreLogger()->warn("[SYNC-DIAG] No snapshot writer thread ({}).", failure.what());
    }
}

void StopWriter() {
    Writer& writer = TheWriter();
    // The exchange lets one caller through to the join; the others return at once, possibly before
    // the thread has ended.
    if (!writer.running.exchange(false)) return;
    {
        // Once this lock is obtained, a writer that held the mutex has entered its wait and will
        // get the notify. One that had not yet locked it may miss the notify, but wakes within 500
        // ms and sees the cleared flag.
        std::lock_guard lock(writer.mutex);
    }
    writer.wake.notify_all();
    // Also waits for a snapshot that is being written, so this must not be called on the writer
    // thread itself.
    if (writer.thread.joinable()) writer.thread.join();
}

}  // namespace vorlyn::syncdiag
