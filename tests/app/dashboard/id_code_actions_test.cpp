// Copying this machine's ID and the access code, the brief copied marks, and a new access code.

#include "app/dashboard/id_code_actions.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "app/dashboard/application_settings_services.h"
#include "net/unattended_password_store.h"
#include "platform/clipboard.h"
#include "platform/main_queue.h"

namespace vorlyn::app {
namespace {

using namespace std::chrono_literals;

// A clipboard holding one text; it can be told to refuse writes.
class FakeClipboard final : public platform::Clipboard {
public:
    // Starts as a non-empty text so that a refused write, which leaves it alone, can be told from
    // a write of empty text, which a device ID that is no text leads to.
    std::optional<std::string> text = "earlier contents";
    bool refuse = false;
    int writes = 0;

    // The count follows successful text writes, since WriteText returns before raising `writes`
    // when it refuses.
    std::int64_t ChangeCount() override { return writes; }
    std::vector<std::filesystem::path> FilePaths() override { return {}; }
    std::optional<platform::ClipboardImage> Image(std::uint64_t) override { return std::nullopt; }
    std::optional<std::string> Text() override { return text; }
    bool WriteText(std::string_view utf8) override {
        if (refuse) return false;
        ++writes;
        text = std::string(utf8);
        return true;
    }
    bool WriteImage(const platform::ClipboardImage&) override { return false; }
    bool WriteFiles(std::span<const std::filesystem::path>) override { return false; }
};

class IdAndCodeActionsTest : public ::testing::Test {
protected:
    // The ID is captured by value because the callback outlives this parameter. The other two
    // callbacks write into the fixture, so the returned actions must not be used after it. An
    // omitted `code` leaves the access code source at its defaults, which is enough for tests that
    // touch the ID alone.
    IdAndCodeActions Make(std::string deviceId, AccessCodeSource code = {}) {
        return IdAndCodeActions(
            DashboardSurface{.setStatusLine = [this](std::string_view text) { status_.emplace_back(text); },
                             .redraw = [this] { ++redraws_; }},
            clipboard_, queue_, [deviceId] { return deviceId; }, std::move(code));
    }

    // Runs the queue until a block has run (at most a few seconds); false when none did.
    bool RunNextReset() {
        // Waits in slices of 20 ms and returns after the first slice in which something ran, so a
        // caller can look at the state before a later block is due. The deadline of 10 s bounds
        // the wait when nothing was queued.
        for (auto deadline = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < deadline;) {
            if (queue_.RunFor(20ms) > 0) return true;
        }
        return false;
    }

    FakeClipboard clipboard_;
    platform::MainQueue queue_;
    std::vector<std::string> status_;
    int redraws_ = 0;
};

TEST_F(IdAndCodeActionsTest, CopyIdPutsThePlainDigitsOnTheClipboardAndMarksThemBriefly) {
    IdAndCodeActions actions = Make("123456789");
    actions.OnCopyId();
    EXPECT_EQ(clipboard_.text, "123456789");
    EXPECT_EQ(status_, (std::vector<std::string>{"Device ID copied to the clipboard."}));
    EXPECT_TRUE(actions.IdCopiedRecently());
    EXPECT_FALSE(actions.AccessCodeCopiedRecently());
    // How many redraws a copy asks for is left open, at least one, so the count is kept here and
    // the reset is then checked to add exactly one.
    const int redrawsAfterCopy = redraws_;
    EXPECT_GE(redrawsAfterCopy, 1);

    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(RunNextReset());
    // The clock starts after the copy, so the measured time is slightly shorter than the mark's
    // life. Being a lower bound, the check cannot fail because the machine is slow.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 1400ms);
    EXPECT_FALSE(actions.IdCopiedRecently());
    EXPECT_EQ(redraws_, redrawsAfterCopy + 1);
}

TEST_F(IdAndCodeActionsTest, TheEarliestCopysResetClearsTheMark) {
    IdAndCodeActions actions = Make("123456789");
    actions.OnCopyId();
    // Sets the two resets about 300 ms apart. That is much longer than one 20 ms slice of
    // RunNextReset, so the first wait ends between them with the second still queued.
    queue_.RunFor(300ms);
    actions.OnCopyId();
    ASSERT_TRUE(RunNextReset());
    EXPECT_FALSE(actions.IdCopiedRecently());
    EXPECT_TRUE(queue_.TimeToNextBlock().has_value());  // the second copy's reset is still to come
    ASSERT_TRUE(RunNextReset());
    EXPECT_FALSE(actions.IdCopiedRecently());
}

TEST_F(IdAndCodeActionsTest, AnIdThatIsNoTextIsCopiedAsEmptyText) {
    // The byte 0xff cannot occur in UTF-8, so this ID is not valid text although it begins with
    // two digits.
    IdAndCodeActions actions = Make("12\xff");
    actions.OnCopyId();
    EXPECT_EQ(clipboard_.text, "");
}

TEST_F(IdAndCodeActionsTest, ARefusedWriteIsNotReportedAsACopy) {
    clipboard_.refuse = true;
    IdAndCodeActions actions = Make("123456789");
    actions.OnCopyId();
    EXPECT_EQ(clipboard_.text, "earlier contents");
    EXPECT_FALSE(actions.IdCopiedRecently());
    EXPECT_EQ(status_, (std::vector<std::string>{"The clipboard could not be written."}));
    // Without a mark there is nothing to clear, so a failed copy must not queue a reset either.
    EXPECT_FALSE(queue_.TimeToNextBlock().has_value());
}

TEST_F(IdAndCodeActionsTest, AccessCodeIsCopiedAndANewOneReplacesIt) {
    // The code comes from sessionauth's shared state and is not known beforehand, so the expected
    // texts are read back from there after the action.
    IdAndCodeActions actions = Make("123456789", ApplicationAccessCode());
    actions.OnCopyAccessCode();
    const std::string first = sessionauth::GetTemporaryAccessCode();
    EXPECT_EQ(clipboard_.text, first);
    EXPECT_EQ(first.size(), 6u);
    EXPECT_TRUE(actions.AccessCodeCopiedRecently());
    EXPECT_FALSE(actions.IdCopiedRecently());

    actions.OnRefreshAccessCode();
    EXPECT_EQ(status_.back(), "New access code generated.");
    EXPECT_TRUE(actions.AccessCodeCopiedRecently());  // a new code leaves the mark alone
    const std::string second = sessionauth::GetTemporaryAccessCode();
    // A fresh code may happen to equal the old one, in which case the old text rightly still
    // verifies. The check is made when they differ.
    if (second != first) {
        EXPECT_FALSE(sessionauth::VerifyTemporaryAccessCode(first));
    }
    actions.OnCopyAccessCode();
    EXPECT_EQ(clipboard_.text, sessionauth::GetTemporaryAccessCode());
    EXPECT_EQ(status_, (std::vector<std::string>{"Access code copied to the clipboard.", "New access code generated.",
                                                 "Access code copied to the clipboard."}));
}

TEST_F(IdAndCodeActionsTest, AResetDueAfterTheActionsAreGoneDoesNothing) {
    {
        // The inner scope destroys the actions while their reset is still queued; the queue
        // belongs to the fixture and lives on. RunNextReset must then succeed, which shows that
        // the block did run and that the unchanged redraw count is not due to it still waiting.
        IdAndCodeActions actions = Make("123456789");
        actions.OnCopyId();
    }
    const int redraws = redraws_;
    ASSERT_TRUE(RunNextReset());
    EXPECT_EQ(redraws_, redraws);
}

}  // namespace
}  // namespace vorlyn::app
