/*
 * Runs whole messages through the scan and checks the verdict, the status bits and the files left
 * behind. The first fixture puts a small shell script in place of a virus scanner and points the
 * configuration at a temporary folder. The second builds domains and accounts to test which
 * recipients trigger a scan. Settings and hooks are global, so fixtures restore the settings and
 * tests reset the hooks they replace, or later tests would see them.
 */
#include "mail/antivirus/AntiVirusScan.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "core/MailServerRecord.h"
#include "core/ServerPaths.h"
#include "core/SettingsUnit.h"
#include "mail/antivirus/AntiVirusHooks.h"
#include "mail/antivirus/AntiVirusSeams.h"
#include "mail/antivirus/InfectedAttachments.h"
#include "mail/delivery/StoredMessage.h"
#include "mail/queue/DeliverySeams.h"
#include "platform/codec/Base64.h"
#include "platform/os/FileNames.h"
#include "store/AccountRecord.h"
#include "store/DomainUnit.h"
#include "store/testing/AccountTestFixtures.h"
#include "testsupport/PythonPeer.h"
#include "testsupport/SyncRecorder.h"
#include "testsupport/TempDir.h"
#include "testsupport/TestFiles.h"
#include "testsupport/ToolOutput.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using corvane::testing::ReadRaw;
using corvane::testing::TempDir;
using corvane::testing::WriteRaw;

// The standard antivirus test string. The script scanner looks for its EICAR-STANDARD part, while
// clamscan gets a signature made from the whole string.
const std::string kEicar = "X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";

// Builds a stored message with a text part and one attachment. The content is in base64, so the
// scanner can match it only in the extracted file, not in the raw message. The lone dot in the
// text is there for the dot-stuffing of the stored form.
std::string Message(const std::string& name, const std::string& content) {
    return StuffMessageText(
        "From: a@example.com\r\nSubject: t\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
        "--b\r\nContent-Type: text/plain\r\n\r\nsee attachment\r\n.\r\n"
        "--b\r\nContent-Type: application/octet-stream; name=\"" +
        name + "\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" + Base64Encode(content) +
        "\r\n--b--\r\n");
}

class AntiVirusScanTest : public ::testing::Test {
  protected:
    void SetUp() override {
        saved_ = GetServerPaths();
        TServerPaths p = saved_;
        p.ConfigFolder = dir_.Folder();
        SetServerPaths(p);
        // The whole record is copied before the first change, so TearDown can put back every
        // setting at once.
        settings_ = MailServer();
        TMailServer& s = MailServer();
        s.C_AV_General_ProcessingMode = 0;
        s.C_AV_MaxFile = 0;
        s.C_AV_Action_ScanAllParts = 0;
        s.C_AV_Filters_BlockFiles = false;
        s.C_AV_Misc_DisableExternalAV = false;
        s.C_AV_Action_Mode = vtReject;
        s.Config.C_AV_Action_UseQuarantine = false;
        s.Config.C_AV_Action_CleanInfected = false;
        const std::string scanner = dir_.File("scan.sh");
        // Exit code 1 stands for a virus and 0 for clean. Content with HANG sleeps for 60 seconds,
        // far beyond the timeout configured below, to act as a scanner that never answers.
        WriteRaw(scanner,
                 "#!/bin/sh\ngrep -q EICAR-STANDARD \"$1\" && exit 1\n"
                 "grep -q HANG \"$1\" && sleep 60\nexit 0\n");
        ::chmod(scanner.c_str(), 0755);
        TAVExternalFilter f;
        f.FileName = scanner;
        // Return value 1 is a detection. It brings no name with it, which is why the tests expect
        // "Unknown Virus".
        f.ReturnValues = "1;timeout=1";
        SetAVExternalFilters({f});
    }
    void TearDown() override {
        SetAVExternalFilters({});
        MailServer() = settings_;
        SetServerPaths(saved_);
    }
    // Leftover working folders of the scan.
    static std::size_t WorkingFolders() {
        // Counts the names that start with "av-", the prefix the scan gives its working folders;
        // rfind with position 0 is a prefix test.
        std::size_t n = 0;
        for (const auto& e : fs::directory_iterator(GetServiceTempFolder()))
            if (e.path().filename().string().rfind("av-", 0) == 0) ++n;
        return n;
    }
    TempDir dir_;
    TServerPaths saved_;
    TMailServer settings_;
};

TEST_F(AntiVirusScanTest, VerdictsAndStatusBits) {
    struct Case {
        const char* title;
        std::string name, content;
        bool blockFiles;
        bool infected;
        std::uint8_t status;
        const char* virus;
    };
    // This goes into the configuration folder set by SetUp, and the blocked types must be loaded
    // again after writing it.
    WriteRaw(dir_.File("avfilters.dat"), ".exe\n");
    LoadAVFilters();
    // The status column shows which checks ran. The hanging scanner gives avsScanned with
    // avsScanFailed, as the check started but did not finish. The empty attachment has size 0 and
    // blocking is off, so nothing runs and avsClean stands without avsScanned. "x.EXE" is caught
    // by name although the list holds ".exe".
    const Case cases[] = {
        {"clean", "a.txt", "hello", false, false, avsScanned | avsClean, ""},
        {"EICAR found by the scanner", "e.com", kEicar, false, true, avsScanned | avsInfected,
         "Unknown Virus"},
        {"blocked file type", "x.EXE", "MZ", true, true, avsScanned | avsInfected,
         "Blocked File Type"},
        {"a hanging scanner is no pass", "h.bin", "HANG", false, false, avsScanned | avsScanFailed,
         ""},
        {"an empty attachment is checked only against the blocked types", "empty.com", "", false,
         false, avsClean, ""},
        {"shell text in a name runs nothing", "$(touch pwned);`touch pwned`.com", kEicar, false,
         true, avsScanned | avsInfected, "Unknown Virus"},
    };
    // Counted before and after rather than expected to be zero, because the temporary folder may
    // hold folders that are not from this test.
    const std::size_t before = WorkingFolders();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        MailServer().C_AV_Filters_BlockFiles = c.blockFiles;
        const std::string msg = dir_.File("msg.tmp");
        WriteRaw(msg, Message(c.name, c.content));
        TSMTPConnection conn;
        std::int32_t code = 0;
        EXPECT_EQ(ScanMessageForViruses(&conn, msg, code, ltSMTP), c.infected);
        EXPECT_EQ(conn.AVStatus, c.status);
        EXPECT_EQ(conn.VirusName.str(), c.virus);
        EXPECT_EQ(MatchAVFlags(&conn, 0), (c.status & avsScanned) != 0);
        EXPECT_EQ(MatchAVFlags(&conn, 2), c.infected);
        // Both bits are needed here: the empty attachment is clean but was not scanned, so the
        // filter must not match it.
        EXPECT_EQ(MatchAVFlags(&conn, 8), (c.status & avsClean) && (c.status & avsScanned));
        EXPECT_TRUE(fs::exists(msg));
    }
    // Had the attachment name reached a shell, its touch command would have created this file in
    // the current folder.
    EXPECT_FALSE(fs::exists("pwned"));
    EXPECT_EQ(WorkingFolders(), before);
}

TEST_F(AntiVirusScanTest, WhatIsNotScanned) {
    const std::string msg = dir_.File("msg.tmp");
    // The 3000 extra bytes take the file past one kilobyte. Below that the limit computed from its
    // size would be 0, which means no limit.
    WriteRaw(msg, Message("e.com", kEicar + std::string(3000, 'x')));
    std::int32_t code = 0;
    // Too large: a message of the limit's size in whole kilobytes.
    MailServer().C_AV_MaxFile = static_cast<std::int32_t>(fs::file_size(msg) / 1024);
    TSMTPConnection conn;
    EXPECT_FALSE(ScanMessageForViruses(&conn, msg, code, ltSMTP));
    // A skipped message leaves the status at 0, which tells it apart from a failed scan.
    EXPECT_EQ(conn.AVStatus, 0);
    MailServer().C_AV_MaxFile = 0;
    // Only remote recipients while outgoing scanning is off.
    MailServer().C_AV_Misc_Outgoing = true;  // the stored skip flag
    LoadRecipientList(conn, "x@remote.example;");
    EXPECT_FALSE(ScanMessageForViruses(&conn, msg, code, ltSMTP));
    EXPECT_EQ(conn.AVStatus, 0);
    // The next record has no recipients, so with the skip flag still set the scan would stop at
    // the local-recipient check and never try to read the file.
    MailServer().C_AV_Misc_Outgoing = false;
    // A message that cannot be read is a failed scan, not a clean one.
    TSMTPConnection none;
    EXPECT_FALSE(ScanMessageForViruses(&none, dir_.File("missing"), code, ltSMTP));
    EXPECT_EQ(none.AVStatus, avsScanFailed);
}

TEST_F(AntiVirusScanTest, RemovableItemsAndTheRemovalSeam) {
    MailServer().C_AV_Action_Mode = vtRemove;
    const std::string msg = dir_.File("msg.tmp");
    WriteRaw(msg, Message("e.com", kEicar));
    std::int32_t code = 0;
    int removals = 0;
    // Stands in for the real removal and succeeds unless an item is marked aaRefuse, so the test
    // sees the action that ScanAttachmentList chose.
    RemoveInfectedAttachmentsHook().Set(
        [&](std::string_view, TAttachmentList& list, bool, bool, std::string_view, std::string*) {
            ++removals;
            bool allRemovable = true;
            for (const auto& item : list)
                if (item->Action == aaRefuse) allRemovable = false;
            return allRemovable;
        });
    TSMTPConnection conn;
    // In vtRemove mode the attachment is marked removable, the removal reports success and the
    // message may go on. The status still says infected.
    EXPECT_FALSE(ScanMessageForViruses(&conn, msg, code, ltSMTP));
    EXPECT_EQ(removals, 1);
    EXPECT_EQ(conn.AVStatus, avsScanned | avsInfected);
    // The hook holds a reference to the local counter, so it must be gone before the test returns.
    RemoveInfectedAttachmentsHook().Reset();
    // Without the removal code the message is refused.
    TSMTPConnection again;
    // An unset removal hook counts as a failed removal, so the infected message is not let
    // through.
    EXPECT_TRUE(ScanMessageForViruses(&again, msg, code, ltSMTP));
}

TEST_F(AntiVirusScanTest, InstalledRemovalDeliversWithoutThePartOrRefuses) {
    MailServer().C_AV_Action_Mode = vtRemove;
    // Installs the real routines, so this test covers the way from the scan to the rewritten
    // message file.
    InstallAntiVirusHooks();
    const std::string msg = dir_.File("msg.tmp");
    WriteRaw(msg, Message("e.com", kEicar));
    std::int32_t code = 0;
    TSMTPConnection conn;
    EXPECT_FALSE(ScanMessageForViruses(&conn, msg, code, ltSMTP));
    EXPECT_EQ(conn.AVStatus, avsScanned | avsInfected);
    // The removal changes the message in place, so the result is read from the same path: the
    // encoded attachment is gone, a note replaces it and the text part is kept.
    const std::string cleaned = ReadRaw(msg);
    EXPECT_EQ(cleaned.find(Base64Encode(kEicar)), std::string::npos);
    EXPECT_NE(cleaned.find("The file e.com was removed by the antivirus system."),
              std::string::npos);
    EXPECT_NE(cleaned.find("see attachment"), std::string::npos);
    // A removal that cannot be done refuses the message instead of letting
    // it through intact: here the file the items name cannot be opened.
    WriteRaw(msg, Message("e.com", kEicar));
    const std::string before = ReadRaw(msg);
    RemoveInfectedAttachmentsHook().Set(
        [](std::string_view, TAttachmentList& list, bool, bool, std::string_view, std::string*) {
            // Redirecting the items' source makes the real removal fail, while the scan itself,
            // which has already read the message, still finds the virus.
            for (auto& item : list) item->SourceFile = "/nonexistent/msg.tmp";
            return RemoveInfectedAttachments(list, false, false, nullptr, "");
        });
    TSMTPConnection again;
    EXPECT_TRUE(ScanMessageForViruses(&again, msg, code, ltSMTP));
    // Byte for byte the same: a failed removal must not leave a half-written message.
    EXPECT_EQ(ReadRaw(msg), before);
    // Later tests count on the unset state, in which the engine hook reports clean and only the
    // external scanner finds anything.
    AVScanFileHook().Reset();
    AVRepairFileHook().Reset();
    RemoveInfectedAttachmentsHook().Reset();
    SendVirusNotificationsHook().Reset();
}

TEST_F(AntiVirusScanTest, QuarantineFoldersAndAddresses) {
    TMailServer& s = MailServer();
    s.Config.C_AV_Action_UseQuarantine = true;
    const std::string q1 = dir_.File("q1"), q2 = dir_.File("q2/deeper");
    // The list mixes two folders, an address and an empty entry between them. The second folder
    // has a missing parent and ends in a slash, so nested creation and slash handling are covered
    // too.
    s.Config.C_AV_Action_QuarantineAddress = q1 + ";;virus@example.com;" + q2 + "/";
    std::string delivered;
    // Records what the delivery receives: the addresses, the sender and the file. Returning true
    // keeps the scan from logging a failed delivery.
    DeliverMessageFileHook().Set([&](TSMTPConnection& copy, std::string_view to, bool, bool, bool) {
        delivered = std::string(to) + "|" + copy.MailFrom.str() + "|" + copy.FileName.str();
        return true;
    });
    const std::string msg = dir_.File("msg.tmp");
    WriteRaw(msg, Message("e.com", kEicar));
    TSMTPConnection conn;
    conn.MailFrom = "<s@example.org>";
    std::int32_t code = 0;
    {
        testing::SyncRecorder synced;
        EXPECT_TRUE(ScanMessageForViruses(&conn, msg, code, ltSMTP));
        // Each quarantined copy is on disk, data before its name.
        for (const std::string& folder : {q1, q2}) {
            // SyncedAt gives positions in the order of the syncs, so the file's position must come
            // before its folder's.
            const int data = synced.SyncedAt(folder + "/msg.tmp");
            EXPECT_GE(data, 0) << folder;
            EXPECT_GT(synced.SyncedAt(folder), data) << folder;
        }
    }
    EXPECT_EQ(ReadRaw(q1 + "/msg.tmp"), ReadRaw(msg));
    EXPECT_EQ(ReadRaw(q2 + "/msg.tmp"), ReadRaw(msg));
    // Only the address entry reaches the delivery, with its closing semicolon. The original sender
    // is passed on, and the file is the message itself rather than a quarantined copy.
    EXPECT_EQ(delivered, "virus@example.com;|<s@example.org>|" + msg);

    // With the quarantine mode the extracted files go to the folders.
    s.C_AV_Action_QuarantineMode = true;
    s.Config.C_AV_Action_QuarantineAddress = dir_.File("q3");
    EXPECT_TRUE(ScanMessageForViruses(&conn, msg, code, ltSMTP));
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(dir_.File("q3")))
        files.push_back(ReadRaw(e.path().string()));
    // Exactly one file with the decoded content: the attachment is copied out of the working
    // folder, and the text part does not appear.
    EXPECT_EQ(files, std::vector<std::string>{kEicar});
    DeliverMessageFileHook().Reset();
}

// clamscan with a signature made offline by sigtool finds EICAR inside a
// zip, in base64 and in a uuencoded part of messages that python3's email
// package builds.
TEST_F(AntiVirusScanTest, ClamscanAsExternalScanner) {
    if (!fs::exists("/usr/bin/clamscan") || !fs::exists("/usr/bin/sigtool"))
        GTEST_SKIP() << "clamav is not installed";
    const std::string eicar = dir_.File("eicar.com");
    WriteRaw(eicar, kEicar);
    // The signature is a hash of the whole file, so it matches only exact content. A hit in the
    // base64 and uuencoded messages therefore shows that the extraction restored every byte, and a
    // hit in the zip shows that clamscan looked inside.
    const std::string db = dir_.File("test.hdb");
    const auto sig =
        corvane::testing::RunTool("sigtool --md5 " + corvane::testing::ShellQuote(eicar) + " > " +
                                  corvane::testing::ShellQuote(db));
    ASSERT_FALSE(ReadRaw(db).empty()) << sig.output;
    TAVExternalFilter f;
    f.FileName = "/usr/bin/clamscan";
    // The scan puts the path of the extracted part in place of %s.
    f.Parameters = "--no-summary --stdout -d " + db + " %s";
    f.ReturnValues = "1;timeout=120";
    SetAVExternalFilters({f});

    // Each kind tests another way in. The uuencoded file sits in the plain text body rather than
    // in an attachment, and its name climbs out of the folder with "../../", which the extraction
    // has to cope with. Its lines carry 45 bytes each, the usual length for uuencoding.
    const std::string script = R"PY(
import sys, io, zipfile, email.policy
from email.message import EmailMessage
eicar = open(sys.argv[1], 'rb').read()
z = io.BytesIO()
with zipfile.ZipFile(z, 'w') as zf:
    zf.writestr('inner.com', eicar)
def build(kind):
    m = EmailMessage(); m['From'] = 'a@example.com'; m['Subject'] = kind
    if kind == 'uu':
        import binascii
        lines = ['begin 644 ../../eicar.com']
        for i in range(0, len(eicar), 45):
            lines.append(binascii.b2a_uu(eicar[i:i+45]).decode().rstrip('\n'))
        lines += ['`', 'end']
        m.set_content('\n'.join(lines) + '\n')
    else:
        m.set_content('hello')
        data = z.getvalue() if kind == 'zip' else eicar
        m.add_attachment(data, maintype='application', subtype='octet-stream',
                         filename='a.zip' if kind == 'zip' else 'e.com')
    open(sys.argv[2] + kind + '.eml', 'wb').write(m.as_bytes(policy=email.policy.SMTP))
for k in ('zip', 'b64', 'uu'):
    build(k)
)PY";
    // Starts at -1 so that a run that never sets the code cannot pass for a success.
    int code = -1;
    const std::string out =
        corvane::testing::RunPython(dir_, script, {eicar, dir_.Folder()}, &code);
    ASSERT_EQ(code, 0) << out;
    for (const char* kind : {"zip", "b64", "uu"}) {
        SCOPED_TRACE(kind);
        const std::string msg = dir_.File("msg.tmp");
        // Python writes a plain message file, so the dots are stuffed here to give the form in
        // which the server stores messages.
        WriteRaw(msg, StuffMessageText(ReadRaw(dir_.File(std::string(kind) + ".eml"))));
        TSMTPConnection conn;
        std::int32_t c = 0;
        EXPECT_TRUE(ScanMessageForViruses(&conn, msg, c, ltSMTP));
        EXPECT_EQ(conn.AVStatus, avsScanned | avsInfected);
    }
    // A clean message passes.
    const std::string msg = dir_.File("msg.tmp");
    // The same scanner and signature must also let a message pass, or the loop above would prove
    // little.
    WriteRaw(msg, Message("c.txt", "clean"));
    TSMTPConnection conn;
    std::int32_t c = 0;
    EXPECT_FALSE(ScanMessageForViruses(&conn, msg, c, ltSMTP));
    EXPECT_EQ(conn.AVStatus, avsScanned | avsClean);
}

}  // namespace
}  // namespace corvane

namespace corvane {
namespace {

// The restriction to selected recipients over a throw-away installation:
// local.example has the domain's scan flag, plain.example not; "on"
// accounts have the account's flag.
class AntiVirusRestrictionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        settings_ = MailServer();
        // The two domains and the two accounts in each give all four combinations of domain flag
        // and account flag, which the xor test needs.
        TDomainConfig flagged = testing::MakeDomainConfig();
        flagged.D_OtherAccess = doaAVScan;
        testing::AddDomainWithConfig(inst_, "local.example", flagged);
        testing::AddDomainWithConfig(inst_, "plain.example", testing::MakeDomainConfig());
        TUserSetting on = testing::MakeUser("on"), off = testing::MakeUser("off");
        on.AccessFlags = uafAVScan;
        testing::WriteAccounts("local.example", {on, off});
        testing::WriteAccounts("plain.example", {on, off});
        // No external scanner is left, so the verdicts here rest on the recipient rules and the
        // engine hook alone.
        SetAVExternalFilters({});
        MailServer().C_AV_MaxFile = 0;
        MailServer().C_AV_Action_ScanAllParts = 0;
        MailServer().C_AV_Filters_BlockFiles = false;
    }
    void TearDown() override { MailServer() = settings_; }
    // Builds a record with nothing but recipients; the list uses the "a@x;b@y;" form.
    static TSMTPConnection To(const std::string& recipients) {
        TSMTPConnection conn;
        LoadRecipientList(conn, recipients);
        return conn;
    }
    testing::TestInstallation inst_;
    TMailServer settings_;
};

TEST_F(AntiVirusRestrictionTest, ModesPickTheRecipientsThatAskForAScan) {
    struct Case {
        std::uint8_t mode;
        bool outgoing;
        const char* recipient;
        bool required;
    };
    // The mode is 1 for the restriction plus the number of the test, so 1, 3, 5 and 9 stand for
    // tests 0, 2, 4 and 8. Mode 7 leaves 6, which no case handles, and the answer is false. Mode 0
    // requires a scan even for an account and a domain without flags.
    const Case cases[] = {
        {0, false, "off@plain.example", true},  // no restriction
        {1, false, "on@local.example", false},  // xor: both flags
        {1, false, "off@local.example", true},
        {1, false, "on@plain.example", true},
        {1, false, "off@plain.example", false},
        {1, false, "nobody@local.example", true},  // no account
        {5, false, "off@local.example", true},     // the domain's flag
        {5, false, "on@plain.example", false},
        {9, false, "on@plain.example", true},  // the account's flag
        {9, false, "off@local.example", false},
        {3, false, "off@plain.example", true},  // the member list
        {3, false, "on@local.example", false},
        {7, false, "on@local.example", false},  // no such test
        {1, true, "x@remote.example", true},
        {1, false, "x@remote.example", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.recipient) + " mode " + std::to_string(c.mode));
        MailServer().C_AV_General_ProcessingMode = c.mode;
        // The one member is an account without any flag, so only the member list can explain a
        // true result in mode 3.
        MailServer().C_AV_General_ProcessingGroup = "off@plain.example";
        MailServer().C_AV_Misc_Outgoing = !c.outgoing;  // stored as a skip flag
        const TSMTPConnection conn = To(std::string(c.recipient) + ";");
        EXPECT_EQ(IsAVScanRequired(&conn), c.required);
    }
}

// One local recipient among remote ones is enough for the scan, with
// outgoing scanning off.
TEST_F(AntiVirusRestrictionTest, MixedRecipientsAreScanned) {
    // Mode 0 makes IsAVScanRequired return true at once, which leaves the decision to the
    // local-recipient check.
    MailServer().C_AV_General_ProcessingMode = 0;
    MailServer().C_AV_Misc_Outgoing = true;  // outgoing scanning off
    const std::string msg = inst_.Root() + "msg.tmp";
    WriteRaw(msg, Message("a.bin", "data"));
    std::int32_t code = 0;
    // The local address comes second, so the check has to look past the remote one.
    TSMTPConnection mixed = To("x@remote.example;off@local.example;");
    EXPECT_FALSE(ScanMessageForViruses(&mixed, msg, code, ltSMTP));
    // avsScanned is set although no external scanner is configured, because the engine step counts
    // as a check even when its hook is unset and answers clean.
    EXPECT_EQ(mixed.AVStatus, avsScanned | avsClean);
    TSMTPConnection remote = To("x@remote.example;y@remote.example;");
    EXPECT_FALSE(ScanMessageForViruses(&remote, msg, code, ltSMTP));
    EXPECT_EQ(remote.AVStatus, 0);
}

}  // namespace
}  // namespace corvane
