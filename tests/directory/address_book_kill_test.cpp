// A save of the saved devices killed at any moment: a child process keeps rewriting a large book, switching one
// device's name back and forth, and is killed with SIGKILL at varied points; the file left is each time exactly one
// of the two books, and nothing beside it but the killed writer's temporary.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "directory/address_book.h"
#include "directory/devices_file.h"
#include "foundation/logger.h"
#include "platform/atomic_file.h"
#include "tests/support/temp_dir.h"

namespace vorlyn {
namespace {

namespace fs = std::filesystem;
using Entries = std::vector<addressbook::AddressBookEntry>;

constexpr int kEntries = 125;
constexpr const char* kSwitchedId = "100000000";

// The book with the switched device named `name`, in the order the book keeps and writes: the one-letter name sorts
// before all the others. Each entry carries a long detail, so that a save writes a few megabytes.
Entries Book(const std::string& name) {
    Entries entries(kEntries);
    entries[0].deviceId = kSwitchedId;
    entries[0].displayName = name;
    for (int i = 1; i < kEntries; ++i) {
        char number[16];
        std::snprintf(number, sizeof number, "%05d", i);
        entries[i].deviceId = "2" + std::string(number) + "000";
        entries[i].displayName = std::string("Device ") + number;
        entries[i].detail = std::string(4000, static_cast<char>('a' + i % 26));
    }
    return entries;
}

// Rewrites `book` for ever, naming the switched device `name` first and switching the name each time; one byte on
// `done` after every completed save.
[[noreturn]] void SaveForEver(AddressBook& book, std::string name, int done) {
    common::Logger::SetLevel(common::LogLevel::Off);  // nothing of the parent's logger thread is used here
    for (;;) {
        if (!book.Save(kSwitchedId, name, "")) ::_exit(2);
        name = name == "A" ? "B" : "A";
        const char byte = 1;
        if (::write(done, &byte, 1) != 1) ::_exit(3);
    }
}

TEST(AddressBookKillTest, ASaveKilledAtAnyMomentLeavesTheOldOrTheNewFile) {
    test::ScopedHome home;
    const fs::path folder = home.path() / ".local/share/VorlYN";
    const fs::path file = folder / "devices.dat";
    const Entries a = Book("A");
    const Entries b = Book("B");
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms::owner_all);
    const std::vector<std::uint8_t> first = addressbook::EncodeDevicesFile(a);
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(first.data()), static_cast<std::streamsize>(first.size()));
    common::Logger::GetCoreLogger();  // made before the fork, so that the child never starts a logger of its own
    AddressBook book;  // loaded once; each child writes from its copy, whatever the last one left in the file
    book.Load();
    ASSERT_EQ(book.Count(), static_cast<std::size_t>(kEntries));

    std::vector<pid_t> killed;
    std::string next = "B";  // what the file does not hold
    int seenA = 0;
    int seenB = 0;
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        int done[2];
        ASSERT_EQ(::pipe(done), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(done[0]);
            SaveForEver(book, next, done[1]);
        }
        ::close(done[1]);
        // Wait for no or one completed save, then kill after a varied fraction of the next one.
        char byte;
        const bool saved = round % 2 == 0 || ::read(done[0], &byte, 1) == 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(round * 2));
        ASSERT_EQ(::kill(child, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ::close(done[0]);
        ASSERT_TRUE(saved) << "the saving child ended";
        ASSERT_TRUE(WIFSIGNALED(status)) << "the saving child failed with " << WEXITSTATUS(status);
        killed.push_back(child);

        const std::string bytes = test::ReadFile(file);
        const auto decoded =
            addressbook::DecodeDevicesFile({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
        ASSERT_TRUE(decoded) << decoded.error().message;
        const bool isA = *decoded == a;
        const bool isB = *decoded == b;
        ASSERT_TRUE(isA || isB) << "a mix of " << decoded->size() << " entries";
        (isA ? seenA : seenB)++;
        next = isA ? "B" : "A";
        for (const auto& item : fs::directory_iterator(folder)) {
            const std::string name = item.path().filename().string();
            if (name == "devices.dat") continue;
            const auto writer = platform::TemporaryWriterOf(name);
            EXPECT_TRUE(writer && std::ranges::find(killed, *writer) != killed.end()) << name;
        }
    }
    RecordProperty("rounds ending with A", seenA);
    RecordProperty("rounds ending with B", seenB);

    AddressBook reader;  // a fresh load takes devices.dat, whatever temporaries lie beside it
    reader.Load();
    EXPECT_EQ(reader.Count(), static_cast<std::size_t>(kEntries));
}

}  // namespace
}  // namespace vorlyn
