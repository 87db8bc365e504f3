// The groupware service for the IMAP link's tests, started once per test
// suite: an account installation (joe and ann of example.com, both with
// groupware, unless the caller brings its own), the shipped groupware tables on SQLite, a session
// table, and the groupware calls served over the local pipe in this process, each call's name
// counted as it arrives. Events are rows of the store; the item routines the store does not
// serve itself yet (contact lists, last-modified stamps, vCalendar and vCard texts,
// attachments) answer from a small item table
// here.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/MailServerRecord.h"
#include "groupware/calls/GroupwareCalls.h"
#include "groupware/session/GWSessions.h"
#include "groupware/store/GWCallRoutines.h"
#include "groupware/store/GWConfig.h"
#include "groupware/store/GWDatabase.h"
#include "groupware/testing/GroupwareCalendarStore.h"
#include "groupware/testing/GroupwareLoginSite.h"
#include "net/pipe/PipeUnit.h"
#include "net/service/ServiceTable.h"
#include "platform/mime/HtmlText.h"
#include "platform/text/StringUnit.h"
#include "store/CacheUnit.h"
#include "store/LoginPolicy.h"
#include "store/testing/AccountTestFixtures.h"
#include "testsupport/Waiting.h"

namespace corvane::testing {

// Item texts as the store gives them: an event (non-ASCII, a long line,
// an '='), a task, a journal entry, a note and a contact.
inline constexpr const char* kGWSampleEvent =
    "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Corvane//Groupware//EN\r\nMETHOD:PUBLISH\r\n"
    "BEGIN:VEVENT\r\nUID:ev1\r\nDTSTAMP:20261220T010000Z\r\nDTSTART:20261221T090000Z\r\n"
    "SUMMARY:Caf\xC3\xA9 meeting = planning\r\nDESCRIPTION:A rather long description that "
    "goes on past the usual width of a line of mail text.\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
inline constexpr const char* kGWSampleTask =
    "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Corvane//Groupware//EN\r\nBEGIN:VTODO\r\n"
    "UID:t1\r\nDTSTAMP:20261220T010000Z\r\nSUMMARY:Write report\r\nPERCENT-COMPLETE:50\r\n"
    "END:VTODO\r\nEND:VCALENDAR\r\n";
inline constexpr const char* kGWSampleJournal =
    "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Corvane//Groupware//EN\r\nBEGIN:VJOURNAL\r\n"
    "UID:j1\r\nDTSTAMP:20261220T010000Z\r\nSUMMARY:Monday\r\nEND:VJOURNAL\r\nEND:VCALENDAR\r\n";
inline constexpr const char* kGWSampleNote =
    "BEGIN:VNOTE\r\nVERSION:1.1\r\nBODY:Ideas for the trip\r\nEND:VNOTE\r\n";
inline constexpr const char* kGWSampleCard =
    "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Doe;Jane;;;\r\nFN:Jane Doe\r\nEMAIL:jane@example.com\r\n"
    "END:VCARD\r\n";

// One item of the stand-in item table.
struct GWSiteItem {
    std::string Folder;  // folder session id it is listed under
    std::string ID;
    std::string Title;
    std::string Class;  // type letter
    std::uint32_t EditCounter = 1;
    std::uint32_t Complete = 0;  // a file's size, a task's completion
    std::string Text;            // vCalendar or vCard text
    std::string FilePath;        // a file item's attachment
};

class GWLinkSite {
  public:
    // Installation: one whose accounts the caller made already (such as
    // the IMAP test site's); nullptr makes one with joe and ann.
    // JoePassword: joe@example.com's password in that installation.
    explicit GWLinkSite(const TestInstallation* installation = nullptr,
                        std::string joePassword = kGWJoePass)
        : own_(installation ? nullptr : std::make_unique<TestInstallation>()),
          inst_(installation ? *installation : *own_),
          joePassword_(std::move(joePassword)) {
        SetGroupwareLoginSettings();
        if (own_) {
            AddDomainWithConfig(inst_, "example.com", MakeDomainConfig());
            joe_ = MakeUser("Joe;joseph", "joe", kGWJoePass);
            joe_.Variant.User.MailboxPath = "example.com/joe/";
            ann_ = MakeUser("ann", "ann", kGWAnnPass);
            ann_.Variant.User.MailboxPath = "example.com/ann/";
            WriteAccounts("example.com", {joe_, ann_});
            InitAccountCache();
            std::filesystem::create_directories(AccountMailboxFolder(joe_) + "inbox");
            std::filesystem::create_directories(AccountMailboxFolder(ann_) + "inbox");
        }
        store_ =
            std::make_unique<GroupwareCalendarStore>(GroupwareTestStore::Engine::SQLite, 8, &inst_);
        if (!store_->Ready()) {
            failure_ = store_->Failure() + store_->Skip();
            return;
        }
        FreeGWSessionTable();
        CreateGWSessionTable(600, 0);
        TGWConfig config = GWConfig();
        config.CalendarACLNotifications = false;
        SetGWConfig(config);
        SetGWPendingStandIn(&StandIn);

        Self() = this;
        PipeFolderHook().Set([folder = inst_.Root() + "var/"] {
            std::filesystem::create_directories(folder);
            return folder;
        });
        ResetPipePath();
        PipeTextProcedure(kPipeCalendarCall)->Set([](std::string_view request, std::string& reply) {
            const std::vector<std::string> fields = DecodePipeTextFields(request);
            if (!fields.empty()) Self()->Count(fields[0]);
            DispatchGroupWareCall(request, reply, nullptr);
        });
        if (!StartPipeServer(GetServiceName(stCalendar, false, false)) ||
            !Eventually([] { return PipeServerListening(); }, 10000))
            failure_ = "the pipe server did not start";
    }
    ~GWLinkSite() {
        StopPipeServer();
        PipeTextProcedure(kPipeCalendarCall)->Reset();
        PipeFolderHook().Reset();
        ResetPipePath();
        SetGWPendingStandIn(nullptr);
        FreeGWSessionTable();
        store_.reset();
        LoginClock().Sleep.Set(nullptr);
        Self() = nullptr;
    }
    GWLinkSite(const GWLinkSite&) = delete;
    GWLinkSite& operator=(const GWLinkSite&) = delete;

    const std::string& Failure() const { return failure_; }
    const TestInstallation& Installation() const { return inst_; }
    const TUserSetting& Joe() const { return joe_; }
    const TUserSetting& Ann() const { return ann_; }

    // How often the call of that name (any case) arrived.
    int Calls(const std::string& name) {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto it = calls_.find(LowerCase(name));
        return it == calls_.end() ? 0 : it->second;
    }
    void ResetCalls() {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.clear();
    }

    // The stand-in item table, by folder session; LastModified answers ''
    // for a folder session listed in FailLastModified.
    static std::vector<GWSiteItem>& Items() {
        static std::vector<GWSiteItem> items;
        return items;
    }
    // An event row of joe's in Folder (its new id): title, class letter
    // and EvnComplete (a file's size, a task's completion).
    std::string AddStoreItem(const std::string& folder, const std::string& title,
                             const std::string& cls, std::uint32_t complete) {
        return Call("addeventinfo", JoeGroup(),
                    "EvnTitle=" + URLEncode(title) + "&EvnClass=" + cls +
                        "&EvnShareType=U&EvnFolder=" + URLEncode(folder) +
                        "&EvnComplete=" + std::to_string(complete),
                    "");
    }
    // Saves the row ID again with a new title (its edit counter grows).
    bool EditStoreItem(const std::string& id, const std::string& title) {
        return Call("addeventinfo", JoeGroup(), "EvnTitle=" + URLEncode(title), id + ";x") == id;
    }
    // One item of each folder kind with the sample texts: an event, a task,
    // a journal entry, a note and a file (rows of the store; File, of
    // FileSize bytes, is the file's attachment), and a contact (the
    // stand-in's). Their ids are the store's.
    std::vector<GWSiteItem> SampleItems(const std::string& file, std::uint32_t fileSize) {
        std::vector<GWSiteItem> items = {
            {"Events", "", "Meeting", "E", 1, 0, kGWSampleEvent, ""},
            {"Tasks", "", "Write report", "T", 1, 50, kGWSampleTask, ""},
            {"Journal", "", "Monday", "J", 1, 0, kGWSampleJournal, ""},
            {"Notes", "", "Ideas", "N", 1, 0, kGWSampleNote, ""},
            {"Contacts", "c1", "Jane Doe", "C", 1, 0, kGWSampleCard, ""},
            {"Files", "", "report.pdf", "F", 1, fileSize, "", file},
        };
        for (GWSiteItem& i : items)
            if (i.ID.empty()) i.ID = AddStoreItem(i.Folder, i.Title, i.Class, i.Complete);
        return items;
    }
    // The store's calendar text of the row ID.
    std::string StoreText(const std::string& id) { return Call("getvcalendar", JoeGroup(), id); }
    // Removes every event row (between cases).
    static void ClearStoreItems() { GWExecSQL("DELETE FROM Event"); }
    static std::map<std::string, std::string>& LastModified() {
        static std::map<std::string, std::string> stamps;
        return stamps;
    }

    // A direct call to the store (not counted).
    static std::string Call(const std::string& name, const std::string& a1 = {},
                            const std::string& a2 = {}, const std::string& a3 = {},
                            const std::string& a4 = {}) {
        return GroupwareTestStore::Call(name, a1, a2, a3, a4);
    }

  private:
    // A group session of joe's for the rows the tests write.
    std::string JoeGroup() {
        if (joeGroup_.empty() || Call("userloggedon", joeSession_) != "1") {
            joeSession_ = Call("loginuser", "joe@example.com", joePassword_);
            joeGroup_ = Call("opengroup", joeSession_, "*");
        }
        return joeGroup_;
    }
    static GWLinkSite*& Self() {
        static GWLinkSite* self = nullptr;
        return self;
    }
    void Count(const std::string& name) {
        std::lock_guard<std::mutex> lock(mutex_);
        ++calls_[LowerCase(name)];
    }

    // The folder session's group entry is looked up by the list, so the
    // items are keyed by whatever folder session the link holds: the table
    // matches every session opened on the folder by its name prefix.
    static std::string StandIn(std::string_view routine, const std::vector<std::string>& args) {
        const std::string session = args.empty() ? std::string() : args[0];
        const std::string folder = FolderOf(session);
        if (routine == "GWGetEventLastModified" || routine == "GWGetContactLastModified") {
            const auto it = LastModified().find(folder);
            return it == LastModified().end() ? std::string() : it->second;
        }
        if (routine == "GWGetContactList") {
            std::string out = "Itm_ID&Itm_EditCounter&ItmTitle&ItmClass&\r\n";
            for (const GWSiteItem& i : Items())
                if (i.Folder == folder)
                    out += i.ID + "&" + std::to_string(i.EditCounter) + "&" + URLEncode(i.Title) +
                           "&" + i.Class + "&\r\n";
            return out;
        }
        const GWSiteItem* item = nullptr;
        for (const GWSiteItem& i : Items())
            if (i.Folder == folder && args.size() > 1 && i.ID == args[1]) item = &i;
        if (!item) return {};
        if (routine == "GWGetvCalendar" || routine == "GWGetvCard") return item->Text;
        if (routine == "GWGetItemAttachmentList")
            return item->FilePath.empty()
                       ? std::string("attname&attsize&\r\n")
                       : "attname&attsize&\r\n" +
                             URLEncode(std::filesystem::path(item->FilePath).filename().string()) +
                             "&" + std::to_string(item->Complete) + "&\r\n";
        if (routine == "GWGetItemAttachmentPath") return item->FilePath;
        return {};
    }
    // The folder name of a folder session, '' when it is none.
    static std::string FolderOf(const std::string& session) {
        const TGWSessionRef s = GetGWSessionObject(session);
        if (!s) return {};
        for (const auto& entry : s->GroupSessions)
            if (entry.EntrySessionID == session) return entry.FolderID;
        return {};
    }

    std::unique_ptr<TestInstallation> own_;
    const TestInstallation& inst_;
    std::string joePassword_, joeSession_, joeGroup_;
    TUserSetting joe_, ann_;
    std::unique_ptr<GroupwareCalendarStore> store_;
    std::string failure_;
    std::mutex mutex_;
    std::map<std::string, int> calls_;
};

}  // namespace corvane::testing
