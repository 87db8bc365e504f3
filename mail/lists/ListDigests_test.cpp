/*
 * Tests how messages are stored for a digest and how finished days are sent. The fixture builds a
 * list with three members of different rights and creates its list folder. Tests either store
 * messages through StoreDigestItem or write day files by hand, then compare the files or the
 * delivered messages. Sending runs in list threads, so WaitForListThreads has to come before
 * deliveries are examined.
 */
#include "mail/lists/ListDigests.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "mail/delivery/StoredMessage.h"
#include "mail/lists/ListThread.h"
#include "mail/testing/ListTestFixture.h"
#include "platform/os/WholeFile.h"
#include "platform/rtl/SysDateTime.h"
#include "testsupport/ToolOutput.h"

namespace corvane {
namespace {

using testing::ReadRaw;
using testing::WriteRaw;

// Builds a message in its dot-stuffed form: "..a dotted line" stands for ".a dotted line". Extra
// holds whole header lines, each with its own CR LF, because the blank line that ends the header
// follows directly.
std::string Post(const std::string& subject, const std::string& extra = "") {
    return "From: Poster <poster@remote.test>\r\nTo: list@example.com\r\nSubject: " + subject +
           "\r\n" + extra + "\r\n..a dotted line\r\ntext of " + subject + "\r\n";
}

class ListDigestTest : public testing::ListTestBase {
  protected:
    void SetUp() override {
        ListTestBase::SetUp();
        // The rights decide who gets what in the tests below: d (5) receives the digest, n (1) the
        // live message, and x (4) neither of them.
        list_ = MakeList({"d@remote.test;5", "n@remote.test;1", "x@remote.test;4"});
        list_.Variant.List.Digest = 1;
        folder_ = ListFolder(list_, "example.com");
        ForceDirectories(folder_);
    }
    // Reuses one file name, which works because StoreDigestItem has finished reading when it
    // returns. The concurrent test gives each thread a file of its own instead.
    void Store(const std::string& text) {
        const std::string file = inst_.Root() + "item.tmp";
        WriteRaw(file, text);
        StoreDigestItem(file, list_, "example.com");
    }
    // Date-time values count in days, so subtracting 1 gives yesterday's stamp.
    std::string Day(int daysAgo) const { return DigestDayStamp(Now() - daysAgo); }

    TUserSetting list_;
    std::string folder_;
};

TEST_F(ListDigestTest, EachMessageGetsANumberedEntry) {
    Store(Post("One"));
    // The encoded bytes C3 BC and C3 9F are the UTF-8 forms of ü and ß, so both day files must
    // show "Grüße".
    Store(Post("=?utf-8?Q?Gr=C3=BC=C3=9Fe?=", "Reply-To: r@remote.test\r\n"));
    Store(Post("Three"));
    const std::string day = Day(0);
    EXPECT_EQ(ReadRaw(folder_ + day + ".lst"),
              "One [Poster <poster@remote.test>]\r\nGrüße [Poster <poster@remote.test>]\r\n"
              "Three [Poster <poster@remote.test>]\r\n");
    const std::string text = ReadRaw(folder_ + day + ".tmp");
    const std::string line(28, '-');
    EXPECT_NE(text.find(line + "\r\nMessage 3\r\n" + line +
                        "\r\n\r\nFrom: Poster "
                        "<poster@remote.test>\r\nTo: list@example.com\r\nSubject: "
                        "Three\r\n\r\n.a dotted line\r\ntext of Three\r\n"),
              std::string::npos);
    EXPECT_NE(text.find("To: list@example.com\r\nReply-To: r@remote.test\r\nSubject: Grüße"),
              std::string::npos);
    // The search starts at the third entry, since the second one does have a Reply-To line. A
    // message without that field must get no empty one.
    EXPECT_EQ(text.find("Reply-To", text.find("Message 3")), std::string::npos);
}

TEST_F(ListDigestTest, ConcurrentDeliveriesNeverShareANumber) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([this, t] {
            const std::string file = inst_.Root() + "item" + std::to_string(t) + ".tmp";
            WriteRaw(file, Post("T" + std::to_string(t)));
            for (int i = 0; i < 5; ++i) StoreDigestItem(file, list_, "example.com");
        });
    for (auto& t : threads) t.join();
    const std::string text = ReadRaw(folder_ + Day(0) + ".tmp");
    // Six threads storing five messages each make 30 entries. Each number must occur, and a second
    // search just behind the first hit must fail. The line breaks around the item keep "Message 1"
    // from matching "Message 10".
    for (int n = 1; n <= 30; ++n) {
        const std::string item = "\r\nMessage " + std::to_string(n) + "\r\n";
        const std::size_t at = text.find(item);
        EXPECT_NE(at, std::string::npos) << n;
        EXPECT_EQ(text.find(item, at + 1), std::string::npos) << n;
    }
}

TEST_F(ListDigestTest, EveryCompleteDayIsSentOnceToDigestMembers) {
    // Yesterday's and a missed day's files, and today's, which waits.
    for (int daysAgo : {3, 1, 0}) {
        const std::string day = Day(daysAgo);
        WriteRaw(folder_ + day + ".lst", "Subject " + day + " [a@remote.test]\r\nSecond [b]\r\n");
        WriteRaw(folder_ + day + ".tmp", "entry of " + day + "\r\n.leading dot\r\n");
    }
    // Today's files are left out, and the older day comes first.
    EXPECT_EQ(PendingDigestDays(list_, "example.com", Day(0)),
              (std::vector<std::string>{Day(3), Day(1)}));
    EXPECT_EQ(SendListDigest(list_, "example.com"), 2);
    WaitForListThreads();
    auto d = Delivered();
    ASSERT_EQ(d.size(), 2u);
    // The two runs may finish in either order.
    if (d[0].Text.find("Subject " + Day(3)) == std::string::npos) std::swap(d[0], d[1]);
    for (std::size_t i = 0; i < d.size(); ++i) {
        const std::string day = Day(i == 0 ? 3 : 1);
        // x has the digest bit but not the receiving one, so d is the only recipient.
        EXPECT_EQ(d[i].Recipients, "<d@remote.test>;");
        EXPECT_EQ(d[i].MailFrom, "<>");
        const std::string& t = d[i].Text;
        // The index is numbered from 1, and the body is in stuffed form, so ".leading dot" appears
        // with two dots.
        EXPECT_NE(
            t.find("\r\n\r\nDaily messages from mailing list The List: \r\n\r\n1. Subject " + day +
                   " [a@remote.test]\r\n2. Second [b]\r\n\r\nMessages: \r\n\r\nentry of " + day +
                   "\r\n..leading dot\r\n\r\n\r\n"),
            std::string::npos);
        EXPECT_FALSE(FileExists(folder_ + day + ".lst"));
        EXPECT_FALSE(FileExists(folder_ + day + ".tmp"));
    }
    EXPECT_TRUE(FileExists(folder_ + Day(0) + ".lst"));
    // python3's email package reads the digest's header.
    const std::string file = inst_.Root() + "digest.eml";
    // The delivered text is dot-stuffed, so it is unstuffed before a mail parser reads it.
    WriteRaw(file, UnstuffMessageText(d[0].Text));
    EXPECT_EQ(testing::ToolOutput("/usr/bin/python3 -c \"import email,sys; m=email.message_from_"
                                  "bytes(open(sys.argv[1],'rb').read()); print(m['Subject']); "
                                  "print(m['From']); print(m['To']); print(m.get_content_type(), "
                                  "m.get_content_charset())\" " +
                                  file),
              "Digest list: The List\nThe List <list@example.com>\nThe List "
              "<list@example.com>\ntext/plain utf-8\n");
    // Nothing waits any more.
    EXPECT_EQ(SendListDigest(list_, "example.com"), 0);
}

TEST_F(ListDigestTest, NoNameGivesABareSubjectAndAddresses) {
    list_.NameComment = "";
    // Only the index is written, so the digest must also leave out the heading that introduces the
    // messages.
    WriteRaw(folder_ + Day(1) + ".lst", "s [f]\r\n");
    EXPECT_EQ(SendListDigest(list_, "example.com"), 1);
    WaitForListThreads();
    ASSERT_EQ(Delivered().size(), 1u);
    const std::string t = Delivered()[0].Text;
    // With an empty name the subject ends after its fixed part, and the address stands alone in
    // angle brackets.
    EXPECT_NE(t.find("Subject: Digest list: \r\n"), std::string::npos) << t;
    EXPECT_NE(t.find("To: <list@example.com>\r\n"), std::string::npos) << t;
    EXPECT_EQ(t.find("Messages: "), std::string::npos);  // no text file
}

TEST_F(ListDigestTest, AListMessageIsStoredAndSkipsDigestMembers) {
    TSMTPConnection conn = Incoming(Post("Live"), "poster@remote.test");
    StartListDelivery(conn, list_, "example.com");
    WaitForListThreads();
    // d waits for the digest and x has no receiving right, which leaves n for the live delivery.
    EXPECT_EQ(DeliveredRecipients(), (std::vector<std::string>{"<n@remote.test>"}));
    EXPECT_EQ(ReadRaw(folder_ + Day(0) + ".lst"), "Live [Poster <poster@remote.test>]\r\n");
}

}  // namespace
}  // namespace corvane
