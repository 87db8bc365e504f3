// content.xml, the legacy content.dat and the reload of the global list:
// see ContentFilterStorage.h.
#include "mail/contentfilter/ContentFilterStorage.h"

#include <atomic>
#include <cstring>
#include <ctime>
#include <fstream>
#include <mutex>
#include <optional>

#include "core/AccessGate.h"
#include "core/AtomicFile.h"
#include "core/GlobalLocks.h"
#include "core/LogUnit.h"
#include "core/ServerPaths.h"
#include "mail/queue/ContentFilterRecord.h"
#include "mail/queue/DeliverySeams.h"
#include "net/xml/XMLUnit.h"
#include "platform/os/FileFolderUtils.h"
#include "platform/os/InterProcessLock.h"
#include "platform/os/WholeFile.h"
#include "platform/text/NumberUtils.h"
#include "platform/text/StringUnit.h"

namespace corvane {

namespace {

void LogStorage(std::string_view text) {
    WriteLog(0, ltError, "SYSTEM", "Content filters: " + std::string(text), 1);
}

// ---------------------------------------------------------------------------
// Writing

const char* BoolText(bool value) noexcept {
    return value ? "1" : "0";
}

// Written even when false, unlike zero numbers and empty texts in the helpers below.
void AddBool(TXMLObject& node, std::string_view name, bool value) {
    node.AddChild(name, BoolText(value), xetNone);
}

void AddNumber(TXMLObject& node, std::string_view name, std::int64_t value) {
    node.AddChild(name, std::to_string(value), xetNone);
}

// A zero is left out to keep the file short, so this suits only values for which a missing node
// and zero mean the same to the reader.
void AddNumberIfSet(TXMLObject& node, std::string_view name, std::int64_t value) {
    if (value != 0) AddNumber(node, name, value);
}

// Free text is written in the xetXML mode, and Text reads it back in the same mode; the two have
// to stay in step.
void AddText(TXMLObject& node, std::string_view name, std::string_view value) {
    if (!value.empty()) node.AddChild(name, value, xetXML);
}

// The node names are the file format: ReadCondition looks for exactly these, so a name changed
// here has to change there too.
void WriteCondition(TXMLObject& parent, const TContentFilterCondition& c) {
    TXMLObject& node = *parent.AddChild("CONDITION");
    AddBool(node, "AND", c.IsAnd);
    AddBool(node, "LOGICALNOT", c.LogicalNot);
    AddNumberIfSet(node, "BRACKETSLEFT", c.BracketsLeft);
    AddNumberIfSet(node, "BRACKETSRIGHT", c.BracketsRight);
    AddNumberIfSet(node, "EXPRESSION", c.Expression);
    AddNumberIfSet(node, "HEADERTYPE", c.HeaderType);
    AddNumberIfSet(node, "CONTAINTYPE", c.ContainType);
    AddText(node, "CONTAIN", c.Contain.view());
    AddNumberIfSet(node, "CASE", c.CaseFlags);
    AddText(node, "DUMMYSTRING", c.DummyString.view());
    AddBool(node, "MESSAGESIZESMALLER", c.MessageSizeSmaller);
    AddNumberIfSet(node, "MESSAGESIZE", c.MessageSize);
}

// Simple settings become direct children of the filter node, while an action with several values
// gets a node of its own. ReadFilter is the counterpart, and a new setting needs a line in both.
void WriteFilter(TXMLObject& parent, const TContentFilterItem& item) {
    const TContentFilterActions& a = item.Actions;
    TXMLObject& node = *parent.AddChild("FILTER");
    AddBool(node, "ACTIVE", item.Active);
    AddText(node, "TITLE", item.Title);
    AddNumberIfSet(node, "ID", item.ID);
    AddBool(node, "READONLY", item.ReadOnly);
    // Written in list order, which ReadFilter preserves. The order matters because the conditions
    // carry and/or links and bracket counts.
    for (const TContentFilterCondition& c : item.Conditions) WriteCondition(node, c);
    AddBool(node, "ACCEPT", a.Accept);
    AddBool(node, "REJECT", a.Reject);
    AddBool(node, "DELETE", a.Delete);
    AddNumber(node, "ENCRYPT", a.Encrypt ? 1 : 0);
    AddNumber(node, "PRIORITY", a.Priority);
    AddNumber(node, "FLAGS", a.Flags);
    AddNumber(node, "SCORE", a.Score);
    AddNumber(node, "MARKSPAM", a.MarkSpam);
    // The file stores the opposite of Continue: a filter that lets later ones run is written as
    // STOP 0. A file without STOP therefore reads as continuing.
    AddBool(node, "STOP", !a.Continue);
    AddBool(node, "EXECUTE", a.Execute);
    AddText(node, "EXECUTEFILTER", a.ExecuteFilter);
    AddNumberIfSet(node, "EXTERNALFILTERTYPE", a.ExternalFilterType);
    AddText(node, "FORWARD", a.Forward);
    AddBool(node, "TARPITSENDER", a.TarpitSender);
    AddBool(node, "FIXRFC822", a.FixRFC822);
    AddBool(node, "SMTPRESPONSE", a.SMTPResponse);
    AddText(node, "SMTPMESSAGE", a.SMTPMessage);
    AddBool(node, "STRIPALL", a.StripAll);
    // The flag decides whether the node is written, not the text.
    if (a.MoveToFolderSet) node.AddChild("MOVETOFOLDER", a.MoveToFolder, xetXML);
    if (a.CopyToFolderSet) node.AddChild("COPYTOFOLDER", a.CopyToFolder, xetXML);
    // The node itself stands for the switch: ReadFilter turns the action on when it finds the
    // node, even an empty one. It must therefore be written only when the action is on. The groups
    // below follow the same rule.
    if (a.DB) {
        TXMLObject& g = *node.AddChild("DB");
        AddText(g, "SQL", a.DBSQL);
        AddText(g, "CONN", a.DBConnection);
    }
    if (a.Respond) {
        TXMLObject& g = *node.AddChild("RESPOND");
        AddText(g, "FROM", a.RespondFrom);
        AddText(g, "SUBJECT", a.RespondSubject);
        AddBool(g, "TYPE", a.RespondType);
        AddText(g, "MSG", a.RespondMessage);
    }
    if (a.SendMessage) {
        TXMLObject& g = *node.AddChild("SENDMESSAGE");
        AddText(g, "FROM", a.SendFrom);
        AddText(g, "TO", a.SendTo);
        AddText(g, "SUBJECT", a.SendSubject);
        AddBool(g, "TYPE", a.SendType);
        AddText(g, "MSG", a.SendMessageText);
        AddNumberIfSet(g, "SENDTYPE", a.SendSendType);
    }
    // A single value, but still in its own node, so that the switch survives an empty text.
    if (a.Header) AddText(*node.AddChild("HEADER"), "VAL", a.HeaderValue);
    if (a.HeaderFooter) {
        TXMLObject& g = *node.AddChild("HEADERFOOTER");
        AddText(g, "HEADERFILE", a.HeaderFile);
        AddText(g, "FOOTERFILE", a.FooterFile);
    }
    if (a.CopyMessage) AddText(*node.AddChild("COPYMESSAGE"), "COPYMESSAGETO", a.CopyMessageTo);
    if (a.Append) {
        TXMLObject& g = *node.AddChild("APPEND");
        AddText(g, "APPENDTEXT", a.AppendText);
        AddText(g, "APPENDFILE", a.AppendFile);
        AddBool(g, "APPENDREWRITE", a.AppendRewrite);
    }
    if (a.Extract) {
        TXMLObject& g = *node.AddChild("EXTRACT");
        AddText(g, "EXTRACTTO", a.ExtractTo);
        AddNumberIfSet(g, "EXTRACTPACKAGE", a.ExtractPackage);
    }
    // Here the switch is the Active field of the nested structure, and again the node's presence
    // carries it.
    if (a.ParcelLink.Active) {
        const TContentFilterParcelLink& p = a.ParcelLink;
        TXMLObject& g = *node.AddChild("PARCELLINK");
        AddText(g, "ACCOUNT", p.Account);
        AddText(g, "FOLDER", p.Folder);
        AddNumberIfSet(g, "EXPIRATION", p.Expiration);
        AddBool(g, "ANONYMOUS", p.Anonymous);
        AddText(g, "HEADERFILE", p.HeaderFile);
        AddText(g, "FOOTERFILE", p.FooterFile);
        AddText(g, "GWPARAMS", p.GWParams);
    }
}

// ---------------------------------------------------------------------------
// Reading

std::string Text(const TXMLObject* node, std::string_view name) {
    return GetChildValue(node, name, xetXML);
}

// True for "1" and "true", with blanks around them ignored. Other texts, such as "yes" or "0", are
// false.
bool Bool(const TXMLObject* node, std::string_view name) {
    const std::string v = Trim(Text(node, name));
    return v == "1" || SameText(v, "true");
}

// Blanks around the digits are removed first, so a hand-edited or indented file reads the same.
std::int32_t Number(const TXMLObject* node, std::string_view name) {
    return StrToNum(Trim(Text(node, name)));
}

// Fills a freshly added condition from its node, field by field, as WriteCondition wrote it.
void ReadCondition(const TXMLObject& node, TContentFilterCondition& c) {
    c.IsAnd = Bool(&node, "AND");
    c.LogicalNot = Bool(&node, "LOGICALNOT");
    c.BracketsLeft = static_cast<std::uint16_t>(Number(&node, "BRACKETSLEFT"));
    c.BracketsRight = static_cast<std::uint16_t>(Number(&node, "BRACKETSRIGHT"));
    // The mask keeps one byte before the cast to the enumeration, so 260 would become 4. The same
    // holds for the two types below.
    c.Expression = static_cast<TContentExpression>(Number(&node, "EXPRESSION") & 0xFF);
    c.HeaderType = static_cast<THeaderType>(Number(&node, "HEADERTYPE") & 0xFF);
    c.ContainType = static_cast<TContainType>(Number(&node, "CONTAINTYPE") & 0xFF);
    c.Contain = Text(&node, "CONTAIN");
    c.CaseFlags = static_cast<std::uint8_t>(Number(&node, "CASE"));
    c.DummyString = Text(&node, "DUMMYSTRING");
    c.MessageSizeSmaller = Bool(&node, "MESSAGESIZESMALLER");
    c.MessageSize = Number(&node, "MESSAGESIZE");
}

// Expects a default-built item: the groups only switch actions on and never off, so values left
// from an earlier use would remain.
void ReadFilter(const TXMLObject& node, TContentFilterItem& item) {
    TContentFilterActions& a = item.Actions;
    item.Active = Bool(&node, "ACTIVE");
    // Titles are cut to 63 bytes.
    item.Title = Text(&node, "TITLE").substr(0, 63);
    item.ID = static_cast<std::uint32_t>(StrToNum(Trim(Text(&node, "ID")), true));
    item.ReadOnly = Bool(&node, "READONLY");
    // Conditions are the repeated children and are taken in file order; null children are passed
    // over.
    for (const auto& child : node.Children)
        if (child && child->Name == "CONDITION")
            ReadCondition(*child, item.Conditions.emplace_back());
    // Two names lead to the same action. WriteFilter knows only ACCEPT, so a file with MARKGENUINE
    // changes to that name when it is saved.
    a.Accept = Bool(&node, "ACCEPT") || Bool(&node, "MARKGENUINE");
    a.Reject = Bool(&node, "REJECT");
    a.Delete = Bool(&node, "DELETE");
    a.Encrypt = Bool(&node, "ENCRYPT");
    a.Priority = Number(&node, "PRIORITY");
    a.Flags = Number(&node, "FLAGS");
    a.Score = Number(&node, "SCORE");
    a.MarkSpam = Number(&node, "MARKSPAM");
    // The inverse of STOP, matching WriteFilter.
    a.Continue = !Bool(&node, "STOP");
    a.Execute = Bool(&node, "EXECUTE");
    a.ExecuteFilter = Text(&node, "EXECUTEFILTER");
    a.ExternalFilterType =
        static_cast<TExternalFilterType>(Number(&node, "EXTERNALFILTERTYPE") & 0xFF);
    a.Forward = Text(&node, "FORWARD");
    a.TarpitSender = Bool(&node, "TARPITSENDER");
    a.FixRFC822 = Bool(&node, "FIXRFC822");
    a.SMTPResponse = Bool(&node, "SMTPRESPONSE");
    a.SMTPMessage = Text(&node, "SMTPMESSAGE");
    a.StripAll = Bool(&node, "STRIPALL");
    a.MoveToFolder = Text(&node, "MOVETOFOLDER");
    // No separate switch is stored for the folders, so it is derived from the text.
    a.MoveToFolderSet = !a.MoveToFolder.empty();
    a.CopyToFolder = Text(&node, "COPYTOFOLDER");
    a.CopyToFolderSet = !a.CopyToFolder.empty();
    // Finding the node switches the action on, whatever it contains; the same goes for the groups
    // that follow.
    if (const TXMLObject* g = node.FindChild("DB")) {
        a.DB = true;
        a.DBSQL = Text(g, "SQL");
        a.DBConnection = Text(g, "CONN");
    }
    if (const TXMLObject* g = node.FindChild("RESPOND")) {
        a.Respond = true;
        a.RespondFrom = Text(g, "FROM");
        a.RespondSubject = Text(g, "SUBJECT");
        a.RespondType = Bool(g, "TYPE");
        a.RespondMessage = Text(g, "MSG");
    }
    if (const TXMLObject* g = node.FindChild("SENDMESSAGE")) {
        a.SendMessage = true;
        a.SendFrom = Text(g, "FROM");
        a.SendTo = Text(g, "TO");
        a.SendSubject = Text(g, "SUBJECT");
        a.SendType = Bool(g, "TYPE");
        a.SendMessageText = Text(g, "MSG");
        a.SendSendType = static_cast<TSendSendType>(Number(g, "SENDTYPE") & 0xFF);
    }
    if (const TXMLObject* g = node.FindChild("HEADER")) {
        a.Header = true;
        a.HeaderValue = Text(g, "VAL");
        // VALUE is a second name for the text and is used only when VAL gives nothing.
        if (a.HeaderValue.empty()) a.HeaderValue = Text(g, "VALUE");
    }
    if (const TXMLObject* g = node.FindChild("HEADERFOOTER")) {
        a.HeaderFooter = true;
        a.HeaderFile = Text(g, "HEADERFILE");
        a.FooterFile = Text(g, "FOOTERFILE");
    }
    if (const TXMLObject* g = node.FindChild("COPYMESSAGE")) {
        a.CopyMessage = true;
        a.CopyMessageTo = Text(g, "COPYMESSAGETO");
    }
    if (const TXMLObject* g = node.FindChild("APPEND")) {
        a.Append = true;
        a.AppendText = Text(g, "APPENDTEXT");
        a.AppendFile = Text(g, "APPENDFILE");
        a.AppendRewrite = Bool(g, "APPENDREWRITE");
    }
    if (const TXMLObject* g = node.FindChild("EXTRACT")) {
        a.Extract = true;
        a.ExtractTo = Text(g, "EXTRACTTO");
        a.ExtractPackage = static_cast<std::uint8_t>(Number(g, "EXTRACTPACKAGE"));
    }
    if (const TXMLObject* g = node.FindChild("PARCELLINK")) {
        TContentFilterParcelLink& p = a.ParcelLink;
        // The flag is not stored as a value, since the node exists only for an active link.
        p.Active = true;
        p.Account = Text(g, "ACCOUNT");
        p.Folder = Text(g, "FOLDER");
        p.Expiration = Number(g, "EXPIRATION");
        p.Anonymous = Bool(g, "ANONYMOUS");
        p.HeaderFile = Text(g, "HEADERFILE");
        p.FooterFile = Text(g, "FOOTERFILE");
        p.GWParams = Text(g, "GWPARAMS");
    }
}

// ---------------------------------------------------------------------------
// The legacy content.dat

constexpr std::size_t kLegacyRecordSize = 1108;
// The last field is the four-byte size at offset 520, so 520 + 4 = 524.
constexpr std::size_t kLegacyConditionSize = 524;
// The last field is the flag at offset 1996, which makes 1997 bytes.
constexpr std::size_t kLegacyActionsSize = 1997;

// The length-prefixed string of at most Max characters at Offset.
std::string LegacyString(const std::string& record, std::size_t offset, std::size_t max) {
    // The length byte is read as unsigned, since a length of 200 would otherwise be negative where
    // char is signed. A length above Max is cut to Max, which keeps the copy within the field. The
    // field takes Max + 1 bytes: one at offset 1 with Max 63 ends at 64, and the next field starts
    // at 65.
    const std::size_t len = std::min<std::size_t>(static_cast<unsigned char>(record[offset]), max);
    return record.substr(offset + 1, len);
}

bool LegacyFlag(const std::string& record, std::size_t offset) {
    return record[offset] != 0;
}

std::uint8_t LegacyByte(const std::string& record, std::size_t offset) {
    return static_cast<std::uint8_t>(record[offset]);
}

// Lowest byte first: the loop starts at the last byte, so the bytes 0x34 0x12 give 0x12 and then
// 0x1234. Four bytes are the most the result can hold.
std::uint32_t LegacyUInt(const std::string& record, std::size_t offset, std::size_t bytes) {
    std::uint32_t value = 0;
    for (std::size_t i = bytes; i-- > 0;)
        value = (value << 8) | static_cast<unsigned char>(record[offset + i]);
    return value;
}

// Side files are named relative to the install folder unless the name starts with a slash. An
// empty name stays empty and does not turn into the folder itself.
std::string LegacySidePath(const std::string& name) {
    if (name.empty() || name[0] == '/') return name;
    return SetTrailingSlash(InstallFolder()) + name;
}

// The file is a row of fixed-size records without a header. Records are appended until a read
// comes up short, so an incomplete last one is ignored, and a file that cannot be opened adds
// nothing.
void ReadLegacyConditions(const std::string& fileName, TContentFilterConditions& conditions) {
    std::ifstream in(LegacySidePath(fileName), std::ios::binary);
    std::string r(kLegacyConditionSize, '\0');
    while (in && in.read(r.data(), static_cast<std::streamsize>(r.size()))) {
        TContentFilterCondition& c = conditions.emplace_back();
        c.IsAnd = LegacyFlag(r, 0);
        c.Expression = static_cast<TContentExpression>(LegacyByte(r, 1));
        c.HeaderType = static_cast<THeaderType>(LegacyByte(r, 2));
        c.ContainType = static_cast<TContainType>(LegacyByte(r, 3));
        c.Contain = LegacyString(r, 4, 255);
        c.DummyString = LegacyString(r, 260, 249);
        c.LogicalNot = LegacyFlag(r, 510);
        c.BracketsLeft = static_cast<std::uint16_t>(LegacyUInt(r, 511, 2));
        c.BracketsRight = static_cast<std::uint16_t>(LegacyUInt(r, 513, 2));
        c.CaseFlags = LegacyByte(r, 515);
        c.MessageSizeSmaller = LegacyFlag(r, 516);
        // Bytes 517 to 519 lie between the flag and this number and are not read.
        c.MessageSize = static_cast<std::int32_t>(LegacyUInt(r, 520, 4));
    }
}

// Fills in the actions kept in a side file; the others come from the main record in
// ReadLegacyContentFilters. If the file cannot be opened, the actions stay as they are.
void ReadLegacyActions(const std::string& fileName, TContentFilterActions& a) {
    std::ifstream in(LegacySidePath(fileName), std::ios::binary);
    if (!in) return;
    // A short file leaves the rest of the zero-filled record empty.
    std::string r(kLegacyActionsSize, '\0');
    in.read(r.data(), static_cast<std::streamsize>(r.size()));
    a.Respond = LegacyFlag(r, 0);
    a.RespondFrom = LegacyString(r, 1, 63);
    a.RespondSubject = LegacyString(r, 65, 63);
    a.RespondType = LegacyFlag(r, 129);
    a.RespondMessage = LegacyString(r, 130, 255);
    a.SendMessage = LegacyFlag(r, 386);
    a.SendFrom = LegacyString(r, 387, 63);
    a.SendTo = LegacyString(r, 451, 63);
    a.SendSubject = LegacyString(r, 515, 63);
    a.SendType = LegacyFlag(r, 579);
    a.SendMessageText = LegacyString(r, 580, 255);
    a.Header = LegacyFlag(r, 836);
    // The legacy record holds only the name of a file with the header text. The text itself is
    // loaded here, because HeaderValue and the XML form carry the text and not a file name.
    const std::string headerFile = LegacyString(r, 837, 127);
    if (!headerFile.empty()) {
        std::ifstream h(LegacySidePath(headerFile), std::ios::binary);
        if (h) a.HeaderValue.assign(std::istreambuf_iterator<char>(h), {});
    }
    a.HeaderFooter = LegacyFlag(r, 965);
    a.HeaderFile = LegacyString(r, 966, 127);
    a.FooterFile = LegacyString(r, 1094, 127);
    a.CopyMessage = LegacyFlag(r, 1222);
    a.CopyMessageTo = LegacyString(r, 1223, 127);
    a.Append = LegacyFlag(r, 1351);
    a.AppendText = LegacyString(r, 1352, 255);
    a.AppendFile = LegacyString(r, 1608, 255);
    a.Extract = LegacyFlag(r, 1864);
    a.ExtractTo = LegacyString(r, 1865, 127);
    a.ExtractPackage = LegacyByte(r, 1993);
    a.SendSendType = static_cast<TSendSendType>(LegacyByte(r, 1995));
    a.AppendRewrite = LegacyFlag(r, 1996);
}

// ---------------------------------------------------------------------------
// The global list

std::atomic<std::int64_t>& LastLoadTime() {
    // Starts at zero, so the first reload accepts a file of any age. It is atomic because
    // ResetContentFilterReloadTime and the age test in ReloadContentFilters use it without holding
    // the global lock.
    static std::atomic<std::int64_t> time{0};
    return time;
}

// Converts content.dat into content.xml under the lock of content.xml's
// writers, so two processes never convert it twice.
void ConvertLegacyContentFilters(const std::string& datFile, const std::string& xmlFile) {
    std::optional<TInterProcessLock> lock;
    // Without the lock nothing is converted; content.dat is still there for a later reload.
    if (!LockFileForWriting(xmlFile, lock)) return;
    if (FileExists(xmlFile) || !FileExists(datFile)) return;  // another process did it
    auto filters = std::make_shared<TContentFilters>();
    ReadLegacyContentFilters(datFile, *filters);
    // The XML file has to be written before content.dat is renamed. If writing fails, the old file
    // keeps its name and the next reload tries again.
    if (!SaveContentFiltersXML(xmlFile, *filters)) return;
    // A failed rename is only logged, because content.xml now exists and ReloadContentFilters does
    // not look at content.dat any more.
    if (!MoveFile(datFile, datFile + ".old"))
        LogStorage(datFile + " was converted but could not be renamed");
    SetGlobalContentFilters(std::move(filters));
    // Takes the age of the file just written, so the age test treats this version as known.
    LastLoadTime() = GetFileAge(xmlFile);
}

}  // namespace

// Replaces the contents of Filters. False means either that the top node is missing or that it
// holds no filter, so a true result guarantees at least one entry; MatchContentFilterFile relies
// on that.
bool ParseContentFiltersXML(std::string_view xml, TContentFilters& filters) {
    filters.clear();
    TXMLObject root;
    root.ParseXML(xml, true);
    const TXMLObject* top = root.FindChild("CONTENTFILTER");
    if (!top) return false;
    for (const auto& child : top->Children) {
        // Only named nodes of the plain type are taken. The name itself is not compared, so a
        // child need not be called FILTER to be read as one.
        if (!child || child->Name.empty() || child->ObjectType != xtNone) continue;
        ReadFilter(*child, filters.emplace_back());
    }
    return !filters.empty();
}

// A missing file, an unreadable one and one without filters all give false. The list is emptied
// first, so entries from an earlier load never survive a failure.
bool LoadContentFiltersXML(std::string_view fileName, TContentFilters& filters) {
    filters.clear();
    if (!FileExists(fileName)) return false;
    std::string text;
    try {
        text = LoadFileToString(fileName);
    } catch (const std::exception&) {
        return false;
    }
    return ParseContentFiltersXML(text, filters);
}

// Builds the tree that ParseContentFiltersXML reads, with the filters in list order. An empty list
// still gets its top node.
std::string ContentFiltersToXML(const TContentFilters& filters) {
    TXMLObject root;
    TXMLObject& top = *root.AddChild("CONTENTFILTER");
    for (const TContentFilterItem& item : filters) WriteFilter(top, item);
    return root.GetXML(true, true);
}

// A failure is logged here, so callers need only act on the result.
bool SaveContentFiltersXML(std::string_view fileName, const TContentFilters& filters) {
    if (ReplaceFileAtomic(fileName, ContentFiltersToXML(filters))) return true;
    LogStorage(std::string(fileName) + " could not be written");
    return false;
}

void ClearContentFilters(TContentFilters& filters) {
    filters.clear();
}

// Assigning a new item resets the conditions and actions along with the simple fields.
void ResetContentFilterItem(TContentFilterItem& item) {
    item = TContentFilterItem();
}

// Reads fixed-size records and follows the file names in them to the conditions and actions. Like
// the XML readers it empties the list first; a file that cannot be opened leaves it empty, and an
// incomplete last record is ignored.
void ReadLegacyContentFilters(std::string_view fileName, TContentFilters& filters) {
    filters.clear();
    std::ifstream in(std::string(fileName), std::ios::binary);
    if (!in) return;
    std::string r(kLegacyRecordSize, '\0');
    while (in.read(r.data(), static_cast<std::streamsize>(r.size()))) {
        TContentFilterItem& item = filters.emplace_back();
        TContentFilterActions& a = item.Actions;
        // The record has only the name of the conditions file; without a name the filter has no
        // conditions.
        const std::string conditionsFile = LegacyString(r, 723, 127);
        if (!conditionsFile.empty()) ReadLegacyConditions(conditionsFile, item.Conditions);
        item.Active = LegacyFlag(r, 0);
        item.Title = LegacyString(r, 1, 62);
        a.Delete = LegacyFlag(r, 64);
        a.SMTPMessage = LegacyString(r, 72, 255);
        a.Reject = LegacyFlag(r, 592);
        // Stored directly here, while the XML form stores the opposite as STOP.
        a.Continue = LegacyFlag(r, 593);
        a.Execute = LegacyFlag(r, 594);
        a.ExecuteFilter = LegacyString(r, 595, 127);
        a.ExternalFilterType = static_cast<TExternalFilterType>(LegacyByte(r, 851));
        a.Forward = LegacyString(r, 852, 242);
        a.TarpitSender = LegacyFlag(r, 1095);
        item.ReadOnly = LegacyFlag(r, 1096);
        item.ID = LegacyUInt(r, 1097, 4);
        // Either of two flags means accept, just as ReadFilter takes two node names for it.
        a.Accept = LegacyFlag(r, 1101) || LegacyFlag(r, 1107);
        a.MarkSpam = LegacyByte(r, 1102);
        a.FixRFC822 = LegacyFlag(r, 1103);
        a.SMTPResponse = LegacyFlag(r, 1104);
        a.StripAll = LegacyFlag(r, 1105);
        const std::string actionsFile = LegacyString(r, 328, 249);
        // The extra actions need both the flag and a file name. An error there is logged and costs
        // only that file's actions: the filter stays in the list and the loop goes on with the
        // next record.
        if (LegacyFlag(r, 1106) && !actionsFile.empty()) {
            try {
                ReadLegacyActions(actionsFile, a);
            } catch (const std::exception&) {
                LogStorage("the actions file " + actionsFile + " could not be read");
            }
        }
    }
}

// Brings the global list up to date with content.xml, converting content.dat first when there is
// no XML file yet. Exceptions end here in the log, so a caller does not have to handle them.
void ReloadContentFilters() {
    try {
        const std::string config = ConfigFolder();
        // Without a configuration folder there is nothing to read, and the current list stays.
        if (config.empty()) return;
        const std::string xmlFile = config + "content.xml";
        const std::string datFile = config + "content.dat";
        // The XML file has priority; content.dat is considered only in its absence.
        if (!FileExists(xmlFile)) {
            if (!FileExists(datFile)) return;
            TGlobalLockGuard hold(tlStandard);
            ConvertLegacyContentFilters(datFile, xmlFile);
        }
        const std::int64_t age = GetFileAge(xmlFile);
        // A negative age, as after a conversion that produced no file, leaves the current list in
        // use. An equal time is loaded again, since times in whole seconds cannot show a second
        // change within one second: after a load at 1000, a file of 1000 is read and one of 999 is
        // not.
        if (age < 0 || age < LastLoadTime()) return;
        TGlobalLockGuard hold(tlStandard);
        // The new list is complete before it is swapped in.
        auto filters = std::make_shared<TContentFilters>();
        // False also stands for a file without filters, and the resulting empty list is swapped in
        // like any other.
        LoadContentFiltersXML(xmlFile, *filters);
        SetGlobalContentFilters(std::move(filters));
        LastLoadTime() = static_cast<std::int64_t>(std::time(nullptr));
    } catch (const std::exception& e) {
        LogStorage(std::string("reload failed: ") + e.what());
    }
}

// With zero stored, the next ReloadContentFilters reads the file even if it has not changed.
void ResetContentFilterReloadTime() {
    LastLoadTime() = 0;
}

// Returns the conditions of the active filters, one list per filter, for
// PrepareContentFilterRecord to turn into keys.
std::shared_ptr<const TGlobalFilterConditions> GlobalActiveFilterConditions() {
    // One conversion per snapshot: the result is kept until the list changes.
    static std::mutex lock;
    // A weak pointer identifies the list behind the cached result without keeping an old list
    // alive. A plain address would not do, because a new list could be given the address of a
    // freed one.
    static std::weak_ptr<const TContentFilters> source;
    // Shared with the callers, so a result already handed out stays valid when a newer one
    // replaces it here.
    static std::shared_ptr<const TGlobalFilterConditions> cached;
    const std::shared_ptr<const TContentFilters> filters = GlobalContentFilters();
    std::lock_guard<std::mutex> hold(lock);
    // Compares identity, not content. That works as long as a change is made by setting a new
    // list, as ReloadContentFilters does, and not by editing the current one.
    if (cached && source.lock() == filters) return cached;
    auto conditions = std::make_shared<TGlobalFilterConditions>();
    for (const TContentFilterItem& item : *filters)
        if (item.Active) conditions->push_back(item.Conditions);
    source = filters;
    cached = std::move(conditions);
    return cached;
}

// Returns 1 for a match, 0 for none and -1 when the file gives no filter. Only the conditions of
// the first filter count; its Active flag and its actions are not looked at.
std::int32_t MatchContentFilterFile(TSMTPConnection& conn, std::string_view fileName) {
    TContentFilters filters;
    if (!LoadContentFiltersXML(fileName, filters)) return -1;
    // A record of its own keeps the keys and results of this file apart from those of the filter
    // run that asked.
    TContentFilterRecord record;
    const bool match = EvaluateContentFilterConditions(conn, filters.front().Conditions, record);
    ClearContentFilterRecord(record);
    return match ? 1 : 0;
}

// Connects this storage to the hooks. It has to run before a record with UseGlobalFilters is
// prepared, because PrepareContentFilterRecord reaches the global conditions only through the
// first hook.
void InstallContentFilterStorageHooks() {
    GlobalFilterConditionsHook().Set(&GlobalActiveFilterConditions);
    MatchContentFilterFileHook().Set(&MatchContentFilterFile);
}

}  // namespace corvane
