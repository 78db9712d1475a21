// What a person reads in the main window names this computer and its system, never another desktop system, its
// maker or its hardware: every pane (and each settings category) is drawn offscreen and its drawn texts and the texts
// of its native controls are checked.
#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTabBar>
#include <QWidget>

#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>
#include <string_view>

#include "app/rootview/vorlyn_root_view.h"
#include "platform/ui/draw/text.h"
#include "tests/app/rootview/private_home.h"
#include "tests/app/rootview/recording_owner.h"
#include "tests/platform/ui/offscreen_ui.h"

namespace vorlyn::app {
namespace {

// "Mac" as a word, "macOS" or "Apple" anywhere.
bool NamesAnotherSystem(std::string_view text) {
    if (text.find("macOS") != std::string_view::npos || text.find("Apple") != std::string_view::npos) return true;
    const auto wordCharacter = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; };
    for (std::size_t at = text.find("Mac"); at != std::string_view::npos; at = text.find("Mac", at + 1)) {
        const std::size_t end = at + 3;
        if ((at == 0 || !wordCharacter(text[at - 1])) && (end == text.size() || !wordCharacter(text[end]))) return true;
    }
    return false;
}

// The texts of the native controls the root view holds, shown or not.
void AddNativeTexts(const QWidget& root, std::set<std::string>& texts) {
    const auto add = [&texts](const QString& text) {
        if (!text.isEmpty()) texts.insert(text.toStdString());
    };
    for (const QWidget* widget : root.findChildren<QWidget*>()) {
        add(widget->toolTip());
        if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) add(button->text());
        if (const auto* label = qobject_cast<const QLabel*>(widget)) add(label->text());
        if (const auto* field = qobject_cast<const QLineEdit*>(widget)) add(field->placeholderText());
        if (const auto* tabs = qobject_cast<const QTabBar*>(widget)) {
            for (int i = 0; i < tabs->count(); ++i) add(tabs->tabText(i));
        }
        if (const auto* combo = qobject_cast<const QComboBox*>(widget)) {
            for (int i = 0; i < combo->count(); ++i) add(combo->itemText(i));
        }
    }
}

TEST(NoOtherSystemWordsTest, NoPaneOfTheMainWindowNamesAnotherDesktopSystem) {
    platform::ui::test::StartOffscreenUi();
    test::RecordingOwner owner;
    VorlYNRootView root(nullptr);
    root.SetFrame({0, 0, 1080, 720});
    root.SetOwner(&owner);
    root.SetDeviceId("620481950");

    std::set<std::string> texts;
    platform::ui::SetDrawnTextObserver([&texts](std::string_view text) { texts.emplace(text); });
    const auto draw = [&root] {
        root.Relayout();
        root.native()->grab();
    };
    for (int pane = int(ui::Pane::Remote); pane <= int(ui::Pane::Company); ++pane) {
        root.State().pane = ui::Pane(pane);
        draw();
    }
    root.State().pane = ui::Pane::Settings;
    for (int category = 0; category < 4; ++category) {
        root.SetSettingsCategory(category);
        draw();
    }
    platform::ui::SetDrawnTextObserver({});
    AddNativeTexts(*root.native(), texts);

    // The texts were read: some of every kind the panes draw are among them.
    for (const char* shown : {"Permissions", "Save chat history on this computer", "Check for updates"}) {
        EXPECT_TRUE(texts.contains(shown)) << shown;
    }
    for (const std::string& text : texts) EXPECT_FALSE(NamesAnotherSystem(text)) << text;
}

}  // namespace
}  // namespace vorlyn::app
