#include "core/IMServices.h"

#include "core/AccessGate.h"
#include "core/AtomicFile.h"
#include "core/ServerPaths.h"
#include "platform/os/WholeFile.h"
#include "platform/rtl/Classes.h"
#include "platform/text/StringUnit.h"

namespace corvane {
namespace {

TServiceNodes& Nodes() {
    static TServiceNodes* const nodes = new TServiceNodes;
    return *nodes;
}

std::string DefaultFile(std::string_view fileName) {
    return fileName.empty() ? ConfigFolder() + "imservices.dat" : std::string(fileName);
}

// The values collected for the entry being read.
struct TPending {
    std::string Section;
    TServiceNode Node;
    std::string NamespaceText;  // every ns value followed by ';'

    TPending() { Node.Category = "conference"; }
};

void EndEntry(TPending& pending, TServiceNodes& nodes) {
    if (!pending.Section.empty()) {
        TServiceNode node = std::move(pending.Node);
        node.JID = pending.Section;
        SplitToArray(pending.NamespaceText, ';', node.Namespaces, true);
        node.NamespaceText = pending.NamespaceText;
        if (!node.NamespaceText.empty() && node.NamespaceText.back() == ';')
            node.NamespaceText.pop_back();
        const std::size_t at = pending.Section.find('@');
        if (at != std::string::npos) {
            node.Node = pending.Section.substr(0, at);
            node.JID = LowerCase(pending.Section.substr(at + 1));
        }
        nodes.push_back(std::move(node));
    }
    pending = TPending();
}

void ReadKey(TPending& pending, const std::string& line) {
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) return;
    const std::string key = LowerCase(Trim(line.substr(0, eq)));
    const std::string value = Trim(line.substr(eq + 1));
    if (value.empty()) return;
    TServiceNode& n = pending.Node;
    if (key == "type") {
        n.Type = LowerCase(value);
        if (n.Type == "private") n.Browse = "private";
    } else if (key == "access") {
        n.Access = value;
    } else if (key == "browse") {
        n.Browse = LowerCase(value);
    } else if (key == "formdata") {
        n.FormData = value;
    } else if (key == "history") {
        THistoryItem item;
        item.Room = GetField(value, 0, ';');
        item.Path = GetField(value, 1, ';');
        item.Flag = GetField(value, 2, ';') == "1";
        n.History.push_back(std::move(item));
        n.HistoryText = value;
    } else if (key == "category") {
        n.Category = LowerCase(value);
    } else if (key == "module") {
        n.Module = value;
    } else if (key == "params") {
        n.Params = value;
    } else if (key == "ns") {
        pending.NamespaceText += value + ";";
    } else if (key == "name") {
        n.Name = value;
    }
}

}  // namespace

TServiceNodes ParseIMServices(std::string_view text) {
    TServiceNodes nodes;
    TPending pending;
    TStringList lines;
    lines.SetText(text);
    for (int i = 0; i < lines.Count(); ++i) {
        const std::string line = Trim(StripComment(Trim(lines[i])));
        if (line.empty()) {
            EndEntry(pending, nodes);
        } else if (line[0] == '[') {
            const std::size_t close = line.find_first_of("[]", 1);
            pending.Section = line.substr(1, close == std::string::npos ? close : close - 1);
        } else {
            ReadKey(pending, line);
        }
    }
    EndEntry(pending, nodes);
    return nodes;
}

std::string FormatIMServices(const TServiceNodes& nodes) {
    std::string text;
    const auto put = [&text](std::string_view key, std::string_view value) {
        text.append(key).append("=").append(value).append("\r\n");
    };
    for (const TServiceNode& n : nodes) {
        text += "[" + n.SectionName() + "]\r\n";
        put("category", n.Category);
        put("type", n.Type);
        put("name", n.Name);
        std::string ns;
        for (const std::string& item : n.Namespaces) ns += (ns.empty() ? "" : ";") + item;
        put("ns", ns);
        put("module", n.Module);
        put("params", n.Params);
        if (n.History.empty()) put("history", "");
        for (const THistoryItem& h : n.History)
            put("history", h.Room + ";" + h.Path + ";" + (h.Flag ? "1" : "0"));
        put("browse", n.Browse);
        put("access", n.Access);
        put("formdata", n.FormData);
        text += "\r\n";
    }
    return text;
}

bool LoadIMServices(std::string_view fileName) {
    const std::string file = DefaultFile(fileName);
    TGlobalLockGuard lock(tlStandard);
    Nodes().clear();
    if (!FileExists(file)) return false;
    Nodes() = ParseIMServices(LoadFileToString(file));
    return true;
}

bool SaveIMServices(std::string_view fileName) {
    const std::string file = DefaultFile(fileName);
    TGlobalLockGuard lock(tlStandard);
    return ReplaceFileAtomic(file, FormatIMServices(Nodes()), true);
}

TServiceNodes GetIMServiceNodes() {
    TGlobalLockGuard lock(tlStandard);
    return Nodes();
}

void SetIMServiceNodes(TServiceNodes nodes) {
    TGlobalLockGuard lock(tlStandard);
    Nodes() = std::move(nodes);
}

}  // namespace corvane
