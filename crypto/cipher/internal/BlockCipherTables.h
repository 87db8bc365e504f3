// Published constant tables of the further block ciphers: MISTY1's S7 and
// S9, Skipjack's F table, the NewDES rotor, the MARS S-box, the FROG random
// seed, the Twofish permutations q0 and q1, and SHARK's diffusion matrix
// with its inverse. (Square and SHARK share the S-box of
// crypto/hash/internal/SquareSBox.h.)
#pragma once

#include <cstdint>

namespace corvane {

extern const std::uint8_t MistyS7[128];
extern const std::uint16_t MistyS9[512];
extern const std::uint8_t SkipjackF[256];
extern const std::uint8_t NewDESRotor[256];
extern const std::uint32_t MarsSBox[512];
extern const std::uint8_t FrogRandomSeed[251];
extern const std::uint8_t TwofishQ[2][256];
extern const std::uint8_t SharkG[8][8];
extern const std::uint8_t SharkGInverse[8][8];

}  // namespace corvane
