/*
 * Codes 8-byte blocks with NewDES, using one routine for both directions. Init writes two 60-byte
 * key sequences to User(), the encryption order first and the decryption order from byte 60, and
 * each block method passes Crypt its own.
 */
#include "crypto/cipher/NewDES.h"

#include <algorithm>
#include <cstring>

#include "crypto/cipher/internal/BlockBytes.h"
#include "crypto/cipher/internal/BlockCipherTables.h"
#include "platform/text/NumberUtils.h"

namespace corvane {

using namespace blockbytes;

namespace {

const std::uint8_t kNewDESTest[32] = {
    0xD5, 0x91, 0x4F, 0x9C, 0x74, 0x35, 0x46, 0xFB, 0xD5, 0xAD, 0x91, 0x31, 0x75, 0x14, 0x64, 0xFE,
    0xA7, 0x79, 0x21, 0x6A, 0x29, 0x99, 0x47, 0x89, 0xD2, 0x0D, 0x76, 0x0C, 0x73, 0x9C, 0xCD, 0x17};

}  // namespace

CORVANE_DEFINE_CIPHER_CLASS(TCipher_NewDES, 8, 15, 120, kNewDESTest)

void TCipher_NewDES::Init(const void* key, std::int32_t size, const void* iVector) {
    InitBegin(size);
    std::uint8_t k[15];
    PadKey(k, key, size);
    std::uint8_t* enc = User();
    std::uint8_t* dec = User() + 60;
    for (int i = 0; i < 60; ++i) enc[i] = k[i % 15];
    // The decryption sequence walks the key so that the same routine undoes
    // the encryption.
    int out = 0;
    // Walks the groups of enc from the end, keeping the order inside each: k[11..14], k[8..10],
    // k[4..7], k[1..3] and so on. Position 12 also occurs after a group of three, so only the test
    // after a group of four ends the walk, at 60 bytes.
    int pos = 11;
    for (;;) {
        for (int n = 0; n < 4; ++n) dec[out++] = k[(pos + n) % 15];
        pos = (pos + 3 + 9) % 15;
        if (pos == 12) break;
        for (int n = 0; n < 3; ++n) dec[out++] = k[(pos + n) % 15];
        pos = (pos + 2 + 9) % 15;
    }
    std::memset(k, 0, sizeof(k));
    InitEnd(iVector);
}

void TCipher_NewDES::Crypt(std::uint8_t* b, const std::uint8_t* k) noexcept {
    const std::uint8_t* r = NewDESRotor;
    for (int round = 0; round < 8; ++round) {
        b[4] ^= r[b[0] ^ *k++];
        b[5] ^= r[b[1] ^ *k++];
        b[6] ^= r[b[2] ^ *k++];
        b[7] ^= r[b[3] ^ *k++];
        b[1] ^= r[b[4] ^ *k++];
        // Uses b[5] in place of a key byte, so a round takes seven; eight rounds and the closing
        // four make 60.
        b[2] ^= r[b[4] ^ b[5]];
        b[3] ^= r[b[6] ^ *k++];
        b[0] ^= r[b[7] ^ *k++];
    }
    b[4] ^= r[b[0] ^ *k++];
    b[5] ^= r[b[1] ^ *k++];
    b[6] ^= r[b[2] ^ *k++];
    b[7] ^= r[b[3] ^ *k];
}

void TCipher_NewDES::EncodeBlock(void* data) {
    Crypt(static_cast<std::uint8_t*>(data), User());
}

void TCipher_NewDES::DecodeBlock(void* data) {
    Crypt(static_cast<std::uint8_t*>(data), User() + 60);
}

}  // namespace corvane
