#include "im/IMIQ.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/AccessGate.h"
#include "im/IMConnection.h"
#include "im/IMDelivery.h"
#include "im/XMPPTree.h"
#include "platform/os/WholeFile.h"
#include "store/AccountSave.h"
#include "store/DomainUnit.h"
#include "store/testing/AccountTestFixtures.h"
#include "store/testing/LoginTestClock.h"

namespace corvane {
namespace {

// The iq handler on connections built here: john of im.test, signed in or
// not, over TLS.
class IMIQTest : public ::testing::Test {
  protected:
    void SetUp() override {
        CreateGlobalLocks(true);
        TDomainConfig config{};
        config.D_IM = 1;  // the domain's users may use IM
        testing::AddDomainWithConfig(inst_, "im.test", config);
        MailServer().C_IM_ProcessingMode = 0;
        TUserSetting john = testing::MakeUser("john", "john", "Secret-1");
        john.Variant.User.MailboxPath = "im.test/john/";
        std::int32_t no = -1;
        ASSERT_TRUE(SaveAccount("im.test", john, no, "test"));
        c_.StreamXmlns = "jabber:client";
        c_.StreamTo = "im.test";
        c_.StreamID = "0123456789abcdef";
        c_.TLSActive = true;
    }
    void SignIn() {
        c_.SASLDone = c_.Bound = true;
        c_.JID = "john@im.test/desk";
        c_.UserFolder = inst_.Mail("im.test/john/~im/");
    }
    // The answer to Text.
    std::string Ask(const std::string& text) {
        TXMPPNode iq;
        EXPECT_TRUE(ParseXMPPTree(text, iq)) << text;
        c_.ElementName = "iq";
        c_.ElementText = text;
        c_.StanzaTo = iq.Attribute("to");
        c_.StanzaFrom = iq.Attribute("from");
        c_.StanzaID = iq.Attribute("id");
        c_.StanzaType = iq.Attribute("type");
        c_.Reply.clear();
        HandleIQRequest(c_);
        return c_.Reply;
    }
    static bool Has(const std::string& text, const std::string& part) {
        return text.find(part) != std::string::npos;
    }

    testing::TestInstallation inst_;
    TIMConnection c_;
};

TEST_F(IMIQTest, RowsBeforeAndAfterTheLogIn) {
    testing::LoginTestClock clock;  // the pause after a wrong password is noted, not taken
    const std::string roster = "<iq type='get' id='r'><query xmlns='jabber:iq:roster'/></iq>";
    EXPECT_TRUE(Has(Ask(roster), "<registation-required ")) << c_.Reply;
    EXPECT_TRUE(Has(Ask("<iq type='get' id='p' to='im.test'><ping xmlns='urn:xmpp:ping'/></iq>"),
                    "type='result'"));
    // The log-in form is the same for a user that does not exist.
    const std::string form =
        Ask("<iq type='get' id='a' to='im.test'><query xmlns='jabber:iq:auth'>"
            "<username>john</username></query></iq>");
    const std::string none =
        Ask("<iq type='get' id='a' to='im.test'><query xmlns='jabber:iq:auth'>"
            "<username>nobody</username></query></iq>");
    EXPECT_EQ(form,
              "<iq type='result' id='a' from='im.test'><query xmlns='jabber:iq:auth'>"
              "<username>john</username><password/><digest/><resource/></query></iq>");
    EXPECT_EQ(none,
              "<iq type='result' id='a' from='im.test'><query xmlns='jabber:iq:auth'>"
              "<username>nobody</username><password/><digest/><resource/></query></iq>");
    // Without TLS no plain-text password is asked for, or taken.
    c_.TLSActive = false;
    EXPECT_FALSE(
        Has(Ask("<iq type='get' id='a'><query xmlns='jabber:iq:auth'/></iq>"), "<password/>"));
    EXPECT_TRUE(Has(Ask("<iq type='set' id='s'><query xmlns='jabber:iq:auth'><username>john"
                        "</username><password>Secret-1</password><resource>r</resource>"
                        "</query></iq>"),
                    "<not-authorized "));
    EXPECT_FALSE(c_.SASLDone);
    c_.TLSActive = true;
    // A wrong password, and no credentials echoed in the refusal.
    const std::string wrong =
        Ask("<iq type='set' id='w'><query xmlns='jabber:iq:auth'><username>john</username>"
            "<password>wrong-secret</password><resource>r</resource></query></iq>");
    EXPECT_TRUE(Has(wrong, "<not-authorized ")) << wrong;
    EXPECT_FALSE(Has(wrong, "wrong-secret")) << wrong;
    EXPECT_FALSE(c_.SASLDone);
    EXPECT_EQ(clock.sleeps, std::vector<std::uint32_t>{kFailedLoginDelayMs});
    // No second log-in on a signed-in stream.
    SignIn();
    EXPECT_TRUE(Has(Ask("<iq type='set' id='t'><query xmlns='jabber:iq:auth'><username>john"
                        "</username><password>Secret-1</password><resource>other</resource>"
                        "</query></iq>"),
                    "<not-authorized "));
    EXPECT_EQ(c_.JID, "john@im.test/desk");
}

TEST_F(IMIQTest, ServerAnswersAndTheFallback) {
    SignIn();
    const std::string version =
        Ask("<iq type='get' id='v' to='im.test'><query xmlns='jabber:iq:version'/></iq>");
    EXPECT_TRUE(Has(version, "<name>Corvane IM / VoIP</name><version>10.0.3 RHEL5.4</version>"))
        << version;
    EXPECT_TRUE(Has(Ask("<iq type='get' id='u' to='im.test'><query xmlns='x:unknown'/></iq>"),
                    "<feature-not-implemented "));
    // An answer to the server is never answered.
    EXPECT_EQ(Ask("<iq type='result' id='u'/>"), "");
    EXPECT_EQ(Ask("<iq type='error' id='u' to='im.test'><query xmlns='x:unknown'/></iq>"), "");
    EXPECT_TRUE(Has(Ask("<iq type='get' id='l' to='im.test'><query xmlns='jabber:iq:last'/>"
                        "</iq>"),
                    "seconds='"));
    // The roster set is stored, then answered, and read back.
    EXPECT_EQ(Ask("<iq type='set' id='rs'><query xmlns='jabber:iq:roster'><item "
                  "jid='jane@im.test/x' name='Jane'><group>Work</group></item></query></iq>"),
              "<iq type='result' id='rs' from='john@im.test' to='john@im.test/desk'/>");
    EXPECT_EQ(Ask("<iq type='get' id='rg'><query xmlns='jabber:iq:roster'/></iq>"),
              "<iq type='result' id='rg' from='john@im.test' to='john@im.test/desk'><query "
              "xmlns='jabber:iq:roster'><item jid='jane@im.test' name='Jane' subscription='none'>"
              "<group>Work</group>"
              "</item></query></iq>")
        << LoadFileToString(c_.UserFolder + "roster.dat");
}

TEST(IMRegistrationNamesTest, OnlyNamesThatNameNoOtherPlace) {
    for (const char* ok : {"newbie", "j.smith", "a-b_c"}) EXPECT_TRUE(IsRegistrableUserName(ok));
    for (const char* bad :
         {"", "../x", "..", ".hidden", "a;b", "a/b", "a\\b", "a@b", "a b", "tab\t", "x..y", "[g]"})
        EXPECT_FALSE(IsRegistrableUserName(bad)) << bad;
    EXPECT_FALSE(IsRegistrableUserName(std::string(64, 'a')));
}

}  // namespace
}  // namespace corvane
