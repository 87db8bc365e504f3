/*
 * Tests the delivery of a downloaded message in three layers: the header helpers on plain strings
 * and small files, the choice of recipients and folders with delivery replaced by a recording
 * fake, and the whole way into local mailboxes with the real hooks. The fixtures build a fresh
 * installation, and Connection() writes a message file and returns a connection pointing at it. A
 * test then sets flags in conn.Config, calls ProcessDownloadedMessage and checks the answer, the
 * recorded calls and the files on disk. The call normally consumes the message file, so a further
 * run needs a newly written one.
 */
#include "mail/remote/DownloadedMessages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/MailServerRecord.h"
#include "core/SettingsUnit.h"
#include "mail/MailHooks.h"
#include "mail/antispam/SpamSettings.h"
#include "mail/delivery/StoredMessage.h"
#include "mail/testing/DeliverySeamFakes.h"
#include "mail/testing/DownloadTestSupport.h"
#include "platform/os/WholeFile.h"
#include "store/AccountSave.h"
#include "store/AccountUnit.h"
#include "store/testing/AccountTestFixtures.h"
#include "store/testing/StoreTestSupport.h"
#include "testsupport/TestFiles.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using corvane::testing::ReadRaw;
using corvane::testing::WriteRaw;

TEST(DownloadedHeaderHelpers, ReceivedForClausesAndRecipientSplitting) {
    // Three values, each closed by the byte 255: the first has an upper-case FOR on a folded line,
    // the second has no clause, the third a lower-case one. With all set both addresses come back
    // in header order, each followed by ';'. Without it the third value wins, and the result has
    // no ';'.
    const std::string received =
        "Received: from a (a [10.0.0.1])\r\n\tby b\r\n\tFOR <Ann@Example.com>; Sat, 1 Jan\r\n\xFF"
        "Received: from c by d; Sat\r\n\xFF"
        "Received: from e by f for bob@example.com; Sat\r\n\xFF";
    EXPECT_EQ(ParseReceivedForAddresses(received, true), "ann@example.com;bob@example.com;");
    EXPECT_EQ(ParseReceivedForAddresses(received, false), "bob@example.com");
    // A clause without a domain yields nothing at all, not even the ';' of an empty entry.
    EXPECT_EQ(ParseReceivedForAddresses("Received: for localpart; x\r\n\xFF", true), "");

    struct Split {
        const char* in;
        std::vector<std::string> items;
    };
    // Separators inside double quotes must survive, or a display name such as "Doe, John" would
    // become two recipients. Blanks are not trimmed, which is why the second item of the first
    // case keeps its leading space.
    const Split splits[] = {
        {"\"Doe, John\" <a@b>, c@d", {"\"Doe, John\" <a@b>", " c@d"}},
        {"a@b;c@d,e@f", {"a@b", "c@d", "e@f"}},
        {"\"x;y\" <z@w>", {"\"x;y\" <z@w>"}},
    };
    for (const Split& s : splits) {
        const std::string out = SplitRecipientValue(s.in);
        std::vector<std::string> items;
        std::size_t start = 0;
        // Runs one step past the last byte so that the end of the text closes the last item. For
        // the second case the zero bytes stand at 3 and 7 and the size is 11, so the pieces are
        // substr(0, 3), substr(4, 3) and substr(8, 3).
        for (std::size_t i = 0; i <= out.size(); ++i)
            if (i == out.size() || out[i] == '\0') {
                items.push_back(out.substr(start, i - start));
                start = i + 1;
            }
        EXPECT_EQ(items, s.items) << s.in;
    }
}

TEST(DownloadedHeaderHelpers, AllHeaderValuesAndDomainConversion) {
    corvane::testing::TempDir dir;
    const std::string file = dir.File("m.eml");
    // Covers four traps at once: a repeated header, a folded value whose line break becomes one
    // space, a name that merely ends in "To:", and a body line that looks like a header. Only the
    // two real To values may appear in the result, since the search has to stop at the blank line.
    WriteRaw(file, "To: a@b\r\nSubject: s\r\nTo: c@d,\r\n e@f\r\nX-To: nope\r\n\r\nTo: body@x\r\n");
    EXPECT_EQ(GetAllHeaderValues(file, "To: "), "a@b; c@d, e@f");
    EXPECT_EQ(GetAllHeaderValues(file, "Cc: "), "");

    const std::string table = dir.File("t.dom");
    // The second line mixes case, has text before the '@' and blanks around the '='; all of that
    // must be ignored for it to match the domain legacy.example. The third has nothing after the
    // '=' and so stands for the account's domain passed in the call.
    WriteRaw(table, "# old names\r\nx@Legacy.Example = example.com\r\nempty.example=\r\n");
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"ann@legacy.example", "ann@example.com"},
        {"ann@LEGACY.example", "ann@example.com"},
        {"bob@empty.example", "bob@home.example"},
        {"carl@other.example", "carl@other.example"},
    };
    for (const Case& c : cases) {
        // A copy is needed because ConvertRecipientDomain rewrites its argument in place.
        std::string address = c.in;
        ConvertRecipientDomain(address, table, "home.example");
        EXPECT_EQ(address, c.out) << c.in;
    }
}

// A throw-away installation with the domains example.com (users ann, bob
// and joe, whose name is "Joe Public") and the backup domain backup.test
// held for mx.backup.test.
class DownloadTestBase : public ::testing::Test {
  protected:
    void SetUp() override {
        corvane::testing::UseDownloadDeliverySettings();
        corvane::testing::AddDomainWithConfig(inst_, "example.com",
                                              corvane::testing::MakeDomainConfig());
        TDomainConfig backup = corvane::testing::MakeDomainConfig(dtBackup);
        // This host turns up in the recipient list: mail for the backup domain is handed over as a
        // source route, '@' + host + ':' + address.
        backup.D_DomainValue = "mx.backup.test";
        corvane::testing::AddDomainWithConfig(inst_, "backup.test", backup);
        // Fatal assertions, because a failure here keeps the test body from running; otherwise a
        // user that was not created would show up as a puzzling wrong recipient.
        ASSERT_TRUE(corvane::testing::AddPOP3User("example.com", "ann"));
        ASSERT_TRUE(corvane::testing::AddPOP3User("example.com", "bob"));
        ASSERT_TRUE(corvane::testing::AddPOP3User("example.com", "joe", "Joe Public"));
    }

    // A connection of an account of example.com whose UIDL file is
    // remote/acct.uidl, with the message Text (in the stored form) as its
    // current file.
    TPOP3ClientConnection Connection(const std::string& text) {
        TPOP3ClientConnection conn;
        // Starts each connection with all flags off, so a test case names only what it turns on.
        // It must come before the assignments below, which it would wipe, and it requires that
        // Config has no member that owns memory. The cast to void* avoids the compiler's warning
        // about memset on a class type.
        std::memset(static_cast<void*>(&conn.Config), 0, sizeof conn.Config);
        conn.Config.Name = "acct";
        conn.Config.AccountDomain = "example.com";
        conn.Config.DataFile = "remote/acct.uidl";
        fs::create_directories(inst_.Root() + "remote");
        // The counter gives every call its own file name (download1.tmp, download2.tmp and so on),
        // so several connections in one test never share a message file.
        conn.MessageFile = inst_.Root() + "download" + std::to_string(++files_) + ".tmp";
        WriteRaw(conn.MessageFile, text);
        return conn;
    }
    std::vector<std::string> BadMail() const {
        std::vector<std::string> out;
        // With the error code a folder that does not exist yet gives an empty list instead of an
        // exception, which the tests need before the first message is kept. The order of the
        // entries is unspecified.
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(RemoteBadMailFolder(), ec))
            out.push_back(ReadRaw(e.path()));
        return out;
    }

    corvane::testing::TestInstallation inst_;
    int files_ = 0;
};

class DownloadRecipientTest : public DownloadTestBase {
  protected:
    // Records what is handed over instead of delivering it. Inside this namespace testing:: means
    // corvane::testing; the Google Test namespace has to be written ::testing, as in the base
    // class above.
    testing::FakeDeliverySeams seams_;
};

// The recipient list handed to delivery, without angle brackets.
std::string Plain(std::string list) {
    // The ';' after each address stays, so the expected lists end in one and a missing, extra or
    // reordered recipient changes the text.
    std::erase(list, '<');
    std::erase(list, '>');
    return list;
}

TEST_F(DownloadRecipientTest, DomainPOPRecipientsComeFromTheHeaders) {
    struct Case {
        const char* name;
        std::function<void(TRemoteConfig&, const std::string& root)> setup;
        std::string header;
        std::string recipients;  // '' none delivered
    };
    // Together the cases fix the order of the sources: envelope headers when ParseHeaders is set,
    // then the "for" clauses of Received unless NoReceived is set, then To and Cc. Several cases
    // carry a different address in a later source, so taking the wrong source gives a wrong name
    // rather than an accidental pass.
    const Case cases[] = {
        {"the first Received names the host in brackets and the recipient", nullptr,
         "Received: from mx (mx [10.0.0.1])\r\n\tby pop.example.org\r\n"
         "\tfor <ann@example.com>; Sat, 19 Dec 2026 10:00:00 +0000\r\n"
         "To: bob@example.com\r\n",
         "ann@example.com;"},
        {"a quoted display name with a comma does not split",
         [](TRemoteConfig& c, const std::string&) { c.NoReceived = 1; },
         "To: \"Doe, John\" <ann@example.com>, bob@example.com\r\n",
         "ann@example.com;bob@example.com;"},
        {"To then Cc, comments removed",
         [](TRemoteConfig& c, const std::string&) { c.NoReceived = 1; },
         "To: ann@example.com (Ann)\r\nCc: bob@example.com\r\n",
         "ann@example.com;bob@example.com;"},
        {"a real name finds its account", nullptr, "To: Joe Public <jp@elsewhere.example>\r\n",
         "joe@example.com;"},
        {"a real name counts only with the address it must carry",
         [](TRemoteConfig& c, const std::string&) { c.MatchEmail = "other@elsewhere.example"; },
         "To: Joe Public <jp@elsewhere.example>\r\n", ""},
        {"no name matching", [](TRemoteConfig& c, const std::string&) { c.NoNames = 1; },
         "To: Joe Public <jp@elsewhere.example>\r\n", ""},
        {"a backup domain with a host becomes a source route", nullptr, "To: carl@backup.test\r\n",
         "@mx.backup.test:carl@backup.test;"},
        {"an unknown user of a standard local domain is skipped", nullptr,
         "To: nobody@example.com, bob@example.com\r\n", "bob@example.com;"},
        {"a bare mailbox gets the account's domain", nullptr, "To: bob\r\n", "bob@example.com;"},
        {"with ReceiveAll the first local address of all Received",
         [](TRemoteConfig& c, const std::string&) { c.ReceiveAll = 1; },
         "Received: from a by b for <x@remote.example>; Sat\r\n"
         "Received: from c by d for <bob@example.com>; Sat\r\n"
         "Received: from e by f for <ann@example.com>; Sat\r\n",
         "bob@example.com;"},
        {"without it the last Received with an address", nullptr,
         "Received: from a by b for <bob@example.com>; Sat\r\n"
         "Received: from c by d for <ann@example.com>; Sat\r\n"
         "Received: from e by f; Sat\r\n",
         "ann@example.com;"},
        {"envelope headers come first",
         [](TRemoteConfig& c, const std::string&) { c.ParseHeaders = 1; },
         "Received: from a by b for <ann@example.com>; Sat\r\n"
         "X-Envelope-To: bob@example.com\r\n",
         "bob@example.com;"},
        {"the account's own envelope header names",
         [](TRemoteConfig& c, const std::string& root) {
             c.ParseHeaders = 1;
             // Once this file exists its names replace the built-in ones: the message also has an
             // X-Envelope-To naming ann, yet only joe and bob are expected. The line starting with
             // ';' is a comment.
             WriteRaw(root + "remote/acct.uidl.hdr", "; ours\r\nX-Original-To\r\n");
         },
         "X-Envelope-To: ann@example.com\r\nX-Original-To: joe@example.com, bob@example.com\r\n",
         "joe@example.com;bob@example.com;"},
        {"domain conversion by the .dom table",
         [](TRemoteConfig& c, const std::string& root) {
             c.ConvertDomains = 1;
             // The conversion has to happen before the local user is looked up: ann exists only in
             // the new domain.
             WriteRaw(root + "remote/acct.uidl.dom", "legacy.example=example.com\r\n");
         },
         "To: ann@legacy.example\r\n", "ann@example.com;"},
        {"routing by the .rt table",
         [](TRemoteConfig& c, const std::string& root) {
             c.Routing = 1;
             // A route maps one full address to another, here a foreign one to the local user bob.
             WriteRaw(root + "remote/acct.uidl.rt", "sales@shop.example=bob@example.com\r\n");
         },
         "To: sales@shop.example\r\n", "bob@example.com;"},
    };
    for (const Case& c : cases) {
        seams_.ClearCalls();
        // All cases share one installation, so a side file written by one would still be there for
        // the next. Removing a file that does not exist is no error.
        for (const char* suffix : {".hdr", ".dom", ".rt"})
            fs::remove(inst_.Root() + "remote/acct.uidl" + suffix);
        TPOP3ClientConnection conn =
            Connection(c.header + "From: sender@remote.example\r\nSubject: t\r\n\r\nbody\r\n");
        // Runs after Connection(), which zeroes Config and creates the remote folder that the side
        // files are written to.
        if (c.setup) c.setup(conn.Config, inst_.Root());
        const TDownloadResult result = ProcessDownloadedMessage(conn, true, nullptr, mcNone);
        const std::vector<std::string> handed = seams_.Handed();
        if (c.recipients.empty()) {
            EXPECT_EQ(result, TDownloadResult::NotDelivered) << c.name;
            // The text after << is evaluated only if the expectation fails, that is when the list
            // has an entry, so front() is never called on an empty list.
            EXPECT_TRUE(handed.empty()) << c.name << ": " << handed.front();
        } else {
            EXPECT_EQ(result, TDownloadResult::Delivered) << c.name;
            // One hand-off carries all recipients in a single list; two recipients must not lead
            // to two calls. It is fatal because the next line reads the first element.
            ASSERT_EQ(handed.size(), 1u) << c.name;
            EXPECT_EQ(Plain(handed[0]), c.recipients) << c.name;
        }
        // Holds for both outcomes: a refused message is moved out of the way as well.
        EXPECT_FALSE(fs::exists(conn.MessageFile)) << c.name;
    }
}

TEST_F(DownloadRecipientTest, ClientAddressSenderAndDedupe) {
    const std::string text =
        "Received: from mx (mx [10.0.0.1])\r\n\tby pop for <ann@example.com>; Sat\r\n"
        "Message-Id: <m1@remote.example>\r\nFrom: Sender <s@remote.example>\r\n"
        "Reply-To: =?utf-8?Q?R=C3=A9ply?= <reply@remote.example>\r\n\r\nbody\r\n";
    TPOP3ClientConnection conn = Connection(text);
    conn.Config.Dedupe = 1;
    std::string sender;
    std::string clientIP;
    // Copies the envelope out at the moment of local delivery, since the connection object belongs
    // to the processing. Returning true makes the run count as delivered.
    DeliverLocalHook().Set([&](TSMTPConnection& smtp, bool, bool, std::string_view, bool, bool) {
        sender = smtp.MailFrom.str();
        clientIP = smtp.ClientIP.str();
        return true;
    });
    EXPECT_EQ(ProcessDownloadedMessage(conn, true, nullptr, mcNone), TDownloadResult::Delivered);
    // The address comes from the square brackets in the Received header and must reach both the
    // download connection and the SMTP connection made from it.
    EXPECT_EQ(conn.ClientIP, "10.0.0.1");
    EXPECT_EQ(clientIP, "10.0.0.1");
    // Reply-To takes precedence over From, and its encoded display name is dropped, leaving the
    // address in angle brackets.
    EXPECT_EQ(sender, "<reply@remote.example>");

    // The same Message-Id again in this session: not delivered, file left.
    sender.clear();
    // The same conn is used on purpose, as a Message-Id counts as seen only within one session.
    // The text has to be written again because the first run consumed its file.
    conn.MessageFile = inst_.Root() + "again.tmp";
    WriteRaw(conn.MessageFile, text);
    EXPECT_EQ(ProcessDownloadedMessage(conn, true, nullptr, mcNone), TDownloadResult::Duplicate);
    EXPECT_TRUE(sender.empty());
    EXPECT_TRUE(fs::exists(conn.MessageFile));
}

TEST_F(DownloadRecipientTest, FolderTargetsStayInsideTheMailFolder) {
    // The body begins with a doubled dot, the stored form of a line that starts with one dot, so
    // the checks below can tell the stored form from the plain one.
    const std::string text = "From: s@remote.example\r\nSubject: t\r\n\r\n..dotted\r\nend\r\n";
    // A forwarding address that holds the path delimiter is a folder.
    TPOP3ClientConnection conn = Connection(text);
    conn.Config.ForwardTo = "archive/remote";
    EXPECT_EQ(ProcessDownloadedMessage(conn, false, nullptr, mcNone), TDownloadResult::Filed);
    std::vector<fs::path> filed;
    for (const auto& e : fs::directory_iterator(inst_.MailFolder() + "archive/remote"))
        filed.push_back(e.path());
    ASSERT_EQ(filed.size(), 1u);
    EXPECT_TRUE(filed[0].string().ends_with("p.tmp")) << filed[0];
    EXPECT_EQ(ReadRaw(filed[0]), text) << "a POP3 folder keeps the stored form";
    EXPECT_EQ(seams_.Calls("DeliverLocal"), 0);

    // An IMAP account files its remote folder below the target, unstuffed
    // and with its last line end.
    conn = Connection(text);
    // The folder is composed of the mail folder, TargetFolder and the remote folder name, giving
    // migrated/ann/INBOX/Sent/ here.
    conn.Config.UseIMAP = 1;
    conn.Config.TargetFolder = "migrated/ann";
    conn.IMAPFolder = "INBOX/Sent";
    EXPECT_EQ(ProcessDownloadedMessage(conn, false, nullptr, mcMigrate), TDownloadResult::Filed);
    const std::string imapFolder = inst_.MailFolder() + "migrated/ann/INBOX/Sent/";
    EXPECT_TRUE(fs::exists(imapFolder + "flagsext.dat"));
    int imapFiles = 0;
    for (const auto& e : fs::directory_iterator(imapFolder))
        if (e.path().extension() == ".imap") {
            ++imapFiles;
            EXPECT_EQ(ReadRaw(e.path()), PlainFormOfStoredText(text));
        }
    EXPECT_EQ(imapFiles, 1);

    struct Unsafe {
        const char* name;
        const char* target;
        const char* imapFolder;
    };
    const Unsafe unsafe[] = {
        {"a target that climbs out", "../outside", ""},
        {"an absolute target outside the mail folder", "/tmp/corvane-outside", ""},
        {"a remote folder that climbs out", "migrated/ann", "../../other@example.com/inbox"},
        {"an absolute remote folder", "migrated/ann", "/etc"},
        {"a remote folder of another user's tree", "migrated/ann", "~bob@example.com/x"},
    };
    for (const Unsafe& u : unsafe) {
        conn = Connection(text);
        // The first two cases leave the remote folder empty and test the target alone; the others
        // use an acceptable target so that only the remote name can cause the refusal.
        conn.Config.UseIMAP = u.imapFolder[0] != 0;
        conn.Config.TargetFolder = u.target;
        conn.IMAPFolder = u.imapFolder;
        // Messages kept by earlier cases stay in the folder, so each case compares with the count
        // just before it.
        const std::size_t kept = BadMail().size();
        EXPECT_EQ(ProcessDownloadedMessage(conn, false, nullptr, mcMigrate),
                  TDownloadResult::NotDelivered)
            << u.name;
        EXPECT_EQ(BadMail().size(), kept + 1) << u.name;
    }
    // Refusing the message is not enough: the folder outside must not have been created on the way
    // either.
    EXPECT_FALSE(fs::exists(inst_.Root() + "outside"));
    EXPECT_FALSE(fs::exists("/tmp/corvane-outside"));
}

TEST_F(DownloadRecipientTest, AnUndeliverableMessageIsKeptAndNotReportedDelivered) {
    const std::string text = "From: s@remote.example\r\nTo: nobody@elsewhere.example\r\n\r\nx\r\n";
    TPOP3ClientConnection conn = Connection(text);
    EXPECT_EQ(ProcessDownloadedMessage(conn, true, nullptr, mcNone), TDownloadResult::NotDelivered);
    EXPECT_FALSE(RemoteCopyMayGo(TDownloadResult::NotDelivered));
    // Exactly one file, byte for byte the message that was downloaded, so nothing is lost when no
    // recipient is found.
    EXPECT_EQ(BadMail(), std::vector<std::string>{text});

    // Local delivery fails: the processing refuses it, nothing says
    // delivered, and the remote copy stays for the next session.
    conn = Connection(text);
    conn.Config.ForwardTo = "ann@example.com";
    // The recipient is valid this time; only the delivery step fails, and that failure must reach
    // the answer.
    seams_.ActionsSucceed = false;
    EXPECT_EQ(ProcessDownloadedMessage(conn, false, nullptr, mcNone),
              TDownloadResult::NotDelivered);
}

TEST_F(DownloadRecipientTest, MigrationLearnsEachAliasOnce) {
    TPOP3ClientConnection conn = Connection("To: Ann@Example.com\r\n\r\nx\r\n");
    conn.Config.TargetFolder = "migrate/1";
    // The counters belong to the whole process and may already hold counts from other tests, so
    // only the difference is checked.
    const std::uint32_t before = MigrationCounters().Messages.load();
    for (int i = 0; i < 3; ++i) {
        // Only the file is taken from the new connection. Replacing conn itself would lose the
        // aliases and the message count gathered so far.
        if (i > 0) conn.MessageFile = Connection("To: Ann@Example.com\r\n\r\nx\r\n").MessageFile;
        EXPECT_EQ(ProcessDownloadedMessage(conn, false, nullptr, mcMigrate),
                  TDownloadResult::Filed);
    }
    conn.MessageFile = Connection("To: jo@example.com\r\n\r\nx\r\n").MessageFile;
    ProcessDownloadedMessage(conn, false, nullptr, mcMigrate);
    // Four messages give two aliases: ann came three times but is listed once, lower-cased, and jo
    // is learnt although the fixture created no such user.
    EXPECT_EQ(conn.AliasList, "ann;jo;");
    EXPECT_EQ(conn.Domain, "example.com");
    EXPECT_EQ(conn.MessageCount, 4);
    EXPECT_EQ(MigrationCounters().Messages.load() - before, 4u);
    EXPECT_EQ(seams_.Calls("DeliverLocal"), 0) << "a migration never delivers";
}

// Downloads through the real incoming processing and local delivery.
class DownloadDeliveryTest : public DownloadTestBase {
  protected:
    void SetUp() override {
        // This fixture has no fake, so these hooks lead into the real processing. The base SetUp
        // is hidden by this override and must be called explicitly, or there would be no domains
        // or users.
        InstallMailHooks();
        InstallDeliveryHooks();
        DownloadTestBase::SetUp();
    }
    std::vector<std::string> Mailbox(const std::string& name) const {
        std::vector<std::string> out;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(inst_.Mail("example.com/" + name), ec))
            if (e.path().extension() == ".tmp") out.push_back(ReadRaw(e.path()));
        return out;
    }
};

TEST_F(DownloadDeliveryTest, MessagesReachLocalMailboxesThroughTheIncomingProcessing) {
    // The client wrote the message in the queue's stored form.
    const std::string stuffed =
        "From: s@remote.example\r\nTo: ann@example.com, bob@example.com\r\n"
        "Subject: collected\r\n\r\n..a line that began with a dot\r\nend\r\n";

    TPOP3ClientConnection conn = Connection(stuffed);
    conn.Config.ForwardTo = "ann@example.com";
    EXPECT_EQ(ProcessDownloadedMessage(conn, false, nullptr, mcNone), TDownloadResult::Delivered);
    std::vector<std::string> ann = Mailbox("ann");
    ASSERT_EQ(ann.size(), 1u);
    EXPECT_EQ(ann[0], stuffed);
    EXPECT_TRUE(Mailbox("bob").empty()) << "an ordinary account goes to its forwarding address";

    // A domain POP message reaches both local recipients.
    conn = Connection(stuffed);
    conn.Config.DomainPOP = 1;
    // Makes the recipients come from To, which names both users.
    conn.Config.NoReceived = 1;
    EXPECT_EQ(ProcessDownloadedMessage(conn, true, nullptr, mcNone), TDownloadResult::Delivered);
    ann = Mailbox("ann");
    const std::vector<std::string> bob = Mailbox("bob");
    // One copy from the first download and one from this one.
    EXPECT_EQ(ann.size(), 2u);
    ASSERT_EQ(bob.size(), 1u);
    EXPECT_EQ(bob[0], stuffed);

    // A file the client wrote as the whole plain message is put into the
    // stored form first.
    conn = Connection(PlainFormOfStoredText(stuffed));
    // Has to match how the file was written: it makes the processing restore the doubled dot. Left
    // at the default, the plain text would be taken for the stored form.
    conn.MessageFileForm = kIMAPFileForm;
    conn.Config.ForwardTo = "bob@example.com";
    EXPECT_EQ(ProcessDownloadedMessage(conn, false, nullptr, mcNone), TDownloadResult::Delivered);
    const std::vector<std::string> bobNow = Mailbox("bob");
    EXPECT_EQ(bobNow.size(), 2u);
    // The folder order is unspecified, but both messages, one from each download, must equal the
    // same stored text, so no sorting is needed.
    for (const std::string& m : bobNow) EXPECT_EQ(m, stuffed);
}

}  // namespace
}  // namespace corvane
