// Writes refusal bodies into the folder named on the command line: the seed corpus of
// diagnostic_summary_fuzz.

#include "fuzz/seed_folder.h"

int main(int argc, char** argv) {
    return vorlyn::fuzz::RunSeedWriter(argc, argv, [](vorlyn::fuzz::SeedFolder& seeds) {
        bool ok = true;
        ok &= seeds.Write("message", R"({"message":"key 1a2b3c for Annas-desk is wrong"})");
        ok &= seeds.Write("nested", R"({"errors":[{"title":"t","detail":"dev-1 Secret-Code"}],"data":{"reason":"x"}})");
        ok &= seeds.Write("hidden", R"({"error":"a < b","description":"{json}"})");
        ok &= seeds.Write("array", R"([{"message":"c0ffee42"}])");
        return ok;
    });
}
