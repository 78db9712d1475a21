/*
 * Gives the installer's tests a folder like the one a user receives. ShippedFolder puts its own
 * signer's key in force when made, MakePackage builds the package and fills `manifest` from it,
 * and Sign writes that manifest and its signature. Calls go in that order, with changes to
 * `manifest` just before Sign, since MakePackage overwrites the fields. The key is not tied to the
 * object and the destructor clears it, so two such folders should not live at once.
 */
#pragma once

// A tiny Debian package made with dpkg-deb and the installer's folder around it, signed with a key the test
// makes and puts in place of the publisher's.

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "installer/file_digest.h"
#include "installer/manifest.h"
#include "installer/manifest_signature.h"
#include "installer/shipped_folder.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_signer.h"

namespace vorlyn::installer::test {

inline void WriteText(const std::filesystem::path& path, std::string_view text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// The first line a shell command prints; empty when it fails.
inline std::string FirstLineOf(const std::string& command) {
    std::string line;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[256];
        // fgets keeps at most 255 characters, so a longer line comes back cut.
        if (std::fgets(buffer, sizeof buffer, pipe) != nullptr) line = buffer;
        ::pclose(pipe);
    }
    if (!line.empty() && line.back() == '\n') line.pop_back();
    return line;
}

inline bool HaveDpkg() {
    return ::access("/usr/bin/dpkg", X_OK) == 0 && ::access("/usr/bin/dpkg-deb", X_OK) == 0;
}

inline std::string Sha256Of(const std::filesystem::path& path) {
    // AT_FDCWD lets a relative path start at the working directory. When no digest comes back the
    // result is an empty string.
    const auto digest = DigestFileAt(AT_FDCWD, path, kMaxPackageBytes);
    return digest ? digest->sha256 : std::string();
}

class ShippedFolder {
public:
    ShippedFolder() { SetPublisherKeyForTesting(signer_.PublicKeyHex()); }
    ~ShippedFolder() { SetPublisherKeyForTesting(""); }

    const std::filesystem::path& path() const { return dir_.path(); }
    const vorlyn::test::TestSigner& signer() const { return signer_; }

    // Builds the package holding the two installed programs and the manifest that describes it.
    bool MakePackage(const std::string& architecture) {
        // Staged outside the shipped folder, so that the loose files do not end up in it.
        const std::filesystem::path stage = work_.path() / "stage";
        WriteText(stage / "DEBIAN/control", "Package: vorlyn-remote\nVersion: 1.4.0-2\nArchitecture: " +
                                                architecture +
                                                "\nMaintainer: Test <test@example.com>\nDescription: test package\n");
        WriteText(stage / "opt/Vorlyn-Remote/Vorlyn-Remote", "the application\n");
        WriteText(stage / "opt/Vorlyn-Remote/VorlYnRemoteService", "the service\n");
        const std::filesystem::path deb = dir_.path() / kPackageFile;
        // The option --root-owner-group records root as the owner without needing root rights. The
        // word is echoed after a successful build alone, because FirstLineOf does not pass on the
        // exit status.
        const std::string build = "dpkg-deb --root-owner-group --build '" + stage.string() + "' '" + deb.string() +
                                  "' >/dev/null 2>&1 && echo built";
        if (FirstLineOf(build) != "built") return false;
        manifest.package = "vorlyn-remote";
        manifest.version = "1.4.0-2";
        manifest.architecture = architecture;
        manifest.size = std::filesystem::file_size(deb);
        manifest.sha256 = Sha256Of(deb);
        // Digests of the staged files, the same bytes dpkg later unpacks. The service is entry 1,
        // which the root-step test relies on.
        manifest.files = {{Sha256Of(stage / "opt/Vorlyn-Remote/Vorlyn-Remote"), "/opt/Vorlyn-Remote/Vorlyn-Remote"},
                          {Sha256Of(stage / "opt/Vorlyn-Remote/VorlYnRemoteService"),
                           "/opt/Vorlyn-Remote/VorlYnRemoteService"}};
        WriteText(dir_.path() / kTermsFile, "The terms.\n");
        WriteText(dir_.path() / kBrandMarkFile, "\x89PNG mark");
        return true;
    }

    // Writes `manifest` and its signature by `by` (the test's publisher key unless another is given).
    void Sign(const vorlyn::test::TestSigner* by = nullptr) {
        const std::string text = WriteManifest(manifest);
        WriteText(dir_.path() / kManifestFile, text);
        // Signs the exact bytes written above. Passing another signer does not change the key in
        // force, so that signature does not verify.
        const auto signature =
            (by ? *by : signer_).SignDer({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
        // The length is passed along because a DER signature may hold zero bytes.
        WriteText(dir_.path() / kSignatureFile, {reinterpret_cast<const char*>(signature.data()), signature.size()});
    }

    Manifest manifest;

private:
    vorlyn::test::TestSigner signer_;
    vorlyn::test::TempDir dir_;
    vorlyn::test::TempDir work_;
};

}  // namespace vorlyn::installer::test
