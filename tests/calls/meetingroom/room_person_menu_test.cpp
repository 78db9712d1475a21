// The host's member menu: its items for the member's state, the ban that asks first and answers Cancel to Return,
// and the toolkit's own menu when no other is given.

#include <QAction>
#include <QApplication>
#include <QMenu>

#include <gtest/gtest.h>

#include "platform/ui/testing/scripted_alert_responder.h"
#include "tests/calls/meetingroom/room_fixture.h"

namespace vorlyn::meetingroom::test {
namespace {

using call::ConversationKind;

// Drives the host's member menu from the click to the message that leaves the room. A test adds
// the parties, opens the people panel, clicks a member's menu button and then picks an item by
// title; the delegate's record shows what was sent. In the scripted room the menus are collected
// in a list and the ban question gets a preset answer, while the last test lets the toolkit show
// both. A menu has to be opened before an item is chosen, because choosing reads the latest one
// collected.
class RoomPersonMenuTest : public RoomTest {
protected:
    // The host's people panel over the local host 0 and members 1 and 2.
    void OpenPeople(bool scripted = true) {
        // An unscripted room leaves the menu and the ban question to the toolkit.
        MakeRoom(ConversationKind::Meeting, true, 1200, 800, scripted);
        Click(AtCentre(view_->Layout().peopleButton));
    }

    Sent ClickMenuOf(std::uint16_t who) {
        for (const PersonControl& row : view_->Layout().personControls) {
            if (row.id == who) return Click(AtCentre(row.menuButton));
        }
        // The failure is recorded without stopping the test, so an empty result still has to be
        // returned.
        ADD_FAILURE() << "no row for " << who;
        return {};
    }

    Sent Choose(const std::string& title) {
        // Clearing first means the result holds just what this choice caused. The menu stays in
        // the list, so several items can be chosen from it in turn. A title that matches no item
        // also gives an empty result.
        delegate_.sent.clear();
        for (const PersonMenuItem& item : menus_.back()) {
            if (item.title == title) choose_(item);
        }
        return delegate_.sent;
    }
};

TEST_F(RoomPersonMenuTest, TheItemsFollowTheMembersSharingAndChat) {
    struct Case {
        std::uint16_t presenter;
        bool mayShare;
        bool chatAllowed;
        std::string sharing;
        int sharingAction;
        std::string chat;
        int chatAction;
    };
    // Member 1 counts as sharing when presenting or when allowed to, as the second and third cases
    // show one at a time. In the fourth the host presents, which must not turn member 1's item
    // into "Stop".
    const Case cases[] = {
        {kNobody, false, true, "Allow screen sharing", 1, "Stop them chatting", 6},
        {1, false, true, "Stop their screen sharing", 2, "Stop them chatting", 6},
        {kNobody, true, false, "Stop their screen sharing", 2, "Let them chat", 5},
        {0, false, false, "Allow screen sharing", 1, "Let them chat", 5},
    };
    AddParties(3, 0);
    OpenPeople();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sharing + " / " + c.chat);
        // Each case sets all the states it depends on before the click, since the items are
        // expected to reflect the state at the moment the menu opens.
        state_.SetPresenter(c.presenter);
        state_.SetShareState(1, c.mayShare, false, 0);
        state_.SetChatAllowed(1, c.chatAllowed);
        ClickMenuOf(1);
        const std::vector<PersonMenuItem>& items = menus_.back();
        ASSERT_EQ(items.size(), 5u);
        EXPECT_EQ(items[0].title, c.sharing);
        EXPECT_EQ(items[0].action, c.sharingAction);
        EXPECT_EQ(items[1].title, c.chat);
        EXPECT_EQ(items[1].action, c.chatAction);
        EXPECT_TRUE(items[2].separator);
        EXPECT_EQ(items[3].title, "Remove from meeting");
        EXPECT_EQ(items[3].action, 3);
        EXPECT_EQ(items[4].title, "Ban from this meeting");
        EXPECT_EQ(items[4].action, 4);
        for (std::size_t i = 0; i < items.size(); ++i) {
            // Just the last item carries the ban flag, the mark that sets it apart from the items
            // sent without a question.
            EXPECT_EQ(items[i].ban, i == 4) << i;
            if (!items[i].separator) {
                EXPECT_EQ(items[i].who, 1) << i;
            }
        }
    }
}

TEST_F(RoomPersonMenuTest, OnlyAConfirmedBanIsSent) {
    AddParties(3, 0);
    state_.UpsertParticipant(2, L"", false);
    OpenPeople();

    ClickMenuOf(2);
    // The record gives the action first and the member's id second: action 3 on member 2.
    EXPECT_EQ(Choose("Remove from meeting"), Sent{"moderate 3 2"});
    EXPECT_TRUE(banAsked_.empty()) << "only the ban asks";
    EXPECT_EQ(Choose("Stop them chatting"), Sent{"moderate 6 2"});

    // A refusal must still show that the question was asked, otherwise an item that does nothing
    // at all would pass too.
    banAnswer_ = false;
    EXPECT_EQ(Choose("Ban from this meeting"), Sent{});
    EXPECT_EQ(banAsked_, std::vector<std::string>{"this guest"}) << "a member without a name";
    banAnswer_ = true;
    EXPECT_EQ(Choose("Ban from this meeting"), Sent{"moderate 4 2"});

    ClickMenuOf(1);
    Choose("Ban from this meeting");
    // For a member with a name, the question receives that name.
    EXPECT_EQ(banAsked_.back(), NameOf(L"P1"));
}

TEST_F(RoomPersonMenuTest, NoMenuForTheLocalRowOrOnTheMemberSide) {
    AddParties(3, 0);
    OpenPeople();
    // A copy of the row, so it does not depend on the layout it came from once the click has been
    // handled.
    const PersonControl self = view_->Layout().personControls[0];
    ASSERT_TRUE(self.isSelf);
    EXPECT_TRUE(IsEmpty(self.menuButton));
    // The local row has no button to aim at, so the click goes to the middle of the row itself.
    Click(AtCentre(self.row));
    EXPECT_TRUE(menus_.empty());

    // Sets the room up again as a member sees it, which is why the people panel has to be opened a
    // second time.
    MakeRoom(ConversationKind::Meeting, false);
    Click(AtCentre(view_->Layout().peopleButton));
    EXPECT_TRUE(IsEmpty(view_->Layout().personControls[1].menuButton));
    for (const PersonControl& row : view_->Layout().personControls) Click(AtCentre(row.row));
    EXPECT_TRUE(menus_.empty());
}

// The toolkit's menu and the toolkit's ban question: Return answers "Cancel".
TEST_F(RoomPersonMenuTest, TheToolkitsMenuAsksTheToolkitsQuestion) {
    AddParties(3, 0);
    state_.UpsertParticipant(1, L"", false);
    OpenPeople(false);
    // Has to exist before a ban is triggered, as it answers the alert in place of a person.
    platform::ui::testing::ScriptedAlertResponder alerts;

    ClickMenuOf(1);
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    // Without an active pop-up there is nothing to inspect, so the test is skipped rather than
    // failed.
    if (menu == nullptr) GTEST_SKIP() << "this platform shows no pop-up menu";
    QStringList titles;
    for (QAction* action : menu->actions()) titles << (action->isSeparator() ? "-" : action->text());
    EXPECT_EQ(titles.join("|").toStdString(),
              "Allow screen sharing|Stop them chatting|-|Remove from meeting|Ban from this meeting");
    // Triggers the action directly instead of clicking it. That leaves the pop-up open, so the
    // same menu serves all three choices below.
    const auto trigger = [&](const QString& title) {
        delegate_.sent.clear();
        for (QAction* action : menu->actions()) {
            if (action->text() == title) action->trigger();
        }
        return delegate_.sent;
    };

    // The answer is given ahead of the trigger because the question comes up while the action
    // runs. 1 is the position of "Cancel" among the buttons and 0 that of "Ban".
    alerts.Press(1);
    EXPECT_EQ(trigger("Ban from this meeting"), Sent{});
    ASSERT_EQ(alerts.Answered().size(), 1u);
    const platform::ui::AlertSpec& asked = alerts.Answered()[0];
    EXPECT_EQ(asked.message, "Ban this guest?");
    EXPECT_EQ(asked.informativeText, "They are removed now and cannot rejoin until you start a new meeting.");
    EXPECT_EQ(asked.buttons, (std::vector<std::string>{"Ban", "Cancel"}));
    EXPECT_EQ(asked.defaultButton, 1u) << "Return answers Cancel";

    alerts.Press(0);
    EXPECT_EQ(trigger("Ban from this meeting"), Sent{"moderate 4 1"});
    EXPECT_EQ(trigger("Remove from meeting"), Sent{"moderate 3 1"});
    // Still two questions after three choices: removing a member asks nothing.
    EXPECT_EQ(alerts.Answered().size(), 2u);
    menu->close();
}

}  // namespace
}  // namespace vorlyn::meetingroom::test
