/*
 * Checks how per-user and machine-wide folders are derived from environment variables, the
 * user-dirs.dirs file, the password database and the temporary folder, and how missing folders are
 * created. PathsTest gives each of its tests a fresh home and clears the variables that the
 * caller's session might have set; a test then sets the ones it needs through ScopedEnv objects.
 * The lookups read the environment on every call, so a variable must be in place before the call
 * under test. The environment belongs to the whole process, so these tests must not run side by
 * side on threads. Larger sets of cases are tables that run through parameterised fixtures.
 */
#include "platform/paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "tests/support/no_home.h"
#include "tests/support/temp_dir.h"

namespace vorlyn::platform {
namespace {

namespace fs = std::filesystem;

// A home folder of its own and no XDG base variable, unless a test sets one.
class PathsTest : public ::testing::Test {
protected:
    // Must be declared before home_env_: members are initialised in declaration order, and
    // home_env_ reads this folder's path.
    test::TempDir home_;
    test::ScopedEnv home_env_{"HOME", home_.path().string()};
    // std::nullopt removes the variable, which differs from setting it to an empty string; the
    // tables below try both.
    test::ScopedEnv data_{"XDG_DATA_HOME", std::nullopt};
    test::ScopedEnv state_{"XDG_STATE_HOME", std::nullopt};
    test::ScopedEnv config_{"XDG_CONFIG_HOME", std::nullopt};
    // Unset, so machine folders come out at their real places unless a test names another root.
    test::ScopedEnv machine_root_{"VORLYN_MACHINE_ROOT", std::nullopt};

    // Relative: below the home folder (empty: the home folder itself); absolute: as it stands.
    fs::path Expected(const std::string& text) const {
        // Joining an empty path would append a separator, and "/home/u/" does not compare equal to
        // "/home/u".
        if (text.empty()) return home_.path();
        return text.starts_with("/") ? fs::path(text) : home_.path() / text;
    }

    void WriteUserDirs(const std::string& text) {
        // This is where the file is looked for while XDG_CONFIG_HOME is unset, as the fixture
        // leaves it.
        fs::create_directories(home_.path() / ".config");
        // The stream is a temporary, so it is flushed and closed by the end of the statement,
        // before a lookup reads the file.
        std::ofstream(home_.path() / ".config/user-dirs.dirs", std::ios::binary) << text;
    }
};

struct BaseFolderCase {
    UserFolder folder;
    const char* variable;
    std::optional<std::string> value;
    std::string expected;  // see Expected()
};

// Adds the parameter to PathsTest through WithParamInterface; TestWithParam would bring in a
// second ::testing::Test base.
class BaseFolderTest : public PathsTest, public ::testing::WithParamInterface<BaseFolderCase> {};

TEST_P(BaseFolderTest, MapsOntoXdgBaseFolders) {
    const BaseFolderCase& c = GetParam();
    // Takes effect on top of the fixture's cleared variables for the length of this test.
    test::ScopedEnv variable(c.variable, c.value);
    EXPECT_EQ(UserFolderPath(c.folder), Expected(c.expected));
}

// An XDG base variable counts when it is absolute; a relative or empty value is treated as unset,
// so "relative/data" still gives ".local/share/VorlYN". Trash and autostart are shared with the
// desktop and therefore have no VorlYN level. The last four rows run without a user-dirs.dirs file
// and show the default names directly below the home folder.
INSTANTIATE_TEST_SUITE_P(
    Folders, BaseFolderTest,
    ::testing::Values(
        BaseFolderCase{UserFolder::AppSupport, "XDG_DATA_HOME", std::nullopt, ".local/share/VorlYN"},
        BaseFolderCase{UserFolder::AppSupport, "XDG_DATA_HOME", "/custom/data", "/custom/data/VorlYN"},
        BaseFolderCase{UserFolder::AppSupport, "XDG_DATA_HOME", "relative/data", ".local/share/VorlYN"},
        BaseFolderCase{UserFolder::AppSupport, "XDG_DATA_HOME", "", ".local/share/VorlYN"},
        BaseFolderCase{UserFolder::Logs, "XDG_STATE_HOME", std::nullopt, ".local/state/VorlYN"},
        BaseFolderCase{UserFolder::Logs, "XDG_STATE_HOME", "/custom/state", "/custom/state/VorlYN"},
        BaseFolderCase{UserFolder::Logs, "XDG_STATE_HOME", "state", ".local/state/VorlYN"},
        BaseFolderCase{UserFolder::Preferences, "XDG_CONFIG_HOME", std::nullopt, ".config/VorlYN"},
        BaseFolderCase{UserFolder::Preferences, "XDG_CONFIG_HOME", "/custom/config", "/custom/config/VorlYN"},
        BaseFolderCase{UserFolder::Preferences, "XDG_CONFIG_HOME", "./config", ".config/VorlYN"},
        BaseFolderCase{UserFolder::Secrets, "XDG_DATA_HOME", std::nullopt, ".local/share/VorlYN/secrets"},
        BaseFolderCase{UserFolder::Secrets, "XDG_DATA_HOME", "/custom/data", "/custom/data/VorlYN/secrets"},
        BaseFolderCase{UserFolder::Trash, "XDG_DATA_HOME", std::nullopt, ".local/share/Trash"},
        BaseFolderCase{UserFolder::Trash, "XDG_DATA_HOME", "/custom/data", "/custom/data/Trash"},
        BaseFolderCase{UserFolder::Autostart, "XDG_CONFIG_HOME", std::nullopt, ".config/autostart"},
        BaseFolderCase{UserFolder::Autostart, "XDG_CONFIG_HOME", "/custom/config", "/custom/config/autostart"},
        BaseFolderCase{UserFolder::Movies, "XDG_CONFIG_HOME", std::nullopt, "Videos"},
        BaseFolderCase{UserFolder::Downloads, "XDG_CONFIG_HOME", std::nullopt, "Downloads"},
        BaseFolderCase{UserFolder::Desktop, "XDG_CONFIG_HOME", std::nullopt, "Desktop"},
        BaseFolderCase{UserFolder::Documents, "XDG_CONFIG_HOME", std::nullopt, "Documents"}));

TEST_F(PathsTest, RuntimeFolderFromTheSessionsVariableWhenItIsAbsolute) {
    test::TempDir machine, temporary;
    // An empty machine root hides the real /run/user/<uid> of whoever runs the test, so the
    // fallback below is certain to be the temporary folder.
    test::ScopedEnv root("VORLYN_MACHINE_ROOT", machine.path().string());
    test::ScopedEnv tmp("TMPDIR", temporary.path().string());
    // The name carries the effective user id, which keeps users of one shared temporary folder
    // apart.
    const fs::path fallback = temporary.path() / ("vorlyn-runtime-" + std::to_string(::geteuid()));
    // A relative value is ignored as if the variable were unset, so the lookup goes on to the
    // fallback.
    test::ScopedEnv relative("XDG_RUNTIME_DIR", "run/user/1000");
    EXPECT_FALSE(RuntimeFolderFromSession());
    EXPECT_EQ(UserFolderPath(UserFolder::Runtime), fallback / "VorlYN");
    test::ScopedEnv set("XDG_RUNTIME_DIR", "/run/user/1000");
    EXPECT_TRUE(RuntimeFolderFromSession());
    // The variable's path is used as it stands: VORLYN_MACHINE_ROOT, still set here, is not put in
    // front of it.
    EXPECT_EQ(UserFolderPath(UserFolder::Runtime), fs::path("/run/user/1000/VorlYN"));
}

// Without XDG_RUNTIME_DIR: the login session's /run/user/<uid> when it is private to this user, else a folder
// of this user's under the temporary folder, made private; never a folder someone else could have placed.
TEST_F(PathsTest, RuntimeFolderWithoutTheSessionsVariable) {
    const uid_t uid = ::geteuid();
    struct Case {
        const char* what;
        // Sets the scene in both places before the lookup runs. The lambdas must stay without
        // captures to convert to this function pointer type.
        void (*place)(const fs::path& login, const fs::path& fallback);
        bool login;     // the login session's folder is chosen
        bool fallback;  // else the temporary one is
    };
    // The two flags give three outcomes: the login folder, the temporary one, or, with both false,
    // no runtime folder at all. The last is the rule when something unsuitable already stands at
    // the temporary name: it is neither replaced nor used.
    const Case cases[] = {
        {"a private login folder",
         [](const fs::path& login, const fs::path&) {
             // The mode is set in a second step because create_directories applies the umask,
             // which would make the result depend on who runs the test.
             fs::create_directories(login);
             ::chmod(login.c_str(), 0700);
         },
         true, false},
        {"a login folder others may read",
         [](const fs::path& login, const fs::path&) {
             // Differs from the case before in the mode alone: 0755 instead of 0700 is enough to
             // pass the login folder over.
             fs::create_directories(login);
             ::chmod(login.c_str(), 0755);
         },
         false, true},
        {"no login folder", [](const fs::path&, const fs::path&) {}, false, true},
        {"a temporary folder of this user's others may read",
         [](const fs::path&, const fs::path& fallback) {
             // This user's own folder is accepted even though it is too open, but it must have
             // been tightened to 0700 by the time it is returned, as the checks below require.
             fs::create_directory(fallback);
             ::chmod(fallback.c_str(), 0755);
         },
         false, true},
        {"a link at the temporary folder's name",
         [](const fs::path&, const fs::path& fallback) {
             // The link's target is a private folder of this user's, so nothing but the link
             // itself can be the reason for the refusal.
             fs::create_directory(fallback.string() + "-elsewhere");
             ::chmod((fallback.string() + "-elsewhere").c_str(), 0700);
             fs::create_directory_symlink(fallback.string() + "-elsewhere", fallback);
         },
         false, false},
        {"a file at the temporary folder's name",
         [](const fs::path&, const fs::path& fallback) { std::ofstream(fallback) << "x"; }, false, false},
        {"a temporary folder of another user's",
         [](const fs::path&, const fs::path& fallback) {
             fs::create_directory(fallback);
             ::chmod(fallback.c_str(), 0700);
             // The mode is the right one and only the owner is wrong. A failing assertion here
             // leaves this lambda, not the whole test.
             ASSERT_EQ(::chown(fallback.c_str(), 65534, 65534), 0);
         },
         false, false},
    };
    test::ScopedEnv unset("XDG_RUNTIME_DIR", std::nullopt);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The case is recognised by the end of its description, so rewording that text would make
        // it run, and fail, without root.
        if (std::string_view(c.what).ends_with("another user's") && uid != 0) continue;  // chown needs root
        // New folders for each case, so nothing placed by one is found by the next.
        test::TempDir machine, temporary;
        test::ScopedEnv root("VORLYN_MACHINE_ROOT", machine.path().string());
        test::ScopedEnv tmp("TMPDIR", temporary.path().string());
        const fs::path login = machine.path() / "run/user" / std::to_string(uid);
        const fs::path fallback = temporary.path() / ("vorlyn-runtime-" + std::to_string(uid));
        c.place(login, fallback);

        const auto base = RuntimeBaseFolder();
        if (c.login) {
            EXPECT_EQ(base, login);
        } else if (c.fallback) {
            ASSERT_EQ(base, fallback);
            // lstat does not follow links, so a link at this name would fail the directory check
            // even if it led to a folder.
            struct stat info {};
            ASSERT_EQ(::lstat(fallback.c_str(), &info), 0);
            EXPECT_TRUE(S_ISDIR(info.st_mode));
            EXPECT_EQ(info.st_uid, uid);
            // The mask includes the set-id and sticky bits, so the mode must be exactly 0700.
            EXPECT_EQ(info.st_mode & 07777, 0700u);
        } else {
            EXPECT_EQ(base, std::nullopt);
        }
        // The user-level path adds VorlYN to the chosen base and is empty when there is none.
        EXPECT_EQ(UserFolderPath(UserFolder::Runtime), base ? std::optional(*base / "VorlYN") : std::nullopt);
        // False even when the login folder was chosen: it tells whether the variable supplied the
        // folder, not whether one was found.
        EXPECT_FALSE(RuntimeFolderFromSession());
    }
}

// Changing HOME between two calls must change the answer, so a result cached from the first call
// would fail here.
TEST_F(PathsTest, FollowsTheEnvironmentOnEveryCall) {
    test::TempDir other;
    EXPECT_EQ(UserFolderPath(UserFolder::Logs), home_.path() / ".local/state/VorlYN");
    test::ScopedEnv moved("HOME", other.path().string());
    EXPECT_EQ(UserFolderPath(UserFolder::Logs), other.path() / ".local/state/VorlYN");
}

// The home folder the password database records for the real user id, or nothing if the entry is
// missing or its folder is not absolute. The text is copied into a path because getpwuid returns
// storage that a later call may overwrite.
std::optional<fs::path> PasswdHome() {
    const passwd* entry = ::getpwuid(::getuid());
    if (entry == nullptr || entry->pw_dir == nullptr || entry->pw_dir[0] != '/') return std::nullopt;
    return fs::path(entry->pw_dir);
}

TEST_F(PathsTest, UnusableHomeVariableFallsBackToThePasswordDatabase) {
    const auto passwd_home = PasswdHome();
    if (!passwd_home) GTEST_SKIP() << "this user has no home folder in the password database";
    // The three ways HOME can be unusable: unset, empty and relative.
    for (const std::optional<std::string>& value : {std::optional<std::string>(std::nullopt),
                                                    std::optional<std::string>(""),
                                                    std::optional<std::string>("relative/home")}) {
        test::ScopedEnv home("HOME", value);
        EXPECT_EQ(UserFolderPath(UserFolder::Preferences), *passwd_home / ".config/VorlYN") << value.value_or("unset");
        EXPECT_EQ(UserFolderPath(UserFolder::Documents), *passwd_home / "Documents") << value.value_or("unset");
    }
}

TEST(PathsWithoutHomeTest, ThereIsNoUserFolder) {
    if (!test::CanRunWithoutHome()) GTEST_SKIP() << "needs root to become a user without a home folder";
    // This style starts the test binary again for the child process instead of continuing from a
    // plain fork, which matters once other threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The block runs in a child process, so giving up root there does not affect later tests.
    // Expectations that fail in the child would not reach the parent, so the results are gathered
    // in `ok` and reported as the exit code. std::_Exit ends the child without running destructors
    // or exit handlers.
    EXPECT_EXIT(
        {
            test::BecomeUserWithoutHome();
            bool ok = true;
            for (UserFolder folder : {UserFolder::AppSupport, UserFolder::Logs, UserFolder::Preferences,
                                      UserFolder::Secrets, UserFolder::Movies, UserFolder::Documents}) {
                ok = ok && !UserFolderPath(folder).has_value();
            }
            // An absolute XDG base variable still names its folder without a home.
            ::setenv("XDG_DATA_HOME", "/srv/data", 1);
            ok = ok && UserFolderPath(UserFolder::AppSupport) == fs::path("/srv/data/VorlYN");
            std::_Exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

struct UserDirsCase {
    const char* name;
    std::string file;
    UserFolder folder;
    std::string expected;  // see Expected()
};

class UserDirsTest : public PathsTest, public ::testing::WithParamInterface<UserDirsCase> {};

TEST_P(UserDirsTest, ReadsOnlyWellFormedEntries) {
    const UserDirsCase& c = GetParam();
    // The file has to be written before the lookup; the fixture's home starts without one.
    WriteUserDirs(c.file);
    EXPECT_EQ(UserFolderPath(c.folder), Expected(c.expected));
}

// A line that is not accepted gives the default name, not an error. The value must be in double
// quotes and start with "/" or "$HOME/", so "$HOMEDIR/Filme" fails, as does any other "$" or a
// "..". A comment may follow the closing quote, other text may not. If a name occurs twice the
// later line counts, so B wins over A. The last case starts with a good line, but the 71,680
// characters after it make the file too large, and the whole of it is ignored.
INSTANTIATE_TEST_SUITE_P(
    Entries, UserDirsTest,
    ::testing::Values(
        UserDirsCase{"HomeRelative", "XDG_VIDEOS_DIR=\"$HOME/Filme\"\n", UserFolder::Movies, "Filme"},
        UserDirsCase{"Absolute", "XDG_DOWNLOAD_DIR=\"/srv/downloads\"\n", UserFolder::Downloads, "/srv/downloads"},
        UserDirsCase{"CommentsAndBlanks", "# written by hand\n\n  XDG_DESKTOP_DIR=\"$HOME/Bureau\"  # mine\n",
                     UserFolder::Desktop, "Bureau"},
        UserDirsCase{"LastLineWins", "XDG_VIDEOS_DIR=\"$HOME/A\"\nXDG_VIDEOS_DIR=\"$HOME/B\"\n", UserFolder::Movies,
                     "B"},
        UserDirsCase{"HomeItself", "XDG_DESKTOP_DIR=\"$HOME/\"\n", UserFolder::Desktop, ""},
        UserDirsCase{"OtherEntryIgnored", "XDG_MUSIC_DIR=\"$HOME/Musik\"\n", UserFolder::Movies, "Videos"},
        UserDirsCase{"Relative", "XDG_DOCUMENTS_DIR=\"docs\"\n", UserFolder::Documents, "Documents"},
        UserDirsCase{"DotDot", "XDG_DOCUMENTS_DIR=\"$HOME/../etc\"\n", UserFolder::Documents, "Documents"},
        UserDirsCase{"Unquoted", "XDG_VIDEOS_DIR=$HOME/Filme\n", UserFolder::Movies, "Videos"},
        UserDirsCase{"Unterminated", "XDG_VIDEOS_DIR=\"$HOME/Filme\n", UserFolder::Movies, "Videos"},
        UserDirsCase{"CommandSubstitution", "XDG_VIDEOS_DIR=\"$(touch x)\"\n", UserFolder::Movies, "Videos"},
        UserDirsCase{"OtherVariable", "XDG_VIDEOS_DIR=\"$HOMEDIR/Filme\"\n", UserFolder::Movies, "Videos"},
        UserDirsCase{"NestedVariable", "XDG_VIDEOS_DIR=\"/srv/$USER\"\n", UserFolder::Movies, "Videos"},
        UserDirsCase{"TextAfterValue", "XDG_VIDEOS_DIR=\"$HOME/A\"; rm x\n", UserFolder::Movies, "Videos"},
        UserDirsCase{"NameOnlyPrefix", "XDG_VIDEOS_DIRS=\"$HOME/A\"\n", UserFolder::Movies, "Videos"},
        UserDirsCase{"Oversized", "XDG_VIDEOS_DIR=\"$HOME/Filme\"\n" + std::string(70 * 1024, '#'),
                     UserFolder::Movies, "Videos"}),
    [](const ::testing::TestParamInfo<UserDirsCase>& info) { return std::string(info.param.name); });

TEST_F(PathsTest, UserDirsFileIsFoundThroughXdgConfigHome) {
    test::TempDir config;
    // The file lies directly in the configured folder, without a .config level.
    std::ofstream(config.path() / "user-dirs.dirs") << "XDG_VIDEOS_DIR=\"$HOME/Clips\"\n";
    test::ScopedEnv variable("XDG_CONFIG_HOME", config.path().string());
    // $HOME inside an entry still means the home folder, not the folder in which the file was
    // found.
    EXPECT_EQ(UserFolderPath(UserFolder::Movies), home_.path() / "Clips");
}

struct MachineCase {
    std::optional<std::string> root;
    MachineFolder folder;
    std::string expected;
};

class MachineFolderTest : public PathsTest, public ::testing::WithParamInterface<MachineCase> {};

TEST_P(MachineFolderTest, MapsMachineFolders) {
    const MachineCase& c = GetParam();
    test::ScopedEnv root("VORLYN_MACHINE_ROOT", c.root);
    // The expected text is a full path here and does not go through Expected, since machine
    // folders do not depend on the home folder.
    EXPECT_EQ(MachineFolderPath(c.folder), fs::path(c.expected));
}

// An absolute root is put in front of the usual place, and a trailing slash on it makes no
// difference: "/tmp/root/" gives "/tmp/root/run/...". A relative or empty root is ignored. Letter
// case counts in the comparison: the folders in /var/lib and /etc are spelt VorlYn-Remote, the one
// in /opt Vorlyn-Remote.
INSTANTIATE_TEST_SUITE_P(
    Folders, MachineFolderTest,
    ::testing::Values(MachineCase{std::nullopt, MachineFolder::AppSupport, "/var/lib/VorlYn-Remote"},
                      MachineCase{std::nullopt, MachineFolder::ServiceRun, "/run/com.vorlyn.remote.service"},
                      MachineCase{std::nullopt, MachineFolder::Applications, "/opt/Vorlyn-Remote"},
                      MachineCase{"/tmp/root", MachineFolder::AppSupport, "/tmp/root/var/lib/VorlYn-Remote"},
                      MachineCase{"/tmp/root/", MachineFolder::ServiceRun, "/tmp/root/run/com.vorlyn.remote.service"},
                      MachineCase{"/tmp/root", MachineFolder::Applications, "/tmp/root/opt/Vorlyn-Remote"},
                      MachineCase{std::nullopt, MachineFolder::Configuration, "/etc/VorlYn-Remote"},
                      MachineCase{std::nullopt, MachineFolder::ServiceUnits, "/lib/systemd/system"},
                      MachineCase{"/tmp/root", MachineFolder::ServiceUnits, "/tmp/root/lib/systemd/system"},
                      MachineCase{"/tmp/root", MachineFolder::Configuration, "/tmp/root/etc/VorlYn-Remote"},
                      MachineCase{"relative/root", MachineFolder::AppSupport, "/var/lib/VorlYn-Remote"},
                      MachineCase{"", MachineFolder::Applications, "/opt/Vorlyn-Remote"}));

TEST_F(PathsTest, EnsureFolderCreatesMissingFoldersWithTheMode) {
    // A known umask makes the modes below independent of the caller's. It applies to the whole
    // process, so it is put back right after the call; the check in between is a non-fatal EXPECT
    // so that this line is reached.
    const mode_t old_umask = ::umask(022);
    const fs::path nested = home_.path() / "a/b/c";
    EXPECT_TRUE(EnsureFolder(nested, 0700));
    ::umask(old_umask);

    // Looks at the outermost folder as well as the innermost: the parents created on the way must
    // get 0700 too, not the default mode.
    for (const fs::path& folder : {home_.path() / "a", nested}) {
        struct stat info{};
        ASSERT_EQ(::stat(folder.c_str(), &info), 0);
        EXPECT_TRUE(S_ISDIR(info.st_mode));
        EXPECT_EQ(info.st_mode & 0777, 0700u) << folder;
    }
    // Calling it again must succeed, so callers need not check for the folder first.
    EXPECT_TRUE(EnsureFolder(nested, 0700)) << "an existing folder is fine";
}

TEST_F(PathsTest, EnsureFolderFailsWhereAFileStands) {
    std::ofstream(home_.path() / "file") << "x";
    // The path itself is a file here; in the next line a file stands where a parent folder would
    // be needed.
    EXPECT_FALSE(EnsureFolder(home_.path() / "file", 0700));
    EXPECT_FALSE(EnsureFolder(home_.path() / "file/below", 0700));
    // An empty path is a failure too, not a request for the current folder.
    EXPECT_FALSE(EnsureFolder({}, 0700));
}

}  // namespace
}  // namespace vorlyn::platform
