// The work record of one message that the anti-spam scan and the content
// filters share, so that one scan of the message body serves both.
//
// The anti-spam stage makes the record zeroed, asks for the tokens of the
// message (NeedSpamTokens) and hands it to the content filters' preparation,
// which scans the body once: it fills the word list, counts the text and
// HTML parts and keeps the message text. The queue passes the record on to
// the content filters and drops it after them. A record belongs to the
// thread that processes its message and is not locked.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mail/antispam/BayesWords.h"

namespace corvane {

// One condition of a content filter (mail/contentfilter/ContentFilterConditions.h)
// and a filter's list of them.
struct TContentFilterCondition;
using TContentFilterConditions = std::vector<TContentFilterCondition>;

struct TContentFilterRecord {
    bool KeysGiven = false;  // the caller filled Keys itself
    bool Prepared = false;   // the preparation and the body scan have run
    // Keys come from every active filter of the global content filter list.
    bool UseGlobalFilters = false;
    // Otherwise keys come from this list (not owned).
    const TContentFilterConditions* Conditions = nullptr;
    bool NeedAttachments = false;  // some key tests attachment names
    bool NeedBody = false;         // some key tests body text
    bool NeedSpamTokens = false;   // the Bayesian word list is to be fed
    // The body scan added words of the message body (not only of header
    // fields): the message has body text.
    bool TokensAdded = false;
    std::unique_ptr<TWordList> WordList;  // made on demand by the scan
    std::string AttachmentNames;          // lower-cased names, each followed by CR LF
    std::string Keys;                     // the body keys with their running results
    std::string Text;                     // the message text the scan kept
    std::int32_t HtmlParts = 0;           // unnamed text/html parts met
    std::int32_t TextParts = 0;           // unnamed text/plain (or untyped) parts met
    // The header lines of the message file HeaderFile, read once for the
    // header conditions and dropped whenever the file may have changed
    // (HeaderFile empty: none read).
    std::string HeaderFile;
    std::vector<std::string> HeaderLines;
};

}  // namespace corvane
