// Test helpers: every hook of AccountStoreServices() installed with a
// recorder that notes each call as one line ("GroupwareCall AddGroup ...",
// "SyncLDAPDomain d a b 1"), in order, and the groupware server's answers
// by function name; and a listing of a folder tree.
#pragma once

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "store/AccountRecord.h"
#include "store/AccountServices.h"

namespace corvane::testing {

// Stands in for the services behind the account store's hooks, so that a test can check which of
// them ran and in what order. The constructor points global hooks at lambdas holding this object's
// address; each adds a text line to one mutex-guarded list, and the destructor resets the hooks. A
// test fills the replies, runs store code, then reads the list through copies, whole or filtered
// by prefix. Because the hooks are global, recorders must not overlap: the first one destroyed
// would silence the other.
class ServicesRecorder {
  public:
    ServicesRecorder() {
        TAccountStoreServices& s = AccountStoreServices();
        s.GroupwareCall.Set([this](std::string_view f, std::string_view a1, std::string_view a2,
                                   std::string_view a3, std::string_view a4) {
            // Note takes and releases the mutex itself, so it must run before the lock below;
            // std::mutex cannot be locked twice by one thread.
            Note("GroupwareCall " + std::string(f) + " " + Join({a1, a2, a3, a4}));
            std::lock_guard<std::mutex> g(mutex_);
            auto it = replies.find(std::string(f));
            return it == replies.end() ? std::string() : it->second;
        });
        s.SendWelcomeMessages.Set([this](const TUserSetting& setting, std::string_view domain) {
            Note("SendWelcomeMessages " + MainAlias(setting) + " " + std::string(domain));
        });
        s.SendQuotaWarning.Set([this](bool isDomain, std::string_view recipients) {
            Note(std::string("SendQuotaWarning ") + (isDomain ? "domain " : "mailbox ") +
                 std::string(recipients));
        });
        s.MoveSpamFolderFiles.Set([this](std::string_view folder, bool toIMAP) {
            Note("MoveSpamFolderFiles " + std::string(folder) + (toIMAP ? " imap" : " plain"));
        });
        s.ChangeSenderDBOwner.Set([this](std::string_view a, std::string_view b, std::int32_t) {
            // The integer argument is left out of the line, so a test cannot check it here.
            Note("ChangeSenderDBOwner " + std::string(a) + " " + std::string(b));
        });
        s.SyncLDAPDomain.Set([this](std::string_view domain, const TUserSetting& o,
                                    const TUserSetting& n, std::int32_t mode) {
            Note("SyncLDAPDomain " + std::string(domain) + " " + MainAlias(o) + " " + MainAlias(n) +
                 " " + std::to_string(mode));
        });
        s.UpdateSharedFolder.Set([this](std::string_view owner, std::string_view title,
                                        std::string_view members, std::string_view rights,
                                        bool share) {
            Note("UpdateSharedFolder " + std::string(owner) + " " + std::string(title) + " " +
                 std::string(members) + " " + std::string(rights) + (share ? " share" : " remove"));
            // Store code under test always sees the folder update succeed.
            return true;
        });
    }
    // The lambdas hold this object's address, so a hook left set would call into a destroyed
    // recorder.
    ~ServicesRecorder() {
        TAccountStoreServices& s = AccountStoreServices();
        s.GroupwareCall.Reset();
        s.SendWelcomeMessages.Reset();
        s.SendQuotaWarning.Reset();
        s.MoveSpamFolderFiles.Reset();
        s.ChangeSenderDBOwner.Reset();
        s.SyncLDAPDomain.Reset();
        s.UpdateSharedFolder.Reset();
        // The constructor does not set this hook or the next; resetting them keeps one that a test
        // installed from outlasting the recorder.
        s.EncodeIMAPUTF7.Reset();
        s.RightsToFolderRights.Reset();
    }
    // A copy's destructor would reset the hooks while the original still records.
    ServicesRecorder(const ServicesRecorder&) = delete;
    ServicesRecorder& operator=(const ServicesRecorder&) = delete;

    std::vector<std::string> Calls() const {
        std::lock_guard<std::mutex> g(mutex_);
        return calls_;
    }
    // The calls that begin with Prefix.
    std::vector<std::string> CallsWith(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const std::string& c : Calls())
            if (c.rfind(prefix, 0) == 0) out.push_back(c);
        return out;
    }
    // The groupware function names called, in order.
    std::vector<std::string> GroupwareFunctions() const {
        std::vector<std::string> out;
        for (const std::string& c : CallsWith("GroupwareCall ")) {
            // 14 is the length of "GroupwareCall " with its space: "GroupwareCall AddGroup d|x"
            // leaves "AddGroup d|x", cut at the next space to "AddGroup".
            const std::string rest = c.substr(14);
            out.push_back(rest.substr(0, rest.find(' ')));
        }
        return out;
    }
    // Drops only the recorded lines; the replies and the hooks stay.
    void Clear() {
        std::lock_guard<std::mutex> g(mutex_);
        calls_.clear();
    }

    // The groupware server's answer by function name ('' when none).
    std::map<std::string, std::string> replies;

  private:
    static std::string Join(std::initializer_list<std::string_view> parts) {
        std::string text;
        for (std::string_view p : parts) {
            // Empty parts before the first non-empty one leave no bar, later ones do: "", "a", "",
            // "" gives "a||".
            if (!text.empty()) text += '|';
            text += p;
        }
        return text;
    }
    void Note(std::string line) {
        std::lock_guard<std::mutex> g(mutex_);
        calls_.push_back(std::move(line));
    }

    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
};

// Every file and folder below Root as a path relative to it (folders with a
// trailing '/'), sorted.
inline std::vector<std::string> ListTree(const std::string& root) {
    std::vector<std::string> out;
    std::error_code ec;
    if (!std::filesystem::exists(root, ec)) return out;
    // With an error code instead of exceptions, a failed step turns the iterator into the end one,
    // so the listing stops there.
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        std::string rel = std::filesystem::relative(it->path(), root, ec).generic_string();
        // is_directory follows links, hence the second test: a link to a folder gets no slash.
        if (it->is_directory(ec) && !it->is_symlink(ec)) rel += '/';
        out.push_back(rel);
    }
    // Directory order is unspecified; sorting makes listings comparable.
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace corvane::testing
