// Writes ID-field texts with their caret (the first byte) into the folder named on the command line: the seed
// corpus of calls_id_field_fuzz.

#include <string>
#include <utility>
#include <vector>

#include "fuzz/seed_folder.h"

int main(int argc, char** argv) {
    return vorlyn::fuzz::RunSeedWriter(argc, argv, [](vorlyn::fuzz::SeedFolder& seeds) {
        const std::vector<std::pair<std::string, std::string>> values = {
            {"typed", std::string(1, '\x03') + "482"},
            {"grouped", std::string(1, '\x0b') + "482 196 305"},
            {"pasted_twelve", std::string(1, '\x0c') + "482196305777"},
            {"letter_between", std::string(1, '\x02') + "4a82"},
            {"wide_characters", std::string(1, '\x05') + "4\xC3\xA9" "8\xE2\x82\xAC" "2"},
        };
        bool ok = true;
        for (const auto& [name, text] : values) ok &= seeds.Write(name, text);
        return ok;
    });
}
