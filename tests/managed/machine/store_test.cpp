#include "managed/machine/store.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace vorlyn::machine {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;

Record SampleRecord(bool background) {
    Record record;
    record.key = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
    record.terms = std::string(kTerms);
    record.background = background;
    return record;
}

mode_t ModeOf(const fs::path& path) {
    struct stat st{};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

void WriteText(const fs::path& path, const std::string& text, mode_t mode = 0600) {
    std::ofstream(path, std::ios::binary) << text;
    ::chmod(path.c_str(), mode);
}

// The names in `folder` that start with `prefix`.
std::vector<std::string> NamesStartingWith(const fs::path& folder, const std::string& prefix) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(prefix)) names.push_back(name);
    }
    return names;
}

// A machine root of its own under the temporary folder, and the machine folder below it. The checks of
// root's folders need root.
class StoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "the store's ownership checks need root";
    }

    test::TempDir root_;
    fs::path folder_ = root_.path() / "var/lib/VorlYn-Remote/Managed";
};

TEST_F(StoreTest, CreatesAPrivateFolderAndStartsEmpty) {
    Store store(folder_, 0, root_.path());
    ASSERT_TRUE(store.Ready());
    for (const fs::path& made : {root_.path() / "var", root_.path() / "var/lib", folder_}) {
        EXPECT_EQ(ModeOf(made) & 077, 0u) << made;
    }
    EXPECT_EQ(ModeOf(folder_ / "service.lock"), 0600u);
    std::optional<Record> record = SampleRecord(true);
    EXPECT_TRUE(store.Read(record));
    EXPECT_FALSE(record.has_value());
    EXPECT_FALSE(store.Blocked());
}

TEST_F(StoreTest, ReadsBackWhatItWrote) {
    Store store(folder_, 0, root_.path());
    ASSERT_TRUE(store.Write(SampleRecord(false)));
    ASSERT_TRUE(store.Write(SampleRecord(true)));
    std::optional<Record> record;
    ASSERT_TRUE(store.Read(record));
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(Encode(*record), Encode(SampleRecord(true)));
    EXPECT_EQ(test::ReadFile(folder_ / "state.json"), Encode(SampleRecord(true)));
    EXPECT_EQ(ModeOf(folder_ / "state.json"), 0600u);
    EXPECT_TRUE(NamesStartingWith(folder_, ".state-").empty());
}

TEST_F(StoreTest, AFailedWriteLeavesTheOldFileAndNoTemporary) {
    Store store(folder_, 0, root_.path());
    ASSERT_TRUE(store.Write(SampleRecord(true)));
    Record unsound = SampleRecord(false);
    unsound.terms = "1999-01-01.1";  // its own text would not decode
    EXPECT_FALSE(store.Write(unsound));
    EXPECT_EQ(test::ReadFile(folder_ / "state.json"), Encode(SampleRecord(true)));

    // The rename fails when "state.json" is a folder; the temporary written before it goes again.
    fs::remove(folder_ / "state.json");
    fs::create_directories(folder_ / "state.json/inside");
    EXPECT_FALSE(store.Write(SampleRecord(true)));
    EXPECT_TRUE(fs::is_directory(folder_ / "state.json"));
    EXPECT_TRUE(NamesStartingWith(folder_, ".state-").empty());
}

TEST_F(StoreTest, RefusesAnUnsafeOrUnreadableRecordFile) {
    const std::string sound = Encode(SampleRecord(true));
    const struct {
        const char* what;
        std::function<void(const fs::path& folder, const fs::path& file)> make;
    } cases[] = {
        {"symbolic link",
         [&](const fs::path& folder, const fs::path& file) {
             WriteText(folder / "elsewhere", sound);
             fs::create_symlink("elsewhere", file);
         }},
        {"readable by others", [&](const fs::path&, const fs::path& file) { WriteText(file, sound, 0644); }},
        {"writable by the group", [&](const fs::path&, const fs::path& file) { WriteText(file, sound, 0620); }},
        {"second hard link",
         [&](const fs::path& folder, const fs::path& file) {
             WriteText(file, sound);
             fs::create_hard_link(file, folder / "twin");
         }},
        {"another owner",
         [&](const fs::path&, const fs::path& file) {
             WriteText(file, sound);
             ASSERT_EQ(::chown(file.c_str(), kNobody, kNobody), 0);
         }},
        {"a folder", [](const fs::path&, const fs::path& file) { fs::create_directory(file); }},
        {"empty", [](const fs::path&, const fs::path& file) { WriteText(file, ""); }},
        {"over the limit",
         [&](const fs::path&, const fs::path& file) { WriteText(file, sound + std::string(kMaxRecordBytes, ' ')); }},
        {"not a record", [](const fs::path&, const fs::path& file) { WriteText(file, "{\"schema\":1}"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir root;
        const fs::path folder = root.path() / "Managed";
        Store store(folder, 0, root.path());
        ASSERT_TRUE(store.Ready());
        c.make(folder, folder / "state.json");
        std::optional<Record> record = SampleRecord(false);
        EXPECT_FALSE(store.Read(record));
        EXPECT_FALSE(record.has_value());
    }
}

TEST_F(StoreTest, AnUnsafeFolderIsNeverReadyNorRepaired) {
    const fs::path base = root_.path();
    const fs::path mid = base / "var";
    const fs::path last = mid / "Managed";
    const auto make = [&](mode_t midMode, mode_t lastMode) {
        fs::create_directories(last);
        ::chmod(mid.c_str(), midMode);
        ::chmod(last.c_str(), lastMode);
    };
    const struct {
        const char* what;
        std::function<void()> prepare;
        fs::path folder;
        uid_t owner;
        bool ready;
    } cases[] = {
        {"last folder 0755", [&] { make(0755, 0755); }, last, 0, false},
        {"last folder another's",
         [&] {
             make(0755, 0700);
             ASSERT_EQ(::chown(last.c_str(), kNobody, 0), 0);
         },
         last, 0, false},
        {"last folder not the owner's", [&] { make(0755, 0700); }, last, kNobody, false},
        {"middle folder group-writable", [&] { make(0775, 0700); }, last, 0, false},
        {"middle folder another's",
         [&] {
             make(0755, 0700);
             ASSERT_EQ(::chown(mid.c_str(), kNobody, 0), 0);
         },
         last, 0, false},
        {"middle folder not checked for another owner",
         [&] {
             make(0777, 0700);
             WriteText(last / "service.lock", "", 0600);
             ASSERT_EQ(::chown((last / "service.lock").c_str(), kNobody, 0), 0);
             ASSERT_EQ(::chown(last.c_str(), kNobody, 0), 0);
         },
         last, kNobody, true},
        {"base writable by others", [&] { make(0755, 0700); ::chmod(base.c_str(), 0777); }, last, 0, false},
        {"middle folder a symbolic link",
         [&] {
             fs::create_directories(base / "real/Managed");
             ::chmod((base / "real/Managed").c_str(), 0700);
             fs::create_directory_symlink("real", mid);
         },
         last, 0, false},
        {"last folder a symbolic link",
         [&] {
             fs::create_directories(base / "real");
             ::chmod((base / "real").c_str(), 0700);
             fs::create_directory(mid);
             fs::create_directory_symlink("../real", last);
         },
         last, 0, false},
        {"last folder a file", [&] { fs::create_directory(mid); WriteText(last, "", 0600); }, last, 0, false},
        {"lock file readable by others",
         [&] {
             make(0755, 0700);
             WriteText(last / "service.lock", "", 0644);
         },
         last, 0, false},
        {"lock file a symbolic link",
         [&] {
             make(0755, 0700);
             WriteText(last / "lock", "", 0600);
             fs::create_symlink("lock", last / "service.lock");
         },
         last, 0, false},
        {"folder outside the base", [] {}, fs::path("/var/lib/VorlYn-Remote/Managed"), 0, false},
        {"the base itself", [] {}, base, 0, false},
        {"a \"..\" component", [&] { make(0755, 0700); }, base / "var/../var/Managed", 0, false},
        {"an empty component", [&] { make(0755, 0700); }, fs::path(mid.string() + "//Managed"), 0, false},
        {"sound", [&] { make(0755, 0700); }, last, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(mid);
        fs::remove_all(base / "real");
        ::chmod(base.c_str(), 0700);
        c.prepare();
        const mode_t before = ModeOf(last);
        Store store(c.folder, c.owner, base);
        EXPECT_EQ(store.Ready(), c.ready);
        if (!c.ready) {
            std::optional<Record> record;
            EXPECT_TRUE(store.Blocked());
            EXPECT_FALSE(store.Read(record));
            EXPECT_FALSE(store.Write(SampleRecord(true)));
            EXPECT_FALSE(store.SetBlocked(false));
            EXPECT_EQ(ModeOf(last), before);
        }
    }
    ::chmod(base.c_str(), 0700);
}

TEST_F(StoreTest, OnlyOneStoreHoldsAFolderAtATime) {
    auto first = std::make_unique<Store>(folder_, 0, root_.path());
    ASSERT_TRUE(first->Ready());
    {
        Store second(folder_, 0, root_.path());
        EXPECT_FALSE(second.Ready());
        EXPECT_TRUE(second.Blocked());
    }
    first.reset();
    Store third(folder_, 0, root_.path());
    EXPECT_TRUE(third.Ready());
}

TEST_F(StoreTest, TheMarkerBlocksAccessUntilRemoved) {
    Store store(folder_, 0, root_.path());
    ASSERT_TRUE(store.Ready());
    ASSERT_TRUE(store.SetBlocked(true));
    EXPECT_TRUE(store.Blocked());
    EXPECT_EQ(ModeOf(folder_ / "access-blocked"), 0600u);
    EXPECT_TRUE(store.SetBlocked(true));
    ASSERT_TRUE(store.SetBlocked(false));
    EXPECT_FALSE(store.Blocked());
    EXPECT_TRUE(store.SetBlocked(false));  // already absent

    // A marker that is not a plain private file still blocks and cannot be taken over.
    fs::create_symlink("state.json", folder_ / "access-blocked");
    EXPECT_TRUE(store.Blocked());
    EXPECT_FALSE(store.SetBlocked(true));
    fs::remove(folder_ / "access-blocked");
    fs::create_directory(folder_ / "access-blocked");
    EXPECT_TRUE(store.Blocked());
    EXPECT_FALSE(store.SetBlocked(false));
}

// A child writes two records in turn as fast as it can and is killed at a random moment. Whatever the
// moment, the file holds one of the two complete records, at most the one temporary being written is left,
// and the next store writes past it.
TEST_F(StoreTest, AKilledWriterLeavesTheOldOrTheNewRecord) {
    const std::string texts[] = {Encode(SampleRecord(false)), Encode(SampleRecord(true))};
    std::mt19937 random(std::random_device{}());
    std::size_t leftovers = 0;
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        int started[2];
        ASSERT_EQ(::pipe2(started, O_CLOEXEC), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(started[0]);
            Store store(folder_, 0, root_.path());
            if (!store.Write(SampleRecord(round % 2 == 0))) ::_exit(1);
            ::close(started[1]);  // the first record is in place: the parent may kill from now on
            for (bool background = false;; background = !background) {
                if (!store.Write(SampleRecord(background))) ::_exit(1);
            }
        }
        ::close(started[1]);
        char ignored;
        const ssize_t got = ::read(started[0], &ignored, 1);  // 0 once the child closed its end
        ::close(started[0]);
        ::usleep(std::uniform_int_distribution<useconds_t>(0, 3000)(random));
        ::kill(child, SIGKILL);  // the child is always ended and reaped, whatever went wrong
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_EQ(got, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer failed on its own";

        const std::string text = test::ReadFile(folder_ / "state.json");
        EXPECT_TRUE(text == texts[0] || text == texts[1]) << text;
        const std::size_t now = NamesStartingWith(folder_, ".state-").size();
        EXPECT_LE(now, leftovers + 1);  // only the temporary the kill interrupted
        leftovers = now;
    }
    Store store(folder_, 0, root_.path());
    ASSERT_TRUE(store.Ready());
    ASSERT_TRUE(store.Write(SampleRecord(true)));
    std::optional<Record> record;
    ASSERT_TRUE(store.Read(record));
    ASSERT_TRUE(record.has_value());
    EXPECT_TRUE(record->background);
}

}  // namespace
}  // namespace vorlyn::machine
