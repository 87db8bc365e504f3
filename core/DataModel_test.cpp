#include "core/DataModel.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "core/MailServerRecord.h"
#include "testsupport/TempDir.h"
#include "testsupport/TestFiles.h"

namespace corvane {
namespace {

std::vector<std::uint8_t> RandomBytes(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_int_distribution<int> dist(0, 255);
    std::vector<std::uint8_t> v(n);
    for (auto& b : v) b = static_cast<std::uint8_t>(dist(gen));
    return v;
}

std::vector<std::uint8_t> ReadFileBytes(const std::string& path) {
    const std::string raw = testing::ReadRaw(path);
    return std::vector<std::uint8_t>(raw.begin(), raw.end());
}

TEST(ScrambleBuffer, SettingsImageSurvivesScrambleFileAndUnscramble) {
    const auto image = RandomBytes(sizeof(TMailServer), 4711);

    // The random bytes go into a record and come out unchanged, including the
    // bytes after each text's length and the reserved bytes.
    auto record = std::make_unique<TMailServer>();
    std::memcpy(static_cast<void*>(record.get()), image.data(), image.size());
    std::vector<std::uint8_t> bytes(sizeof(TMailServer));
    std::memcpy(bytes.data(), record.get(), bytes.size());
    ASSERT_EQ(bytes, image);

    ScrambleBuffer(bytes.data(), static_cast<std::uint32_t>(bytes.size()), 0);
    // Every byte changes: no table entry is 0.
    for (std::size_t i = 0; i < bytes.size(); ++i) ASSERT_NE(bytes[i], image[i]) << "byte " << i;

    testing::TempDir dir;
    const std::string file = dir.File("settings.cfg");
    testing::WriteRaw(file, std::string(bytes.begin(), bytes.end()));
    auto back = ReadFileBytes(file);
    ASSERT_EQ(back.size(), sizeof(TMailServer));
    ScrambleBuffer(back.data(), static_cast<std::uint32_t>(back.size()), 0);
    EXPECT_EQ(back, image);

    auto reread = std::make_unique<TMailServer>();
    std::memcpy(static_cast<void*>(reread.get()), back.data(), back.size());
    EXPECT_EQ(std::memcmp(reread.get(), record.get(), sizeof(TMailServer)), 0);
}

// The block-wise scrambler gives the bytes of the plain per-byte rule for
// every start, length and alignment.
TEST(ScrambleBuffer, MatchesThePerByteRuleAtEveryOffsetAndLength) {
    constexpr std::uint8_t kTable[16] = {0x5A, 0xC3, 0x17, 0x8E, 0x2B, 0xF4, 0x69, 0xD0,
                                         0x3C, 0xA5, 0x71, 0x0E, 0xB8, 0x46, 0x9F, 0xE2};
    const auto image = RandomBytes(200, 7);
    for (std::uint32_t start : {0u, 1u, 7u, 15u, 16u, 20344u, 0xFFFFFFF9u}) {
        for (std::uint32_t from : {0u, 3u}) {
            for (std::uint32_t count : {0u, 1u, 15u, 16u, 17u, 31u, 32u, 33u, 190u}) {
                auto bytes = image;
                ScrambleBuffer(bytes.data() + from, count, start);
                for (std::uint32_t i = 0; i < bytes.size(); ++i) {
                    const bool inside = i >= from && i < from + count;
                    const std::uint8_t want =
                        inside ? image[i] ^ kTable[(start + (i - from)) & 15u] : image[i];
                    ASSERT_EQ(bytes[i], want) << "start " << start << " from " << from << " count "
                                              << count << " byte " << i;
                }
            }
        }
    }
}

TEST(ScrambleBuffer, BlockFromTheMiddleUnscramblesWithItsOffset) {
    const auto image = RandomBytes(sizeof(TMailServer), 99);
    auto file = image;
    ScrambleBuffer(file.data(), static_cast<std::uint32_t>(file.size()), 0);

    // Old settings files keep domain names from byte 20,344; they are read
    // on their own and unscrambled with start 8 (20,344 mod 16).
    constexpr std::size_t kFrom = 20344;
    constexpr std::size_t kCount = 3 * 96;
    std::vector<std::uint8_t> block(file.begin() + kFrom, file.begin() + kFrom + kCount);
    ScrambleBuffer(block.data(), kCount, 8);
    EXPECT_TRUE(std::equal(block.begin(), block.end(), image.begin() + kFrom));

    // The full offset works as well as the offset modulo 16.
    std::vector<std::uint8_t> block2(file.begin() + kFrom, file.begin() + kFrom + kCount);
    ScrambleBuffer(block2.data(), kCount, kFrom);
    EXPECT_EQ(block2, block);
}

TEST(ScrambleBuffer, ChunksWithTheirPositionsEqualTheWhole) {
    const auto image = RandomBytes(1000, 7);
    auto whole = image;
    ScrambleBuffer(whole.data(), 1000, 5);

    struct Case {
        std::vector<std::uint32_t> cuts;
    };
    const Case cases[] = {
        {{0, 1000}}, {{0, 1, 1000}}, {{0, 15, 16, 17, 1000}}, {{0, 333, 999, 1000}}};
    for (const auto& c : cases) {
        auto chunks = image;
        for (std::size_t i = 0; i + 1 < c.cuts.size(); ++i) {
            ScrambleBuffer(chunks.data() + c.cuts[i], c.cuts[i + 1] - c.cuts[i], 5 + c.cuts[i]);
        }
        EXPECT_EQ(chunks, whole);
    }
}

TEST(ScrambleBuffer, CountZeroChangesNothing) {
    std::uint8_t buf[4] = {1, 2, 3, 4};
    ScrambleBuffer(buf, 0, 3);
    EXPECT_EQ(buf[0], 1);
    EXPECT_EQ(buf[3], 4);
}

TEST(RecordStrings, AssignmentZeroFillsTheUnusedBytes) {
    // A record whose memory held other data before: leftovers must not reach
    // the file through the bytes after a text's length.
    auto record = std::make_unique<TMailServer>();
    std::memset(static_cast<void*>(record.get()), 0xAA, sizeof(TMailServer));
    record->Config.C_System_Conn_UpPassword = "secret-of-someone-else";
    record->Config.C_System_Conn_UpPassword = "ab";

    const auto* raw = reinterpret_cast<const std::uint8_t*>(record.get());
    EXPECT_EQ(raw[4157], 2);
    EXPECT_EQ(raw[4158], 'a');
    EXPECT_EQ(raw[4159], 'b');
    for (std::size_t i = 4160; i < 4157 + 128; ++i) ASSERT_EQ(raw[i], 0) << "byte " << i;
    // The neighbours are untouched.
    EXPECT_EQ(raw[4156], 0xAA);
    EXPECT_EQ(raw[4157 + 128], 0xAA);
}

TEST(RecordStrings, OverlongTextIsCutAndOverlongLengthReadsAsCapacity) {
    auto record = std::make_unique<TMailServer>();
    record->C_Mail_SMTP_General_HostName = std::string(300, 'h');
    EXPECT_EQ(record->C_Mail_SMTP_General_HostName.size(), 127u);

    // A damaged length byte (above the capacity) reads as the capacity.
    auto* raw = reinterpret_cast<std::uint8_t*>(record.get());
    raw[3385] = 250;  // C_System_Tools_AutoArchive_Path holds at most 240
    EXPECT_EQ(record->Config.C_System_Tools_AutoArchive_Path.size(), 240u);
    EXPECT_EQ(record->Config.C_System_Tools_AutoArchive_Path.str().size(), 240u);
}

TEST(MailServerRecord, ProcessRecordStartsWithCompiledInDefaults) {
    const TMailServer& rec = MailServer();
    EXPECT_EQ(&rec, &MailServer());
    EXPECT_EQ(+rec.Config.C_System_Services_SMTP_Port, 25);
    EXPECT_EQ(+rec.C_System_Services_GW_Port, 5229);
    EXPECT_EQ(rec.Config.C_Mail_SMTP_Delivery_DaemonAlias.view(), "MAILER-DAEMON");
    EXPECT_EQ(+rec.C_OS, pLinux);
    EXPECT_TRUE(rec.C_Mail_SMTP_General_HostName.empty());
    // No first-run values: those belong to a load that finds no file.
    EXPECT_EQ(+rec.Config.C_System_Tools_AutoBackup_Enable, 0);
}

}  // namespace
}  // namespace corvane
