/*
 * Runs the machine controller against a real record file and checks two things: the reply code
 * with its JSON body, and what is left in the store afterwards. A typical test writes a record,
 * builds a controller with Make, runs Status or Execute, then reads the record back with Stored.
 * The block marker lives beside the record and is set on its own, so the two can disagree. The
 * rows of a table share one fixture, and each loop therefore puts the record and, where it
 * matters, the marker into a known state before it acts. Password checking is also tested on its
 * own, as a plain function.
 */
#include "managed/controller/controller.h"

#include <gtest/gtest.h>

#include <string>

#include "managed/control/reply_codes.h"
#include "net/auth/unattended_auth_manager.h"
#include "tests/managed/controller/controller_fixture.h"

namespace vorlyn::machine {
namespace {

// The body is compared as one text, not parsed, so a member that is moved, renamed or added fails
// here. The code is kReplyConfiguration although "configured" is true, because the record holds no
// enrollment yet.
TEST_F(ControllerTest, StatusListsItsMembersInTheirFixedOrder) {
    Record record;
    record.key = Random();
    record.terms = kTerms;
    record.background = true;
    record.keepAwake = false;
    record.uiMode = "background";
    // The expected "unattended_configured":true rests on this password.
    SetPasswordOf(record);
    ASSERT_TRUE(store_->Write(record));

    const Reply reply = Make("linux", false).Status();
    EXPECT_EQ(reply.code, kReplyConfiguration);
    EXPECT_EQ(reply.body,
              R"({"scope":"machine","installed":true,"service_running":true,"backend_contract_confirmed":false,)"
              R"("company_registration_enabled":true,"company_registration_testing":true,"configured":true,)"
              R"("terms_accepted":true,"remote_id":")" +
                  RemoteId(record.key) +
                  R"(","background_enabled":true,"keep_awake_enabled":false,"ui_mode":"background",)"
                  R"("unattended_configured":true,"access_blocked":false,"enrollment":{"state":"not_enrolled"},)"
                  R"("remote_connection_tested":false,"restart_recovery_tested":false,)"
                  R"("filevault_preboot_supported":false})");
}

// Having no record is not an error: the reply is a full status with an empty remote id and the
// "visible" mode. Both company_registration members are false because the platform is empty, while
// the test above gets true for "linux".
TEST_F(ControllerTest, StatusWithoutARecordReportsDefaults) {
    const Reply reply = Make("", false).Status();
    EXPECT_EQ(reply.code, kReplyConfiguration);
    const auto body = Body(reply);
    EXPECT_FALSE(std::get<bool>(body.At("configured")));
    EXPECT_EQ(std::get<std::string>(body.At("remote_id")), "");
    EXPECT_EQ(std::get<std::string>(body.At("ui_mode")), "visible");
    EXPECT_FALSE(std::get<bool>(body.At("company_registration_enabled")));
    EXPECT_FALSE(std::get<bool>(body.At("company_registration_testing")));
}

// The rows fix which condition wins. A block in the record or by the marker gives
// kReplyNoPermission even without an enrollment, and the marker does so even without a record. A
// block inside the enrollment counts only once the device is registered: the blocked pending row
// still answers kReplyTemporaryFailure with access_blocked false.
TEST_F(ControllerTest, StatusCodeFollowsTheRecordTheEnrollmentAndTheBlock) {
    const struct {
        const char* name;
        bool configured;
        // With nullopt the record is written without an enrollment.
        std::optional<enrollment::State> state;
        bool recordBlocked;
        bool marker;
        std::string platform;
        std::int32_t code;
        bool accessBlocked;
    } cases[] = {
        {"no record", false, std::nullopt, false, false, "linux", kReplyConfiguration, false},
        {"not enrolled", true, std::nullopt, false, false, "linux", kReplyConfiguration, false},
        {"pending", true, Pending(), false, false, "linux", kReplyTemporaryFailure, false},
        {"registered", true, Registered(), false, false, "linux", kReplyOk, false},
        {"registered, no platform", true, Registered(), false, false, "", kReplyConfiguration, false},
        {"registered and blocked by the server", true, Registered(kCode, true), false, false, "linux",
         kReplyNoPermission, true},
        {"blocked pending enrollment", true, [] { auto s = Pending(); s.blocked = true; return s; }(), false,
         false, "linux", kReplyTemporaryFailure, false},
        {"record blocked", true, std::nullopt, true, false, "linux", kReplyNoPermission, true},
        {"marker only", true, std::nullopt, false, true, "linux", kReplyNoPermission, true},
        {"marker without a record", false, std::nullopt, false, true, "linux", kReplyNoPermission, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Set both ways in each row, so a marker from an earlier row cannot leak into this one.
        ASSERT_TRUE(store_->SetBlocked(c.marker));
        // Needed for the row that has no record after one that had. When there is no file, remove
        // just returns false, so the first row passes here too.
        std::filesystem::remove(folder_ / "state.json");
        if (c.configured) Configure(false, c.state, c.recordBlocked);
        // A new controller per row matters because a running one can hold a block in memory that
        // neither the file nor the marker shows any more.
        const Reply reply = Make(c.platform).Status();
        EXPECT_EQ(reply.code, c.code);
        EXPECT_EQ(std::get<bool>(Body(reply).At("access_blocked")), c.accessBlocked);
    }
}

// A record that exists but cannot be read differs from no record at all: no defaults are reported,
// and the body holds the error alone, with none of the status members.
TEST_F(ControllerTest, UnreadableRecordAnswersStorageUnavailable) {
    Controller& controller = Make();
    // Spoiled after the controller is built, so the test also shows that the record is read at the
    // time of the call and not kept from construction.
    SpoilStateFile();
    const Reply status = controller.Status();
    EXPECT_EQ(status.code, kReplyIoError);
    EXPECT_EQ(status.body, R"({"error":"machine_storage_unavailable"})");
    // The input is empty for each action, which "configure" could not accept, yet the storage
    // error is what comes back: the unreadable record outranks a bad input.
    for (const char* action : {"status", "health", "disable", "retry", "configure"}) {
        SCOPED_TRACE(action);
        const Reply reply = controller.Execute(action, "");
        EXPECT_EQ(reply.code, kReplyIoError);
        EXPECT_EQ(reply.body, R"({"error":"machine_storage_unavailable"})");
    }
    // A named reason keeps the one "error" member the status would otherwise hold.
    const Reply named = controller.Result(kReplyNoPermission, "identity_conflict");
    // The code passed to Result stands as well; the failed read does not turn it into
    // kReplyIoError.
    EXPECT_EQ(named.code, kReplyNoPermission);
    EXPECT_EQ(named.body, R"({"error":"identity_conflict"})");
}

// Result builds on the current status: a named error goes in front of the status members, and
// without a name the body is the status unchanged.
TEST_F(ControllerTest, ResultPutsTheErrorInFrontOfTheStatus) {
    Controller& controller = Make();
    const Reply status = controller.Status();
    const Reply result = controller.Result(kReplyUsage, "invalid_password");
    EXPECT_EQ(result.code, kReplyUsage);
    // substr(1) drops the status's opening brace, so a status {"a":1} would be expected as
    // {"error":"invalid_password","a":1}.
    EXPECT_EQ(result.body, R"({"error":"invalid_password",)" + status.body.substr(1));
    EXPECT_EQ(controller.Result(kReplyOk).body, status.body);
}

// Without a record the action's name is not judged, so even "reboot" is told to configure first.
// Once a record exists, the same name is a usage error.
TEST_F(ControllerTest, UnknownActionsAndActionsBeforeConfigurationAreRefused) {
    Controller& controller = Make();
    for (const char* action : {"reboot", "disable", "retry", "enrol", "recover", "diagnose-enrolment", "set-password",
                               "remove-password"}) {
        SCOPED_TRACE(action);
        // The same input goes to each action. "remove-password" takes none and would answer
        // kReplyUsage on a configured machine, so the check for a record has to come before the
        // check of the input.
        const Reply reply = controller.Execute(action, kCode);
        EXPECT_EQ(reply.code, kReplyConfiguration);
        EXPECT_EQ(Error(reply), "configure_or_migrate_first");
    }
    // Written behind the existing controller, which must notice it on the next call.
    Configure();
    EXPECT_EQ(controller.Execute("reboot", "").code, kReplyUsage);
}

// A configure that succeeds still answers kReplyConfiguration, because the machine is not enrolled
// yet. Refusals for identityMode carry the same code, so the named error and the stored record
// tell the two apart.
TEST_F(ControllerTest, Configure) {
    // One JSON member without braces, so that each row can add its own members and close the
    // object, or leave it open for the malformed row.
    const std::string terms = std::string(R"("acceptTermsVersion":")") + std::string(kTerms) + "\"";
    const struct {
        const char* name;
        // Whether a record exists beforehand. Only a fresh machine must say "identityMode":"new";
        // with a stored record the identity is already settled.
        bool stored;
        // In the raw strings \t reaches the parser as a JSON escape. That password decodes to 13
        // bytes, long enough, so the tab alone is what refuses it.
        std::string input;
        std::int32_t code;
        // Empty where the reply must not name an error, even if its code is a refusal.
        std::string error;
        bool written;
    } cases[] = {
        {"fresh with a new identity", false, "{" + terms + R"(,"identityMode":"new"})", kReplyConfiguration, "",
         true},
        {"fresh without identityMode", false, "{" + terms + "}", kReplyConfiguration, "identity_migration_required",
         false},
        {"fresh with another identityMode", false, "{" + terms + R"(,"identityMode":"keep"})", kReplyConfiguration,
         "identity_migration_required", false},
        {"stored record needs no identityMode", true, "{" + terms + R"(,"background":true})", kReplyConfiguration,
         "", true},
        {"other terms", true, R"({"acceptTermsVersion":"2026-10-08.2"})", kReplyUsage, "", false},
        {"no terms", true, R"({"background":true})", kReplyUsage, "", false},
        {"member not allowed", true, "{" + terms + R"(,"blocked":false})", kReplyUsage, "", false},
        {"not an object", true, "[]", kReplyUsage, "", false},
        {"malformed", true, "{" + terms, kReplyUsage, "", false},
        {"background not a boolean", true, "{" + terms + R"(,"background":"yes"})", kReplyUsage, "", false},
        {"unknown uiMode", true, "{" + terms + R"(,"uiMode":"hidden"})", kReplyUsage, "", false},
        {"uiMode background", true, "{" + terms + R"(,"uiMode":"background"})", kReplyConfiguration, "", true},
        {"password of 11 bytes", true, "{" + terms + R"(,"password":"abcdefghijk"})", kReplyUsage,
         "invalid_password", false},
        {"password not a string", true, "{" + terms + R"(,"password":123456789012})", kReplyUsage,
         "invalid_password", false},
        {"password with a tab", true, "{" + terms + R"(,"password":"abcdef\tghijkl"})", kReplyUsage,
         "invalid_password", false},
        {"password of 12 bytes", true, "{" + terms + R"(,"password":"abcdefghijkl"})", kReplyConfiguration, "",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(folder_ / "state.json");
        std::optional<Record> before;
        if (c.stored) before = Configure();
        const Reply reply = Make().Execute("configure", c.input);
        EXPECT_EQ(reply.code, c.code);
        EXPECT_EQ(Error(reply), c.error);
        const auto after = Stored();
        if (!c.written) {
            // A refused configure on a fresh machine must not leave a record behind.
            EXPECT_EQ(after.has_value(), before.has_value());
            if (after && before) {
                // Comparing the encoded text covers the whole record, so a setting applied before
                // a later member was refused would show up here.
                EXPECT_EQ(Encode(*after), Encode(*before));
            }
            continue;
        }
        ASSERT_TRUE(after);
        EXPECT_TRUE(std::get<bool>(Body(reply).At("configured")));
        EXPECT_EQ(after->terms, kTerms);
        if (before) {
            // The remote id is computed from the key, so configuring again with a new key would
            // give the machine another identity.
            EXPECT_EQ(after->key, before->key);
        }
        // Matters most for the fresh row, where the key was generated by this very call.
        EXPECT_TRUE(enrollment::ValidSecret(after->key));
    }
}

TEST_F(ControllerTest, ConfigureOnAFreshMachineStoresTheDefaultsAndTheSettings) {
    // The closing brace is left off on purpose: the text is closed as it is for the first call and
    // gets one more member for the second.
    const std::string input = std::string(R"({"acceptTermsVersion":")") + std::string(kTerms) +
                              R"(","identityMode":"new","background":true,"keepAwake":false,)"
                              R"("password":"correct horse \u00e9")";
    const Reply reply = Make().Execute("configure", input + "}");
    EXPECT_EQ(reply.code, kReplyConfiguration);
    const auto record = Stored();
    ASSERT_TRUE(record);
    EXPECT_TRUE(record->background);
    EXPECT_FALSE(record->keepAwake);
    // The input has no uiMode, so this is the default.
    EXPECT_EQ(record->uiMode, "visible");
    EXPECT_FALSE(record->enrollment);
    // The verifier is the password's, derived with the stored salt.
    const std::string salt = Bytes(record->salt);
    const auto derived = auth::UnattendedAuthManager::DeriveKey(
        "correct horse \xC3\xA9", {reinterpret_cast<const std::uint8_t*>(salt.data()), salt.size()});
    EXPECT_EQ(Hex({reinterpret_cast<const char*>(derived.data()), derived.size()}), record->verifier);

    // The repeated member has the same value as the first one, so the repetition itself is what
    // gets refused.
    const Reply again = controller_->Execute("configure", input + R"(,"identityMode":"new"})");
    EXPECT_EQ(again.code, kReplyUsage);  // a duplicate member is malformed
}

// Migration takes a whole encoded record and decides by its key. The same key answers kReplyOk but
// keeps the stored record, another key is an identity conflict, and only a machine without a
// record takes the new one over. A record that arrives blocked must also create the marker.
TEST_F(ControllerTest, Migrate) {
    const Record mine = Configure(true);
    Record other = mine;
    other.key = Random();
    Record sameKey = mine;
    // Makes this record's text differ from the stored one, so overwriting it would be noticed
    // although the keys match.
    sameKey.background = false;
    Record blocked = other;
    blocked.blocked = true;
    const struct {
        const char* name;
        bool stored;
        std::string input;
        std::int32_t code;
        std::string error;
        std::optional<std::string> result;  // the stored text afterwards
        bool marker;
    } cases[] = {
        {"same key changes nothing", true, Encode(sameKey), kReplyOk, "", Encode(mine), false},
        {"another key", true, Encode(other), kReplyNoPermission, "identity_conflict", Encode(mine), false},
        {"undecodable", true, "{\"schema\":1}", kReplyDataError, "", Encode(mine), false},
        {"fresh", false, Encode(other), kReplyOk, "", Encode(other), false},
        {"fresh and blocked", false, Encode(blocked), kReplyOk, "", Encode(blocked), true},
        {"fresh and undecodable", false, "null", kReplyDataError, "", std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The fresh and blocked row creates the marker, and the row after it expects none.
        ASSERT_TRUE(store_->SetBlocked(false));
        std::filesystem::remove(folder_ / "state.json");
        if (c.stored) {
            ASSERT_TRUE(store_->Write(mine));
        }
        const Reply reply = Make().Execute("migrate", c.input);
        EXPECT_EQ(reply.code, c.code);
        EXPECT_EQ(Error(reply), c.error);
        const auto after = Stored();
        // With no record left, nullopt must equal nullopt, so this also checks that undecodable
        // input creates no file.
        EXPECT_EQ(after ? std::optional(Encode(*after)) : std::nullopt, c.result);
        EXPECT_EQ(MarkerExists(), c.marker);
    }
}

// The answer is kReplyOk for the action itself; Status on this machine, which is not enrolled,
// would give kReplyConfiguration.
TEST_F(ControllerTest, DisableTurnsBackgroundHostingOff) {
    Configure(true);
    const Reply reply = Make().Execute("disable", "");
    EXPECT_EQ(reply.code, kReplyOk);
    EXPECT_FALSE(std::get<bool>(Body(reply).At("background_enabled")));
    // Checked apart from the reply, which could show the change without it having been saved.
    EXPECT_FALSE(Stored()->background);
}

TEST_F(ControllerTest, PasswordActions) {
    const struct {
        const char* name;
        // Terms count as not accepted while the stored text is empty, even though a record exists.
        bool termsAccepted;
        bool background;
        const char* action;
        // The malformed row is 12 bytes, 11 letters and a lone C3, so its length passes and the
        // encoding refuses it. Removing with input "x" is tried with background on and yields
        // kReplyUsage, so the input is checked before the background rule.
        std::string input;
        std::int32_t code;
        std::string error;  // "-" for the body {}
        // For refused rows this is the state from before: set rows start without a password,
        // remove rows with one.
        bool passwordAfter;
    } cases[] = {
        {"set before the terms", false, false, "set-password", "abcdefghijkl", kReplyConfiguration,
         "configure_or_migrate_first", false},
        {"set 11 bytes", true, false, "set-password", "abcdefghijk", kReplyUsage, "invalid_password", false},
        {"set malformed UTF-8", true, false, "set-password", "abcdefghijk\xC3", kReplyUsage, "invalid_password",
         false},
        {"set", true, false, "set-password", "abcdefghijkl", kReplyOk, "-", true},
        {"remove with input", true, true, "remove-password", "x", kReplyUsage, "", true},
        {"remove before the terms", false, false, "remove-password", "", kReplyConfiguration,
         "configure_or_migrate_first", true},
        {"remove with background on", true, true, "remove-password", "", kReplyConfiguration,
         "disable_background_first", true},
        {"remove", true, false, "remove-password", "", kReplyOk, "-", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Record record;
        record.key = Random();
        record.terms = c.termsAccepted ? std::string(kTerms) : std::string();
        record.background = c.background;
        // Compared through string_view because == on two const char pointers would compare
        // addresses, not text.
        if (std::string_view(c.action) == "remove-password") SetPasswordOf(record);
        ASSERT_TRUE(store_->Write(record));
        const Reply reply = Make().Execute(c.action, c.input);
        EXPECT_EQ(reply.code, c.code);
        if (c.error == "-") {
            EXPECT_EQ(reply.body, "{}");
        } else {
            EXPECT_EQ(Error(reply), c.error);
        }
        const auto after = Stored();
        EXPECT_EQ(!after->verifier.empty(), c.passwordAfter);
        // Salt and verifier belong together: both are filled or both are empty, since a verifier
        // cannot be checked without its salt.
        EXPECT_EQ(after->salt.empty(), after->verifier.empty());
    }
}

// The limits count bytes, not characters: six two-byte letters make 12 bytes and pass. The refused
// rows from \x7F on are 12 or 13 bytes long, so their content refuses them and not their length.
// The row with the zero byte gives its length explicitly, as the text would otherwise end at that
// byte.
TEST(ValidPasswordTest, TakesTwelveTo256BytesOfPrintableUtf8) {
    const struct {
        std::string password;
        bool valid;
    } cases[] = {
        {std::string(11, 'a'), false},
        {std::string(12, 'a'), true},
        {std::string(256, 'a'), true},
        {std::string(257, 'a'), false},
        {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", true},
        {"abcdefghijk\x7F", false},
        {std::string("abcdefghijk\0", 12), false},
        {"abcdefghij\xC0\xAF", false},        // overlong
        {"abcdefghi\xED\xA0\x80", false},     // surrogate
        {"abcdefghijk\xE2\x82", false},       // cut off
    };
    for (const auto& c : cases) {
        // Prints control and broken bytes as escapes, so a failing row can be read in the output.
        SCOPED_TRACE(testing::PrintToString(c.password));
        EXPECT_EQ(ValidPassword(c.password), c.valid);
    }
}

TEST_F(ControllerTest, CredentialsCarryTheEffectiveBlockAndDecideKeepAwake) {
    Controller& controller = Make();
    EXPECT_FALSE(controller.Credentials());
    EXPECT_FALSE(controller.WantsIdleSleepPrevention());

    // This record meets all the conditions for keep-awake, and each row of the table below takes
    // away one of them.
    const Record record = Configure(true);
    auto credentials = controller.Credentials();
    ASSERT_TRUE(credentials);
    EXPECT_EQ(Encode(*credentials), Encode(record));
    EXPECT_TRUE(controller.WantsIdleSleepPrevention());

    ASSERT_TRUE(store_->SetBlocked(true));
    credentials = controller.Credentials();
    ASSERT_TRUE(credentials);
    // The block comes from the marker and is put into the returned copy only.
    EXPECT_TRUE(credentials->blocked);
    EXPECT_FALSE(Stored()->blocked);  // the file keeps what it had
    EXPECT_FALSE(controller.WantsIdleSleepPrevention());
    // Taken away again so that the rows below do not run with the marker present.
    ASSERT_TRUE(store_->SetBlocked(false));

    const struct {
        const char* name;
        // A plain function pointer is enough, as none of the lambdas captures anything.
        void (*change)(Record&);
    } unwanted[] = {
        {"keep-awake off", [](Record& r) { r.keepAwake = false; }},
        {"background off", [](Record& r) { r.background = false; }},
        {"terms not accepted", [](Record& r) { r.terms.clear(); }},
        {"no password", [](Record& r) { r.salt.clear(), r.verifier.clear(); }},
        {"recovery pending", [](Record& r) {
             auto state = Pending();
             state.restoreAccessPending = true;
             state.recoveryDeviceId = "device-0";
             state.recoveryCompanyId = "company-0";
             // Computed from the record's own key, so the enrollment names the same identity as
             // the record that holds it.
             state.remoteId = RemoteId(r.key);
             state.identityFingerprint = Fingerprint(r.key);
             r.enrollment = state;
         }},
    };
    for (const auto& c : unwanted) {
        SCOPED_TRACE(c.name);
        // Each row starts from the complete record, so a single change decides the answer.
        Record changed = record;
        c.change(changed);
        ASSERT_TRUE(store_->Write(changed));
        EXPECT_FALSE(controller.WantsIdleSleepPrevention());
    }
}

}  // namespace
}  // namespace vorlyn::machine
