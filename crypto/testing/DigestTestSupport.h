// Helpers of the tests of this system's own digest engines: hex digests fed
// whole or in equal pieces, and the class list.
#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>

#include "crypto/hash/SapphireHash.h"
#include "crypto/hash/SnefruHash.h"
#include "crypto/hash/SquareHash.h"
#include "testsupport/TestData.h"

namespace corvane::testing {

// The string is given its full digest size first, because CalcString writes through the raw
// pointer.
inline std::string HexDigest(THashClass cls, std::string_view data) {
    std::string raw(static_cast<std::size_t>(cls->DigestSize), '\0');
    THash::CalcString(cls, raw.data(), data);
    return Hex(raw);
}

// Gives the digest of the same bytes fed through repeated AddData calls, for comparison with
// HexDigest. piece must be above zero, or the position would never advance.
inline std::string HexDigestInPieces(THashClass cls, std::string_view data, std::size_t piece) {
    std::unique_ptr<THash> hash = cls->Create();
    hash->Init();
    for (std::size_t pos = 0; pos < data.size(); pos += piece) {
        // The last piece may be shorter: 10 bytes in pieces of 4 go as 4, 4 and 2. Empty data
        // makes no AddData call at all.
        const std::size_t n = std::min(piece, data.size() - pos);
        hash->AddData(data.data() + pos, static_cast<std::int32_t>(n));
    }
    hash->Finish();
    return Hex(hash->DigestStr(-1));
}

// Built with an explicit length, so zero bytes in the array do not end the string.
inline const std::string kHashTestInput(reinterpret_cast<const char*>(HashTestInput),
                                        sizeof(HashTestInput));

inline const THashClass kOwnDigestClasses[] = {
    THash_Snefru::Class(),      THash_Sapphire320::Class(), THash_Sapphire288::Class(),
    THash_Sapphire256::Class(), THash_Sapphire224::Class(), THash_Sapphire192::Class(),
    THash_Sapphire160::Class(), THash_Sapphire128::Class(), THash_Square::Class()};

}  // namespace corvane::testing
