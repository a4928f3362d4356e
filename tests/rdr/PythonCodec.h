// Hex texts and the independent frame codec of tools/qncodec.py, for the
// connection tests.
#pragma once

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace qntest {

// Takes two digits a byte and ignores an odd last one: "0a1" gives the single byte 10.
inline std::vector<uint8_t> FromHex(const std::string& hex) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// Writes the high half of a byte first, in lower case: 10 becomes "0a".
inline std::string ToHex(const std::vector<uint8_t>& b) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (uint8_t x : b) {
        s += digits[x >> 4];
        s += digits[x & 15];
    }
    return s;
}

// Runs the codec over Commands (one a line); its output lines.
inline std::vector<std::string> RunPythonCodec(const std::string& Commands) {
    // The directory must outlive the run, as the shell reads the commands from a file in it.
    TempDir dir;
    const std::string script = dir.File("commands.txt");
    WriteFileBytes(script, std::vector<uint8_t>(Commands.begin(), Commands.end()));
    const std::string output = RunOrFail("/usr/bin/python3 " + ShellQuote(std::string(QN_SOURCE_DIR) + "/tools/qncodec.py") +
                                         " < " + ShellQuote(script));
    std::vector<std::string> lines;
    std::istringstream in(output);
    // Blank lines are dropped, so an index into the result counts only lines with text.
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) lines.push_back(line);
    return lines;
}

// Python exits with a non-zero code when the import fails, so this needs both the interpreter and
// the module.
inline bool HavePythonCodec() { return Run("/usr/bin/python3 -c 'import Cryptodome'").ExitCode == 0; }

}  // namespace qntest
