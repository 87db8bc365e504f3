// Share tickets through the dispatcher with real logins against SQLite and
// the MariaDB test server: python3's hashlib, zlib and base64 recompute the
// signature and inflate the ticket (and make tickets of their own with the
// key file), any session opens a ticket with the rights it carries, and
// changed, expired, revoked or garbled tickets fail with last error 2.
// Click-to-call reaches the test daemon that stands for the SIP service.
#include "groupware/calls/GWTickets.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <string>
#include <vector>

#include "core/MailServerRecord.h"
#include "groupware/database/GWConfig.h"
#include "groupware/session/GWSessions.h"
#include "groupware/testing/GroupwareCallSite.h"
#include "platform/codec/Base64.h"
#include "platform/codec/Zlibex.h"
#include "platform/mime/HtmlText.h"
#include "testsupport/ErrorLogTap.h"
#include "testsupport/PythonPeer.h"
#include "testsupport/ServiceDaemons.h"
#include "testsupport/TestFiles.h"

namespace corvane {
namespace {

constexpr std::uint32_t kRead = 0x80000060u;
constexpr std::uint32_t kReadWrite = 0x8000007Au;

// read KEYFILE NAME TICKET: the key's length, whether the signature holds,
//   then the body's items, one "name value" (decoded) each.
// make KEYFILE NAME BODY: a ticket of BODY signed with the key file.
constexpr const char* kTicketPeer = R"(import sys, base64, zlib, hashlib, urllib.parse
mode, keyfile, name, arg = sys.argv[1:5]
k = open(keyfile, 'rb').read()
n = name.encode()
def sha1(b):
    return hashlib.sha1(b).hexdigest().encode()
def sign(body):
    b = body.encode()
    h2 = sha1(k + sha1(b + k + n))
    return hashlib.sha256(h2 + b + n + sha1(k)).hexdigest()
if mode == 'make':
    text = arg + '&key=' + urllib.parse.quote(sign(arg))
    sys.stdout.write(base64.b64encode(zlib.compress(text.encode())).decode())
else:
    text = zlib.decompress(base64.b64decode(arg, validate=True)).decode()
    body, key = text.rsplit('&key=', 1)
    print(len(k), sign(body) == urllib.parse.unquote(key))
    for item in body.split('&'):
        item_name, value = item.split('=', 1)
        print(item_name, urllib.parse.unquote(value))
)";

class GWTicketsTest : public testing::GroupwareCallTest {
  protected:
    void SetUp() override {
        GroupwareCallTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        // The groupware folder (and with it the ticket key) of this
        // installation.
        UpdateCalendarPath();
        joe_ = Login("joe");
        const std::string all = Call("opengroup", joe_, "*");
        ASSERT_FALSE(all.empty());
        ASSERT_FALSE(Call("getfolderlist", all, "").empty());
        AddFolder(joeGroup_, "Events\\Shared files");
        folder_ = Call("openfolder", all, "Events\\Shared files");
        ASSERT_FALSE(folder_.empty());
    }
    static std::string Peer(const std::string& mode, const std::string& arg) {
        int code = -1;
        const std::string out = testing::RunPython(
            kTicketPeer, {mode, TicketKeyFile(), MailServer().C_GW_SuperUser.str(), arg}, &code);
        EXPECT_EQ(code, 0) << out;
        return out;
    }
    static std::string Rights(const std::string& entry) {
        return Call("getgroupaccessrights", entry);
    }
    static std::int64_t Now() { return static_cast<std::int64_t>(std::time(nullptr)); }

    std::string joe_, folder_;
};

TEST_P(GWTicketsTest, PythonRecomputesTheSignatureAndReadsTheBody) {
    const std::string expire = std::to_string(Now() + 3600);
    const std::string ticket = Call("createticket", folder_,
                                    "rights=" + std::to_string(kReadWrite) + "&expire=" + expire +
                                        "&id=" + "share%20%26%20more");
    ASSERT_FALSE(ticket.empty());
    EXPECT_EQ(Peer("read", ticket),
              "32 True\n"
              "group " +
                  joeGroup_ +
                  "\n"
                  "folder Events\\Shared files\n"
                  "rights " +
                  std::to_string(kReadWrite) +
                  "\n"
                  "expire " +
                  expire +
                  "\n"
                  "id share & more\n");
    // The key lives in the groupware folder, readable by the server alone.
    EXPECT_EQ(TicketKeyFile(), GWCalendarPath() + "ticket.key");
    EXPECT_EQ(TicketKeyFile().rfind(inst_.Root(), 0), 0u) << TicketKeyFile();
    struct stat st {};
    ASSERT_EQ(::stat(TicketKeyFile().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A ticket without expiry lasts 30 days.
    const std::string lasting = Peer("read", Call("createticket", folder_, "expire=0"));
    const std::size_t at = lasting.find("expire ");
    ASSERT_NE(at, std::string::npos) << lasting;
    const std::int64_t until = std::stoll(lasting.substr(at + 7));
    EXPECT_LE(std::abs(until - (Now() + kTicketDefaultLifetime)), 60) << lasting;
    EXPECT_EQ(Call("createticket", "0123456789abcdef0123456789abcdef-x", ""), "");
}

TEST_P(GWTicketsTest, AnySessionOpensATicketWithItsRights) {
    const std::string ticket =
        Call("createticket", folder_, "rights=" + std::to_string(kReadWrite) + "&id=x");
    ASSERT_FALSE(ticket.empty());
    const std::string anonymous = Login("anyone");
    ASSERT_FALSE(anonymous.empty());
    const std::string first = Call("openticket", anonymous, ticket);
    const std::string second = Call("openticket", anonymous, ticket);
    ASSERT_FALSE(first.empty());
    EXPECT_NE(first, second) << "each opening is an entry of its own";
    EXPECT_EQ(first.rfind(anonymous + "-", 0), 0u);
    EXPECT_EQ(Rights(first), std::to_string(kReadWrite)) << "the owner bit is never carried";
    const std::string info = Call("getfolderinfo", first, "1");
    EXPECT_NE(info.find("\r\nEvents%5CShared%20files&Events&"), std::string::npos) << info;
    EXPECT_NE(info.find("&E&"), std::string::npos) << info;

    const std::string ann = Login("ann");
    const std::string opened = Call("openticket", ann, ticket);
    ASSERT_FALSE(opened.empty());
    EXPECT_EQ(Rights(opened), std::to_string(kReadWrite));
    EXPECT_EQ(Call("openticket", "0123456789abcdef0123456789abcdef", ticket), "");
}

TEST_P(GWTicketsTest, ATicketNeverGrantsMoreThanItsCreatorHolds) {
    AddRight(joeGroup_, "Events\\Shared files", "ann@example.com", kRead);
    const std::string ann = Login("ann");
    const std::string annAll = Call("opengroup", ann, "*");
    const std::string shared = Call("openfolder", annAll, "~joe@example.com\\Events\\Shared files");
    ASSERT_FALSE(shared.empty());
    ASSERT_EQ(Rights(shared), std::to_string(kRead));
    for (const char* asked : {"2147484159", "2"}) {
        SCOPED_TRACE(asked);  // every right, and the friend value "admin"
        const std::string ticket = Call("createticket", shared, std::string("rights=") + asked);
        ASSERT_FALSE(ticket.empty());
        const std::string opened = Call("openticket", Login("anyone"), ticket);
        EXPECT_EQ(Rights(opened), std::to_string(kRead));
    }
}

TEST_P(GWTicketsTest, ChangedExpiredRevokedAndGarbledTicketsFail) {
    const std::string body = "group=" + joeGroup_ + "&folder=Events%5CShared%20files&rights=" +
                             std::to_string(kReadWrite) + "&expire=";
    const std::string later = body + std::to_string(Now() + 600) + "&id=";
    // A ticket made by the peer with the key file opens: the two agree.
    TicketKey();
    const std::string good = Peer("make", later);
    const std::string anonymous = Login("anyone");
    EXPECT_FALSE(Call("openticket", anonymous, good).empty());

    std::string changed = later;
    changed[changed.find("rights=") + 7] = '9';
    const std::string noKey = Base64Encode(ZCompressStr(later));
    std::string cut = good;
    cut.resize(cut.size() - 6);
    struct Case {
        const char* Name;
        std::string Ticket;
    };
    const Case cases[] = {
        {"expired one second ago", Peer("make", body + std::to_string(Now() - 1) + "&id=")},
        {"one byte of the body changed",
         Base64Encode(ZCompressStr(changed + "&key=" + URLEncode(TicketSignature(later))))},
        {"no key item", noKey},
        {"cut short", cut},
        {"no base64 of zlib data", "bm90IGEgdGlja2V0"},
        {"empty", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(Call("openticket", anonymous, c.Ticket), "");
        EXPECT_EQ(LastError(anonymous), 2);
    }
    // A new key revokes every ticket handed out.
    testing::WriteRaw(TicketKeyFile(), std::string(32, 'k'));
    EXPECT_EQ(Call("openticket", anonymous, good), "");
    EXPECT_EQ(LastError(anonymous), 2);
    EXPECT_FALSE(Call("openticket", anonymous, Peer("make", later)).empty());
}

TEST_P(GWTicketsTest, TheCallLogNeverShowsATicket) {
    MailServer().C_System_Log_Services_GW = ltExtended;
    testing::LogKindTap<ltCalendar> log;
    const std::string ticket = Call("createticket", folder_, "rights=0");
    ASSERT_FALSE(ticket.empty());
    EXPECT_FALSE(Call("openticket", Login("anyone"), ticket).empty());
    const std::string text = log.Text();
    EXPECT_NE(text.find("createticket"), std::string::npos) << text;
    EXPECT_EQ(text.find(ticket.substr(0, 16)), std::string::npos) << text;
    MailServer().C_System_Log_Services_GW = ltNo;
}

// Click-to-call touches no store table: it runs on one engine, with the
// test daemon started once as the IM and SIP service.
TEST_P(GWTicketsTest, DialSIPNumberAsksTheSIPService) {
    if (GetParam() != testing::GroupwareTestStore::Engine::SQLite)
        GTEST_SKIP() << "no store involved";
    testing::FakeServices services(inst_.Root());
    ASSERT_NO_FATAL_FAILURE(services.Start(stIM));
    struct Case {
        std::string Reply;
        std::string Result;
        std::int32_t Error;
    };
    const Case cases[] = {{"1", "1", 3}, {"17", "1", 3}, {"0", "0", 3}, {"busy", "0", 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Reply);
        services.SteerReply(c.Reply);
        services.ForgetNoted(stIM);
        EXPECT_EQ(Call("dialsipnumber", joe_, "+49 30 1234", "desk"), c.Result);
        EXPECT_EQ(LastError(joe_), c.Error);
        EXPECT_EQ(services.WaitForNoted(stIM, 1),
                  std::vector<std::string>{
                      "im text 4111 SIPReferCall|joe@example.com|+49 30 1234|desk||||"});
    }
    // An anonymous session makes no call.
    services.SteerReply("1");
    services.ForgetNoted(stIM);
    const std::string anonymous = Login("anyone");
    EXPECT_EQ(Call("dialsipnumber", anonymous, "+49 30 1234", ""), "0");
    EXPECT_EQ(LastError(anonymous), 2);
    EXPECT_EQ(Call("dialsipnumber", "0123456789abcdef0123456789abcdef", "1", ""), "0");
    EXPECT_EQ(Call("dialsipnumber", joe_, "+49 30 5678", ""), "1");
    EXPECT_EQ(
        services.WaitForNoted(stIM, 1),
        std::vector<std::string>{"im text 4111 SIPReferCall|joe@example.com|+49 30 5678|||||"});
}

INSTANTIATE_TEST_SUITE_P(Engines, GWTicketsTest, testing::GroupwareEngines(),
                         testing::GroupwareEngineName);

}  // namespace
}  // namespace corvane
