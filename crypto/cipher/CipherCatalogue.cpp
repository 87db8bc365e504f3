#include "crypto/cipher/CipherCatalogue.h"

#include "crypto/cipher/Blowfish.h"
#include "crypto/cipher/Cast128.h"
#include "crypto/cipher/Cast256.h"
#include "crypto/cipher/DES.h"
#include "crypto/cipher/FROG.h"
#include "crypto/cipher/Gost.h"
#include "crypto/cipher/Mars.h"
#include "crypto/cipher/Misty.h"
#include "crypto/cipher/NewDES.h"
#include "crypto/cipher/Q128.h"
#include "crypto/cipher/RC5.h"
#include "crypto/cipher/RC6.h"
#include "crypto/cipher/Rijndael.h"
#include "crypto/cipher/Shark.h"
#include "crypto/cipher/Skipjack.h"
#include "crypto/cipher/Square.h"
#include "crypto/cipher/StreamCiphers.h"
#include "crypto/cipher/TEA.h"
#include "crypto/cipher/ThreeWay.h"
#include "crypto/cipher/Twofish.h"

namespace corvane {

namespace {

// Classes not built yet have no class reference; adding one is a matter of
// filling in its last column.
const TCipherCatalogueEntry kCatalogue[kCipherCatalogueSize] = {
    {"TCipher_Gost", "TCipher", 8, 32, 32, "GOST 28147-89, 32 rounds", &TCipher_Gost::Class},
    {"TCipher_Cast128", "TCipher", 8, 16, 128,
     "CAST-128 (RFC 2144): 12 rounds for keys up to 10 bytes, else 16", &TCipher_Cast128::Class},
    {"TCipher_Cast256", "TCipher", 16, 32, 384, "CAST-256 (RFC 2612)", &TCipher_Cast256::Class},
    {"TCipher_Blowfish", "TCipher", 8, 56, 4168, "Blowfish, 16 rounds", &TCipher_Blowfish::Class},
    {"TCipher_Mars", "TCipher", 16, 156, 160, "MARS", &TCipher_Mars::Class},
    {"TCipher_Misty", "TCipher", 8, 16, 128,
     "MISTY1 (RFC 2994) with the block halves read little-endian", &TCipher_Misty::Class},
    {"TCipher_RC4", "TCipher", 16, 256, 512, "RC4 key stream in 16-byte blocks",
     &TCipher_RC4::Class},
    {"TCipher_RC5", "TCipher", 8, 256, 136, "RC5 with 32-bit words, 12 rounds by default (8 to 16)",
     &TCipher_RC5::Class},
    {"TCipher_RC6", "TCipher", 16, 256, 272, "RC6, 20 rounds by default (16 to 24)",
     &TCipher_RC6::Class},
    {"TCipher_FROG", "TCipher", 32, 125, 5120, "FROG with a 32-byte block", &TCipher_FROG::Class},
    {"TCipher_Rijndael", "TCipher", 16, 32, 480,
     "Rijndael with 16-byte blocks (FIPS 197): 10, 12 or 14 rounds", &TCipher_Rijndael::Class},
    {"TCipher_TEA", "TCipher", 8, 16, 32, "TEA, 16 cycles by default (16 to 32)",
     &TCipher_TEA::Class},
    {"TCipher_TEAN", "TCipher_TEA", 8, 16, 32, "extended TEA", &TCipher_TEAN::Class},
    {"TCipher_SCOP", "TCipher", 128, 48, 3104, "SCOP key stream in 128-byte blocks",
     &TCipher_SCOP::Class},
    {"TCipher_Skipjack", "TCipher", 8, 10, 2560, "Skipjack", &TCipher_Skipjack::Class},
    {"TCipher_Q128", "TCipher", 16, 16, 256, "Q128", &TCipher_Q128::Class},
    {"TCipher_3Way", "TCipher", 12, 12, 120, "3-Way", &TCipher_3Way::Class},
    {"TCipher_Twofish", "TCipher", 16, 32, 4256, "Twofish with two departures",
     &TCipher_Twofish::Class},
    {"TCipher_Shark", "TCipher", 8, 16, 112, "SHARK", &TCipher_Shark::Class},
    {"TCipher_Square", "TCipher", 16, 16, 288, "Square", &TCipher_Square::Class},
    {"TCipher_1DES", "TCipher", 8, 8, 256, "DES (FIPS 46-3)", &TCipher_1DES::Class},
    {"TCipher_2DES", "TCipher_1DES", 8, 16, 512, "triple DES with two keys", &TCipher_2DES::Class},
    {"TCipher_3DES", "TCipher_1DES", 8, 24, 768, "triple DES with three keys",
     &TCipher_3DES::Class},
    {"TCipher_2DDES", "TCipher_2DES", 16, 16, 512, "two-key triple DES over a double block",
     &TCipher_2DDES::Class},
    {"TCipher_3DDES", "TCipher_3DES", 16, 24, 768, "three-key triple DES over a double block",
     &TCipher_3DDES::Class},
    {"TCipher_3TDES", "TCipher_3DES", 24, 24, 768, "three-key triple DES over a triple block",
     &TCipher_3TDES::Class},
    {"TCipher_DESX", "TCipher_1DES", 8, 16, 272, "DES with input and output whitening",
     &TCipher_DESX::Class},
    {"TCipher_NewDES", "TCipher", 8, 15, 120, "NewDES", &TCipher_NewDES::Class},
    {"TCipher_Sapphire", "TCipher", 32, 1024, 522, "Sapphire key stream in 32-byte blocks",
     &TCipher_Sapphire::Class},
};

}  // namespace

const TCipherCatalogueEntry* CipherCatalogue() noexcept {
    return kCatalogue;
}

const TCipherCatalogueEntry* FindCipherEntry(std::string_view className) noexcept {
    for (const TCipherCatalogueEntry& entry : kCatalogue)
        if (className == entry.ClassName) return &entry;
    return nullptr;
}

TCipherClass FindCipherClass(std::string_view className) noexcept {
    const TCipherCatalogueEntry* entry = FindCipherEntry(className);
    return entry && entry->Class ? entry->Class() : nullptr;
}

}  // namespace corvane
