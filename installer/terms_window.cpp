/*
 * Reads the terms once, while the window is being built, and puts either them or a fixed notice
 * into a text view above a Close button. Showing and closing act on the window alone, so the text
 * stays as first read even if the file changes later.
 */
#include "installer/terms_window.h"

#include "foundation/utf8.h"
#include "installer/shipped_folder.h"
#include "platform/atomic_file.h"
#include "platform/ui/draw/fonts.h"
#include "setup/look/setup_colours.h"

namespace vorlyn::installer {

namespace {

constexpr char kUnreadableTerms[] =
    "The terms of service could not be read from this installer's folder. Obtain a verified VorlYn-Remote "
    "installer before continuing.";

}  // namespace

std::optional<std::string> ReadTerms(const std::filesystem::path& folder) {
    const platform::FileContents contents = platform::ReadFileBounded(folder / kTermsFile, kMaxTermsBytes, false);
    // An empty file counts as unreadable, so the reader sees the notice instead of a blank window.
    if (contents.status != platform::FileReadStatus::Ok || contents.bytes.empty()) return std::nullopt;
    std::string text(contents.bytes.begin(), contents.bytes.end());
    if (!IsWellFormedUtf8(text)) return std::nullopt;
    return text;
}

TermsWindow::TermsWindow(const std::filesystem::path& folder)
    : window_({0, 0, 640, 560}, platform::ui::kWindowTitled | platform::ui::kWindowClosable),
      canvas_(setup::kSetupPaper),
      close_({496, 508, 120, 32}, "Close") {
    window_.SetTitle("VorlYn-Remote Terms of Service");
    window_.SetDarkAppearance(false);
    window_.SetContentView(canvas_);
    canvas_.SetFrame({0, 0, 640, 560});
    // The margins add up to the canvas: 24 + 592 + 24 = 640 across, and the text ends at 24 + 468
    // = 492, 16 short of the button at 508.
    text_.SetFrame({24, 24, 592, 468});
    text_.SetFont(platform::ui::SystemFont(13, platform::ui::kWeightRegular));
    text_.SetTextColour(setup::Packed(setup::kSetupInk));
    text_.SetBackgroundColour(setup::Packed({255, 255, 255}));
    text_.AppendLine(ReadTerms(folder).value_or(kUnreadableTerms));
    canvas_.AddSubview(text_);
    close_.SetPrimary(true);
    // The action keeps this object's address, so the TermsWindow must stay where it was built.
    close_.SetAction([this] { Close(); });
    canvas_.AddSubview(close_);
}

void TermsWindow::Show() {
    window_.Center();
    window_.MakeKeyAndOrderFront();
}

void TermsWindow::Close() { window_.Close(); }

bool TermsWindow::IsVisible() const { return window_.IsVisible(); }

std::string TermsWindow::Text() const { return text_.Text(); }

}  // namespace vorlyn::installer
