// The fixture of the list-server tests: the mailing-list fixture
// (mail/testing/ListTestFixture.h) with the users alice and owner, the list
// list@example.com (members alice@example.com and dave@remote.test;5;a=1),
// a list server server@example.com (owner owner@example.com, every right,
// serving the lists of its domain), the answers handed to delivery
// recorded, and python3's email package as the reader of an answer.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "mail/delivery/StoredMessage.h"
#include "mail/lists/ListServer.h"
#include "mail/queue/DeliverySeams.h"
#include "mail/testing/ListTestFixture.h"
#include "platform/mime/HeaderFields.h"
#include "platform/os/FileFolderUtils.h"
#include "platform/os/WholeFile.h"
#include "platform/text/StringUnit.h"
#include "store/AccountSave.h"
#include "testsupport/PythonPeer.h"
#include "testsupport/TempDir.h"
#include "testsupport/TextPattern.h"

namespace corvane::testing {

// Prints what a mail reader sees of a list-server answer: the header
// fields and every body line.
inline const char* kReplyScript = R"PY(
import sys, email
from email import policy
for name in sys.argv[1:]:
    m = email.message_from_bytes(open(name, 'rb').read(), policy=policy.default)
    print('next=')
    print('from=' + str(m['From']))
    print('to=' + str(m['To']))
    print('subject=' + str(m['Subject']))
    print('type=' + m.get_content_type() + ';' + str(m.get_content_charset()))
    body = m.get_content()
    for line in body.split('\r\n') if '\r\n' in body else body.split('\n'):
        print('body=' + line)
)PY";

// One answer handed to delivery.
struct TReport {
    std::string MailFrom;
    std::string Recipients;
    std::string Text;  // the file as stored (dot-stuffed)
};

// What python3's email package reads from an answer.
struct TParsed {
    std::string From, To, Subject, Type;
    std::vector<std::string> Body;  // without the last empty line
};

class ListServerTest : public ListTestBase {
  protected:
    void SetUp() override {
        ListTestBase::SetUp();
        DeliverMessageFileHook().Set([this](TSMTPConnection& c, std::string_view to,
                                            bool deleteAfter, bool, bool) {
            TReport report{c.MailFrom.str(), std::string(to), LoadFileToString(c.FileName.view())};
            std::lock_guard<std::mutex> guard(reportsMutex_);
            reports_.push_back(std::move(report));
            if (deleteAfter) RemoveFile(c.FileName.view());
            return true;
        });
        AddUser("alice");
        AddUser("owner");
        memberFile_ = inst_.Root() + "list-members.txt";
        list_ = SaveList(MakeList({"alice@example.com", "dave@remote.test;5;a=1"}));
        server_ = MakeAccount(aaListServer, "server");
        server_.NameComment = "List Server";
        TMailingListAccount& s = server_.Variant.List;
        s.ListServer = true;
        s.OwnerAddress = "owner@example.com";
        s.SendAllLists = alDomain;  // every list of the domain
        s.JoinRight = s.LeaveRight = s.ListsRight = s.WhichRight = s.ReviewRight = true;
    }

    // Sends a message with Body (and Subject) from the envelope sender
    // Sender to the list server; From: is FromHeader when given.
    // AuthAs: the SMTP AUTH account of the session.
    void Send(const std::string& body, const std::string& sender,
              const std::string& fromHeader = "", const std::string& authAs = "",
              const std::string& subject = "commands") {
        const std::string text = "From: " + (fromHeader.empty() ? sender : fromHeader) +
                                 "\r\nTo: server@example.com\r\nSubject: " + subject + "\r\n\r\n" +
                                 StuffMessageText(body) + "\r\n";
        TSMTPConnection conn = Incoming(text, sender, "server@example.com");
        if (!authAs.empty()) {
            conn.Authenticated = true;
            conn.SenderIsLocal = true;
            conn.SenderAccountAddress = UpperCase(authAs);
        }
        EXPECT_TRUE(DeliverToListServer(conn, server_, "server@example.com"));
    }
    std::vector<std::string> Members() {
        std::vector<std::string> lines;
        SplitToArray(LoadFileToString(memberFile_), '\n', lines, false);
        if (!lines.empty() && lines.back().empty()) lines.pop_back();
        for (std::string& l : lines)
            if (!l.empty() && l.back() == '\r') l.pop_back();
        return lines;
    }
    void SetMembers(const std::vector<std::string>& members) {
        std::string text;
        for (const std::string& m : members) text += m + "\r\n";
        WriteRaw(memberFile_, text);
    }
    std::string FilterFile(const std::string& user) {
        return inst_.MailFolder() + "example.com/" + user + "/filter.dat";
    }
    TParsed Parse(const TReport& report) { return ParseAll({report}).front(); }
    // Every answer of Reports read by one run of python3, in order.
    std::vector<TParsed> ParseAll(const std::vector<TReport>& reports) {
        std::vector<std::string> files;
        for (const TReport& r : reports) {
            files.push_back(dir_.File("reply" + std::to_string(++parsed_) + ".eml"));
            WriteRaw(files.back(), r.Text);
        }
        int code = -1;
        const std::string out = RunPython(dir_, kReplyScript, files, &code);
        EXPECT_EQ(code, 0) << out;
        std::vector<TParsed> parsed;
        for (const std::string& l : OutputLines(out)) {
            if (l == "next=") parsed.emplace_back();
            if (parsed.empty()) continue;
            TParsed& p = parsed.back();
            if (l.rfind("from=", 0) == 0) p.From = l.substr(5);
            if (l.rfind("to=", 0) == 0) p.To = l.substr(3);
            if (l.rfind("subject=", 0) == 0) p.Subject = l.substr(8);
            if (l.rfind("type=", 0) == 0) p.Type = l.substr(5);
            if (l.rfind("body=", 0) == 0) p.Body.push_back(l.substr(5));
        }
        for (TParsed& p : parsed)
            if (!p.Body.empty() && p.Body.back().empty()) p.Body.pop_back();
        parsed.resize(reports.size());
        return parsed;
    }
    // The id quoted in the subject of a confirmation request.
    static std::string TokenOf(const TReport& report) {
        static const testing::TextPattern re("\\[([0-9a-f]{32})\\]");
        testing::PatternGroups m;
        return re.Finds(report.Text, &m) ? m[1] : std::string();
    }
    // Saves List again under its address.
    void UpdateList(TUserSetting list) {
        ASSERT_TRUE(SaveAccountByAddress("list@example.com", list, "admin"));
    }
    std::string Subject(const TReport& report) {
        return GetHeaderFieldFromText(report.Text, "Subject:");
    }

    TempDir dir_;
    std::string memberFile_;
    TUserSetting list_;
    TUserSetting server_;
    std::vector<TReport> reports_;  // guarded by reportsMutex_ while threads send
    std::mutex reportsMutex_;
    int parsed_ = 0;
};

}  // namespace corvane::testing
