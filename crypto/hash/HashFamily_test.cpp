// The digest classes against published values, their own self-test values,
// and python3's hashlib and openssl dgst on random data fed whole and in
// pieces.
#include <gtest/gtest.h>

#include <random>

#include "crypto/hash/HavalEngine.h"
#include "crypto/hash/MD4Engine.h"
#include "testsupport/PythonPeer.h"
#include "testsupport/TestData.h"

namespace corvane {
namespace {

using testing::Hex;
using testing::RandomBytes;
using testing::RunPython;
using testing::ShellQuote;
using testing::TempDir;
using testing::ToolOutput;
using testing::WriteRaw;

// Takes the raw bytes through the digest pointer and ignores the returned text, which is base64,
// so results can be compared with published hexadecimal values.
std::string HexDigest(THashClass cls, std::string_view data) {
    std::string raw(static_cast<std::size_t>(cls->DigestSize), '\0');
    THash::CalcString(cls, raw.data(), data);
    return Hex(raw);
}

// Feeds Data in the given piece sizes (the last piece takes the rest).
std::string HexDigestInPieces(THashClass cls, std::string_view data,
                              const std::vector<std::size_t>& pieces) {
    // Works on an instance made through the class record, because the class-level operations offer
    // no way to choose the piece sizes.
    std::unique_ptr<THash> hash = cls->Create();
    hash->Init();
    std::size_t pos = 0;
    for (std::size_t piece : pieces) {
        // Clamping to what is left lets one piece list serve short inputs as well. Once the data
        // is used up, the remaining pieces have size 0, which AddData ignores.
        const std::size_t n = std::min(piece, data.size() - pos);
        hash->AddData(data.data() + pos, static_cast<std::int32_t>(n));
        pos += n;
    }
    // When the pieces already cover the data this call has size 0 and changes nothing.
    hash->AddData(data.data() + pos, static_cast<std::int32_t>(data.size() - pos));
    hash->Finish();
    // Format -1 is none of the known codes, so DigestStr returns the raw bytes for Hex to print.
    return Hex(hash->DigestStr(-1));
}

// Class() returns a function-local static record, so filling this array during static
// initialization does not depend on the order in which source files are initialized.
const THashClass kAllClasses[] = {
    THash_MD4::Class(),       THash_MD5::Class(),       THash_RipeMD128::Class(),
    THash_RipeMD160::Class(), THash_RipeMD256::Class(), THash_RipeMD320::Class(),
    THash_SHA::Class(),       THash_SHA1::Class(),      THash_Haval128::Class(),
    THash_Haval160::Class(),  THash_Haval192::Class(),  THash_Haval224::Class(),
    THash_Haval256::Class()};

// Checks each algorithm against fixed outside values, so an error shared by whole and piecewise
// feeding still shows up here. The 56-byte SHA-1 message matters for padding: 56 data bytes, the
// 0x80 marker and 8 length bytes make 65, one more than a block, so Finish has to run a second
// block.
TEST(HashFamilyTest, PublishedDigests) {
    struct Case {
        THashClass cls;
        std::string input, hex;
    };
    const Case cases[] = {
        {THash_MD4::Class(), "abc", "a448017aaf21d8525fc10ae87aa6729d"},
        {THash_MD4::Class(), "", "31d6cfe0d16ae931b73c59d7e0c089c0"},
        {THash_MD5::Class(), "", "d41d8cd98f00b204e9800998ecf8427e"},
        {THash_MD5::Class(), "abc", "900150983cd24fb0d6963f7d28e17f72"},
        {THash_SHA::Class(), "abc", "0164b8a914cd2a5e74c4f7ff082c4d97f1edf880"},
        {THash_SHA1::Class(), "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {THash_SHA1::Class(), "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {THash_RipeMD128::Class(), "", "cdf26213a150dc3ecb610f18f6b38b46"},
        {THash_RipeMD128::Class(), "abc", "c14a12199c66e4ba84636b0f69144c77"},
        {THash_RipeMD160::Class(), "abc", "8eb208f7e05d987a9b044a8e98c6b087f15a0bfc"},
        {THash_RipeMD256::Class(), "",
         "02ba4c4e5f8ecd1877fc52d64d30e37a2d9774fb1e5d026380ae0168e3c5522d"},
        {THash_RipeMD256::Class(), "abc",
         "afbd6e228b9d8cbbcef5ca2d03e6dba10ac0bc7dcbe4680e1e42d2e975459b65"},
        {THash_RipeMD320::Class(), "",
         "22d65d5661536cdc75c1fdf5c6de7b41b9f27325ebc61e8557177d705a0ec880151c3a32a00899b8"},
        {THash_RipeMD320::Class(), "abc",
         "de4c01b3054f8930a79d09ae738e92301e5a17085beffdc1b8d116713e74f82fa942d64cdbc4682d"},
        {THash_Haval128::Class(), "", "c68f39913f901f3ddf44c707357a7d70"},
        {THash_Haval160::Class(), "", "d353c3ae22a25401d257643836d7231a9a95f953"},
        {THash_Haval160::Class(), "a", "4da08f514a7275dbc4cece4a347385983983a830"},
        {THash_Haval192::Class(), "", "4a8372945afa55c7dead800311272523ca19d42ea47b72da"},
        {THash_Haval224::Class(), "", "3e56243275b3b81561750550e36fcd676ad2f5dd9e15f2e89e6ed78e"},
        {THash_Haval224::Class(), "0123456789",
         "bebd7816f09baeecf8903b1b9bc672d9fa428e462ba699f814841529"},
        {THash_Haval256::Class(), "",
         "be417bb4dd5cfb76c7126f4f8eeb1553a449039307b1a3cd451dbfdc0fbbe330"},
        {THash_Haval256::Class(), "abcdefghijklmnopqrstuvwxyz",
         "c9c7d8afa159fd9e965cb83ff5ee6f58aeda352c0eff005548153a61551c38ee"},
    };
    // The class name and input go into the failure message because one loop covers the whole
    // table.
    for (const Case& c : cases)
        EXPECT_EQ(HexDigest(c.cls, c.input), c.hex) << c.cls->ClassName << " '" << c.input << "'";
}

// Compares the size an instance reports with a literal, and then checks the number of passes each
// HAVAL size selects, since that count changes the digest.
TEST(HashFamilyTest, DigestSizesAndPassCounts) {
    struct Case {
        THashClass cls;
        std::int32_t size;
    };
    const Case cases[] = {{THash_MD4::Class(), 16},       {THash_MD5::Class(), 16},
                          {THash_RipeMD128::Class(), 16}, {THash_RipeMD160::Class(), 20},
                          {THash_RipeMD256::Class(), 32}, {THash_RipeMD320::Class(), 40},
                          {THash_SHA::Class(), 20},       {THash_SHA1::Class(), 20},
                          {THash_Haval128::Class(), 16},  {THash_Haval160::Class(), 20},
                          {THash_Haval192::Class(), 24},  {THash_Haval224::Class(), 28},
                          {THash_Haval256::Class(), 32}};
    for (const Case& c : cases) {
        std::unique_ptr<THash> h = c.cls->Create();
        EXPECT_EQ(h->DigestSize(), c.size) << c.cls->ClassName;
        // Class() hands out the address of one static record per class, so comparing pointers is
        // enough to identify the class.
        EXPECT_EQ(h->ClassType(), c.cls);
    }
    // The default count grows with the digest length: 3 passes up to 160 bits, 4 for 192 and 224,
    // and 5 for 256.
    const std::pair<THashClass, int> passes[] = {{THash_Haval128::Class(), 3},
                                                 {THash_Haval160::Class(), 3},
                                                 {THash_Haval192::Class(), 4},
                                                 {THash_Haval224::Class(), 4},
                                                 {THash_Haval256::Class(), 5}};
    for (const auto& [cls, count] : passes) {
        std::unique_ptr<THash> h = cls->Create();
        h->Init();
        // The cast relies on the shorter HAVAL classes deriving from THash_Haval256; a class
        // outside that family must not be added to this table.
        EXPECT_EQ(static_cast<THash_Haval256&>(*h).Passes(), count) << cls->ClassName;
    }
    // A count of 3 to 5 is kept; any other value falls back to the size rule.
    THash_Haval256 haval;
    // The size rule would give 5 for a 256-bit digest, so reading back 3 after Init proves that
    // the explicit choice took effect and that Init keeps it.
    haval.SetPasses(3);
    haval.Init();
    EXPECT_EQ(haval.Passes(), 3);
    // 9 lies outside the accepted range, so the count returns to 5 and does not stay at the
    // earlier 3.
    haval.SetPasses(9);
    EXPECT_EQ(haval.Passes(), 5);
}

// Checks both sides of the self-test against literals. SelfTest compares a class with its own
// record, so it could not notice a wrong vector that matched an equally wrong digest.
TEST(HashFamilyTest, SelfTestValues) {
    // Values printed for HashTestInput; the other classes' values follow
    // from the algorithms proven by the published digests above.
    struct Case {
        THashClass cls;
        std::string hex;
    };
    const Case cases[] = {
        {THash_MD4::Class(), "25eabfcc8cc96fd92dcf7ebd7f877c7c"},
        {THash_MD5::Class(), "3ed8348cd2a445d6755d4bc9fedcc2c6"},
        {THash_SHA::Class(), "dc1f7d7c96ddc7fc4d0af2cc12e7f7665bb185ac"},
        {THash_SHA1::Class(), "9a012e63962a92ebd82ef0bc1ca4516a08692e68"},
        {THash_Haval160::Class(), "13ddbd3233bc048d6df6635637e2a0d0531b9903"},
        {THash_Haval256::Class(),
         "e992c1fb79e9baa8285c7a730beb0c7cadf3f7ad26d7efe21ff4bf675769d59a"},
    };
    // The length is given explicitly because the array has no terminating zero byte.
    const std::string input(reinterpret_cast<const char*>(HashTestInput), sizeof(HashTestInput));
    for (const Case& c : cases) {
        EXPECT_EQ(HexDigest(c.cls, input), c.hex) << c.cls->ClassName;
        // Reads the vector straight from the class record, independently of the digest computed on
        // the line before.
        EXPECT_EQ(Hex(std::string(reinterpret_cast<const char*>(c.cls->TestVector),
                                  static_cast<std::size_t>(c.cls->DigestSize))),
                  c.hex)
            << c.cls->ClassName;
    }
    // These calls need the process-wide self-test switch to be on; with it off, every one of them
    // would report false.
    for (THashClass cls : kAllClasses) EXPECT_TRUE(THash::SelfTest(cls)) << cls->ClassName;
    EXPECT_TRUE(THash_RipeMD160::SelfTest());
}

// The way input is cut into AddData calls must not affect the digest. The piece sizes steer the
// block buffer through its cases: filling it partly, completing it exactly, passing a full block
// while it is empty, and running past a block end.
TEST(HashFamilyTest, PiecewiseFeedingMatchesOneCall) {
    const std::string data = RandomBytes(1000, 42);
    for (THashClass cls : kAllClasses) {
        // The class record carries no block size, so it is derived from the name: 128 bytes for
        // the HAVAL classes, 64 for the others.
        const bool haval = std::string_view(cls->ClassName).starts_with("THash_Haval");
        const std::size_t block = haval ? 128 : 64;
        const std::string whole = HexDigest(cls, data);
        // For a 64-byte block, 1 + 63 completes a block, 64 passes one from an empty buffer, and
        // 65 leaves one byte waiting. The remaining 807 bytes then arrive in one call that has to
        // finish that partial block first.
        EXPECT_EQ(HexDigestInPieces(cls, data, {1, block - 1, block, block + 1}), whole)
            << cls->ClassName;
        // For HAVAL these sizes fall inside its 128-byte block: 1 + 63 + 64 fills it in three
        // steps, and 65 leaves it about half full.
        EXPECT_EQ(HexDigestInPieces(cls, data, {1, 63, 64, 65}), whole) << cls->ClassName;
        EXPECT_EQ(HexDigestInPieces(cls, "abc", {1, 1, 1}), HexDigest(cls, "abc"))
            << cls->ClassName;
        // Lengths around the final-block boundaries of both engines.
        for (std::size_t n : {55u, 56u, 63u, 64u, 117u, 118u, 119u, 127u, 128u}) {
            // With 64-byte blocks, 55 data bytes, the marker and 8 length bytes fill a block
            // exactly, while 56 spill into another. HAVAL ends with 10 bytes after the marker, so
            // its limit is 117 + 1 + 10 = 128 and 118 spills.
            const std::string part = data.substr(0, n);
            // Feeding single bytes makes the buffer pass through every fill level up to n.
            std::vector<std::size_t> ones(n, 1);
            EXPECT_EQ(HexDigestInPieces(cls, part, ones), HexDigest(cls, part))
                << cls->ClassName << " " << n;
        }
    }
}

// Random data of lengths around every padding boundary, fed to our classes
// whole and in random pieces: python3's hashlib judges MD5 and SHA-1,
// openssl dgst (legacy provider) MD4 and RIPEMD-160.
TEST(HashFamilyTest, AgreesWithHashlibAndOpenssl) {
    TempDir dir;
    // 119 and 120 repeat the 55/56 padding limit one 64-byte block later. 4097 is one byte more
    // than the work buffer CalcFile reads through, so that file needs a second read.
    const std::size_t lengths[] = {0,   1,   3,   55,  56,  57,   63,   64,   65,
                                   119, 120, 127, 128, 129, 1000, 4097, 70000};
    std::vector<std::string> files, data;
    std::string fileList;
    for (std::size_t i = 0; i < std::size(lengths); ++i) {
        // The seed depends on the index, which gives each length its own data and keeps it the
        // same from run to run.
        data.push_back(RandomBytes(lengths[i], 100 + static_cast<unsigned>(i)));
        files.push_back(dir.File("in" + std::to_string(i)));
        WriteRaw(files.back(), data.back());
        // data, files, the script's lines and both openssl lists share one index, so the files
        // must be passed to both tools in this order.
        fileList += " " + ShellQuote(files.back());
    }
    const std::string script =
        "import hashlib, sys\n"
        "for f in sys.argv[1:]:\n"
        "    d = open(f, 'rb').read()\n"
        "    print(hashlib.md5(d).hexdigest(), hashlib.sha1(d).hexdigest())\n";
    int rc = 0;
    // The file names become the script's arguments, and it prints one line for each, MD5 first and
    // then SHA-1.
    const testing::ClientLines lines = RunPythonLines(dir, script, files, &rc);
    ASSERT_EQ(rc, 0) << (lines.empty() ? "" : lines[0]);
    ASSERT_EQ(lines.size(), data.size());

    // openssl dgst -r prints "<hex> *<file>" per file.
    auto opensslDigests = [&](const char* option) {
        // Runs openssl once over the whole file list and returns the first word of each output
        // line. Error output is merged in so that a failure message can show it.
        int code = 0;
        const std::string out =
            ToolOutput(std::string("openssl dgst -provider legacy -provider default ") + option +
                           " -r" + fileList + " 2>&1",
                       &code);
        // An ASSERT macro returns without a value, which a lambda returning a vector does not
        // allow. The size checks after the calls stop the test instead.
        EXPECT_EQ(code, 0) << out;
        std::vector<std::string> hexes;
        std::size_t pos = 0;
        while (pos < out.size()) {
            const std::size_t eol = out.find('\n', pos);
            // If the last line has no newline, eol is npos and the oversized count makes substr
            // take the rest of the text.
            const std::string line = out.substr(pos, eol - pos);
            hexes.push_back(line.substr(0, line.find(' ')));
            if (eol == std::string::npos) break;
            pos = eol + 1;
        }
        return hexes;
    };
    const std::vector<std::string> md4 = opensslDigests("-md4");
    const std::vector<std::string> ripemd = opensslDigests("-ripemd160");
    // The loop below indexes these lists by file, so a short list has to end the test here. Extra
    // lines are tolerated because of the merged error output.
    ASSERT_GE(md4.size(), data.size());
    ASSERT_GE(ripemd.size(), data.size());

    // A fixed seed makes the random piece sizes repeatable when a failure is investigated.
    std::mt19937 gen(9);
    for (std::size_t i = 0; i < data.size(); ++i) {
        std::vector<std::size_t> pieces;
        // Pieces run from 0 to 199 bytes, so empty calls occur too. Twenty of them cover at most
        // 3980 bytes; for the longest input, the final call therefore takes at least 66020 bytes
        // at once.
        for (int k = 0; k < 20; ++k) pieces.push_back(gen() % 200);
        // MD5 fills the first 32 characters of a script line and a space follows, so SHA-1 starts
        // at 33.
        const std::pair<THashClass, std::string> expected[] = {
            {THash_MD5::Class(), lines[i].substr(0, 32)},
            {THash_SHA1::Class(), lines[i].substr(33)},
            {THash_MD4::Class(), md4[i]},
            {THash_RipeMD160::Class(), ripemd[i]}};
        for (const auto& [cls, hex] : expected) {
            EXPECT_EQ(HexDigest(cls, data[i]), hex)
                << cls->ClassName << " length " << data[i].size();
            EXPECT_EQ(HexDigestInPieces(cls, data[i], pieces), hex)
                << cls->ClassName << " length " << data[i].size();
        }
        // Also sends each file through CalcFile, which reads in chunks of up to 4096 bytes, and
        // expects the same MD4 value as openssl.
        std::string raw(16, '\0');
        THash_MD4::CalcFile(raw.data(), files[i]);
        EXPECT_EQ(Hex(raw), md4[i]);
    }
}

}  // namespace
}  // namespace corvane
