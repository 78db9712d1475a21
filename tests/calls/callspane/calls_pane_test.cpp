// What the pane does with typing, pasting, the keypad, its buttons and its contacts, in a window on Qt's offscreen
// platform.
#include <QApplication>
#include <QClipboard>
#include <QTest>

#include <gtest/gtest.h>

#include "calls/callspane/keypad.h"
#include "tests/calls/callspane/pane_fixture.h"

namespace vorlyn::callspane::test {
namespace {

using CallsPaneTest = PaneFixture;
using Call = std::pair<std::string, bool>;

// The keys go through the real field as key events, and the pane rewrites the text after each
// edit. Blanks appear only while there are exactly nine digits.
TEST_F(CallsPaneTest, TypingGroupsTheNinthDigitAndEnablesCallingUntilADigitGoes) {
    Type("123");
    EXPECT_EQ(pane_->IdField().Text(), "123");
    EXPECT_FALSE(pane_->Voice().IsEnabled());

    Type("456789");
    EXPECT_EQ(pane_->IdField().Text(), "123 456 789");
    EXPECT_EQ(pane_->Digits(), "123456789");
    EXPECT_TRUE(pane_->Voice().IsEnabled());
    EXPECT_TRUE(pane_->Video().IsEnabled());

    Type("0");  // a tenth digit
    EXPECT_EQ(pane_->IdField().Text(), "123 456 789");

    // Removing the 9 leaves \"123 456 78\"; with eight digits the blanks go too and both call
    // buttons are disabled again.
    QTest::keyClick(pane_->IdField().native(), Qt::Key_Backspace);
    EXPECT_EQ(pane_->IdField().Text(), "12345678");
    EXPECT_FALSE(pane_->Voice().IsEnabled());
    EXPECT_FALSE(pane_->Video().IsEnabled());
}

TEST_F(CallsPaneTest, ALetterTypedBetweenDigitsGoesAndTheCaretStaysAfterTheSameDigit) {
    Type("1234");
    pane_->IdField().SetCursorPosition(2);
    // The field briefly holds \"12x34\" with the caret at 3. Two digits stand before the caret, so
    // after the letter is dropped it returns to 2.
    Type("x");
    EXPECT_EQ(pane_->IdField().Text(), "1234");
    EXPECT_EQ(pane_->IdField().CursorPosition(), 2u);
    // Type leaves a focused field alone, so the 9 lands at the caret and not at the end.
    Type("9");
    EXPECT_EQ(pane_->IdField().Text(), "12934");
}

TEST_F(CallsPaneTest, EditingInsideAGroupedIdKeepsTheCaretAtItsDigit) {
    Type("123456789");
    pane_->IdField().SetCursorPosition(6);  // "123 45|6 789"
    // Leaves \"123 46 789\" with the caret at 5. Four digits precede it, so in the ungrouped text
    // it stands at 4.
    QTest::keyClick(pane_->IdField().native(), Qt::Key_Backspace);
    EXPECT_EQ(pane_->IdField().Text(), "12346789");
    EXPECT_EQ(pane_->IdField().CursorPosition(), 4u);
    // Nine digits again, so the blanks return: the caret follows the fifth digit, and the one
    // blank before it makes that position 6.
    Type("5");
    EXPECT_EQ(pane_->IdField().Text(), "123 456 789");
    EXPECT_EQ(pane_->IdField().CursorPosition(), 6u);
}

TEST_F(CallsPaneTest, PastingTwelveDigitsKeepsTheFirstNineGrouped) {
    // The digits of the +49 prefix count like any others, so the first nine of the fourteen are
    // 491234567.
    QApplication::clipboard()->setText("+49 1234-5678-9012");
    // Types nothing; it only gives the field the focus that the paste shortcut needs.
    Type("");
    QTest::keySequence(pane_->IdField().native(), QKeySequence::Paste);
    EXPECT_EQ(pane_->IdField().Text(), "491 234 567");
    EXPECT_EQ(pane_->IdField().CursorPosition(), 11u);
    EXPECT_TRUE(pane_->Voice().IsEnabled());
}

TEST_F(CallsPaneTest, KeypadKeysShowTheirDigitLettersOrSymbol) {
    // Empty letters and absent letters are different: key 1 is a digit key with no letters, while
    // the symbol keys have no letters value at all. Where there are letters, the label is the
    // digit, two spaces and the letters.
    const struct {
        int tag;
        const char* title;
        std::optional<std::string> letters;
        const char* symbol;
        const char* label;
    } cases[] = {
        {0, "1", "", "", "1"},
        {1, "2", "ABC", "", "2  ABC"},
        {6, "7", "PQRS", "", "7  PQRS"},
        {kTagContactsKey, "", std::nullopt, "person", "Contacts"},
        {kTagZeroKey, "0", "+", "", "0  +"},
        {kTagEraseKey, "", std::nullopt, "delete.left", "\u232B"},
    };
    for (const auto& c : cases) {
        // A key's tag is also its index, which the first check confirms.
        const VyCallAction& key = pane_->Key(static_cast<std::size_t>(c.tag));
        EXPECT_EQ(key.Tag(), c.tag);
        EXPECT_EQ(key.Title(), c.title) << c.tag;
        EXPECT_EQ(key.KeyLetters(), c.letters) << c.tag;
        EXPECT_EQ(key.Symbol(), c.symbol) << c.tag;
        EXPECT_EQ(key.AccessibilityLabel(), c.label) << c.tag;
    }
    EXPECT_EQ(pane_->Voice().KeyLetters(), std::nullopt);
}

TEST_F(CallsPaneTest, KeypadAddsDigitsUpToNineAndErasesTheLast) {
    // Tags 0 to 8 stand for the digits 1 to 9, one less than the digit; zero has a tag of its own.
    PressKeys({0, 1, 2, 3, 4, 5, 6, 7, 8});
    EXPECT_EQ(pane_->IdField().Text(), "123 456 789");
    EXPECT_TRUE(pane_->Voice().IsEnabled());
    Press(kTagZeroKey);
    EXPECT_EQ(pane_->Digits(), "123456789");

    Press(kTagEraseKey);
    EXPECT_EQ(pane_->IdField().Text(), "12345678");
    EXPECT_FALSE(pane_->Voice().IsEnabled());
    // The zero makes nine digits, the first erase takes it away again and the second removes the
    // 8.
    PressKeys({kTagZeroKey, kTagEraseKey, kTagEraseKey});
    EXPECT_EQ(pane_->IdField().Text(), "1234567");
    // Seven digits are left for eight presses, so erasing an empty field must do nothing.
    for (int i = 0; i < 8; ++i) Press(kTagEraseKey);  // the last press finds the field empty
    EXPECT_EQ(pane_->IdField().Text(), "");
}

TEST_F(CallsPaneTest, ClickingAKeyAddsItsDigitAndLeavesTheFieldEditing) {
    Type("12");
    // A real mouse click, unlike Press, which calls the pane's handler directly and so could not
    // show whether a key takes the focus from the field. Index 4 is the digit 5.
    QTest::mouseClick(pane_->Key(4).native(), Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(pane_->IdField().Text(), "125");
    EXPECT_TRUE(pane_->IdField().IsFirstResponder());
    Type("3");
    EXPECT_EQ(pane_->IdField().Text(), "1253");
}

TEST_F(CallsPaneTest, CallVideoAndReturnStartCallsToTheTypedId) {
    Type("12345678");
    QTest::keyClick(pane_->IdField().native(), Qt::Key_Return);  // Call is disabled
    // Press bypasses the button's disabled state, so the pane itself has to refuse an ID of eight
    // digits.
    Press(kTagCall);
    EXPECT_TRUE(calls_.empty());

    Type("9");
    Press(kTagCall);
    Press(kTagVideo);
    // Return acts like the voice button, hence the false in the third recorded call.
    QTest::keyClick(pane_->IdField().native(), Qt::Key_Return);
    EXPECT_EQ(calls_, (std::vector<Call>{{"123456789", false}, {"123456789", true}, {"123456789", false}}));
}

TEST_F(CallsPaneTest, ContactButtonsCallTheirContactAndAGoneContactNothing) {
    pane_->SetContacts({Contact("111222333", "Ann Baker"), Contact("444555666", "Bo")});
    // Each contact owns two consecutive tags, voice then video, so offset 3 is the second
    // contact's video button.
    Press(kTagFirstContact);
    Press(kTagFirstContact + 3);
    // Offset 4 would be a third contact's voice button. It is built by hand because the pane has
    // no such button to find.
    VyCallAction stale("Call", kTagFirstContact + 4);
    pane_->Pressed(stale);
    EXPECT_EQ(calls_, (std::vector<Call>{{"111222333", false}, {"444555666", true}}));
}

// Every button is found by its own tag, a contact's only while the contact is listed; a tag without a button finds
// nothing.
TEST_F(CallsPaneTest, ButtonsAreFoundByTheirTag) {
    pane_->SetContacts({Contact("111222333", "Ann Baker")});
    // Covers both ends of the digit keys, the special keys, the action buttons, the tabs and both
    // buttons of the contact.
    for (const int tag : {0, 8, kTagContactsKey, kTagZeroKey, kTagEraseKey, kTagCall, kTagVideo, kTagResume,
                          kTagKeypadTab, kTagContactsTab, kTagFirstContact, kTagFirstContact + 1}) {
        const VyCallAction* button = pane_->ButtonWithTag(tag);
        ASSERT_NE(button, nullptr) << tag;
        EXPECT_EQ(button->Tag(), tag);
    }
    // kKeyCount is the first number past the keypad, and offset 2 would belong to a second
    // contact.
    for (const int tag : {-1, kKeyCount, 99, kTagFirstContact + 2}) {
        EXPECT_EQ(pane_->ButtonWithTag(tag), nullptr) << tag;
    }
    pane_->SetContacts({});
    EXPECT_EQ(pane_->ButtonWithTag(kTagFirstContact), nullptr);
}

TEST_F(CallsPaneTest, BlockedCallingStartsNothingAndOffersTheWayBack) {
    pane_->SetContacts({Contact("111222333", "Ann Baker")});
    Type("123456789");
    // The cases run in turn on one pane. Each sets both flags anew, but a removed startCall stays
    // removed, so the case without it has to come last.
    const struct {
        const char* name;
        bool available;
        bool conversationActive;
        bool withStartCall;
    } cases[] = {
        {"a conversation runs", true, true, true},
        {"calling is unavailable", false, false, true},
        {"nobody takes the call", true, false, false},
    };
    for (const auto& c : cases) {
        pane_->SetAvailable(c.available);
        pane_->SetConversationActive(c.conversationActive);
        if (!c.withStartCall) pane_->startCall = nullptr;
        // A missing handler does not disable the buttons. In the last case they stay enabled, and
        // pressing them must not invoke the empty std::function, which would throw.
        const bool open = c.available && !c.conversationActive;
        EXPECT_EQ(pane_->Voice().IsEnabled(), open) << c.name;
        EXPECT_EQ(pane_->Video().IsEnabled(), open) << c.name;
        EXPECT_EQ(pane_->ContactButtons()[0]->IsEnabled(), open) << c.name;
        EXPECT_EQ(pane_->Resume().IsHidden(), !c.conversationActive) << c.name;
        // Pressing goes straight to the handler, so this tests the pane's own check and not just
        // the disabled buttons.
        PressKeys({kTagCall, kTagVideo, kTagFirstContact, kTagFirstContact + 1});
        EXPECT_TRUE(calls_.empty()) << c.name;
    }

    pane_->SetAvailable(true);
    pane_->SetConversationActive(true);
    Press(kTagResume);
    EXPECT_EQ(resumes_, 1);
    // Without a handler the press is ignored, so the count stays at 1.
    pane_->resumeCall = nullptr;
    Press(kTagResume);
    EXPECT_EQ(resumes_, 1);
}

TEST_F(CallsPaneTest, OnlyContactsWithNineAsciiDigitsAreListedInTheirOrder) {
    // The blank and letter entries are nine characters long, so length alone would let them
    // through. The Arabic-Indic entry has nine digits, but they are not ASCII and take two bytes
    // each.
    pane_->SetContacts({
        Contact("987654321", "Zed"),
        Contact("host.example.com", "Server"),
        Contact("12345678", "Short"),
        Contact("1234567890", "Long"),
        Contact("12345678x", "Letter"),
        Contact(" 12345678", "Blank"),
        Contact("\xD9\xA1\xD9\xA2\xD9\xA3\xD9\xA4\xD9\xA5\xD9\xA6\xD9\xA7\xD9\xA8\xD9\xA9", "Arabic-Indic"),
        Contact("123456789", "Ann"),
    });
    ASSERT_EQ(pane_->Contacts().size(), 2u);
    // Zed stays ahead of Ann: the list keeps the order it was given and is not sorted by name or
    // ID.
    EXPECT_EQ(pane_->Contacts()[0].alias, "Zed");
    EXPECT_EQ(pane_->Contacts()[1].alias, "Ann");
    const auto& buttons = pane_->ContactButtons();
    ASSERT_EQ(buttons.size(), 4u);
    // Contact i has the tags 200 + 2 * i and one more, so the second contact gets 202 and 203.
    EXPECT_EQ(buttons[2]->Tag(), 202);
    EXPECT_EQ(buttons[2]->Title(), "Call");
    EXPECT_EQ(buttons[3]->Tag(), 203);
    EXPECT_EQ(buttons[3]->Title(), "");
    // The video button has no title, so this label is what names it to assistive tools.
    EXPECT_EQ(buttons[3]->AccessibilityLabel(), "Video call saved contact");

    pane_->SetContacts({});
    EXPECT_TRUE(pane_->ContactButtons().empty());
    // An empty card is still one row of 86 high.
    EXPECT_DOUBLE_EQ(pane_->ContactsCard().Height(), 86);
}

TEST_F(CallsPaneTest, RefreshReadsTheAddressBook) {
    AddressBook& book = AddressBook::Instance();
    ASSERT_TRUE(book.Save("555666777", "Cleo", ""));
    // This entry is saved in the book but is no nine-digit ID, so the pane must leave it out.
    ASSERT_TRUE(book.Save("cleo.example.com", "Cleo's server", ""));
    pane_->Refresh();
    ASSERT_EQ(pane_->Contacts().size(), 1u);
    EXPECT_EQ(pane_->Contacts()[0].deviceId, "555666777");
    // The book is a single instance shared by the whole process, so its entries would otherwise
    // still be there for later tests.
    ASSERT_TRUE(book.Clear());
}

TEST_F(CallsPaneTest, NarrowPaneShowsOneCardAtATimeAndKeepsItsPageWhenWidened) {
    pane_->SetContacts({Contact("111222333", "Ann Baker")});
    // The first and last keys stand in for the whole keypad.
    const auto dialShown = [this] {
        return !pane_->IdField().IsHidden() && !pane_->Voice().IsHidden() && !pane_->Video().IsHidden() &&
               !pane_->Key(0).IsHidden() && !pane_->Key(11).IsHidden();
    };
    const auto contactsShown = [this] {
        return !pane_->ContactButtons()[0]->IsHidden() && !pane_->ContactButtons()[1]->IsHidden();
    };
    // 759 is the widest narrow pane and 760, used below, the narrowest wide one.
    pane_->FitWidth(759, 600);
    EXPECT_TRUE(dialShown());
    EXPECT_FALSE(contactsShown());
    EXPECT_FALSE(pane_->KeypadTab().IsHidden());
    EXPECT_EQ(pane_->KeypadTab().CallStyle(), VyCallAction::kPrimary);
    EXPECT_EQ(pane_->ContactsTab().CallStyle(), VyCallAction::kSecondary);
    EXPECT_EQ(pane_->Frame().width, 759);
    // The content needs only 586 here, so the requested height of 600 wins.
    EXPECT_EQ(pane_->Frame().height, 600);

    Press(kTagContactsTab);
    EXPECT_TRUE(pane_->ContactsPage());
    EXPECT_TRUE(pane_->IdField().IsHidden() && pane_->Voice().IsHidden() && pane_->Video().IsHidden() &&
                pane_->Key(5).IsHidden());
    EXPECT_TRUE(contactsShown());
    EXPECT_EQ(pane_->KeypadTab().CallStyle(), VyCallAction::kSecondary);
    EXPECT_EQ(pane_->ContactsTab().CallStyle(), VyCallAction::kPrimary);

    Press(kTagKeypadTab);
    EXPECT_TRUE(dialShown());
    EXPECT_FALSE(contactsShown());
    // The keypad's contacts key opens the same page as the tab.
    Press(kTagContactsKey);
    EXPECT_TRUE(pane_->ContactsPage());

    pane_->FitWidth(760, 600);
    EXPECT_TRUE(dialShown());
    EXPECT_TRUE(contactsShown());
    EXPECT_TRUE(pane_->KeypadTab().IsHidden());
    EXPECT_TRUE(pane_->ContactsTab().IsHidden());
    // Widening showed both cards without forgetting the chosen page, so narrowing again returns to
    // the contacts and not to the keypad.
    pane_->FitWidth(500, 600);
    EXPECT_TRUE(pane_->ContactsPage());
    EXPECT_TRUE(contactsShown());
}

}  // namespace
}  // namespace vorlyn::callspane::test
