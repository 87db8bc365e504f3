// A small folder of message files with its message store, for the tests of
// the search, sort and thread routines: each message is written as
// "<n>.imap" and gets its UID, flags, local arrival time and size.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "mail/imap/MessageStore.h"
#include "platform/mime/RFC822Date.h"
#include "platform/rtl/SysDateTime.h"
#include "testsupport/TempDir.h"
#include "testsupport/TestFiles.h"

namespace corvane::testing {

struct FixtureTime {
    int Year = 2009, Month = 1, Day = 1, Hour = 12, Minute = 0;
};

struct FixtureMessage {
    std::uint32_t UID = 0;
    std::uint32_t Flags = 0;
    FixtureTime Arrival;
    std::string Header;  // header lines, each ending in CR LF
    std::string Body;
};

class FixtureFolder {
  public:
    FixtureFolder() { Store.Path = dir_.Folder(); }
    template <std::size_t N>
    explicit FixtureFolder(const FixtureMessage (&messages)[N]) {
        for (const FixtureMessage& m : messages) Add(m);
    }
    FixtureFolder(std::initializer_list<FixtureMessage> messages) {
        for (const FixtureMessage& m : messages) Add(m);
    }

    void Add(const FixtureMessage& m) {
        Store.Path = dir_.Folder();
        const std::string key = std::to_string(Store.Items.size() + 1);
        const std::string content = m.Header + "\r\n" + m.Body;
        WriteRaw(dir_.File(key + ".imap"), content);
        auto item = std::make_unique<TMessageStoreItem>(Store, key);
        item->UID = m.UID != 0 ? m.UID : static_cast<std::uint32_t>(Store.Items.size() + 1);
        item->Flags = m.Flags;
        item->FileName = key + ".imap";
        item->FileSize = static_cast<std::uint32_t>(content.size());
        item->FileTime =
            LocalDateTimeToUnixTime(EncodeDateTime(m.Arrival.Year, m.Arrival.Month, m.Arrival.Day,
                                                   m.Arrival.Hour, m.Arrival.Minute, 0, 0));
        Store.Items.push_back(std::move(item));
    }

    TempDir dir_;
    TMessageStoreObject Store;
};

}  // namespace corvane::testing
