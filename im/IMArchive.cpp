#include "im/IMArchive.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include "core/AccessGate.h"
#include "groupware/versit/VersitDates.h"
#include "im/IMLogs.h"
#include "im/IMSessions.h"
#include "im/XMPPTree.h"
#include "platform/os/WholeFile.h"
#include "platform/text/DateUtils.h"
#include "platform/text/NumberUtils.h"
#include "platform/text/StringUnit.h"

namespace corvane {

namespace {

// The smallest step that counts between an item and the paging key
// (under a millisecond).
constexpr double kArchiveMargin = 0.00000001;

std::int32_t ChildNumber(const TXMPPNode& set, std::string_view name) {
    const TXMPPNode* child = set.Child(name);
    return child == nullptr ? 0 : StrToNum(Trim(child->InnerText()));
}

// The address in "<jid>" (or the field as it is), bare.
std::string FieldAddress(std::string_view field) {
    if (field.size() >= 2 && field.front() == '<' && field.back() == '>')
        field = field.substr(1, field.size() - 2);
    return BareJID(field);
}

TIMArchiveItem ParseEntry(std::string_view entry) {
    TIMArchiveItem item;
    // "[date time] <from> <to> text": four fields, each ended by a blank.
    std::string_view fields[4];
    std::size_t pos = 0;
    bool whole = true;
    for (std::string_view& f : fields) {
        const std::size_t blank = entry.find(' ', pos);
        if (blank == std::string_view::npos) {
            f = entry.substr(std::min(pos, entry.size()));
            whole = false;
            break;
        }
        f = entry.substr(pos, blank - pos);
        pos = blank + 1;
    }
    const auto field = [&](std::size_t i) { return fields[i]; };
    std::string_view dateText = field(0);
    if (!dateText.empty() && dateText.front() == '[') dateText.remove_prefix(1);
    std::string_view timeText = field(1);
    if (const std::size_t close = timeText.find(']'); close != std::string_view::npos)
        timeText = timeText.substr(0, close);
    const TDateTime date = ParseYMDDate(dateText);
    item.Time = date == 0 ? 0 : date + StrToTimeHMS(timeText);
    item.From = FieldAddress(field(2));
    item.To = FieldAddress(field(3));
    if (whole) item.Body = std::string(entry.substr(pos));
    return item;
}

}  // namespace

TIMSet ParseResultSet(std::string_view setXML) {
    TIMSet set;
    TXMPPNode node;
    if (setXML.empty() || !ParseXMPPTree(setXML, node) || node.Name != "set") return set;
    set.Max = ChildNumber(node, "max");
    set.Before = ChildNumber(node, "before");
    set.After = ChildNumber(node, "after");
    set.Type = node.Child("before") != nullptr ? istBefore : istAfter;
    return set;
}

bool LoadArchiveFile(std::string_view fileName, TIMArchiveList& items) {
    items.clear();
    std::string text;
    {
        TGlobalLockGuard fileLock(tlFile);
        if (!FileExists(fileName)) return false;
        text = LoadFileToString(fileName);
    }
    std::string pending;
    const auto flush = [&] {
        if (!pending.empty()) items.push_back(ParseEntry(pending));
    };
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + at, end - at);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        at = end + 1;
        if (!line.empty() && line.front() == ' ') {
            pending += "\r\n";
            pending += line.substr(1);
            continue;
        }
        flush();
        pending.assign(line);
    }
    flush();
    return true;
}

std::int32_t FindArchiveStart(const TIMArchiveList& items, TIMSetType type, TDateTime afterTime,
                              TDateTime beforeTime) {
    const auto n = static_cast<std::int32_t>(items.size());
    if (type == istAfter) {
        if (n == 0) return 0;
        for (std::int32_t i = 0; i < n; ++i)
            if (items[static_cast<std::size_t>(i)].Time >= afterTime) return i;
        return n - 1;
    }
    if (n == 0) return -1;
    for (std::int32_t i = n - 1; i >= 0; --i)
        if (items[static_cast<std::size_t>(i)].Time <= beforeTime) return i;
    return 0;
}

std::string RetrieveArchive(std::string_view imFolder, std::string_view with,
                            std::string_view start, std::string_view search,
                            std::string_view setXML, TDateTime now) {
    const std::string needle = LowerCase(search);
    TXMPPNode chat;
    chat.Name = "chat";
    chat.SetAttribute("xmlns", kArchiveNS);
    chat.SetAttribute("with", with);
    chat.SetAttribute("version", "1");
    std::string startText(start);
    if (startText.empty())
        startText = FormatVersitDate(vdtDateTime, tfUTC, nullptr, now - 31, "", nullptr, nullptr,
                                     "yyyy-mm-dd\"T\"hh:nn:ss\"Z\"");
    chat.SetAttribute("start", startText);
    // A bare date reads negated (an all-day date).
    const TDateTime startTime =
        std::fabs(ParseVersitDate(startText, vdtDateTime, nullptr, nullptr));
    const TIMSet set = ParseResultSet(setXML);
    const TDateTime afterTime = startTime + set.After / 86400.0;
    const TDateTime beforeTime = set.Before == 0 ? now : startTime + set.Before / 86400.0;
    TDateTime cursor = set.Type == istAfter ? afterTime : beforeTime;
    const std::string folder = IMHistoryFolder(imFolder, with);
    std::int64_t first = 0, last = 0;
    std::int32_t added = 0;
    bool any = false, done = folder.empty() || startTime == 0;
    std::string lastFile;
    TIMArchiveList items;
    for (int day = 0; day < 30 && !done; ++day) {
        if (cursor > now) break;
        const std::string fileName = folder + FormatDateTime("yyyymm", cursor) + ".log";
        if (fileName != lastFile) {
            lastFile = fileName;
            LoadArchiveFile(fileName, items);
            std::int32_t index = FindArchiveStart(items, set.Type, afterTime, beforeTime);
            const std::int32_t step = set.Type == istAfter ? 1 : -1;
            for (; index >= 0 && index < static_cast<std::int32_t>(items.size()); index += step) {
                const TIMArchiveItem& item = items[static_cast<std::size_t>(index)];
                const bool inRange = set.Type == istAfter ? item.Time > afterTime + kArchiveMargin
                                                          : item.Time < beforeTime - kArchiveMargin;
                // An entry whose time did not read is never listed.
                if (!inRange || item.Time == 0) continue;
                if (!needle.empty() && LowerCase(item.Body).find(needle) == std::string::npos)
                    continue;
                const auto secs =
                    static_cast<std::int64_t>(std::nearbyint((item.Time - startTime) * 86400.0));
                if (!any) first = secs;
                last = secs;
                any = true;
                TXMPPNode& entry = chat.AddChild(item.From == with ? "from" : "to");
                entry.SetAttribute("secs", std::to_string(secs));
                entry.SetAttribute("jid", item.From);
                TXMPPNode& body = entry.AddChild("body");
                body.Children.emplace_back();
                body.Children.back().Text = item.Body;
                if (set.Max > 0 && ++added >= set.Max) {
                    done = true;
                    break;
                }
            }
        }
        cursor += set.Type == istAfter ? 1 : -1;
    }
    TXMPPNode& rsm = chat.AddChild("set");
    rsm.SetAttribute("xmlns", kRSMNS);
    const std::int64_t firstKey = set.Type == istAfter ? first : last;
    const std::int64_t lastKey = set.Type == istAfter ? last : first;
    TXMPPNode& firstNode = rsm.AddChild("first");
    firstNode.Children.emplace_back();
    firstNode.Children.back().Text = std::to_string(firstKey);
    TXMPPNode& lastNode = rsm.AddChild("last");
    lastNode.Children.emplace_back();
    lastNode.Children.back().Text = std::to_string(lastKey);
    return chat.XML();
}

}  // namespace corvane
