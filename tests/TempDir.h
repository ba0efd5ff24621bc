#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#ifdef _WIN32
#include "base/AnsiText.h"
#endif

// A fresh working directory per test, since the loader looks for
// machines.txt in the current one; gone again after the test.
class TempDirTest : public testing::Test {
protected:
    void SetUp() override {
        previous_ = std::filesystem::current_path();
        dir_ = std::filesystem::temp_directory_path() /
               ("rousefleet-" + std::to_string(::getpid()) + "-" +
                testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        std::filesystem::current_path(dir_);
    }
    void TearDown() override {
        if (!previous_.empty()) std::filesystem::current_path(previous_);
        if (dir_.empty()) return;
#ifdef _WIN32
        // Under Wine a program that has ended may still hold the files it
        // inherited for a moment (its console host goes after it): wait for
        // them to be let go rather than fail on a sharing violation (a loaded
        // machine has been seen to take more than 10 s).
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        std::error_code error;
        while (std::filesystem::remove_all(dir_, error) == static_cast<std::uintmax_t>(-1) &&
               std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
#endif
        std::filesystem::remove_all(dir_);
    }
    // Writes the bytes to a file of the folder; gives its full path.
    std::string Write(const std::string& name, const std::string& bytes) {
#ifdef _WIN32
        // A name in UTF-8 ("лаб.txt") as the program keeps paths there; any
        // other in the ANSI code page.
        const bool utf8 = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name.data(),
                                                static_cast<int>(name.size()), nullptr, 0) > 0;
        if (utf8) {
            const std::filesystem::path path = dir_ / std::u8string(name.begin(), name.end());
            std::ofstream(path, std::ios::binary) << bytes;
            const std::u8string text = path.u8string();
            return std::string(text.begin(), text.end());
        }
#endif
        std::ofstream(dir_ / name, std::ios::binary) << bytes;
        return (dir_ / name).string();
    }

    std::filesystem::path dir_;
    std::filesystem::path previous_;
};
