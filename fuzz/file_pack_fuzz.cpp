// libFuzzer target: a peer's file pack as the synchroniser unpacks it into the receive folder (here a private
// temporary folder, emptied after every input). Whatever the pack says, files land only inside the receive folder,
// never more than the pack announces, and the top-level items reported are the folder's own entries.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>
#include <system_error>

#include "foundation/byte_reader.h"
#include "foundation/logger.h"
#include "host/session/clipboard/file_pack.h"
#include "host/session/clipboard/receive_folder.h"

namespace {

namespace fs = std::filesystem;
using namespace vorlyn;

void Require(bool holds) {
    if (!holds) __builtin_trap();
}

// The temporary base of this process's receive folder.
const fs::path& Base() {
    static const fs::path base = [] {
        std::string pattern = (fs::temp_directory_path() / "vorlyn-file-pack-fuzz-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        return fs::path(pattern);
    }();
    return base;
}

// Counts the regular files below `folder` and checks that nothing else than files and folders was made.
std::size_t FilesBelow(const fs::path& folder) {
    std::size_t files = 0;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
        Require(!entry.is_symlink());
        if (entry.is_regular_file()) ++files;
    }
    return files;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    common::Logger::GetCoreLogger()->set_level(spdlog::level::off);
    Base();
    std::atexit([] {
        std::error_code ignored;
        fs::remove_all(Base(), ignored);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> pack(data, size);
    {
        const std::optional<ReceiveFolder> folder = ReceiveFolder::Open(Base() / "Downloads", Base() / "private");
        Require(folder.has_value());
        const UnpackedFiles unpacked = UnpackFiles(pack, *folder);
        Require(unpacked.written == 0 || pack.size() >= 4);
        if (pack.size() >= 4) Require(unpacked.written <= ByteReader(pack).U32());
        Require(FilesBelow(folder->path()) == unpacked.written);
        for (const fs::path& item : unpacked.topLevel) Require(item.parent_path() == folder->path());
        Require(unpacked.topLevel.size() <= unpacked.written);
        // Nothing beside the receive folder.
        std::size_t entries = 0;
        for ([[maybe_unused]] const fs::directory_entry& entry : fs::directory_iterator(Base() / "Downloads")) ++entries;
        Require(entries == 1);
    }
    std::error_code ignored;
    fs::remove_all(Base() / "Downloads", ignored);
    return 0;
}
