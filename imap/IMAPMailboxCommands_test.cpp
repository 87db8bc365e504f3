// The selected-folder commands against real clients on loopback: the reply
// lines of SELECT, EXAMINE, STORE, EXPUNGE, COPY and X-MOVE byte for byte,
// the read-only refusals, the copy that fails half way, and two python3
// imaplib sessions on one folder (flags and UID EXPUNGE).
#include "imap/IMAPMailboxCommands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/MailServerRecord.h"
#include "core/ServerPaths.h"
#include "groupware/database/ChangeNotifications.h"
#include "imap/IMAPFetchCommand.h"
#include "imap/IMAPIdleAppend.h"
#include "imap/IMAPSearchCommands.h"
#include "imap/IMAPServerThread.h"
#include "imap/testing/IMAPMailboxFixture.h"
#include "imap/testing/IMAPTestSite.h"
#include "mail/delivery/MailboxStorage.h"
#include "mail/imap/MessageFlags.h"
#include "mail/imap/SharedMailboxes.h"
#include "store/AccountUnit.h"
#include "testsupport/TestFiles.h"
#include "testsupport/UdpReceiver.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::IMAPTestClient;
using testing::IMAPTestSite;
using testing::MakeUser;
using testing::ReadRaw;
using testing::WriteAccounts;
using testing::WriteRaw;

class IMAPMailboxTest : public testing::IMAPMailboxFixture {};
using testing::kMessage;

const char kFlagsLine[] =
    "* FLAGS (\\Seen \\Answered \\Flagged \\Deleted \\Draft \\Recent $Forwarded $Redirected "
    "Junk NonJunk)\r\n";
const char kPermanent[] =
    "* OK [PERMANENTFLAGS (\\Seen \\Answered \\Flagged \\Draft \\Deleted $Forwarded "
    "$Redirected Junk NonJunk)]\r\n";

TEST_F(IMAPMailboxTest, SelectAndExamineLines) {
    struct Case {
        const char* name;
        std::vector<std::string> index;
        std::string command;
        std::string reply;
    };
    // Three messages, the second recent and unseen, LastUID 41,
    // UIDVALIDITY 1000.
    const std::vector<std::string> three = {"a,10,2", "b,20,1", "c,41,2"};
    const std::string body = std::string(kFlagsLine) +
                             "* 3 EXISTS\r\n* 1 RECENT\r\n* OK [UIDVALIDITY 1000] UID validity\r\n";
    const Case cases[] = {
        {"select", three, "a1 SELECT INBOX",
         body +
             "* OK [UNSEEN 2] Message 2 is first unseen\r\n* OK [UIDNEXT 42] Predicted next "
             "UID\r\n" +
             kPermanent + "a1 OK [READ-WRITE] SELECT Completed\r\n"},
        {"examine", three, "a1 EXAMINE INBOX",
         body + "* OK [UNSEEN 2] Message 2 is first unseen\r\n* OK [UIDNEXT 42] Predicted next "
                "UID\r\n* OK [PERMANENTFLAGS ()]\r\na1 OK [READ-ONLY] EXAMINE Completed\r\n"},
        {"all seen",
         {"a,10,2", "b,20,2", "c,41,2"},
         "a1 SELECT INBOX",
         std::string(kFlagsLine) +
             "* 3 EXISTS\r\n* 0 RECENT\r\n* OK [UIDVALIDITY 1000] UID validity\r\n* OK "
             "[UNSEEN 0]\r\n* OK [UIDNEXT 42] Predicted next UID\r\n" +
             kPermanent + "a1 OK [READ-WRITE] SELECT Completed\r\n"},
        {"missing", three, "a1 SELECT Nowhere", "a1 NO SELECT Mailbox does not exist\r\n"},
        {"no name", three, "a1 SELECT \"\"", "a1 NO SELECT Arguments invalid\r\n"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Fill("inbox", k.index, 41, 1000);
        auto c = LoggedIn();
        EXPECT_EQ(c->Command(k.command), k.reply);
        c->Command("a9 LOGOUT");
    }
}

// PERMANENTFLAGS promises that what it lists is kept: every flag it
// offers (a new keyword too, when it offers "\*") is there after STORE.
TEST_F(IMAPMailboxTest, EveryFlagThatPermanentFlagsOffersIsKept) {
    InstallIMAPFetchCommand();
    Fill("inbox", {"a,1,0"}, 1, 7);
    auto c = LoggedIn();
    const std::string selected = c->Command("a1 SELECT INBOX");
    const std::size_t from = selected.find("[PERMANENTFLAGS (");
    ASSERT_NE(from, std::string::npos) << selected;
    const std::string offered =
        " " + selected.substr(from + 17, selected.find(")]", from) - from - 17) + " ";
    const bool anyKeyword = offered.find(" \\* ") != std::string::npos;
    for (const std::string flag : {"\\Flagged", "Junk", "$Forwarded", "NewKeyword"}) {
        SCOPED_TRACE(flag);
        ASSERT_NE(c->Command("a2 STORE 1 +FLAGS (" + flag + ")").find("a2 OK"), std::string::npos);
        const std::string fetched = c->Command("a3 FETCH 1 FLAGS");
        const bool kept = fetched.find(flag) != std::string::npos;
        const bool promised = anyKeyword || offered.find(" " + flag + " ") != std::string::npos;
        EXPECT_TRUE(kept || !promised) << offered << "\n" << fetched;
    }
    c->Command("a9 LOGOUT");
    IMAPCommandHandlers().Fetch.Reset();
}

// Every change a session makes to a mail folder reaches the notification
// listeners, one datagram each: APPEND, STORE, EXPUNGE, COPY and X-MOVE.
TEST_F(IMAPMailboxTest, EveryChangeIsAnnouncedToTheListeners) {
    testing::UdpReceiver listener;
    TMailServer& server = MailServer();
    server.C_System_Adv_Notification_Active = 1;
    server.C_System_Adv_Notification_Host = "127.0.0.1:" + std::to_string(listener.Port());
    ReleaseNotificationListeners();
    InstallIMAPIdleAppend();
    const std::string inbox = Fill("inbox", {"m1,1,0", "m2,4,0"}, 4, 5);
    const std::string archive = Fill("Archive", {}, 20, 77);
    auto c = LoggedIn();
    c->Command("a1 SELECT INBOX");
    struct Step {
        std::string command;
        std::string continuation;        // a literal's bytes
        std::vector<std::string> lines;  // the datagrams, with the folder for a path
    };
    const Step steps[] = {
        {"a2 APPEND INBOX {14}", "Subject: n\r\n\r\n", {"IMAP;joe@example.com;add;item;I;5;INBOX"}},
        {"a3 UID STORE 1 +FLAGS (\\Flagged)", "", {"IMAP;joe@example.com;update;item;I;1;INBOX;8"}},
        {"a4 UID COPY 4 Archive", "", {"IMAP;joe@example.com;add;item;A;21;Archive"}},
        {"a5 UID X-MOVE 5 Archive",
         "",
         {"IMAP;joe@example.com;add;item;A;22;Archive",
          "IMAP;joe@example.com;delete;item;I;5;INBOX"}},
        {"a6 UID STORE 4 +FLAGS.SILENT (\\Deleted)",
         "",
         {"IMAP;joe@example.com;update;item;I;4;INBOX;32"}},
        {"a7 EXPUNGE", "", {"IMAP;joe@example.com;delete;item;I;4;INBOX"}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.command);
        std::string reply;
        if (step.continuation.empty()) {
            reply = c->Command(step.command);
        } else {
            ASSERT_TRUE(c->Send(step.command + "\r\n"));
            EXPECT_EQ(c->ReadLine().substr(0, 1), "+");
            reply = c->Continue(step.continuation, step.command.substr(0, 2));
        }
        EXPECT_NE(reply.find(step.command.substr(0, 2) + " OK"), std::string::npos) << reply;
        for (const std::string& want : step.lines) {
            std::string got = listener.Receive(5000);
            // The path of the message file stands for its folder's letter.
            for (const auto& [dir, letter] : {std::pair{inbox, "I"}, std::pair{archive, "A"}}) {
                const std::size_t at = got.find(dir);
                if (at != std::string::npos) {
                    const std::size_t end = got.find(';', at);
                    got.replace(at, end - at, letter);
                }
            }
            EXPECT_EQ(got, want + "\r\n");
        }
    }
    c->Command("a9 LOGOUT");
    server.C_System_Adv_Notification_Active = 0;
    server.C_System_Adv_Notification_Host = "";
    ReleaseNotificationListeners();
}

TEST_F(IMAPMailboxTest, LeavingClearsRecentOnlyWhenReadWrite) {
    struct Case {
        const char* open;
        const char* leave;
        std::string leaveReply;
        std::vector<std::string> filesAfter;
        const char* recentAfter;
    };
    const Case cases[] = {
        {"EXAMINE", "UNSELECT", "a2 OK UNSELECT Completed\r\n", {"a.imap", "b.imap"}, "* 2 RECENT"},
        {"SELECT", "UNSELECT", "a2 OK UNSELECT Completed\r\n", {"a.imap", "b.imap"}, "* 0 RECENT"},
        // CLOSE removes the \Deleted message without an untagged EXPUNGE.
        {"SELECT", "CLOSE", "a2 OK CLOSE Completed\r\n", {"b.imap"}, "* 0 RECENT"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.open) + " " + k.leave);
        const std::string dir = Fill("inbox", {"a,1,33", "b,2,1"}, 2, 5);
        auto c = LoggedIn();
        c->Command(std::string("a1 ") + k.open + " INBOX");
        EXPECT_EQ(c->Command(std::string("a2 ") + k.leave), k.leaveReply);
        EXPECT_EQ(MessageFiles(dir), k.filesAfter);
        EXPECT_NE(c->Command("a3 EXAMINE INBOX").find(k.recentAfter), std::string::npos);
        EXPECT_EQ(c->Command("a4 CHECK"), "a4 OK CHECK Completed\r\n");
        c->Command("a9 LOGOUT");
    }
}

TEST_F(IMAPMailboxTest, StoreAndExpungeLines) {
    struct Case {
        const char* name;
        std::vector<std::string> commands;  // the last one's reply is checked
        std::string reply;
    };
    const Case cases[] = {
        {"UID STORE answers with sequence number and UID",
         {"a2 UID STORE 5 +FLAGS (\\Seen)"},
         "* 3 FETCH (UID 5 FLAGS (\\Seen))\r\na2 OK UID STORE Completed\r\n"},
        {"silent: nothing before or after",
         {"a2 STORE 1:2 +FLAGS.SILENT (\\Flagged)", "a3 NOOP"},
         "a3 OK NOOP Completed\r\n"},
        {"FLAGS () keeps \\Recent and only it",
         {"a2 STORE 4 FLAGS ()"},
         "* 4 FETCH (FLAGS (\\Recent))\r\na2 OK STORE Completed\r\n"},
        {"\\Recent is never set",
         {"a2 STORE 1 +FLAGS (\\Recent \\Draft)"},
         "* 1 FETCH (FLAGS (\\Draft))\r\na2 OK STORE Completed\r\n"},
        {"replace and remove",
         {"a2 STORE 2 FLAGS (\\Answered \\Seen)", "a3 STORE 2 -FLAGS \\Seen"},
         "* 2 FETCH (FLAGS (\\Answered))\r\na3 OK STORE Completed\r\n"},
        {"not a data item", {"a2 STORE 1 FLAGSX (\\Seen)"}, "a2 BAD STORE Arguments invalid\r\n"},
        {"no data item", {"a2 STORE 1"}, "a2 BAD STORE Arguments invalid\r\n"},
        {"EXPUNGE of 2 and 4 of five",
         {"a2 STORE 2,4 +FLAGS.SILENT (\\Deleted)", "a3 EXPUNGE"},
         "* 2 EXPUNGE\r\n* 3 EXPUNGE\r\n* 3 EXISTS\r\n* 0 RECENT\r\na3 OK EXPUNGE Completed\r\n"},
        // Only the \Deleted messages of the UID set go.
        {"UID EXPUNGE takes its set only",
         {"a2 STORE 1,2,4 +FLAGS.SILENT (\\Deleted)", "a3 UID EXPUNGE 2:3"},
         "* 2 EXPUNGE\r\n* 4 EXISTS\r\n* 1 RECENT\r\na3 OK UID EXPUNGE Completed\r\n"},
        {"UID EXPUNGE needs a set", {"a2 UID EXPUNGE"}, "a2 BAD UID EXPUNGE Arguments invalid\r\n"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Message 4 alone is \Recent; UIDs 1, 3, 5, 7, 9.
        Fill("inbox", {"m1,1,0", "m2,3,0", "m3,5,0", "m4,7,1", "m5,9,0"}, 9, 50);
        auto c = LoggedIn();
        c->Command("a1 SELECT INBOX");
        std::string reply;
        for (const std::string& line : k.commands) reply = c->Command(line);
        EXPECT_EQ(reply, k.reply);
        c->Command("a9 LOGOUT");
    }
}

TEST_F(IMAPMailboxTest, ReadOnlySelectionRefusesChanges) {
    const std::string dir = Fill("inbox", {"a,1,32", "b,2,0"}, 2, 5);
    Fill("Archive", {}, 0, 9);
    auto c = LoggedIn();
    c->Command("a1 EXAMINE INBOX");
    EXPECT_EQ(c->Command("a2 STORE 2 +FLAGS (\\Seen)"),
              "a2 NO [READ-ONLY] STORE Mailbox is read-only\r\n");
    EXPECT_EQ(c->Command("a3 EXPUNGE"), "a3 NO [READ-ONLY] EXPUNGE Mailbox is read-only\r\n");
    EXPECT_EQ(c->Command("a4 X-MOVE 1 Archive"),
              "a4 NO [READ-ONLY] X-MOVE Mailbox is read-only\r\n");
    EXPECT_EQ(c->Command("a5 COPY 1 INBOX"), "a5 NO COPY Insufficient rights\r\n");
    c->Command("a6 CLOSE");
    EXPECT_EQ(MessageFiles(dir), (std::vector<std::string>{"a.imap", "b.imap"}));
    EXPECT_EQ(ReadRaw(dir + "imapindex.dat"), "a,1,32\r\nb,2,0\r\n");
    c->Command("a9 LOGOUT");
}

TEST_F(IMAPMailboxTest, CopyAndMoveLines) {
    struct Case {
        const char* name;
        std::string command;
        std::string reply;
        std::size_t archiveFiles;  // message files in Archive afterwards
        std::size_t inboxFiles;
    };
    const Case cases[] = {
        {"UID COPY", "a2 UID COPY 4,9 Archive",
         "a2 OK [COPYUID 77 4,9 21,22] UID COPY Completed\r\n", 3, 3},
        {"sequence COPY", "a2 COPY 2:3 Archive", "a2 OK [COPYUID 77 4,9 21,22] COPY Completed\r\n",
         3, 3},
        {"nothing matches", "a2 UID COPY 100 Archive", "a2 OK UID COPY Completed\r\n", 1, 3},
        {"unknown folder", "a2 COPY 1 Nowhere", "a2 NO [TRYCREATE] COPY Invalid mailbox name\r\n",
         1, 3},
        {"no destination", "a2 COPY 1", "a2 BAD COPY Arguments invalid\r\n", 1, 3},
        {"X-MOVE expunges its sources", "a2 UID X-MOVE 4 Archive",
         "* 2 EXPUNGE\r\n* 2 EXISTS\r\n* 0 RECENT\r\na2 OK [COPYUID 77 4 21] UID X-MOVE "
         "Completed\r\n",
         2, 2},
        {"COPY into the selected folder", "a2 UID COPY 4 INBOX",
         "* 4 EXISTS\r\n* 1 RECENT\r\na2 OK [COPYUID 5 4 10] UID COPY Completed\r\n", 1, 4},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const std::string inbox = Fill("inbox", {"m1,1,2", "m2,4,2", "m3,9,2"}, 9, 5);
        const std::string archive = Fill("Archive", {"old,20,2"}, 20, 77);
        auto c = LoggedIn();
        c->Command("a1 SELECT INBOX");
        EXPECT_EQ(c->Command(k.command), k.reply);
        EXPECT_EQ(MessageFiles(archive).size(), k.archiveFiles);
        EXPECT_EQ(MessageFiles(inbox).size(), k.inboxFiles);
        c->Command("a9 LOGOUT");
    }
}

// With shared-storage locking (a lock file per folder) a copy into the
// selected folder and two sessions copying in opposite directions at once
// all complete.
TEST_F(IMAPMailboxTest, CopiesWithSharedStorageLockingComplete) {
    Fill("inbox", {"m1,1,2", "m2,2,2"}, 2, 5);
    Fill("Archive", {"a1,1,2", "a2,2,2"}, 2, 6);
    SetServerID("node1");
    auto a = LoggedIn();
    auto b = LoggedIn();
    a->Command("a1 SELECT INBOX");
    b->Command("b1 SELECT Archive");
    EXPECT_EQ(a->Command("a2 UID COPY 1 INBOX"),
              "* 3 EXISTS\r\n* 1 RECENT\r\na2 OK [COPYUID 5 1 3] UID COPY Completed\r\n");
    for (int round = 0; round < 20; ++round) {
        ASSERT_TRUE(a->Send("a3 COPY 1:2 Archive\r\n"));
        ASSERT_TRUE(b->Send("b3 COPY 1:2 INBOX\r\n"));
        EXPECT_NE(a->ReadUntilTagged("a3").find("a3 OK [COPYUID"), std::string::npos);
        EXPECT_NE(b->ReadUntilTagged("b3").find("b3 OK [COPYUID"), std::string::npos);
    }
    a->Command("a9 LOGOUT");
    b->Command("b9 LOGOUT");
    EXPECT_TRUE(site_->Server().WaitIdle());
    SetServerID("");
    EXPECT_EQ(MessageFiles(Folder("inbox")).size(), 43u);
    EXPECT_EQ(MessageFiles(Folder("Archive")).size(), 42u);
}

// A copy whose second message file vanished after the session's last look
// at the folder fails as a whole: no file and no index line is left in the
// destination, and X-MOVE keeps its sources.
TEST_F(IMAPMailboxTest, FailedCopyLeavesNothingBehind) {
    for (const char* word : {"COPY", "X-MOVE"}) {
        SCOPED_TRACE(word);
        const std::string inbox = Fill("inbox", {"m1,1,2", "m2,4,2", "m3,9,2"}, 9, 5);
        const std::string archive = Fill("Archive", {"old,20,2"}, 20, 77);
        const std::string index = ReadRaw(archive + "imapindex.dat");
        auto c = LoggedIn();
        c->Command("a1 SELECT INBOX");
        // The folder looks unchanged since the SELECT, so the store still
        // lists the vanished file.
        const auto past = fs::file_time_type::clock::now() - std::chrono::hours(1);
        fs::last_write_time(inbox + "flags.dat", past);
        fs::last_write_time(inbox + "imapindex.dat", past);
        fs::remove(inbox + "m2.imap");
        EXPECT_EQ(c->Command(std::string("a2 ") + word + " 1:3 Archive"),
                  std::string("a2 NO ") + word + " Copy error\r\n");
        EXPECT_EQ(MessageFiles(archive), std::vector<std::string>{"old.imap"});
        EXPECT_EQ(ReadRaw(archive + "imapindex.dat"), index);
        EXPECT_EQ(MessageFiles(inbox), (std::vector<std::string>{"m1.imap", "m3.imap"}));
        c->Command("a9 LOGOUT");
    }
}

// STORE on another account's folder needs the right of every flag bit it
// changes: s for \Seen, t for \Deleted, w for the others. A replacing
// STORE changes the bits that differ from the old flags.
TEST_F(IMAPMailboxTest, StoreNeedsTheRightsOfTheBitsItChanges) {
    struct Case {
        const char* command;
        bool allowed;
    };
    const Case cases[] = {
        {"STORE 2 +FLAGS (\\Seen)", true},
        {"STORE 1 FLAGS (\\Seen \\Flagged)", true},  // changes nothing
        {"STORE 1 FLAGS (\\Seen)", false},           // clears \Flagged: w
        {"STORE 1:* FLAGS ()", false},               // clears \Seen and \Flagged
        {"STORE 1 -FLAGS (\\Flagged)", false},
        {"STORE 2 +FLAGS (\\Deleted)", false},
        {"STORE 2 +FLAGS (\\Seen \\Answered)", false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.command);
        const std::string dir = Fill("inbox", {"m1,1,10", "m2,2,0"}, 2, 5, "ann@example.com");
        WriteRaw(dir + "../acl.dat", "joe@example.com,inbox=lrs\r\n");
        auto c = LoggedIn();
        const std::string select = c->Command("a1 SELECT ~ann@example.com/inbox");
        ASSERT_NE(select.find("a1 OK [READ-WRITE]"), std::string::npos) << select;
        const std::string reply = c->Command(std::string("a2 ") + k.command);
        if (k.allowed) {
            EXPECT_NE(reply.find("a2 OK STORE Completed"), std::string::npos) << reply;
        } else {
            EXPECT_EQ(reply, "a2 NO STORE Insufficient rights\r\n");
        }
        c->Command("a9 LOGOUT");
        EXPECT_TRUE(site_->Server().WaitIdle());
        if (!k.allowed) {
            EXPECT_EQ(ReadRaw(dir + "imapindex.dat"), "m1,1,10\r\nm2,2,0\r\n");
        }
    }
}

// A copy beyond the destination owner's mailbox limit writes nothing; a
// move into another owner's folder is held to that owner's limit too, a
// move between one owner's folders is not.
TEST_F(IMAPMailboxTest, CopyQuota) {
    struct Case {
        const char* command;
        std::string reply;
        std::size_t annFiles;
    };
    const Case cases[] = {
        {"a2 COPY 1 ~ann@example.com/inbox", "a2 NO COPY Copy error: Mailbox size\r\n", 0},
        {"a2 X-MOVE 1 ~ann@example.com/inbox", "a2 NO X-MOVE Copy error: Mailbox size\r\n", 0},
        {"a2 COPY 2 ~ann@example.com/inbox", "a2 OK [COPYUID 5 2 1] COPY Completed\r\n", 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.command);
        const std::string inbox = Fill("inbox", {"big,1,2", "small,2,2"}, 2, 5);
        WriteRaw(inbox + "big.imap", std::string(kMessage) + std::string(4000, 'x') + "\r\n");
        const std::string ann = Fill("inbox", {}, 0, 5, "ann@example.com");
        WriteRaw(ann + "../acl.dat", "joe@example.com,inbox=lrswipkxtea\r\n");
        auto c = LoggedIn();
        c->Command("a1 SELECT INBOX");
        EXPECT_EQ(c->Command(k.command), k.reply);
        EXPECT_EQ(MessageFiles(ann).size(), k.annFiles);
        EXPECT_EQ(MessageFiles(inbox).size(), 2u);
        c->Command("a9 LOGOUT");
    }
    // joe has no limit: his own big message moves into his own folder.
    Fill("inbox", {"big,1,2"}, 1, 5);
    WriteRaw(Folder("inbox") + "big.imap", std::string(kMessage) + std::string(4000, 'x'));
    Fill("Archive", {}, 0, 8);
    auto c = LoggedIn();
    c->Command("a1 SELECT INBOX");
    EXPECT_NE(c->Command("a2 X-MOVE 1 Archive").find("a2 OK [COPYUID 8 1 1] X-MOVE Completed"),
              std::string::npos);
    c->Command("a9 LOGOUT");
}

// Two sessions storing flags on one inbox while local delivery adds
// messages the way it does (a reserved name, the file written beside it
// and moved over it, then the change marker): no message and no flag is
// lost.
TEST_F(IMAPMailboxTest, StoresAndDeliveriesLoseNothing) {
    std::vector<std::string> index;
    for (int i = 1; i <= 10; ++i)
        index.push_back("m" + std::to_string(i) + "," + std::to_string(i) + ",2");
    const std::string inbox = Fill("inbox", index, 10, 5);
    const std::string source = inbox + "../source.eml";
    WriteRaw(source, kMessage);
    auto a = LoggedIn();
    auto b = LoggedIn();
    ASSERT_NE(a->Command("a1 SELECT INBOX").find("a1 OK"), std::string::npos);
    ASSERT_NE(b->Command("b1 SELECT INBOX").find("b1 OK"), std::string::npos);
    constexpr int kDeliveries = 40;
    std::thread delivery([&] {
        for (int i = 0; i < kDeliveries; ++i) {
            std::string name;
            GetIMAPMessageFileName(inbox, false, 0, name, false);
            EXPECT_TRUE(CopyMessageIMAPForm(name, source));
            TouchFlagsExtFile(inbox);
            // Spread the deliveries over the sessions' stores.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    // a flags the odd UIDs, b answers the even ones, one message at a time.
    const auto stores = [](IMAPTestClient& c, const std::string& tag, int first, const char* flag) {
        for (int round = 0; round < 4; ++round)
            for (int uid = first; uid <= 10; uid += 2)
                EXPECT_NE(
                    c.Command(tag + " UID STORE " + std::to_string(uid) + " +FLAGS (" + flag + ")")
                        .find(tag + " OK"),
                    std::string::npos);
    };
    std::thread sessionB([&] { stores(*b, "b2", 2, "\\Answered"); });
    stores(*a, "a2", 1, "\\Flagged");
    sessionB.join();
    delivery.join();
    a->Command("a9 LOGOUT");
    b->Command("b9 LOGOUT");
    EXPECT_TRUE(site_->Server().WaitIdle());

    TUserSetting joe;
    ASSERT_TRUE(FindAccount(testing::kIMAPJoe, joe));
    TMailboxInfo info;
    TIMAPConnection session;
    session.Account = joe;
    session.LoginAddress = testing::kIMAPJoe;
    ASSERT_TRUE(ResolveMailbox(session, "INBOX", info));
    TMessageStoreObject store;
    ASSERT_TRUE(store.Open(info, false, nullptr, nullptr, false));
    ASSERT_EQ(store.Count(), 10 + kDeliveries);
    for (std::int32_t n = 1; n <= 10; ++n) {
        const std::uint32_t want = kFlagSeen | (n % 2 ? kFlagFlagged : kFlagAnswered);
        EXPECT_EQ(store.FindItemByUID(n)->Flags, want) << "UID " << n;
    }
    std::set<std::uint32_t> uids;
    for (const auto& item : store.Items) uids.insert(item->UID);
    EXPECT_EQ(uids.size(), static_cast<std::size_t>(10 + kDeliveries));
    store.CloseFolder(info, false, nullptr, false, true);
}

// The start of a python3 script with two imaplib sessions, a and b, on
// joe's INBOX.
const std::string kTwoSessions = R"(
import imaplib, sys
port = int(sys.argv[1])
a = imaplib.IMAP4('127.0.0.1', port)
b = imaplib.IMAP4('127.0.0.1', port)
for m in (a, b):
    m.login('joe@example.com', 'Secret1')
    m.select('INBOX')
)";

// Script helpers for session b: Said prints a command's status and data
// (its untagged Key lines when given), then the EXPUNGE and EXISTS lines b
// heard with it.
const std::string kHeard = R"(
def heard(what):
    got = {k: [x.decode() for x in v if x] for k, v in b.untagged_responses.items()
           if k in ('EXPUNGE', 'EXISTS')}
    b.untagged_responses.clear()
    print(what, sorted(got.items()))
def said(what, reply, key=None):
    typ, data = reply
    if key:
        data = b.untagged_responses.pop(key, [])
    print(what, typ, [x.decode() for x in data if x])
    heard('after ' + what)
)";

// Two imaplib sessions on one folder: flags stored by one reach the other
// as FETCH lines, and a UID EXPUNGE by one leaves the other's \Deleted
// messages alone.
TEST_F(IMAPMailboxTest, TwoImaplibSessionsOnOneFolder) {
    Fill("inbox", {"m1,1,0", "m2,2,0", "m3,3,0", "m4,4,0", "m5,5,0"}, 5, 5);
    const std::vector<std::string> lines = Python(kTwoSessions + R"(
a.uid('STORE', '1,2', '+FLAGS.SILENT', r'(\Deleted)')
typ, data = b.uid('STORE', '4', '+FLAGS.SILENT', r'(\Deleted \Seen)')
print('b sees', sorted(x.decode() for x in data if x))
a.noop()
print('a sees', sorted(x.decode() for x in a.untagged_responses.pop('FETCH', [])))
typ, data = a.uid('EXPUNGE', '1:3')
print('a expunge', typ, [x.decode() for x in a.untagged_responses.pop('EXPUNGE', [])])
b.noop()
print('b expunged', [x.decode() for x in b.untagged_responses.pop('EXPUNGE', [])])
for m in (a, b):
    m.logout()
)");
    const std::vector<std::string> expected = {
        "b sees ['1 (FLAGS (\\\\Deleted))', '2 (FLAGS (\\\\Deleted))']",
        "a sees ['4 (FLAGS (\\\\Seen \\\\Deleted))']",
        "a expunge OK ['1', '1']",
        "b expunged ['1', '1']",
    };
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(ReadRaw(Folder("inbox") + "imapindex.dat"), "m3,3,0\r\nm4,4,34\r\nm5,5,0\r\n");
}

// One session deletes and expunges a message while another works on the
// folder by sequence numbers: its FETCH, STORE and SEARCH hear of no
// EXPUNGE and keep the numbers it knows (its STORE 3 reaches UID 3), its
// NOOP then gets the EXPUNGE and EXISTS lines, and nothing expunged comes
// back into the folder.
TEST_F(IMAPMailboxTest, ExpungeHeldBackDuringSequenceCommands) {
    InstallIMAPFetchCommand();
    InstallIMAPSearchCommands();
    Fill("inbox", {"m1,1,0", "m2,2,0", "m3,3,0"}, 3, 3);
    const std::vector<std::string> lines = Python(kTwoSessions + kHeard + R"(
a.store('2', '+FLAGS.SILENT', r'(\Deleted)')
typ, data = a.expunge()
print('a expunged', typ, [x.decode() for x in data if x])
b.untagged_responses.clear()
said('fetch', b.fetch('1:*', '(UID)'))
said('store', b.store('3', '+FLAGS', r'(\Flagged)'))
said('search', b.search(None, 'ALL'))
b.noop()
heard('after noop')
typ, data = b.fetch('1:*', '(UID FLAGS)')
print('now', [x.decode() for x in data if x])
for m in (a, b):
    m.logout()
)");
    const std::vector<std::string> expected = {
        "a expunged OK ['2']",
        "fetch OK ['1 (UID 1)', '2 (UID 2)', '3 (UID 3)']",
        "after fetch []",
        "store OK ['3 (FLAGS (\\\\Flagged))']",
        "after store []",
        "search OK ['1 2 3']",
        "after search []",
        "after noop [('EXISTS', ['2']), ('EXPUNGE', ['2'])]",
        "now ['1 (UID 1 FLAGS ())', '2 (UID 3 FLAGS (\\\\Flagged))']",
    };
    EXPECT_EQ(lines, expected);
    const std::string index = ReadRaw(Folder("inbox") + "imapindex.dat");
    EXPECT_EQ(index.find("m2,"), std::string::npos) << index;
}

// Another session expunges while this one copies, moves and sorts by
// sequence numbers: each command acts on the numbering this session last
// saw (its COPY 3 copies UID 3, not UID 4). COPY and X-MOVE then report the
// EXPUNGE lines before their tagged reply; SORT and THREAD answer in the
// old numbers and leave the EXPUNGE lines to the next command.
TEST_F(IMAPMailboxTest, ExpungeNotRenumberingUnderCopyMoveSort) {
    InstallIMAPFetchCommand();
    InstallIMAPSearchCommands();
    Fill("inbox", {"m1,1,0", "m2,2,0", "m3,3,0", "m4,4,0", "m5,5,0", "m6,6,0"}, 6, 6);
    Fill("Archive", {}, 0, 9);
    const std::vector<std::string> lines = Python(kTwoSessions + kHeard + R"(
imaplib.Commands['X-MOVE'] = ('SELECTED',)
def expunge_in_a(seq):
    a.store(seq, '+FLAGS.SILENT', r'(\Deleted)')
    a.expunge()
    b.untagged_responses.clear()
b.noop()
expunge_in_a('2')
said('copy', b.copy('3', 'Archive'))
expunge_in_a('1')
said('sort', b._simple_command('SORT', '(ARRIVAL)', 'UTF-8', 'ALL'), 'SORT')
said('thread', b._simple_command('THREAD', 'ORDEREDSUBJECT', 'UTF-8', '2'), 'THREAD')
b.noop()
heard('after noop')
expunge_in_a('1')
said('move', b._simple_command('X-MOVE', '2', 'Archive'))
typ, data = b.fetch('1:*', '(UID)')
print('now', [x.decode() for x in data if x])
b.select('Archive')
typ, data = b.fetch('1:*', '(UID)')
print('archive', [x.decode() for x in data if x])
for m in (a, b):
    m.logout()
)");
    const std::vector<std::string> expected = {
        "copy OK ['[COPYUID 9 3 1] COPY Completed']",
        "after copy [('EXISTS', ['5']), ('EXPUNGE', ['2'])]",
        "sort OK ['1 2 3 4 5']",
        "after sort []",
        "thread OK ['(2)']",
        "after thread []",
        "after noop [('EXISTS', ['4']), ('EXPUNGE', ['1'])]",
        "move OK ['[COPYUID 9 4 2] X-MOVE Completed']",
        "after move [('EXISTS', ['2']), ('EXPUNGE', ['1', '1'])]",
        "now ['1 (UID 5)', '2 (UID 6)']",
        "archive ['1 (UID 1)', '2 (UID 2)']",
    };
    EXPECT_EQ(lines, expected);
}

}  // namespace
}  // namespace corvane
