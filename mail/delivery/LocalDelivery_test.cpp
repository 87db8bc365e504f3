#include "mail/delivery/LocalDelivery.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/MailServerRecord.h"
#include "core/SettingsUnit.h"
#include "mail/antispam/SpamSettings.h"
#include "mail/queue/DeliverySeams.h"
#include "mail/queue/IncomingQueue.h"
#include "mail/queue/RecipientAttributes.h"
#include "mail/queue/SMTPConnection.h"
#include "mail/testing/DeliverySeamFakes.h"
#include "store/AccountRecord.h"
#include "store/AccountSave.h"
#include "store/AccountUnit.h"
#include "store/testing/AccountTestFixtures.h"
#include "store/testing/StoreTestSupport.h"
#include "testsupport/TempDir.h"
#include "testsupport/TestFiles.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::ReadRaw;
using testing::WriteRaw;

const std::string kMessage = "From: a@example.org\r\nSubject: hi\r\n\r\nbody\r\n";

// The files of Folder with the extension Ext.
int CountFiles(const std::string& folder, const std::string& ext) {
    int n = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec))
        if (e.path().extension() == ext) ++n;
    return n;
}

// What one hand-over to the outgoing queue or to an account got.
struct Handed {
    std::string who;   // the recipients, or the account's address
    std::string file;  // the message file it was handed
    std::string body;  // that file's bytes at the time
};

class LocalDeliveryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        MailServer().C_Mail_SMTP_General_HostName = "mail.example.com";
        ApplySettingsDefaults(false);
        MailServer().C_Mail_SMTP_Other_Dedupe = 1;
        ResetSpamSettings();
        testing::AddDomainWithConfig(installation_, "example.com", testing::MakeDomainConfig());
        NewUser("john;jd", "john");
        TUserSetting off = testing::MakeUser("off", "off");
        off.Variant.User.State = usDisabledReceive;
        std::int32_t no = -1;
        ASSERT_TRUE(SaveAccount("example.com", off, no, "admin"));

        DeliverToAccountHook().Set([this](TSMTPConnection& conn, const TUserSetting& account,
                                          std::string_view address, std::int32_t) {
            if (throwFor_ == address) throw std::runtime_error("disk gone");
            accounts_.push_back({account.Variant.User.Mailbox.str(), conn.FileName.str(),
                                 ReadRaw(conn.FileName.str())});
            return failFor_ != address;
        });
        DeliverToUnknownRecipientHook().Set(
            [this](TSMTPConnection&, std::string_view mailbox, std::string_view) {
                unknown_.push_back(std::string(mailbox));
                return true;
            });
        PutIntoOutgoingQueueHook().Set(
            [this](TSMTPConnection& conn, std::string_view list, std::string_view, bool) {
                queued_.push_back(
                    {std::string(list), conn.FileName.str(), ReadRaw(conn.FileName.str())});
                return queueSucceeds_;
            });
        SendDSNHook().Set(
            [this](TSMTPConnection&, TDSNType kind, std::string_view to, std::string_view) {
                if (kind == dsntDelivered) delivered_.push_back(std::string(to));
            });
        MakeSpamTaggedCopyHook().Set([this](TSMTPConnection&, std::string_view file) {
            ++tagged_;
            const std::string copy = installation_.Root() + "spam-copy.tmp";
            WriteRaw(copy, "X-Spam: yes\r\n" + ReadRaw(std::string(file)));
            return copy;
        });
    }
    void TearDown() override { ResetSpamSettings(); }

    void NewUser(const std::string& aliases, const std::string& mailbox) {
        TUserSetting user = testing::MakeUser(aliases, mailbox, "pw");
        std::int32_t no = -1;
        ASSERT_TRUE(SaveAccount("example.com", user, no, "admin"));
    }
    TSMTPConnection Record(const std::string& recipients) {
        const std::string file = installation_.Root() + "message.tmp";
        WriteRaw(file, kMessage);
        TSMTPConnection conn;
        conn.FileName = file;
        conn.MailFrom = "<a@example.org>";
        conn.MessageID = "MIK89007";
        LoadRecipientList(conn, recipients);
        conn.MessageSize = static_cast<std::int32_t>(kMessage.size());
        conn.State = TSMTPState::stDataDone;
        return conn;
    }
    void SpamSetting(const std::string& text) {
        WriteRaw(dir_.File("spam.dat"), text);
        ASSERT_TRUE(LoadSaveSpamConfig(dir_.File("spam.dat"), false));
    }
    std::vector<std::string> Lists() const {
        std::vector<std::string> out;
        for (const Handed& h : queued_) out.push_back(h.who);
        return out;
    }

    testing::TestInstallation installation_;
    testing::FakeDeliverySeams seams_;
    testing::TempDir dir_;
    std::vector<Handed> accounts_;
    std::vector<Handed> queued_;
    std::vector<std::string> unknown_;
    std::vector<std::string> delivered_;
    int tagged_ = 0;
    std::string failFor_, throwFor_;
    bool queueSucceeds_ = true;
};

TEST_F(LocalDeliveryTest, RecipientsGoToAccountsUnknownHandlingOrTheQueue) {
    TSMTPConnection conn = Record(
        "<john@example.com>;<jd@example.com>;<nobody@example.com>;<off@example.com>;"
        "<x@remote.net>;<y@remote.net>;");
    SetRecipientAttr(conn, 0, saNotify, "Success,Failure");
    SetRecipientAttr(conn, 2, saNotify, "FAILURE");
    SetRecipientAttr(conn, 4, saNotify, "success,failure");
    const std::string file = conn.FileName.str();
    ASSERT_TRUE(DeliverLocal(conn, true, false, "", true, true));

    ASSERT_EQ(accounts_.size(), 1u) << "the second alias of one account is a duplicate";
    EXPECT_EQ(accounts_[0].who, "john");
    EXPECT_EQ(unknown_, (std::vector<std::string>{"nobody", "off"}))
        << "an account that may not receive counts as unknown";
    EXPECT_EQ(delivered_, (std::vector<std::string>{"<john@example.com>"}))
        << "a delivered report for SUCCESS in any letter case, local recipients only";
    EXPECT_EQ(Lists(),
              (std::vector<std::string>{"<x@remote.net> NOTIFY=SUCCESS,FAILURE;<y@remote.net>;"}));
    EXPECT_EQ(queued_[0].file, file);
    EXPECT_FALSE(fs::exists(file)) << "deleted after a full delivery";
    EXPECT_TRUE(conn.LocalDeliveryDone);
}

TEST_F(LocalDeliveryTest, NothingWithoutDataAndTheQueueHandOverIsTheResult) {
    TSMTPConnection idle = Record("<x@remote.net>;");
    idle.State = TSMTPState::stNone;
    EXPECT_TRUE(DeliverLocal(idle, true, true, "", true, true));
    EXPECT_TRUE(queued_.empty());
    EXPECT_EQ(idle.RecipientCount, 0) << "reset";
    EXPECT_TRUE(fs::exists(installation_.Root() + "message.tmp"));

    // Internal delivery hands the record to the incoming queue; a refused
    // hand-over (a delivery loop) is a failure, not a delivery.
    MailServer().C_Mail_SMTP_Delivery_MDAInternal = 1;
    MailServer().C_Mail_SMTP_Delivery_IncomingQueueSize = -1;
    TSMTPConnection handed = Record("<x@remote.net>;");
    EXPECT_TRUE(DeliverLocal(handed, true, false, "", false, true));
    EXPECT_EQ(CountFiles(IncomingQueuePath(), ".dat"), 1);
    TSMTPConnection looping = Record("<x@remote.net>;");
    looping.NestingLevel = 40;
    EXPECT_FALSE(DeliverLocal(looping, true, false, "", false, true));
    EXPECT_TRUE(fs::exists(looping.FileName.str())) << "the message stays with the caller";
    EXPECT_TRUE(queued_.empty());
}

TEST_F(LocalDeliveryTest, SpamCopyIsMadeOnceAndListsAreWrittenInTheirOrder) {
    SpamSetting("AddSubject=1\r\n");
    TSMTPConnection conn =
        Record("<s1@remote.net>;<john@example.com>;<c@remote.net>;<s2@remote.net>;");
    MarkRecipientSpam(conn, 0, srBayes, 0);
    MarkRecipientSpam(conn, 1, srBayes, 0);
    MarkRecipientSpam(conn, 3, srBayes, 0);
    const std::string file = conn.FileName.str();
    ASSERT_TRUE(DeliverLocal(conn, false, false, "", true, true));
    EXPECT_EQ(tagged_, 1);
    ASSERT_EQ(Lists(),
              (std::vector<std::string>{"<c@remote.net>;", "<s1@remote.net>;<s2@remote.net>;"}))
        << "plain before spam";
    EXPECT_EQ(queued_[0].body, kMessage);
    EXPECT_EQ(queued_[1].body, "X-Spam: yes\r\n" + kMessage);
    ASSERT_EQ(accounts_.size(), 1u);
    EXPECT_EQ(accounts_[0].body, "X-Spam: yes\r\n" + kMessage);
    EXPECT_FALSE(fs::exists(installation_.Root() + "spam-copy.tmp")) << "derived file removed";
    EXPECT_EQ(ReadRaw(file), kMessage) << "kept without DeleteFileAfter";
    EXPECT_EQ(conn.FileName.str(), file);

    // Delivered once already: never tagged again.
    queued_.clear();
    accounts_.clear();
    conn.State = TSMTPState::stDataDone;
    ASSERT_TRUE(DeliverLocal(conn, false, false, "", true, true));
    EXPECT_EQ(tagged_, 1);
    for (const Handed& h : queued_) EXPECT_EQ(h.body, kMessage);
}

TEST_F(LocalDeliveryTest, SettingsThatDropOrRedirectRecipients) {
    SpamSetting("OutgoingRules=2\r\n");
    TSMTPConnection spam = Record("<s@remote.net>;<c@remote.net>;");
    MarkRecipientSpam(spam, 0, srBayes, 0);
    EXPECT_TRUE(DeliverLocal(spam, true, false, "", true, true));
    EXPECT_EQ(Lists(), (std::vector<std::string>{"<c@remote.net>;"})) << "spam dropped";

    // External delivery: a local recipient not listed in the bypass file
    // leaves like a remote one.
    queued_.clear();
    MailServer().C_Mail_SMTP_Other_ExternalDelivery = 1;
    TSMTPConnection external = Record("<john@example.com>;");
    EXPECT_TRUE(DeliverLocal(external, true, false, "", true, true));
    EXPECT_EQ(Lists(), (std::vector<std::string>{"<john@example.com>;"}));
    EXPECT_TRUE(accounts_.empty());

    // A trashed recipient is skipped.
    queued_.clear();
    MailServer().C_Mail_SMTP_Other_ExternalDelivery = 0;
    TSMTPConnection trash = Record("<t@remote.net>;<c@remote.net>;");
    SetRecipientTrash(trash, 0, true);
    EXPECT_TRUE(DeliverLocal(trash, true, false, "", true, true));
    EXPECT_EQ(Lists(), (std::vector<std::string>{"<c@remote.net>;"}));
}

// A failed or raising delivery and a refused queue write fail the run, keep
// the message file, and leave in the record only the recipients not
// served, so that a retry serves those and no other.
TEST_F(LocalDeliveryTest, FailuresKeepTheFileAndTheRecipientsStillToServe) {
    NewUser("jane", "jane");
    NewUser("kim", "kim");
    struct Case {
        const char* name;
        const char* fail;
        const char* raise;
        bool queue;
        const char* left;
    } const cases[] = {
        {"account delivery fails", "<jane@example.com>", "", true, "<jane@example.com>;"},
        {"account delivery raises", "", "<jane@example.com>", true, "<jane@example.com>;"},
        {"queue write fails", "", "", false, "<x@remote.net>;"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        accounts_.clear();
        queued_.clear();
        failFor_ = c.fail;
        throwFor_ = c.raise;
        queueSucceeds_ = c.queue;
        TSMTPConnection conn =
            Record("<john@example.com>;<jane@example.com>;<x@remote.net>;<kim@example.com>;");
        SetRecipientAttr(conn, 1, saNotify, "FAILURE");
        const std::string file = conn.FileName.str();
        EXPECT_FALSE(DeliverLocal(conn, true, false, "", true, true));
        EXPECT_EQ(ReadRaw(file), kMessage) << "kept although DeleteFileAfter";
        EXPECT_EQ(conn.FileName.str(), file);
        EXPECT_EQ(conn.Recipients, c.left);
        EXPECT_EQ(conn.RecipientCount, 1);
        std::set<std::string> got;
        for (const Handed& h : accounts_) got.insert(h.who);
        EXPECT_TRUE(got.count("john") && got.count("kim")) << "the others are still served";

        // The retry serves what is left, and then deletes the file.
        failFor_.clear();
        throwFor_.clear();
        queueSucceeds_ = true;
        accounts_.clear();
        queued_.clear();
        conn.State = TSMTPState::stDataDone;
        EXPECT_TRUE(DeliverLocal(conn, true, false, "", true, true));
        EXPECT_EQ(accounts_.size() + queued_.size(), 1u);
        EXPECT_FALSE(fs::exists(file));
    }
}

// A local sender gets the copy of outgoing mail its account asks for
// (the address expanded, the filter switch passed on) and the sent-mail
// archive copy, which spam does not get when the setting says so.
TEST_F(LocalDeliveryTest, SenderCopyAndSentMailArchive) {
    std::vector<std::string> copies;
    SendMessageCopiesHook().Set(
        [&](TSMTPConnection&, std::string_view, std::string_view to, TAccountType, bool filter) {
            copies.push_back(std::string(to) + (filter ? " filtered" : ""));
        });
    ExpandAccountVariablesHook().Set(
        [](TSMTPConnection&, const TUserSetting& account, std::string_view text) {
            std::string out(text);
            const std::size_t at = out.find("%%mailbox%%");
            if (at != std::string::npos) out.replace(at, 11, account.Variant.User.Mailbox.str());
            return out;
        });
    std::vector<std::string> archived;
    ArchiveMessageHook().Set([&](std::string_view, bool outgoing, std::string_view address) {
        archived.push_back(std::string(address) + (outgoing ? " out" : " in"));
    });
    TMailServer& s = MailServer();
    s.Config.C_System_Tools_AutoArchive_Enable = 1;
    s.Config.C_System_Tools_AutoArchive_Outgoing = ammBoth;
    s.Config.C_System_Tools_AutoArchive_DoNotSpam = 1;

    struct Case {
        bool spam;
        const char* archive;
    } const cases[] = {{false, "john@example.com out"}, {true, ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.spam);
        copies.clear();
        archived.clear();
        TSMTPConnection conn = Record("<x@remote.net>;");
        conn.SenderIsLocal = true;
        conn.SenderAccountLoaded = true;
        ASSERT_TRUE(FindAccount("john@example.com", conn.SenderAccount));
        conn.SenderAccountAddress = "john@example.com";
        conn.SenderAccount.Variant.User.CopyOutgoingTo = "sent-%%mailbox%%@example.com";
        conn.SenderAccount.Variant.User.CopyFilterFlags = ucfFilterOutgoingCopies;
        if (c.spam) MarkMessageSpam(conn, srBayes, 0);
        ASSERT_TRUE(DeliverLocal(conn, true, false, "", true, true));
        EXPECT_EQ(copies, (std::vector<std::string>{"sent-john@example.com filtered"}));
        EXPECT_EQ(archived,
                  c.archive[0] ? std::vector<std::string>{c.archive} : std::vector<std::string>{});
    }
}

TEST_F(LocalDeliveryTest, SmallRoutinesAroundDelivery) {
    // The first header field with its continuation line: 16 + 2 + 12 + 2.
    const std::string header = dir_.File("h.eml");
    WriteRaw(header, "Received: from a\r\n    by b (c)\r\nSubject: x\r\n\r\nbody\r\n");
    EXPECT_EQ(GetFirstHeaderFieldLength(header), 32);
    EXPECT_EQ(GetFirstHeaderFieldLength(dir_.File("missing.eml")), -1);

    std::string list;
    EXPECT_FALSE(CheckAndAddListEntry("a@b", &list));
    EXPECT_EQ(list, ";a@b;");
    EXPECT_TRUE(CheckAndAddListEntry("a@b", &list));
    EXPECT_FALSE(CheckAndAddListEntry("a", &list)) << "a part of an entry is no entry";
    EXPECT_FALSE(CheckAndAddListEntry("a@b", nullptr));

    TSMTPConnection conn = Record("<one@example.com>;<two@example.com>;");
    conn.RecipientIndex = 1;
    EXPECT_EQ(GetEnvelopeOrHeaderValue(conn, "From: "), "<a@example.org>");
    EXPECT_EQ(GetEnvelopeOrHeaderValue(conn, "To: "), "<two@example.com>");
    EXPECT_EQ(GetEnvelopeOrHeaderValue(conn, "Subject: "), "hi");

    struct Size {
        std::uint32_t account;  // kB
        std::uint32_t domain;   // kB, used with the domain limits on
        bool useDomain;
        std::uint32_t size;
        bool any;
        bool pass;
    } const sizes[] = {
        {100, 0, false, 102400, false, true},  {100, 0, false, 102401, false, false},
        {0, 0, false, 999999999, false, true}, {0, 1, true, 1025, false, false},
        {0, 1, false, 1025, false, true},      {0, 0, false, 1, true, true},
        {5, 0, false, 1, true, false},         {0, 1, true, 1, true, false},
    };
    for (const Size& s : sizes) {
        TUserSetting account = testing::MakeUser("u", "u");
        account.Variant.User.MaxMessageSize = s.account;
        TDomainConfig domain = testing::MakeDomainConfig();
        domain.D_UserMsg = s.domain;
        MailServer().Config.C_Accounts_Global_Domains_UseUserLimits = s.useDomain;
        EXPECT_EQ(CheckMessageSizeLimit(account, s.size, "u@example.com", &domain, s.any), s.pass)
            << s.account << " " << s.domain << " " << s.size;
    }
    MailServer().Config.C_Accounts_Global_Domains_UseUserLimits = 0;

    // The DATA file: a new one starts with the Received field naming the
    // only recipient; a kept one is opened at its end.
    TSMTPConnection data;
    data.Host = "client.example";
    LoadRecipientList(data, "<only@example.com>;");
    std::FILE* f = nullptr;
    ASSERT_TRUE(CreateIncomingMessageFile(data, f, false));
    std::fputs("Subject: x\r\n", f);
    std::fclose(f);
    const std::string made = ReadRaw(data.FileName.str());
    EXPECT_EQ(made.rfind("Received: ", 0), 0u) << made;
    EXPECT_NE(made.find("for <only@example.com>"), std::string::npos) << made;
    ASSERT_TRUE(CreateIncomingMessageFile(data, f, true));
    std::fputs("more\r\n", f);
    std::fclose(f);
    EXPECT_EQ(ReadRaw(data.FileName.str()), made + "more\r\n");
    fs::remove(data.FileName.str());
}

}  // namespace
}  // namespace corvane
