// Raw file access for tests, independent of the library's own file helpers
// (which are what the tests check).
#pragma once

#include <fstream>
#include <sstream>
#include <string>

namespace corvane::testing {

// The bytes of a file ('' when it cannot be read).
inline std::string ReadRaw(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Writes the bytes as the whole file.
inline void WriteRaw(const std::string& name, const std::string& data) {
    std::ofstream out(name, std::ios::binary);
    out << data;
}

}  // namespace corvane::testing
