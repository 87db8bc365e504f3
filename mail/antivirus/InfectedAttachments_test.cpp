/*
 * Checks that removing infected attachments changes a stored message just where it should and
 * leaves it alone when the removal fails. A test composes a message from fixed pieces, writes it
 * in the stored form, runs the real extraction over it and marks an item removable by hand, so the
 * verdict comes from the test and not from a scan. The result is then compared byte for byte with
 * the pieces, and several tests also have Python's email package parse it as a second opinion. The
 * extraction has to run before the removal, because its item list is the removal's input.
 */
#include "mail/antivirus/InfectedAttachments.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "core/MessageTexts.h"
#include "mail/antivirus/AntiVirusHooks.h"
#include "mail/antivirus/AntiVirusSeams.h"
#include "mail/delivery/StoredMessage.h"
#include "mail/queue/DeliverySeams.h"
#include "platform/codec/Base64.h"
#include "platform/os/FileNames.h"
#include "testsupport/PythonPeer.h"
#include "testsupport/TempDir.h"
#include "testsupport/TestFiles.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using corvane::testing::ReadRaw;
using corvane::testing::TempDir;
using corvane::testing::WriteRaw;

// The two a.exe parts differ in their payload, so a decoded payload tells which of them it came
// from even where the names are equal.
const std::string kEicar = "X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";
const std::string kClean = "clean bytes of the second a.exe";

// The pieces of the fixture message, so that tests can find them again in
// the rewritten file byte for byte.
const std::string kHeader =
    "From: a@example.com\r\nTo: b@example.com\r\nSubject: parts\r\nMIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\npreamble\r\n";
// Two leaf parts inside a nested multipart, so in the result of Parts() they take indexes 0 and 1
// and the infected part follows at 2. The body line with a lone dot exercises the stored form: it
// is stuffed on writing and has to come back as one dot.
const std::string kTextPart =
    "--b1\r\nContent-Type: multipart/alternative; boundary=\"b2\"\r\n\r\n"
    "--b2\r\nContent-Type: text/plain\r\n\r\nsee attachments\r\n.\r\n"
    "--b2\r\nContent-Type: text/html\r\n\r\n<p>see</p>\r\n--b2--\r\n";
// Gives the name twice, in Content-Type and in Content-Disposition, so a rename has to change both
// places.
const std::string kInfectedPart =
    "--b1\r\nContent-Type: application/octet-stream; name=\"a.exe\"\r\n"
    "Content-Disposition: attachment; filename=\"a.exe\"\r\n"
    "Content-Transfer-Encoding: base64\r\n\r\n" +
    Base64Encode(kEicar) + "\r\n";
// Has the same name as the infected part, so a removal that went by the name alone would take this
// part too.
const std::string kCleanPart =
    "--b1\r\nContent-Type: application/octet-stream; name=\"a.exe\"\r\n"
    "Content-Transfer-Encoding: base64\r\n\r\n" +
    Base64Encode(kClean) + "\r\n";
// The epilogue after the closing boundary has to survive a rewrite as well, which is why the
// comparisons run to the end of this piece.
const std::string kEnd = "--b1--\r\nepilogue\r\n";

// Every leaf part of a stored message as python3's email package sees it:
// one line "type|file name|base64 of the decoded payload" per part.
const char* kPartLister = R"PY(
import base64, email, email.policy, sys
raw = open(sys.argv[1], "rb").read()
lines = raw.split(b"\r\n")
raw = b"\r\n".join(l[1:] if l.startswith(b".") else l for l in lines)
msg = email.message_from_bytes(raw, policy=email.policy.compat32)
for part in msg.walk():
    if part.is_multipart(): continue
    payload = part.get_payload(decode=True) or b""
    print("%s|%s|%s" % (part.get_content_type(), part.get_filename() or "",
                        base64.b64encode(payload).decode()))
)PY";

struct Part {
    std::string type, name, payload;
};

// GoogleTest builds a new fixture object for each test, so each test gets its own temporary
// folder. Within one test the folder is shared by the cases it loops over.
class InfectedAttachmentsTest : public ::testing::Test {
  protected:
    // The file name is fixed, so a second call in the same test overwrites the earlier message.
    // That is how the looping tests start each case from a fresh copy.
    std::string WriteMessage(const std::string& text) {
        const std::string path = dir_.File("msg.tmp");
        WriteRaw(path, StuffMessageText(text));
        return path;
    }
    std::string Fixture() {
        return WriteMessage(kHeader + kTextPart + kInfectedPart + kCleanPart + kEnd);
    }
    // The extraction's items of the message, the first a.exe removable.
    TAttachmentList Items(const std::string& path, const char* virus = "Eicar-Test") {
        TAttachmentList list;
        ExtractMessageAttachments(path, dir_.Folder() + "work/", list, false, false, false, false,
                                  0);
        // Stops at the first a.exe, so the second stays unmarked; without the break both would be
        // removable and the tests could not show that one of two equal names is spared. This
        // relies on the extraction listing the parts in message order.
        for (const auto& item : list) {
            if (item->Name == "a.exe") {
                item->Action = aaRemovable;
                item->VirusName = virus;
                break;
            }
        }
        return list;
    }
    std::vector<Part> Parts(const std::string& path) {
        std::vector<Part> parts;
        for (const std::string& line :
             corvane::testing::OutputLines(corvane::testing::RunPython(kPartLister, {path}))) {
            // Without a '|' a is npos, a + 1 wraps to 0 and the second search fails too; the check
            // below then skips the line before substr can throw. For "text/plain||c2Vl" a is 10
            // and b is 11, which gives an empty name.
            const std::size_t a = line.find('|'), b = line.find('|', a + 1);
            if (a == std::string::npos || b == std::string::npos) continue;
            parts.push_back({line.substr(0, a), line.substr(a + 1, b - a - 1),
                             Base64Decode(line.substr(b + 1))});
        }
        return parts;
    }
    // Spells the expected text out, so a changed wording shows up as a failing test. An empty
    // virus name leaves out the last line. In the rewritten message one more CRLF follows this
    // text; MIME counts it as part of the next boundary, so the decoded payload equals this string
    // exactly.
    static std::string Notice(const std::string& name, const std::string& virus) {
        std::string text =
            "Warning: antivirus system report\r\nThere was a file infected with a "
            "virus in this message.\r\nThe file " +
            name + " was removed by the antivirus system.\r\n\r\n";
        if (!virus.empty()) text += "The virus found was: " + virus + "\r\n";
        return text;
    }
    TempDir dir_;
};

TEST_F(InfectedAttachmentsTest, OnlyTheInfectedOfTwoSameNamedPartsIsReplaced) {
    const std::string path = Fixture();
    TAttachmentList list = Items(path);
    ASSERT_TRUE(RemoveInfectedAttachments(list, false, false, nullptr, ""));
    const std::string out = UnstuffMessageText(ReadRaw(path));
    // Everything that stays is byte for byte as it was, each boundary line once.
    EXPECT_EQ(out.rfind(kHeader + kTextPart, 0), 0u);
    const std::string replaced =
        "--b1\r\nContent-Type: text/plain; charset=\"utf-8\"\r\nContent-Transfer-Encoding: "
        "8bit\r\n\r\n" +
        Notice("a.exe", "Eicar-Test") + "\r\n";
    EXPECT_EQ(out, kHeader + kTextPart + replaced + kCleanPart + kEnd);
    const std::vector<Part> parts = Parts(path);
    // Two text leaves, the notice and the clean a.exe: replacing a part keeps the number of parts.
    ASSERT_EQ(parts.size(), 4u);
    // The CRLF after the dot belongs to the boundary, so the payload ends in the dot itself. A dot
    // lost or doubled by the rewrite would show here.
    EXPECT_EQ(parts[0].payload, "see attachments\r\n.");
    EXPECT_EQ(parts[2].type, "text/plain");
    EXPECT_EQ(parts[2].payload, Notice("a.exe", "Eicar-Test"));
    EXPECT_EQ(parts[3].name, "a.exe");
    EXPECT_EQ(parts[3].payload, kClean);
}

TEST_F(InfectedAttachmentsTest, APartUnderABoundaryNoHeaderAnnouncedIsReplaced) {
    // No MIME header: "--b1" followed by a "Content-" field starts the parts,
    // in the rewrite as in the extraction that found the infected one.
    const std::string header = "From: a@example.com\r\nSubject: plain\r\n\r\npreamble\r\n";
    const std::string path = WriteMessage(header + kInfectedPart + kCleanPart + kEnd);
    TAttachmentList list = Items(path);
    ASSERT_TRUE(RemoveInfectedAttachments(list, false, false, nullptr, ""));
    const std::string replaced =
        "--b1\r\nContent-Type: text/plain; charset=\"utf-8\"\r\nContent-Transfer-Encoding: "
        "8bit\r\n\r\n" +
        Notice("a.exe", "Eicar-Test") + "\r\n";
    // Parts() would be of no use here: without a multipart Content-Type the Python parser sees one
    // plain text body.
    EXPECT_EQ(UnstuffMessageText(ReadRaw(path)), header + replaced + kCleanPart + kEnd);
}

TEST_F(InfectedAttachmentsTest, RenameDropAndRepairedCopy) {
    struct Case {
        const char* title;
        bool renameMode;
        std::string mask;
        bool repaired;
        std::vector<std::string> names;  // the file names of the leaf parts after
        // Left empty, it turns the payload check off. The drop case needs that, since index 2 then
        // holds the clean a.exe.
        std::string infectedPayload;     // of the part in the infected one's place
    };
    // In the first case the star of "*.removed" becomes a.exe, giving a.exe.removed. The payload
    // is expected unchanged in both rename cases: renaming alters the name and not the content.
    const Case cases[] = {
        {"mask with a star", true, "*.removed", false, {"", "", "a.exe.removed", "a.exe"}, kEicar},
        {"mask without a star",
         true,
         "blocked.bin",
         false,
         {"", "", "blocked.bin", "a.exe"},
         kEicar},
        {"drop", true, "", false, {"", "", "a.exe"}, ""},
        {"repaired copy", false, "", true, {"", "", "a.exe", "a.exe"}, "repaired bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        const std::string path = Fixture();
        TAttachmentList list = Items(path);
        if (c.repaired) {
            for (const auto& item : list) {
                if (item->Action != aaRemovable) continue;
                const std::string copy = dir_.File("repaired.bin");
                WriteRaw(copy, "repaired bytes");
                item->HasCleanCopy = true;
                item->CleanFile = copy;
            }
        }
        ASSERT_TRUE(RemoveInfectedAttachments(list, c.renameMode, false, nullptr, c.mask));
        const std::vector<Part> parts = Parts(path);
        ASSERT_EQ(parts.size(), c.names.size());
        for (std::size_t i = 0; i < parts.size(); ++i) EXPECT_EQ(parts[i].name, c.names[i]) << i;
        if (!c.infectedPayload.empty()) {
            EXPECT_EQ(parts[2].payload, c.infectedPayload);
            // The type tells a repaired copy from a notice, which would be text/plain.
            if (c.repaired) {
                EXPECT_EQ(parts[2].type, "application/octet-stream");
            }
        }
        EXPECT_EQ(parts.back().payload, kClean);
        const std::string out = UnstuffMessageText(ReadRaw(path));
        EXPECT_NE(out.find(kCleanPart + kEnd), std::string::npos);
        // Looks at the raw text because the parser reports one file name for a part and would not
        // show an old name left in the other field.
        if (c.mask == "*.removed") {
            EXPECT_NE(out.find("name=\"a.exe.removed\"\r\nContent-Disposition: attachment; "
                               "filename=\"a.exe.removed\""),
                      std::string::npos);
        }
    }
}

TEST_F(InfectedAttachmentsTest, NothingIsRewrittenWhenRemovalCannotBeDone) {
    struct Case {
        const char* title;
        std::function<void(TAttachmentList&)> change;
    };
    const Case cases[] = {
        {"an item needs the whole message refused",
         [](TAttachmentList& list) { list.back()->Action = aaRefuse; }},
        {"no removable item",
         [](TAttachmentList& list) {
             for (auto& item : list) item->Action = aaNothing;
         }},
        {"the infected part is not in the message",
         [](TAttachmentList& list) {
             // No part of the message is called zz.exe, so nothing gets removed. This has to count
             // as a failure, or the caller would deliver the message with the infected part still
             // in it.
             for (auto& item : list)
                 if (item->Action == aaRemovable) item->Name = "zz.exe";
         }},
        {"the repaired copy is gone",
         [](TAttachmentList& list) {
             for (auto& item : list) {
                 if (item->Action != aaRemovable) continue;
                 item->HasCleanCopy = true;
                 item->CleanFile = "/nonexistent/repaired.bin";
             }
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        const std::string path = Fixture();
        const std::string before = ReadRaw(path);
        TAttachmentList list = Items(path);
        c.change(list);
        // A left-over value, to show that the path is cleared even when the removal fails.
        std::string kept = "stale";
        EXPECT_FALSE(RemoveInfectedAttachments(list, false, false, &kept, ""));
        EXPECT_EQ(ReadRaw(path), before);
        EXPECT_EQ(kept, "");
        // No temporary file is left beside the message.
        std::size_t files = 0;
        // Counts the message itself. The work folder is a directory and is not entered, so a
        // left-over msg.tmp.tmp would make the count 2.
        for (const auto& e : fs::directory_iterator(dir_.Path()))
            if (e.is_regular_file()) ++files;
        EXPECT_EQ(files, 1u);
    }
    // A message that is gone.
    const std::string path = Fixture();
    TAttachmentList list = Items(path);
    // Deleted only after the extraction, so the list is complete and the missing message is the
    // one reason for the failure.
    fs::remove(path);
    EXPECT_FALSE(RemoveInfectedAttachments(list, false, false, nullptr, ""));
}

TEST_F(InfectedAttachmentsTest, KeptCopyHoldsTheUntouchedMessage) {
    const std::string path = Fixture();
    const std::string before = ReadRaw(path);
    TAttachmentList list = Items(path);
    std::string kept;
    ASSERT_TRUE(RemoveInfectedAttachments(list, false, false, &kept, ""));
    EXPECT_EQ(kept, path + ".tmp");
    EXPECT_EQ(ReadRaw(kept), before);
    // Rules out that the kept copy matches merely because nothing was rewritten.
    EXPECT_NE(ReadRaw(path), before);
}

TEST_F(InfectedAttachmentsTest, SinglePartMessageKeepsItsHeaderAndGetsTheNotice) {
    const std::string path = WriteMessage(
        "From: a@example.com\r\nSubject: one\r\nContent-Type: application/octet-stream; "
        "name=\"v.exe\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
        Base64Encode(kEicar) + "\r\n");
    // Calls the extraction directly because Items() marks parts named a.exe and passes other
    // flags.
    TAttachmentList list;
    ExtractMessageAttachments(path, dir_.Folder() + "work/", list, false, true, false, false, 0);
    ASSERT_EQ(list.size(), 1u);
    list[0]->Action = aaRemovable;
    ASSERT_TRUE(RemoveInfectedAttachments(list, false, false, nullptr, ""));
    // With a single part the message header is also the part's header: From and Subject have to
    // stay while the content fields are exchanged. VirusName was not set, so the notice lacks its
    // last line.
    EXPECT_EQ(UnstuffMessageText(ReadRaw(path)),
              "From: a@example.com\r\nSubject: one\r\nContent-Type: text/plain; "
              "charset=\"utf-8\"\r\nContent-Transfer-Encoding: 8bit\r\n\r\n" +
                  Notice("v.exe", "") + "\r\n");
    const std::vector<Part> parts = Parts(path);
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0].type, "text/plain");
}

TEST_F(InfectedAttachmentsTest, RemoveAllTakesEveryNamedPartAndUuencodedBlocks) {
    const std::string uu = "begin 644 x.com\r\n#86)C\r\n`\r\nend\r\n";
    const std::string path =
        WriteMessage(kHeader + "--b1\r\nContent-Type: text/plain\r\n\r\nbefore\r\n" + uu +
                     "\r\nafter\r\n" + kInfectedPart + kCleanPart + kEnd);
    TAttachmentList list = Items(path);
    // Rename mode with an empty mask drops parts, and the second flag extends this to the clean
    // a.exe, which Items() left unmarked.
    ASSERT_TRUE(RemoveInfectedAttachments(list, true, true, nullptr, ""));
    const std::string out = UnstuffMessageText(ReadRaw(path));
    // The uuencoded block goes from its begin line to its end line, but the blank line after it
    // stays, hence the empty line between before and after.
    EXPECT_EQ(out,
              kHeader + "--b1\r\nContent-Type: text/plain\r\n\r\nbefore\r\n\r\nafter\r\n" + kEnd);
    ASSERT_EQ(Parts(path).size(), 1u);
}

TEST_F(InfectedAttachmentsTest, NameMaskAndLookup) {
    EXPECT_EQ(ApplyNameMask("a.exe", "*.removed"), "a.exe.removed");
    // Just the first star is replaced; the second is kept as text.
    EXPECT_EQ(ApplyNameMask("a.exe", "x-*-*"), "x-a.exe-*");
    EXPECT_EQ(ApplyNameMask("a.exe", "fixed.txt"), "fixed.txt");
    TAttachmentList list;
    // The virus name is made from the part number, so "v3" proves that it came from the item of
    // part 3.
    auto add = [&](const char* name, std::uint8_t action, std::int32_t number) {
        auto item = std::make_unique<TAttachmentObject>();
        item->Name = name;
        item->SourceFile = "/q/M.tmp";
        item->Action = action;
        item->PartNumber = number;
        item->VirusName = std::string("v") + std::to_string(number);
        list.push_back(std::move(item));
    };
    add("A.EXE", aaNothing, 2);
    add("a.exe", aaRemovable, 3);
    std::string virus;
    EXPECT_EQ(FindInfectedAttachment(list, "/q/m.tmp", "a.exe", 3, virus), list[1].get());
    EXPECT_EQ(virus, "v3");
    // Part 2 has an item of its own with aaNothing, so the removable item of part 3 must not stand
    // in for it. The number 9, which no item has, is expected to give nothing either.
    EXPECT_EQ(FindInfectedAttachment(list, "/q/m.tmp", "a.exe", 2, virus), nullptr);
    EXPECT_EQ(FindInfectedAttachment(list, "/q/m.tmp", "a.exe", 9, virus), nullptr);
    EXPECT_EQ(FindInfectedAttachment(list, "/q/other.tmp", "a.exe", 3, virus), nullptr);
    list[1]->PartNumber = 0;  // an item made without a part number: the name decides
    EXPECT_EQ(FindInfectedAttachment(list, "/q/m.tmp", "a.exe", 2, virus), nullptr);
    // With 0 the search goes by name and has to pass over A.EXE, which comes first but is not
    // removable.
    EXPECT_EQ(FindInfectedAttachment(list, "/q/m.tmp", "a.exe", 0, virus), list[1].get());
}

TEST_F(InfectedAttachmentsTest, InstalledHookRemoves) {
    InstallAntiVirusHooks();
    const std::string path = Fixture();
    TAttachmentList list = Items(path);
    // EXPECT and not ASSERT: a failure must not leave the test before the hooks below are reset.
    EXPECT_TRUE(
        RemoveInfectedAttachmentsHook().CallOr(false, path, list, false, false, "", nullptr));
    EXPECT_EQ(ReadRaw(path).find(Base64Encode(kEicar)), std::string::npos);
    // The hooks outlive the test, so without these resets later tests in the same process would
    // run with them installed.
    AVScanFileHook().Reset();
    AVRepairFileHook().Reset();
    RemoveInfectedAttachmentsHook().Reset();
    SendVirusNotificationsHook().Reset();
    GetVirusDatabaseDateHook().Reset();
}

}  // namespace
}  // namespace corvane
