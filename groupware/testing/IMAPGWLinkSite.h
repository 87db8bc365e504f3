// The groupware service for the IMAP link's tests, started once per test
// suite: an account installation (joe and ann of example.com, both with
// groupware, unless the caller brings its own), the shipped groupware tables on SQLite, a session
// table, and the groupware calls served over the local pipe in this process, each call's name
// counted as it arrives (and a call named in FailCalls answered as a failure). Every item is a
// row of the store written through its own calls: events, tasks, notes and file items (with
// their files in the attachment store) as event rows with their modified stamps, contacts
// through addvcard. The vCalendar text of an event row is the one routine the store does not
// serve itself yet: until it does, it answers with the text the row was written for.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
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
#include "groupware/database/GWConfig.h"
#include "groupware/database/GWDatabase.h"
#include "groupware/session/GWSessions.h"
#include "groupware/store/GWCallRoutines.h"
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

// Text without its DTSTAMP lines: a DTSTAMP says when a vCalendar text was
// made, so two reads of one event may differ there and nowhere else.
inline std::string WithoutStampLines(std::string_view text) {
    std::string out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        end = end == std::string_view::npos ? text.size() : end + 1;
        const std::string_view line = text.substr(pos, end - pos);
        if (line.rfind("DTSTAMP:", 0) != 0) out += line;
        pos = end;
    }
    return out;
}

// One item the site wrote: its folder, the store's id, and what it was
// written from (an event's vCalendar text, a contact's card, a file's
// content).
struct GWSiteItem {
    std::string Folder;
    std::string ID;
    std::string Title;
    std::string Class;           // type letter
    std::uint32_t Complete = 0;  // a file's size, a task's completion
    std::string Text;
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

        Self() = this;
        PipeFolderHook().Set([folder = inst_.Root() + "var/"] {
            std::filesystem::create_directories(folder);
            return folder;
        });
        ResetPipePath();
        PipeTextProcedure(kPipeCalendarCall)->Set([](std::string_view request, std::string& reply) {
            const std::vector<std::string> fields = DecodePipeTextFields(request);
            if (!fields.empty() && !Self()->Count(fields[0])) {
                reply.clear();
                return;
            }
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
    // The calls of these names (any case) are counted and answered with
    // the empty reply of a failed call, as long as they are listed.
    void FailCalls(const std::vector<std::string>& names) {
        std::lock_guard<std::mutex> lock(mutex_);
        failing_.clear();
        for (const std::string& n : names) failing_.push_back(LowerCase(n));
    }

    // An event row of joe's in Folder (its new id): title, class letter,
    // EvnComplete (a file's size, a task's completion) and the vCalendar
    // text it stands for. Every write gets a modified stamp of its own.
    std::string AddStoreItem(const std::string& folder, const std::string& title,
                             const std::string& cls, std::uint32_t complete) {
        const std::string id = GWSaveEvent(JoeGroup(),
                                           "EvnTitle=" + URLEncode(title) + "&EvnClass=" + cls +
                                               "&EvnShareType=U&EvnFolder=" + URLEncode(folder) +
                                               "&EvnComplete=" + std::to_string(complete),
                                           "", "", "", NextModified());
        return id;
    }
    // Saves the row ID again with a new title (its edit counter grows, and
    // so does its modified stamp).
    bool EditStoreItem(const std::string& id, const std::string& title) {
        return GWSaveEvent(JoeGroup(), "EvnTitle=" + URLEncode(title), id + ";x", "", "",
                           NextModified()) == id;
    }
    // A contact of joe's in Folder saved from Card through addvcard (its
    // id); with an ID the contact is saved again.
    std::string AddContact(const std::string& folder, const std::string& card,
                           const std::string& id = {}) {
        return Call("addvcard", FolderSession(folder), card, id, "");
    }
    // A contact row of joe's in Folder of another class (a list "L") saved
    // through addcontactinfo (its id).
    std::string AddContactRow(const std::string& folder, const std::string& title,
                              const std::string& cls) {
        return Call("addcontactinfo", FolderSession(folder),
                    "ItmTitle=" + URLEncode(title) + "&ItmClass=" + cls, "");
    }
    // A file item of joe's in Folder: its row (EvnComplete its size) and
    // Content stored in the attachment store under the name Title. Its id,
    // '' when either was not stored.
    std::string AddFileItem(const std::string& folder, const std::string& title,
                            const std::string& content) {
        const std::string id =
            AddStoreItem(folder, title, "F", static_cast<std::uint32_t>(content.size()));
        if (id.empty()) return id;
        const std::string stored = Call(
            "addattachment", FolderSession(folder), id,
            "AttName=" + URLEncode(title) + "&AttSize=" + std::to_string(content.size()), content);
        return stored.empty() ? std::string() : id;
    }
    // One item of each folder kind: an event, a task, a journal entry and
    // a note with the sample texts, a contact saved from the sample card,
    // and a file item of FileContent named report.pdf. Their ids are the
    // store's.
    std::vector<GWSiteItem> SampleItems(const std::string& fileContent) {
        std::vector<GWSiteItem> items = {
            {"Events", "", "Meeting", "E", 0, kGWSampleEvent},
            {"Tasks", "", "Write report", "T", 50, kGWSampleTask},
            {"Journal", "", "Monday", "J", 0, kGWSampleJournal},
            {"Notes", "", "Ideas", "N", 0, kGWSampleNote},
            {"Contacts", "", "Jane Doe", "C", 0, kGWSampleCard},
            {"Files", "", "report.pdf", "F", static_cast<std::uint32_t>(fileContent.size()),
             fileContent},
        };
        for (GWSiteItem& i : items) {
            if (i.Class == "C")
                i.ID = AddContact(i.Folder, i.Text);
            else if (i.Class == "F")
                i.ID = AddFileItem(i.Folder, i.Title, i.Text);
            else
                i.ID = AddStoreItem(i.Folder, i.Title, i.Class, i.Complete);
        }
        return items;
    }
    // The text the store gives for Item, asked for as the link asks: the
    // vCard of a contact, the vCalendar text of any other item.
    std::string StoreText(const GWSiteItem& item) {
        return Call(item.Class == "C" ? "getvcard" : "getvcalendar", FolderSession(item.Folder),
                    item.ID);
    }
    // Joe's folder session on Folder (opened once per group session).
    std::string FolderSession(const std::string& folder) {
        const std::string group = JoeGroup();
        std::string& session = folderSessions_[folder];
        if (session.empty()) session = Call("openfolder", group, folder);
        return session;
    }
    // Removes every event and contact row (between cases).
    static void ClearStoreItems() {
        for (const char* table : {"Event", "ContactPhone", "ContactLocation", "ContactItem"})
            GWExecSQL(std::string("DELETE FROM ") + table);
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
            folderSessions_.clear();
        }
        return joeGroup_;
    }
    // A modified stamp later than every one given before.
    static std::string NextModified() {
        static std::atomic<std::int64_t> stamp{1900000000};
        return std::to_string(++stamp);
    }
    static GWLinkSite*& Self() {
        static GWLinkSite* self = nullptr;
        return self;
    }
    // Counts the call; false when it is to fail.
    bool Count(const std::string& name) {
        std::lock_guard<std::mutex> lock(mutex_);
        const std::string lower = LowerCase(name);
        ++calls_[lower];
        return std::find(failing_.begin(), failing_.end(), lower) == failing_.end();
    }

    std::unique_ptr<TestInstallation> own_;
    const TestInstallation& inst_;
    std::string joePassword_, joeSession_, joeGroup_;
    std::map<std::string, std::string> folderSessions_;
    TUserSetting joe_, ann_;
    std::unique_ptr<GroupwareCalendarStore> store_;
    std::string failure_;
    std::mutex mutex_;
    std::map<std::string, int> calls_;
    std::vector<std::string> failing_;
};

}  // namespace corvane::testing
