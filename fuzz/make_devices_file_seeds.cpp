// Writes saved-devices files as the address book writes them (empty, one device, several with every field) and one
// of payload version 2 into the folder named on the command line: the seed corpus of devices_file_fuzz.

#include <cstdint>
#include <vector>

#include "directory/devices_file.h"
#include "fuzz/seed_folder.h"

int main(int argc, char** argv) {
    using namespace vorlyn::addressbook;
    return vorlyn::fuzz::RunSeedWriter(argc, argv, [](vorlyn::fuzz::SeedFolder& seeds) {
        AddressBookEntry office;
        office.deviceId = "123 456 789";
        office.displayName = "Office";
        AddressBookEntry full;
        full.deviceId = "10.0.0.5";
        full.displayName = "Printer \xE2\x82\xAC";
        full.extraText1 = "a";
        full.extraText4 = "dd";
        full.detail = "room 4";
        full.tags = {"lab", ""};
        full.favorite = true;
        full.lastConnected = 1'700'000'000;
        full.revision = 3;
        const std::vector<AddressBookEntry> several = {office, full, office};

        // Format and version 2, one device "7": two empty texts behind its ID, no tags, then the favourite byte and
        // the two 64-bit values, all zero.
        std::vector<std::uint8_t> version2 = {'V', 'R', 'L', 'Y', 2, 2, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, '7'};
        version2.resize(version2.size() + 3 * 4 + 1 + 8 + 8, 0);
        return seeds.Write("empty", EncodeDevicesFile({})) && seeds.Write("one", EncodeDevicesFile({&office, 1})) &&
               seeds.Write("several", EncodeDevicesFile(several)) && seeds.Write("version2", version2);
    });
}
