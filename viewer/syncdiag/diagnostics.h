#pragma once

// The process-wide plane-sync recorder. Producers on any thread record small fixed-size events into a lock-free
// ring; violations are counted by kind, and the first violation after 10 quiet seconds makes a background writer
// dump the ring as a timeline file and a JSON summary into "logs" beside the executable. Nothing is recorded until
// InitFromEnvironment has chosen a mode from VORLYN_SYNC_DIAG or from a "sync_diag.txt" beside the executable.

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>

#include "viewer/syncdiag/event_ring.h"
#include "viewer/syncdiag/snapshot_files.h"
#include "viewer/syncdiag/sync_names.h"

namespace vorlyn::syncdiag {

inline constexpr const char* kEnvironmentVariable = "VORLYN_SYNC_DIAG";
inline constexpr const char* kModeFileName = "sync_diag.txt";

struct ModeChoice {
    Mode mode = Mode::DISABLED;
    const char* source = "default";
};

// The variable's value (null when unset) wins when it parses to a mode; otherwise a "sync_diag.txt" in `folder`
// decides (its first word, NORMAL when it has none or it does not parse); otherwise DISABLED.
ModeChoice ChooseMode(const char* environmentValue, const std::filesystem::path& folder);

// The folder of the running executable; empty when the system does not tell.
std::filesystem::path ExecutableFolder();

class Diagnostics {
public:
    static Diagnostics& Instance();

    Diagnostics() = default;
    Diagnostics(const Diagnostics&) = delete;
    Diagnostics& operator=(const Diagnostics&) = delete;

    // Chooses the mode once per process; a mode other than DISABLED is logged and starts the writer.
    void InitFromEnvironment();
    // The first call decides the mode and returns true; later calls change nothing. The process-wide instance
    // then takes the violation hook's reports when the mode records.
    bool Initialize(ModeChoice choice);
    Mode CurrentMode() const { return static_cast<Mode>(mode_.load(std::memory_order_relaxed)); }
    const char* Source() const { return source_.load(std::memory_order_relaxed); }

    void SetSession(const SessionInfo& info);
    SessionInfo Session() const;

    // The event's time is replaced by now. In NORMAL mode ordinary per-tile events are sampled.
    void Record(const Event& event);
    // Recorded unfiltered in every mode but DISABLED, counted, and a snapshot trigger at most every 10 s.
    void RecordViolation(const Event& event);
    std::uint64_t ViolationCount(Violation violation) const;
    // Kinds 1 to 15.
    std::uint64_t TotalViolations() const;

    bool TakePendingSnapshot(Event& trigger);
    // Writes the trigger's files into "logs" in the snapshot folder and logs the "[SYNC-SNAPSHOT]" line.
    void WriteSnapshot(const Event& trigger);
    // Where snapshots go instead of beside the executable; set before the writer runs.
    void SetSnapshotFolder(std::filesystem::path folder) { snapshotFolder_ = std::move(folder); }

    const EventRing& Ring() const { return ring_; }

    // The steady clock in microseconds that stamps events; replaceable for tests, before recording starts.
    using Clock = std::int64_t (*)();
    void SetClock(Clock clock) { clock_ = clock; }

private:
    static constexpr std::int64_t kSnapshotQuietUs = 10'000'000;

    std::atomic<std::uint8_t> mode_{0};
    std::atomic<std::uint8_t> initialised_{0};
    std::atomic<const char*> source_{"default"};
    EventRing ring_;
    std::array<std::atomic<std::uint64_t>, 16> violations_{};
    std::atomic<std::uint8_t> snapshotPending_{0};
    std::atomic<std::int64_t> lastTriggerUs_{0};  // 0: never
    Event pendingTrigger_;                        // written by the one who set snapshotPending_, read after it
    mutable std::atomic<std::uint8_t> sessionLock_{0};
    SessionInfo session_;
    std::filesystem::path snapshotFolder_;
    Clock clock_ = nullptr;  // null: the steady clock
};

// Records an ordinary event on the process-wide instance. Violations are reported with NoteViolation of the
// violation hook (host/capture/tiles/sync_diagnostics_hook.h), which reaches the instance once it records.
void Note(Stage stage, Plane plane, Action action, std::uint64_t generation, std::uint32_t tile, std::uint16_t tileX,
          std::uint16_t tileY, std::uint64_t relatedGeneration, std::uint64_t sequence);

// The snapshot writer of the process-wide instance: wakes at least every 500 ms and writes pending snapshots.
void StartWriter();
void StopWriter();

}  // namespace vorlyn::syncdiag
