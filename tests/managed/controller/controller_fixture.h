/*
 * Tests derive from ControllerTest, usually write a starting record with Configure and then call
 * Make. The controller reads its time from now_, hands exchanges to exchange_ and gets response_
 * from its transport, while facts_, exchanged_ and calls_ log what it passed in. The lambdas
 * capture the fixture, so these members can still be changed after Make. Results are checked
 * through replies, the logs and Stored().
 */
#pragma once

// A fresh machine store in a root-owned folder under /run and a controller over it whose clock, exchange
// and transport the test drives.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/json.h"
#include "managed/controller/controller.h"
#include "managed/enrollment/state.h"

namespace vorlyn::machine {

// The default code of Pending and Registered; the second one differs so that a test can change
// codes.
inline const std::string kCode(64, 'c');
inline const std::string kOtherCode(64, 'd');

class ControllerTest : public ::testing::Test {
protected:
    struct TransportCall {
        bool enrol = false;
        std::string token;
        std::string body;
    };

    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "the machine store needs root-owned folders: run the test as root";
        // mkdtemp writes the final name into this array, so it cannot be a string literal.
        char pattern[] = "/run/vorlyn-controller-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        // Set only once the folder exists, so TearDown can tell whether there is anything to
        // remove.
        root_ = pattern;
        folder_ = root_ / "Managed";
        store_ = std::make_unique<Store>(folder_, 0);
        ASSERT_TRUE(store_->Ready());
    }

    void TearDown() override {
        // The controller is built on a reference to the store, so it goes first, and the files go
        // last.
        controller_.reset();
        store_.reset();
        if (!root_.empty()) std::filesystem::remove_all(root_);
    }

    // A second call replaces the controller over the same store, much like a restart, and leaves
    // the earlier reference dangling.
    Controller& Make(std::string platform = "linux", bool confirmed = true) {
        ControllerSeams seams;
        seams.steadyMilliseconds = [this] { return now_; };
        seams.exchange = [this](enrollment::State& state, const enrollment::Facts& facts,
                                const enrollment::Transport& transport, const enrollment::Save& save) {
            facts_.push_back(facts);
            // Copied before exchange_ can alter it, so the log shows the state as the controller
            // handed it in.
            exchanged_.push_back(state);
            // Without a function set by the test, exchanges end as Unavailable.
            return exchange_ ? exchange_(state, transport, save) : enrollment::Outcome::Unavailable;
        };
        auto transport = [this](bool enrol, const std::string& token, const std::string& body) {
            calls_.push_back({enrol, token, body});
            return response_;
        };
        controller_ = std::make_unique<Controller>(*store_, std::move(platform), transport, confirmed, seams);
        return *controller_;
    }

    // A configured record (terms accepted) with a fresh key, written to the store.
    Record Configure(bool background = false, std::optional<enrollment::State> state = std::nullopt,
                     bool blocked = false) {
        // `blocked` here is the record's own flag, separate from the one inside the enrollment
        // state.
        Record record;
        record.key = Random();
        record.terms = kTerms;
        record.background = background;
        record.blocked = blocked;
        if (background) SetPasswordOf(record);
        if (state) {
            // Both values derive from the new key, so the state belongs to this record whatever
            // the caller passed.
            state->remoteId = RemoteId(record.key);
            state->identityFingerprint = Fingerprint(record.key);
            record.enrollment = state;
        }
        EXPECT_TRUE(store_->Write(record));
        return record;
    }

    // The verifier is random rather than computed from the salt, so no known password matches it.
    static void SetPasswordOf(Record& record) {
        record.salt = Random();
        record.verifier = Random();
    }

    // A pending enrollment for `code`; Configure fills in the identity of the key.
    static enrollment::State Pending(const std::string& code = kCode) {
        enrollment::State state;
        state.installationId = Random();
        state.hostToken = Random();
        state.deploymentCode = code;
        // The hash outlives the code: Register clears the code but keeps this.
        state.deploymentCodeHash = enrollment::CodeHash(code);
        return state;
    }

    static enrollment::State Registered(const std::string& code = kCode, bool blocked = false) {
        enrollment::State state = Pending(code);
        Register(state, "device-1");
        state.blocked = blocked;
        return state;
    }

    // Changes the state in place, so an exchange_ function can call it to play a successful
    // enrollment.
    static void Register(enrollment::State& state, const std::string& deviceId) {
        state.deploymentCode.clear();
        state.deviceId = deviceId;
        state.companyId = "company-1";
        state.customerId = "customer-1";
    }

    std::optional<Record> Stored() {
        std::optional<Record> record;
        // A failed read marks the test as failed, so an empty result is not silently taken for a
        // missing record.
        EXPECT_TRUE(store_->Read(record));
        return record;
    }

    // Looks at the folder directly, so it works even when "state.json" cannot be read.
    bool MarkerExists() const { return std::filesystem::exists(folder_ / "access-blocked"); }

    static json::Json Body(const Reply& reply) {
        return json::Reader{.data = reply.body.data(), .size = reply.body.size()}.Read();
    }

    // Gives an empty string when the reply has no "error" member. A body that is not an object, or
    // an error that is not a string, throws and fails the test.
    static std::string Error(const Reply& reply) {
        const auto body = Body(reply);
        const auto& members = std::get<json::Object>(body);
        const auto error = members.find("error");
        return error == members.end() ? std::string() : std::get<std::string>(error->second);
    }

    // Replaces "state.json" with a text the store refuses to read.
    void SpoilStateFile() {
        // The object is never closed. The temporary stream closes at the end of the statement, so
        // the text is on file before the mode is set.
        std::ofstream(folder_ / "state.json", std::ios::trunc) << "{\"schema\":1";
        // Owner-only access leaves the broken text, not the mode, as the reason for refusal.
        std::filesystem::permissions(folder_ / "state.json", std::filesystem::perms::owner_read |
                                                                 std::filesystem::perms::owner_write);
    }

    std::filesystem::path root_;
    std::filesystem::path folder_;
    std::unique_ptr<Store> store_;
    std::unique_ptr<Controller> controller_;
    // Stands still until a test moves it.
    std::int64_t now_ = 1'000'000;
    std::function<enrollment::Outcome(enrollment::State&, const enrollment::Transport&, const enrollment::Save&)>
        exchange_;
    enrollment::Response response_{.status = 200, .body = "{}"};
    std::vector<enrollment::Facts> facts_;
    std::vector<enrollment::State> exchanged_;
    std::vector<TransportCall> calls_;
};

}  // namespace vorlyn::machine
