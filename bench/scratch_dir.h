// A scratch working directory for a benchmark that plays as the game does: a fresh directory
// with data/worlds, as the shell leaves it at start-up, made the working directory for the
// benchmark's lifetime and removed afterwards.
#pragma once

#include "store/world_layout.h"

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

struct ScratchDir {
    std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::path root;

    ScratchDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "vandrel-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) return;
        root = pattern;
        std::filesystem::create_directories(root / game::WORLDS_DIR);
        std::filesystem::current_path(root);
    }
    ~ScratchDir() {
        std::filesystem::current_path(previous);
        std::error_code ignored;
        if (!root.empty()) std::filesystem::remove_all(root, ignored);
    }
};
