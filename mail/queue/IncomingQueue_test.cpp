/*
 * Runs the incoming mail queue against a temporary installation whose delivery seams are faked,
 * and checks what lands on disk as well as what comes back. An item is a pair of files with one
 * base name, a .dat record and a .tmp message, and the message is renamed to .tm$ while a process
 * has it claimed. The record tests write a filled connection record and read it back, partly
 * through Python scripts that know the byte offsets, so a matching error in writer and reader
 * still shows. The later tests follow an item through enqueue, requeue, claim, processing and
 * start-up repair. They share the process-wide mail server settings, which the fixture sets anew
 * for each test.
 */
#include "mail/queue/IncomingQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/MailServerRecord.h"
#include "core/SettingsUnit.h"
#include "core/testing/CoreTestSupport.h"
#include "mail/queue/DedupeObject.h"
#include "mail/queue/IncomingProcessing.h"
#include "mail/queue/QueueItemBlock.h"
#include "mail/queue/QueueRecovery.h"
#include "mail/queue/RecipientAttributes.h"
#include "mail/queue/SMTPConnection.h"
#include "mail/testing/DeliverySeamFakes.h"
#include "mail/testing/UniqueNameStamps.h"
#include "platform/codec/Base64.h"
#include "platform/codec/BufferPacking.h"
#include "platform/os/FileNames.h"
#include "platform/os/IPAddressText.h"
#include "platform/os/WholeFile.h"
#include "testsupport/ErrorLogTap.h"
#include "testsupport/PythonPeer.h"
#include "testsupport/SyncRecorder.h"
#include "testsupport/TestFiles.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::ReadRaw;
using testing::WriteRaw;

// An installation whose incoming queue folder is mail/_incoming/, with the
// delivery seams faked.
class IncomingQueueTest : public ::testing::Test {
  protected:
    // The DNS list is saved first, before the settings below can change it, and TearDown puts it
    // back so that later tests see the list they started with.
    void SetUp() override {
        savedDNS_ = DNSServerList();
        MailServer().C_Mail_SMTP_General_HostName = "mail.example.com";
        MailServer().Config.C_Mail_SMTP_General_DNSServer = "192.0.2.53;";
        ApplySettingsDefaults(false);
        // Duplicate suppression is off unless a test turns it on. With it off a record read back
        // has a null Dedupe; with it on the reader creates an object, which the test must release.
        MailServer().C_Mail_SMTP_Other_Dedupe = 0;
        // The helpers below look in Queue(), so the queue's own idea of its folder has to be the
        // same string. Otherwise checks for an empty folder would pass without proving anything.
        ASSERT_EQ(IncomingQueuePath(), installation_.Mail("_incoming/"));
    }
    void TearDown() override { SetDNSServerList(savedDNS_); }

    std::string Queue() const { return installation_.Mail("_incoming/"); }
    // The names in the queue folder.
    std::set<std::string> QueueFiles() const {
        // With the error_code overload a folder that does not exist yields an empty set instead of
        // an exception. Tests of refused enqueues rely on this, as the folder may never have been
        // created.
        std::set<std::string> names;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(Queue(), ec)) names.insert(e.path().filename());
        return names;
    }
    // The one item in the queue: its base path.
    std::string OnlyItem() const {
        // An item is two files that differ only in their last four characters, so cutting ".dat"
        // from "x.dat" gives the base to which callers add ".dat" or ".tmp". The count is an
        // EXPECT because ASSERT needs a function returning void; a wrong count is reported and the
        // search goes on.
        const std::set<std::string> names = QueueFiles();
        EXPECT_EQ(names.size(), 2u);
        for (const std::string& n : names)
            if (n.size() > 4 && n.substr(n.size() - 4) == ".dat")
                return Queue() + n.substr(0, n.size() - 4);
        // Reached when no record is in the folder. The empty base makes the caller's next read of
        // ".dat" fail.
        return {};
    }
    // A message file in the temporary folder.
    std::string Message(const std::string& name,
                        const std::string& text = "Subject: hi\r\n\r\nbody\r\n") {
        // The message lies in the installation's root, outside the queue folder, so QueueFiles()
        // does not count it until an enqueue has moved or copied it.
        const std::string path = installation_.Root() + name;
        WriteRaw(path, text);
        return path;
    }

    testing::CoreInstallation installation_;
    testing::FakeDeliverySeams seams_;
    std::string savedDNS_;
};

// A record with every field of the block set to something other than 0.
TSMTPConnection FullRecord() {
    // Several tests depend on exact values set here: MessageID and MailFrom appear in expected log
    // lines, NestingLevel 4 becomes 5 on a requeue, and the numbers are compared with what Python
    // unpacks. Change a value and those expectations must change too.
    TSMTPConnection c;
    c.ReservedByte = 0;
    c.Host = "client.example.org";
    c.MailFrom = "<john@example.com>";
    c.Authenticated = true;
    c.SSL = true;
    c.SenderIsLocal = true;
    c.SenderAccountLoaded = true;
    c.LocalClient = true;
    c.SessionFlag = true;
    c.SenderAccount.Kind = aaUser;
    c.SenderAccount.Aliases = "john;jsmith";
    c.SenderAccount.NameComment = "John Smith";
    // Present so that the tests can prove it never reaches the record file, while the record in
    // memory keeps it.
    c.SenderAccount.Variant.User.Password = "s3cret-password";
    c.SenderAccount.Variant.User.MaxMessageSize = 4096;
    c.MessageSize = 123456;
    c.DeclaredSize = 123000;
    c.ESMTP = true;
    c.MsgTrash = true;
    c.HostSet = true;
    // Negative here and in RuleScore, so that signed values pass through the block too.
    c.Flags = -7;
    c.MessageID = "MIK89007";
    c.MsgWhitelisted = true;
    c.MsgIsSpam = true;
    c.SpamProbability = 97;
    c.SpamScore = 1234;
    c.SpamTests = 0x55;
    c.MsgReason = srBayes | srHash;
    c.MsgBypass = 0x0080;
    c.MsgAction = sacQuarantine;
    c.IsListMessage = true;
    c.ListFile = "/lists/dead.rem";
    c.NestingLevel = 4;
    c.OrigMsgID = "ABC12345";
    c.SenderAccountAddress = "john@example.com";
    c.RuleScore = -250;
    c.OtherScore = 75;
    c.ActionDiverged = true;
    c.ReasonDiverged = true;
    c.BypassDiverged = true;
    c.IsSpamDiverged = true;
    c.WhitelistedDiverged = true;
    c.TrashDiverged = true;
    c.QuarantineCache = "quarantine text";
    c.FilterTitle = "Filter 9";
    c.LocalDeliveryDone = true;
    c.ParentRecipientCount = 6;
    c.ResultFlags = 0x0181;
    c.ClientIP = "192.0.2.7";
    // Loading the list also sets RecipientCount, here to 3; no test assigns the count by hand.
    LoadRecipientList(c, "a@example.org;b@example.org;c@example.org;");
    // Only recipients 0 and 1 get attributes, so Attributes holds two elements for three
    // recipients. The attribute line then has two entries, and readers must not take its length
    // for the number of recipients.
    SetRecipientAttr(c, 0, saNotify, "NEVER");
    SetRecipientAttr(c, 1, saFolder, "Spam box");
    SetRecipientAttr(c, 1, saAction, sacSpam);
    // MatchingRule has no place in the attribute line, which carries Notify, Folder and Action.
    // The round trip expects it to come back empty.
    SetRecipientAttr(c, 1, saMatchingRule, "not carried");
    return c;
}

// The block fields of two records agree.
void ExpectSameBlock(const TSMTPConnection& a, const TSMTPConnection& b) {
    // Compares the serialised bytes, so each field the block holds is covered without naming it.
    // Fields kept outside the block, such as ClientIP, Recipients and Attributes, need checks of
    // their own.
    EXPECT_EQ(WriteConnectionBlock(a), WriteConnectionBlock(b));
}

// Decodes a record file without using any of the C++ code. A text field is a length byte followed
// by its characters, so text(1, 63) reads the length at offset 1 and the host from offset 2.
// Numbers are little-endian at fixed offsets. The account starts at offset 327, which puts its
// password, at 772 within the account, at offset 1099 of the block. The script prints five lines,
// and the test below compares them one by one.
const char* kBlockJudge = R"(
import base64, struct, sys, zlib
lines = open(sys.argv[1], 'rb').read().split(b'\r\n')
packed = base64.b64decode(lines[0])
block = zlib.decompress(packed)
def text(off, cap):
    n = block[off]
    return block[off + 1:off + 1 + min(n, cap)].decode()
print(len(block), len(lines), packed[:2].hex())
print(text(1, 63), text(65, 255), text(3254, 31), text(3307, 127))
print(struct.unpack_from('<HH', block, 3435), struct.unpack_from('<i', block, 4128)[0],
      struct.unpack_from('<iI', block, 3175), struct.unpack_from('<HHH', block, 3300))
account = block[327:327 + 2848]
print(account[772:772 + 128] == bytes(128), account[260 + 1:260 + 1 + 11].decode())
print(lines[1].decode(), lines[2].decode(), lines[3].decode(), repr(lines[4]), repr(lines[5]))
)";

// Pins the layout on disk. Moving a field in the block or changing the order of the text lines
// fails here even if reader and writer still agree with each other, and records already lying in a
// queue would then be misread.
TEST_F(IncomingQueueTest, PythonReadsTheRecordFile) {
    TSMTPConnection conn = FullRecord();
    const std::string dat = installation_.Root() + "item.dat";
    ASSERT_TRUE(ReadWriteQueueItemData(conn, dat, false));
    // The record in memory keeps its password.
    EXPECT_EQ(conn.SenderAccount.Variant.User.Password, "s3cret-password");
    const std::string out = testing::RunPython(kBlockJudge, {dat});
    const std::vector<std::string> lines = testing::OutputLines(out);
    ASSERT_EQ(lines.size(), 5u) << out;
    // 4,132 bytes, five lines and an empty rest, a zlib stream at level 2.
    EXPECT_EQ(lines[0], "4132 6 785e");
    EXPECT_EQ(lines[1], "client.example.org <john@example.com> MIK89007 /lists/dead.rem");
    // Traced back to FullRecord: 3 recipients at nesting level 4, 0x0181 as 385, the actual and
    // the declared size, then the reason bits srBayes and srHash as 1026, 0x0080 as 128 and
    // sacQuarantine as 3.
    EXPECT_EQ(lines[2], "(3, 4) 385 (123456, 123000) (1026, 128, 3)");
    // "True" says that all 128 bytes of the password field are zero, the length byte included. The
    // aliases beside it are 11 characters long and survive.
    EXPECT_EQ(lines[3], "True john;jsmith");
    EXPECT_EQ(
        lines[4],
        "192.0.2.7 a@example.org;b@example.org;c@example.org; NEVER,,0;,Spam%20box,2; b'' b''");
    // Searches the file as it lies on disk, which covers the text lines. Inside the encoded block
    // the password would not show as plain text, so there the check for zero bytes above is the
    // one that counts.
    EXPECT_EQ(ReadRaw(dat).find("s3cret"), std::string::npos);
}

// The opposite direction: Python writes and C++ reads. Bytes the script does not set stay 0, so
// each expectation below rests on one offset in the script; SSL, for example, is the byte at 322
// and ESMTP the one at 3183.
TEST_F(IncomingQueueTest, RecordsMadeByPythonReadBack) {
    // The block built by hand from the offsets: compressed at level 2, and
    // only base64-encoded.
    const char* maker = R"(
import base64, struct, sys, zlib
block = bytearray(4132)
def text(off, cap, s):
    block[off] = len(s); block[off + 1:off + 1 + len(s)] = s.encode()
text(1, 63, 'helo.example.net'); text(65, 255, '<>'); text(3254, 31, 'QRS12345')
block[322] = 1; block[3183] = 1
struct.pack_into('<i', block, 3175, 2048)
struct.pack_into('<HH', block, 3435, 2, 31)
struct.pack_into('<H', block, 3304, 4)
block[3799] = 1
struct.pack_into('<i', block, 4128, 0x1000)
rest = b'\r\n198.51.100.9\r\nx@example.com;y@example.com;\r\nSUCCESS,Inbox,4;NEVER,Junk+mail,0;\r\nkey1;key2\r\n'
open(sys.argv[1], 'wb').write(base64.b64encode(zlib.compress(bytes(block), 2)) + rest)
open(sys.argv[2], 'wb').write(base64.b64encode(bytes(block)) + rest)
)";
    const std::string packed = installation_.Root() + "packed.dat";
    const std::string plain = installation_.Root() + "plain.dat";
    testing::RunPython(maker, {packed, plain});
    // Must be on before the read, or the fifth line, "key1;key2", would not be turned into an
    // object and Dedupe would stay null.
    MailServer().C_Mail_SMTP_Other_Dedupe = 1;
    // The same block in both encodings has to give the same record. The reader tells them apart by
    // content, since nothing in the call says which one it gets.
    for (const std::string& file : {packed, plain}) {
        SCOPED_TRACE(file);
        TSMTPConnection conn;
        ASSERT_TRUE(ReadWriteQueueItemData(conn, file, true));
        EXPECT_EQ(conn.Host, "helo.example.net");
        EXPECT_EQ(conn.MailFrom, "<>");
        EXPECT_EQ(conn.MessageID, "QRS12345");
        EXPECT_TRUE(conn.SSL);
        EXPECT_TRUE(conn.ESMTP);
        EXPECT_EQ(conn.MessageSize, 2048);
        EXPECT_EQ(conn.RecipientCount, 2);
        EXPECT_EQ(conn.NestingLevel, 31);
        EXPECT_EQ(conn.MsgAction, sacReject);
        EXPECT_TRUE(conn.ActionDiverged);
        EXPECT_EQ(conn.ResultFlags, 0x1000);
        EXPECT_EQ(conn.ClientIP, "198.51.100.9");
        EXPECT_EQ(conn.Recipients, "x@example.com;y@example.com;");
        ASSERT_EQ(conn.Attributes.size(), 2u);
        EXPECT_EQ(conn.Attributes[0].Notify, "SUCCESS");
        EXPECT_EQ(conn.Attributes[0].Folder, "Inbox");
        // The action is a decimal number in the attribute line: "SUCCESS,Inbox,4" gives 4, which
        // is sacReject, the same value the block holds for MsgAction.
        EXPECT_EQ(GetRecipientAction(conn, 0), sacReject);
        // A '+' written by hand reads as a blank.
        EXPECT_EQ(conn.Attributes[1].Folder, "Junk mail");
        ASSERT_NE(conn.Dedupe, nullptr);
        EXPECT_TRUE(conn.Dedupe->CheckKey("key2"));
        TDedupeObject::Release(conn.Dedupe);
    }
}

TEST_F(IncomingQueueTest, RoundTripKeepsTheBlockAndTheLines) {
    TSMTPConnection conn = FullRecord();
    // These five fields are neither in the block nor in the text lines. They are filled here so
    // that finding them empty after the read proves that they were not carried.
    conn.FileName = "/not/carried.tmp";
    conn.VirusName = "not carried";
    conn.EnvID = "not carried";
    conn.CommandLine = "not carried";
    conn.ParentRecipients = "not@carried;";
    const std::string dat = installation_.Root() + "item.dat";
    ASSERT_TRUE(ReadWriteQueueItemData(conn, dat, false));
    TSMTPConnection back;
    ASSERT_TRUE(ReadWriteQueueItemData(back, dat, true));

    TSMTPConnection expected = conn;
    // The writer strips the account's secrets while conn keeps them, so the record read back
    // equals conn only after the same stripping.
    expected.SenderAccount = WithoutSecrets(conn.SenderAccount);
    ExpectSameBlock(back, expected);
    EXPECT_EQ(back.SenderAccount.Variant.User.Password, "");
    EXPECT_EQ(back.SenderAccount.Aliases, "john;jsmith");
    EXPECT_EQ(back.ClientIP, "192.0.2.7");
    EXPECT_EQ(back.Recipients, conn.Recipients);
    // Three recipients, two elements: two entries, with only Notify, Folder
    // and Action carried.
    EXPECT_EQ(back.RecipientCount, 3);
    ASSERT_EQ(back.Attributes.size(), 2u);
    EXPECT_EQ(back.Attributes[0].Notify, "NEVER");
    EXPECT_EQ(back.Attributes[1].Folder, "Spam box");
    EXPECT_EQ(back.Attributes[1].Action, sacSpam);
    EXPECT_EQ(back.Attributes[1].MatchingRule, "");
    EXPECT_TRUE(back.FileName.empty());
    EXPECT_TRUE(back.VirusName.empty());
    EXPECT_TRUE(back.EnvID.empty());
    EXPECT_TRUE(back.CommandLine.empty());
    EXPECT_TRUE(back.ParentRecipients.empty());
    // Suppression is off in this test, so the reader makes no object and there is nothing to
    // release.
    EXPECT_EQ(back.Dedupe, nullptr);
}

// Checks the attribute line alone, without a file around it. Each entry is "notify,folder,action"
// closed by a semicolon, so commas, semicolons, percent and plus signs inside a value must be
// escaped, or they would shift the fields behind them.
TEST_F(IncomingQueueTest, AttributeLine) {
    struct Case {
        const char* notify;
        const char* folder;
        TSMTPAction action;
    };
    const Case cases[] = {
        {"NEVER", "", sacNone},
        {"", "Spam box", sacSpam},
        {"SUCCESS,FAILURE", "a;b,c%d+e", sacQuarantine},
        {"", "", sacNone},
        {"", "Ordner/Unterordner \xC3\xBC", sacReject},
    };
    TSMTPConnection conn;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        conn.Attributes.emplace_back();
        conn.Attributes.back().Notify = cases[i].notify;
        conn.Attributes.back().Folder = cases[i].folder;
        conn.Attributes.back().Action = cases[i].action;
    }
    const std::string line = EncodeRecipientAttributes(conn);
    // The first entry takes 9 characters and the second 14, with the blank written as %20. The
    // last two are the start of the third entry, whose escaped form is checked only by decoding it
    // again.
    EXPECT_EQ(line.substr(0, 25), "NEVER,,0;,Spam%20box,2;SU");
    TSMTPConnection back;
    DecodeRecipientAttributes(back, line);
    ASSERT_EQ(back.Attributes.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(back.Attributes[i].Notify, cases[i].notify) << i;
        EXPECT_EQ(back.Attributes[i].Folder, cases[i].folder) << i;
        EXPECT_EQ(back.Attributes[i].Action, cases[i].action) << i;
    }
    // No attributes give an empty line, not a lone semicolon, which would read back as one empty
    // entry.
    EXPECT_EQ(EncodeRecipientAttributes(TSMTPConnection()), "");

    // Lines from other hands.
    struct Hand {
        const char* line;
        std::size_t entries;
        const char* folder1;
        std::uint16_t action1;
    };
    // Tolerant reading, case by case: an empty entry still counts and keeps later ones at their
    // recipient's index; blanks around fields are trimmed; "zz" is no number and gives action 0;
    // the last entry needs no semicolon; missing fields stay empty; and ";;" is two entries, not
    // three.
    const Hand hands[] = {
        {";x,y,3;", 2, "y", 3},
        {" a , b , 2 ; c , d , zz ", 2, "d", 0},
        {"only", 1, "", 0},
        {";;", 2, "", 0},
    };
    for (const Hand& h : hands) {
        TSMTPConnection c;
        DecodeRecipientAttributes(c, h.line);
        ASSERT_EQ(c.Attributes.size(), h.entries) << h.line;
        // The folder and action in the table describe the second entry, so a line with a single
        // entry is checked for its count alone.
        if (h.entries > 1) {
            EXPECT_EQ(c.Attributes[1].Folder, h.folder1) << h.line;
            EXPECT_EQ(c.Attributes[1].Action, h.action1) << h.line;
        }
    }
    // An empty line means that nothing was stated, so attributes already in the record stay as
    // they are instead of being cleared.
    TSMTPConnection kept;
    kept.Attributes.resize(3);
    DecodeRecipientAttributes(kept, "");
    EXPECT_EQ(kept.Attributes.size(), 3u);
}

TEST_F(IncomingQueueTest, DuplicateSuppressionLine) {
    const std::string dat = installation_.Root() + "item.dat";
    TSMTPConnection conn = FullRecord();
    conn.Dedupe = new TDedupeObject("a@example.org;b@example.org");
    // Off: the fifth line stays empty; read with the setting on it gives an
    // object of no keys.
    ASSERT_TRUE(ReadWriteQueueItemData(conn, dat, false));
    const std::string text = ReadRaw(dat);
    // The first semicolon and CR LF end the attribute line; the second CR LF ends an empty fifth
    // line. The line is written even without keys, so the number of lines does not depend on the
    // setting.
    EXPECT_EQ(text.substr(text.size() - 5), ";\r\n\r\n");
    MailServer().C_Mail_SMTP_Other_Dedupe = 1;
    TSMTPConnection back;
    ASSERT_TRUE(ReadWriteQueueItemData(back, dat, true));
    ASSERT_NE(back.Dedupe, nullptr);
    EXPECT_EQ(back.Dedupe->GetText(), "");
    TDedupeObject::Release(back.Dedupe);
    // On: the keys travel.
    ASSERT_TRUE(ReadWriteQueueItemData(conn, dat, false));
    ASSERT_TRUE(ReadWriteQueueItemData(back, dat, true));
    ASSERT_NE(back.Dedupe, nullptr);
    EXPECT_TRUE(back.Dedupe->CheckKey("a@example.org"));
    EXPECT_TRUE(back.Dedupe->CheckKey("b@example.org"));
    EXPECT_FALSE(back.Dedupe->CheckKey("c@example.org"));
    TDedupeObject::Release(back.Dedupe);
    TDedupeObject::Release(conn.Dedupe);
}

// Each damaged file must be refused as a whole: the read returns false, the record is left empty
// and one log line names the file. A half-filled record would be worse than none, because an empty
// sender is the null sender and the mail would be handled as such.
TEST_F(IncomingQueueTest, DamagedRecordFilesAreRefusedWhole) {
    const std::string dat = installation_.Root() + "bad.dat";
    const std::string block = WriteConnectionBlock(FullRecord());
    const std::string packed =
        PackBuffer(block.data(), static_cast<std::int32_t>(block.size()), zcLevel2);
    const std::string rest = "\r\n192.0.2.7\r\na@example.org;\r\n\r\n\r\n";
    std::string longHost = block;
    // Offset 1 is the length byte of Host. A length of 200 in a field for 63 would reach into the
    // fields behind it, so the reader has to refuse it rather than cut it.
    longHost[1] = static_cast<char>(200);  // Host holds 63 at most
    // Begins with the two bytes of a real zlib header, so the data looks packed and fails only
    // when it is inflated. It must not then be taken for a plain block.
    const std::string zlibHeader = Base64Encode(std::string("\x78\x5e\xff\xff\xff\xff\xff\xff", 8));
    struct Case {
        const char* what;
        std::string content;
        bool read;
    };
    // The cut stream is half of the text, rounded down to a multiple of four: a length of 203
    // would give 100. Whole groups of four keep the base64 valid, so the failure comes from the
    // zlib stream inside. The last case lacks its closing CR LF, which marks a file whose writing
    // was cut short.
    const Case cases[] = {
        {"packed", packed + rest, true},
        {"only base64-encoded", Base64Encode(block) + rest, true},
        {"empty file", "", false},
        {"empty block line", rest, false},
        {"one-byte block line", "A" + rest, false},
        {"not base64", "not base64 at all!" + rest, false},
        {"a zlib header, then damage", zlibHeader + rest, false},
        {"stream cut short", packed.substr(0, packed.size() / 2 / 4 * 4) + rest, false},
        {"block too short", Base64Encode(block.substr(0, 4000)) + rest, false},
        {"a text longer than its field", Base64Encode(longHost) + rest, false},
        {"a lone CR inside a line", packed + "\r\n192.0.2.7\r\na@example.org;\rb@x;\r\n\r\n\r\n",
         false},
        {"cut inside its last line", packed + "\r\n192.0.2.7\r\na@exam", false},
    };
    for (const Case& c : cases) {
        testing::ErrorLogTap errors;
        WriteRaw(dat, c.content);
        TSMTPConnection conn;
        // A value from earlier use. It has to be gone after a refusal, which shows that the reader
        // clears the record and does not merely leave it alone.
        conn.Recipients = "stale;";
        EXPECT_EQ(ReadWriteQueueItemData(conn, dat, true), c.read) << c.what;
        if (c.read) {
            EXPECT_EQ(conn.MessageID, "MIK89007") << c.what;
            continue;
        }
        EXPECT_EQ(conn.Recipients, "") << c.what << ": refused whole";
        EXPECT_EQ(conn.MessageID, "") << c.what;
        ASSERT_EQ(errors.Lines().size(), 1u) << c.what;
        EXPECT_NE(errors.Lines()[0].find(dat), std::string::npos) << "logged with the file name";
    }
    TSMTPConnection conn;
    // A file that is not there is a plain false, the same answer as for a damaged one.
    EXPECT_FALSE(ReadWriteQueueItemData(conn, installation_.Root() + "missing.dat", true));
}

TEST_F(IncomingQueueTest, ReaderAndWriterAgreeOnEveryByteOfALine) {
    // Every byte inside a recipient line but CR and LF reads back as it
    // was written; those two the writer refuses (below), and the reader
    // refuses a CR written by hand (DamagedRecordFilesAreRefusedWhole).
    const std::string dat = installation_.Root() + "bytes.dat";
    // The fixed text at both ends keeps blanks and control bytes away from the edges of the line,
    // where the writer refuses them. The 254 other bytes all stand in the middle.
    std::string every = "<a";
    for (int b = 0; b < 256; ++b)
        if (b != '\r' && b != '\n') every += static_cast<char>(b);
    every += "z@example.org>;";
    TSMTPConnection conn = FullRecord();
    conn.Recipients = every;
    ASSERT_TRUE(ReadWriteQueueItemData(conn, dat, false));
    TSMTPConnection back;
    ASSERT_TRUE(ReadWriteQueueItemData(back, dat, true));
    EXPECT_EQ(back.Recipients, every);
    // Written back as a retry does, the record reads the same again.
    ASSERT_TRUE(ReadWriteQueueItemData(back, dat, false));
    TSMTPConnection again;
    ASSERT_TRUE(ReadWriteQueueItemData(again, dat, true));
    EXPECT_EQ(again.Recipients, every);
    // Values the reader would trim or split are not written.
    struct Case {
        const char* what;
        std::string ip, recipients;
    };
    // Each value would read back differently from what was written: a CR or LF ends or breaks the
    // line, and a blank or tab at an edge is trimmed. The writer therefore refuses the record
    // instead of changing it silently.
    const Case refused[] = {
        {"CR LF in recipients", "192.0.2.7", "a@example.org;\r\nX: y;"},
        {"a lone CR in recipients", "192.0.2.7", "<a\rb@example.org>;"},
        {"a lone LF in recipients", "192.0.2.7", "<a\nb@example.org>;"},
        {"a blank before the recipients", "192.0.2.7", " a@example.org;"},
        {"a tab after the recipients", "192.0.2.7", "a@example.org;\t"},
        {"a CR in the IP", "192.0.2.7\r", "a@example.org;"},
    };
    for (const Case& c : refused) {
        TSMTPConnection conn;
        conn.ClientIP = c.ip;
        conn.Recipients = c.recipients;
        // Removes the file of the previous case, so that its absence afterwards proves that the
        // refusal came before anything was written.
        fs::remove(dat);
        testing::ErrorLogTap errors;
        EXPECT_FALSE(ReadWriteQueueItemData(conn, dat, false)) << c.what;
        EXPECT_FALSE(fs::exists(dat)) << c.what;
        EXPECT_EQ(errors.Lines().size(), 1u) << c.what;
    }
}

// WithoutSecrets returns a cleaned copy and leaves its argument as it was, which matters because
// the session goes on using the account after the record is written.
TEST_F(IncomingQueueTest, SecretsStayOutOfTheBlock) {
    TUserSetting list;
    list.Kind = aaMailingList;
    list.Variant.List.ModeratedPassword = "moderate";
    list.Variant.List.SendAllLists = alODBC;
    // For an alODBC list the third comma-separated piece is the password. Only that piece is
    // emptied; its commas stay, so the pieces behind it keep their positions.
    list.Variant.List.ListFile = "members,dbuser,dbsecret,SELECT a FROM b|;allow.dat;localhost,1,2";
    const TUserSetting clean = WithoutSecrets(list);
    EXPECT_EQ(clean.Variant.List.ModeratedPassword, "");
    EXPECT_EQ(clean.Variant.List.ListFile,
              "members,dbuser,,SELECT a FROM b|;allow.dat;localhost,1,2");
    // Looks at the raw bytes of the whole structure, not at its texts, because the block carries
    // those bytes, including the ones behind the end of a short text.
    const std::string bytes(reinterpret_cast<const char*>(&clean), sizeof clean);
    EXPECT_EQ(bytes.find("dbsecret"), std::string::npos);
    EXPECT_EQ(bytes.find("moderate"), std::string::npos);
    // A list that reads a member file has no password in it.
    list.Variant.List.SendAllLists = alListFile;
    list.Variant.List.ListFile = "a,b,c";
    EXPECT_EQ(WithoutSecrets(list).Variant.List.ListFile, "a,b,c");

    TUserSetting user;
    user.Variant.User.Password = "secret";
    // Old bytes behind a text's length (a record read from elsewhere).
    user.Aliases = "john";
    // Eleven bytes placed well behind the four characters of "john". Comparing the text would not
    // reveal them, so the copy has to clear the unused tail of each text as well.
    std::memcpy(user.Aliases.data + 10, "oldpassword", 11);
    const TUserSetting cleanUser = WithoutSecrets(user);
    const std::string userBytes(reinterpret_cast<const char*>(&cleanUser), sizeof cleanUser);
    EXPECT_EQ(userBytes.find("password"), std::string::npos);
    EXPECT_EQ(userBytes.find("secret"), std::string::npos);
    EXPECT_EQ(cleanUser.Aliases, "john");
    EXPECT_EQ(user.Variant.User.Password, "secret");
}

TEST_F(IncomingQueueTest, EnqueueMovesOrCopiesTheMessage) {
    for (bool move : {true, false}) {
        SCOPED_TRACE(move ? "move" : "copy");
        // Each pass starts without a queue folder, so the enqueue also has to create it, and
        // OnlyItem() finds just the item of this pass.
        fs::remove_all(Queue());
        const std::string file = Message("m.tmp");
        TSMTPConnection conn = FullRecord();
        conn.FileName = file;
        conn.State = TSMTPState::stDataDone;
        // The seam's counter runs on across both passes, so the check is for one more call than
        // before, not for a total.
        const int starts = seams_.Calls("StartIncomingQueueThread");
        testing::SyncRecorder synced;
        ASSERT_TRUE(EnqueueIncomingMessage(conn, false, move));
        EXPECT_EQ(seams_.Calls("StartIncomingQueueThread"), starts + 1);
        const std::string base = OnlyItem();
        // The session's file is not synced: the queue syncs its copy of
        // the message, and then the folder that holds both names.
        const int data = synced.SyncedAt(base + ".tmp");
        EXPECT_GE(data, 0) << "the message may be lost";
        // The order is the point: if the folder were synced first, a crash could leave a name on
        // disk whose contents were never written.
        EXPECT_GT(synced.SyncedAt(Queue()), data);
        EXPECT_EQ(ReadRaw(base + ".tmp"), "Subject: hi\r\n\r\nbody\r\n");
        EXPECT_EQ(FileExists(file), !move);
        TSMTPConnection back;
        ASSERT_TRUE(ReadWriteQueueItemData(back, base + ".dat", true));
        EXPECT_EQ(back.MailFrom, "<john@example.com>");
        EXPECT_EQ(back.NestingLevel, 4);
        // Not reset.
        EXPECT_EQ(conn.MailFrom, "<john@example.com>");
    }
    // With ResetConn the record is ready for the next message; a copied
    // file stays where it was unless the record was still receiving it.
    fs::remove_all(Queue());
    const std::string kept = Message("kept.tmp");
    TSMTPConnection conn = FullRecord();
    conn.FileName = kept;
    conn.State = TSMTPState::stDataDone;
    ASSERT_TRUE(EnqueueIncomingMessage(conn, true, false));
    EXPECT_TRUE(conn.MailFrom.empty());
    EXPECT_EQ(conn.ClientIP, "192.0.2.7");
    EXPECT_TRUE(FileExists(kept));
    conn = FullRecord();
    conn.FileName = kept;
    // While a record is in stData its file belongs to the unfinished session, so the reset deletes
    // it even though the enqueue only copied it. In stDataDone, above, the same call leaves the
    // file alone.
    conn.State = TSMTPState::stData;
    ASSERT_TRUE(EnqueueIncomingMessage(conn, true, false));
    EXPECT_FALSE(FileExists(kept));
    // Two enqueues of the same source file made two separate items of two files each.
    EXPECT_EQ(QueueFiles().size(), 4u);
}

// A message file that cannot be taken into the queue must leave no trace: no record without a
// message, no queue thread started, and no reset although one was asked for, since the caller
// still needs the sender and recipients to answer for the failure.
TEST_F(IncomingQueueTest, FailedEnqueueLeavesNothingAndKeepsTheRecord) {
    testing::ErrorLogTap errors;
    TSMTPConnection conn = FullRecord();
    conn.FileName = installation_.Root() + "vanished.tmp";
    EXPECT_FALSE(EnqueueIncomingMessage(conn, true, true));
    EXPECT_TRUE(QueueFiles().empty());
    EXPECT_EQ(conn.MailFrom, "<john@example.com>");
    EXPECT_EQ(seams_.Calls("StartIncomingQueueThread"), 0);
    ASSERT_EQ(errors.Lines().size(), 1u);
    EXPECT_NE(errors.Lines()[0].find("vanished.tmp not queued"), std::string::npos);
}

TEST_F(IncomingQueueTest, NestingLimitRefusesWithALogLine) {
    testing::ErrorLogTap errors;
    const std::string file = Message("loop.tmp");
    TSMTPConnection conn = FullRecord();
    conn.FileName = file;
    // The limit itself is already refused. With a limit of 32 the highest level that can lie in
    // the queue is 31.
    conn.NestingLevel = kMaxNestingLevel;
    EXPECT_FALSE(EnqueueIncomingMessage(conn, true, true));
    // The file stays for the caller's refusal (and its bounce), the record
    // keeps the sender to bounce to, and the drop is logged.
    EXPECT_TRUE(FileExists(file));
    EXPECT_EQ(conn.MailFrom, "<john@example.com>");
    EXPECT_TRUE(QueueFiles().empty());
    ASSERT_EQ(errors.Lines().size(), 1u);
    EXPECT_EQ(errors.Lines()[0],
              "Message MIK89007 from <john@example.com> to a@example.org;b@example.org;"
              "c@example.org; not queued: nesting level 32 reached, a delivery loop");
}

TEST_F(IncomingQueueTest, RequeueOneLevelDeeper) {
    struct Case {
        std::uint16_t level;
        bool queued;
    };
    // A requeue adds one level before the limit is checked: 30 is written as 31 and passes, 31
    // would become 32 and is refused, and 40 is refused as well.
    const Case cases[] = {{0, true}, {30, true}, {31, false}, {40, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        fs::remove_all(Queue());
        TSMTPConnection conn = FullRecord();
        conn.FileName = Message("r.tmp");
        conn.NestingLevel = c.level;
        EXPECT_EQ(RequeueIncomingMessage(conn, false, "", false, false, ""), c.queued);
        // The raised level goes into the queued record only. The caller's record keeps its own, so
        // several requeues from one record do not add up.
        EXPECT_EQ(conn.NestingLevel, c.level);
        if (!c.queued) {
            EXPECT_TRUE(QueueFiles().empty());
            continue;
        }
        TSMTPConnection back;
        ASSERT_TRUE(ReadWriteQueueItemData(back, OnlyItem() + ".dat", true));
        EXPECT_EQ(back.NestingLevel, c.level + 1);
        EXPECT_LE(back.NestingLevel, kMaxNestingLevel - 1);
    }
}

// Given a recipient list, the requeue works on a copy of the record and leaves the caller's alone.
// The message file is copied too, so the later calls in this test can use the same conn again.
TEST_F(IncomingQueueTest, RequeueForNewRecipientsUsesACopy) {
    TSMTPConnection conn = FullRecord();
    conn.FileName = Message("n.tmp");
    ASSERT_TRUE(RequeueIncomingMessage(conn, true, "x@example.net; y@example.net", false, true,
                                       "<fwd@example.com>"));
    EXPECT_EQ(seams_.Calls("SetConnectionRecipients"), 1);
    // The caller's record is untouched, reset included.
    EXPECT_EQ(conn.Recipients, "a@example.org;b@example.org;c@example.org;");
    EXPECT_EQ(conn.MailFrom, "<john@example.com>");
    EXPECT_EQ(conn.NestingLevel, 4);
    TSMTPConnection back;
    ASSERT_TRUE(ReadWriteQueueItemData(back, OnlyItem() + ".dat", true));
    // The list went in with a blank after the separator and no semicolon at its end; it is stored
    // without the blank and with a closing semicolon.
    EXPECT_EQ(back.Recipients, "x@example.net;y@example.net;");
    EXPECT_EQ(back.RecipientCount, 2);
    EXPECT_EQ(back.NestingLevel, 5);

    // A recipient list that loads no one queues nothing; so does a record
    // without recipients.
    fs::remove_all(Queue());
    EXPECT_FALSE(RequeueIncomingMessage(conn, false, ";;", false, false, ""));
    TSMTPConnection empty;
    empty.FileName = Message("e.tmp");
    EXPECT_FALSE(RequeueIncomingMessage(empty, false, "", false, false, ""));
    EXPECT_TRUE(QueueFiles().empty());

    // Without the recipient seam the list is loaded as it is; a seam that
    // throws keeps what it loaded.
    SetConnectionRecipientsHook().Reset();
    EXPECT_TRUE(RequeueIncomingMessage(conn, false, "z@example.net;", false, false, ""));
    fs::remove_all(Queue());
    // Loads one recipient and then throws. The exception must not leave the requeue, and the
    // recipient already loaded must still get the message.
    SetConnectionRecipientsHook().Set(
        [](TSMTPConnection& c, std::string_view, bool, std::string_view) {
            LoadRecipientList(c, "first@example.net;");
            throw std::runtime_error("second address failed");
        });
    EXPECT_TRUE(RequeueIncomingMessage(conn, false, "first@example.net;bad", false, false, ""));
    ASSERT_TRUE(ReadWriteQueueItemData(back, OnlyItem() + ".dat", true));
    EXPECT_EQ(back.Recipients, "first@example.net;");
}

TEST_F(IncomingQueueTest, StartUpRepairSettlesEveryCombination) {
    testing::ErrorLogTap errors;
    fs::create_directories(Queue());
    // Without a text the file holds its own name, so its contents still tell where it came from
    // after the repair has renamed it.
    const auto put = [&](const std::string& name, const std::string& text = "") {
        WriteRaw(Queue() + name, text.empty() ? name : text);
    };
    put("claimed.dat");
    put("claimed.tm$");                 // claimed by a process that is gone: processed again
    put("done.dat");                    // its message was delivered: the record goes
    put("reserved.dat", "\0");          // an enqueue cut short before its message
    put("lost.tmp");                    // no record: set aside, never processed
    put("lostclaim.tm$");               // the same, claimed
    put("copy.tmp.cpy");                // a copy cut short: goes
    put("rewrite.dat.tmp999999999.3");  // a record rewrite by a process that is gone
    put("whole.dat");
    put("whole.tmp");  // a complete item stays as it is
    put("same.dat");
    put("same.tmp", "one message");
    put("same.tm$", "one message");  // a move cut short: one name goes
    put("two.tm$", "a message");
    put("two.tmp", "another");  // no record, two messages: both set aside
    put("other.txt");
    const TQueueRecovery r = RecoverIncomingQueue();
    // The counts add up with the folder: one claim is renamed back; the records done.dat and
    // reserved.dat go; lost, lostclaim and both files of "two" are set aside; and the .cpy file,
    // the cut rewrite and same.tm$ are removed. Sixteen files less two records and three copies
    // leave the eleven names below.
    EXPECT_EQ(r.Restored, 1);
    EXPECT_EQ(r.Records, 2);
    EXPECT_EQ(r.Orphans, 4);
    EXPECT_EQ(r.PartialCopies, 3);
    // Names set aside must not collide: both messages of "two" would become two.orphan, so the
    // second gets "-1". A file with an unrelated ending, other.txt, is left alone.
    EXPECT_EQ(QueueFiles(),
              (std::set<std::string>{"claimed.dat", "claimed.tmp", "lost.orphan",
                                     "lostclaim.orphan", "whole.dat", "whole.tmp", "same.dat",
                                     "same.tmp", "two.orphan", "two-1.orphan", "other.txt"}));
    // Its contents show that this is the claimed message under its old name again, ready to be
    // claimed afresh.
    EXPECT_EQ(ReadRaw(Queue() + "claimed.tmp"), "claimed.tm$");
    EXPECT_EQ(ReadRaw(Queue() + "same.tmp"), "one message");
    // Every message set aside is logged with its name.
    for (const char* name : {"lost.tmp", "lostclaim.tm$", "two.tm$", "two.tmp"}) {
        bool logged = false;
        for (const std::string& line : errors.Lines())
            logged = logged || line.find(Queue() + name) != std::string::npos;
        EXPECT_TRUE(logged) << name;
    }
    // A second run finds nothing to do.
    const TQueueRecovery again = RecoverIncomingQueue(Queue());
    EXPECT_EQ(again.Restored + again.Records + again.Orphans + again.PartialCopies, 0);
}

// The .tm$ name alone does not say whether a claim is alive; the lock on it does. Both items look
// alike in the folder, and only "held" has a lock holder.
TEST_F(IncomingQueueTest, AClaimIsTakenBackOnlyWhenItsProcessIsGone) {
    fs::create_directories(Queue());
    for (const char* base : {"held", "gone"}) {
        WriteRaw(Queue() + base + ".dat", "record");
        WriteRaw(Queue() + base + ".tm$", "message");
    }
    // "held" is claimed by a live owner: its lock stands for the claim.
    TQueueFileLock owner;
    ASSERT_TRUE(owner.Acquire(Queue() + "held.tm$"));
    TQueueFileLock second;
    EXPECT_FALSE(second.Acquire(Queue() + "held.tm$")) << "one holder at a time";

    // A running service takes over the claim of the process that is gone
    // at once, and never one that is held.
    std::string message, record;
    ASSERT_TRUE(ClaimIncomingQueueItem(message, record));
    EXPECT_EQ(message, Queue() + "gone.tm$");
    EXPECT_EQ(record, Queue() + "gone.dat");
    // Nothing is left to claim: "gone" is now locked by the claim just made and "held" by its
    // owner.
    EXPECT_FALSE(ClaimIncomingQueueItem(message, record));
    // Without this release the repair below would find "gone" held, by this very process, and
    // would restore nothing.
    ReleaseQueueClaim(Queue() + "gone.tm$");

    // The start-up repair gives back only the claim nobody holds.
    const TQueueRecovery r = RecoverIncomingQueue();
    EXPECT_EQ(r.Restored, 1);
    EXPECT_TRUE(fs::exists(Queue() + "held.tm$"));
    EXPECT_TRUE(fs::exists(Queue() + "gone.tmp"));
    owner.Release();
    // Counts 1, not 2: "gone" already has its .tmp name back and is a complete item, so only
    // "held" changes once its lock is released.
    EXPECT_EQ(RecoverIncomingQueue().Restored, 1);
    EXPECT_TRUE(fs::exists(Queue() + "held.tmp"));
}

TEST_F(IncomingQueueTest, AnItemWithADamagedRecordIsSetAsideOnce) {
    testing::ErrorLogTap errors;
    fs::create_directories(Queue());
    // A one-character block line cannot be decoded, while the lines behind it are well formed. The
    // item can still be claimed, and the damage shows only when the record is read during
    // processing.
    WriteRaw(Queue() + "bad.dat", "A\r\n192.0.2.7\r\na@example.org;\r\n\r\n\r\n");
    WriteRaw(Queue() + "bad.tmp", "Subject: kept\r\n\r\nbody\r\n");
    std::string message, record;
    ASSERT_TRUE(ClaimIncomingQueueItem(message, record));
    ProcessIncomingQueueItem(message, record);
    EXPECT_EQ(seams_.Calls("DeliverLocal"), 0) << "never processed as the null sender's mail";
    // Both files are kept under endings the queue does not pick up. Leaving the .dat and .tmp
    // names would have the item claimed and refused over and over, while deleting them would lose
    // the message.
    EXPECT_EQ(QueueFiles(), (std::set<std::string>{"bad.damaged", "bad.orphan"}));
    EXPECT_EQ(ReadRaw(Queue() + "bad.orphan"), "Subject: kept\r\n\r\nbody\r\n");
    bool named = false;
    for (const std::string& line : errors.Lines())
        named = named || line.find(Queue() + "bad.dat") != std::string::npos;
    EXPECT_TRUE(named);
    // Nothing is claimed again, now or after a restart.
    EXPECT_FALSE(ClaimIncomingQueueItem(message, record));
    // The repair must not take the .orphan for a lost message or the .damaged for a record without
    // one.
    RecoverIncomingQueue();
    EXPECT_EQ(QueueFiles(), (std::set<std::string>{"bad.damaged", "bad.orphan"}));
}

TEST_F(IncomingQueueTest, EnqueueSkipsNamesAnEarlierProcessUsed) {
    // A process that ran in the same second before a restart gave out the
    // names this one is about to give: their messages stay untouched.
    fs::create_directories(Queue());
    // Resetting the counter makes the coming names predictable, so the stamps below are the ones
    // the enqueue would try first.
    SetUniqueNameCounter(0);
    std::set<std::string> earlier;
    int n = 0;
    for (const std::string& stamp : testing::NextUniqueStamps(2, 3)) {
        // The second of every three names ends in .tm$, the others in .tmp. A claimed message
        // occupies its base name just as an unclaimed one does, so the enqueue has to avoid both.
        const std::string name = stamp + (++n % 3 == 2 ? ".tm$" : ".tmp");
        WriteRaw(Queue() + name, "earlier");
        earlier.insert(name);
    }
    TSMTPConnection conn = FullRecord();
    conn.FileName = Message("new.tmp");
    ASSERT_TRUE(EnqueueIncomingMessage(conn, false, true));
    std::set<std::string> added;
    for (const std::string& n : QueueFiles())
        if (!earlier.count(n)) added.insert(n);
    ASSERT_EQ(added.size(), 2u);
    for (const std::string& n : earlier) EXPECT_EQ(ReadRaw(Queue() + n), "earlier") << n;
    // The set may begin with either file of the new item. Both endings are four characters long,
    // so cutting four gives the base in either case.
    const std::string base = Queue() + added.begin()->substr(0, added.begin()->size() - 4);
    EXPECT_EQ(ReadRaw(base + ".tmp"), "Subject: hi\r\n\r\nbody\r\n");
}

// Eight threads enqueue 25 messages each at the same time. A name given out twice would lower the
// file count or pair a record with another thread's message, and both are checked once all threads
// are done.
TEST_F(IncomingQueueTest, ConcurrentWritersMakeDistinctItems) {
    constexpr int kThreads = 8;
    constexpr int kEach = 25;
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                TSMTPConnection conn;
                conn.MailFrom =
                    "<t" + std::to_string(t) + "m" + std::to_string(i) + "@example.com>";
                LoadRecipientList(conn, "a@example.org;");
                // The sender is unique for each thread and message and is also the text of the
                // message file, so record and message can be matched later. The file names differ
                // too, so the threads never write to the same source.
                conn.FileName = Message("c" + std::to_string(t) + "-" + std::to_string(i) + ".tmp",
                                        conn.MailFrom.str());
                // Counted in an atomic and checked after the join, which keeps the assertions on
                // the main thread.
                if (!EnqueueIncomingMessage(conn, false, true)) ++failures;
            }
        });
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
    const std::set<std::string> names = QueueFiles();
    // 200 items of two files make 400 names; fewer would mean that one item had overwritten
    // another.
    ASSERT_EQ(names.size(), static_cast<std::size_t>(2 * kThreads * kEach));
    // Every message file lies beside the record of the same message.
    for (const std::string& n : names) {
        if (n.substr(n.size() - 4) != ".dat") continue;
        TSMTPConnection back;
        ASSERT_TRUE(ReadWriteQueueItemData(back, Queue() + n, true));
        EXPECT_EQ(ReadRaw(Queue() + n.substr(0, n.size() - 4) + ".tmp"), back.MailFrom.str());
    }
}

}  // namespace
}  // namespace corvane
