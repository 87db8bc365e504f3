/*
 * Checks the listings, the lookup by index and the ids made from file names against literal
 * expected text. The fixture sets the host name that ends each full id and puts the process-wide
 * settings back afterwards.
 */
#include "mail/remote/POP3MessageList.h"

#include <gtest/gtest.h>

#include "core/MailServerRecord.h"

namespace corvane {
namespace {

class POP3MessageListTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Host name and bare-id flag outlive a single test, so the name is saved here and TearDown
        // restores both. The blanks around the test name show that the id builder trims it.
        saved_ = MailServer().C_Mail_SMTP_General_HostName.str();
        MailServer().C_Mail_SMTP_General_HostName = " mail.example.com ";
    }
    void TearDown() override {
        MailServer().C_Mail_SMTP_General_HostName = saved_;
        SetBarePOP3MessageUIDs(false);
    }

    static TPOP3Connection Session(std::initializer_list<TPOP3Message> messages) {
        TPOP3Connection c;
        c.Messages = messages;
        return c;
    }

    std::string saved_;
};

TEST_F(POP3MessageListTest, ListingsSkipDeletedMessagesButKeepTheirNumbers) {
    const TPOP3Connection c = Session({{false, "/m/a.tmp", 120, "a"},
                                       {true, "/m/b.tmp", 7, "b"},
                                       {false, "/m/c.tmp", 3000, "c"}});
    // Starts at -1 so that a call which failed to set the count would not pass by accident.
    std::int32_t count = -1;
    EXPECT_EQ(BuildPOP3Listing(true, c, count), "1 a\r\n3 c\r\n");
    EXPECT_EQ(count, 2);
    EXPECT_EQ(BuildMessageListing(false, c, count), "1 120\r\n3 3000\r\n");
    EXPECT_EQ(count, 2);
    EXPECT_EQ(BuildPOP3Listing(true, Session({}), count), "");
    EXPECT_EQ(count, 0);
}

TEST_F(POP3MessageListTest, ListItemByZeroBasedIndex) {
    const TPOP3Connection c = Session({{false, "/m/a.tmp", 1, "a"}, {true, "/m/b.tmp", 2, "b"}});
    TPOP3Message item;
    ASSERT_TRUE(GetMessageListItem(c, 1, item));
    EXPECT_EQ(item.UID, "b");
    EXPECT_TRUE(item.Deleted);
    // A marker value: both failed lookups below must leave the item as it was, one just past the
    // end and one negative.
    item.UID = "kept";
    EXPECT_FALSE(GetMessageListItem(c, 2, item));
    EXPECT_FALSE(GetMessageListItem(c, -1, item));
    EXPECT_EQ(item.UID, "kept");
}

TEST_F(POP3MessageListTest, MessageUIDFromFileName) {
    struct Case {
        const char* file;
        const char* uid;
    };
    // The rows cover a plain name, a full path, a name without a dash, a dash after the first dot,
    // and a name without a dot, which leaves nothing before the '@'.
    const Case cases[] = {
        {"ABC12-1.imap", "ABC12@mail.example.com"},
        {"/var/mail/d/u/inbox/20261219101112000001-00000022.imap",
         "20261219101112000001@mail.example.com"},
        {"/var/mail/d/u/X9.tmp", "X9@mail.example.com"},
        {"/var/mail/d/u/a.b-c.imap", "a@mail.example.com"},
        {"/var/mail/d/u/noextension", "@mail.example.com"},
    };
    for (const Case& c : cases) {
        std::string uid;
        MakePOP3MessageUID(c.file, uid);
        EXPECT_EQ(uid, c.uid) << c.file;
        EXPECT_EQ(MakeUIDL(c.file), c.uid) << c.file;
    }
    SetBarePOP3MessageUIDs(true);
    EXPECT_EQ(MakeUIDL("/x/ABC12-1.imap"), "ABC12");
}

}  // namespace
}  // namespace corvane
