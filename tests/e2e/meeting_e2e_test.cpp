// Meetings end to end: vorlyn-lan-peer hosts a meeting in one network namespace and members, each a vorlyn-lan-peer
// with a home of its own, join it from a second namespace across a veth link, as the application's users do, with
// synthetic camera pictures that carry their member id and a counter and an Opus tone as their microphone. Every
// party reports the roster of its own call model, the camera pictures it decodes and the chat lines it receives.
// Covered: three members share one roster, see each other's cameras and chat, and a chat burst is cut to the
// bucket; seven parties forward exactly the five lowest member cameras while nobody is heard, and fifteen members
// hold one sixteen-party roster; chat limited to the host drops a member's line, and a removed and banned member is
// refused when it comes back; a member that stops reading leaves the host's memory bounded while the others keep
// decoding; the host's own test-pattern camera and tone microphone reach three members, whose call players play the
// tone; the host and three members with their own cameras and tone microphones each see and hear all the others and
// not themselves; a member presents its screen, which another member decodes closely, also across a change of the
// screen's size. Needs root and Xvfb (and PulseAudio for the microphones); skipped with the reason where one is
// missing.

#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <memory>
#include <mutex>
#include <span>
#include <optional>
#include <ranges>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/capture_stream.h"
#include "tests/support/bgra_pictures.h"
#include "tests/support/linked_namespaces.h"
#include "tests/support/pcm_signals.h"
#include "tests/support/sink_recording.h"
#include "tests/support/pulse_server.h"
#include "tests/support/reported_picture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/x11_animator.h"
#include "tests/support/x11_test_screen.h"
#include "tests/support/eventually.h"
#include "tools/lan_peer/peer_process.h"

namespace vorlyn {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;
using Clock = std::chrono::steady_clock;

constexpr const char* kHostAddress = "10.213.141.1";
constexpr const char* kViewerAddress = "10.213.141.2";
constexpr int kDisplayNumber = 1910;
constexpr int kPresenterDisplayNumber = 1930;
constexpr int kToolSeconds = 300;
constexpr auto kHostStartLimit = 60s;
// A member's dial, its admission and its first roster; generous, since up to sixteen sanitized processes share the
// machine.
constexpr auto kJoinLimit = 60s;
constexpr auto kSeeLimit = 40s;
constexpr int kBurstLines = 20;
constexpr int kChatBucket = 10;
constexpr std::uint8_t kReasonBanned = 6;

// Whether `done` holds within `limit`, looked at every 100 ms.
template <typename Condition>
bool Eventually(Condition done, std::chrono::milliseconds limit) {
    return test::Eventually(done, limit);
}

// What follows "PEER <prefix>" on each such line of `output`, in order.
std::vector<std::string> Reported(const std::string& output, const std::string& prefix) {
    std::vector<std::string> found;
    const std::string needle = "PEER " + prefix;
    for (std::size_t at = output.find(needle); at != std::string::npos; at = output.find(needle, at + 1)) {
        if (at > 0 && output[at - 1] != '\n') continue;
        const std::size_t from = at + needle.size();
        const std::size_t end = output.find('\n', from);
        if (end == std::string::npos) break;  // a line still being written
        found.push_back(output.substr(from, end - from));
    }
    return found;
}

std::optional<std::string> LastReported(const std::string& output, const std::string& prefix) {
    std::vector<std::string> found = Reported(output, prefix);
    if (found.empty()) return std::nullopt;
    return found.back();
}

// The member ids of the cameras whose patterns the output reports decoded.
std::set<std::uint16_t> DecodedCameras(const std::string& output) {
    std::set<std::uint16_t> cameras;
    for (const std::string& line : Reported(output, "camera ")) {
        unsigned id = 0;
        const auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), id);
        if (error == std::errc() && std::string_view(end, line.data() + line.size()).starts_with(" frame ")) {
            cameras.insert(static_cast<std::uint16_t>(id));
        }
    }
    return cameras;
}

// Whether a party's camera picture ever carried another member's pattern.
bool ShowsAnotherMember(const std::string& output) {
    return std::ranges::any_of(Reported(output, "camera "),
                               [](const std::string& line) { return line.find(" shows ") != std::string::npos; });
}

std::string RosterText(const std::vector<std::uint16_t>& ids) {
    std::string text = "0";
    for (const std::uint16_t id : ids) text += "," + std::to_string(id);
    return text;
}

// The process's resident memory in KiB, from /proc; 0 when it cannot be read.
std::uint64_t ResidentKib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmRSS:")) return std::strtoull(line.c_str() + 6, nullptr, 10);
    }
    return 0;
}

struct Member {
    test::Installation home;
    std::vector<std::string> environment;
    std::unique_ptr<ChildProcess> process;
    std::uint16_t id = 0;

    std::string Output() const { return process ? process->Output() : std::string(); }
};

class MeetingEndToEndTest : public testing::Test {
protected:
    void SetUp() override {
        std::string why;
        screen_ = test::X11TestScreen::Start(test::X11TestScreen::ScreenArguments(160, 120), kDisplayNumber, why);
        if (!screen_) GTEST_SKIP() << why;
        if (const auto reason = namespaces_.Make("mt", kHostAddress, kViewerAddress)) GTEST_SKIP() << *reason;
    }

    void TearDown() override {
        for (auto& member : members_) {
            // A stalled member must run again to end on SIGTERM.
            if (member->process && member->process->Started()) ::kill(-member->process->Pid(), SIGCONT);
            member->process.reset();
        }
        host_.reset();
        namespaces_.Remove();
    }

    // The meeting's host with `switches`, once it reports "PEER ready"; `asanOptions` go after the sanitizer's
    // options of this test.
    void StartHost(const std::vector<std::string>& switches, const std::string& asanOptions = "") {
        std::vector<std::string> environment = hostHome_.Environment(std::nullopt);
        environment.push_back("DISPLAY=" + screen_->name());
        environment.insert(environment.end(), hostEnvironment_.begin(), hostEnvironment_.end());
        if (!asanOptions.empty()) {
            const auto asan = std::ranges::find_if(
                environment, [](const std::string& entry) { return entry.starts_with("ASAN_OPTIONS="); });
            if (asan == environment.end()) {
                environment.push_back("ASAN_OPTIONS=" + asanOptions);
            } else {
                *asan += ":" + asanOptions;
            }
        }
        std::vector<std::string> args = {"host", "--seconds", std::to_string(kToolSeconds), "--meeting"};
        args.insert(args.end(), switches.begin(), switches.end());
        host_ = namespaces_.RunInHost(VORLYN_LAN_PEER, args, environment);
        ASSERT_TRUE(host_->Started());
        ASSERT_TRUE(host_->WaitForOutput("PEER ready", kHostStartLimit)) << host_->Output();
        ASSERT_TRUE(host_->WaitForOutput("PEER meeting started", 5s)) << host_->Output();
    }

    // A new member with a home of its own, dialling the meeting with `switches`.
    // `environment` goes after the member's own.
    Member& AddMember(const std::vector<std::string>& switches, const std::vector<std::string>& environment = {}) {
        members_.push_back(std::make_unique<Member>());
        Member& member = *members_.back();
        member.environment = environment;
        Dial(member, switches);
        return member;
    }

    void Dial(Member& member, const std::vector<std::string>& switches) {
        std::vector<std::string> args = {"dial", kHostAddress, "--seconds", std::to_string(kToolSeconds),
                                         "--join-meeting"};
        args.insert(args.end(), switches.begin(), switches.end());
        std::vector<std::string> environment = member.home.Environment(std::nullopt);
        environment.insert(environment.end(), member.environment.begin(), member.environment.end());
        member.process = namespaces_.RunInViewer(VORLYN_LAN_PEER, args, environment);
    }

    // Waits until the member was admitted and knows its own member id.
    void AwaitSeat(Member& member) {
        ASSERT_TRUE(member.process->Started());
        ASSERT_TRUE(member.process->WaitForOutput("PEER outcome accepted", kJoinLimit)) << Outputs();
        ASSERT_TRUE(member.process->WaitForOutput("PEER self ", kJoinLimit)) << Outputs();
        const auto self = LastReported(member.Output(), "self ");
        ASSERT_TRUE(self.has_value());
        member.id = static_cast<std::uint16_t>(std::stoul(*self));
        ASSERT_NE(member.id, 0) << Outputs();
    }

    std::vector<std::uint16_t> MemberIds() const {
        std::vector<std::uint16_t> ids;
        for (const auto& member : members_) {
            if (member->id != 0) ids.push_back(member->id);
        }
        std::ranges::sort(ids);
        return ids;
    }

    // Whether the host and every member in `who` report `roster` as their newest roster within the limit.
    bool AllReportRoster(const std::vector<Member*>& who, const std::string& roster) {
        return Eventually(
            [&] {
                if (LastReported(host_->Output(), "roster ") != roster) return false;
                return std::ranges::all_of(
                    who, [&](Member* member) { return LastReported(member->Output(), "roster ") == roster; });
            },
            kSeeLimit);
    }

    std::vector<Member*> All() {
        std::vector<Member*> all;
        for (auto& member : members_) all.push_back(member.get());
        return all;
    }

    // The host's output and log, where its product lines go.
    std::string HostLines() { return host_->Output() + hostHome_.Log(); }

    std::string Outputs() {
        std::string all = host_ ? "host:\n" + host_->Output() + "\n" : "";
        for (const auto& member : members_) {
            all += "member " + std::to_string(member->id) + ":\n" + member->Output() + "\n";
        }
        return all;
    }

    test::LinkedNamespaces namespaces_;
    std::unique_ptr<test::X11TestScreen> screen_;
    test::Installation hostHome_;
    std::vector<std::string> hostEnvironment_;
    std::unique_ptr<ChildProcess> host_;
    std::vector<std::unique_ptr<Member>> members_;
};

// Three members hold the same roster as the host, each decodes the other two members' pictures with their own ids,
// and each reads the others' chat lines; a burst of twenty lines reaches the others cut to the host's bucket of ten.
TEST_F(MeetingEndToEndTest, ThreeMembersShareTheRosterCamerasAndChat) {
    ASSERT_NO_FATAL_FAILURE(StartHost({}));
    Member& first = AddMember({"--synthetic-media", "--chat", "hello from the first"});
    Member& second = AddMember({"--synthetic-media", "--chat", "hello from the second"});
    Member& burster = AddMember({"--synthetic-media", "--chat", "burst", "--chat-burst", std::to_string(kBurstLines)});
    for (Member* member : All()) ASSERT_NO_FATAL_FAILURE(AwaitSeat(*member));
    const std::vector<std::uint16_t> ids = MemberIds();
    ASSERT_EQ(std::set<std::uint16_t>(ids.begin(), ids.end()).size(), 3u) << Outputs();
    ASSERT_TRUE(AllReportRoster(All(), RosterText(ids))) << Outputs();

    for (Member* member : All()) {
        std::set<std::uint16_t> others(ids.begin(), ids.end());
        others.erase(member->id);
        EXPECT_TRUE(Eventually([&] { return DecodedCameras(member->Output()) == others; }, kSeeLimit))
            << "member " << member->id << " does not decode the others' cameras\n" << Outputs();
        EXPECT_FALSE(ShowsAnotherMember(member->Output())) << Outputs();
    }

    for (Member* member : All()) ::kill(member->process->Pid(), SIGUSR1);
    const std::string fromFirst = "chat " + std::to_string(first.id) + " hello from the first";
    const std::string fromSecond = "chat " + std::to_string(second.id) + " hello from the second";
    EXPECT_TRUE(second.process->WaitForOutput("PEER " + fromFirst + "\n", kSeeLimit)) << Outputs();
    EXPECT_TRUE(burster.process->WaitForOutput("PEER " + fromFirst + "\n", kSeeLimit)) << Outputs();
    EXPECT_TRUE(first.process->WaitForOutput("PEER " + fromSecond + "\n", kSeeLimit)) << Outputs();
    EXPECT_TRUE(burster.process->WaitForOutput("PEER " + fromSecond + "\n", kSeeLimit)) << Outputs();

    // The burst leaves at once; the bucket may refill by a line or two while it is read.
    const std::string burstPrefix = "chat " + std::to_string(burster.id) + " burst ";
    for (Member* reader : {&first, &second}) {
        EXPECT_TRUE(Eventually([&] { return Reported(reader->Output(), burstPrefix).size() >= kChatBucket; },
                               kSeeLimit))
            << Outputs();
    }
    EXPECT_TRUE(Eventually([&] { return test::Contains(HostLines(), "is sending chat faster than"); }, 10s))
        << HostLines();
    std::this_thread::sleep_for(2s);
    for (Member* reader : {&first, &second}) {
        const std::size_t seen = Reported(reader->Output(), burstPrefix).size();
        EXPECT_GE(seen, static_cast<std::size_t>(kChatBucket));
        EXPECT_LE(seen, static_cast<std::size_t>(kChatBucket + 2)) << Outputs();
    }
}

// Six members and the host, whose camera is off, make seven parties: with nobody heard, the five lowest member ids
// are forwarded, and every member decodes exactly those cameras but its own. Nine more members make sixteen
// parties, and everybody holds the same roster.
TEST_F(MeetingEndToEndTest, SevenPartiesForwardTheLowestCamerasAndSixteenShareOneRoster) {
    ASSERT_NO_FATAL_FAILURE(StartHost({}));
    // One after the other, so that the member ids follow the order of joining and no camera is forwarded before a
    // lower one is on; muted, since a heard member would win a place.
    for (int index = 0; index < 6; ++index) {
        Member& member = AddMember({"--synthetic-media", "--mute", "--fps", "5"});
        ASSERT_NO_FATAL_FAILURE(AwaitSeat(member));
    }
    const std::vector<std::uint16_t> ids = MemberIds();
    ASSERT_TRUE(AllReportRoster(All(), RosterText(ids))) << Outputs();
    const std::set<std::uint16_t> forwarded(ids.begin(), ids.begin() + 5);
    for (Member* member : All()) {
        std::set<std::uint16_t> expected = forwarded;
        expected.erase(member->id);
        EXPECT_TRUE(Eventually([&] { return DecodedCameras(member->Output()) == expected; }, kSeeLimit))
            << "member " << member->id << "\n" << Outputs();
    }
    // Time for a withheld camera to show up if it were relayed.
    std::this_thread::sleep_for(3s);
    for (Member* member : All()) {
        std::set<std::uint16_t> expected = forwarded;
        expected.erase(member->id);
        EXPECT_EQ(DecodedCameras(member->Output()), expected) << "member " << member->id << "\n" << Outputs();
    }

    for (int index = 0; index < 9; ++index) AddMember({"--mute"});
    for (Member* member : All()) ASSERT_NO_FATAL_FAILURE(AwaitSeat(*member));
    const std::vector<std::uint16_t> all = MemberIds();
    ASSERT_EQ(all.size(), 15u);
    EXPECT_TRUE(AllReportRoster(All(), RosterText(all))) << Outputs();
}

// With chat limited to the host, a member's line is dropped by the host and never reaches the other member. The
// member the host removes and bans loses its session and, dialling again from the same running process (a ban holds
// the peer's process key), is refused; another member still joins.
TEST_F(MeetingEndToEndTest, HostOnlyChatDropsLinesAndABannedMemberStaysOut) {
    // A fresh host hands out ids from 1: the second member is member 2.
    ASSERT_NO_FATAL_FAILURE(StartHost({"--chat-host-only", "--ban-member", "2@4000"}));
    Member& writer = AddMember({"--chat", "not for the others"});
    ASSERT_NO_FATAL_FAILURE(AwaitSeat(writer));
    Member& banned = AddMember({"--rejoin"});
    ASSERT_NO_FATAL_FAILURE(AwaitSeat(banned));
    ASSERT_EQ(writer.id, 1);
    ASSERT_EQ(banned.id, 2);

    ::kill(writer.process->Pid(), SIGUSR1);
    EXPECT_TRUE(Eventually([&] { return test::Contains(HostLines(), "dropped a chat line from participant 1"); },
                           kSeeLimit))
        << HostLines();

    ASSERT_TRUE(host_->WaitForOutput("PEER banned 2", kSeeLimit)) << Outputs();
    EXPECT_EQ(banned.process->WaitForExit(kJoinLimit), lanpeer::kExitRefused) << Outputs();
    const std::string bannedOutput = banned.process->FinalOutput();
    EXPECT_LT(bannedOutput.find("PEER session ended\n"),
              bannedOutput.find("PEER outcome refused reason " + std::to_string(kReasonBanned) + "\n"))
        << Outputs();
    EXPECT_EQ(Reported(bannedOutput, "chat 1 ").size(), 0u) << Outputs();

    Member& newcomer = AddMember({});
    ASSERT_NO_FATAL_FAILURE(AwaitSeat(newcomer));
    EXPECT_TRUE(AllReportRoster({&writer, &newcomer}, "0,1," + std::to_string(newcomer.id))) << Outputs();
    EXPECT_EQ(Reported(newcomer.Output(), "chat 1 ").size(), 0u) << Outputs();
}

// A member that stops reading while its connection stays open: the relayed camera records meant for it would pile up
// on the host at about 7.8 MB/s, yet the host's resident memory stays within a bound while the other members go on
// decoding each other. The host's sanitizer keeps freed memory only briefly, so that what it holds shows.
TEST_F(MeetingEndToEndTest, StalledMemberLeavesTheHostsMemoryBounded) {
    ASSERT_NO_FATAL_FAILURE(StartHost({}, "quarantine_size_mb=1:thread_local_quarantine_size_kb=64"));
    Member& stalled = AddMember({"--stall-after-seconds", "4"});
    ASSERT_NO_FATAL_FAILURE(AwaitSeat(stalled));
    for (int index = 0; index < 3; ++index) {
        AddMember({"--synthetic-media", "--mute", "--camera-pad-kib", "256"});
    }
    std::vector<Member*> readers = All();
    readers.erase(readers.begin());
    for (Member* member : readers) ASSERT_NO_FATAL_FAILURE(AwaitSeat(*member));
    ASSERT_TRUE(AllReportRoster(readers, RosterText(MemberIds()))) << Outputs();
    ASSERT_TRUE(stalled.process->WaitForOutput("PEER stalled", kSeeLimit)) << Outputs();

    // The stalled member's socket buffers fill first; then whatever the host keeps for it is its own. The window
    // ends well before the host gives up on a viewer that has been silent for 15 s.
    std::this_thread::sleep_for(3s);
    const std::uint64_t before = ResidentKib(host_->Pid());
    std::vector<std::size_t> framesBefore;
    for (Member* member : readers) framesBefore.push_back(Reported(member->Output(), "camera ").size());
    std::this_thread::sleep_for(7s);
    const std::uint64_t after = ResidentKib(host_->Pid());
    ASSERT_GT(before, 0u);
    EXPECT_EQ(LastReported(host_->Output(), "roster "), RosterText(MemberIds()))
        << "the stalled member left before the end of the window\n" << Outputs();
    // About 50 MB was relayed towards the stalled member meanwhile; what the sanitised host's allocator moves about
    // on its own under a loaded machine stays well below half of that.
    EXPECT_LT(after, before + 24 * 1024) << "host VmRSS " << before << " KiB -> " << after << " KiB";
    for (std::size_t index = 0; index < readers.size(); ++index) {
        EXPECT_GE(Reported(readers[index]->Output(), "camera ").size(), framesBefore[index] + 20)
            << "member " << readers[index]->id << " stopped decoding\n" << Outputs();
    }
}

// The host turns its own camera and microphone on: the test-pattern camera and, as its microphone, a 660 Hz tone
// source of the test's sound server. Three members each decode the host's pictures with their counters rising, and
// each member's call player plays the tone into an output of its own.
TEST_F(MeetingEndToEndTest, HostCameraAndMicrophoneReachThreeMembers) {
    constexpr double kToneHz = 660;
    constexpr double kQuietHz = 1460;
    std::string why;
    std::string script = "load-module module-null-sink sink_name=host_out\n"
                         "load-module module-sine-source source_name=host_tone rate=48000 frequency=660\n"
                         "set-default-sink host_out\n"
                         "set-default-source host_tone\n";
    for (int index = 1; index <= 3; ++index) {
        script += "load-module module-null-sink sink_name=member" + std::to_string(index) + "\n";
    }
    const auto sound = test::PulseServer::StartWithScript(script, why);
    if (!sound) GTEST_SKIP() << why;
    hostEnvironment_ = {"PULSE_SERVER=" + sound->address(), "VORLYN_TEST_CAMERA=1"};
    ASSERT_NO_FATAL_FAILURE(StartHost({"--host-media"}));
    for (int index = 1; index <= 3; ++index) {
        AddMember({"--mute"}, {"PULSE_SERVER=" + sound->address(), "PULSE_SINK=member" + std::to_string(index)});
    }
    for (Member* member : All()) ASSERT_NO_FATAL_FAILURE(AwaitSeat(*member));
    ASSERT_TRUE(AllReportRoster(All(), RosterText(MemberIds()))) << Outputs();

    for (Member* member : All()) {
        EXPECT_TRUE(Eventually([&] { return Reported(member->Output(), "camera 0 stamp ").size() >= 5; }, kSeeLimit))
            << "member " << member->id << " does not decode the host's camera\n" << Outputs();
        const std::vector<std::string> stamps = Reported(member->Output(), "camera 0 stamp ");
        ASSERT_GE(stamps.size(), 2u);
        EXPECT_GT(std::stoul(stamps.back()), std::stoul(stamps.front())) << "the host's picture counter stands still";
    }
    for (int index = 1; index <= 3; ++index) {
        const std::string sink = "member" + std::to_string(index);
        // The tone stands well above a frequency nobody sends; a glitch of a loaded machine does not hide it.
        std::vector<double> played;
        double over = 0;
        EXPECT_TRUE(Eventually(
            [&] {
                played = test::RecordSinkOutput(sink);
                if (played.empty()) return false;
                over = test::ToneLevelDb(played, kToneHz, 48000) - test::ToneLevelDb(played, kQuietHz, 48000);
                return over >= 20;
            },
            kSeeLimit))
            << sink << ": the tone is " << over << " dB over a quiet frequency\n" << Outputs();
    }
    EXPECT_NE(HostLines().find("[CALL] Camera capture started (self-view live)."), std::string::npos) << HostLines();
    EXPECT_NE(HostLines().find("[CALL] Microphone capture started."), std::string::npos) << HostLines();
}

// Whether the output reports at least five pictures of party `id`'s test-pattern camera with the counter rising.
bool StampsRise(const std::string& output, std::uint16_t id) {
    const std::vector<std::string> stamps = Reported(output, "camera " + std::to_string(id) + " stamp ");
    return stamps.size() >= 5 && std::stoul(stamps.back()) > std::stoul(stamps.front());
}

// The host's camera and 500 Hz microphone, and three members each with the test-pattern camera and a tone source of
// its own as the microphone: every party decodes every other party's camera with its counter rising, and each
// member's call player plays the host's and the two other members' tones well above the level of a frequency nobody
// sends, and not its own, which the host never sends back.
TEST_F(MeetingEndToEndTest, EveryPartySeesAndHearsTheOthers) {
    // No tone lies within 80 Hz of a mixing product of the others (such as 2 x 700 - 500 = 900 of evenly spaced
    // tones), which the codec and the mixer make, so that a member's own frequency stays quiet unless it is sent back.
    constexpr int kHostHz = 500;
    constexpr std::array<int, 3> kMemberHz = {670, 920, 1250};
    constexpr double kQuietHz = 1460;  // nobody's tone, 40 Hz or more from every mixing product
    constexpr double kHeardDb = 20;  // every heard tone at least this much above the quiet frequency
    // The member's own frequency at least this much below the loudest tone it hears: the codec's mixing products of
    // the others' tones lift it to within about 20 dB of the loudest, while a voice sent back would stand as high as
    // the others.
    constexpr double kOwnDb = 15;
    std::string why;
    std::string script = "load-module module-null-sink sink_name=host_out\n"
                         "load-module module-sine-source source_name=host_tone rate=48000 frequency=" +
                         std::to_string(kHostHz) +
                         "\n"
                         "set-default-sink host_out\n"
                         "set-default-source host_tone\n";
    for (std::size_t index = 0; index < kMemberHz.size(); ++index) {
        const std::string number = std::to_string(index + 1);
        script += "load-module module-null-sink sink_name=member" + number + "\n";
        script += "load-module module-sine-source source_name=tone" + number +
                  " rate=48000 frequency=" + std::to_string(kMemberHz[index]) + "\n";
    }
    const auto sound = test::PulseServer::StartWithScript(script, why);
    if (!sound) GTEST_SKIP() << why;
    hostEnvironment_ = {"PULSE_SERVER=" + sound->address(), "VORLYN_TEST_CAMERA=1"};
    ASSERT_NO_FATAL_FAILURE(StartHost({"--host-media"}));
    for (std::size_t index = 0; index < kMemberHz.size(); ++index) {
        const std::string number = std::to_string(index + 1);
        AddMember({"--real-media"}, {"PULSE_SERVER=" + sound->address(), "PULSE_SINK=member" + number,
                                     "PULSE_SOURCE=tone" + number, "VORLYN_TEST_CAMERA=1"});
    }
    for (Member* member : All()) ASSERT_NO_FATAL_FAILURE(AwaitSeat(*member));
    ASSERT_TRUE(AllReportRoster(All(), RosterText(MemberIds()))) << Outputs();

    for (Member* member : All()) {
        for (const std::uint16_t other : {std::uint16_t{0}, MemberIds()[0], MemberIds()[1], MemberIds()[2]}) {
            if (other == member->id) continue;
            EXPECT_TRUE(Eventually([&] { return StampsRise(member->Output(), other); }, kSeeLimit))
                << "member " << member->id << " does not decode party " << other << "'s camera\n" << Outputs();
        }
    }
    for (const std::uint16_t id : MemberIds()) {
        EXPECT_TRUE(Eventually([&] { return StampsRise(host_->Output(), id); }, kSeeLimit))
            << "the host does not decode member " << id << "'s camera\n" << Outputs();
    }

    for (std::size_t index = 0; index < kMemberHz.size(); ++index) {
        const std::string sink = "member" + std::to_string(index + 1);
        std::vector<int> heard = {kHostHz};
        for (std::size_t other = 0; other < kMemberHz.size(); ++other) {
            if (other != index) heard.push_back(kMemberHz[other]);
        }
        std::vector<double> played;
        double quiet = 0;
        const auto levelAbove = [&](double hz) { return test::ToneLevelDb(played, hz, 48000) - quiet; };
        // The others' tones come one by one as their microphones start and their jitter buffers fill.
        const bool allHeard = Eventually(
            [&] {
                played = test::RecordSinkOutput(sink);
                quiet = test::ToneLevelDb(played, kQuietHz, 48000);
                return !played.empty() &&
                       std::ranges::all_of(heard, [&](int hz) { return levelAbove(hz) >= kHeardDb; });
            },
            kSeeLimit);
        ASSERT_FALSE(played.empty()) << sink << " cannot be recorded";
        std::string levels = sink + " (quiet " + std::to_string(quiet) + " dB):";
        for (const int hz : {kHostHz, kMemberHz[0], kMemberHz[1], kMemberHz[2]}) {
            levels += " " + std::to_string(hz) + " Hz " + std::to_string(levelAbove(hz)) + " dB over quiet;";
        }
        EXPECT_TRUE(allHeard) << levels << "\n" << Outputs();
        const double own = levelAbove(kMemberHz[index]);
        const double loudestHeard = std::ranges::max(heard | std::views::transform(levelAbove));
        EXPECT_LE(own, loudestHeard - kOwnDb) << "the member hears itself: " << levels;
    }
}

// A screen as a share shows it: the still part of `screen` (its moving strip left out) scaled to the share's
// 1280-pixel width.
struct SharedView {
    int height = 0;     // of the shared picture
    int firstRow = 0;   // the first row of the still part, clear of the strip and of the encoder's blocks along it
    std::vector<std::uint8_t> still;

    SharedView(test::X11TestScreen& screen, int width, int screenHeight) {
        constexpr int kShareWidth = 1280;
        constexpr int kBlock = 16;
        height = screenHeight * kShareWidth / width / 2 * 2;
        const int stripRows = (test::X11Animator::kSquareStripRows * kShareWidth + width - 1) / width;
        firstRow = (stripRows + kBlock - 1) / kBlock * kBlock + kBlock;
        const std::vector<std::uint8_t> grabbed = screen.ReadBgra(0, 0, width, screenHeight);
        still = test::RowsFrom(test::ScaledPicture(grabbed, width, screenHeight, kShareWidth, height), kShareWidth,
                               firstRow);
    }

    // The PSNR of the picture's still part; 0 while the picture has another size.
    double Psnr(const test::ReportedPicture& picture) const {
        if (picture.width != 1280 || static_cast<int>(picture.height) != height) return 0;
        return test::Psnr(test::RowsFrom(picture.bgra, 1280, firstRow), still);
    }
};

// A member presents its own screen, a still picture with a small square moving along its top, once the host, which
// lets every member that asks present, allows it; another member decodes the share 1280 pixels wide with the
// screen's aspect and close to the screen scaled to that size. The screen then takes another size and aspect during
// the share, shrinking and then growing, and the decoded picture follows.
TEST_F(MeetingEndToEndTest, AMemberPresentsItsScreen) {
    constexpr double kMinPsnr = 30;
    constexpr auto kMatchLimit = 20s;
    std::string why;
    // Its DISPLAY setting for the test process ends with it; the host keeps the fixture's screen.
    const std::unique_ptr<test::X11TestScreen> screen =
        test::X11TestScreen::Start(test::X11TestScreen::ScreenArguments(1600, 1000), kPresenterDisplayNumber, why);
    if (!screen) GTEST_SKIP() << why;
    const auto draw = [&](int width, int height) {
        const std::vector<std::uint8_t> picture = test::ScreenLikePicture(width, height);
        screen->PutBgra(0, 0, width, height, picture.data());
    };
    draw(1600, 1000);
    // The pointer, which the share draws in, rests in the moving strip.
    screen->WindowUnderPointerAt(8, 8);
    const std::unique_ptr<test::X11Animator> animator =
        test::X11Animator::Start(screen->name(), 100ms, test::X11Animator::Pattern::kSquare);
    ASSERT_TRUE(animator);

    const test::TempDir files;
    const std::filesystem::path sharePath = files.path() / "share.picture";
    ASSERT_NO_FATAL_FAILURE(StartHost({"--allow-share"}));
    Member& presenter = AddMember({"--mute", "--present"}, {"DISPLAY=" + screen->name()});
    ASSERT_NO_FATAL_FAILURE(AwaitSeat(presenter));
    Member& watcher = AddMember({"--mute", "--report-share", sharePath.string()});
    ASSERT_NO_FATAL_FAILURE(AwaitSeat(watcher));
    const std::string presenterId = std::to_string(presenter.id);
    EXPECT_TRUE(host_->WaitForOutput("PEER allowed share " + presenterId + "\n", kSeeLimit)) << Outputs();
    EXPECT_TRUE(presenter.process->WaitForOutput("PEER sharing\n", kSeeLimit)) << Outputs();
    ASSERT_TRUE(watcher.process->WaitForOutput("PEER share from " + presenterId + "\n", kSeeLimit)) << Outputs();

    double psnr = 0;
    const auto matches = [&](const SharedView& view) {
        return Eventually(
            [&] {
                const std::optional<test::ReportedPicture> picture = test::ReadReportedPicture(sharePath);
                psnr = picture ? view.Psnr(*picture) : 0;
                return psnr > kMinPsnr;
            },
            kMatchLimit);
    };
    const SharedView wide(*screen, 1600, 1000);
    EXPECT_TRUE(matches(wide)) << "PSNR " << psnr << " dB of a 1280 x " << wide.height << " share\n" << Outputs();

    ASSERT_TRUE(screen->SetScreenSize(1200, 900));
    draw(1200, 900);
    const SharedView taller(*screen, 1200, 900);
    EXPECT_TRUE(matches(taller)) << "PSNR " << psnr << " dB of a 1280 x " << taller.height << " share\n"
                                 << Outputs();

    // Grown again (to a size of its own: the server already has a mode named after the size it started with): the
    // share shows the whole screen, not the part of it that the smaller size covered.
    ASSERT_TRUE(screen->SetScreenSize(1600, 960));
    draw(1600, 960);
    const SharedView grown(*screen, 1600, 960);
    EXPECT_TRUE(matches(grown)) << "PSNR " << psnr << " dB of a 1280 x " << grown.height << " share\n" << Outputs();
    EXPECT_EQ(Reported(presenter.Output(), "share stopped").size(), 0u) << Outputs();
}

}  // namespace
}  // namespace vorlyn
