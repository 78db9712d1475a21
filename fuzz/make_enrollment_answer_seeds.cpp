// Writes answers of the account server into the folder named on the command line: the seed corpus of
// enrollment_answer_fuzz. The first byte picks the status (and, with 0x80, a registered machine).

#include <string>

#include "fuzz/seed_folder.h"

int main(int argc, char** argv) {
    return vorlyn::fuzz::RunSeedWriter(argc, argv, [](vorlyn::fuzz::SeedFolder& seeds) {
        bool ok = true;
        const std::string answer = "{\"schemaVersion\":1,\"installationId\":\"" + std::string(64, 'a') +
                                   R"(","remoteId":"012345678","deviceId":"dev-1","companyId":"company:7",)"
                                   R"("customerId":"Customer_9"})";
        ok &= seeds.Write("enrolled", std::string(1, '\x01') + answer);
        ok &= seeds.Write("heartbeat", std::string(1, '\x80') + answer);
        ok &= seeds.Write("platform", std::string(1, '\x06') + R"({"message":"Platform must be Windows."})");
        ok &= seeds.Write("validation", std::string(1, '\x06') +
                                    R"({"code":"expired_deployment_code","errors":{"deploymentCode":["x"]},)"
                                    R"("message":"The given data was invalid."})");
        ok &= seeds.Write("loc", std::string(1, '\x02') + R"({"detail":[{"loc":["body","hostToken"],"msg":"bad"}]})");
        ok &= seeds.Write("nested", std::string(1, '\x03') + R"({"errors":{"errors":{"errors":[{"field":"name"}]}}})");
        ok &= seeds.Write("html", std::string(1, '\x04') + "<html>no</html>");
        return ok;
    });
}
