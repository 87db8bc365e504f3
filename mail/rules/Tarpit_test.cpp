#include "mail/rules/Tarpit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/MailServerRecord.h"
#include "core/ServerPaths.h"
#include "core/testing/CoreTestSupport.h"
#include "mail/queue/DeliverySeams.h"
#include "testsupport/PythonPeer.h"
#include "testsupport/TempDir.h"
#include "testsupport/TestFiles.h"

namespace corvane {
namespace {

using testing::CoreInstallation;
using testing::OutputLines;
using testing::RunPython;
using testing::TempDir;

constexpr TDateTime kMinute = 1.0 / 1440.0;

// Writes and reads tarpit.dat as an independent program does: python3's
// struct with the record layout '<B54scd' (length, 54 address bytes, the
// letter, the expiry as a little-endian double).
const char* kTarpitFileScript = R"PY(
import struct, sys
mode, path = sys.argv[1], sys.argv[2]
if mode == 'read':
    data = open(path, 'rb').read()
    assert struct.calcsize('<B54scd') == 64
    for i in range(len(data) // 64):
        n, addr, flag, expiry = struct.unpack_from('<B54scd', data, i * 64)
        print('%s %s %r' % (addr[:n].decode(), flag.decode(), expiry))
    if len(data) % 64:
        print('rest %d' % (len(data) % 64))
else:
    out = b''
    for item in sys.argv[3:]:
        if item.startswith('junk:'):
            out += b'\xff' * int(item[5:])
            continue
        addr, flag, expiry = item.split(',')
        out += struct.pack('<B54scd', len(addr), addr.encode(), flag.encode(), float(expiry))
    open(path, 'wb').write(out)
)PY";

struct TFileRecord {
    std::string Address;
    char Flag;
    TDateTime Expiry;
};

class TarpitTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ResetTarpit();
        MailServer().Config.C_Mail_Security_Tarpit_Period = 30;
        MailServer().C_Mail_DoNot_Tarpit_IPs = false;
        now_ = kStart;
        TarpitClockHook().Set([this] { return now_.load(); });
    }
    void TearDown() override {
        TarpitClockHook().Reset();
        TarpitAddressHook().Reset();
        ResetTarpit();
    }

    // The records of tarpit.dat as python3 reads them.
    std::vector<TFileRecord> FileRecords() {
        std::vector<TFileRecord> records;
        for (const std::string& line :
             OutputLines(RunPython(scratch_, kTarpitFileScript, {"read", TarpitFileName()}))) {
            const std::size_t a = line.find(' ');
            const std::size_t b = line.find(' ', a + 1);
            records.push_back({line.substr(0, a), line[a + 1], std::stod(line.substr(b + 1))});
        }
        return records;
    }
    // Makes tarpit.dat with python3 from "address,letter,expiry" items
    // (and "junk:N" for N stray bytes).
    void MakeFile(const std::vector<std::string>& items) {
        std::vector<std::string> args = {"write", TarpitFileName()};
        args.insert(args.end(), items.begin(), items.end());
        RunPython(scratch_, kTarpitFileScript, args);
    }
    static std::string Expiry(TDateTime t) {
        char text[64];
        std::snprintf(text, sizeof text, "%.17g", t);
        return text;
    }

    static constexpr TDateTime kStart = 45413.5;  // 2024-05-01 12:00
    CoreInstallation install_;
    TempDir scratch_;
    std::atomic<TDateTime> now_{kStart};
};

TEST_F(TarpitTest, TarpittingAndItsExpiry) {
    EXPECT_FALSE(IsTarpitted("192.0.2.1"));  // the list has not been made
    EXPECT_FALSE(TarpitAddress("", 'S', 0));
    EXPECT_TRUE(TarpitAddress("192.0.2.1", 'S', 0));  // 0 minutes: the configured 30
    EXPECT_TRUE(TarpitAddress("2001:DB8::1", 'I', 5));
    EXPECT_FALSE(IsTarpitted(""));

    now_ = kStart + 30 * kMinute;  // up to and including the expiry instant
    EXPECT_TRUE(IsTarpitted("192.0.2.1"));
    EXPECT_FALSE(IsTarpitted("2001:db8::1"));
    now_ = kStart + 30 * kMinute + 1e-9;
    EXPECT_FALSE(IsTarpitted("192.0.2.1"));

    // Tarpitting again replaces the expiry and the letter, also when the
    // new expiry is sooner.
    now_ = kStart;
    EXPECT_TRUE(TarpitAddress("192.0.2.1", 'C', 2));
    now_ = kStart + 3 * kMinute;
    EXPECT_FALSE(IsTarpitted("192.0.2.1"));
    now_ = kStart;
    EXPECT_TRUE(IsTarpitted("2001:db8::1"));  // letter case of the key does not matter
    ASSERT_TRUE(SaveTarpit());
    const std::vector<TFileRecord> records = FileRecords();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].Address, "192.0.2.1");
    EXPECT_EQ(records[0].Flag, 'C');
    EXPECT_EQ(records[0].Expiry, kStart + 2 / 1440.0);
    EXPECT_EQ(records[1].Address, "2001:db8::1");
    EXPECT_EQ(records[1].Flag, 'I');

    // With tarpitting of addresses switched off nothing more is stored, but
    // what is listed still answers.
    MailServer().C_Mail_DoNot_Tarpit_IPs = true;
    EXPECT_FALSE(TarpitAddress("198.51.100.1", 'S', 0));
    EXPECT_FALSE(IsTarpitted("198.51.100.1"));
    EXPECT_TRUE(IsTarpitted("192.0.2.1"));

    // The delivery seam reaches the same list.
    InstallTarpitHooks();
    MailServer().C_Mail_DoNot_Tarpit_IPs = false;
    EXPECT_TRUE(TarpitAddressHook().CallOr(false, "203.0.113.9", 'S', 0));
    EXPECT_TRUE(IsTarpitted("203.0.113.9"));
}

TEST_F(TarpitTest, EventCounters) {
    std::int32_t count = -1;
    // The first event of a key counts 0 before it, the second 1.
    EXPECT_TRUE(CountTarpitEvent("192.0.2.1", ttMinute, count, 1));
    EXPECT_EQ(count, 0);
    CountTarpitEvent("192.0.2.1", ttMinute, count, 1);
    EXPECT_EQ(count, 1);
    CountTarpitEvent("192.0.2.1", ttCross, count, 1);
    EXPECT_EQ(count, 0);

    // After the window the counted kind starts again at 1, and the other
    // counter is live again under the renewed expiry.
    now_ = kStart + 2 * kMinute;
    CountTarpitEvent("192.0.2.1", ttMinute, count, 1);
    EXPECT_EQ(count, 0);
    CountTarpitEvent("192.0.2.1", ttCross, count, 1);
    EXPECT_EQ(count, 1);
    CountTarpitEvent("192.0.2.1", ttMinute, count, 1);
    EXPECT_EQ(count, 1);

    // Decrements: a key without an entry changes nothing, and no counter
    // goes below 0, so a burst of decrements admits no extra events.
    EXPECT_TRUE(DecrementTarpitCount("198.51.100.1", ttMinute));
    CountTarpitEvent("198.51.100.1", ttMinute, count, 1);
    EXPECT_EQ(count, 0);
    for (int i = 0; i < 3; ++i) DecrementTarpitCount("198.51.100.1", ttMinute);
    CountTarpitEvent("198.51.100.1", ttMinute, count, 1);
    EXPECT_EQ(count, 0);

    // An expired entry is decremented too.
    CountTarpitEvent("198.51.100.1", ttCross, count, 1);
    CountTarpitEvent("198.51.100.1", ttCross, count, 1);  // ttCross now 2
    now_ = kStart + 4 * kMinute;
    DecrementTarpitCount("198.51.100.1", ttCross);
    CountTarpitEvent("198.51.100.1", ttMinute, count, 1);  // revives the entry
    CountTarpitEvent("198.51.100.1", ttCross, count, 1);
    EXPECT_EQ(count, 1);

    // 0 minutes: the configured period.
    CountTarpitEvent("203.0.113.1", ttCross, count, 0);
    now_ = kStart + 4 * kMinute + 30 * kMinute;
    CountTarpitEvent("203.0.113.1", ttCross, count, 0);
    EXPECT_EQ(count, 1);
}

TEST_F(TarpitTest, ANewKeyClearsTheExpiredEntries) {
    for (const bool otherKeyArrives : {false, true}) {
        ResetTarpit();
        now_ = kStart;
        std::int32_t count = 0;
        CountTarpitEvent("192.0.2.1", ttCross, count, 1);
        now_ = kStart + 2 * kMinute;
        if (otherKeyArrives) CountTarpitEvent("192.0.2.2", ttMinute, count, 1);
        CountTarpitEvent("192.0.2.1", ttMinute, count, 1);
        // A cleared entry comes back with both counters 0; an entry that
        // stayed keeps its other counter, live again.
        CountTarpitEvent("192.0.2.1", ttCross, count, 1);
        EXPECT_EQ(count, otherKeyArrives ? 0 : 1);
    }
}

TEST_F(TarpitTest, SaveWritesTheLiveEntriesAndTheListSurvivesARestart) {
    EXPECT_FALSE(SaveTarpit());  // no list yet
    const std::string longAddress(60, 'a');
    TarpitAddress("192.0.2.1", 'S', 60);
    TarpitAddress("192.0.2.2", 'M', 1);
    TarpitAddress(longAddress, 'A', 60);
    now_ = kStart + 2 * kMinute;
    ASSERT_TRUE(SaveTarpit());
    std::vector<TFileRecord> records = FileRecords();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].Address, "192.0.2.1");
    EXPECT_EQ(records[0].Flag, 'S');
    EXPECT_EQ(records[0].Expiry, kStart + 60 / 1440.0);
    EXPECT_EQ(records[1].Address, longAddress.substr(0, 54));  // cut to 54
    EXPECT_EQ(std::filesystem::file_size(TarpitFileName()), 128u);

    // The expired entry left the list: it is not there even at a time
    // before its expiry.
    now_ = kStart;
    EXPECT_FALSE(IsTarpitted("192.0.2.2"));

    // A new process: nothing in memory until the file is loaded.
    ResetTarpit();
    EXPECT_FALSE(IsTarpitted("192.0.2.1"));
    EXPECT_TRUE(LoadTarpit(true));
    EXPECT_TRUE(IsTarpitted("192.0.2.1"));
    EXPECT_TRUE(IsTarpitted(longAddress.substr(0, 54)));

    // Nothing live: the file goes.
    now_ = kStart + 120 * kMinute;
    ASSERT_TRUE(SaveTarpit());
    EXPECT_FALSE(std::filesystem::exists(TarpitFileName()));
    EXPECT_TRUE(SaveTarpit());  // and stays away
}

TEST_F(TarpitTest, LoadReadsRecordsMadeByAnotherProgram) {
    MakeFile({"192.0.2.10,S," + Expiry(kStart + 10 * kMinute),
              "192.0.2.11,D," + Expiry(kStart - 10 * kMinute),  // expired, loaded too
              ",S," + Expiry(kStart + 10 * kMinute),            // no address
              "192.0.2.12,I," + Expiry(kStart + 20 * kMinute), "junk:17"});
    TarpitAddress("198.51.100.1", 'S', 60);
    EXPECT_TRUE(LoadTarpit(true));  // empties the list first
    EXPECT_FALSE(IsTarpitted("198.51.100.1"));
    EXPECT_TRUE(IsTarpitted("192.0.2.10"));
    EXPECT_TRUE(IsTarpitted("192.0.2.12"));
    EXPECT_FALSE(IsTarpitted("192.0.2.11"));
    now_ = kStart - 20 * kMinute;
    EXPECT_TRUE(IsTarpitted("192.0.2.11"));

    // A missing file leaves the list as it is.
    std::filesystem::remove(TarpitFileName());
    EXPECT_TRUE(LoadTarpit(false));
    EXPECT_TRUE(IsTarpitted("192.0.2.10"));
    EXPECT_TRUE(LoadTarpit(true));
    EXPECT_FALSE(IsTarpitted("192.0.2.10"));

    TarpitFileCommand(7);  // nothing
    MakeFile({"192.0.2.20,C," + Expiry(kStart + 10 * kMinute)});
    TarpitFileCommand(0);
    EXPECT_TRUE(IsTarpitted("192.0.2.20"));
    TarpitAddress("192.0.2.21", 'C', 10);
    TarpitFileCommand(1);
    EXPECT_EQ(FileRecords().size(), 2u);
}

TEST_F(TarpitTest, SavingKeepsTheLaterExpiry) {
    // Another process saved the file: one address with an earlier expiry
    // than this process holds, one with a later one, one this process does
    // not know.
    TarpitAddress("192.0.2.1", 'S', 60);
    TarpitAddress("192.0.2.2", 'S', 5);
    MakeFile({"192.0.2.1,D," + Expiry(kStart + 10 * kMinute),
              "192.0.2.2,I," + Expiry(kStart + 90 * kMinute),
              "192.0.2.3,C," + Expiry(kStart + 15 * kMinute)});
    ASSERT_TRUE(SaveTarpit());
    const std::vector<TFileRecord> records = FileRecords();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].Flag, 'S');
    EXPECT_EQ(records[0].Expiry, kStart + 60 / 1440.0);
    EXPECT_EQ(records[1].Flag, 'I');
    EXPECT_EQ(records[1].Expiry, kStart + 90 * kMinute);
    EXPECT_EQ(records[2].Address, "192.0.2.3");
    now_ = kStart + 50 * kMinute;
    EXPECT_TRUE(IsTarpitted("192.0.2.1"));
    EXPECT_TRUE(IsTarpitted("192.0.2.2"));
}

TEST_F(TarpitTest, ASaveIntoAMissingFolderFailsAndKeepsTheList) {
    TarpitAddress("192.0.2.1", 'S', 60);
    std::filesystem::remove_all(install_.ConfigFolder());
    EXPECT_FALSE(SaveTarpit());
    EXPECT_FALSE(std::filesystem::exists(install_.ConfigFolder()));
    EXPECT_TRUE(IsTarpitted("192.0.2.1"));
}

// Eight threads tarpit, test and count while a ninth saves and loads the
// file; run under the sanitizers, and every count must add up.
TEST_F(TarpitTest, EightThreadsAndASaver) {
    TarpitClockHook().Reset();  // the real clock
    constexpr int kThreads = 8;
    constexpr int kEvents = 400;
    std::atomic<bool> stop{false};
    std::atomic<int> wrongAnswers{0};
    std::thread saver([&] {
        while (!stop.load()) {
            SaveTarpit();
            LoadTarpit(false);
        }
    });
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const std::string own = "192.0.2." + std::to_string(t + 1);
            std::int32_t count = 0;
            for (int i = 0; i < kEvents; ++i) {
                TarpitAddress(own, 'I', 60);
                if (!IsTarpitted(own)) ++wrongAnswers;
                CountTarpitEvent("shared", ttCross, count, 60);
                CountTarpitEvent(own, ttMinute, count, 60);
                if (count != i) ++wrongAnswers;
                CountTarpitEvent("decremented", ttMinute, count, 60);
                DecrementTarpitCount("decremented", ttMinute);
                IsTarpitted("198.51.100.1");
            }
        });
    }
    for (std::thread& t : threads) t.join();
    stop = true;
    saver.join();
    EXPECT_EQ(wrongAnswers.load(), 0);
    std::int32_t count = 0;
    CountTarpitEvent("shared", ttCross, count, 60);
    EXPECT_EQ(count, kThreads * kEvents);
    CountTarpitEvent("decremented", ttMinute, count, 60);
    EXPECT_EQ(count, 0);
    ASSERT_TRUE(SaveTarpit());
    EXPECT_EQ(FileRecords().size(), std::size_t(kThreads));
}

}  // namespace
}  // namespace corvane
