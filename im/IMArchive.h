// Message archive retrieval (urn:xmpp:archive "retrieve") over the
// per-user monthly history files that the message log writes
// (im/IMLogs.h), with result-set paging: paging keys are seconds counted
// from the collection's start time. A request covers at most 30 days and
// reads each monthly file once.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/SysDateTime.h"

namespace corvane {

enum TIMSetType : std::uint8_t { istAfter, istBefore };

struct TIMSet {
    std::int32_t Max = 0;  // 0: no limit
    std::int32_t Before = 0;
    std::int32_t After = 0;
    TIMSetType Type = istAfter;
};

struct TIMArchiveItem {
    TDateTime Time = 0;  // local
    std::string From, To, Reserved, Body;
};
using TIMArchiveList = std::vector<TIMArchiveItem>;

inline constexpr std::string_view kArchiveNS = "urn:xmpp:archive";
inline constexpr std::string_view kRSMNS = "http://jabber.org/protocol/rsm";

// The max, before and after of a <set> element (0 when absent or no
// number); Type istBefore when it has a <before> child, even an empty one.
TIMSet ParseResultSet(std::string_view setXML);

// The entries of one history file in file order (a line starting with a
// blank continues the entry before it, joined with CR LF); false when the
// file cannot be opened.
bool LoadArchiveFile(std::string_view fileName, TIMArchiveList& items);

// Where a scan of Items begins: for istAfter the first entry at or after
// AfterTime (the last one when none is; 0 for none), for istBefore the
// last at or before BeforeTime (0 when none is; -1 for none).
std::int32_t FindArchiveStart(const TIMArchiveList& items, TIMSetType type, TDateTime afterTime,
                              TDateTime beforeTime);

// The <chat> element answering a retrieve of the conversation with With
// from the histories below IMFolder: Start its start (XEP-0082; '' for
// Now minus 31 days), Search a text the bodies must hold (any case),
// SetXML the request's <set> element.
std::string RetrieveArchive(std::string_view imFolder, std::string_view with,
                            std::string_view start, std::string_view search,
                            std::string_view setXML, TDateTime now);

}  // namespace corvane
