/*
 * Feeds hand-written tables in the mountinfo format, and small folder trees built in a temporary
 * directory, to the functions that list volumes, so most expected results do not depend on the
 * machine. Table text goes through ParseMountInfo into VolumeMounts, or straight into VolumesFrom
 * together with the paths for labels and block devices. The label and removable lookups share one
 * fixture that imitates /dev, the label links and sysfs. Volumes() and the drive root tests read
 * the real system and assert only general facts about it.
 */
#include "platform/files/volumes.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace vorlyn::platform::files {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> MountPoints(const std::vector<MountEntry>& mounts) {
    std::vector<std::string> points;
    for (const auto& mount : mounts) points.push_back(mount.mount_point);
    return points;
}

TEST(VolumesTest, RootFirstThenBlockDeviceMountsInTheVolumeFolders) {
    // Root stands third in the table but must come first; the rest keep table order. /mnt/tmp and
    // /mnt/nfs drop out because their sources are not /dev paths, while /home, /snap/core/1 and
    // /media2/x lie outside the volume folders. /media2/x shows that a bare text prefix is not
    // enough, and /mnt that the folder itself counts. /mnt/data stays although its device number
    // is 0:51, so the source decides, not the major number.
    const std::string table =
        "40 27 8:17 / /media/ann/STICK rw - vfat /dev/sdb1 rw\n"
        "41 27 0:50 / /mnt/tmp rw - tmpfs tmpfs rw\n"
        "27 1 254:1 / / rw - ext4 /dev/vda1 rw\n"
        "42 27 8:2 / /home rw - ext4 /dev/sda2 rw\n"
        "43 27 8:33 / /run/media/ann/DISK rw - exfat /dev/sdc1 rw\n"
        "44 27 7:0 / /snap/core/1 ro - squashfs /dev/loop0 ro\n"
        "45 27 8:49 / /mnt rw - ext4 /dev/sdd1 rw\n"
        "46 27 8:50 / /media2/x rw - ext4 /dev/sdd2 rw\n"
        "47 27 0:51 / /mnt/data rw - btrfs /dev/sde1 rw\n"
        "48 27 0:52 / /mnt/nfs rw - nfs4 server:/export rw\n";
    const auto mounts = VolumeMounts(ParseMountInfo(table));
    EXPECT_EQ(MountPoints(mounts), (std::vector<std::string>{"/", "/media/ann/STICK", "/run/media/ann/DISK", "/mnt",
                                                             "/mnt/data"}));
    EXPECT_EQ(mounts[0].source, "/dev/vda1");
}

TEST(VolumesTest, ALaterMountHidesTheOneBeneathIt) {
    const std::string table =
        "40 1 8:17 / /media/a rw - ext4 /dev/sdb1 rw\n"
        "41 1 0:50 / /media/a rw - tmpfs tmpfs rw\n"  // hides the stick
        "42 1 8:33 / /mnt/b rw - ext4 /dev/sdc1 rw\n"
        "43 1 8:34 / /mnt/b rw - ext4 /dev/sdc2 rw\n";
    const auto mounts = VolumeMounts(ParseMountInfo(table));
    // /media/a vanishes instead of falling back to /dev/sdb1, so hidden mounts have to be dropped
    // before the filter on the source: filtering first would remove the tmpfs and bring the
    // covered stick back.
    ASSERT_EQ(MountPoints(mounts), (std::vector<std::string>{"/", "/mnt/b"}));
    EXPECT_EQ(mounts[1].source, "/dev/sdc2");
    EXPECT_EQ(mounts[0].source, "");  // no "/" in the table: made up
}

TEST(VolumesTest, RootIsAlwaysThereAndVolumesThatCannotBeExaminedAreLeftOut) {
    test::TempDir empty;
    const VolumeSources sources{empty.path() / "mountinfo", empty.path() / "labels", empty.path() / "block"};
    // Neither table lists "/", so the root has to be supplied both times. The second names a mount
    // point that does not exist, so no sizes can be read for it and it must not appear.
    for (const std::string& table : {std::string{}, std::string("1 1 8:1 / /media/vorlyn-gone rw - ext4 /dev/sdz9 rw\n")}) {
        const auto volumes = VolumesFrom(table, sources);
        ASSERT_EQ(volumes.size(), 1u) << table;
        EXPECT_EQ(volumes[0].path, "/");
        // With no label to be found in the empty folder, the path serves as the label.
        EXPECT_EQ(volumes[0].label, "/");
        EXPECT_GT(volumes[0].total_bytes, 0u);
        EXPECT_LE(volumes[0].available_bytes, volumes[0].total_bytes);
    }
    const auto own = Volumes();
    ASSERT_FALSE(own.empty());
    EXPECT_EQ(own[0].path, "/");
}

class DeviceFolders : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(root() / "dev/mapper");
        fs::create_directories(root() / "labels");
        for (const char* device : {"sdb1", "sdc1"}) std::ofstream(root() / "dev" / device).put('\0');
        // Resolves from dev/mapper to dev/sdc1, so a volume mounted under its mapper name still
        // has to match the DATA link, which names sdc1 directly.
        fs::create_symlink("../sdc1", root() / "dev/mapper/vol");
        // On disk the name holds a literal backslash followed by x20, the escape for a space in
        // label links; the lookup has to decode it.
        fs::create_symlink("../dev/sdb1", root() / "labels" / "USB\\x20STICK");
        fs::create_symlink("../dev/sdc1", root() / "labels" / "DATA");
        // A dangling link, which the lookup must step over without failing.
        fs::create_symlink("../dev/gone", root() / "labels" / "GHOST");
        std::ofstream(root() / "labels" / "sdb1");  // a plain file named like the device

        // sysfs: 8:16 is a removable disk whose partition 8:17 says nothing itself; 8:0 is fixed.
        const fs::path block = root() / "sys/block";
        fs::create_directories(block / "sdb/sdb1");
        fs::create_directories(block / "sda");
        WriteText(block / "sdb/removable", "1\n");
        WriteText(block / "sdb/sdb1/partition", "1\n");
        WriteText(block / "sda/removable", "0\n");
        fs::create_directories(root() / "sys/dev");
        fs::create_symlink("../block/sdb", root() / "sys/dev/8:16");
        // The link resolves into sdb/sdb1, so the parent of the target is the disk folder, where
        // the removable flag is 1. Following the link comes first: the parent of the link itself
        // would be sys/dev.
        fs::create_symlink("../block/sdb/sdb1", root() / "sys/dev/8:17");
        fs::create_symlink("../block/sda", root() / "sys/dev/8:0");
    }
    static void WriteText(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }
    const fs::path& root() const { return dir_.path(); }

    test::TempDir dir_;
};

TEST_F(DeviceFolders, LabelIsTheLinkThatLeadsToTheMountedDevice) {
    const fs::path labels = root() / "labels";
    EXPECT_EQ(LabelOfDevice(labels, (root() / "dev/sdb1").string()), "USB STICK");
    EXPECT_EQ(LabelOfDevice(labels, (root() / "dev/mapper/vol").string()), "DATA");
    EXPECT_EQ(LabelOfDevice(labels, (root() / "dev/missing").string()), "");
    EXPECT_EQ(LabelOfDevice(root() / "no-labels", (root() / "dev/sdb1").string()), "");
}

TEST_F(DeviceFolders, RemovableFromTheDeviceOrItsDisk) {
    const fs::path devices = root() / "sys/dev";
    EXPECT_TRUE(IsRemovableDevice(devices, 8, 16));
    EXPECT_TRUE(IsRemovableDevice(devices, 8, 17));
    EXPECT_FALSE(IsRemovableDevice(devices, 8, 0));
    // There is no link for 8:99, and an unknown device counts as not removable.
    EXPECT_FALSE(IsRemovableDevice(devices, 8, 99));
}

TEST(DriveRootTest, RootIsOneAndOrdinaryPathsAreNot) {
    test::TempDir dir;
    fs::create_symlink("/", dir.path() / "to-root");
    EXPECT_TRUE(IsDriveRoot("/"));
    EXPECT_FALSE(IsDriveRoot(dir.path().string()));
    EXPECT_FALSE(IsDriveRoot((dir.path() / "missing").string()));
    // A link to "/" is judged as the link it is, not by its target.
    EXPECT_FALSE(IsDriveRoot((dir.path() / "to-root").string()));
    EXPECT_FALSE(IsDriveRoot(""));
}

TEST(DriveRootTest, EveryMountPointIsADriveRoot) {
    // Any mount point of this process other than "/" (the tests run where /proc is mounted).
    const auto mounts = ParseMountInfo(ReadMountInfo().value_or(""));
    const auto other = std::find_if(mounts.begin(), mounts.end(), [](const MountEntry& mount) {
        // Single files can be mount points too, for example bind mounts in containers, so only
        // directories are taken.
        return mount.mount_point != "/" && fs::is_directory(mount.mount_point);
    });
    if (other == mounts.end()) GTEST_SKIP() << "no mount point besides / in this process";
    EXPECT_TRUE(IsDriveRoot(other->mount_point)) << other->mount_point;
    EXPECT_TRUE(IsDriveRoot(other->mount_point + "/")) << other->mount_point;
}

}  // namespace
}  // namespace vorlyn::platform::files
