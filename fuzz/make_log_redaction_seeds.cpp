// Writes log lines into the folder named on the command line: the seed corpus of log_redaction_fuzz. Lines as
// the product logs them, with every kind of secret the filter knows and near misses of each.

#include <string>
#include <string_view>

#include "fuzz/seed_folder.h"

int main(int argc, char** argv) {
    using namespace vorlyn;
    return fuzz::RunSeedWriter(argc, argv, [](fuzz::SeedFolder& seeds) {
        bool ok = true;
        int index = 0;
        const auto write = [&](std::string_view text) { ok &= seeds.Write("log_" + std::to_string(index++), text); };
        write("[2026-01-02 10:00:00.123] [info] [412] [AUTH] password=hunter2 accepted\n");
        write(R"([ENROLL] {"deviceToken":"dt-1","hostToken": "ht-2","deploymentCode":"ABCD-EFGH","lease":"x"})");
        write("Authorization: Bearer abc.def\nX-VorlYN-Log-Token: abc-def-0123456789abcdef\n");
        write("jwt eyJhbGciOi.eyJzdWIiOjF9.c2lnbmF0dXJl; vyrestart:0123456789abcdef0123456789abcdef\n");
        write("mail jane.doe+x@mail.example.org. fp 0123456789abcdef0123456789abcdef01234567\n");
        write("mypassword=x tokens: y password= Bearer \"q\" eyJa.b.c vyrestart:zz a@b.c verifier :\n");
        return ok;
    });
}
