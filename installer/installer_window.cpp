/*
 * Shows the single-page installer and runs its slow work on a worker thread. A click leads from
 * Install to the worker, whose outcome is posted to the main queue and handled by InstallFinished;
 * success goes straight on to ContinueSetup and a second job, which ends in HandOverFinished.
 * There the program quits, or the window stays for another try. The flags `busy` and `installed`
 * decide what a click does and what Changed displays, and the worker never touches them or a
 * widget. One worker exists at a time, and the destructor joins it.
 */
#include "installer/installer_window.h"

#include <array>
#include <thread>
#include <utility>
#include <vector>

#include "installer/guided_install.h"
#include "installer/installer_canvas.h"
#include "installer/shipped_folder.h"
#include "installer/terms_window.h"
#include "platform/main_queue.h"
#include "setup/look/progress_spinner.h"
#include "platform/ui/application.h"
#include "platform/ui/draw/fonts.h"
#include "platform/ui/draw/image.h"
#include "setup/look/guide_text.h"
#include "setup/look/setup_colours.h"
#include "setup/look/setup_fit.h"

namespace vorlyn::installer {

namespace {

using platform::ui::ViewRect;

constexpr ViewRect kContent{0, 0, 1000, 720};
constexpr std::uint32_t kInk = setup::Packed(setup::kSetupInk);
constexpr std::uint32_t kMuted = setup::Packed(setup::kSetupMuted);

constexpr std::string_view kInstallTitle = "Install and continue";
constexpr std::string_view kContinueTitle = "Continue setup";
constexpr std::string_view kReadyHeading = "Let’s set up this computer.";
constexpr std::string_view kBusyHeading = "Installing VorlYn-Remote…";
constexpr std::string_view kInstalledHeading = "Continue your installation";
constexpr std::string_view kGuideDetail = "A little help, one step at a time.";
constexpr std::string_view kGuideInstruction = "Tick the installation box, then click Install and continue.";
constexpr std::string_view kNextStatus = "Next: choose your access settings and check this computer’s permissions.";
constexpr std::string_view kInstallingStatus =
    "Installing components… Approve the system’s administrator dialog. Keep this window open; access and "
    "permissions come next.";
constexpr std::string_view kInstalledStatus = "Components installed. Continuing to access and permissions…";

// The steps ahead, under the guide rail's separator; the first is the one this window takes.
constexpr std::array<std::string_view, 5> kSteps{"1   Install", "2   Access", "3   Company", "4   Permissions",
                                                 "5   Finish"};
constexpr platform::ui::Color kLaterStep{170, 170, 170};

}  // namespace

// The lambdas hold their own copies of the paths, because they run on a worker thread after this
// function has returned.
InstallerWork ShippedFolderWork(std::filesystem::path installer, std::filesystem::path folder) {
    return {
        .check = [folder] { return CheckShipped(folder); },
        .install = [installer, folder] { return InstallWithApproval(installer, folder); },
        .handOver = [folder] { return installer::ContinueSetup(folder); },
    };
}

// Everything the window owns, kept at one heap address so that pointers and references to its
// members stay valid. Members are built in the order written and destroyed in reverse, so moving
// one can break another that uses it.
struct InstallerWindow::Parts {
    explicit Parts(InstallerWindowOptions given)
        : options(std::move(given)), mark(platform::ui::Image::Load(options.folder / kBrandMarkFile)) {}

    // Must stay ahead of `mark`, whose initialiser reads the folder from here.
    InstallerWindowOptions options;
    // Empty when the image could not be loaded; the guide then gets a null mark and the installer
    // still works.
    std::optional<platform::ui::Image> mark;
    platform::ui::Window window{kContent, platform::ui::kWindowTitled | platform::ui::kWindowClosable};
    InstallerCanvas canvas{setup::kSetupPaper};
    std::unique_ptr<setup::SetupGuide> guide;
    std::vector<std::unique_ptr<platform::ui::Label>> labels;
    std::unique_ptr<platform::ui::Label> heading;
    std::unique_ptr<platform::ui::Label> status;
    InstallerCanvas card;
    platform::ui::Checkbox consent{"I accept the terms and choose to install VorlYn-Remote on this computer."};
    setup::SetupButton termsButton{{352, 512, 160, 32}, "Read the terms"};
    InstallerCanvas separator{{217, 224, 213}};
    setup::ProgressSpinner spinner;
    setup::SetupButton installButton{{744, 677, 224, 32}, kInstallTitle};
    std::unique_ptr<TermsWindow> terms;

    // True from the click until the outcome of the last job is handled; blocks further clicks and
    // closing the window.
    bool busy = false;
    // Set once the components are installed, so the next click repeats only the hand-over. Cleared
    // again when the installed files fail their check.
    bool installed = false;
    std::thread worker;
    // Posted outcomes hold it weakly: one that arrives after the window is gone is dropped.
    std::shared_ptr<int> life = std::make_shared<int>();

    // Makes a fixed text and keeps it for the window's life. The returned reference survives later
    // growth of the vector, since each label has its own heap allocation. Heading and status are
    // held separately because their text changes.
    platform::ui::Label& Text(platform::ui::Widget& parent, std::string_view text, ViewRect frame, double size,
                              bool bold, std::uint32_t colour) {
        labels.push_back(setup::MakeSetupText(parent, text, frame, size, bold));
        labels.back()->SetTextColour(colour);
        return *labels.back();
    }
};

InstallerWindow::InstallerWindow(InstallerWindowOptions options)
    : parts_(std::make_unique<Parts>(std::move(options))) {
    Parts& p = *parts_;
    p.window.SetTitle("Install VorlYn-Remote");
    p.window.SetDelegate(this);
    p.window.SetDarkAppearance(false);
    p.window.SetBackgroundColour(setup::Packed(setup::kSetupPaper));
    p.window.SetContentView(p.canvas);
    p.canvas.SetFrame(kContent);
    // Return takes the same route as a click on the button, so Install's checks apply to both.
    p.canvas.SetReturnAction([this] { parts_->installButton.PerformClick(); });

    setup::SetupGuideOptions guide;
    // Points into Parts. `mark` is declared before `guide` and therefore outlives it.
    guide.mark = p.mark ? &*p.mark : nullptr;
    p.guide = std::make_unique<setup::SetupGuide>(p.canvas, std::move(guide));
    for (std::size_t i = 0; i < kSteps.size(); ++i) {
        // Rows are 27 apart: the first step sits at 534 and the fifth at 534 + 4 * 27 = 642. The
        // current step is gold, the later ones grey.
        p.Text(p.guide->Rail(), kSteps[i], {30, 534 + 27.0 * static_cast<double>(i), 260, 24}, 14, true,
               setup::Packed(i == 0 ? setup::kSetupGold : kLaterStep));
    }

    p.Text(p.canvas, "WELCOME • STEP 1 OF 5", {352, 28, 616, 20}, 11, true, kMuted);
    p.heading = setup::MakeSetupText(p.canvas, kReadyHeading, {352, 56, 616, 42}, 29, true);
    p.heading->SetTextColour(kInk);
    p.Text(p.canvas,
           "Install VorlYn-Remote and set up access in one guided process. We’ll help you with each step.",
           {352, 108, 616, 50}, 14, false, kMuted);
    p.card.SetFrame({352, 178, 616, 158});
    p.canvas.AddSubview(p.card);
    p.Text(p.card, "App and background service", {22, 22, 570, 28}, 18, true, kInk);
    p.Text(p.card,
           "Installed for every user of this computer. Existing device ID, password and company settings are kept. "
           "The system will ask for administrator approval.",
           {22, 66, 570, 70}, 14, false, kMuted);
    p.Text(p.canvas, "Upgrading an existing installation?", {352, 364, 616, 26}, 15, true, kInk);
    p.Text(p.canvas,
           "Finish active connections, turn off background hosting, and quit VorlYn-Remote before continuing.",
           {352, 402, 616, 50}, 13, false, kMuted);

    p.consent.SetFrame({352, 468, 616, 30});
    p.consent.SetTextColour(kInk);
    // Ticking the box changes no flag, but the button and the guide's advice depend on it and have
    // to be refreshed.
    p.consent.SetAction([this](bool) { Changed(); });
    p.canvas.AddSubview(p.consent);
    p.termsButton.SetAction([this] { ShowTerms(); });
    p.canvas.AddSubview(p.termsButton);
    p.status = setup::MakeSetupText(p.canvas, kNextStatus, {352, 580, 616, 72}, 13, false);
    p.status->SetTextColour(kMuted);
    p.separator.SetFrame({352, 663, 616, 1});
    p.canvas.AddSubview(p.separator);
    p.spinner.SetFrame({710, 683, 20, 20});
    p.canvas.AddSubview(p.spinner);
    p.installButton.SetPrimary(true);
    p.installButton.SetEnabled(false);
    p.installButton.SetAction([this] { Install(); });
    p.canvas.AddSubview(p.installButton);
    // The overlay draws the pointer above everything added after the guide.
    p.guide->Overlay().BringToFront();
    // Comes last because Changed writes to the heading, the button and the guide, which must all
    // exist by then.
    Changed();
}

// Joins first, since the worker still uses `this` to post its outcome; this blocks until a running
// job ends. An outcome left in the queue is dropped once Parts, and `life` with it, is gone.
// Clearing the delegate keeps the window from calling back into this object while its members are
// destroyed.
InstallerWindow::~InstallerWindow() {
    WaitForWork();
    parts_->window.SetDelegate(nullptr);
}

void InstallerWindow::Show() {
    parts_->window.Center();
    setup::SetupFitWindow(parts_->window);
    parts_->window.MakeKeyAndOrderFront();
    if (platform::ui::Application* application = platform::ui::Application::Current()) application->Activate();
}

// Brings the button, heading and guide in line with `busy`, `installed` and the tick, so it has to
// run after each change to one of them. The status line is left alone: whoever changes the state
// writes that text.
void InstallerWindow::Changed() {
    Parts& p = *parts_;
    const bool ticked = p.consent.IsChecked();
    p.installButton.SetEnabled(!p.busy && ticked);
    p.installButton.SetNeedsDisplay();
    // `busy` wins over `installed`, so the busy heading also stays up during the hand-over that
    // follows an installation.
    p.heading->SetText(p.busy ? kBusyHeading : p.installed ? kInstalledHeading : kReadyHeading);
    if (p.busy) {
        p.guide->SetStep("We’re getting things ready.", kGuideDetail, "Wait for your computer",
                         "Approve the system’s administrator dialog if it appears. Keep this window open.", nullptr);
    } else if (ticked) {
        p.guide->SetStep("Let’s do this together.", kGuideDetail, kInstallTitle, kGuideInstruction, &p.installButton);
    } else {
        p.guide->SetStep("Let’s do this together.", kGuideDetail, "Choose to install", kGuideInstruction, &p.consent);
    }
}

void InstallerWindow::Install() {
    Parts& p = *parts_;
    // Checked here as well as through the button's enabled state, so a second job cannot start and
    // nothing is installed without consent.
    if (p.busy || !p.consent.IsChecked()) return;
    // The components are already in place and only the hand-over failed: go on without a second
    // installation or approval.
    if (p.installed) {
        ContinueSetup();
        return;
    }
    // Set before Changed, which reads it. The box is locked as well, so consent cannot be
    // withdrawn while the job runs.
    p.busy = true;
    p.installButton.SetEnabled(false);
    p.consent.SetEnabled(false);
    p.spinner.SetSpinning(true);
    Changed();
    p.status->SetText(kInstallingStatus);
    // The job gets its own copy of the work functions and leaves the window's members alone, as it
    // runs on the worker thread.
    RunInBackground(
        [work = p.options.work]() -> WorkOutcome {
            // The check runs first, so a folder that fails it is reported without an administrator
            // dialog appearing.
            if (WorkOutcome failure = work.check()) return failure;
            return work.install();
        },
        &InstallerWindow::InstallFinished);
}

// Runs on the main queue. A failure unlocks the box and the button, so the same click can be tried
// again.
void InstallerWindow::InstallFinished(WorkOutcome failure) {
    Parts& p = *parts_;
    if (failure) {
        p.busy = false;
        p.consent.SetEnabled(true);
        p.spinner.SetSpinning(false);
        p.status->SetText(*failure);
        Changed();
        return;
    }
    // `busy` deliberately stays true here: ContinueSetup follows in the same call, leaving no
    // moment in which a click or a close could slip in between the two jobs.
    p.installed = true;
    p.status->SetText(kInstalledStatus);
    ContinueSetup();
}

void InstallerWindow::ContinueSetup() {
    Parts& p = *parts_;
    // Already set when coming from InstallFinished, but not when a click retries the hand-over, so
    // the whole busy state is put up again.
    p.busy = true;
    p.installButton.SetEnabled(false);
    p.spinner.SetSpinning(true);
    Changed();
    RunInBackground(p.options.work.handOver, &InstallerWindow::HandOverFinished);
}

// Clears `busy` before anything else, so that ShouldClose no longer holds the window and Changed
// enables the button again.
void InstallerWindow::HandOverFinished(WorkOutcome failure) {
    Parts& p = *parts_;
    p.busy = false;
    p.spinner.SetSpinning(false);
    if (!failure) {
        Changed();
        // The application is running now and takes over; `quit` is optional and may be empty.
        if (p.options.quit) p.options.quit();
        return;
    }
    p.status->SetText(*failure);
    // Compares the text itself, so the hand-over function must return exactly this constant to get
    // the short retry. The consent box stays locked and ticked in this branch, which is what keeps
    // the button enabled.
    if (*failure == kHandOverFailedText) {
        // Installed and checked, but the application did not start: the button retries only the hand-over.
        p.installButton.SetTitle(kContinueTitle);
    } else {
        // The installed files did not check out: the next click installs again, approval included.
        p.installed = false;
        p.consent.SetEnabled(true);
    }
    Changed();
}

// Runs `work` on a new thread and hands its outcome to `finished` on the main queue. The callers
// set `busy` first, which keeps two jobs from overlapping.
void InstallerWindow::RunInBackground(std::function<WorkOutcome()> work,
                                      void (InstallerWindow::*finished)(WorkOutcome)) {
    // Assigning to a std::thread that is still joinable ends the program, so the previous worker
    // is joined first. Between the two jobs this is short: the first worker has already posted its
    // outcome.
    WaitForWork();
    parts_->worker = std::thread([this, work = std::move(work), finished, life = std::weak_ptr<int>(parts_->life)] {
        const WorkOutcome outcome = work();
        platform::MainQueue::Instance().Post([this, finished, life, outcome] {
            // `this` is used only if `life` still exists. That is enough as long as the window is
            // destroyed on the thread that runs the main queue, because nothing can then come
            // between the check and the call.
            if (life.lock()) (this->*finished)(outcome);
        });
    });
}

// Waits for the thread only; its outcome may still be queued afterwards. The joinable test covers
// the time before the first job and a repeated call, where join would throw.
void InstallerWindow::WaitForWork() {
    if (parts_->worker.joinable()) parts_->worker.join();
}

// Made on the first request and kept, so later clicks bring back the same window.
void InstallerWindow::ShowTerms() {
    if (!parts_->terms) parts_->terms = std::make_unique<TermsWindow>(parts_->options.folder);
    parts_->terms->Show();
}

bool InstallerWindow::IsBusy() const { return parts_->busy; }
bool InstallerWindow::IsInstalled() const { return parts_->installed; }
platform::ui::Window& InstallerWindow::NativeWindow() { return parts_->window; }
platform::ui::Checkbox& InstallerWindow::Consent() { return parts_->consent; }
setup::SetupButton& InstallerWindow::InstallButton() { return parts_->installButton; }
setup::SetupButton& InstallerWindow::TermsButton() { return parts_->termsButton; }
platform::ui::Label& InstallerWindow::Heading() { return *parts_->heading; }
platform::ui::Label& InstallerWindow::Status() { return *parts_->status; }
setup::ProgressSpinner& InstallerWindow::Spinner() { return parts_->spinner; }
setup::SetupGuide& InstallerWindow::Guide() { return *parts_->guide; }
// Null until the terms have been opened for the first time.
const TermsWindow* InstallerWindow::Terms() const { return parts_->terms.get(); }

// Refused while a job runs, so the window stays to report how the installation or the hand-over
// ended.
bool InstallerWindow::ShouldClose(platform::ui::Window&) { return !parts_->busy; }

// Stops the guide and closes the terms window before asking the program to quit, so neither is
// left active without its main window. HandOverFinished is the other place that runs `quit`.
void InstallerWindow::WillClose(platform::ui::Window&) {
    parts_->guide->Stop();
    if (parts_->terms) parts_->terms->Close();
    if (parts_->options.quit) parts_->options.quit();
}

}  // namespace vorlyn::installer
