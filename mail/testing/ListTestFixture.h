// The fixture of the mailing-list tests: a throw-away installation with the
// domain example.com, every delivery seam faked (mail/testing/
// DeliverySeamFakes.h), and local delivery and the outgoing queue recorded:
// each DeliverLocal call of a list thread and each queued copy is kept
// with its recipients, envelope sender and message text. With
// RealDelivery() local delivery, account delivery and mailbox storage run
// for real, so members' mailboxes receive the copies.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/MailServerRecord.h"
#include "core/SettingsUnit.h"
#include "mail/antispam/SpamSettings.h"
#include "mail/delivery/AccountDelivery.h"
#include "mail/delivery/LocalDelivery.h"
#include "mail/delivery/MailboxStorage.h"
#include "mail/lists/ListThread.h"
#include "mail/queue/DeliverySeams.h"
#include "mail/queue/SMTPConnection.h"
#include "mail/testing/DeliverySeamFakes.h"
#include "platform/os/WholeFile.h"
#include "store/AccountRecord.h"
#include "store/AccountSave.h"
#include "store/AccountUnit.h"
#include "store/testing/AccountTestFixtures.h"
#include "store/testing/StoreTestSupport.h"
#include "testsupport/TestFiles.h"

namespace corvane::testing {

// One hand-over seen by the fixture.
struct TListHandOver {
    std::string Recipients;
    std::uint16_t RecipientCount = 0;
    std::string MailFrom;
    std::string Sender;  // DeliverLocal's Sender
    std::string Text;    // the message file at the call
};

class ListTestBase : public ::testing::Test {
  protected:
    void SetUp() override {
        ApplySettingsDefaults(false);
        ResetSpamSettings();
        TMailServer& s = MailServer();
        s.C_Mail_SMTP_Delivery_MDAInternal = 0;
        s.C_Mail_SMTP_Other_Dedupe = 0;
        s.C_Mail_SMTP_Other_MailboxSeparator = '+';
        s.Config.C_Accounts_Global_Accounts_UserStat = 0;
        s.Config.C_System_Tools_AutoArchive_Enable = 0;
        AddDomainWithConfig(inst_, "example.com", MakeDomainConfig());
        fakes_ = std::make_unique<FakeDeliverySeams>();
        DeliverLocalHook().Set([this](TSMTPConnection& conn, bool deleteAfter, bool resetAfter,
                                      std::string_view sender, bool direct, bool transforms) {
            Record(delivered_, conn, sender);
            if (!real_) return true;
            return DeliverLocal(conn, deleteAfter, resetAfter, sender, direct, transforms);
        });
        PutIntoOutgoingQueueHook().Set(
            [this](TSMTPConnection& conn, std::string_view recipients, std::string_view, bool) {
                Record(queued_, conn, {});
                std::lock_guard<std::mutex> lock(mutex_);
                queued_.back().Recipients = std::string(recipients);
                return true;
            });
    }
    void TearDown() override {
        WaitForListThreads();
        fakes_.reset();
    }

    // Local delivery, account delivery and mailbox storage run for real.
    void RealDelivery() {
        real_ = true;
        StoreInMailboxHook().Set(&StoreInMailbox);
        DeliverToAccountHook().Set(&DeliverToAccount);
        DeliverToUnknownRecipientHook().Set(&DeliverToUnknownRecipient);
        SendMessageCopiesHook().Set(&SendMessageCopies);
    }

    // Saves a POP3 user Name@example.com.
    void AddUser(const std::string& name) {
        TUserSetting user = MakeUser(name, name, "pw");
        user.Variant.User.Protocols = atPOP3;
        std::int32_t no = -1;
        ASSERT_TRUE(SaveAccount("example.com", user, no, "admin"));
    }
    // A mailing list "list" of example.com whose members are the lines of
    // Members (a member file in the installation).
    TUserSetting MakeList(const std::vector<std::string>& members,
                          const std::string& alias = "list") {
        TUserSetting list = MakeAccount(aaMailingList, alias);
        list.NameComment = "The List";
        const std::string file = inst_.Root() + alias + "-members.txt";
        std::string text;
        for (const std::string& m : members) text += m + "\r\n";
        WriteRaw(file, text);
        list.Variant.List.SendAllLists = alListFile;
        list.Variant.List.ListFile = file;
        list.Variant.List.OwnerAddress = "owner@remote.test";
        return list;
    }
    // Saves the list so that lookups find it.
    TUserSetting SaveList(TUserSetting list) {
        std::int32_t no = -1;
        EXPECT_TRUE(SaveAccount("example.com", list, no, "admin"));
        TUserSetting found;
        EXPECT_TRUE(FindAccount(MainAlias(list) + "@example.com", found));
        return found;
    }
    // A record of an incoming message Text from Sender to the list.
    TSMTPConnection Incoming(const std::string& text, const std::string& sender,
                             const std::string& recipient = "list@example.com") {
        const std::string file = inst_.Root() + "in" + std::to_string(++files_) + ".tmp";
        WriteRaw(file, text);
        TSMTPConnection conn;
        conn.FileName = file;
        conn.MailFrom = "<" + sender + ">";
        conn.MessageID = "MID" + std::to_string(files_);
        LoadRecipientList(conn, "<" + recipient + ">;");
        conn.MessageSize = static_cast<std::int32_t>(text.size());
        conn.State = TSMTPState::stDataDone;
        return conn;
    }
    // The message files of Name's mailbox.
    std::vector<std::string> Mailbox(const std::string& name) const {
        std::vector<std::string> out;
        std::error_code ec;
        for (const auto& e :
             std::filesystem::directory_iterator(inst_.MailFolder() + "example.com/" + name, ec))
            if (e.is_regular_file() && e.path().extension() == ".tmp")
                out.push_back(LoadFileToString(e.path().string()));
        return out;
    }
    std::vector<TListHandOver> Delivered() {
        std::lock_guard<std::mutex> lock(mutex_);
        return delivered_;
    }
    std::vector<TListHandOver> Queued() {
        std::lock_guard<std::mutex> lock(mutex_);
        return queued_;
    }
    // Every recipient handed to DeliverLocal, in order.
    std::vector<std::string> DeliveredRecipients() {
        std::vector<std::string> out;
        for (const TListHandOver& h : Delivered()) {
            std::size_t start = 0;
            while (start < h.Recipients.size()) {
                const std::size_t end = h.Recipients.find(';', start);
                out.push_back(h.Recipients.substr(start, end - start));
                start = end + 1;
            }
        }
        return out;
    }

    TestInstallation inst_;
    std::unique_ptr<FakeDeliverySeams> fakes_;

  private:
    void Record(std::vector<TListHandOver>& into, TSMTPConnection& conn, std::string_view sender) {
        TListHandOver h{conn.Recipients, conn.RecipientCount, conn.MailFrom.str(),
                        std::string(sender), LoadFileToString(conn.FileName.view())};
        std::lock_guard<std::mutex> lock(mutex_);
        into.push_back(std::move(h));
    }

    std::mutex mutex_;
    std::vector<TListHandOver> delivered_;
    std::vector<TListHandOver> queued_;
    bool real_ = false;
    int files_ = 0;
};

}  // namespace corvane::testing
