// Helpers shared by the digest and cipher tests: reproducible random bytes,
// hexadecimal texts, small files, and running python3 or openssl as the
// independent judge of a result.
#pragma once

#include <random>
#include <string>
#include <vector>

#include "platform/text/NumberUtils.h"
#include "testsupport/PythonPeer.h"
#include "testsupport/TempDir.h"
#include "testsupport/TestFiles.h"

namespace corvane::testing {

inline std::string RandomBytes(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(gen() & 0xFF);
    return s;
}

inline std::string Hex(std::string_view raw) {
    return BytesToHex(raw, false);
}

// Bytes from a hexadecimal text; blanks between digits are skipped.
inline std::string Unhex(std::string_view hex) {
    std::string digits;
    for (char c : hex)
        if (c != ' ') digits += c;
    std::string out;
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
        out += static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16));
    return out;
}

inline void WriteFile(const std::string& path, std::string_view data) {
    WriteRaw(path, std::string(data));
}

inline std::string ReadFile(const std::string& path) { return ReadRaw(path); }

}  // namespace corvane::testing
