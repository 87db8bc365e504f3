/*
 * Carries cards and notes between versit text and XML, and any versit text to and from a generic
 * XML form. The writers fill a tree of TXMLObject from a parsed TvCard or TvNote, in the order in
 * which the elements are to appear, and hand its root to ItemXMLText. The readers pass through
 * ParseItemXML, take the first element of the document, fill a fresh value object by element name
 * and let its BuildText write the versit text. ConvertVersitText chooses among these paths by a
 * format word and leaves calendars to VCalendarToXML. Nothing is kept between calls: what the
 * methods share is the constant tables of phones, addresses and IM elements.
 */
#include "groupware/convert/VersitXML.h"

#include <cmath>
#include <memory>
#include <vector>

#include "groupware/convert/CalendarXML.h"
#include "groupware/convert/CompressedRTF.h"
#include "groupware/versit/VersitCalendar.h"
#include "groupware/versit/VersitDates.h"
#include "net/xml/StrictXML.h"
#include "platform/codec/Base64.h"
#include "platform/text/NumberUtils.h"
#include "platform/text/StringUnit.h"

namespace corvane {

namespace {

// One-line fields (phones, addresses, e-mail and IM addresses) taken over
// from a document are cut to this length.
constexpr size_t kMaxLineField = 255;

// Blanks around the number are dropped first, so " 4 " gives 4. Text that is no number, such as
// "x", gives 0, which the callers treat like an absent field.
int32_t ReadNumber(std::string_view text) {
    int32_t value = 0;
    return TryStrToNum(Trim(text), value) ? value : 0;
}

// The limit counts bytes. A text of exactly 255 bytes stays whole, one of 300 loses its last 45.
std::string Cut(std::string text) {
    if (text.size() > kMaxLineField) text.resize(kMaxLineField);
    return text;
}

// A versit name as an XML name: bytes that cannot stand in a name become
// '_', so that no property name can break the document.
std::string XMLName(std::string_view name) {
    std::string out;
    for (char c : name) {
        // Taken as unsigned so that the test for 128 and above also holds where char is signed;
        // bytes of UTF-8 sequences pass unchanged.
        const auto b = static_cast<unsigned char>(c);
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                        (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == ':' ||
                        b >= 128;
        out += ok ? c : '_';
    }
    // Digits, '-' and '.' may stand inside a name but not begin one: "1A" becomes "_1A", and an
    // empty name becomes "_".
    if (out.empty() || (out[0] >= '0' && out[0] <= '9') || out[0] == '-' || out[0] == '.')
        out.insert(out.begin(), '_');
    return out;
}

// An empty value still leaves an empty element, so a reader sees the field as present and blank.
// AddChildIfValue is the call that leaves it out.
void Add(TXMLObject& parent, std::string_view name, std::string_view value) {
    parent.AddChild(name, value, xetXML);
}

std::string Text(const TXMLObject& node, std::string_view name) {
    return node.GetChildValue(name, xetXML);
}

// The Index-th phone (from 0, in list order) that has every flag of Flags.
std::string NthPhone(const TvCard& card, std::initializer_list<TVersitPhone> flags, int index) {
    for (const TvCardPhone& phone : card.Phones) {
        bool all = true;
        for (TVersitPhone flag : flags) all = all && phone.Types[flag];
        // The count goes down only for a phone that has the flags, because && stops before index--
        // otherwise. With two voice and work phones "1" and "2" and index 1, the first match
        // lowers index to 0 and the second is returned. Flags beyond those asked for do not
        // matter. Too few matches give ''.
        if (all && index-- == 0) return phone.Number;
    }
    return {};
}

// The addresses of Emails in order, repeated ones left out, at most Limit.
std::vector<std::string> DistinctEmails(const TvCard& card, size_t limit) {
    std::vector<std::string> out;
    for (const TvCardEmail& email : card.Emails) {
        // The limit counts distinct addresses, not entries looked at: for a, a, b, c, d and a
        // limit of 3 the result is a, b, c.
        if (out.size() >= limit) break;
        bool seen = false;
        // The comparison is exact, so two spellings of an address that differ in case both stay.
        for (const std::string& w : out) seen = seen || w == email.Address;
        if (!seen) out.push_back(email.Address);
    }
    return out;
}

// One phone element to write: the phone is found by NthPhone with the flags and index given here.
struct PhoneElement {
    const char* name;
    bool secondPage;  // Contacts2:
    std::initializer_list<TVersitPhone> flags;
    // Which of the matching phones is meant, counted from 0.
    int index;
    // Left out of the ActiveSync form.
    bool sifOnly;
};

// Rows are written in this order, blank when no phone matches. Rows with the same flags share out
// the phones by index: the first three voice and work phones go to BusinessTelephoneNumber,
// Business2TelephoneNumber and CompanyMainTelephoneNumber. A row does not use a phone up, so
// OtherFaxNumber, which asks for vpFAX alone, can repeat the number already given as
// BusinessFaxNumber.
const PhoneElement kPhoneElements[] = {
    {"BusinessFaxNumber", false, {vpFAX, vpWORK}, 0, false},
    {"HomeFaxNumber", false, {vpFAX, vpHOME}, 0, false},
    {"PagerNumber", false, {vpPAGER}, 0, false},
    {"HomeTelephoneNumber", false, {vpVOICE, vpHOME}, 0, false},
    {"Home2TelephoneNumber", false, {vpVOICE, vpHOME}, 1, false},
    {"BusinessTelephoneNumber", false, {vpVOICE, vpWORK}, 0, false},
    {"Business2TelephoneNumber", false, {vpVOICE, vpWORK}, 1, false},
    {"CarTelephoneNumber", false, {vpCAR}, 0, false},
    {"MobileTelephoneNumber", false, {vpCELL}, 0, false},
    {"CompanyMainTelephoneNumber", true, {vpVOICE, vpWORK}, 2, false},
    {"OtherFaxNumber", false, {vpFAX}, 0, true},
    {"PrimaryTelephoneNumber", false, {vpVOICE, vpPREF}, 0, true},
};

// One phone element to read, with the flags the resulting phone is given.
struct PhoneRead {
    const char* name;
    std::initializer_list<TVersitPhone> flags;
};

// The order of the rows is the order in which phones enter the card, so the
// Business2TelephoneNumber comes before the BusinessTelephoneNumber. The flags need not equal
// those of kPhoneElements: a car phone is written for vpCAR alone but comes back with vpVOICE as
// well.
const PhoneRead kPhoneReads[] = {
    {"HomeFaxNumber", {vpFAX, vpHOME}},
    {"BusinessFaxNumber", {vpFAX, vpWORK}},
    {"PagerNumber", {vpPAGER}},
    {"Home2TelephoneNumber", {vpVOICE, vpHOME}},
    {"Business2TelephoneNumber", {vpVOICE, vpWORK}},
    {"BusinessTelephoneNumber", {vpVOICE, vpWORK}},
    {"CarTelephoneNumber", {vpVOICE, vpCAR}},
    {"HomeTelephoneNumber", {vpVOICE, vpHOME}},
    {"MobileTelephoneNumber", {vpCELL}},
    {"OtherFaxNumber", {vpFAX}},
    {"PrimaryTelephoneNumber", {vpVOICE, vpPREF}},
    {"CompanyMainTelephoneNumber", {vpVOICE, vpWORK, vpPREF}},
};

// The name is the start of the element names, as in "Business" + "AddressCity".
struct AddressKind {
    const char* name;
    TVersitAddress type;
};
// vcNone marks the address that is neither business nor home; writer and reader both take their
// kinds from this table, so they stay in step.
const AddressKind kAddressKinds[] = {{"Business", vcWORK}, {"Home", vcHOME}, {"Other", vcNone}};

// Indexed by the position of an address in the writer's list, which is held to three entries to
// match.
const char* const kIMElements[] = {"IMAddress", "IM2Address", "IM3Address"};

}  // namespace

std::string ConvertVersitText(std::string_view text, std::string_view format) {
    // Without a ';' find gives npos and the whole format is taken. "EAS=4;charset=utf-8" becomes
    // "eas=4".
    std::string word = LowerCase(Trim(format.substr(0, format.find(';'))));
    int32_t flags = 0;
    if (const size_t eq = word.find('='); eq != std::string::npos) {
        // The flags are read before word is cut down to the part in front of '='. For "eas=4" eq
        // is 3, flags becomes 4 and word "eas"; "eas=x" gives flags 0.
        flags = ReadNumber(std::string_view(word).substr(eq + 1));
        word = Trim(std::string_view(word).substr(0, eq));
    }
    if (word == "xml") {
        TXMLObject document;
        VersitToXMLNode(document, text);
        return document.GetXML(true);
    }
    if (word == "eas" || word == "sif") {
        // A text with calendar components is written as its first one;
        // anything else as a card (an empty card for other texts).
        TvCalendar calendar;
        // The outcome of the parse is judged by the objects found, so a text that is no calendar
        // simply leaves the list empty and goes on to be read as a card.
        calendar.Parse(text, false, false);
        if (!calendar.Objects.empty()) return VCalendarToXML(calendar, word == "eas", flags);
        TvCard card;
        card.Parse(text, false, false);
        return VCardToXML(card, word == "eas", flags);
    }
    // Also reached by a format that is empty in front of '=' or ';'. The flags have no effect on
    // this path.
    if (word.empty()) {
        TXMLObject document;
        // Text that is too large, not well-formed or without an element gives '' here, before
        // XMLNodeToVersit is asked to read it.
        if (!ParseItemXML(text, document)) return {};
        return XMLNodeToVersit(document, 0);
    }
    return {};
}

void GetXMLRootName(std::string& text, std::string& root) {
    // Cleared before the first return, so the caller does not keep a name from an earlier call.
    root.clear();
    // '<' must be the very first byte; text with a blank in front of it is not taken for XML.
    if (text.empty() || text[0] != '<') return;
    // Some clients send the whole document inside one CDATA section: it is
    // unwrapped. A CDATA section inside the document is the document's own.
    constexpr std::string_view open = "<![CDATA[";
    constexpr std::string_view close = "]]>";
    if (text.starts_with(open)) {
        // The opening comes off even when no closing mark ends the text.
        text.erase(0, open.size());
        // The last "]]>" is looked for, and it is cut off only when nothing but blanks follows it.
        // A "]]>" with more of the document behind it therefore stays in place. The caller's text
        // keeps these changes even if the parse below fails.
        const size_t end = text.rfind(close);
        if (end != std::string::npos &&
            Trim(std::string_view(text).substr(end + close.size())).empty())
            text.erase(end);
    }
    TXMLObject document;
    if (ParseItemXML(text, document)) root = FirstXMLElement(document)->Name;
}

bool IsSyncNoteDocument(std::string_view xml) {
    TXMLObject document;
    if (!ParseItemXML(xml, document)) return false;
    const TXMLObject& item = *FirstXMLElement(document);
    // The part after the last colon, so that prefixed and plain field names compare alike:
    // "Contacts:Body" gives "Body".
    const auto local = [](std::string_view name) {
        const size_t colon = name.rfind(':');
        return colon == std::string_view::npos ? name : name.substr(colon + 1);
    };
    // Stays false for an item without children, which is therefore not a note.
    bool any = false;
    for (const auto& child : item.Children) {
        const std::string_view name = local(child->Name);
        // A message class settles the question at once, whatever fields follow it. The test is for
        // the beginning, so a longer class that starts with the same text counts too.
        if (name == "MessageClass")
            return StartsText(Trim(child->GetValue(xetXML)), "IPM.StickyNote");
        // Only what a note is made of: anything else belongs to an event,
        // a task or a contact.
        bool noteField = false;
        for (const std::string_view field : {"Subject", "Body", "Sensitivity", "Categories",
                                             "LastModifiedDate", "CompressedRTF", "_XMLNS"})
            noteField = noteField || name == field;
        // One foreign field is enough to say no; the remaining children are not looked at.
        if (!noteField) return false;
        any = true;
    }
    return any;
}

void VersitToXMLNode(TXMLObject& parent, std::string_view text) {
    // Empty text adds no element at all, not even an empty one.
    if (text.empty()) return;
    TVersitParser parser;
    parser.Parse(text, true, false);
    // The element belongs to parent; the pointer is used to hang the properties below it.
    TXMLObject* item = parent.AddChild(XMLName(parser.ObjectType));
    // These three are held by the parser apart from its list of items, so they are written on
    // their own, and only when the text has them.
    item->AddChildIfValue("PRODID", parser.ProdID, xetXML);
    item->AddChildIfValue("VERSION", parser.Version, xetXML);
    item->AddChildIfValue("METHOD", parser.Method, xetXML);
    for (const TVersitItem& property : parser.Items) {
        // A nested block is read again by a parser of its own; the reader
        // bounds how deep blocks nest, so this recursion is bounded too.
        if (property.Value.size() > 6 && property.Value.starts_with("BEGIN:")) {
            // The nested call makes its own element from the block's type, so "BEGIN:VALARM..."
            // appears as VALARM under the current item and the name BEGIN does not show. A value
            // that is just "BEGIN:", six characters, fails the size test and is written as an
            // ordinary property.
            VersitToXMLNode(*item, property.Value);
            continue;
        }
        // A base64 property is encoded again for the document, as its bytes need not be characters
        // that XML can hold.
        const std::string value =
            property.Encoding == veBase64 ? Base64EncodeLines(property.Value) : property.Value;
        // Property and parameter names come from the text and pass through XMLName; their values
        // need no such step, since they are added with xetXML.
        TXMLObject* child = item->AddChild(XMLName(property.Name), value, xetXML);
        for (const TVersitAttribute& attribute : property.Attributes)
            child->AddAttribute(XMLName(attribute.Name), attribute.Value, xetXML);
    }
}

std::string XMLNodeToVersit(const TXMLObject& node, int32_t level) {
    // Raised before the test, so a document passed with level 0 is worked on as level 1, and level
    // kMaxVersitDepth itself is still converted.
    ++level;
    if (level > kMaxVersitDepth) return {};
    // At level 1 node is the document and the item is its first element; below that node is the
    // item itself. Passing an element with level 0 would therefore convert its first child
    // instead.
    const TXMLObject* item = level == 1 ? FirstXMLElement(node) : &node;
    if (item == nullptr || node.Children.empty()) return {};
    TVersitParser parser;
    parser.ObjectType = item->Name;
    // Only the outermost block has its PRODID and VERSION set through the parser's own fields. In
    // a nested block elements of these names are ordinary properties.
    if (level == 1) {
        parser.ProdID = Text(*item, "PRODID");
        parser.Version = Text(*item, "VERSION");
    }
    for (const auto& child : item->Children) {
        // An element that has child elements is taken as a nested block, one without as a
        // property.
        if (!child->Children.empty()) {
            // The nested text begins "BEGIN:VALARM". It is cut after that first colon and stored
            // as the value of a property named BEGIN, which puts "BEGIN:" in front again when the
            // outer text is built. A result of '', as from a block nested too deep, has no colon
            // and is dropped.
            const std::string nested = XMLNodeToVersit(*child, level);
            const size_t colon = nested.find(':');
            if (colon != std::string::npos)
                parser.AddProperty("BEGIN", Trim(std::string_view(nested).substr(colon + 1)),
                                   vePlain);
            continue;
        }
        // Already taken into ProdID and Version above; adding them again would write them twice.
        if (level == 1 && (child->Name == "VERSION" || child->Name == "PRODID")) continue;
        PVersitItem property = parser.AddProperty(child->Name, child->GetValue(xetXML), veNone);
        // No property to hang parameters on: the element is passed over and the rest goes on.
        if (property == nullptr) continue;
        // Attribute values are held in their escaped form in the tree, hence the decoding here,
        // while GetValue decodes the text itself.
        for (const TXMLAttribute& attribute : child->Attributes)
            parser.SetParameter(property->Attributes, attribute.Name,
                                XMLDecode(attribute.Value, xetXML), false);
    }
    return parser.BuildText(true);
}

const TXMLObject* FirstXMLElement(const TXMLObject& document) {
    // The pointer returned refers into the document's tree, so the document must outlive its use.
    for (const auto& child : document.Children)
        if (child->ObjectType == xtNone && !child->Name.empty()) return child.get();
    return nullptr;
}

std::string ItemXMLText(TXMLObject& root, bool eas) {
    TXMLObject document;
    // Root's content is moved into the document, which then owns it: the caller must not go on
    // using root.
    document.AddChildObject(std::make_unique<TXMLObject>(std::move(root)));
    const std::string xml = document.GetXML(true);
    return eas ? xml : RelaxXMLEntities(xml);
}

bool ParseItemXML(std::string_view xml, TXMLObject& document) {
    // Tested before parsing, so that an oversized text costs no parse. A text of exactly
    // kMaxItemXMLSize bytes is still read.
    if (xml.size() > kMaxItemXMLSize) return false;
    // Needed by the parser's interface; the message is not passed on.
    std::string error;
    if (!ParseStrictXML(xml, document, error)) return false;
    // This is what lets callers dereference FirstXMLElement without a null test once true has come
    // back. A document that holds just a declaration gives false.
    return FirstXMLElement(document) != nullptr;
}

int32_t XMLNumber(const TXMLObject& node, std::string_view name) {
    return ReadNumber(Text(node, name));
}

TVersitClass SensitivityToClass(int32_t sensitivity) {
    // 1 and numbers outside the known range count as public, and so does an absent field, which
    // reads as 0. Going back, public is written as 0, so a 1 is not restored.
    switch (sensitivity) {
        case 2:
            return vcPrivate;
        case 3:
            return vcConfidential;
        default:
            return vcPublic;
    }
}

int32_t ClassToSensitivity(TVersitClass classification) {
    switch (classification) {
        case vcPrivate:
            return 2;
        case vcConfidential:
            return 3;
        default:
            return 0;
    }
}

void AddXMLCategories(TXMLObject& node, std::string_view name, std::string_view categories,
                      bool asList) {
    if (!asList) {
        Add(node, name, categories);
        return;
    }
    // Made before splitting, so empty categories still give an empty list element.
    TXMLObject* list = node.AddChild(name);
    TStringArray items;
    // "x, y," is split into "x", "y" and an empty last item; the loop drops the empty one and
    // writes two Category elements.
    SplitStringEx(categories, ',', items, true);
    for (const std::string& item : items)
        if (!item.empty()) Add(*list, "Category", item);
}

std::string ReadXMLCategories(const TXMLObject& node, std::string_view name, bool asList) {
    const TXMLObject* element = node.FindChild(name);
    if (element == nullptr) return {};
    if (!asList) return element->GetValue(xetXML);
    std::string out;
    // Children are joined whatever their name, and without a blank: A and B give "A,B", also where
    // the text was once "A, B".
    for (const auto& child : element->Children) {
        if (!out.empty()) out += ',';
        out += child->GetValue(xetXML);
    }
    return out;
}

std::string FormatEASDate(bool eas, TDateTime value) {
    // 0 stands for no date, and the caller then writes an empty element.
    if (value == 0) return {};
    // The SIF form names a calendar day and is written without a shift to UTC, so the day is the
    // same in any time zone.
    if (!eas)
        return FormatVersitDate(vdtDate, tfFloating, nullptr, value, "", nullptr, nullptr, "");
    // yyyymmddThhnnssZ in UTC, written with the separators.
    const std::string utc =
        FormatVersitDate(vdtDateTime, tfUTC, nullptr, std::fabs(value), "", nullptr, nullptr, "");
    // Eight digits of date, 'T', six of time and 'Z' make 16 characters. The fixed positions below
    // rely on this length.
    if (utc.size() != 16) return {};
    // "19800714T220000Z" gives 1980-07-14 from positions 0, 4 and 6 and 22:00:00 from 9, 11 and
    // 13. The fraction is fixed at .000.
    return utc.substr(0, 4) + "-" + utc.substr(4, 2) + "-" + utc.substr(6, 2) + "T" +
           utc.substr(9, 2) + ":" + utc.substr(11, 2) + ":" + utc.substr(13, 2) + ".000Z";
}

TDateTime ParseContactDate(std::string_view text, bool asDateTime) {
    // ParseVersitDate reports unreadable text as 0, which FormatEASDate in turn writes as ''.
    if (!asDateTime) return ParseVersitDate(text, vdtDate, nullptr, nullptr);
    return std::fabs(ParseVersitDate(text, vdtDateTime, nullptr, nullptr));
}

std::string GetXMLBody(const TXMLObject& node) {
    std::string body = Text(node, "Body");
    // The RTF is looked at when Body is absent or empty, so a plain body wins when an item holds
    // both.
    if (body.empty()) body = CompressedRTFToText(Text(node, "CompressedRTF"));
    return body;
}

std::string RelaxXMLEntities(std::string_view text) {
    // The replaced characters contain no '&', so no pass can create an entity for a later one.
    // "&amp;apos;" stays as it is, since "&apos;" does not occur in it; "&lt;" and "&amp;" must
    // stay too, or the document would no longer be well-formed.
    std::string out = StrReplace(text, "&apos;", "'", ReplaceAll);
    out = StrReplace(out, "&quot;", "\"", ReplaceAll);
    out = StrReplace(out, "&#13;", "\r", ReplaceAll);
    return StrReplace(out, "&#10;", "\n", ReplaceAll);
}

std::string VNoteToXML(const TvNote& note, bool eas) {
    TXMLObject root(eas ? "ApplicationData" : "note");
    Add(root, "Sensitivity", std::to_string(ClassToSensitivity(note.Classification)));
    Add(root, "Body", note.Body);
    Add(root, "Subject", note.Summary);
    AddXMLCategories(root, "Categories", note.Categories, eas);
    return ItemXMLText(root, eas);
}

std::string XMLToVNote(std::string_view xml, bool eas) {
    TXMLObject document;
    if (!ParseItemXML(xml, document)) return {};
    const TXMLObject& item = *FirstXMLElement(document);
    TvNote note;
    // A missing Sensitivity reads as 0 and makes the note public.
    note.Classification = SensitivityToClass(ReadNumber(Text(item, "Sensitivity")));
    note.Body = GetXMLBody(item);
    note.Summary = Text(item, "Subject");
    note.Categories = ReadXMLCategories(item, "Categories", eas);
    return note.BuildText(true);
}

std::string TextToVNote(std::string_view text) {
    TvNote note;
    // The text becomes the body as it stands; no line of it is taken as the summary.
    note.Body = text;
    return note.BuildText(true);
}

std::string VCardToXML(const TvCard& card, bool eas, int32_t flags) {
    TXMLObject root;
    // Tested first, as the address entry replaces the contact document. Here eas changes no
    // element name, just the treatment of entities in ItemXMLText.
    if (flags & kConvertGAL) {
        root.SetName("Properties");
        Add(root, "Gal:FirstName", card.Name.FirstName);
        Add(root, "Gal:LastName", card.Name.LastName);
        Add(root, "Gal:FileAs", card.FormattedName);
        Add(root, "Gal:NickName", card.NickName);
        Add(root, "Gal:Title", card.Name.Prefix);
        Add(root, "Gal:CompanyName", card.Organization.Organization);
        Add(root, "Gal:OfficeLocation", card.Office);
        Add(root, "Gal:BusinessTelephoneNumber", NthPhone(card, {vpVOICE, vpWORK}, 0));
        Add(root, "Gal:HomeTelephoneNumber", NthPhone(card, {vpVOICE, vpHOME}, 0));
        Add(root, "Gal:MobileTelephoneNumber", NthPhone(card, {vpCELL}, 0));
        // The loop runs at most once; a card without e-mail gets no address element, where the
        // other fields would be left blank.
        for (const std::string& address : DistinctEmails(card, 1))
            Add(root, "Gal:Email1Address", address);
        return ItemXMLText(root, eas);
    }

    root.SetName(eas ? "ApplicationData" : "contact");
    // Empty for SIF, so one list of calls serves both forms.
    const std::string p1 = eas ? "Contacts:" : "";
    const std::string p2 = eas ? "Contacts2:" : "";
    // The ActiveSync form has neither field, so a private card sent that way and read back is
    // public.
    if (!eas) {
        Add(root, "Sensitivity", std::to_string(ClassToSensitivity(card.Classification)));
        Add(root, "Profession", card.Organization.Role);
    }
    Add(root, p1 + "Anniversary", FormatEASDate(eas, card.Anniversary));
    Add(root, p1 + "Birthday", FormatEASDate(eas, card.Birthday));
    Add(root, p1 + "Body", card.Note);
    AddXMLCategories(root, p1 + "Categories", card.Categories, eas);
    Add(root, p1 + "AssistantName", card.AssistantName);
    Add(root, p1 + "FirstName", card.Name.FirstName);
    Add(root, p1 + "LastName", card.Name.LastName);
    Add(root, p1 + "MiddleName", card.Name.MiddleName);
    Add(root, p1 + "Suffix", card.Name.Suffix);
    // Title is the prefix of the name, such as "Dr"; the position held goes to JobTitle.
    Add(root, p1 + "Title", card.Name.Prefix);
    Add(root, p1 + "FileAs", card.FormattedName);
    Add(root, p1 + "Spouse", card.SpouseName);
    Add(root, p2 + "NickName", card.NickName);
    Add(root, p1 + "CompanyName", card.Organization.Organization);
    Add(root, p1 + "Department", card.Organization.Unit);
    Add(root, p1 + "JobTitle", card.Organization.Title);
    Add(root, p1 + "OfficeLocation", card.Office);
    // The addresses share one element, parted by blanks; XMLToVCard splits at the blank again.
    std::string urls;
    for (const std::string& url : card.URLs) {
        if (!urls.empty()) urls += ' ';
        urls += url;
    }
    Add(root, p1 + "WebPage", urls);

    for (const AddressKind& kind : kAddressKinds) {
        for (const TvCardAddress& address : card.Addresses) {
            // The other address is the first that is neither a home nor a
            // work address: vCard has no type of its own for it.
            if (kind.type == vcNone ? address.Types[vcHOME] || address.Types[vcWORK]
                                    : !address.Types[kind.type])
                continue;
            // Only reached for a matching address. When a card has none of a kind, not even blank
            // elements are written for it.
            const std::string name = p1 + kind.name;
            Add(root, name + "AddressCity", address.Locality);
            Add(root, name + "AddressCountry", address.Country);
            Add(root, name + "AddressPostalCode", address.PostalCode);
            Add(root, name + "AddressState", address.Region);
            Add(root, name + "AddressStreet", address.Street);
            if (!eas) Add(root, name + "AddressPostOfficeBox", address.POBox);
            // One address per kind. An address flagged both home and work is written under both
            // names, as the kinds are searched independently.
            break;
        }
    }

    int n = 0;
    for (const std::string& address : DistinctEmails(card, 3)) {
        // An address with special characters is set in a further pair of quotes for ActiveSync:
        // "x, y"@example.org, quotes included, holds a comma and gets one more quote at either
        // end. XMLToVCard takes that outer pair off.
        const bool quote = eas && address.find_first_of("(),:;[]") != std::string::npos;
        Add(root, p1 + "Email" + std::to_string(++n) + "Address",
            quote ? "\"" + address + "\"" : address);
    }

    std::vector<std::string> ims;
    for (const TvCardIM& im : card.IMs) {
        // Three is the length of kIMElements, which the loop below indexes with the position in
        // this list.
        if (ims.size() >= 3) break;
        bool seen = false;
        for (const std::string& w : ims) seen = seen || w == im.Address;
        if (!seen) ims.push_back(im.Address);
    }
    for (size_t i = 0; i < ims.size(); ++i) Add(root, p2 + kIMElements[i], ims[i]);

    for (const PhoneElement& phone : kPhoneElements) {
        if (phone.sifOnly && eas) continue;
        Add(root, (phone.secondPage ? p2 : p1) + phone.name,
            NthPhone(card, phone.flags, phone.index));
    }

    // A card without a photo has no picture element, rather than an empty one.
    if (!card.Photo.Data.empty()) {
        if (eas) {
            // The image type has no place in this form; the SIF element carries it as an
            // attribute.
            Add(root, p1 + "Picture", Base64Encode(card.Photo.Data));
        } else {
            TXMLObject* photo = root.AddChild("Photo", Base64Encode(card.Photo.Data), xetXML);
            photo->AddAttribute("TYPE", card.Photo.ImageType, xetXML);
        }
    }
    return ItemXMLText(root, eas);
}

std::string XMLToVCard(std::string_view xml, bool eas) {
    TXMLObject document;
    if (!ParseItemXML(xml, document)) return {};
    const TXMLObject& item = *FirstXMLElement(document);
    TvCard card;
    card.Classification = SensitivityToClass(ReadNumber(Text(item, "Sensitivity")));
    card.Organization.Role = Text(item, "Profession");
    // The date form must be the one the writer used: a UTC moment for ActiveSync, a bare day for
    // SIF.
    card.Anniversary = ParseContactDate(Text(item, "Anniversary"), eas);
    card.Birthday = ParseContactDate(Text(item, "Birthday"), eas);
    card.Note = GetXMLBody(item);
    card.Categories = ReadXMLCategories(item, "Categories", eas);
    card.AssistantName = Text(item, "AssistantName");
    card.Name.FirstName = Text(item, "FirstName");
    card.Name.LastName = Text(item, "LastName");
    card.Name.MiddleName = Text(item, "MiddleName");
    card.Name.Suffix = Text(item, "Suffix");
    card.Name.Prefix = Text(item, "Title");
    card.FormattedName = Text(item, "FileAs");
    card.SpouseName = Text(item, "Spouse");
    card.NickName = Text(item, "NickName");
    card.Organization.Organization = Text(item, "CompanyName");
    card.Organization.Unit = Text(item, "Department");
    card.Organization.Title = Text(item, "JobTitle");
    card.Office = Text(item, "OfficeLocation");
    TStringArray urls;
    SplitStringEx(Text(item, "WebPage"), ' ', urls, true);
    // Several blanks in a row give empty parts, which are dropped here.
    for (std::string& url : urls)
        if (!url.empty()) card.URLs.push_back(std::move(url));
    if (const TXMLObject* photo = item.FindChild(eas ? "Picture" : "Photo")) {
        card.Photo.Data = Base64Decode(photo->GetValue(xetXML));
        card.Photo.ImageType = photo->GetAttribute("TYPE", xetXML);
    }

    for (const AddressKind& kind : kAddressKinds) {
        const std::string name = kind.name;
        TvCardAddress address;
        // For "Other" this is the vcNone entry, which leaves home and work unset; that is how
        // VCardToXML recognizes the address again.
        address.Types[kind.type] = true;
        address.Locality = Cut(Text(item, name + "AddressCity"));
        address.Country = Cut(Text(item, name + "AddressCountry"));
        address.PostalCode = Cut(Text(item, name + "AddressPostalCode"));
        address.POBox = Cut(Text(item, name + "AddressPostOfficeBox"));
        address.Region = Cut(Text(item, name + "AddressState"));
        address.Street = Cut(Text(item, name + "AddressStreet"));
        // The six parts are joined just to test them at once: an address is kept when at least one
        // has text.
        if (!(address.Locality + address.Country + address.PostalCode + address.POBox +
              address.Region + address.Street)
                 .empty())
            card.Addresses.push_back(std::move(address));
    }

    for (const PhoneRead& read : kPhoneReads) {
        const std::string number = Text(item, read.name);
        if (number.empty()) continue;
        // The reference points into card.Phones and would not outlast the next emplace_back, so
        // number and flags are set before the loop goes on.
        TvCardPhone& phone = card.Phones.emplace_back();
        phone.Number = Cut(number);
        for (TVersitPhone flag : read.flags) phone.Types[flag] = true;
    }

    for (const char* name : {"Email1Address", "Email2Address", "Email3Address"}) {
        std::string address = Text(item, name);
        if (address.empty()) continue;
        // The quotes the ActiveSync writer puts around an address; an address
        // that only begins with a quote ("x y"@host) keeps it.
        if (address.size() >= 2 && address.front() == '"' && address.back() == '"')
            address = address.substr(1, address.size() - 2);
        // Cut comes after the quotes are removed, so they do not count towards the limit.
        card.Emails.push_back({veINTERNET, Cut(address), ""});
    }
    for (const char* name : kIMElements) {
        const std::string address = Text(item, name);
        if (!address.empty()) card.IMs.push_back({vimPERSONAL, Cut(address)});
    }
    return card.BuildText(true);
}

}  // namespace corvane
