#pragma once

// Every item below a folder as one sorted line each, to compare a tree before and after: files with their content,
// folders, links with their target, and anything else (FIFOs, devices) marked. With `withTimes` a file's line also
// holds its modification time in whole seconds.

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace vorlyn::test {

inline std::vector<std::string> FileTree(const std::filesystem::path& root, bool withTimes = false) {
    namespace fs = std::filesystem;
    std::vector<std::string> tree;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const std::string rel = it->path().lexically_relative(root).string();
        if (it->is_symlink()) tree.push_back(rel + " -> " + fs::read_symlink(it->path()).string());
        else if (it->is_regular_file()) {
            std::string line = rel + " = " + ReadFile(it->path());
            struct stat st {};
            if (withTimes && ::stat(it->path().c_str(), &st) == 0) line += " @" + std::to_string(st.st_mtim.tv_sec);
            tree.push_back(std::move(line));
        }
        else if (it->is_directory()) tree.push_back(rel + "/");
        else tree.push_back(rel + " (other)");
    }
    std::sort(tree.begin(), tree.end());
    return tree;
}

}  // namespace vorlyn::test
