/*
 * Runs the attachment-link action on real message files against a fake groupware and a fake strip
 * hook, and checks the renderer on its own. The fixture installs both fakes in process-wide hooks,
 * where they record each call and each stripped name for the tests to compare. Extraction, file
 * moves and the merging of the link texts are the real code, working inside a temporary
 * installation. The tests cover a complete run with a ticket, the cases in which a message keeps
 * its attachments, and the expiry and escaping rules of the templates.
 */
#include "mail/contentfilter/ParcelLink.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/MailServerRecord.h"
#include "core/SettingsUnit.h"
#include "core/testing/CoreTestSupport.h"
#include "mail/antivirus/AntiVirusSeams.h"
#include "mail/antivirus/AttachmentExtraction.h"
#include "mail/queue/SMTPConnection.h"
#include "platform/rtl/SysDateTime.h"
#include "store/AccountServices.h"
#include "testsupport/TestFiles.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::ReadRaw;
using testing::WriteRaw;

// Each part must bring its own headers and end with a line break, because the next boundary is
// appended directly behind it.
std::string Multipart(const std::vector<std::string>& parts) {
    std::string m =
        "From: a@remote.test\r\nSubject: files\r\nMIME-Version: 1.0\r\n"
        "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
        "--b\r\nContent-Type: text/plain\r\n\r\nsee attached\r\n";
    for (const std::string& p : parts) m += "--b\r\n" + p;
    return m + "--b--\r\n";
}

// The attachment that qualifies: it has a name, no Content-ID and no signature type. Its decoded
// content is six bytes long, which is where AttSize=6 in the expected calls comes from.
const std::string kFile =
    "Content-Type: application/octet-stream; name=\"report.pdf\"\r\n"
    "Content-Disposition: attachment; filename=\"report.pdf\"\r\n"
    "Content-Transfer-Encoding: base64\r\n\r\ncmVwb3J0\r\n";
// Named and marked as an attachment just like kFile, so only its content type can keep it in the
// message.
const std::string kSignature =
    "Content-Type: application/x-pkcs7-signature; name=\"smime.p7s\"\r\n"
    "Content-Disposition: attachment; filename=\"smime.p7s\"\r\n"
    "Content-Transfer-Encoding: base64\r\n\r\nc2ln\r\n";

// A fake groupware pipe: every call recorded in order, answers by function.
class ParcelLinkTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ApplySettingsDefaults(false);
        MailServer().C_GW_General_Disable = 0;
        MailServer().C_GW_SuperUser = "gwsuper";
        IsCalDAVEnabledHook().Set([] { return true; });
        AccountStoreServices().GroupwareCall.Set([this](std::string_view f, std::string_view a1,
                                                        std::string_view a2, std::string_view a3,
                                                        std::string_view a4) -> std::string {
            // Recorded as "function(a1,a2,a3,a4)" with unused arguments left empty, so a call with
            // one argument ends in ",,,)".
            calls_.push_back(std::string(f) + "(" + std::string(a1) + "," + std::string(a2) + "," +
                             std::string(a3) + "," + std::string(a4) + ")");
            if (f == "LoginUser") return loginWorks_ ? "S1" : "";
            if (f == "OpenGroup") return "G1";
            // The first open fails and later ones succeed, which forces StoreFiles through
            // AddFolder and the second OpenFolder.
            if (f == "OpenFolder") return ++opened_ > 1 ? "F1" : "";
            if (f == "AddEventInfo") return "I1";
            if (f == "AddAttachment") return "A1";
            // The fourth argument separates the two uses: the path the file is moved to, and the
            // address that goes into the message.
            if (f == "GetAttachmentPath")
                return a4 == "URL" ? "https://gw.test/f/A1" : inst_.Root() + "store/A1.bin";
            // The '+' is there to show that the ticket is encoded before it is put into the link.
            if (f == "CreateTicket") return "T+1";
            return "ok";
        });
        RemoveInfectedAttachmentsHook().Set([this](std::string_view file, TAttachmentList& list,
                                                   bool, bool, std::string_view,
                                                   std::string* kept) {
            // Only marked items are recorded, so stripped_ shows the selection made by
            // ApplyParcelLink.
            for (const auto& item : list)
                if (item->Action == aaRemovable) stripped_.push_back(item->Name);
            *kept = std::string(file) + ".bak";
            // The backup must be copied before the message is overwritten; the test of the failed
            // login expects it back byte for byte.
            fs::copy_file(std::string(file), *kept);
            WriteRaw(std::string(file),
                     "From: a@remote.test\r\nSubject: files\r\n\r\nsee attached\r\n");
            return true;
        });
    }
    void TearDown() override {
        // The hooks outlive the fixture while two of the lambdas hold its this pointer, so they
        // have to be cleared before it is destroyed.
        IsCalDAVEnabledHook().Set(nullptr);
        AccountStoreServices().GroupwareCall.Set(nullptr);
        RemoveInfectedAttachmentsHook().Set(nullptr);
    }
    // Takes link by value because ApplyParcelLink wants a modifiable one. The file and the name in
    // conn_ are set anew each time, since an earlier run may have changed both.
    bool Run(const std::string& message, TContentFilterParcelLink link) {
        file_ = inst_.Mail("m.tmp");
        WriteRaw(file_, message);
        conn_.FileName = file_;
        conn_.MailFrom = "<a@remote.test>";
        return ApplyParcelLink(conn_, link);
    }

    testing::CoreInstallation inst_;
    TSMTPConnection conn_;
    std::string file_;
    std::vector<std::string> calls_;
    std::vector<std::string> stripped_;
    bool loginWorks_ = true;
    int opened_ = 0;
};

TEST_F(ParcelLinkTest, StoresTheFileAndLinksItWithATicket) {
    TContentFilterParcelLink link;
    link.Active = true;
    link.Account = "files@example.com";
    link.Folder = "In/Box";
    link.Expiration = 7;
    link.Anonymous = true;
    link.GWParams = "EvnNote=x";
    ASSERT_TRUE(Run(Multipart({kFile, kSignature}), link));
    EXPECT_EQ(stripped_, std::vector<std::string>{"report.pdf"});
    // One login, two user calls, one for the group, three for the folder, two that add records,
    // two for path and URL, one ticket and one logout make 13. A second file would add more, so
    // this also shows that the signature was not stored.
    ASSERT_EQ(calls_.size(), 13u);
    const std::vector<std::string> names = {
        "LoginUser(gwsuper,",
        "CreateUser(S1,files@example.com,",
        "SubstituteUser(S1,files@",
        "OpenGroup(S1,*,",
        "OpenFolder(G1,In\\Box,",
        "AddFolder(G1,In\\Box,F,",
        "OpenFolder(G1,In\\Box,",
        "AddEventInfo(F1,EvnClass=F&EvnShareType=U&EvnRID=report.pdf&",
        "AddAttachment(F1,I1,AttName=report.pdf&AttDesc=report.pdf&AttType=F&AttSize=6&",
        "GetAttachmentPath(F1,I1,A1,)",
        "GetAttachmentPath(F1,I1,A1,URL)",
        "CreateTicket(F1,expire=",
        "LogoutUser(S1,"};
    // Finding the text at position 0 means the call starts with it; the rest may hold times that
    // differ from run to run.
    for (std::size_t i = 0; i < names.size(); ++i)
        EXPECT_EQ(calls_[i].rfind(names[i], 0), 0u) << calls_[i];
    EXPECT_NE(calls_[7].find("&EvnNote=x"), std::string::npos) << calls_[7];
    EXPECT_NE(calls_[11].find("&rights=5&item=I1/report.pdf"), std::string::npos) << calls_[11];
    EXPECT_EQ(ReadRaw(inst_.Root() + "store/A1.bin"), "report");
    // The name is read from conn_ because a successful run points it to the newly merged file.
    const std::string linked = ReadRaw(conn_.FileName.str());
    EXPECT_NE(linked.find("https://gw.test/f/A1?ticket=T%2B1"), std::string::npos) << linked;
    EXPECT_NE(linked.find("1. report.pdf"), std::string::npos) << linked;
    EXPECT_NE(linked.find("expire in 7 days"), std::string::npos) << linked;
    EXPECT_FALSE(fs::exists(file_ + ".bak"));
}

TEST_F(ParcelLinkTest, MessagesThatKeepTheirAttachments) {
    TContentFilterParcelLink link;
    link.Active = true;
    // Only a signature: nothing qualifies, the groupware is not called.
    const std::string signedOnly = Multipart({kSignature});
    EXPECT_FALSE(Run(signedOnly, link));
    // Not even a login is recorded, since the session is opened only after a successful strip.
    EXPECT_TRUE(calls_.empty());
    EXPECT_EQ(ReadRaw(file_), signedOnly);
    // The login fails after the strip: the backup goes back.
    loginWorks_ = false;
    const std::string withFile = Multipart({kFile});
    EXPECT_FALSE(Run(withFile, link));
    // With nothing stored no merged file is made, so the name is unchanged and the backup has been
    // moved back over it.
    EXPECT_EQ(conn_.FileName.str(), file_);
    EXPECT_EQ(ReadRaw(file_), withFile);
    // Without the CalDAV service nothing happens.
    IsCalDAVEnabledHook().Set([] { return false; });
    // The failed login above was recorded too, so the list is emptied before checking that no call
    // follows.
    calls_.clear();
    EXPECT_FALSE(Run(withFile, link));
    EXPECT_TRUE(calls_.empty());
}

TEST(ParcelLinkText, ExpiryBlocksAndEscaping) {
    // The '&' in both the name and the link shows the difference in HTML: the name is escaped, the
    // link is inserted as it is.
    const std::vector<TParcelLinkFile> files = {{"a&b.txt", 2048, "https://x/1?a=1&b=2"}};
    const std::string templ =
        "<parcellink:expire>in %expire% days (%expiredate%)</parcellink:expire>"
        "<parcellink:noexpire>forever</parcellink:noexpire>"
        "<parcellink:template>[%index% %file% %size% %url%]</parcellink:template>";
    const std::string never = RenderParcelLinkText(templ, false, false, files, 0);
    // Without an expiry the whole block must be gone, its fixed words included, not just the
    // number.
    EXPECT_EQ(never.find("in "), std::string::npos) << never;
    EXPECT_NE(never.find("forever"), std::string::npos) << never;
    EXPECT_NE(never.find("[1 a&b.txt "), std::string::npos) << never;
    const std::string week = RenderParcelLinkText(templ, true, false, files, 7);
    EXPECT_NE(week.find("in 7 days (" + FormatDateTime("ddddd", Now() + 7) + ")"),
              std::string::npos)
        << week;
    EXPECT_EQ(week.find("forever"), std::string::npos) << week;
    EXPECT_NE(week.find("a&amp;b.txt"), std::string::npos) << week;
    // The closing bracket pins down the end of the link, so the match proves that nothing was
    // added or escaped up to there.
    EXPECT_NE(week.find("https://x/1?a=1&b=2]"), std::string::npos) << week;
}

}  // namespace
}  // namespace corvane
