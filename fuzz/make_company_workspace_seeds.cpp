// Writes workspace answers into the folder named on the command line: the seed corpus of
// company_workspace_fuzz. A full workspace, one with members the reader ignores, and a few it refuses.

#include <string>
#include <utility>
#include <vector>

#include "fuzz/seed_folder.h"

// Assembles JSON texts from two shared halves, an opening with the company, viewer and permissions
// and a closing with the three lists, then writes each text under its name. The variants replace
// or extend one half, so they differ from the full workspace in a known place.
int main(int argc, char** argv) {
    return vorlyn::fuzz::RunSeedWriter(argc, argv, [](vorlyn::fuzz::SeedFolder& seeds) {
        // Ends in a comma with the object still open, so whatever is appended must start with a
        // member and supply the closing brace.
        const std::string head =
            R"({"schemaVersion":1,"company":{"id":"acme","name":"Acme Support"},)"
            R"("viewer":{"id":"u-1","email":"Tech@Example.com","role":"administrator"},)"
            R"("permissions":{"viewTechnicians":true,"manageCompany":true},)";
        const std::string lists =
            R"("customers":[{"id":"c-1","name":"Bakery"},{"id":"c-2","name":"Caf\u00e9"}],)"
            R"("technicians":[{"id":"u-1","name":"Ann","email":"tech@example.com","role":"administrator",)"
            R"("status":"active"},{"id":"u-2","name":"Bob","email":"bob@example.com","role":"technician",)"
            R"("status":"invited"}],"devices":[{"id":"d-1","customerId":"c-1","name":"Front desk",)"
            R"("remoteId":"123456789","platform":"linux","version":"1.4.2","status":"online",)"
            R"("lastSeenAt":"2026-03-01T09:30:00Z","canConnect":true},{"id":"d-2","customerId":"c-2",)"
            R"("name":"Till","remoteId":"987654321","platform":"windows","version":"","status":"offline",)"
            R"("lastSeenAt":"","canConnect":false}]})";
        // For extra_members, substr(1) drops the opening brace of head, because the note member
        // before it has already opened the object. In duplicate_remote_id, devices a and b differ
        // in id but share 111111111.
        const std::vector<std::pair<std::string, std::string>> files = {
            {"workspace", head + lists},
            {"extra_members", R"({"note":[1,{"x":null}],)" + head.substr(1) + lists},
            {"empty_lists", head + R"("customers":[],"technicians":[],"devices":[]})"},
            {"schema_2", R"({"schemaVersion":2})" },
            {"duplicate_remote_id", head + R"("customers":[{"id":"c","name":"n"}],"technicians":[],"devices":[)"
                                           R"({"id":"a","customerId":"c","name":"n","remoteId":"111111111","platform":"p",)"
                                           R"("version":"","status":"online","lastSeenAt":"","canConnect":true},)"
                                           R"({"id":"b","customerId":"c","name":"n","remoteId":"111111111","platform":"p",)"
                                           R"("version":"","status":"online","lastSeenAt":"","canConnect":true}]})"},
        };
        bool ok = true;
        // With &= a failed write is remembered while the remaining files are still written.
        for (const auto& [name, text] : files) ok &= seeds.Write(name, text);
        return ok;
    });
}
