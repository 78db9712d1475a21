/*
 * Runs the enrolment actions of the controller with the exchange with the server replaced by the
 * fixture's exchange_ hook. The hook gets the enrollment state, a transport and a save callback;
 * its changes reach the record file through save, and the Outcome it returns decides the reply.
 * Tests that set no hook get no server answer, so a started exchange ends in
 * kReplyTemporaryFailure, and exchanged_ shows which states were sent. A block can sit in the
 * enrollment, the record, the marker and the running controller's memory, and much of the code
 * checks that these are set and lifted together.
 */
#include <gtest/gtest.h>

#include <string>

#include "managed/control/reply_codes.h"
#include "managed/controller/controller.h"
#include "managed/controller/host_name.h"
#include "tests/managed/controller/controller_fixture.h"

namespace vorlyn::machine {
namespace {

using enrollment::Outcome;

// The blocked registration and the well-formed code would let "recover" go ahead on a known
// platform, so the empty platform is what stops it, before anything is sent.
TEST_F(ControllerTest, EnrolmentActionsNeedAPlatform) {
    Configure(false, Registered(kCode, true));
    Controller& controller = Make("", false);
    for (const char* action : {"enrol", "recover", "diagnose-enrolment", "retry"}) {
        SCOPED_TRACE(action);
        const Reply reply = controller.Execute(action, kCode);
        EXPECT_EQ(reply.code, kReplyConfiguration);
        EXPECT_EQ(Error(reply), "backend_contract_unconfirmed");
    }
    EXPECT_TRUE(exchanged_.empty());
}

// Nothing to retry counts as success, although Status on the same machine would answer
// kReplyConfiguration.
TEST_F(ControllerTest, RetryWithoutAnEnrollmentHasNothingToDo) {
    Configure();
    EXPECT_EQ(Make().Execute("retry", "").code, kReplyOk);
    EXPECT_TRUE(exchanged_.empty());
}

// The code decides between resuming and refusing: the code already in use repeats the exchange,
// another one is turned down as already_bound_or_pending. Enrolling afresh needs no enrollment or
// one rejected at the start, and recovering afresh needs a registration that the server blocked.
TEST_F(ControllerTest, EnrolAndRecoverDecisions) {
    // Nothing means no exchange and an unchanged record. Retry means one exchange with the stored
    // state. Fresh means a new enrollment that is both written and sent once.
    enum class Then { Nothing, Retry, Fresh };
    // Blocked with a 422 but without a registered device: the initial rejection that a new code
    // may replace, and that "recover" does not accept.
    auto blockedPending = Pending();
    blockedPending.blocked = true;
    blockedPending.rejectionHttpStatus = 422;
    // A recovery already under way. Its rows set both the record's block and the marker, and the
    // retry must still be let through.
    auto recovering = Pending();
    recovering.restoreAccessPending = true;
    recovering.recoveryDeviceId = "device-0";
    recovering.recoveryCompanyId = "company-0";
    const struct {
        const char* name;
        const char* action;
        std::optional<enrollment::State> state;
        bool recordBlocked;
        bool marker;
        // A code has 64 lower-case characters here; the malformed rows are one short, or
        // upper-case at the right length.
        std::string code;
        std::int32_t reply;
        std::string error;
        Then then;
    } cases[] = {
        {"enrol, malformed code", "enrol", std::nullopt, false, false, std::string(63, 'c'), kReplyUsage, "",
         Then::Nothing},
        {"enrol, upper-case code", "enrol", std::nullopt, false, false, std::string(64, 'C'), kReplyUsage, "",
         Then::Nothing},
        {"enrol, not enrolled", "enrol", std::nullopt, false, false, kCode, kReplyTemporaryFailure, "",
         Then::Fresh},
        {"enrol while the marker exists", "enrol", std::nullopt, false, true, kCode, kReplyNoPermission, "",
         Then::Nothing},
        {"enrol while the record is blocked", "enrol", Pending(), true, false, kCode, kReplyNoPermission, "",
         Then::Nothing},
        {"enrol, same code while pending", "enrol", Pending(), false, false, kCode, kReplyTemporaryFailure, "",
         Then::Retry},
        {"enrol, other code while pending", "enrol", Pending(), false, false, kOtherCode, kReplyNoPermission,
         "already_bound_or_pending", Then::Nothing},
        {"enrol, same code while registered", "enrol", Registered(), false, false, kCode, kReplyTemporaryFailure,
         "", Then::Retry},
        {"enrol, other code while registered", "enrol", Registered(), false, false, kOtherCode,
         kReplyNoPermission, "already_bound_or_pending", Then::Nothing},
        {"enrol after an initial rejection", "enrol", blockedPending, false, false, kOtherCode,
         kReplyTemporaryFailure, "", Then::Fresh},
        {"enrol while the server blocks", "enrol", Registered(kCode, true), false, false, kCode,
         kReplyNoPermission, "", Then::Nothing},
        {"recover, not enrolled", "recover", std::nullopt, true, true, kCode, kReplyNoPermission, "",
         Then::Nothing},
        {"recover, registered and not blocked", "recover", Registered(), false, false, kCode, kReplyNoPermission,
         "", Then::Nothing},
        {"recover, blocked by the server", "recover", Registered(kCode, true), false, false, kOtherCode,
         kReplyTemporaryFailure, "", Then::Fresh},
        {"recover, same code while recovering", "recover", recovering, true, true, kCode, kReplyTemporaryFailure,
         "", Then::Retry},
        {"recover, other code while recovering", "recover", recovering, true, true, kOtherCode,
         kReplyNoPermission, "already_bound_or_pending", Then::Nothing},
        {"recover, blocked without a registration", "recover", blockedPending, true, false, kOtherCode,
         kReplyNoPermission, "", Then::Nothing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(store_->SetBlocked(c.marker));
        // The record as written serves as the baseline for the comparison below.
        const Record before = Configure(false, c.state, c.recordBlocked);
        // The list lives in the fixture, so states sent by earlier rows would be counted again.
        exchanged_.clear();
        const Reply reply = Make().Execute(c.action, c.code);
        EXPECT_EQ(reply.code, c.reply);
        EXPECT_EQ(Error(reply), c.error);
        const auto after = Stored();
        ASSERT_TRUE(after);
        if (c.then != Then::Fresh) {
            // This holds for Retry too, since the exchange gets no answer and there is nothing to
            // save.
            EXPECT_EQ(Encode(*after), Encode(before));
            EXPECT_EQ(exchanged_.size(), c.then == Then::Retry ? 1u : 0u);
            continue;
        }
        // An assertion that stops the test, because the first element is read below.
        ASSERT_EQ(exchanged_.size(), 1u);
        ASSERT_TRUE(after->enrollment);
        const auto& state = *after->enrollment;
        // The state sent is also the state on disk. If the answer is lost, a later retry can
        // repeat the same enrollment instead of starting a second one.
        EXPECT_EQ(enrollment::EncodeState(exchanged_[0]), enrollment::EncodeState(state));
        EXPECT_EQ(state.deploymentCode, c.code);
        EXPECT_EQ(state.deploymentCodeHash, enrollment::CodeHash(c.code));
        EXPECT_EQ(state.remoteId, RemoteId(after->key));
        // The new enrollment has no device until the server answers, even when the old one was
        // registered.
        EXPECT_TRUE(state.deviceId.empty());
        EXPECT_FALSE(state.blocked);
        if (c.state) {
            // Reusing the old installation id or token would tie the new enrollment to the one it
            // replaces.
            EXPECT_NE(state.installationId, c.state->installationId);
            EXPECT_NE(state.hostToken, c.state->hostToken);
        }
        const bool recover = std::string_view(c.action) == "recover";
        EXPECT_EQ(state.restoreAccessPending, recover);
        // The ids of the blocked registration move into the recovery members, as the new state no
        // longer holds them as its own. A plain enrol leaves them empty.
        EXPECT_EQ(state.recoveryDeviceId, recover ? "device-1" : "");
        EXPECT_EQ(state.recoveryCompanyId, recover ? "company-1" : "");
        // The recover row starts with neither the record's block nor the marker set, only the
        // server's block. Starting the recovery sets both, so access stays blocked until the
        // server accepts it.
        EXPECT_EQ(after->blocked, recover);
        EXPECT_EQ(MarkerExists(), recover || c.marker);
    }
}

// Each outcome has its own reply code. The value 9 matches no named outcome and must be treated
// like an unreachable server, not as success.
TEST_F(ControllerTest, RetryAnswersTheExchangeOutcome) {
    const struct {
        Outcome outcome;
        std::int32_t code;
    } cases[] = {
        {Outcome::Accepted, kReplyOk},           {Outcome::Unavailable, kReplyTemporaryFailure},
        {Outcome::Refused, kReplyNoPermission},  {Outcome::Invalid, kReplyDataError},
        {Outcome::StorageFailed, kReplyIoError}, {static_cast<Outcome>(9), kReplyTemporaryFailure},
    };
    // Written once for all rows, because the hook neither changes nor saves the state.
    Configure(false, Pending());
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.outcome));
        exchange_ = [&](enrollment::State&, const enrollment::Transport&, const enrollment::Save&) {
            return c.outcome;
        };
        EXPECT_EQ(Make().Execute("retry", "").code, c.code);
    }
}

// serviceReady needs four things at once: a report, that it said ready, that it is still fresh,
// and that the machine may host, with background on and no marker. The report's time window is
// half open: one made at 1000 counts up to 1000 + kWorkerReadyMilliseconds - 1 and no longer at
// 1000 + kWorkerReadyMilliseconds.
TEST_F(ControllerTest, RetryReportsTheMachineFacts) {
    Record record = Configure(true, Registered());
    const struct {
        const char* name;
        std::int64_t reportedAt;  // -1: no report
        bool ready;
        std::int64_t retryAt;
        bool background;
        bool marker;
        bool serviceReady;
    } cases[] = {
        {"no report", -1, true, 1000, true, false, false},
        {"fresh report", 1000, true, 1000, true, false, true},
        {"last moment", 1000, true, 1000 + kWorkerReadyMilliseconds - 1, true, false, true},
        {"report expired", 1000, true, 1000 + kWorkerReadyMilliseconds, true, false, false},
        {"reported not ready", 1000, false, 1000, true, false, false},
        {"background off", 1000, true, 1000, false, false, false},
        {"marker present", 1000, true, 1000, true, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        record.background = c.background;
        ASSERT_TRUE(store_->Write(record));
        ASSERT_TRUE(store_->SetBlocked(c.marker));
        // Emptied per row so that the single entry checked below belongs to this retry.
        facts_.clear();
        Controller& controller = Make();
        // The report goes to the same controller that runs the retry. In the row without a report,
        // ready is true but is not passed on, so it must not count.
        if (c.reportedAt >= 0) {
            // The clock is set twice, first to the moment of the report and then to that of the
            // retry, and the difference gives the report's age.
            now_ = c.reportedAt;
            controller.ReportWorkerReadiness(c.ready);
        }
        now_ = c.retryAt;
        controller.Execute("retry", "");
        ASSERT_EQ(facts_.size(), 1u);
        EXPECT_EQ(facts_[0].serviceReady, c.serviceReady);
        EXPECT_EQ(facts_[0].version, "2.50.58");
        EXPECT_EQ(facts_[0].platform, "linux");
        EXPECT_EQ(facts_[0].name, HostName());
        // Stays true in each row: neither the marker nor background hosting changes whether a
        // password is set.
        EXPECT_TRUE(facts_[0].unattendedConfigured);
    }
    // Without this, two empty names would satisfy the comparison in the loop.
    EXPECT_FALSE(HostName().empty());
}

// The path of an accepted answer: the hook registers the state, save writes it into the record,
// and the outcome becomes kReplyOk.
TEST_F(ControllerTest, SavedAnswerRegistersTheMachine) {
    Configure(false, Pending());
    exchange_ = [](enrollment::State& state, const enrollment::Transport&, const enrollment::Save& save) {
        Register(state, "device-7");
        return save(state) ? Outcome::Accepted : Outcome::StorageFailed;
    };
    const Reply reply = Make().Execute("retry", "");
    EXPECT_EQ(reply.code, kReplyOk);
    EXPECT_EQ(Stored()->enrollment->deviceId, "device-7");
    // Asked of the same controller, which must now see the registration in the record.
    EXPECT_EQ(controller_->Status().code, kReplyOk);
}

// The server reports a block in the enrollment only. The controller has to spread it to the
// record, the marker and its own memory, so that losing one of them does not open access.
TEST_F(ControllerTest, ServerBlockIsCarriedByTheRecordTheMarkerAndTheRunningService) {
    Configure(true, Registered());
    exchange_ = [](enrollment::State& state, const enrollment::Transport&, const enrollment::Save& save) {
        // The only block that the hook sets; the record's own flag and the marker checked below
        // come from the controller.
        state.blocked = true;
        return save(state) ? Outcome::Refused : Outcome::StorageFailed;
    };
    Controller& controller = Make();
    EXPECT_EQ(controller.Execute("retry", "").code, kReplyNoPermission);
    EXPECT_TRUE(MarkerExists());
    EXPECT_TRUE(Stored()->blocked);
    EXPECT_TRUE(controller.Credentials()->blocked);

    // The running service keeps the block even when the marker and the record lose it.
    Record unblocked = *Stored();
    unblocked.blocked = false;
    // With both flags in the record cleared and the marker removed, the controller's memory is the
    // only place left that knows of the block.
    unblocked.enrollment->blocked = false;
    ASSERT_TRUE(store_->Write(unblocked));
    ASSERT_TRUE(store_->SetBlocked(false));
    EXPECT_EQ(controller.Status().code, kReplyNoPermission);
    // A new controller has no such memory and goes by the record and the marker, which are both
    // clear by now.
    EXPECT_EQ(Make().Status().code, kReplyOk);
}

TEST_F(ControllerTest, AcceptedRecoveryLiftsTheBlock) {
    // The enrollment, the record and, with the next line, the marker all start blocked, so the
    // test shows that each of them is lifted.
    Configure(true, Registered(kCode, true), true);
    ASSERT_TRUE(store_->SetBlocked(true));
    exchange_ = [](enrollment::State& state, const enrollment::Transport&, const enrollment::Save& save) {
        Register(state, "device-2");
        return save(state) ? Outcome::Accepted : Outcome::StorageFailed;
    };
    Controller& controller = Make();
    const Reply reply = controller.Execute("recover", kOtherCode);
    EXPECT_EQ(reply.code, kReplyOk);
    // The reply is built after the block was lifted and not from the state at the start of the
    // action.
    EXPECT_FALSE(std::get<bool>(Body(reply).At("access_blocked")));
    EXPECT_FALSE(MarkerExists());
    const auto record = Stored();
    EXPECT_FALSE(record->blocked);
    EXPECT_EQ(record->enrollment->deviceId, "device-2");
    // A flag left on would keep the machine counted as recovering; WantsIdleSleepPrevention, for
    // one, answers no while it is set.
    EXPECT_FALSE(record->enrollment->restoreAccessPending);
    EXPECT_EQ(record->enrollment->recoveryDeviceId, "");
    EXPECT_EQ(record->enrollment->recoveryCompanyId, "");
}

// No hook is set, so the recovery is written and sent but not answered. It stays pending for a
// later retry, and the block stays with it.
TEST_F(ControllerTest, RecoveryThatIsNotAcceptedKeepsTheBlock) {
    Configure(true, Registered(kCode, true), true);
    ASSERT_TRUE(store_->SetBlocked(true));
    Controller& controller = Make();
    EXPECT_EQ(controller.Execute("recover", kOtherCode).code, kReplyTemporaryFailure);
    EXPECT_TRUE(MarkerExists());
    EXPECT_TRUE(Stored()->blocked);
    EXPECT_TRUE(Stored()->enrollment->restoreAccessPending);
    // A pending enrollment alone would give kReplyTemporaryFailure; the block outranks it.
    EXPECT_EQ(controller.Status().code, kReplyNoPermission);
}

// Save must compare the enrollment it was started with against the one now in the file, and write
// nothing if they differ. Otherwise a late answer would overwrite a newer enrolment.
TEST_F(ControllerTest, AnswerIsNotSavedOverARecordChangedDuringTheExchange) {
    Configure(false, Pending());
    Record replaced;
    exchange_ = [&](enrollment::State& state, const enrollment::Transport&, const enrollment::Save& save) {
        // Another enrolment replaced the enrollment while this one waited for the server.
        replaced = *Stored();
        // The installation id is the only thing changed, so it alone must be enough to tell that
        // the enrollment is another one.
        replaced.enrollment->installationId = Random();
        EXPECT_TRUE(store_->Write(replaced));
        Register(state, "device-7");
        // Save is expected to return false here, which becomes StorageFailed and then
        // kReplyIoError.
        return save(state) ? Outcome::Accepted : Outcome::StorageFailed;
    };
    EXPECT_EQ(Make().Execute("retry", "").code, kReplyIoError);
    EXPECT_EQ(Encode(*Stored()), Encode(replaced));
}

// Only the enrollment may come from the exchange when it is saved. The rest has to be taken from
// the record as it stands at that moment, or changes made in the meantime would be lost.
TEST_F(ControllerTest, ActionsRunWhileTheExchangeWaitsAndKeepTheirChanges) {
    Configure(true, Pending());
    exchange_ = [&](enrollment::State& state, const enrollment::Transport&, const enrollment::Save& save) {
        // The controller's mutex is free here: these would wait for ever otherwise.
        EXPECT_EQ(controller_->Status().code, kReplyTemporaryFailure);
        // Writes the record while the exchange holds its older copy, in which background is still
        // on.
        EXPECT_EQ(controller_->Execute("disable", "").code, kReplyOk);
        Register(state, "device-7");
        return save(state) ? Outcome::Accepted : Outcome::StorageFailed;
    };
    EXPECT_EQ(Make().Execute("retry", "").code, kReplyOk);
    const auto record = Stored();
    EXPECT_EQ(record->enrollment->deviceId, "device-7");
    EXPECT_FALSE(record->background);  // "disable" during the exchange is not undone
}

// An exception from the exchange must end inside Execute as a reply. The second call shows that no
// lock stays held and that the enrollment is still pending.
TEST_F(ControllerTest, ExchangeThatThrowsAnswersUsageAndLeavesTheControllerUsable) {
    Configure(false, Pending());
    // The return type is spelled out because the body only throws; it would otherwise be deduced
    // as void and not fit the hook.
    exchange_ = [](enrollment::State&, const enrollment::Transport&, const enrollment::Save&) -> Outcome {
        throw std::runtime_error("boom");
    };
    Controller& controller = Make();
    EXPECT_EQ(controller.Execute("retry", "").code, kReplyUsage);
    EXPECT_EQ(controller.Status().code, kReplyTemporaryFailure);
}

// Diagnosing repeats the enrollment request, so it is allowed only where the server rejected it
// with a 422 before a device was registered, and nothing else blocks the machine. Each other row
// breaks one of these conditions and must send nothing.
TEST_F(ControllerTest, DiagnoseOnlyAfterAnInitialRejection) {
    auto rejected = Pending();
    rejected.blocked = true;
    rejected.rejectionHttpStatus = 422;
    // Differs from the allowed state in the status alone.
    auto rejected403 = rejected;
    rejected403.rejectionHttpStatus = 403;
    const struct {
        const char* name;
        std::optional<enrollment::State> state;
        bool recordBlocked;
        bool marker;
        bool allowed;
    } cases[] = {
        {"initial 422", rejected, false, false, true},
        {"not enrolled", std::nullopt, false, false, false},
        {"registered", Registered(kCode, true), false, false, false},
        {"403", rejected403, false, false, false},
        {"record blocked", rejected, true, false, false},
        {"marker", rejected, false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(store_->SetBlocked(c.marker));
        Configure(false, c.state, c.recordBlocked);
        exchanged_.clear();
        const Reply reply = Make().Execute("diagnose-enrolment", "");
        if (!c.allowed) {
            EXPECT_EQ(reply.code, kReplyNoPermission);
            EXPECT_EQ(Error(reply), "diagnostic_requires_initial_422");
            EXPECT_TRUE(exchanged_.empty());
            continue;
        }
        EXPECT_EQ(reply.code, kReplyTemporaryFailure);
        EXPECT_EQ(Error(reply), "diagnostic_network_unavailable");
        ASSERT_EQ(exchanged_.size(), 1u);
        // The state sent is a copy with the rejection taken out, so the request goes out like a
        // first one while the record keeps its 422.
        EXPECT_FALSE(exchanged_[0].blocked);
        EXPECT_EQ(exchanged_[0].rejectionHttpStatus, 0u);
        EXPECT_EQ(Stored()->enrollment->rejectionHttpStatus, 422u);  // nothing written without an answer
    }
}

// The outcome alone does not say what the server objected to, so the reply also draws on the HTTP
// response. The same body comes back in each row, yet server_validation appears only for the 422
// and the 400, not for a 200 or for no answer.
TEST_F(ControllerTest, DiagnoseAddsTheServerValidationOfARefusal) {
    auto rejected = Pending();
    rejected.blocked = true;
    rejected.rejectionHttpStatus = 422;
    // One record serves all rows: the hook does not call save, so the rejection that permits
    // diagnosing stays in place.
    Configure(false, rejected);
    const struct {
        // What the transport returns, set apart from the outcome so that the two can be combined
        // freely.
        std::uint32_t status;
        Outcome outcome;
        std::int32_t code;
        bool validation;
        std::string error;
    } cases[] = {
        {422, Outcome::Refused, kReplyNoPermission, true, ""},
        {400, Outcome::Invalid, kReplyDataError, true, "diagnostic_invalid_response"},
        {200, Outcome::Invalid, kReplyDataError, false, "diagnostic_invalid_response"},
        {0, Outcome::Unavailable, kReplyTemporaryFailure, false, "diagnostic_network_unavailable"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        response_ = {.status = c.status, .body = R"({"error":"request_validation_failed"})"};
        calls_.clear();
        exchange_ = [&](enrollment::State&, const enrollment::Transport& transport, const enrollment::Save&) {
            // The hook has to call the transport itself, because the controller learns the status
            // and body from that call. The outcome returned afterwards carries neither.
            transport(true, "token", "body");
            return c.outcome;
        };
        const Reply reply = Make().Execute("diagnose-enrolment", "");
        ASSERT_EQ(calls_.size(), 1u);
        // The transport handed to the hook must pass the token on unchanged.
        EXPECT_EQ(calls_[0].token, "token");
        EXPECT_EQ(reply.code, c.code);
        // A refusal with a 422 is the result that diagnosing looks for, so it names no error,
        // while its code is still kReplyNoPermission.
        EXPECT_EQ(Error(reply), c.error);
        const auto body = Body(reply);
        EXPECT_EQ(std::get<json::Object>(body).contains("server_validation"), c.validation);
        // The error member, when there is one, comes first.
        if (!c.error.empty()) {
            EXPECT_TRUE(reply.body.starts_with(R"({"error":)"));
        }
    }
}

}  // namespace
}  // namespace vorlyn::machine
