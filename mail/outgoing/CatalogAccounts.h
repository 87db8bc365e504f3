// Catalog accounts: an account that answers mail with files. A request
// carries commands (GET, DIR, SENDTO, MAILTO) in its subject or body; each
// is looked up in the account's catalog file, an XML text of CATALOG
// elements, and one multipart/mixed reply reports every command's result
// and carries the requested files (or whole folders packed as ZIP
// archives) as base64 attachments.
//
// A file requested by name stays below the catalog's PATH: ".." is
// refused, '/' needs RECURSIVE, and the name is judged again with symbolic
// links resolved (also every link inside a folder to be packed), so a
// link cannot hand out a file outside PATH. Named items keep the server
// paths the administrator gave them, but a missing item is reported by
// its requested name, never by its server path. No reply goes out for a
// request from the null sender.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "net/xml/XMLText.h"

namespace corvane {

struct TSMTPConnection;
struct TUserSetting;

// One CATALOG element of a catalog file.
struct TCatalogItem {
    std::string Name;  // matched ignoring case
    std::string Pass;  // '' none
    bool PathEnabled = false;
    bool Recursive = false;
    bool Package = false;
    std::string Path;
    std::string PackageName;
    std::string Items;  // one "name|server path" a line
};

// Reads the child elements of one CATALOG element (its inner text, in
// Xml) into Item, which is cleared first; texts are cut to 255 characters
// (Items is not).
void ParseCatalogItem(TXMLType& xml, TCatalogItem& item);

// Answers the request message of Conn for the catalog account Account,
// reached as Recipient. Always true.
bool DeliverToCatalog(TSMTPConnection& conn, const TUserSetting& account,
                      std::string_view recipient);

}  // namespace corvane
