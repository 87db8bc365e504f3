// Damaged, cut and random archives and compressed data through every reader
// of the compression and archive modules: nothing may crash, hang, read out
// of bounds (the suite runs under the address and undefined-behaviour
// sanitizers) or write outside the target folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "core/archive/ArchivePacker.h"
#include "platform/codec/BufferPacking.h"
#include "platform/codec/Zlibex.h"
#include "testsupport/TempDir.h"
#include "testsupport/TestData.h"
#include "testsupport/TestFiles.h"

namespace corvane {
namespace {

using testing::RandomBytes;

namespace fs = std::filesystem;
using testing::TempDir;

// One damage of a few kinds: flipped bytes, a cut, bytes put in or taken
// out, or a signature or size field overwritten.
std::string Damage(std::mt19937& rng, std::string s) {
    // An empty string has no position to damage, and at() would take a remainder by zero. This
    // case is reached when an earlier cut left nothing, and it gives back 0 to 63 random bytes.
    if (s.empty()) return RandomBytes(rng, rng() % 64);
    const auto at = [&] { return static_cast<std::size_t>(rng() % s.size()); };
    switch (rng() % 6) {
        case 0:
            for (unsigned k = 0, n = 1 + rng() % 8; k < n; ++k)
                s[at()] = static_cast<char>(rng() & 0xFF);
            break;
        case 1:
            // The drawn position is below the current size, so this always shortens the string,
            // down to nothing when it is 0.
            s.resize(at());
            break;
        case 2:
            s.insert(at(), RandomBytes(rng, 1 + rng() % 40));
            break;
        case 3: {
            const std::size_t from = at();
            // Erase stops at the end of the string by itself, so a start near the end takes out
            // fewer bytes than drawn.
            s.erase(from, 1 + rng() % 40);
            break;
        }
        case 4: {
            static const char* const kSignatures[] = {"PK\x03\x04", "PK\x01\x02", "PK\x05\x06",
                                                      "PK\x06\x06", "ILDS"};
            // Replace takes out at most what is left: at position 8 of 10 bytes, two bytes go and
            // four come in, so the string grows to 12.
            s.replace(at(), 4, kSignatures[rng() % 5]);
            break;
        }
        default: {
            // A 32-bit field forged to an extreme.
            static const char* const kValues[] = {"\xFF\xFF\xFF\xFF", "\xFF\xFF\xFF\x7F",
                                                  "\x00\x00\x00\x80", "\x00\x00\x00\x00"};
            // The length 4 has to be given, since two of the values begin with NUL and would be
            // taken as empty C strings.
            s.replace(at(), 4, std::string(kValues[rng() % 4], 4));
            break;
        }
    }
    return s;
}

// Every regular file below Root.
std::vector<std::string> FilesBelow(const std::string& root) {
    std::vector<std::string> files;
    // The iterator throws when Root does not exist. The test can rely on the folder because
    // UnpackArchive creates its target before it opens the archive.
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file()) files.push_back(e.path().string());
    return files;
}

// Packs one small tree in four ways, adds two handmade containers, then damages them in turn and
// feeds the result to each reader. The fixed seed repeats the generator's numbers, but the own
// format stores file times, so the damaged bytes can still differ between runs.
TEST(ArchiveFuzz, DamagedArchivesFailCleanlyInsideTheTarget) {
    TempDir dir;
    std::mt19937 rng(20240611);
    const std::string src = dir.File("src");
    fs::create_directories(src + "/sub/deeper");
    testing::WriteRaw(src + "/a.txt", "alpha alpha alpha alpha");
    testing::WriteRaw(src + "/sub/b.bin", RandomBytes(rng, 3000));
    testing::WriteRaw(src + "/sub/deeper/c.txt", std::string(5000, 'c'));
    testing::WriteRaw(src + "/empty", "");

    // Samples of every form the readers know.
    struct Sample {
        std::string name, password;
        bool own;
    };
    const Sample samples[] = {
        {"plain.zip", "", false},
        {"secret.zip", "pw", false},
        {"plain.ilds", "", true},
        {"secret.ilds", "pw", true},
    };
    std::vector<std::pair<std::string, std::string>> originals;  // bytes, password
    for (const auto& s : samples) {
        ASSERT_TRUE(PackFolder(dir.File(s.name), src, false, "", "", true, 0, 0, false, s.password,
                               s.own, zcDefault, false, nullptr, nullptr, true));
        originals.emplace_back(testing::ReadRaw(dir.File(s.name)), s.password);
    }
    // An old container (version 2) and a file without any mark.
    const std::string stream = ZCompressStr("old entry");
    // The length 17 is explicit because the literal holds NULs and would otherwise end at the
    // first one.
    std::string v2 = std::string("ILDS\x09\x00\x00\x00\x01\x02\x00\x00\x00\0\0\0\0", 17);
    // The byte 5 is the length of "x.txt"; the two must change together.
    v2 += std::string(1, '\x05') + "x.txt";
    const auto size = static_cast<std::int32_t>(stream.size());
    v2.append(reinterpret_cast<const char*>(&size), 4);
    v2 += stream;
    originals.emplace_back(v2, "");
    // Skips the 17 bytes of the head and 6 of the name (its length byte and five characters),
    // which leaves the size field and the stream behind 256 zero bytes.
    originals.emplace_back(std::string(256, '\0') + v2.substr(17 + 6), "");

    const std::string archive = dir.File("damaged");
    const std::string dest = dir.File("out/dest");
    for (int round = 0; round < 300; ++round) {
        // Six originals over 300 rounds give 50 turns to each.
        const auto& [bytes, password] =
            originals[static_cast<std::size_t>(round) % originals.size()];
        std::string damaged = bytes;
        for (unsigned k = 0, n = 1 + rng() % 3; k < n; ++k) damaged = Damage(rng, damaged);
        // Rounds 49, 99 and so on up to 299 drop the damaged sample and use up to 1999 random
        // bytes.
        if (round % 50 == 49) damaged = RandomBytes(rng, rng() % 2000);
        testing::WriteRaw(archive, damaged);

        std::int32_t code = -1;
        // Overwriting is on, so files left by earlier rounds do not cause entries to be skipped.
        // The result is ignored because light damage may still leave a readable archive.
        UnpackArchive(archive, dest, code, true, "", "", password, true);
        // The code starts at -1, so this also shows that UnpackArchive has set it.
        EXPECT_GE(code, 0);
        EXPECT_LE(code, 3);
        TStringList lines;
        // Listing succeeds on damaged data too, as only a file that cannot be opened gives false.
        EXPECT_TRUE(ListArchive(archive, lines, round % 2 == 0));
        IsArchiveEncrypted(archive, true);
        RemoveFromArchive(archive, dir.File("copy.zip"), code, "a.txt", true);
        char record[64];
        UnpackBuffer(damaged, record, 0);
        UnpackBuffer(damaged, record, sizeof record);
        ZDecompressStr(damaged, round % 2 == 0);
        ZDecompressStrSized(damaged);
        // Only this reader may throw here, and only this type; an exception from the calls above,
        // or of another kind, fails the test.
        try {
            GZipDecompressStr(damaged);
        } catch (const EZDecompressionError&) {
        }
    }
    // Nothing was ever written beside the target folder.
    for (const auto& f : FilesBelow(dir.File("out"))) EXPECT_EQ(f.rfind(dest + "/", 0), 0u) << f;
}

// Either outcome of a round is accepted, a decoded text or EZDecompressionError; another exception
// type would escape and fail the test.
TEST(ArchiveFuzz, DamagedGzipMembersRaiseOnlyDataErrors) {
    std::mt19937 rng(7);
    const std::string member =
        GZipCompressStr(std::string(3000, 'g') + "tail", "name.txt", "a comment", 45000.5);
    for (int round = 0; round < 2000; ++round) {
        // Starts from the intact member again, so damage does not pile up over the rounds.
        const std::string damaged = Damage(rng, member);
        try {
            std::string name, comment;
            TDateTime time;
            GZipDecompressStrEx(damaged, name, comment, time);
        } catch (const EZDecompressionError&) {
        }
    }
}

}  // namespace
}  // namespace corvane
