// The groupware data export and import: the whole content of one group
// (folders, rights, events with their reminders, attendees, recurrences
// and exceptions, contacts with their locations and phones, item
// attributes) as an XML document, and such a document read back into a
// group; a list of accounts at once as a "Users" document of their first
// groups.
//
// The group document:
//     <Calendar ID="address"><Folders><COLUMNS><COLUMNVALUE>FDR_ID</COLUMNVALUE>...
//     </COLUMNS><FIELDS><FIELDVALUE>Events</FIELDVALUE>...</FIELDS>...</Folders>
//     <FolderRights/><Event>...</Event>...<ItemAttrData/></Calendar>
// one element per table in the fixed order of kGWExportTables, a table
// without rows self-closing, no indentation and no declaration; the ID
// attribute only when an address is given. Texts are escaped for XML; a
// value XML cannot carry (a control character other than tab, line feed
// and carriage return, or bytes that are not UTF-8) is written
// percent-encoded in a FIELDVALUE with the attribute Encoding="url".
//
// The export is written straight from the database rows into the result
// text, one row at a time; the import reads the text where it stands.
//
// An import takes only the columns the target table has, rewrites every
// group and owner column to the target group and its owner, and gives
// every record id (and every reference to one) a key of the target group
// derived from the document's: a document never reaches rows of other
// groups, and importing it twice inserts nothing the second time. All rows
// of one import are written in one database transaction, or none.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "groupware/session/GWSessions.h"

namespace corvane {

// One table of the document: its element (the table's name) and the
// statement that selects its rows for a group id.
struct TGWExportTable {
    std::string_view Name;
    std::string_view Statement;
};
extern const TGWExportTable kGWExportTables[12];

// Appends the document of GroupID, with ID as its ID attribute (left out
// when empty), to Out. False when a table could not be read (Out then
// holds a part of the document).
bool AppendGroupDocument(std::string& out, std::string_view groupID, std::string_view id);

// The key a record id of a document gets in the group GroupID: 24
// lower-case hexadecimal digits, the same for the same pair.
std::string ImportedRecordKey(std::string_view groupID, std::string_view key);

// Queues the rows of the group document Xml for the group GroupID of the
// owner OwnerID into Session's open transaction; rows whose key exists
// already are left out. Found gets the number of table elements found.
// False when the existence test of a row could not run.
bool QueueGroupDocument(TGWSessionObject& session, std::string_view xml, std::string_view groupID,
                        std::string_view ownerID, int& found);

// Appends the document of Email's first group to Out, with Email as its
// ID (nothing when the address has no group); false, with Session's
// LastError 4, when a table could not be read.
bool ExportAccountGroup(TGWSessionObject& session, std::string_view email, std::string& out);

// The group an import writes into and its owner.
struct TGWImportTarget {
    std::string GroupID;
    std::string OwnerID;
};
// The groups one import has made so far, by lower-cased address.
using TGWImportTargets = std::map<std::string, TGWImportTarget, std::less<>>;

// Imports Xml into Email's first group, in a transaction level of Session;
// an address without group gets its owner (when it has none) and group
// rows first, without default folders, and is remembered in Made. False
// when a row could not be tested (the open transaction then writes
// nothing) or the level's end failed.
bool ImportAccountGroup(TGWSessionObject& session, std::string_view email, std::string_view xml,
                        TGWImportTargets& made);

}  // namespace corvane
