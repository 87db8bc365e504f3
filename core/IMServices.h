// The IM service list: the conference and gateway services that the XMPP
// server offers besides its domains, declared in imservices.dat of the
// configuration folder and kept as one process-wide array of TServiceNode.
//
// The file is text: an empty line ends an entry; "[name]" names it (the
// part after '[' up to the next '[' or ']'); every other line is a key, '='
// and a value, the key trimmed and lower-cased, the value trimmed. Comments
// ("#", "// ") are removed, lines with an empty value and unknown keys are
// ignored. Keys: type, access, browse, formdata, history, category, module,
// params, ns, name; ns and history may repeat and add, any other repeated
// key keeps its last value.
//
// This module reads and writes the list only; the rooms and gateway
// modules an entry starts, and the access lists its Access file holds,
// belong to the IM service.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace corvane {

// A room log rule of a conference service: "history=" Room;Path;Flag.
struct THistoryItem {
    std::string Room;  // a room's node name or "*"
    std::string Path;  // the log path template
    bool Flag = false;
};

struct TServiceNode {
    std::string Node;      // before the '@' of a section name node@domain
    std::string JID;       // the domain after the '@' (lower case), else the section name
    std::string Name;      // name
    std::string Category;  // category, lower case; "conference" when absent
    std::string Type;      // type, lower case
    std::string Browse;    // browse, lower case; "private" also by type=private
    std::vector<THistoryItem> History;
    std::string HistoryText;  // the last history value
    std::string Module;       // module: the gateway module library
    std::string Params;       // params: the module's parameter text
    std::string FormData;     // formdata
    std::vector<std::string> Namespaces;
    std::string NamespaceText;  // the namespaces joined with ';'
    std::string Access;         // access: the file of the service's access list

    // The section name the entry came from: Node + "@" + JID, or JID.
    std::string SectionName() const { return Node.empty() ? JID : Node + "@" + JID; }
};
using TServiceNodes = std::vector<TServiceNode>;

// The entries of the text of an imservices.dat, in file order.
TServiceNodes ParseIMServices(std::string_view text);
// The file text of Nodes: per entry the header line, then category, type,
// name, ns, module, params, history (one line per item, "history=" when
// none), browse, access and formdata, each "key=value" + CR LF, and one
// empty line.
std::string FormatIMServices(const TServiceNodes& nodes);

// Replaces the process-wide list by the entries of FileName (the
// configuration folder's imservices.dat when empty), under tlStandard. A
// file that cannot be read leaves the list empty and gives false.
bool LoadIMServices(std::string_view fileName = {});
// Writes the process-wide list to FileName (same default), replacing the
// file atomically, under tlStandard. False (logged) when it cannot.
bool SaveIMServices(std::string_view fileName = {});

// A copy of the process-wide list, and its replacement.
TServiceNodes GetIMServiceNodes();
void SetIMServiceNodes(TServiceNodes nodes);

}  // namespace corvane
