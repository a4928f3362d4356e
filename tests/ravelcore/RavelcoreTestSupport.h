// A fresh current folder for the library's "Log.txt" and a load of the
// library of its own for every test.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "platform/Environment.h"
#include "ravelcore/RavelcoreLoad.h"
#include "support/TestSupport.h"

namespace ravelcoretest {

class RavelcoreFolderTest : public testing::Test {
protected:
    void SetUp() override {
        m_previous = GetCurrentDir();
        ASSERT_TRUE(SetCurrentDir(m_dir.Path()));
    }
    void TearDown() override {
        ravelcore::RavelcoreUnload();
        SetCurrentDir(m_previous);
    }
    std::string Log() const {
        const auto bytes = qntest::ReadFileBytes(m_dir.File("Log.txt"));
        return std::string(bytes.begin(), bytes.end());
    }

    qntest::TempDir m_dir;
    std::string m_previous;
};

// Whether done() holds within ms milliseconds, asked every 20 ms.
inline bool PollUntil(const std::function<bool()>& done, int ms = 60000) {
    for (int waited = 0; waited < ms; waited += 20) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done();
}

// What every log starts with.
inline const std::string kLogHeader =
    "File version: 1,1,0,1596\r\n\r\n"
    "Enter: CFileHeader::CFileHeader\r\n"
    "Leave: CFileHeader::CFileHeader\r\n";

// The console line of an exception caught in function.
inline std::string ConsoleLine(const char* function, int32_t line, int32_t count) {
    return "!> Exception at: " + std::string(function) + "; Below Line " + std::to_string(line) + "; After [" +
           std::to_string(count) + "] calls. \n";
}

}  // namespace ravelcoretest
