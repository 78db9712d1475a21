// How the host's call registry relays members' records and paces keyframe requests.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "calls/wire/media_records.h"
#include "foundation/byte_writer.h"
#include "tests/calls/registry/registry_fixture.h"

namespace vorlyn::hostcall::regtest {
namespace {

// A picture record of `sender`; a keyframe's payload opens with the VP8 key-frame start code.
Bytes Picture(std::uint32_t tag, std::uint16_t sender, bool keyframe = true, std::size_t payloadBytes = 16) {
    Bytes payload(payloadBytes, 0x55);
    // In VP8 the lowest bit of the first byte is 0 for a keyframe, so 0x10 is one and 0x11 is a
    // delta frame; the start code below is written for both. The payload needs at least 6 bytes
    // for these writes.
    payload[0] = keyframe ? 0x10 : 0x11;
    payload[3] = 0x9D;
    payload[4] = 0x01;
    payload[5] = 0x2A;
    return EncodeCameraRecord({.tag = tag, .width = 64, .height = 48, .sender = sender}, payload).value();
}

bool Has(const std::vector<Bytes>& records, const Bytes& record) {
    // Compares whole records byte by byte, so a match also shows that the relay changed nothing.
    // Pictures a test has to tell apart must differ in tag, sender, size or frame kind.
    return std::ranges::find(records, record) != records.end();
}

class CallRelayTest : public RegistryTest {
protected:
    // Own-entry flags of every roster `recorder` got: the recipient's entry is the one with its id.
    static std::vector<std::uint8_t> OwnFlags(Recorder& recorder, std::uint16_t id) {
        std::vector<std::uint8_t> flags;
        for (const Bytes& roster : recorder.WithTag(stream::kTagCallRoster)) {
            // Entries of 56 bytes follow a 12-byte header, with the id in the first two bytes and
            // the flags at byte 5. A 124-byte roster gives entries at 12 and 68; a cut-off tail is
            // skipped.
            for (std::size_t at = 12; at + 56 <= roster.size(); at += 56) {
                if (LoadLittleEndian<std::uint16_t>(roster.data() + at) == id) flags.push_back(roster[at + 5]);
            }
        }
        return flags;
    }
};

TEST_F(CallRelayTest, ACameraFrameReachesTheOtherMembersOfItsGroupOnly) {
    registry_.SetHostMeetingActive(true);
    const std::uint16_t a = JoinRecorded(a_, "a");
    const std::uint16_t b = JoinRecorded(b_, "b");
    JoinRecorded(c_, "remote", false);
    registry_.SetDeviceState(a, false, true);
    const Bytes frame = Picture(stream::kTagCameraFrame, a);
    registry_.RelayFrom(a, frame.data(), frame.size());
    ASSERT_TRUE(b_.WaitFor([&](const std::vector<Bytes>& records) { return Has(records, frame); }));
    // b has the frame by now, but the others may still have records queued; draining them first
    // makes a missing frame mean that it was not sent. The remote member is the third to join,
    // hence id 3.
    a_.Drain(registry_, a);
    c_.Drain(registry_, 3);
    EXPECT_FALSE(Has(a_.Records(), frame)) << "not back to its sender";
    EXPECT_FALSE(Has(c_.Records(), frame)) << "not to the remote-session group";
    EXPECT_EQ(a_.WithTag(stream::kTagCameraFrame).size(), 0u);
    (void)b;
}

TEST_F(CallRelayTest, RecordsThatAreNotRelayed) {
    registry_.SetHostMeetingActive(true);
    const std::uint16_t a = JoinRecorded(a_, "a");
    const std::uint16_t b = JoinRecorded(b_, "b");
    registry_.SetDeviceState(a, false, true);
    registry_.SetDeviceState(b, false, false);  // b's camera is off and so never forwarded
    // Handed in last and expected at a: once it has arrived, the records handed in before it would
    // have arrived too, so their absence is proof.
    const Bytes probe = Picture(stream::kTagCameraFrame, a);

    const Bytes fromWithheld = Picture(stream::kTagCameraFrame, b);
    registry_.RelayFrom(b, fromWithheld.data(), fromWithheld.size());
    const Bytes fromNobody = Picture(stream::kTagCameraFrame, 99);
    registry_.RelayFrom(99, fromNobody.data(), fromNobody.size());
    // A null pointer with a length of 10 must be ignored rather than read.
    registry_.RelayFrom(a, nullptr, 10);

    registry_.RelayFrom(b, probe.data(), probe.size());  // a forwarded camera, whoever passes it on
    ASSERT_TRUE(a_.WaitFor([&](const std::vector<Bytes>& records) { return Has(records, probe); }));
    const std::vector<Bytes> got = a_.Records();
    EXPECT_FALSE(Has(got, fromWithheld)) << "a camera outside the forwarding set";
    EXPECT_FALSE(Has(got, fromNobody)) << "a connection that is no member";
}

TEST_F(CallRelayTest, ASharedScreenInADirectCallComesOnlyFromThePresenter) {
    struct Case {
        const char* name;
        bool directCall;
        bool hostPresents;
        bool relayed;
    };
    const Case cases[] = {{"direct call, nobody presents", true, false, false},
                          {"direct call, the host presents", true, true, true},
                          {"meeting, nobody presents", false, false, true}};
    for (const Case& c : cases) {
        // Each row starts from an empty registry, as a direct call or hosted meeting left by the
        // row before would decide the result.
        registry_.ResetForTesting();
        Recorder caller;
        std::uint64_t token = 0;
        if (c.directCall) {
            token = AnsweredCall();
        } else {
            registry_.SetHostMeetingActive(true);
        }
        const std::uint16_t id = registry_.Join("caller", caller.Send(), true);
        // The host's camera is switched on so that its camera frame, used as the probe, is
        // forwarded in each row.
        registry_.SetHostDeviceState(false, true);
        if (c.hostPresents) {
            ASSERT_TRUE(registry_.SetDirectCallHostPresenting(token, true));
        }
        const Bytes share = Picture(stream::kTagShareFrame, 0);
        registry_.SendToAll(share.data(), share.size());
        // Queued behind the share, so its arrival settles whether the share was sent.
        const Bytes probe = Picture(stream::kTagCameraFrame, 0);
        registry_.SendToAll(probe.data(), probe.size());
        ASSERT_TRUE(caller.WaitFor([&](const std::vector<Bytes>& records) { return Has(records, probe); })) << c.name;
        EXPECT_EQ(Has(caller.Records(), share), c.relayed) << c.name;
        // The recorder belongs to this row and is destroyed at its end, so the member leaves
        // first.
        registry_.Leave(id);
    }
}

TEST_F(CallRelayTest, RelayShareReachesOnlyMembersThatCanShowAScreen) {
    registry_.SetHostMeetingActive(true);
    const std::uint16_t presenter = JoinRecorded(a_, "presenter");
    const std::uint16_t capable = JoinRecorded(b_, "capable");
    const std::uint16_t plain = JoinRecorded(c_, "plain");
    registry_.SetShareCapable(capable, true);
    const Bytes share = Picture(stream::kTagShareFrame, presenter);
    registry_.RelayShare(presenter, share.data(), share.size());
    ASSERT_TRUE(b_.WaitFor([&](const std::vector<Bytes>& records) { return Has(records, share); }));
    // RelayFrom does not ask for the capability, so this one reaches the plain member as well. Its
    // 32-byte payload sets it apart from the first share, which must be missing there.
    const Bytes probe = Picture(stream::kTagShareFrame, presenter, true, 32);
    registry_.RelayFrom(presenter, probe.data(), probe.size());
    ASSERT_TRUE(c_.WaitFor([&](const std::vector<Bytes>& records) { return Has(records, probe); }));
    EXPECT_FALSE(Has(c_.Records(), share));
    (void)plain;
}

TEST_F(CallRelayTest, KeyframeRequestsArePacedPerStream) {
    registry_.SetHostMeetingActive(true);
    const std::uint16_t a = JoinRecorded(a_, "a");
    registry_.SetDeviceState(a, false, true);
    a_.Drain(registry_, a);
    const std::size_t before = OwnFlags(a_, a).size();
    // Bit 0x02 asks for a camera keyframe and 0x20 for a share keyframe. Camera goes out at 0 ms
    // and is held back at 1500 ms; share goes out at 1500 ms and again at 3000 ms, where camera
    // goes out once more. The two streams are paced apart, with a shorter gap for the share.
    registry_.RequestStreamKeyframe(MediaClass::kCamera, a);
    g_nowMs += 1500;
    registry_.RequestStreamKeyframe(MediaClass::kCamera, a);
    registry_.RequestStreamKeyframe(MediaClass::kShare, a);
    g_nowMs += 1500;
    registry_.RequestStreamKeyframe(MediaClass::kShare, a);
    registry_.RequestStreamKeyframe(MediaClass::kCamera, a);  // 3 s after the first
    registry_.RequestStreamKeyframe(MediaClass::kAudio, a);   // not a picture: nothing to ask
    a_.Drain(registry_, a);
    std::vector<std::uint8_t> flags = OwnFlags(a_, a);
    // Rosters from before the first request are cut off, leaving those the requests caused.
    flags.erase(flags.begin(), flags.begin() + static_cast<std::ptrdiff_t>(before));
    EXPECT_EQ(flags, (std::vector<std::uint8_t>{0x02, 0x20, 0x20, 0x02}));

    registry_.RequestStreamKeyframe(MediaClass::kShare, 0);
    registry_.RequestStreamKeyframe(MediaClass::kShare, 0);
    EXPECT_EQ(g_local.shareKeyframes, 1) << "the host's own sharer, asked once a second";
}

TEST_F(CallRelayTest, AFrameNoQueueCanHoldAsksItsSourceForAKeyframe) {
    registry_.SetHostMeetingActive(true);
    const std::uint16_t a = JoinRecorded(a_, "a");
    // The second member gives the relay someone to queue the frame for; it is b's queue that has
    // no room.
    const std::uint16_t b = JoinRecorded(b_, "b");
    registry_.SetDeviceState(a, false, true);
    a_.Drain(registry_, a);
    const std::size_t before = OwnFlags(a_, a).size();
    // Larger than a camera record may be on the wire, and than any queue's camera budget.
    Bytes huge = Picture(stream::kTagCameraFrame, a);
    // Built small and then enlarged, with the 28-byte header staying in place. The length stored
    // at offset 16 has to follow, or the header would contradict the size.
    huge.resize(28 + 600000, 0x55);
    StoreLittleEndian<std::uint32_t>(huge.data() + 16, 600000);
    registry_.RelayFrom(a, huge.data(), huge.size());
    a_.Drain(registry_, a);
    const std::vector<std::uint8_t> flags = OwnFlags(a_, a);
    ASSERT_EQ(flags.size(), before + 1);
    EXPECT_EQ(flags.back() & 0x02, 0x02);
    (void)b;
}

}  // namespace
}  // namespace vorlyn::hostcall::regtest
