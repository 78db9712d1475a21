// Writes mount tables as the kernel writes them into the folder named on the command line: the seed corpus
// of mount_info_fuzz. A desktop's table with a stick whose label holds spaces, this process's own table,
// and lines the reader skips.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/seed_folder.h"
#include "platform/files/mount_table.h"

int main(int argc, char** argv) {
    return vorlyn::fuzz::RunSeedWriter(argc, argv, [](vorlyn::fuzz::SeedFolder& seeds) {
        std::vector<std::pair<std::string, std::string>> tables = {
            {"desktop",
             "22 1 0:21 / /sys rw,nosuid,nodev,noexec,relatime shared:7 - sysfs sysfs rw\n"
             "27 1 259:2 / / rw,relatime shared:1 - ext4 /dev/nvme0n1p2 rw,errors=remount-ro\n"
             "88 27 8:17 / /media/ann/USB\\040STICK rw,nosuid,nodev,relatime shared:40 - vfat /dev/sdb1 "
             "rw,uid=1000,gid=1000,fmask=0022\n"
             "90 27 0:45 /@home /run/media/ann/data\\011disk rw shared:41 master:3 - btrfs /dev/mapper/data rw\n"
             "91 27 0:46 / /mnt rw - tmpfs tmpfs rw\n"},
            {"odd_lines",
             "1 1 8:1 / /media/a rw shared:1 ext4 /dev/sdc1 rw\n"
             "2 1 8-1 / /media/b rw - ext4 /dev/sdc1 rw\n"
             "3 1 8:1 / /media/nul\\000 rw - ext4 /dev/sdc1 rw\n"
             "4 1 8:1 / media/c rw - ext4 /dev/sdc1 rw\n"
             "5 1 8:1 / /media/d\\400 rw -"},
        };
        if (const auto own = vorlyn::platform::files::ReadMountInfo()) tables.emplace_back("this_process", *own);
        bool ok = true;
        for (const auto& [name, text] : tables) ok &= seeds.Write(name, text);
        return ok;
    });
}
