// Writes machine record texts into the folder named on the command line: the seed corpus of
// machine_record_fuzz. Records as the service writes them (one enrolled), an older file without its later
// members, and a few the service refuses.

#include <string>
#include <utility>
#include <vector>

#include "fuzz/seed_folder.h"
#include "managed/enrollment/state.h"
#include "managed/machine/record.h"

// Builds three records, each copied from the one before: a key alone, then the access settings,
// then an enrollment. A change to an earlier record therefore reaches the later ones. Their
// encoded forms and three hand-written texts share one list, which a single loop writes out.
int main(int argc, char** argv) {
    using namespace vorlyn::machine;
    return vorlyn::fuzz::RunSeedWriter(argc, argv, [](vorlyn::fuzz::SeedFolder& seeds) {
        const std::string key = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
        Record bare;
        bare.key = key;
        Record configured = bare;
        configured.salt = std::string(64, 'a');
        configured.verifier = "5f5e5d5c5b5a595857565554535251504f4e4d4c4b4a49484746454443424140";
        configured.terms = std::string(kTerms);
        configured.background = true;
        configured.uiMode = "background";
        Record enrolled = configured;
        // The enrollment is optional and empty in the records above, so it must be created before
        // its fields are set.
        enrolled.enrollment.emplace();
        enrolled.enrollment->installationId = std::string(64, '1');
        // Remote ID and fingerprint are derived from the record's own key, so the enrollment
        // agrees with it; another key needs no change here.
        enrolled.enrollment->remoteId = RemoteId(key);
        enrolled.enrollment->identityFingerprint = Fingerprint(key);
        enrolled.enrollment->hostToken = std::string(64, '2');
        enrolled.enrollment->deviceId = "device-1";
        enrolled.enrollment->companyId = "company-1";
        enrolled.enrollment->customerId = "customer-1";
        enrolled.enrollment->blocked = true;
        // Only the hash is set; the code it was made from, 64 times '3', is not stored in the
        // record.
        enrolled.enrollment->deploymentCodeHash = vorlyn::enrollment::CodeHash(std::string(64, '3'));
        enrolled.enrollment->rejectionHttpStatus = 422;
        enrolled.enrollment->rejectionDetails = {"json", "request_validation_failed", {"name", "version"}};
        // "older" has no uiMode and a null enrollment. "schema_text" gives the schema as the
        // string "1" where the other texts use a number. "enrollment_object" nests an enrollment
        // with just a schema version and a remote ID.
        const std::vector<std::pair<std::string, std::string>> texts = {
            {"bare", Encode(bare)},
            {"configured", Encode(configured)},
            {"enrolled", Encode(enrolled)},
            {"older", R"({"schema":1,"key":")" + key + R"(","salt":"","verifier":"","terms":"",)"
                                                       R"("background":true,"blocked":false,"enrollment":null})"},
            {"schema_text", R"({"schema":"1","key":")" + key + R"("})"},
            {"enrollment_object", R"({"schema":1,"key":")" + key +
                                      R"(","salt":"","verifier":"","terms":"","background":false,"blocked":true,)"
                                      R"("enrollment":{"schemaVersion":1,"remoteId":"123456789"}})"},
        };
        bool ok = true;
        // A failed write leaves ok false but does not stop the loop.
        for (const auto& [name, text] : texts) ok &= seeds.Write(name, text);
        return ok;
    });
}
