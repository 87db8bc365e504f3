// A fake groupware link behind the folder model's groupware seams
// (mail/imap/GWFolderSeams.h).
//
// While a FakeGWFolderLink lives, every seam is installed and answers for
// one groupware folder of each type, with a few items each: "Calendar"
// (events), "Tasks" (tasks with their completion), "Notes", "Journal",
// "Contacts" (a contact and a distribution list), "Files" (file items with
// their sizes), "Mail" (a groupware folder of the mail type: resolved only
// with AcceptMail, never listed), the shared root "~jane@example.com" and
// the public root "Public". Names are compared with '/' and '\' alike. The
// seams answer only for the fake's own link (Link()); another handle, a
// failure asked for (FailAll, Fail(operation)) or an unknown folder gives
// false with the out-values untouched. The destructor removes every seam.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mail/imap/GWFolderSeams.h"
#include "mail/imap/IMAPConnection.h"
#include "mail/imap/IMAPRights.h"
#include "mail/imap/MailboxInfo.h"

namespace corvane::testing {

class FakeGWFolderLink {
  public:
    struct Folder {
        std::string Name;  // levels separated by '/'
        char Type = 0;     // the groupware folder type letter
        TGWFolderItemArray Items;
        std::uint32_t Stamp = 0;
        // The folder's access list: identifier and IMAP rights letters.
        std::vector<std::pair<std::string, std::string>> Rights;
        std::string OwnRights = std::string(kOwnerRights);
    };

    // MailboxRoot: the mailbox directory that resolved folders report (and
    // below which the directories of item folders are made); '' for none.
    explicit FakeGWFolderLink(std::string mailboxRoot = {}) : root_(std::move(mailboxRoot)) {
        if (!root_.empty() && root_.back() != '/') root_ += '/';
        auto add = [this](std::string name, char type, TGWFolderItemArray items) {
            Folder f;
            f.Name = std::move(name);
            f.Type = type;
            f.Items = std::move(items);
            f.Stamp = 101 + static_cast<std::uint32_t>(folders_.size());
            f.Rights = {{"anyone", "lr"}};
            folders_.push_back(std::move(f));
        };
        add("Calendar", 'E', {{"ev1", "Team meeting", 3, 0, 0}, {"ev2", "Dentist", 1, 0, 0}});
        add("Tasks", 'T', {{"task1", "Write report", 2, 50, 0}, {"task2", "Pay bills", 1, 100, 0}});
        add("Notes", 'N', {{"note1", "Ideas", 1, 0, 0}});
        add("Journal", 'J', {{"jrn1", "Monday", 1, 0, 0}});
        add("Contacts", 'C', {{"ct1", "Jane Doe", 4, 0, 0}, {"list1", "Friends", 1, 0, 0}});
        add("Files", 'F', {{"file1", "report.pdf", 1, 0, 52341}, {"file2", "a.txt", 2, 0, 12}});
        add("Mail", 'M', {});
        add("~jane@example.com", 'S', {});
        add("Public", 'P', {});
        Install();
    }
    ~FakeGWFolderLink() { ResetGWFolderSeams(); }
    FakeGWFolderLink(const FakeGWFolderLink&) = delete;
    FakeGWFolderLink& operator=(const FakeGWFolderLink&) = delete;

    // The handle the seams answer for: hand it to the session.
    TGWLinkHandle& Link() { return link_; }
    // A handle the seams answer for too, for a session record to own
    // (TIMAPConnection::GroupwareLink); it must not outlive the fake.
    std::unique_ptr<TGWLinkHandle> MakeSessionLink() {
        auto handle = std::make_unique<Handle>();
        sessionLinks_.insert(handle.get());
        return handle;
    }

    // Failures on demand: every operation, or the seams of these names
    // ("GetGWMailboxInfo", "ListGWFolders", ...).
    bool FailAll = false;
    void Fail(std::string operation) { failing_.insert(std::move(operation)); }

    // The folder of that name, nullptr when there is none.
    Folder* Find(std::string_view name) {
        const std::string key = Key(name);
        for (Folder& f : folders_)
            if (f.Name == key) return &f;
        return nullptr;
    }
    // Edits an item of Folder (its edit counter grows) and changes the
    // folder's stamp, as another client's change in the store does.
    void ChangeItem(std::string_view folder, std::size_t index) {
        Folder* f = Find(folder);
        if (!f || index >= f->Items.size()) return;
        ++f->Items[index].EditCounter;
        f->Stamp += 0x10000;
    }

    // How often the seam of that name was called.
    int Calls(const std::string& operation) const {
        const auto it = calls_.find(operation);
        return it == calls_.end() ? 0 : it->second;
    }
    // The SetGWFolderRight calls, as "folder|identifier|rights|remove".
    const std::vector<std::string>& RightChanges() const { return rightChanges_; }

  private:
    class Handle : public TGWLinkHandle {};

    static std::string Key(std::string_view name) {
        std::string key(name);
        for (char& c : key)
            if (c == '\\') c = '/';
        return key;
    }

    // Counts the call; false when it must fail.
    bool Enter(const std::string& operation, const TGWLinkHandle& link) {
        ++calls_[operation];
        return (&link == &link_ || sessionLinks_.count(&link) != 0) && !FailAll &&
               !failing_.count(operation);
    }

    Folder* ItemFolder(const TMailboxInfo& info) {
        if (!info.Specific.IsGroupwareFolder) return nullptr;
        return Find(info.General.IMAPName);
    }

    void Install() {
        TGWFolderSeams& s = GWFolderSeams();
        s.GetGWMailboxInfo.Set([this](TGWLinkHandle& link, TIMAPConnection& session,
                                      std::string_view name, TMailboxInfo& info, bool acceptMail) {
            if (!Enter("GetGWMailboxInfo", link)) return false;
            const Folder* f = Find(name);
            if (!f || (f->Type == 'M' && !acceptMail)) return false;
            TMailboxInfo out;
            const TSharingType kind =
                f->Type == 'S' ? UserSharing : (f->Type == 'P' ? PublicSharing : NoSharing);
            out.General.Kind = kind;
            out.General.IMAPName = std::string(name);
            if (kind == NoSharing) out.General.FolderPath = f->Name;
            out.Specific.Kind = kind;
            out.Specific.OwnerAddress = session.LoginAddress;
            out.Specific.OwnerMailbox = root_;
            out.Specific.ShareRoot = root_;
            out.Specific.ACLFile = root_ + "acl.dat";
            out.Specific.FolderDir = root_ + f->Name + "/";
            out.Specific.IsGroupwareFolder = true;
            out.Specific.GroupwareType = f->Type;
            out.Specific.SpamMapping = false;
            if (!root_.empty() && f->Type != 'M') {
                std::error_code ec;
                std::filesystem::create_directories(out.Specific.FolderDir, ec);
            }
            info = std::move(out);
            return true;
        });
        s.ListGWFolders.Set([this](TGWLinkHandle& link, const TListNameMatcher& matches,
                                   std::vector<std::string>& names,
                                   std::vector<std::string>& attributes) {
            if (!Enter("ListGWFolders", link)) return false;
            for (const Folder& f : folders_) {
                if (f.Type == 'M') continue;
                std::string name = f.Name;
                for (char& c : name)
                    if (c == '/') c = '\\';
                if (matches && !matches(name)) continue;
                names.push_back(name);
                attributes.push_back(f.Type == 'S' || f.Type == 'P' ? "\\HasChildren \\NoSelect"
                                                                    : "");
            }
            return true;
        });
        s.GetGWFolderItems.Set([this](TGWLinkHandle& link, const TMailboxInfo& info,
                                      TGWFolderItemArray& items, std::uint32_t& stamp) {
            if (!Enter("GetGWFolderItems", link)) return false;
            const Folder* f = ItemFolder(info);
            if (!f) return false;
            items = f->Items;
            stamp = f->Stamp;
            return true;
        });
        s.DeleteGWFolderItem.Set([this](TGWLinkHandle& link, std::string_view id,
                                        const TMailboxInfo& info) {
            if (!Enter("DeleteGWFolderItem", link)) return false;
            Folder* f = ItemFolder(info);
            if (!f) return false;
            return std::erase_if(f->Items, [&](const TGWFolderItem& i) { return i.ID == id; }) > 0;
        });
        s.GetGWFolderRightList.Set([this](TGWLinkHandle& link, const TMailboxInfo& info,
                                          std::vector<std::string>& identifiers,
                                          std::vector<std::string>& rights) {
            if (!Enter("GetGWFolderRightList", link)) return false;
            const Folder* f = ItemFolder(info);
            if (!f) return false;
            for (const auto& [identifier, letters] : f->Rights) {
                identifiers.push_back(identifier);
                rights.push_back(letters);
            }
            return true;
        });
        s.GetGWGroupAccessRights.Set(
            [this](TGWLinkHandle& link, const TMailboxInfo& info, std::string& rights) {
                if (!Enter("GetGWGroupAccessRights", link)) return false;
                if (info.General.IMAPName == "*") {
                    rights = std::string(kOwnerRights);
                    return true;
                }
                const Folder* f = ItemFolder(info);
                if (!f) return false;
                rights = f->OwnRights;
                return true;
            });
        s.SetGWFolderRight.Set([this](TGWLinkHandle& link, std::string_view folder,
                                      std::string_view identifier, std::string_view rights,
                                      bool remove) {
            if (!Enter("SetGWFolderRight", link)) return false;
            Folder* f = folder == "\\" ? nullptr : Find(folder);
            if (folder != "\\" && !f) return false;
            rightChanges_.push_back(std::string(folder) + "|" + std::string(identifier) + "|" +
                                    std::string(rights) + "|" + (remove ? "1" : "0"));
            if (!f) return true;
            auto& list = f->Rights;
            std::erase_if(list, [&](const auto& e) { return e.first == identifier; });
            if (!remove) list.emplace_back(std::string(identifier), std::string(rights));
            return true;
        });
    }

    std::string root_;
    std::vector<Folder> folders_;
    Handle link_;
    std::set<const TGWLinkHandle*> sessionLinks_;
    std::set<std::string> failing_;
    std::map<std::string, int> calls_;
    std::vector<std::string> rightChanges_;
};

}  // namespace corvane::testing
