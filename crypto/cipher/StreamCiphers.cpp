/*
 * Codes data with three ciphers whose state changes as they run, so blocks must be decoded in the
 * order they were encoded, from the same starting state. Each Init builds its working state at the
 * start of the user area and, after InitEnd, copies it into the second half. The block methods
 * advance only the working half, and ResetFeedback copies the saved half back to restart the
 * stream. RC4 also keeps its two indices in members, with saved copies beside them.
 */
#include "crypto/cipher/StreamCiphers.h"

#include <cstring>

namespace corvane {
namespace {

const std::uint8_t kRC4Test[32] = {0x2D, 0x8F, 0xEE, 0x42, 0x87, 0x7B, 0xAE, 0x72, 0xF8, 0x2B, 0x8C,
                                   0xA5, 0x12, 0x14, 0xA8, 0x7E, 0x7E, 0x8C, 0xDB, 0x5E, 0x96, 0x49,
                                   0x6C, 0x9C, 0xEE, 0x5E, 0x20, 0x6C, 0x7A, 0x67, 0x02, 0x5D};
const std::uint8_t kSCOPTest[32] = {
    0x14, 0xC0, 0x09, 0xE8, 0x73, 0xB6, 0x53, 0x92, 0x8B, 0x13, 0x69, 0xA9, 0xF2, 0x99, 0xFE, 0x5E,
    0xEE, 0x3B, 0xFD, 0xC1, 0x50, 0x59, 0x0E, 0x94, 0x62, 0x17, 0x08, 0x1E, 0xA4, 0x1A, 0x4D, 0x8F};
const std::uint8_t kSapphireTest[32] = {
    0x7C, 0x82, 0x28, 0xB7, 0x39, 0x45, 0x43, 0x9D, 0x44, 0xE0, 0x9C, 0x19, 0x83, 0xD0, 0x39, 0xAC,
    0xB9, 0xB7, 0x75, 0x18, 0x2B, 0x5D, 0xF3, 0x6A, 0xB2, 0x2D, 0x24, 0x07, 0x5F, 0x41, 0xCD, 0x73};

// 388 words of four bytes: three index words and W[0..384]. The user area is twice this, for the
// working state and its saved copy.
constexpr std::size_t kSCOPState = 1552;
constexpr std::size_t kSapphireState = 261;

}  // namespace

CORVANE_DEFINE_CIPHER_CLASS(TCipher_RC4, 16, 256, 512, kRC4Test)
CORVANE_DEFINE_CIPHER_CLASS(TCipher_SCOP, 128, 48, 3104, kSCOPTest)
CORVANE_DEFINE_CIPHER_CLASS(TCipher_Sapphire, 32, 1024, 522, kSapphireTest)

// ---------------------------------------------------------------------------
// RC4

void TCipher_RC4::Init(const void* key, std::int32_t size, const void* iVector) {
    InitBegin(size);
    const auto* k = static_cast<const std::uint8_t*>(key);
    std::uint8_t* s = User();
    i_ = j_ = 0;
    for (int i = 0; i < 256; ++i) s[i] = static_cast<std::uint8_t>(i);
    std::uint8_t j = 0;
    for (int i = 0; i < 256; ++i) {
        // The key repeats as often as needed to cover 256 positions. With no key, zero is used,
        // which avoids both reading k and dividing by zero.
        const std::uint8_t ki = size > 0 ? k[i % size] : 0;
        j = static_cast<std::uint8_t>(j + s[i] + ki);
        std::swap(s[i], s[j]);
    }
    InitEnd(iVector);
    // Taken after InitEnd, so the table and indices saved here are those it leaves behind.
    std::memcpy(s + 256, s, 256);
    savedI_ = i_;
    savedJ_ = j_;
}

// XORs n bytes with the next n bytes of the key stream. Running it over the result from the same
// starting state restores the input.
void TCipher_RC4::XorStream(std::uint8_t* d, std::size_t n) noexcept {
    // The indices live in locals for the whole run, not in the object.
    std::uint8_t* s = User();
    std::uint8_t i = i_;
    std::uint8_t j = j_;
    for (std::size_t k = 0; k < n; ++k) {
        ++i;
        const std::uint8_t a = s[i];
        j = static_cast<std::uint8_t>(j + a);
        const std::uint8_t b = s[j];
        s[i] = b;
        s[j] = a;
        // The sum wraps at 256 to stay inside the table. It uses the values read before the swap,
        // whose sum the swap does not alter.
        d[k] ^= s[static_cast<std::uint8_t>(a + b)];
    }
    i_ = i;
    j_ = j;
}

void TCipher_RC4::EncodeBlock(void* data) {
    XorStream(static_cast<std::uint8_t*>(data), 16);
}

void TCipher_RC4::EncodeBlocks(const std::uint8_t* source, std::uint8_t* dest, std::size_t count) {
    // The ranges may overlap, hence memmove. One run over all the bytes gives the same result as
    // separate 16-byte blocks, because the stream carries on between calls.
    if (source != dest) std::memmove(dest, source, 16 * count);
    XorStream(dest, 16 * count);
}

// Codes whole 16-byte blocks with feedback: XORed in before the stream when encoding, after it
// when decoding. The feedback is held in two locals and written back at the end, so successive
// calls continue one chain; a count of zero leaves it unchanged.
void TCipher_RC4::Chain(const std::uint8_t* src, std::uint8_t* dst, std::size_t count, bool cts,
                        bool encode) noexcept {
    std::uint8_t* f = MutableFeedback();
    std::uint64_t f0, f1;
    std::memcpy(&f0, f, 8);
    std::memcpy(&f1, f + 8, 8);
    for (; count > 0; --count, src += 16, dst += 16) {
        std::uint64_t in[2];
        // The input is copied before dst is written, so src and dst may be the same buffer and
        // decoding still has the coded block for the feedback.
        std::memcpy(in, src, 16);
        std::uint64_t x[2] = {in[0], in[1]};
        if (encode) {
            x[0] ^= f0;
            x[1] ^= f1;
        }
        XorStream(reinterpret_cast<std::uint8_t*>(x), 16);
        if (!encode) {
            x[0] ^= f0;
            x[1] ^= f1;
        }
        // C is the output when encoding, the input when decoding.
        const std::uint64_t c0 = encode ? x[0] : in[0];
        const std::uint64_t c1 = encode ? x[1] : in[1];
        // With cts the feedback accumulates, otherwise it is replaced: from feedback 0x0F and
        // coded byte 0x33, the next feedback is 0x3C with cts and 0x33 without.
        f0 = cts ? f0 ^ c0 : c0;
        f1 = cts ? f1 ^ c1 : c1;
        std::memcpy(dst, x, 16);
    }
    std::memcpy(f, &f0, 8);
    std::memcpy(f + 8, &f1, 8);
}

void TCipher_RC4::EncodeChain(const std::uint8_t* source, std::uint8_t* dest, std::size_t count,
                              bool cts) {
    Chain(source, dest, count, cts, true);
}

void TCipher_RC4::DecodeChain(const std::uint8_t* source, std::uint8_t* dest, std::size_t count,
                              bool cts) {
    Chain(source, dest, count, cts, false);
}

// Restores the table and both indices together; restoring only one of them would give a different
// stream. Init must have made the saved copy.
void TCipher_RC4::ResetFeedback() {
    TCipher::ResetFeedback();
    std::memcpy(User(), User() + 256, 256);
    i_ = savedI_;
    j_ = savedJ_;
}

// ---------------------------------------------------------------------------
// SCOP

namespace {

// The SCOP generator during key set-up: 32 coefficient bytes followed by
// the four-word state X (little-endian), as one 48-byte area.
class ScopGenerator {
  public:
    // Stretches the key to 48 bytes. The size must be from 0 to 48, as the key is copied into a
    // fixed buffer.
    explicit ScopGenerator(const std::uint8_t* key, std::int32_t size) {
        // One spare zero byte: an empty key reads one byte past the area.
        std::uint8_t k[49] = {};
        const std::size_t n = static_cast<std::size_t>(size);
        if (n > 0) std::memcpy(k, key, n);
        // Each new byte is the sum of two neighbouring bytes n places back, modulo 256: a two-byte
        // key 3, 5 continues 8, 13, 21.
        for (std::size_t i = n; i < 48; ++i)
            k[i] = static_cast<std::uint8_t>(k[i - n] + k[i - n + 1]);
        std::uint8_t counter = 1;
        for (std::size_t i = 0; i < 32; ++i)
            if (k[i] == 0) k[i] = counter++;
        std::memcpy(k_, k, sizeof(k_));
        std::memset(k, 0, sizeof(k));
    }
    ~ScopGenerator() { std::memset(k_, 0, sizeof(k_)); }

    // One step: four output words.
    void Step(std::uint32_t out[4]) {
        std::uint32_t x[4];
        std::memcpy(x, k_ + 32, sizeof(x));
        std::uint32_t nw[4];
        for (int j = 0; j < 4; ++j) {
            const int i = 2 * j;
            std::uint32_t v = x[j] >> 16;
            const std::uint32_t y1 =
                Poly(v, k_[4 * i], k_[4 * i + 1], k_[4 * i + 2], k_[4 * i + 3]);
            v = x[j] & 0xFFFF;
            // These offsets run into the state words: for j = 3 they are 28, 33, 38 and 43, the
            // last three past the 32 coefficients. So k_ must stay one contiguous area, and the
            // new state may be stored only after the loop.
            const std::uint32_t y2 =
                Poly(v, k_[4 * i + 4], k_[4 * i + 9], k_[4 * i + 14], k_[4 * i + 19]);
            // The low halves of the two results form the output, and the high halves feed the next
            // state.
            out[j] = (y1 << 16) | (y2 & 0xFFFF);
            nw[j] = (y1 & 0xFFFF0000u) | (y2 >> 16);
        }
        // Rotates the four words, taken as one 128-bit value with nw[0] on top, right by 16 bits,
        // so each half moves to the next polynomial.
        x[0] = (nw[0] >> 16) | (nw[3] << 16);
        x[1] = (nw[0] << 16) | (nw[1] >> 16);
        x[2] = (nw[1] << 16) | (nw[2] >> 16);
        x[3] = (nw[2] << 16) | (nw[3] >> 16);
        std::memcpy(k_ + 32, x, sizeof(x));
    }

  private:
    static std::uint32_t Poly(std::uint32_t x, std::uint32_t c4, std::uint32_t c3, std::uint32_t c2,
                              std::uint32_t c1) {
        // Evaluates c4*x^4 + c3*x^3 + c2*x^2 + c1*x + 1 modulo 2^32. With x = 2 and all
        // coefficients 1 that is 16 + 8 + 4 + 2 + 1 = 31.
        const std::uint32_t x2 = x * x;
        return x2 * x2 * c4 + x2 * x * c3 + x2 * c2 + x * c1 + 1;
    }

    std::uint8_t k_[48];
};

}  // namespace

void TCipher_SCOP::Init(const void* key, std::int32_t size, const void* iVector) {
    InitBegin(size);
    std::uint32_t* state = UserWords();  // words 0, 1, 2, then W[0..384]
    std::uint32_t* w = state + 3;
    {
        ScopGenerator gen(static_cast<const std::uint8_t*>(key), size);
        std::uint32_t scratch[4];
        // The first eight steps are thrown away, and so is one step after every eight that fill
        // the table. Changing these counts changes every later table word.
        for (int n = 0; n < 8; ++n) gen.Step(scratch);
        std::uint32_t* fill = w;
        for (int n = 0; n < 12; ++n) {
            for (int m = 0; m < 8; ++m, fill += 4) gen.Step(fill);
            gen.Step(scratch);
        }
        gen.Step(scratch);
        const std::uint32_t x = scratch[3];
        // Makes one of the first 128 table words odd. For x = 0x12345678 it is w[120], and
        // ScopCode then starts with i = 0x12 and j = 0x34, keeping only the low byte of each index
        // word.
        w[x & 127] |= 1;
        state[0] = x >> 24;
        state[1] = x >> 16;
        state[2] = x >> 8;
        std::memset(scratch, 0, sizeof(scratch));
    }
    InitEnd(iVector);
    std::memcpy(User() + kSCOPState, User(), kSCOPState);
}

namespace {

// Runs the key stream over the 32 words of a block: each word gets the
// stream word added (Decode: taken away).
void ScopCode(std::uint32_t* state, void* data, bool decode) {
    std::uint32_t* w = state + 3;
    std::uint8_t i = static_cast<std::uint8_t>(state[0]);
    std::uint8_t j = static_cast<std::uint8_t>(state[1]);
    // Each block starts from the stored i and j and the word W[0]; none of the three is written
    // back. Only the table changes carry over to the next block.
    std::uint32_t t = w[0];
    auto* bytes = static_cast<std::uint8_t*>(data);
    for (int k = 0; k < 32; ++k) {
        // Index i reaches W[1..256] and j reaches W[129..384], so the halves overlap and words
        // written through j can later be read through i.
        const std::uint32_t t1 = w[129 + j];
        j = static_cast<std::uint8_t>(j + (t & 255));
        const std::uint32_t t2 = w[1 + i];
        const std::uint32_t t3 = w[129 + j];
        ++i;
        t = t3 + t2;
        // The table update does not depend on the data, so encoding and decoding produce the same
        // stream words.
        w[129 + j] = t;
        j = static_cast<std::uint8_t>(j + (t3 & 255));
        std::uint32_t word;
        std::memcpy(&word, bytes + 4 * k, 4);
        if (decode)
            word -= t1 + t3;
        else
            word += t1 + t3;
        std::memcpy(bytes + 4 * k, &word, 4);
    }
}

}  // namespace

void TCipher_SCOP::EncodeBlock(void* data) {
    ScopCode(UserWords(), data, false);
}

void TCipher_SCOP::DecodeBlock(void* data) {
    ScopCode(UserWords(), data, true);
}

void TCipher_SCOP::ResetFeedback() {
    TCipher::ResetFeedback();
    std::memcpy(User(), User() + kSCOPState, kSCOPState);
}

// ---------------------------------------------------------------------------
// Sapphire

namespace {

struct SapphireState {
    std::uint8_t Rotor, Ratchet, Avalanche, LastPlain, LastCipher;
    std::uint8_t Cards[256];
};
// The state is laid directly over the user area and saved by byte count, so the struct must have
// no padding.
static_assert(sizeof(SapphireState) == kSapphireState);

// The two cards combined with every byte; moves the state on one byte.
std::uint8_t SapphireKeyByte(SapphireState& s) {
    // Uses the rotor before it advances. Both additions wrap at 256, which keeps every index
    // inside Cards.
    s.Ratchet = static_cast<std::uint8_t>(s.Ratchet + s.Cards[s.Rotor]);
    ++s.Rotor;
    // Moves four cards round in a cycle, with one held aside. The order matters: each line fills
    // the slot the previous one emptied, so Cards stays a permutation even when some of the
    // indices coincide.
    const std::uint8_t swap = s.Cards[s.LastCipher];
    s.Cards[s.LastCipher] = s.Cards[s.Ratchet];
    s.Cards[s.Ratchet] = s.Cards[s.LastPlain];
    s.Cards[s.LastPlain] = s.Cards[s.Rotor];
    s.Cards[s.Rotor] = swap;
    s.Avalanche = static_cast<std::uint8_t>(s.Avalanche + s.Cards[swap]);
    const std::uint8_t a = static_cast<std::uint8_t>(s.Cards[s.Ratchet] + s.Cards[s.Rotor]);
    const std::uint8_t b = static_cast<std::uint8_t>(s.Cards[s.LastPlain] + s.Cards[s.LastCipher] +
                                                     s.Cards[s.Avalanche]);
    return static_cast<std::uint8_t>(s.Cards[a] ^ s.Cards[s.Cards[b]]);
}

// Codes the 32 bytes of a block; the state moves on with each plain and
// coded byte pair.
void SapphireCode(SapphireState& s, std::uint8_t* d, bool decode) {
    for (int n = 0; n < 32; ++n) {
        const std::uint8_t in = d[n];
        const std::uint8_t out = static_cast<std::uint8_t>(in ^ SapphireKeyByte(s));
        // The next key byte depends on both the plain and the coded byte, so decoding must swap
        // the roles of in and out to follow the same states as encoding.
        s.LastPlain = decode ? out : in;
        s.LastCipher = decode ? in : out;
        d[n] = out;
    }
}

// Key shuffling: a number from 0 to Limit drawn from the key bytes.
class SapphireKeyRand {
  public:
    // Keeps the pointer without copying, so the key must outlive the object. The size must be at
    // least 1, since Next reads a byte before testing for the end.
    SapphireKeyRand(const std::uint8_t* key, std::size_t size) : key_(key), size_(size) {}
    std::uint8_t Next(std::uint32_t limit) {
        if (limit == 0) return 0;
        // The mask is the smallest run of one bits that covers limit, and draws above limit are
        // repeated. With key bytes 6, 5 and limit 5 the mask is 7: the sum 6 is rejected, then 6 +
        // 5 + 2 for the wrap gives 13, and 13 & 7 = 5 is accepted.
        std::uint32_t mask = 1;
        while (mask < limit) mask = (mask << 1) + 1;
        std::uint32_t u;
        int tries = 0;
        do {
            rsum_ = static_cast<std::uint8_t>(rsum_ + key_[pos_]);
            if (++pos_ == size_) {
                pos_ = 0;
                rsum_ = static_cast<std::uint8_t>(rsum_ + size_);
            }
            u = mask & rsum_;
            // Bounds the loop: from the twelfth draw the remainder is taken, which is below limit
            // and so ends it.
            if (++tries > 11) u %= limit;
        } while (u > limit);
        return static_cast<std::uint8_t>(u);
    }
    std::uint8_t Sum() const noexcept { return rsum_; }

  private:
    const std::uint8_t* key_;
    std::size_t size_;
    std::size_t pos_ = 0;
    std::uint8_t rsum_ = 0;
};

}  // namespace

void TCipher_Sapphire::Init(const void* key, std::int32_t size, const void* iVector) {
    InitBegin(size);
    auto& s = *reinterpret_cast<SapphireState*>(User());
    // Without a key the deck is simply reversed and the indices are fixed, because SapphireKeyRand
    // cannot work with zero bytes.
    if (size <= 0) {
        s.Rotor = 1;
        s.Ratchet = 3;
        s.Avalanche = 5;
        s.LastPlain = 7;
        s.LastCipher = 11;
        for (int i = 0; i < 256; ++i) s.Cards[i] = static_cast<std::uint8_t>(255 - i);
    } else {
        for (int i = 0; i < 256; ++i) s.Cards[i] = static_cast<std::uint8_t>(i);
        SapphireKeyRand rand(static_cast<const std::uint8_t*>(key), static_cast<std::size_t>(size));
        // Shuffles from the top card down. The running sum carries over between draws, so the
        // order of t is part of the key set-up, and Sum below must be read after the last draw.
        for (int t = 255; t >= 1; --t) std::swap(s.Cards[t], s.Cards[rand.Next(t)]);
        s.Rotor = s.Cards[1];
        s.Ratchet = s.Cards[3];
        s.Avalanche = s.Cards[5];
        s.LastPlain = s.Cards[7];
        s.LastCipher = s.Cards[rand.Sum()];
    }
    InitEnd(iVector);
    std::memcpy(User() + kSapphireState, User(), kSapphireState);
}

void TCipher_Sapphire::EncodeBlock(void* data) {
    SapphireCode(*reinterpret_cast<SapphireState*>(User()), static_cast<std::uint8_t*>(data),
                 false);
}

void TCipher_Sapphire::DecodeBlock(void* data) {
    SapphireCode(*reinterpret_cast<SapphireState*>(User()), static_cast<std::uint8_t*>(data), true);
}

// Puts back the cards and all five index bytes as Init saved them, so a message can be decoded
// from the state its encoding began with.
void TCipher_Sapphire::ResetFeedback() {
    TCipher::ResetFeedback();
    std::memcpy(User(), User() + kSapphireState, kSapphireState);
}

}  // namespace corvane
