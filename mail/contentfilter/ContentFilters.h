// The content filters as the server holds them in memory: one filter
// (TContentFilterItem) is a title, its conditions and its actions; a list
// (TContentFilters) is applied in index order. content.xml is their stored
// form, the actions run them over a message, and the rule conversion turns
// rule-file lines into filters and back.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/DataModel.h"
#include "mail/contentfilter/ContentFilterConditions.h"

namespace corvane {

// The attachments of a message replaced by download links that the
// groupware stores.
struct TContentFilterParcelLink {
    bool Active = false;          // the action is on
    std::string Account;          // groupware account that stores the files (message variables)
    std::string Folder;           // its folder; empty: "Files"
    std::int32_t Expiration = 0;  // days until the links expire; 0 never
    bool Anonymous = false;       // links carry an access ticket
    std::string HeaderFile;       // text template ';' HTML template, put before the message
    std::string FooterFile;       // the same, put after it
    std::string GWParams;         // further groupware item parameters
};

// What a matching filter does; the flags without a text of their own tell
// that the action's element was present.
struct TContentFilterActions {
    bool Accept = false;
    bool Delete = false;
    bool Reject = false;
    std::int32_t MarkSpam = 0;  // 1 spam, 2 quarantine, other values nothing
    bool Continue = false;      // go on with the next filter (stored inverted as STOP)
    bool Encrypt = false;
    bool Execute = false;
    std::string ExecuteFilter;  // library, command line or URL
    TExternalFilterType ExternalFilterType = eftStdCall;
    std::int32_t Priority = 0;  // used when above 0
    std::string Forward;        // ';'-list, message variables allowed
    std::int32_t Score = 0;     // hundredths added to the spam score
    bool TarpitSender = false;
    bool FixRFC822 = false;
    bool SMTPResponse = false;  // answer with SMTPMessage instead of the title
    std::string SMTPMessage;
    bool StripAll = false;
    bool Respond = false;
    std::string RespondFrom;
    std::string RespondSubject;  // empty: "Re: " and the message's subject
    bool RespondType = false;    // RespondMessage names a file
    std::string RespondMessage;
    bool SendMessage = false;
    std::string SendFrom;
    std::string SendTo;
    std::string SendSubject;
    bool SendType = false;  // SendMessageText names a file
    std::string SendMessageText;
    TSendSendType SendSendType = sstEmail;
    bool Header = false;
    std::string HeaderValue;  // the header-edit lines
    bool HeaderFooter = false;
    std::string HeaderFile;  // text or file name
    std::string FooterFile;  // text or file name
    bool CopyMessage = false;
    std::string CopyMessageTo;  // ';'-list, message variables allowed
    bool Append = false;
    std::string AppendText;  // message variables allowed
    std::string AppendFile;  // message variables and date formats allowed
    bool AppendRewrite = false;
    bool Extract = false;
    std::string ExtractTo;            // message variables allowed
    std::uint8_t ExtractPackage = 0;  // bit 1 unpack .zip/.idp; bit 2 for the extractor
    bool MoveToFolderSet = false;     // MoveToFolder is not empty
    std::string MoveToFolder;
    bool CopyToFolderSet = false;  // CopyToFolder is not empty
    std::string CopyToFolder;
    bool DB = false;
    std::string DBConnection;
    std::string DBSQL;       // message variables allowed
    std::int32_t Flags = 0;  // used when above 0
    TContentFilterParcelLink ParcelLink;
};

// One content filter.
struct TContentFilterItem {
    bool Active = false;
    std::string Title;  // at most 63 bytes; also the verdict title and default reply
    bool ReadOnly = false;
    std::uint32_t ID = 0;
    TContentFilterConditions Conditions;
    TContentFilterActions Actions;
};

// A list of content filters, applied in index order.
using TContentFilters = std::vector<TContentFilterItem>;

// The global content filter list of the process as one snapshot: appliers
// take the current snapshot and keep it for their run, a reload swaps in a
// complete new list. Never nullptr (an empty list before the first load).
std::shared_ptr<const TContentFilters> GlobalContentFilters();
void SetGlobalContentFilters(std::shared_ptr<const TContentFilters> filters);

}  // namespace corvane
