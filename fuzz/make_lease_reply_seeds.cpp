// Writes lease answers into the folder named on the command line: the seed corpus of lease_reply_fuzz. A claim
// grant as the service writes it, pulse answers, error bodies, and a few the client refuses.

#include <string>
#include <utility>
#include <vector>

#include "foundation/json_quote.h"
#include "fuzz/seed_folder.h"
#include "managed/machine/record.h"

int main(int argc, char** argv) {
    using namespace vorlyn::machine;
    return vorlyn::fuzz::RunSeedWriter(argc, argv, [](vorlyn::fuzz::SeedFolder& seeds) {
        Record record;
        record.key = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
        record.salt = std::string(64, 'a');
        record.verifier = std::string(64, 'b');
        record.terms = std::string(kTerms);
        record.background = true;
        const std::string lease(64, 'c');
        const std::vector<std::pair<std::string, std::string>> texts = {
            {"claim", "{\"lease\":" + vorlyn::json::Quote(lease) + ",\"credentials\":" +
                          vorlyn::json::Quote(Encode(record)) + "}"},
            {"claim_upper", "{\"lease\":" + vorlyn::json::Quote(std::string(64, 'C')) + ",\"credentials\":\"{}\"}"},
            {"pulse", R"({"salt":")" + record.salt + R"(","verifier":")" + record.verifier + R"(","background":true})"},
            {"pulse_empty", R"({"salt":"","verifier":"","background":false})"},
            {"pulse_partial", R"({"salt":"aa","verifier":"bb"})"},
            {"error", R"({"error":"host_session_changed"})"},
            {"error_number", R"({"error":7})"},
        };
        bool ok = true;
        for (const auto& [name, text] : texts) ok &= seeds.Write(name, text);
        return ok;
    });
}
