// The contact calls and the item calls through the dispatcher with real
// logins against SQLite and the MariaDB test server: contacts with their
// locations and phones, the rights of another owner's group, items reached
// only through the entry's group, the certificate, the address-book test
// over the local pipe (and refused over the network), item attributes and
// attachments.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/MailServerRecord.h"
#include "groupware/database/ChangeNotifications.h"
#include "groupware/database/GWConfig.h"
#include "groupware/session/GWSessions.h"
#include "groupware/testing/GroupwareCallSite.h"
#include "mail/antispam/SenderLists.h"
#include "net/pipe/PipeUnit.h"
#include "net/service/ServiceTable.h"
#include "platform/mime/HtmlText.h"
#include "testsupport/TempDir.h"
#include "testsupport/UdpReceiver.h"
#include "testsupport/Waiting.h"

namespace corvane {
namespace {

constexpr std::uint32_t kRead = 0x80000060u;        // list and read
constexpr std::uint32_t kReadWrite = 0x8000007Au;   // also add, delete, modify
constexpr std::uint32_t kReadManage = 0x80000064u;  // read and private items

class GWContactsTest : public testing::GroupwareCallTest {
  protected:
    // Joe's session and his own group's entry.
    void OpenJoe() {
        joe_ = Login("joe");
        ASSERT_FALSE(joe_.empty());
        all_ = Call("opengroup", joe_, "*");
        ASSERT_FALSE(all_.empty());
    }
    void AddContact(const std::string& id, const std::string& group, const std::string& owner,
                    const std::string& share, const std::string& surname) {
        Exec(
            "INSERT INTO ContactItem (ITM_ID, ITMGRP_ID, ITMOWN_ID, ItmClass, ItmShareType, "
            "ItmSurname, Itm_EditCounter) VALUES (" +
            Literal(id) + ", " + Literal(group) + ", " + Literal(owner) + ", 'C', " +
            Literal(share) + ", " + Literal(surname) + ", 0)");
    }
    void AddLocation(const std::string& id, const std::string& item, const std::string& email) {
        Exec("INSERT INTO ContactLocation (LCT_ID, LCTITM_ID, LctType, LctEmail1) VALUES (" +
             Literal(id) + ", " + Literal(item) + ", 'H', " + Literal(email) + ")");
    }
    std::string Rows(const std::string& sql) const { return store_->Rows(sql); }
    // The data lines of a result text (header dropped).
    static std::vector<std::string> DataLines(const std::string& text) {
        std::vector<std::string> lines;
        std::size_t pos = text.find("\r\n");
        while (pos != std::string::npos && pos + 2 < text.size()) {
            const std::size_t end = text.find("\r\n", pos + 2);
            lines.push_back(text.substr(pos + 2, end - pos - 2));
            pos = end;
        }
        return lines;
    }
    static std::string Header(const std::string& text) { return text.substr(0, text.find("\r\n")); }
    std::string joe_, all_;
};

TEST_P(GWContactsTest, ContactLocationsAndPhonesAreWrittenReadAndDeleted) {
    OpenJoe();
    const std::string id = Call("addcontactinfo", all_, "ItmSurname=Smith&ItmFirstName=Ann", "");
    ASSERT_EQ(id.size(), 12u) << LastError(joe_);
    EXPECT_EQ(Rows("SELECT ITMGRP_ID, ITMOWN_ID, Itm_EditCounter FROM ContactItem"),
              joeGroup_ + "|" + joeOwner_ + "|0\n");
    // An id with more after ';' updates the part before it.
    EXPECT_EQ(Call("addcontactinfo", all_, "ItmCompany=ACME%20Ltd", id + ";rest"), id);
    EXPECT_EQ(Rows("SELECT ItmCompany, Itm_EditCounter FROM ContactItem"), "ACME Ltd|1\n");
    // The finishing call writes nothing and hands the id back.
    EXPECT_EQ(Call("addcontactinfo", all_, "", id), id);
    EXPECT_EQ(Call("addcontactinfo", all_, "", ""), "");

    const std::string info = Call("getcontactinfo", all_, id);
    EXPECT_NE(Header(info).find("ItmShareType&"), std::string::npos) << info;
    EXPECT_NE(Header(info).find("ITMOWN_ID&"), std::string::npos) << info;
    ASSERT_EQ(DataLines(info).size(), 1u);
    EXPECT_NE(DataLines(info)[0].find("ACME%20Ltd&"), std::string::npos);

    const std::string home = Call("addcontactlocation", all_, id, "LctType=H&LctCity=Bonn", "");
    const std::string work = Call("addcontactlocation", all_, id, "LctType=B&LctCity=Köln", "");
    ASSERT_FALSE(home.empty());
    ASSERT_FALSE(work.empty());
    EXPECT_EQ(Call("addcontactlocation", all_, id, "LctCity=Berlin", home), home) << "an update";
    const std::string phone =
        Call("addcontactlocationphone", all_, home, "PhnNumber=1&PhnType=A", "");
    ASSERT_FALSE(phone.empty());
    ASSERT_FALSE(Call("addcontactlocationphone", all_, work, "PhnNumber=2&PhnType=D", "").empty());
    EXPECT_EQ(Call("addcontactlocationphone", all_, home, "PhnNumber=9", phone), phone);
    EXPECT_EQ(Call("addcontactlocationphone", all_, work, "PhnNumber=8", phone), "")
        << "a phone is updated only through its own location";
    EXPECT_EQ(Rows("SELECT PhnNumber FROM ContactPhone WHERE PHN_ID=" + Literal(phone)), "9\n");
    EXPECT_EQ(Call("addcontactlocationphone", all_, "nosuchlocation", "PhnNumber=3", ""), "");
    EXPECT_EQ(LastError(joe_), 3);

    EXPECT_EQ(DataLines(Call("getcontactlocations", all_, id, "")).size(), 2u);
    EXPECT_EQ(DataLines(Call("getcontactlocations", all_, id, "LctCity='Berlin'")).size(), 1u);
    EXPECT_EQ(DataLines(Call("getcontactlocationphones", all_, home)).size(), 1u);
    EXPECT_EQ(Call("getcontactcount", all_, ""), "1");
    EXPECT_EQ(Call("getcontactdetailcount", all_, "", ""), "2") << "one row per location";
    EXPECT_EQ(Call("getcontactdetailexcount", all_, "", ""), "2");
    EXPECT_EQ(DataLines(Call("getcontactdetailexlist", all_, "", "", "")).size(), 2u);
    EXPECT_EQ(
        DataLines(Call("getcontactlist", all_, "ItmSurname='Smith'", "ItmCompany", "")).size(), 1u);
    EXPECT_EQ(DataLines(Call("getcontactlist", all_, "ItmSurname='Jones'", "", "")).size(), 0u);
    EXPECT_EQ(DataLines(Call("getcontactlastmodified", all_, "")).size(), 1u);
    EXPECT_EQ(Header(Call("geteventlastmodified", all_, "")), "EVN_ID&Evn_Modified&");

    // One location with its phones, then all of them.
    EXPECT_EQ(Call("deletecontactlocationphones", all_, home, phone), "1");
    EXPECT_EQ(store_->Count("ContactPhone"), 1);
    EXPECT_EQ(Call("deletecontactlocations", all_, id, home), "1");
    EXPECT_EQ(Rows("SELECT LCT_ID FROM ContactLocation"), work + "\n");
    EXPECT_EQ(Call("deletecontactlocations", all_, id, ""), "1");
    EXPECT_EQ(store_->Count("ContactLocation") + store_->Count("ContactPhone"), 0);
    EXPECT_EQ(Call("deletecontactlocations", all_, "", ""), "0");
    EXPECT_EQ(LastError(joe_), 5);

    // KeepDetails deletes only the contact row.
    ASSERT_FALSE(Call("addcontactlocation", all_, id, "LctType=H", "").empty());
    EXPECT_EQ(Call("setcontactcertificate", all_, id, "CERT"), "1");
    EXPECT_EQ(Call("deletecontact", all_, id, "1", ""), "1");
    EXPECT_EQ(store_->Count("ContactItem"), 0);
    EXPECT_EQ(store_->Count("ContactLocation"), 1);
    EXPECT_EQ(store_->Count("ItemAttr"), 1);
    EXPECT_EQ(Call("deletecontact", all_, id, "0", ""), "0") << "gone already";
}

TEST_P(GWContactsTest, DeleteContactTakesItsDetailsAlong) {
    OpenJoe();
    const std::string id = Call("addcontactinfo", all_, "ItmSurname=Smith", "");
    const std::string loc = Call("addcontactlocation", all_, id, "LctType=H", "");
    ASSERT_FALSE(Call("addcontactlocationphone", all_, loc, "PhnNumber=1", "").empty());
    ASSERT_EQ(Call("setcontactcertificate", all_, id, "CERT"), "1");
    EXPECT_EQ(Call("deletecontact", all_, id, "0", ""), "1");
    EXPECT_EQ(store_->Count("ContactItem") + store_->Count("ContactLocation") +
                  store_->Count("ContactPhone") + store_->Count("ItemAttr") +
                  store_->Count("ItemAttrData"),
              0);
}

TEST_P(GWContactsTest, ContactChangesAreAnnounced) {
    testing::UdpReceiver sink;
    TMailServer& server = MailServer();
    server.C_System_Adv_Notification_Active = 1;
    server.C_System_Adv_Notification_Host = "127.0.0.1:" + std::to_string(sink.Port());
    server.C_PushServer_Active = 0;
    ReleaseNotificationListeners();
    OpenJoe();
    // The row alone is not announced; the finishing call of a save is.
    const std::string id = Call("addcontactinfo", all_, "ItmSurname=Smith", "");
    ASSERT_FALSE(id.empty());
    EXPECT_EQ(Call("addcontactinfo", all_, "", id), id);
    const std::string card = Call("addvcard", all_,
                                  "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Doe;Jo;;;\r\n"
                                  "END:VCARD\r\n",
                                  "", ";NOTIF=hello");
    ASSERT_FALSE(card.empty());
    EXPECT_EQ(Call("deletecontact", all_, id, "0", "bye"), "1");
    const std::string prefix = "GroupWare;joe@example.com;";
    for (const std::string& line :
         {"add;item;" + id + ";;;\r\n", "add;item;" + card + ";;;hello\r\n",
          "delete;item;" + id + ";;;bye\r\n"})
        EXPECT_EQ(sink.Receive(10000), prefix + line);
    EXPECT_EQ(sink.Receive(300), "");
    // Switched off, nothing goes out.
    server.C_System_Adv_Notification_Active = 0;
    EXPECT_EQ(Call("addcontactinfo", all_, "", card), card);
    EXPECT_EQ(sink.Receive(300), "");
    server.C_System_Adv_Notification_Host = "";
    ReleaseNotificationListeners();
}

TEST_P(GWContactsTest, CertificateIsSetReadAndRemoved) {
    OpenJoe();
    const std::string id = Call("addcontactinfo", all_, "ItmSurname=Smith", "");
    const std::string cert(700, 'c');  // more than one data chunk
    EXPECT_EQ(Call("setcontactcertificate", all_, id, cert + "%&=;"), "1");
    EXPECT_EQ(Call("getcontactcertificate", all_, id), cert + "%&=;");
    EXPECT_EQ(Call("setcontactcertificate", all_, id, "second"), "1");
    EXPECT_EQ(Call("getcontactcertificate", all_, id), "second");
    EXPECT_EQ(store_->Count("ItemAttr"), 1);
    EXPECT_EQ(Call("setcontactcertificate", all_, id, ""), "1");
    EXPECT_EQ(store_->Count("ItemAttr"), 0);
    EXPECT_EQ(Call("getcontactcertificate", all_, id), "");
    EXPECT_EQ(Call("getcontactcertificate", all_, ""), "");
    EXPECT_EQ(LastError(joe_), 5);
}

// Another owner's contacts through an entry on her group: each call needs
// its right, and private contacts need the manage bit.
TEST_P(GWContactsTest, AnotherOwnersContactsNeedTheirRights) {
    AddContact("pub", annGroup_, annOwner_, "U", "Public");
    AddContact("priv", annGroup_, annOwner_, "P", "Private");
    AddLocation("loc", "pub", "x@example.net");
    struct Case {
        const char* Name;
        std::uint32_t Right;
        bool ReadsPrivate;
        bool Writes;
    };
    const Case cases[] = {
        {"read", kRead, false, false},
        {"read and write", kReadWrite, false, true},
        {"read and manage", kReadManage, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Exec("DELETE FROM FolderRights");
        AddRight(annGroup_, "", "joe@example.com", c.Right);
        const std::string joe = Login("joe");
        const std::string ann = Call("opengroup", joe, annGroup_);
        ASSERT_FALSE(ann.empty());
        EXPECT_EQ(DataLines(Call("getcontactinfo", ann, "pub")).size(), 1u);
        EXPECT_EQ(LastError(joe), c.ReadsPrivate ? 4 : 3);
        EXPECT_EQ(DataLines(Call("getcontactinfo", ann, "priv")).size(), c.ReadsPrivate ? 1u : 0u);
        if (!c.ReadsPrivate) {
            EXPECT_EQ(LastError(joe), 3);
        }
        EXPECT_EQ(DataLines(Call("getcontactlocations", ann, "pub", "")).size(), 1u);
        EXPECT_EQ(Call("getcontactcount", ann, ""), c.ReadsPrivate ? "2" : "1");
        EXPECT_EQ(Call("addcontactinfo", ann, "ItmCompany=Joe", "pub") == "pub", c.Writes);
        EXPECT_EQ(Call("addcontactlocationphone", ann, "loc", "PhnNumber=5", "").empty(),
                  !c.Writes);
        if (!c.Writes) {
            EXPECT_EQ(LastError(joe), 3);
        }
        EXPECT_EQ(Call("deletecontactlocations", ann, "pub", "loc") == "1", c.Writes);
        Exec("DELETE FROM ContactPhone");
        Exec("DELETE FROM ContactLocation");
        AddLocation("loc", "pub", "x@example.net");
        Call("logout", joe);
    }
    EXPECT_EQ(store_->Count("ContactItem"), 2) << "nothing deleted a contact";
}

// An item id of another group reaches nothing through one's own entry,
// and a location is judged by its own contact, not by what the entry last
// looked at.
TEST_P(GWContactsTest, ItemsOfAnotherGroupAreNotReachedByTheirIds) {
    AddContact("annc", annGroup_, annOwner_, "U", "Ann's");
    AddLocation("annloc", "annc", "friend@example.net");
    OpenJoe();
    const std::string mine = Call("addcontactinfo", all_, "ItmSurname=Mine", "");
    const std::string myLoc = Call("addcontactlocation", all_, mine, "LctType=H", "");
    ASSERT_FALSE(Call("addcontactlocationphone", all_, myLoc, "PhnNumber=1", "").empty());
    const std::string before = Rows("SELECT * FROM ContactItem WHERE ITM_ID='annc'") +
                               Rows("SELECT * FROM ContactLocation WHERE LCT_ID='annloc'");
    EXPECT_EQ(Call("getcontactinfo", all_, "annc"), "");
    EXPECT_EQ(Call("getcontactlocations", all_, "annc", ""), "");
    EXPECT_EQ(Call("getcontactlocationphones", all_, "annloc"), "");
    EXPECT_EQ(Call("addcontactinfo", all_, "ItmSurname=Stolen", "annc"), "");
    EXPECT_EQ(Call("addcontactlocation", all_, "annc", "LctCity=X", ""), "");
    EXPECT_EQ(Call("addcontactlocation", all_, mine, "LctCity=X", "annloc"), "")
        << "another contact's location is not updated through mine";
    EXPECT_EQ(Call("addcontactlocationphone", all_, "annloc", "PhnNumber=666", ""), "");
    EXPECT_EQ(Call("deletecontactlocationphones", all_, "annloc", ""), "0");
    EXPECT_EQ(Call("deletecontactlocations", all_, mine, "annloc"), "0");
    EXPECT_EQ(Call("deletecontact", all_, "annc", "0", ""), "0");
    EXPECT_EQ(Call("setcontactcertificate", all_, "annc", "x"), "0");
    EXPECT_EQ(Call("additemattribute", all_, "annc", "v", "AtrType=x"), "");
    EXPECT_EQ(Call("addattachment", all_, "annc", "AttName=a.txt", "data"), "");
    EXPECT_EQ(Rows("SELECT * FROM ContactItem WHERE ITM_ID='annc'") +
                  Rows("SELECT * FROM ContactLocation WHERE LCT_ID='annloc'"),
              before);
    EXPECT_EQ(store_->Count("ContactPhone"), 1);
    EXPECT_EQ(store_->Count("ItemAttr"), 0);
}

TEST_P(GWContactsTest, ReadOnlyAndUnknownSessionsWriteNothing) {
    AddContact("annc", annGroup_, annOwner_, "U", "Ann's");
    const std::string anon = Login("anyone");
    const std::string entry = anon.empty() ? std::string() : Call("opengroup", anon, "*");
    if (!entry.empty()) {
        EXPECT_EQ(Call("addcontactinfo", entry, "ItmSurname=X", ""), "");
        EXPECT_EQ(LastError(anon), 2);
        EXPECT_EQ(Call("addattachment", entry, "annc", "AttName=a.txt", "x"), "");
        EXPECT_EQ(LastError(anon), 2);
    }
    const std::string nobody = "0123456789abcdef0123456789abcdef";
    EXPECT_EQ(Call("addcontactinfo", nobody, "ItmSurname=X", ""), "");
    EXPECT_EQ(Call("getcontactcount", nobody, ""), "0");
    EXPECT_EQ(Call("deletecontact", nobody, "annc", "0", ""), "0");
    EXPECT_EQ(Call("convertversit", nobody, "BEGIN:VCARD\r\nEND:VCARD\r\n", "xml"), "");
    EXPECT_EQ(store_->Count("ContactItem"), 1);
}

TEST_P(GWContactsTest, CallerConditionsAndColumnsAreChecked) {
    OpenJoe();
    ASSERT_FALSE(Call("addcontactinfo", all_, "ItmSurname=Smith", "").empty());
    AddContact("annc", annGroup_, annOwner_, "U", "Ann's");
    // A condition that is no plain column test is dropped, so it cannot
    // widen the query to other groups.
    for (const char* condition : {"1=1) OR (1=1", "ItmSurname='x' UNION SELECT * FROM EventOwner",
                                  "ItmSurname=Smith; DROP TABLE ContactItem"}) {
        SCOPED_TRACE(condition);
        EXPECT_EQ(DataLines(Call("getcontactlist", all_, condition, "", "")).size(), 1u);
        EXPECT_EQ(Call("getcontactcount", all_, condition), "1");
    }
    EXPECT_EQ(Header(Call("getcontactlist", all_, "", "ItmSurname FROM EventOwner --", "")),
              Header(Call("getcontactlist", all_, "", "", "")));
    EXPECT_EQ(DataLines(Call("getcontactlist", all_, "", "", "limit=1;position=1")).size(), 0u);
    EXPECT_EQ(store_->Count("ContactItem"), 2);
}

TEST_P(GWContactsTest, AddressBookTestOnlyForLocalCallers) {
    AddContact("c1", joeGroup_, joeOwner_, "U", "Friend");
    AddLocation("l1", "c1", "Friend@Example.NET");
    struct Case {
        const char* Owner;
        const char* Email;
        const char* OwnerOnly;
        const char* Reply;
    };
    const Case cases[] = {
        {"joe@example.com", "friend@example.net", "1", "1"},
        {"JOE@example.com", "FRIEND@EXAMPLE.NET", "1", "1"},
        {"ann@example.com", "friend@example.net", "1", "0"},
        {"ann@example.com", "friend@example.net", "2", "1"},  // only "1" means the owner's
        {"", "friend@example.net", "0", "1"},
        {"", "stranger@example.net", "0", "0"},
        {"", "' OR '1'='1", "0", "0"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Call("isaddressbookemail", c.Owner, c.Email, c.OwnerOnly), c.Reply)
            << c.Owner << " " << c.Email;
    // Over the network the call has no session to judge it by.
    TCalendarConnection peer{"", "192.0.2.7"};
    std::string reply;
    DispatchGroupWareCall(
        testing::GroupwareRequest("isaddressbookemail", "", "friend@example.net", "0"), reply,
        &peer);
    EXPECT_EQ(reply, "0");

    // The anti-spam check asks the groupware service over its pipe.
    testing::TempDir dir;
    PipeFolderHook().Set([folder = dir.Folder()] { return folder; });
    ResetPipePath();
    PipeTextProcedure(kPipeCalendarCall)->Set([](std::string_view request, std::string& out) {
        DispatchGroupWareCall(request, out, nullptr);
    });
    ASSERT_TRUE(StartPipeServer(GetServiceName(stCalendar, false, false)) &&
                testing::Eventually([] { return PipeServerListening(); }));
    EXPECT_TRUE(IsAddressBookSender("joe@example.com", "friend@example.net", true));
    EXPECT_FALSE(IsAddressBookSender("ann@example.com", "friend@example.net", true));
    EXPECT_TRUE(IsAddressBookSender("", "friend@example.net", false));
    EXPECT_FALSE(IsAddressBookSender("", "stranger@example.net", false));
    StopPipeServer();
    PipeTextProcedure(kPipeCalendarCall)->Reset();
    PipeFolderHook().Reset();
    ResetPipePath();
}

TEST_P(GWContactsTest, ItemAttributesNeedTheItemAndTheRight) {
    OpenJoe();
    const std::string id = Call("addcontactinfo", all_, "ItmSurname=Smith", "");
    const std::string atr = Call("additemattribute", all_, id, "v a%l&ue",
                                 "AtrType=x&AtrParam=" + URLEncode("X-FOO;1"));
    ASSERT_FALSE(atr.empty()) << LastError(joe_);
    const std::string rows = Call("getitemattributes", all_, id, "", "1");
    ASSERT_EQ(DataLines(rows).size(), 1u) << rows;
    EXPECT_EQ(DataLines(rows)[0], atr + "&" + id + "&x&X-FOO%3B1&");
    const std::string data = Call("getitemattributes", all_, id, "AtrType='x'", "0");
    EXPECT_NE(data.find("&" + URLEncode("v a%l&ue") + "&"), std::string::npos) << data;
    EXPECT_EQ(DataLines(Call("getitemattributes", all_, id, "AtrType='note'", "1")).size(), 0u);
    EXPECT_EQ(Call("getitemattributes", all_, "", "", "1"), "");
    EXPECT_EQ(LastError(joe_), 5);
    EXPECT_EQ(Call("deleteitemattribute", all_, id, atr, "x"), "1");
    EXPECT_EQ(store_->Count("ItemAttr") + store_->Count("ItemAttrData"), 0);

    // Events carry attributes too; another group's items do not.
    AddEvent("joeevent", joeGroup_, joeOwner_, "", "U");
    AddEvent("annevent", annGroup_, annOwner_, "", "U");
    EXPECT_FALSE(Call("additemattribute", all_, "joeevent", "tz", "AtrType=tz").empty());
    EXPECT_EQ(Call("additemattribute", all_, "annevent", "tz", "AtrType=tz"), "");
    EXPECT_EQ(Call("getitemattributes", all_, "annevent", "", "1"), "");
    EXPECT_EQ(Call("deleteitemattribute", all_, "annevent", "", ""), "0");
    EXPECT_EQ(store_->Count("ItemAttr"), 1);

    // Without the right, code 3 even before the id is looked at.
    AddRight(annGroup_, "", "joe@example.com", kRead);
    const std::string ann = Call("opengroup", joe_, annGroup_);
    ASSERT_FALSE(ann.empty());
    EXPECT_EQ(Call("deleteitemattribute", ann, "", "", ""), "0");
    EXPECT_EQ(LastError(joe_), 3);
}

TEST_P(GWContactsTest, AttachmentsOfAnItem) {
    OpenJoe();
    const std::string id = Call("addcontactinfo", all_, "ItmSurname=Smith", "");
    EXPECT_EQ(Call("addattachment", all_, "", "AttName=a.txt", "x"), "");
    EXPECT_EQ(LastError(joe_), 5);
    const std::string name =
        Call("addattachment", all_, id, "AttName=a.txt&AttType=text%2Fplain", "hello");
    ASSERT_EQ(name, "a.txt") << LastError(joe_);
    EXPECT_EQ(Call("addattachment", all_, id, "AttName=..%2Fescape.txt", "x"), "");
    EXPECT_EQ(DataLines(Call("getattachmentlist", all_, id, "")).size(), 1u);
    EXPECT_EQ(Call("getattachment", all_, id, "a.txt"), "hello");

    // The local caller gets the file's path, a network caller its WebDAV
    // link; the code stays 5 either way.
    const std::string path = Call("getattachmentpath", all_, id, "a.txt", "");
    EXPECT_EQ(path.substr(path.size() - 6), "/a.txt") << path;
    EXPECT_EQ(path.find("http"), std::string::npos);
    EXPECT_EQ(LastError(joe_), 5);
    TCalendarConnection peer{"", "192.0.2.7"};
    std::string remote;
    DispatchGroupWareCall(testing::GroupwareRequest("getattachmentpath", all_, id, "a.txt", ""),
                          remote, &peer);
    EXPECT_EQ(remote, Call("getattachmentpath", all_, id, "a.txt", "URL"));
    EXPECT_NE(remote.find("/webdav/attachments/"), std::string::npos) << remote;

    EXPECT_EQ(Call("deleteattachments", all_, id, "a.txt"), "1");
    EXPECT_EQ(Call("getattachment", all_, id, "a.txt"), "");
    EXPECT_EQ(Call("convertversit", joe_, "", "xml").empty(), true);
}

INSTANTIATE_TEST_SUITE_P(Engines, GWContactsTest, testing::GroupwareEngines(),
                         testing::GroupwareEngineName);

}  // namespace
}  // namespace corvane
