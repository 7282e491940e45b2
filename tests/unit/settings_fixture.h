// What the settings file's tests share: the text of a failure, and a
// directory of its own with the settings file in it, loaded and saved through
// the real files layer.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/text.h"

namespace quorvin::settings {

// The message of the Error that `action` throws; nothing when it throws none.
template <class Action>
std::optional<Text> failure_of(Action&& action) {
    try {
        action();
    } catch (const Error& failure) {
        return failure.message();
    }
    return std::nullopt;
}

// Load and save through the real files layer, in a directory of its own.
class SettingsFile : public testing::Test {
protected:
    void SetUp() override {
        std::random_device random;
        directory_ = std::filesystem::temp_directory_path() / ("vuq-settings-" + std::to_string(random()));
        std::filesystem::create_directories(directory_);
        path_ = directory_ / "vuq.ini";
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ignored);
        std::filesystem::remove_all(directory_, ignored);
    }

    Text path() const { return path_.u16string(); }

    void write(const std::string& bytes) const { std::ofstream(path_, std::ios::binary) << bytes; }

    std::string content() const {
        std::ifstream in(path_, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    // The names in the directory, sorted: a save that left a file of its own
    // behind shows here.
    std::vector<std::string> names() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(directory_)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    std::filesystem::path directory_;
    std::filesystem::path path_;
};

}  // namespace quorvin::settings
