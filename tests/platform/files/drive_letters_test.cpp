/*
 * Follows DriveLetters through successive Update calls, each given the volumes mounted at that
 * moment. The root holds C from construction, new mount points take letters from D on in list
 * order, and a letter once given stays with its path even while the volume is gone. Lookup goes
 * from letter to state and path; LetterOf goes the other way and answers for mounted volumes.
 */
#include "platform/files/drive_letters.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vorlyn::platform::files {
namespace {

using State = DriveLetters::State;

std::vector<Volume> Mounted(const std::vector<std::string>& paths) {
    std::vector<Volume> volumes;
    for (const auto& path : paths) {
        Volume volume;
        volume.path = path;
        volumes.push_back(volume);
    }
    return volumes;
}

void ExpectDrive(const DriveLetters& letters, char letter, State state, const std::string& mount_point) {
    const auto drive = letters.Lookup(letter);
    EXPECT_EQ(drive.state, state) << letter;
    EXPECT_EQ(drive.mount_point, mount_point) << letter;
}

TEST(DriveLettersTest, RootIsCAndNewVolumesTakeTheNextLetters) {
    DriveLetters letters;
    ExpectDrive(letters, 'C', State::Mounted, "/");
    letters.Update(Mounted({"/media/b", "/", "/media/a"}));
    ExpectDrive(letters, 'C', State::Mounted, "/");
    ExpectDrive(letters, 'D', State::Mounted, "/media/b");
    // Lookup takes either case; LetterOf returns the capital.
    ExpectDrive(letters, 'e', State::Mounted, "/media/a");
    EXPECT_EQ(letters.LetterOf("/media/a"), 'E');
    EXPECT_EQ(letters.LetterOf("/"), 'C');
    for (const char letter : {'A', 'B', 'F', 'z', '1', ':', '\0'}) ExpectDrive(letters, letter, State::Unknown, "");
}

TEST(DriveLettersTest, AVanishedVolumeKeepsItsLetterAndGetsItBack) {
    DriveLetters letters;
    letters.Update(Mounted({"/", "/media/a", "/media/b"}));
    // /media/a drops out while /media/c arrives: c takes F, the next unused letter, since D stays
    // reserved for a.
    letters.Update(Mounted({"/", "/media/b", "/media/c"}));
    ExpectDrive(letters, 'D', State::Vanished, "/media/a");
    ExpectDrive(letters, 'E', State::Mounted, "/media/b");
    ExpectDrive(letters, 'F', State::Mounted, "/media/c");
    EXPECT_EQ(letters.LetterOf("/media/a"), std::nullopt);

    letters.Update(Mounted({"/media/a"}));  // "/" stays C: even when a list leaves it out
    ExpectDrive(letters, 'C', State::Mounted, "/");
    ExpectDrive(letters, 'D', State::Mounted, "/media/a");
    ExpectDrive(letters, 'E', State::Vanished, "/media/b");
    ExpectDrive(letters, 'F', State::Vanished, "/media/c");
}

TEST(DriveLettersTest, VolumesBeyondZGetNoLetter) {
    DriveLetters letters;
    std::vector<std::string> paths = {"/"};
    for (int i = 0; i < 30; ++i) paths.push_back("/media/v" + std::to_string(i));
    letters.Update(Mounted(paths));
    // D to Z are 23 letters, so v0 to v22 fill them and v23 is the first without one.
    ExpectDrive(letters, 'Z', State::Mounted, "/media/v22");
    EXPECT_EQ(letters.LetterOf("/media/v23"), std::nullopt);

    // A letter freed by nothing: the later volumes still have none.
    letters.Update(Mounted({"/", "/media/v29"}));
    EXPECT_EQ(letters.LetterOf("/media/v29"), std::nullopt);
    // v0 is gone but its D is still reserved, which is why v29 got nothing.
    ExpectDrive(letters, 'D', State::Vanished, "/media/v0");
}

}  // namespace
}  // namespace vorlyn::platform::files
