// Helpers of the cipher tests: keyed instances in ECB, tables of known
// answers, and python3-cryptography judging a cipher core in ECB.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/cipher/Cipher.h"
#include "testsupport/PythonPeer.h"
#include "testsupport/TestData.h"

namespace corvane::testing {

// Returns the concrete class, so a test can also reach members that TCipher lacks; the overload
// below takes the class as a run-time value and returns the base type.
template <typename C>
std::unique_ptr<C> Keyed(std::string_view key) {
    auto c = std::make_unique<C>();
    c->SetMode(cmECB);
    c->Init(key.data(), static_cast<std::int32_t>(key.size()), nullptr);
    return c;
}

inline std::unique_ptr<TCipher> Keyed(TCipherClass cls, std::string_view key) {
    std::unique_ptr<TCipher> c = cls->Create();
    c->SetMode(cmECB);
    c->Init(key.data(), static_cast<std::int32_t>(key.size()), nullptr);
    return c;
}

// The three strings are hex text; CheckVectors turns them into bytes.
struct CipherVector {
    TCipherClass cls;
    std::string key, plain, coded;
};

// Checks each vector in both directions with a fresh instance, and goes on after a mismatch so
// that one run reports all failing vectors.
inline void CheckVectors(const std::vector<CipherVector>& vectors) {
    for (const CipherVector& v : vectors) {
        std::unique_ptr<TCipher> c = v.cls->Create();
        c->SetMode(cmECB);
        const std::string key = Unhex(v.key);
        c->Init(key.data(), static_cast<std::int32_t>(key.size()), nullptr);
        const std::string coded = c->EncodeString(Unhex(v.plain));
        // The expected value goes through Unhex and Hex so that both sides have the same spelling,
        // however the table writes its digits.
        EXPECT_EQ(Hex(coded), Hex(Unhex(v.coded))) << v.cls->ClassName << " key " << v.key;
        // Decodes the output just computed, not the table's value. No new Init is needed between
        // the two because ECB carries nothing from block to block.
        EXPECT_EQ(Hex(c->DecodeString(coded)), Hex(Unhex(v.plain)))
            << v.cls->ClassName << " key " << v.key;
    }
}

// Unlike in CipherVector, key and data are raw bytes. The data must fill whole blocks, as Python's
// ECB encryptor does not pad and finalize raises an error on a partial block.
struct PythonEcbInput {
    std::string algorithm;  // the name in cryptography's algorithms module
    TCipherClass cls;
    std::string key, data;
};

// python3-cryptography encodes every input in ECB; each must equal the
// class's own coding. Skips when the module is missing.
inline void CheckCoresAgainstPython(const std::vector<PythonEcbInput>& inputs) {
    std::vector<std::string> args;
    // Hex digits contain no colon, so the script's split gives exactly three parts.
    for (const PythonEcbInput& in : inputs)
        args.push_back(in.algorithm + ":" + Hex(in.key) + ":" + Hex(in.data));
    TempDir dir;
    const std::string script =
        "import sys, warnings\n"
        "warnings.filterwarnings('ignore')\n"
        "from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes\n"
        "for a in sys.argv[1:]:\n"
        "    name, k, d = a.split(':')\n"
        "    e = Cipher(getattr(algorithms, name)(bytes.fromhex(k)), modes.ECB()).encryptor()\n"
        "    print((e.update(bytes.fromhex(d)) + e.finalize()).hex())\n";
    int rc = 0;
    const auto lines = RunPythonLines(dir, script, args, &rc);
    // The skip and the ASSERT checks return from this function only; the calling test body
    // continues after it.
    if (rc != 0 && !lines.empty() && lines[0].find("No module named") != std::string::npos)
        GTEST_SKIP() << "python3-cryptography is not installed";
    ASSERT_EQ(rc, 0) << (lines.empty() ? "" : lines[0]);
    // Must hold before the loop, which reads lines[i] for every input.
    ASSERT_EQ(lines.size(), inputs.size());
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        std::unique_ptr<TCipher> c = inputs[i].cls->Create();
        c->SetMode(cmECB);
        c->Init(inputs[i].key.data(), static_cast<std::int32_t>(inputs[i].key.size()), nullptr);
        // Compared as text with Python's lower-case hex, so Hex has to write lower case too.
        EXPECT_EQ(Hex(c->EncodeString(inputs[i].data)), lines[i])
            << inputs[i].algorithm << " key length " << inputs[i].key.size();
    }
}

// C with the frame's own whole-block steps (one EncodeBlock or DecodeBlock
// per block) in place of the class's faster ones.
template <typename C>
class FrameSteps : public C {
  protected:
    // Naming TCipher:: bypasses virtual dispatch, so an override in C is not reached. The four
    // steps here are replaced this way; everything else is inherited from C.
    void EncodeBlocks(const std::uint8_t* s, std::uint8_t* d, std::size_t count) override {
        TCipher::EncodeBlocks(s, d, count);
    }
    void DecodeBlocks(const std::uint8_t* s, std::uint8_t* d, std::size_t count) override {
        TCipher::DecodeBlocks(s, d, count);
    }
    void EncodeChain(const std::uint8_t* s, std::uint8_t* d, std::size_t count, bool cts) override {
        TCipher::EncodeChain(s, d, count, cts);
    }
    void DecodeChain(const std::uint8_t* s, std::uint8_t* d, std::size_t count, bool cts) override {
        TCipher::DecodeChain(s, d, count, cts);
    }
};

// Every mode over random data of many lengths at unaligned addresses, in
// pieces and in place: C codes exactly as C through the frame's steps.
template <typename C>
void CheckStepsAgainstTheFrame(std::size_t keyLen) {
    // 4520 bytes cover the furthest read: offset 3 plus length 4483 ends at 4486.
    const std::string data = RandomBytes(64 * 70 + 40, 77);
    const std::string key = RandomBytes(keyLen, static_cast<unsigned>(keyLen) + 5);
    for (TCipherMode mode : {cmCTS, cmCBC, cmCFB, cmOFB, cmECB}) {
        // Includes empty input, lengths on and beside 8, 16 and 128, and a long run with three
        // bytes left over.
        for (std::size_t length : {0u, 7u, 8u, 9u, 16u, 17u, 100u, 128u, 129u, 64u * 70 + 3}) {
            for (std::size_t offset : {0u, 1u, 3u}) {
                const std::string_view in(data.data() + offset, length);
                C fast;
                FrameSteps<C> frame;
                TCipher* ciphers[2] = {&fast, &frame};
                std::string out[2], back[2];
                for (int c = 0; c < 2; ++c) {
                    TCipher& x = *ciphers[c];
                    x.SetMode(mode);
                    x.Init(key.data(), static_cast<std::int32_t>(key.size()), nullptr);
                    // Encoding in two calls shows whether the chaining state carries over. 48 is a
                    // multiple of 8 and of 16, so the cut falls between blocks of those sizes: 100
                    // bytes go as 48 and 52, while 17 go as 17 and an empty piece.
                    const std::size_t split = std::min<std::size_t>(length, 48);
                    out[c] = x.EncodeString(in.substr(0, split));
                    out[c] += x.EncodeString(in.substr(split));
                    // The encoding moved the feedback on, and decoding has to begin from where
                    // encoding began.
                    x.ResetFeedback();
                    // The extra leading byte moves the data one byte off the start of the string's
                    // storage, and passing the same pointer twice makes the decoding run in place.
                    std::string buffer = "x" + out[c];
                    x.DecodeBuffer(buffer.data() + 1, buffer.data() + 1,
                                   static_cast<std::int32_t>(length));
                    // Drops the extra byte; for length 0 the buffer is just that byte and the
                    // result is empty.
                    back[c] = buffer.substr(1);
                }
                EXPECT_EQ(Hex(out[0]), Hex(out[1])) << mode << " " << length << " " << offset;
                // Both round trips are checked as well, because equal output from the two ciphers
                // does not show that it can be decoded.
                EXPECT_EQ(back[0], in) << mode << " " << length << " " << offset;
                EXPECT_EQ(back[1], in) << mode << " " << length << " " << offset;
            }
        }
    }
}

}  // namespace corvane::testing
