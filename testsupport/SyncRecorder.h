// A record of the files and folders flushed to disk while the object lives
// (through the platform's sync observer), for tests that check what a
// routine has made durable by the time it returns. Files are told apart by
// their identity, not their name, so a file synced under a temporary name
// and then renamed is still found under its final one.
#pragma once

#include <sys/stat.h>

#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/os/FileFolderUtils.h"

namespace corvane::testing {

class SyncRecorder {
  public:
    SyncRecorder() {
        FileSyncedHook().Set([this](std::string_view name) {
            struct stat st {};
            if (::stat(std::string(name).c_str(), &st) != 0) return;
            std::lock_guard<std::mutex> g(mutex_);
            synced_.emplace_back(st.st_dev, st.st_ino);
        });
    }
    ~SyncRecorder() { FileSyncedHook().Reset(); }
    SyncRecorder(const SyncRecorder&) = delete;
    SyncRecorder& operator=(const SyncRecorder&) = delete;

    // The position (from 0) of the first sync of the file or folder Name
    // as it is now; -1 when it was never synced.
    int SyncedAt(const std::string& name) const {
        struct stat st {};
        if (::stat(name.c_str(), &st) != 0) return -1;
        std::lock_guard<std::mutex> g(mutex_);
        for (std::size_t i = 0; i < synced_.size(); ++i)
            if (synced_[i] == std::make_pair(st.st_dev, st.st_ino)) return static_cast<int>(i);
        return -1;
    }
    void Clear() {
        std::lock_guard<std::mutex> g(mutex_);
        synced_.clear();
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::pair<dev_t, ino_t>> synced_;
};

}  // namespace corvane::testing
