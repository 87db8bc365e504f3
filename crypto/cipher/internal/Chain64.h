// The whole-block steps of the cipher frame for ciphers with an 8-byte
// block, around a block routine the compiler can inline: ECB runs and the
// CBC (F becomes C) and CTS (F becomes F xor C) chaining, with the
// chaining register kept in a register. Source and Dest may be one buffer.
// Code(std::uint8_t* block) codes 8 bytes in place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace corvane::chain64 {

template <typename Code>
inline void Blocks(const std::uint8_t* s, std::uint8_t* d, std::size_t count, Code code) {
    for (; count > 0; --count, s += 8, d += 8) {
        std::uint8_t x[8];
        std::memcpy(x, s, 8);
        code(x);
        std::memcpy(d, x, 8);
    }
}

template <typename Encode>
inline void EncodeChain(const std::uint8_t* s, std::uint8_t* d, std::size_t count,
                        std::uint8_t* feedback, bool cts, Encode encode) {
    std::uint64_t f;
    std::memcpy(&f, feedback, 8);
    for (; count > 0; --count, s += 8, d += 8) {
        std::uint64_t x;
        std::memcpy(&x, s, 8);
        x ^= f;
        encode(reinterpret_cast<std::uint8_t*>(&x));
        f = cts ? f ^ x : x;
        std::memcpy(d, &x, 8);
    }
    std::memcpy(feedback, &f, 8);
}

template <typename Decode>
inline void DecodeChain(const std::uint8_t* s, std::uint8_t* d, std::size_t count,
                        std::uint8_t* feedback, bool cts, Decode decode) {
    std::uint64_t f;
    std::memcpy(&f, feedback, 8);
    for (; count > 0; --count, s += 8, d += 8) {
        std::uint64_t c;
        std::memcpy(&c, s, 8);
        std::uint64_t x = c;
        decode(reinterpret_cast<std::uint8_t*>(&x));
        x ^= f;
        f = cts ? f ^ c : c;
        std::memcpy(d, &x, 8);
    }
    std::memcpy(feedback, &f, 8);
}

}  // namespace corvane::chain64
