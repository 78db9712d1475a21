// The setup modes of the command line as a process of their own (setup_entry_probe), run as an ordinary user
// with a private home and runtime folder: their exit codes, what they store, the lock's trust checks and the
// wake-up of an already open window.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "managed/machine/record.h"
#include "platform/preferences.h"
#include "setup/window/setup_entry.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace vorlyn::macsetup {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The probe refuses to run setup as root (exit 77 in RootIsRefusedBeforeAnythingIsStored), so a
// test started by root hands the probe to this uid.
constexpr uid_t kNobody = 65534;
// The longest wait for a probe's output or exit. A probe that outlives it in RunToEnd is
// terminated instead of hanging the test.
constexpr auto kLimit = 60s;
const std::string kTerms(machine::kTerms);

// The body of a status reply that needs no setup: with it --setup-if-needed exits with 0 and shows
// no window, unless a guided installation is still pending.
constexpr const char* kConfigured =
    R"({"installed":true,"service_running":true,"configured":true,"terms_accepted":true})";

// A private home, runtime folder and machine root for setup_entry_probe, which runs as "nobody" when the test
// runs as root (and otherwise as the caller).
class Sandbox {
public:
    Sandbox() {
        if (::geteuid() == 0) user_ = kNobody;
        fs::create_directories(Home());
        fs::create_directories(Runtime());
        fs::create_directories(dir_.path() / "machine");
        // The mode that create_directories leaves depends on the umask, so the folder is set to
        // exactly 0700 here, as a session's runtime folder would be.
        fs::permissions(Runtime(), fs::perms::owner_all, fs::perm_options::replace);
    }

    fs::path Home() const { return dir_.path() / "home"; }
    fs::path Runtime() const { return dir_.path() / "run"; }
    fs::path LockFolder() const { return Runtime() / "VorlYN"; }
    fs::path LockFile() const { return LockFolder() / "com.vorlyn.remote.setup.lock"; }
    // The same file the probe uses under its HOME. Each call makes a new object, so a check after
    // a run does not rely on one created before it.
    platform::Preferences Preferences() const {
        return platform::Preferences(Home() / ".config" / "VorlYN" / "preferences");
    }
    // Empty when the test does not run as root; the probe then runs as the caller and no file
    // changes its owner.
    std::optional<uid_t> User() const { return user_; }

    // Everything made so far becomes the probe user's, except `keep`.
    void GiveToUser(const std::optional<fs::path>& keep = std::nullopt) {
        // Without root there is no second user: the files already belong to the user the probe
        // will run as.
        if (!user_) return;
        // The directory iterator below does not return the folder it starts from, so that one is
        // changed on its own.
        ASSERT_EQ(::chown(dir_.path().c_str(), *user_, *user_), 0);
        for (const auto& entry : fs::recursive_directory_iterator(dir_.path())) {
            // An empty `keep` equals no path, so by default nothing is skipped. A given one has to
            // be spelled as the iterator spells it, that is, built from the sandbox's own paths.
            if (entry.path() == keep) continue;
            // lchown changes a symbolic link itself and not its target, which matters for the lock
            // test that puts a link in this tree.
            ASSERT_EQ(::lchown(entry.path().c_str(), *user_, *user_), 0) << entry.path();
        }
    }

    // `asRoot`: the probe keeps the test's own user.
    std::unique_ptr<test::ChildProcess> Start(const std::vector<std::string>& arguments, bool asRoot = false) {
        std::vector<std::string> argv{VORLYN_SETUP_ENTRY_PROBE};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        // The list starts empty and takes nothing from the test's own environment except the
        // sanitizer options below, so the real home and session folders are not named in it.
        std::vector<std::string> environment{"HOME=" + Home().string(),
                                             "VORLYN_MACHINE_ROOT=" + (dir_.path() / "machine").string(),
                                             "QT_QPA_PLATFORM=offscreen", "PATH=/usr/bin:/bin"};
        // Exactly one of the two variables is passed on, which is how a test chooses between the
        // session's runtime folder and the fallback in the temporary folder.
        environment.push_back(sessionRuntime_ ? "XDG_RUNTIME_DIR=" + Runtime().string()
                                              : "TMPDIR=" + Temporary().string());
        // A probe built with sanitizers should report under the same settings as the test that
        // starts it.
        for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
            if (const char* value = std::getenv(name)) environment.push_back(std::string(name) + "=" + value);
        }
        test::ChildOptions options;
        if (!asRoot) options.user = user_;
        return std::make_unique<test::ChildProcess>(argv, environment, options);
    }

    struct Run {
        // Empty when the probe did not start. An empty code equals no number, so a comparison with
        // an expected code then fails.
        std::optional<int> code;
        std::string output;
    };

    Run RunToEnd(const std::vector<std::string>& arguments, bool asRoot = false) {
        const auto child = Start(arguments, asRoot);
        if (!child->Started()) return {std::nullopt, "not started"};
        std::optional<int> code = child->WaitForExit(kLimit);
        // After a timeout the result of Terminate stands in for the exit code, and the output
        // collected so far still reaches the failure message.
        if (!code) code = child->Terminate(0ms);
        return {code, child->FinalOutput()};
    }

    // A start outside a desktop session: no XDG_RUNTIME_DIR, and a temporary folder of the sandbox's own.
    void WithoutSessionRuntime() {
        // Call this before GiveToUser, so that the temporary folder changes its owner too, and
        // before Start, which reads the flag.
        sessionRuntime_ = false;
        fs::create_directories(Temporary());
        // Writable by everyone with the sticky bit, like the system's /tmp. The umask would take
        // bits away at creation, so the mode is set afterwards.
        fs::permissions(Temporary(), fs::perms(01777), fs::perm_options::replace);
    }
    fs::path Temporary() const { return dir_.path() / "tmp"; }

private:
    test::TempDir dir_;
    std::optional<uid_t> user_;
    bool sessionRuntime_ = true;
};

// A missing part gives npos, the largest value of the type, so in a comparison of two positions
// text that is absent counts as coming last.
std::size_t Find(const std::string& text, const std::string& part) { return text.find(part); }
bool Contains(const std::string& text, const std::string& part) { return Find(text, part) != std::string::npos; }

// A command line is a setup mode only as a whole: one extra argument, as in "--setup --verbose",
// or a missing terms value makes it none. Empty terms still parse and stay distinct from no terms;
// the next test shows the start refusing them with 64.
TEST(SetupEntryTest, CommandLinesThatAreSetupModes) {
    struct Case {
        std::vector<std::string> arguments;
        std::optional<SetupMode> mode;
    };
    const auto mode = [](bool ifNeeded, bool installation, std::optional<std::string> terms) {
        SetupMode m;
        m.ifNeeded = ifNeeded;
        m.installation = installation;
        m.acceptedTerms = std::move(terms);
        return std::optional<SetupMode>(m);
    };
    const std::vector<Case> cases = {
        {{"--setup"}, mode(false, false, std::nullopt)},
        {{"--setup-if-needed"}, mode(true, false, std::nullopt)},
        {{"--setup-installation"}, mode(false, true, std::nullopt)},
        {{"--setup-installation", "--accepted-terms", ""}, mode(false, true, "")},
        {{"--setup-installation", "--accepted-terms", "7"}, mode(false, true, "7")},
        {{}, std::nullopt},
        {{"--setup", "--verbose"}, std::nullopt},
        {{"--setup-if-needed", "--accepted-terms", "7"}, std::nullopt},
        {{"--setup-installation", "--accepted-terms"}, std::nullopt},
        {{"--setup-installation", "--terms", "7"}, std::nullopt},
        {{"--setup-installation", "--accepted-terms", "7", "x"}, std::nullopt},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const std::string& argument : c.arguments) line += argument + " ";
        SCOPED_TRACE(line);
        const auto parsed = ParseSetupMode(c.arguments);
        ASSERT_EQ(parsed.has_value(), c.mode.has_value());
        // Both sides are known to be empty here, so a rejected command line has no members to
        // compare.
        if (!parsed) continue;
        EXPECT_EQ(parsed->ifNeeded, c.mode->ifNeeded);
        EXPECT_EQ(parsed->installation, c.mode->installation);
        EXPECT_EQ(parsed->acceptedTerms, c.mode->acceptedTerms);
    }
}

// Each case runs in a sandbox of its own, so neither the stored keys nor the lock file of one case
// can affect the next. The codes are 64 for terms that are not exactly kTerms, 75 when
// --setup-if-needed finds the service stopped or out of reach, and 0 otherwise.
TEST(SetupEntryTest, ExitCodesAndWhatEachModeStores) {
    struct Case {
        const char* what;
        std::vector<std::string> arguments;
        bool storedPending;  // a guided installation was pending (with its terms) before the start
        int code;
        bool window;
        bool statusFirst;  // the service was asked before any window
        std::optional<bool> pending;  // stored afterwards
        std::optional<std::string> terms;
    };
    const std::string stopped = R"({"installed":true,"service_running":false})";
    const std::vector<Case> cases = {
        {"terms one byte off", {"--setup-installation", "--accepted-terms", "2026-10-08.2"}, false, 64, false, false,
         {}, {}},
        {"terms one byte longer", {"--setup-installation", "--accepted-terms", kTerms + "1"}, false, 64, false, false,
         {}, {}},
        {"empty terms", {"--setup-installation", "--accepted-terms", ""}, false, 64, false, false, {}, {}},
        {"if needed, configured", {"--status", "0", kConfigured, "--setup-if-needed"}, false, 0, false, true, {}, {}},
        {"if needed, service stopped", {"--status", "0", stopped, "--setup-if-needed"}, false, 75, false, true, {}, {}},
        {"if needed, no service", {"--status", "75", "{}", "--setup-if-needed"}, false, 75, false, true, {}, {}},
        {"if needed, not configured", {"--quit-after-status", "--setup-if-needed"}, false, 0, true, true, {}, {}},
        {"if needed, installation pending", {"--status", "0", kConfigured, "--quit-on-step", "3", "--setup-if-needed"},
         true, 0, true, false, true, kTerms},
        {"installation with terms", {"--quit-on-step", "1", "--setup-installation", "--accepted-terms", kTerms}, false,
         0, true, false, true, kTerms},
        {"installation without terms", {"--quit-after-status", "--setup-installation"}, false, 0, true, false, true,
         {}},
        {"setup", {"--quit-after-status", "--setup"}, false, 0, true, false, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Sandbox sandbox;
        if (c.storedPending) {
            // Stored before GiveToUser, so that the preferences file and its folders belong to the
            // probe's user when it starts.
            ASSERT_TRUE(sandbox.Preferences().SetBool("GuidedInstallationPending", true));
            ASSERT_TRUE(sandbox.Preferences().SetString("GuidedInstallationTermsVersion", kTerms));
        }
        sandbox.GiveToUser();
        const Sandbox::Run run = sandbox.RunToEnd(c.arguments);
        EXPECT_EQ(run.code, c.code) << run.output;
        EXPECT_TRUE(Contains(run.output, "probe: exit " + std::to_string(c.code))) << run.output;
        EXPECT_EQ(Contains(run.output, "probe: step 0"), c.window) << run.output;
        // This relies on npos for missing text. Configured and without a window, the status
        // position is less than npos, so the status counts as first; with refused terms neither
        // line is printed, and npos < npos is false.
        EXPECT_EQ(Find(run.output, "probe: status") < Find(run.output, "probe: step 0"), c.statusFirst) << run.output;
        // An empty expectation means that the key is absent, which differs from a stored false. A
        // window that quits on a step leaves the installation pending.
        EXPECT_EQ(sandbox.Preferences().GetBool("GuidedInstallationPending"), c.pending);
        EXPECT_EQ(sandbox.Preferences().GetString("GuidedInstallationTermsVersion"), c.terms);
        // Only a window takes the lock.
        EXPECT_EQ(fs::exists(sandbox.LockFile()), c.window);
    }
}

TEST(SetupEntryTest, RootIsRefusedBeforeAnythingIsStored) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the probe as root";
    // Both command lines are valid, so the user is the only reason left for the refusal.
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--setup"}, {"--setup-installation", "--accepted-terms", kTerms}}) {
        // There is no GiveToUser here: the folders stay root's, so their ownership cannot be what
        // the probe objects to.
        Sandbox sandbox;
        const Sandbox::Run run = sandbox.RunToEnd(arguments, true);
        EXPECT_EQ(run.code, 77) << run.output;
        EXPECT_FALSE(sandbox.Preferences().GetBool("GuidedInstallationPending").has_value());
        EXPECT_FALSE(fs::exists(sandbox.LockFile()));
    }
}

TEST(SetupEntryTest, AnUntrustworthyLockFileIsRefusedAndLeftAsItIs) {
    struct Case {
        const char* what;
        // Spoils one property of a lock file that is otherwise in order, so each refusal has a
        // single cause.
        std::function<void(Sandbox&)> make;
    };
    const std::vector<Case> cases = {
        {"readable by others", [](Sandbox& s) { fs::permissions(s.LockFile(), fs::perms(0644)); }},
        {"a symbolic link",
         [](Sandbox& s) {
             // The target is the good lock file itself, still with mode 0600, so only the link in
             // its place can be the reason for the refusal.
             fs::rename(s.LockFile(), s.LockFolder() / "elsewhere");
             fs::create_symlink(s.LockFolder() / "elsewhere", s.LockFile());
         }},
        {"a second link", [](Sandbox& s) { fs::create_hard_link(s.LockFile(), s.LockFolder() / "second"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Sandbox sandbox;
        fs::create_directories(sandbox.LockFolder());
        // The folder has to pass the checks, otherwise the start could fail because of it and the
        // file would go untested.
        fs::permissions(sandbox.LockFolder(), fs::perms::owner_all, fs::perm_options::replace);
        { std::ofstream(sandbox.LockFile()) << ""; }
        fs::permissions(sandbox.LockFile(), fs::perms(0600));
        // The file is spoiled before the change of owner, so that links made by the case belong to
        // the probe's user as well.
        c.make(sandbox);
        sandbox.GiveToUser();
        // symlink_status looks at the link and not at its target, so a link replaced by a regular
        // file would show up as a changed type below.
        const auto before = fs::symlink_status(sandbox.LockFile());
        const Sandbox::Run run = sandbox.RunToEnd({"--quit-after-status", "--setup"});
        EXPECT_EQ(run.code, 74) << run.output;
        EXPECT_FALSE(Contains(run.output, "probe: step")) << run.output;
        // The refused file is neither replaced nor repaired: a chmod back to 0600 would show in
        // the permissions.
        EXPECT_EQ(fs::symlink_status(sandbox.LockFile()).type(), before.type());
        EXPECT_EQ(fs::symlink_status(sandbox.LockFile()).permissions(), before.permissions());
    }
}

TEST(SetupEntryTest, WithoutTheSessionsRuntimeFolderThePrivateFallbackHoldsTheLock) {
    Sandbox sandbox;
    sandbox.WithoutSessionRuntime();
    sandbox.GiveToUser();
    const Sandbox::Run run = sandbox.RunToEnd({"--quit-after-status", "--setup"});
    EXPECT_EQ(run.code, 0) << run.output;
    // The fallback folder carries the uid of the probe's user, not of the test's: started by root,
    // the test expects the name to end in 65534.
    const uid_t user = sandbox.User().value_or(::geteuid());
    const fs::path fallback = sandbox.Temporary() / ("vorlyn-runtime-" + std::to_string(user));
    const std::string logged = "XDG_RUNTIME_DIR is not set; the setup lock goes in " + (fallback / "VorlYN").string();
    EXPECT_TRUE(Contains(run.output, logged)) << run.output;
    EXPECT_TRUE(fs::exists(fallback / "VorlYN" / "com.vorlyn.remote.setup.lock"));
    // The fallback lies in a folder that everyone can write to, so it has to be closed to all but
    // its owner.
    EXPECT_EQ(fs::status(fallback).permissions(), fs::perms::owner_all);
}

TEST(SetupEntryTest, ALockFileOfAnotherUserIsRefused) {
    Sandbox sandbox;
    if (!sandbox.User()) GTEST_SKIP() << "needs root to give the lock file to another user";
    fs::create_directories(sandbox.LockFolder());
    { std::ofstream(sandbox.LockFile()) << ""; }
    // The mode is the accepted one, which leaves the owner as the only fault of this file.
    fs::permissions(sandbox.LockFile(), fs::perms(0600));
    sandbox.GiveToUser(sandbox.LockFile());  // the file stays root's
    const Sandbox::Run run = sandbox.RunToEnd({"--quit-after-status", "--setup"});
    EXPECT_EQ(run.code, 74) << run.output;
    EXPECT_FALSE(Contains(run.output, "probe: step")) << run.output;
}

TEST(SetupEntryTest, ASecondStartBringsTheOpenWindowIntoTheInstallation) {
    Sandbox sandbox;
    sandbox.GiveToUser();
    // The first window stays on Welcome (the machine is not configured) until a start resumes it.
    const auto first = sandbox.Start({"--quit-on-step", "1", "--setup"});
    // With plain --setup the window comes before the status request, as the case table above
    // shows, so by this line the first process has its window open.
    ASSERT_TRUE(first->WaitForOutput("probe: status", kLimit)) << first->Output();
    EXPECT_FALSE(Contains(first->Output(), "probe: step 1"));

    // The second process shows no step of its own and still ends with 0: it stores the
    // installation and leaves the rest to the window that is already open.
    const Sandbox::Run second =
        sandbox.RunToEnd({"--quit-on-step", "1", "--setup-installation", "--accepted-terms", kTerms});
    EXPECT_EQ(second.code, 0) << second.output;
    EXPECT_FALSE(Contains(second.output, "probe: step")) << second.output;
    EXPECT_EQ(sandbox.Preferences().GetBool("GuidedInstallationPending"), true);

    // The open window follows the installation to its Access step and then ends; the lock goes with it.
    EXPECT_EQ(first->WaitForExit(kLimit), 0) << first->Output();
    EXPECT_TRUE(Contains(first->FinalOutput(), "probe: step 1")) << first->Output();
    // Once the first process has ended, a new start gets a window again, which shows that the lock
    // was released.
    const Sandbox::Run third = sandbox.RunToEnd({"--quit-on-step", "1", "--setup"});
    EXPECT_TRUE(Contains(third.output, "probe: step 0")) << third.output;
}

// "Finish later" closes the window a start showed before going on; afterwards the application's setup command
// opens it again, and finishing for later then only closes it: the process keeps running.
TEST(SetupEntryTest, AfterFinishLaterTheApplicationGoesOnAndItsCommandReopensSetup) {
    Sandbox sandbox;
    sandbox.GiveToUser();
    const Sandbox::Run run = sandbox.RunToEnd({"--finish-later-then-menu", "--setup"});
    EXPECT_EQ(run.code, 0) << run.output;
    // This line marks the result of the setup start, not the end of the process: "probe: end"
    // comes from the process going on after it.
    const std::size_t exit = Find(run.output, "probe: exit 0");
    ASSERT_NE(exit, std::string::npos) << run.output;
    // The search begins at the exit line, so the window shown during the start does not count. Two
    // more have to follow: the reopened one and the one after finishing later again.
    const std::size_t firstShown = run.output.find("probe: shown", exit);
    ASSERT_NE(firstShown, std::string::npos) << run.output;
    EXPECT_NE(run.output.find("probe: shown", firstShown + 1), std::string::npos) << run.output;
    EXPECT_TRUE(Contains(run.output, "probe: end")) << run.output;
    EXPECT_FALSE(Contains(run.output, "no window to finish")) << run.output;
}

}  // namespace
}  // namespace vorlyn::macsetup
