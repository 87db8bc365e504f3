#include "groupware/versit/VersitUnit.h"

#include <algorithm>
#include <array>
#include <unordered_map>

#include "crypto/hash/StringDigests.h"
#include "groupware/versit/VersitStructured.h"
#include "platform/codec/Base64.h"
#include "platform/text/DateUtils.h"
#include "platform/text/StringUnit.h"

namespace corvane {

namespace {

// The name after a group prefix (ITEM1.X-ABLABEL gives X-ABLABEL).
std::string_view BaseName(std::string_view name) {
    const size_t dot = name.rfind('.');
    return dot == std::string_view::npos ? name : name.substr(dot + 1);
}

bool IsExtraName(std::string_view name) {
    const std::string_view base = BaseName(name);
    return base.size() >= 2 && base[0] == 'X' && base[1] == '-';
}

// The group prefix of a name, without its dot; empty when it has none.
std::string_view GroupOf(std::string_view name) {
    const size_t dot = name.rfind('.');
    return dot == std::string_view::npos ? std::string_view() : name.substr(0, dot);
}

// The digest a kept parameter finds its property by: of the value without
// trailing separators, so that a structured value written with all its
// components (ORG:Acme;;) finds the one read with fewer (ORG:Acme).
std::string ValueDigestOf(std::string_view value) {
    while (!value.empty() && value.back() == ';') value.remove_suffix(1);
    return GetMD5Digest(value, true);
}

// The kept-parameter entry that gives a property back its group prefix.
constexpr std::string_view kGroupParameter = ".";
// A kept type word, added to the types the object writes.
constexpr std::string_view kTypeParameter = "TYPE";

// The bare parameters vCard 2.1 allows for an encoding or a character set.
bool IsEncodingWord(std::string_view word) {
    for (const std::string_view known :
         {"QUOTED-PRINTABLE", "BASE64", "B", "8BIT", "7BIT", "UTF-8", "US-ASCII", "ISO-8859-1"})
        if (SameText(word, known)) return true;
    return false;
}

// Text that can be written as an escaped text value: UTF-8 without control
// characters other than the tab and line breaks.
bool IsTextValue(std::string_view value) {
    if (!IsWellFormedUtf8(value)) return false;
    for (const char c : value) {
        const auto b = static_cast<unsigned char>(c);
        if ((b < 0x20 && c != '\t' && c != '\r' && c != '\n') || b == 0x7F) return false;
    }
    return true;
}

// A kept value as it stood in the text, without any character that could
// end the line in a reader (control characters other than the tab).
std::string WritableRawValue(std::string_view raw) {
    std::string out;
    out.reserve(raw.size());
    for (const char c : raw) {
        const auto b = static_cast<unsigned char>(c);
        if ((b < 0x20 && c != '\t') || b == 0x7F) continue;
        out += c;
    }
    return out;
}

bool NameMatches(const TVersitItem& item, std::string_view name) {
    if (item.Name == name) return true;
    std::string dotted = ".";
    dotted += name;
    return item.Name.find(dotted) != std::string::npos;
}

// The member of a flag array named by a parameter's type word; 0 (the
// None member, never set) when the word names none.
size_t TypeIndex(const TVersitAttribute& parameter, const std::vector<std::string>& table) {
    bool found = false;
    const int32_t index = IndexOfText(table, AttributeValueOrName(parameter), found);
    return found ? static_cast<size_t>(index) : 0;
}

// Sets the flag of every type a property's parameters name: bare (;WORK),
// TYPE=WORK, and each item of a list (TYPE=WORK,VOICE).
template <size_t N>
void ReadTypeFlags(const TVersitAttributeList& parameters, const std::vector<std::string>& table,
                   std::array<bool, N>& types) {
    for (const TVersitAttribute& parameter : parameters) {
        const std::string text = AttributeValueOrName(parameter);
        size_t pos = 0;
        while (pos <= text.size()) {
            size_t end = text.find(',', pos);
            if (end == std::string::npos) end = text.size();
            TVersitAttribute one;
            one.Name = Trim(std::string_view(text).substr(pos, end - pos));
            if (const size_t index = TypeIndex(one, table); index > 0 && index < N)
                types[index] = true;
            pos = end + 1;
        }
    }
}

// The text of each set flag, in enumeration order (the None member has no
// text and is never written).
template <size_t N>
std::vector<std::string> TypeWords(const std::array<bool, N>& types,
                                   const std::vector<std::string>& table) {
    std::vector<std::string> words;
    for (size_t i = 1; i < N && i < table.size(); ++i)
        if (types[i]) words.push_back(table[i]);
    return words;
}

// Whether Word is one of the texts of Table (but its None member).
bool InTable(const std::vector<std::string>& table, std::string_view word) {
    bool found = false;
    const int32_t index = IndexOfText(table, word, found);
    return found && index > 0;
}

}  // namespace

bool IsFirstItemNamed(const TVersitParser& parser, const TVersitItem& item, std::string_view name) {
    for (const TVersitItem& other : parser.Items)
        if (NameMatches(other, name)) return &other == &item;
    return false;
}

bool ItemIsOneOf(const TVersitParser& parser, const TVersitItem& item,
                 std::initializer_list<std::string_view> single,
                 std::initializer_list<std::string_view> multiple) {
    const std::string_view base = BaseName(item.Name);
    for (const std::string_view name : multiple)
        if (base == name) return true;
    for (const std::string_view name : single)
        if (base == name) return IsFirstItemNamed(parser, item, name);
    return false;
}

// ---------------------------------------------------------------------------
// TXVersitParser

TXVersitParser::TXVersitParser() {
    Clear(false);
}

void TXVersitParser::Clear(bool keepExtras) {
    TVersitParser::Clear(keepExtras);
    if (keepExtras) return;
    ExtraProperties.clear();
    ExtraParameters.clear();
    ResetFields();
}

bool TXVersitParser::Parse(std::string_view text, bool keepNested, bool /*keepRaw*/) {
    // Raw values are always read: a property this class does not model is
    // kept as it stood.
    const bool begun = TVersitParser::Parse(text, keepNested, true);
    size_t keptTypes = 0;
    size_t keptOthers = 0;
    for (const TVersitAttribute& entry : ExtraParameters)
        ++(entry.Name == kTypeParameter ? keptTypes : keptOthers);
    for (const TVersitItem& item : Items) {
        const bool extra = IsExtraName(item.Name);
        // Nested components (kept as text, with no value text of their own)
        // are the classes' own business.
        if (!extra && item.RawValue.empty() && !item.Value.empty()) continue;
        const bool kept = extra || !ModelsItem(item);
        std::string digest;
        auto keepParameter = [&](std::string_view name, std::string_view value,
                                 std::string_view propertyName) {
            // Type words have a bound of their own, so that a card with many
            // typed addresses still keeps its X- parameters.
            size_t& count = name == kTypeParameter ? keptTypes : keptOthers;
            if (count >= kMaxVersitExtras) return;
            ++count;
            if (digest.empty())
                digest =
                    ValueDigestOf(kept && !extra ? WritableRawValue(item.RawValue) : item.Value);
            AppendAttribute(ExtraParameters, name, value, propertyName, digest);
        };
        if (kept) {
            if (ExtraProperties.size() >= kMaxVersitExtras) continue;
            // An X- property keeps its decoded value (written again as text,
            // or as base64 when it is not text); any other keeps its value
            // text as it stood, with every parameter, its encoding included.
            AppendAttribute(ExtraProperties, item.Name,
                            extra ? item.Value : WritableRawValue(item.RawValue), "", "");
            if (!extra && item.Encoding != veNone)
                keepParameter("ENCODING", item.Encoding == veBase64 ? "BASE64" : "QUOTED-PRINTABLE",
                              item.Name);
            // The decoded value of an X- property is written again in UTF-8,
            // as base64 when it is not text (with the VALUE the writer gives).
            for (const TVersitAttribute& parameter : item.Attributes)
                if (!extra || (parameter.Name != "CHARSET" &&
                               (parameter.Name != "VALUE" || item.Encoding != veBase64)))
                    keepParameter(parameter.Name, parameter.Value, item.Name);
            continue;
        }
        // A modeled property keeps its group prefix, its X- parameters and
        // whatever else of its parameters the class does not write back:
        // type words outside its tables one by one (as TYPE), any other
        // parameter as it came.
        const std::string_view group = GroupOf(item.Name);
        const std::string_view owner =
            group.empty() ? std::string_view(item.Name) : BaseName(item.Name);
        if (!group.empty()) keepParameter(kGroupParameter, group, owner);
        for (size_t i = 0; i < item.Attributes.size(); ++i) {
            const TVersitAttribute& parameter = item.Attributes[i];
            if (IsExtraName(parameter.Name)) {
                keepParameter(parameter.Name, parameter.Value, owner);
                continue;
            }
            if (parameter.Name == "CHARSET") continue;
            const bool typeWords = parameter.Name == "TYPE" || parameter.Value.empty();
            if (!typeWords) {
                if (!WritesParameter(item, i, parameter.Name, parameter.Value))
                    keepParameter(parameter.Name, parameter.Value, owner);
                continue;
            }
            // Bare encoding and charset words of the oldest form are no types.
            if (parameter.Value.empty() && IsEncodingWord(parameter.Name)) continue;
            const std::string words = AttributeValueOrName(parameter);
            size_t pos = 0;
            while (pos <= words.size()) {
                size_t end = words.find(',', pos);
                if (end == std::string::npos) end = words.size();
                const std::string word = Trim(std::string_view(words).substr(pos, end - pos));
                // The words the object writes from its fields are kept too:
                // a store that holds fewer types than the card gives them
                // back with the unchanged value.
                if (!word.empty()) keepParameter(kTypeParameter, word, owner);
                pos = end + 1;
            }
        }
    }
    return begun;
}

bool TXVersitParser::ModelsItem(const TVersitItem& /*item*/) const {
    return true;
}

bool TXVersitParser::WritesParameter(const TVersitItem& /*item*/, size_t /*index*/,
                                     std::string_view /*name*/, std::string_view /*word*/) const {
    return true;
}

PVersitItem TXVersitParser::AddPlainProperty(std::string_view name, std::string_view value) {
    return AddProperty(name, WritableRawValue(value), vePlain);
}

void TXVersitParser::AddTypeWord(PVersitItem item, std::string_view word) {
    if (item == nullptr || word.empty()) return;
    // The older 7-bit form names types as bare parameters; the newer forms
    // list them in one TYPE parameter.
    if (Format == vf7bit && IsVersitName(word, false)) {
        for (const TVersitAttribute& a : item->Attributes)
            if (a.Value.empty() && SameText(a.Name, word)) return;
        SetParameter(item->Attributes, UpperCase(word), "", false);
        return;
    }
    for (TVersitAttribute& a : item->Attributes) {
        if (a.Name != "TYPE") continue;
        size_t pos = 0;
        while (pos <= a.Value.size()) {
            size_t end = a.Value.find(',', pos);
            if (end == std::string::npos) end = a.Value.size();
            if (SameText(Trim(std::string_view(a.Value).substr(pos, end - pos)), word)) return;
            pos = end + 1;
        }
        a.Value += ',';
        a.Value += word;
        return;
    }
    SetParameter(item->Attributes, "TYPE", word, false);
}

void TXVersitParser::FormatFromVersion() {
    if (Version.empty() || MinVersion8bit.empty() || !IsVersionNumber(Version)) return;
    Format = CompareVersions(Version, MinVersion8bit, false) ? vf8bit : vf7bit;
}

std::string TXVersitParser::BuildText(bool reset) {
    for (const TVersitAttribute& extra : ExtraProperties) {
        if (IsExtraName(extra.Name)) {
            AddProperty(extra.Name, extra.Value, IsTextValue(extra.Value) ? veNone : veBase64);
        } else {
            AddProperty(extra.Name, WritableRawValue(extra.Value), vePlain);
        }
    }
    if (!ExtraParameters.empty()) {
        // Each kept parameter goes to the first property of its name (or
        // with that name after a '.') whose value has its digest. The
        // digests are taken once, and the names looked up in a table: the
        // list may be long, and a scan per parameter would not be linear.
        // Group prefixes go back first, so that the parameters kept under
        // the grouped name find their property.
        std::vector<std::string> digests(Items.size());
        for (size_t i = 0; i < Items.size(); ++i) digests[i] = ValueDigestOf(Items[i].Value);
        std::unordered_map<std::string, size_t> first;
        std::vector<size_t> dotted;
        auto index = [&]() {
            first.clear();
            dotted.clear();
            for (size_t i = 0; i < Items.size(); ++i) {
                first.emplace(digests[i] + '\n' + Items[i].Name, i);
                if (Items[i].Name.find('.') != std::string::npos) dotted.push_back(i);
            }
        };
        auto find = [&](const TVersitAttribute& extra) {
            size_t at = Items.size();
            if (const auto hit = first.find(extra.ValueDigest + '\n' + extra.PropertyName);
                hit != first.end())
                at = hit->second;
            for (size_t i : dotted) {
                if (i >= at) break;
                if (digests[i] == extra.ValueDigest && NameMatches(Items[i], extra.PropertyName)) {
                    at = i;
                    break;
                }
            }
            return at;
        };
        index();
        bool regrouped = false;
        for (const TVersitAttribute& extra : ExtraParameters) {
            if (extra.Name != kGroupParameter || !IsVersitName(extra.Value, true)) continue;
            const auto hit = first.find(extra.ValueDigest + '\n' + extra.PropertyName);
            if (hit == first.end()) continue;
            TVersitItem& item = Items[hit->second];
            first.erase(hit);
            item.Name = extra.Value + "." + item.Name;
            regrouped = true;
        }
        if (regrouped) index();
        // The first kept parameter of a name replaces one the object wrote;
        // further ones of the same name on the same property are added.
        std::unordered_map<size_t, std::vector<std::string>> set;
        for (const TVersitAttribute& extra : ExtraParameters) {
            if (extra.Name == kGroupParameter) continue;
            const size_t at = find(extra);
            if (at >= Items.size()) continue;
            if (extra.Name == kTypeParameter && !IsExtraName(Items[at].Name) &&
                ModelsItem(Items[at])) {
                AddTypeWord(&Items[at], extra.Value);
                continue;
            }
            std::vector<std::string>& names = set[at];
            const bool again = std::find(names.begin(), names.end(), extra.Name) != names.end();
            if (!again) names.push_back(extra.Name);
            SetParameter(Items[at].Attributes, extra.Name, extra.Value, !again);
        }
    }
    return TVersitParser::BuildText(reset);
}

int32_t TXVersitParser::IndexOfExtraProperty(std::string_view name) const {
    for (size_t i = 0; i < ExtraProperties.size(); ++i)
        if (ExtraProperties[i].Name == name) return static_cast<int32_t>(i);
    return -1;
}

std::vector<PVersitItem> TXVersitParser::ItemsNamed(std::string_view name) {
    std::vector<PVersitItem> found;
    for (TVersitItem& item : Items)
        if (NameMatches(item, name)) found.push_back(&item);
    return found;
}

void TXVersitParser::AddUTCDate(std::string_view name, TDateTime value) {
    FormatVersitDate(vdtDateTime, tfUTC, nullptr, value, name, this, nullptr, "");
}

TDateTime TXVersitParser::ReadDateTime(std::string_view name) {
    return ParseVersitDate(GetPropertyValue(name, false, nullptr), vdtDateTime, nullptr, nullptr);
}

int32_t TXVersitParser::ReadEnum(std::string_view name, const std::vector<std::string>& table,
                                 int32_t fallback) {
    PVersitItem item = nullptr;
    const std::string value = GetPropertyValue(name, false, &item);
    if (item == nullptr) return fallback;
    bool found = false;
    const int32_t index = IndexOfText(table, value, found);
    return found ? index : fallback;
}

// ---------------------------------------------------------------------------
// TvNote

TvNote::TvNote() {
    MinVersion8bit = "1.1";
    Clear(false);
}

void TvNote::ResetFields() {
    UID.clear();
    Classification = vcPublic;
    Categories.clear();
    Summary.clear();
    Description.clear();
    Body.clear();
    URL.clear();
    Created = 0;
    LastModified = 0;
}

void TvNote::FillProperties() {
    FormatFromVersion();
    ObjectType = "VNOTE";
    if (Version.empty()) Version = Format == vf8bit ? "1.1" : "1.0";
    ProdID.clear();
    AddProperty("SUMMARY", Summary, veNone);
    AddProperty("DESCRIPTION", Description, veNone);
    AddProperty("BODY", Body, veNone);
    AddCategories(Categories, *this);
    AddProperty("UID", UID, veNone);
    AddProperty("CLASS", kVersitClassNames[Classification], veNone);
    AddUTCDate("CREATED", Created);
    AddUTCDate("DTSTAMP", Created);
    AddUTCDate("LAST-MODIFIED", LastModified);
}

std::string TvNote::BuildText(bool reset) {
    if (reset) Clear(true);
    // The version decides the form of this text only.
    const TVersitFormat format = Format;
    FillProperties();
    std::string text = TXVersitParser::BuildText(reset);
    Format = format;
    return text;
}

bool TvNote::ModelsItem(const TVersitItem& item) const {
    return ItemIsOneOf(*this, item,
                       {"SUMMARY", "DESCRIPTION", "BODY", "CATEGORIES", "UID", "CLASS", "CREATED",
                        "DTSTAMP", "LAST-MODIFIED"},
                       {});
}

bool TvNote::Parse(std::string_view text, bool keepNested, bool keepRaw) {
    const bool begun = TXVersitParser::Parse(text, keepNested, keepRaw);
    Summary = GetPropertyValue("SUMMARY", false, nullptr);
    Description = GetPropertyValue("DESCRIPTION", false, nullptr);
    Body = GetPropertyValue("BODY", false, nullptr);
    Categories = GetPropertyValue("CATEGORIES", false, nullptr);
    UID = GetPropertyValue("UID", false, nullptr);
    Classification = static_cast<TVersitClass>(ReadEnum("CLASS", kVersitClassNames, vcPublic));
    Created = ReadDateTime("CREATED");
    LastModified = ReadDateTime("LAST-MODIFIED");
    return begun;
}

// ---------------------------------------------------------------------------
// TvCard

TvCard::TvCard() {
    MinVersion8bit = "3.0";
    Clear(false);
}

void TvCard::ResetFields() {
    UID.clear();
    Classification = vcPublic;
    Kind = vkIndividual;
    Categories.clear();
    FormattedName.clear();
    Mailer.clear();
    Geo.clear();
    Note.clear();
    FreeBusyURL.clear();
    Key.clear();
    URLs.clear();
    AssistantName.clear();
    ManagerName.clear();
    SpouseName.clear();
    NickName.clear();
    Office.clear();
    Created = 0;
    LastModified = 0;
    Name = TvCardName{};
    Birthday = 0;
    Anniversary = 0;
    Organization = TvCardOrg{};
    Photo = TvCardPicture{};
    Addresses.clear();
    Phones.clear();
    Emails.clear();
    IMs.clear();
    Attachments.clear();
}

void TvCard::AddPicture(std::string_view name, const TvCardPicture& picture) {
    if (picture.Data.empty()) return;
    PVersitItem item = AddProperty(name, picture.Data, veBase64);
    SetParameter(item->Attributes, "TYPE", picture.ImageType, false);
}

void TvCard::ReadPicture(std::string_view name, TvCardPicture& picture) {
    PVersitItem item = nullptr;
    const std::string value = GetPropertyValue(name, false, &item);
    if (item == nullptr) {
        picture = TvCardPicture{};
        return;
    }
    picture.Data = item->Encoding == veBase64 ? value : Base64Decode(value);
    picture.ImageType = GetItemAttribute(*item, "TYPE");
    if (picture.ImageType.empty()) picture.ImageType = "JPEG";
}

void TvCard::FillProperties() {
    FormatFromVersion();
    ObjectType = "VCARD";
    if (Version.empty()) {
        if (Format == vf8bit)
            Version = Kind != vkIndividual ? "4.0" : "3.0";
        else
            Version = "2.1";
    }
    ProdID.clear();
    if (Kind != vkIndividual) AddProperty("KIND", kVersitKindNames[Kind], veNone);
    AddCategories(Categories, *this);
    AddProperty("FN", FormattedName, veNone);
    AddNameProperty(Name, *this);
    AddProperty("MAILER", Mailer, veNone);
    AddPlainProperty("GEO", Geo);
    AddProperty("KEY", Key, veBase64);
    AddProperty("NOTE", Note, veNone);
    for (const std::string& url : URLs) AddProperty("URL", url, veNone);
    AddProperty("FBURL", FreeBusyURL, veNone);
    AddProperty("UID", UID, veNone);
    AddProperty("CLASS", kVersitClassNames[Classification], veNone);
    AddProperty("ASSNAME", AssistantName, veNone);
    AddProperty("MANNAME", ManagerName, veNone);
    AddProperty("SPOUSNAME", SpouseName, veNone);
    AddProperty("NICKNAME", NickName, veNone);
    AddProperty("OFFICE", Office, veNone);
    AddPicture("PHOTO", Photo);
    FormatVersitDate(vdtDate, tfFloating, nullptr, Birthday, "BDAY", this, nullptr, "");
    FormatVersitDate(vdtDate, tfFloating, nullptr, Anniversary, "ANNIVERSARY", this, nullptr, "");
    AddUTCDate("CREATED", Created);
    AddUTCDate("DTSTAMP", Created);
    AddUTCDate("LAST-MODIFIED", LastModified);
    AddProperty("TITLE", Organization.Title, veNone);
    AddProperty("ROLE", Organization.Role, veNone);
    AddPicture("LOGO", Organization.Logo);

    const TvCardOrg& org = Organization;
    if (!org.Organization.empty() || !org.Unit.empty() || !org.SubUnit.empty()) {
        std::string value = EscapedVersitText(org.Organization, Format);
        value += ';';
        value += EscapedVersitText(org.Unit, Format);
        value += ';';
        value += EscapedVersitText(org.SubUnit, Format);
        PVersitItem item = AddProperty("ORG", value, vePlain);
        MarkEncoding(item, org.Organization + org.Unit + org.SubUnit);
    }

    for (const TvCardAddress& address : Addresses) {
        if (address.Street.empty() && address.Locality.empty() && address.Region.empty() &&
            address.PostalCode.empty() && address.Country.empty())
            continue;
        const std::string* parts[] = {&address.POBox,    &address.Extended, &address.Street,
                                      &address.Locality, &address.Region,   &address.PostalCode,
                                      &address.Country};
        std::string value;
        std::string joined;
        for (const std::string* part : parts) {
            if (part != parts[0]) value += ';';
            value += EscapedVersitText(*part, Format);
            joined += *part;
        }
        PVersitItem item = AddProperty("ADR", value, vePlain);
        MarkEncoding(item, joined);
        const std::vector<std::string> words = TypeWords(address.Types, kVersitAddressNames);
        for (const std::string& word : words) AddTypeWord(item, word);
        if (PVersitItem label = AddProperty("LABEL", address.Label, veNone))
            for (const std::string& word : words) AddTypeWord(label, word);
    }

    for (const TvCardPhone& phone : Phones)
        if (PVersitItem item = AddProperty("TEL", phone.Number, veNone))
            for (const std::string& word : TypeWords(phone.Types, kVersitPhoneNames))
                AddTypeWord(item, word);

    for (const TvCardEmail& email : Emails) {
        if (Kind == vkGroup) {
            PVersitItem item = AddProperty("MEMBER", "mailto:" + email.Address, veNone);
            if (!email.DisplayName.empty())
                SetParameter(item->Attributes, "CN", email.DisplayName, false);
        } else if (PVersitItem item = AddProperty("EMAIL", email.Address, veNone)) {
            const size_t kind = email.Kind < kVersitEmailNames.size() ? email.Kind : 0;
            AddTypeWord(item, kVersitEmailNames[kind]);
        }
    }

    for (const TvCardIM& im : IMs)
        if (PVersitItem item = AddProperty("IMPP", im.Address, veNone)) {
            const size_t kind = im.Kind < kVersitIMNames.size() ? im.Kind : 0;
            SetParameter(item->Attributes, "TYPE", kVersitIMNames[kind], false);
        }

    for (const TvAttachment& attachment : Attachments) AddAttachment(*this, &attachment);
}

std::string TvCard::BuildText(bool reset) {
    if (reset) Clear(true);
    // The version decides the form of this text only.
    const TVersitFormat format = Format;
    FillProperties();
    std::string text = TXVersitParser::BuildText(reset);
    Format = format;
    return text;
}

namespace {

// A KEY given as a reference (VALUE=URI, or a URI value that is not
// base64) rather than as the key's bytes.
bool IsKeyReference(const TVersitItem& item) {
    if (item.Encoding == veBase64) return false;
    for (const TVersitAttribute& parameter : item.Attributes)
        if (parameter.Name == "VALUE") return UpperCase(parameter.Value) == "URI";
    const std::string lower = LowerCase(item.Value.substr(0, 8));
    return lower.starts_with("http:") || lower.starts_with("https:") ||
           lower.starts_with("ldap:") || lower.starts_with("data:") || lower.starts_with("ftp:");
}

}  // namespace

bool TvCard::ModelsItem(const TVersitItem& item) const {
    const std::string_view base = BaseName(item.Name);
    if (base == "KEY") return !IsKeyReference(item) && IsFirstItemNamed(*this, item, "KEY");
    // A date the card cannot hold (a birthday without its year) is kept as
    // it came.
    if ((base == "BDAY" || base == "ANNIVERSARY") &&
        (ParseVersitDate(item.Value, vdtDate, nullptr, nullptr) == 0 ||
         item.Value.find('T') != std::string::npos))
        return false;
    if (base == "EMAIL" || base == "MEMBER") {
        // A group card lists its members, any other card its addresses.
        bool group = false;
        for (const TVersitItem& other : Items)
            if (BaseName(other.Name) == "KIND") {
                group = LowerCase(Trim(other.Value)) == "group";
                break;
            }
        return (base == "MEMBER") == group;
    }
    return ItemIsOneOf(
        *this, item,
        {"KIND",   "CATEGORIES", "FN",    "N",           "MAILER",  "GEO",       "NOTE",
         "FBURL",  "UID",        "CLASS", "ASSNAME",     "MANNAME", "SPOUSNAME", "NICKNAME",
         "OFFICE", "PHOTO",      "BDAY",  "ANNIVERSARY", "CREATED", "DTSTAMP",   "LAST-MODIFIED",
         "TITLE",  "ROLE",       "LOGO",  "ORG"},
        {"URL", "ADR", "LABEL", "TEL", "IMPP", "ATTACH"});
}

bool TvCard::WritesParameter(const TVersitItem& item, size_t /*index*/, std::string_view name,
                             std::string_view word) const {
    const std::string_view base = BaseName(item.Name);
    if (name == "TYPE") {
        if (base == "TEL") return InTable(kVersitPhoneNames, word);
        if (base == "ADR" || base == "LABEL") return InTable(kVersitAddressNames, word);
        // An address's kind and an IM type are read from one parameter
        // and written as that kind; a URL has no types of its own.
        if (base == "EMAIL") {
            size_t kind = veINTERNET;
            if (!item.Attributes.empty()) {
                bool found = false;
                const int32_t index = IndexOfText(
                    kVersitEmailNames, AttributeValueOrName(item.Attributes.front()), found);
                if (found) kind = static_cast<size_t>(index);
            }
            return SameText(word, kVersitEmailNames[kind]);
        }
        if (base == "IMPP") {
            bool found = false;
            const int32_t index =
                IndexOfText(kVersitIMNames, GetItemAttribute(item, "TYPE"), found);
            return SameText(word, kVersitIMNames[found ? static_cast<size_t>(index) : 0]);
        }
        // Other properties have no types of their own.
        return false;
    }
    // What the card writes itself: a member's name, a picture's type.
    if (base == "MEMBER") return name == "CN";
    if (base == "PHOTO" || base == "LOGO") return name == "TYPE";
    return false;
}

bool TvCard::Parse(std::string_view text, bool keepNested, bool /*keepRaw*/) {
    const bool begun = TXVersitParser::Parse(text, keepNested, true);
    auto value = [this](std::string_view name) { return GetPropertyValue(name, false, nullptr); };
    Categories = value("CATEGORIES");
    FormattedName = value("FN");
    Mailer = value("MAILER");
    Geo = value("GEO");
    Note = value("NOTE");
    Key.clear();
    for (PVersitItem key : ItemsNamed("KEY"))
        if (ModelsItem(*key)) {
            Key = key->Value;
            break;
        }
    FreeBusyURL = value("FBURL");
    UID = value("UID");
    AssistantName = value("ASSNAME");
    ManagerName = value("MANNAME");
    SpouseName = value("SPOUSNAME");
    NickName = value("NICKNAME");
    Office = value("OFFICE");
    Organization.Title = value("TITLE");
    Organization.Role = value("ROLE");

    PVersitItem item = nullptr;
    const std::string rawName = GetPropertyValue("N", true, &item);
    Name = TvCardName{};
    if (item != nullptr) ParseNameProperty(rawName, item, *this, Name);

    Classification =
        static_cast<TVersitClass>(ReadEnum("CLASS", kVersitClassNames, Classification));
    Kind = static_cast<TVersitKind>(ReadEnum("KIND", kVersitKindNames, vkIndividual));

    ReadPicture("PHOTO", Photo);
    ReadPicture("LOGO", Organization.Logo);

    // A date with a time, or one the card cannot read, stays as it came.
    auto date = [this](std::string_view name) {
        for (PVersitItem item : ItemsNamed(name))
            if (ModelsItem(*item)) return ParseVersitDate(item->Value, vdtDate, nullptr, nullptr);
        return TDateTime(0);
    };
    Birthday = date("BDAY");
    Anniversary = date("ANNIVERSARY");
    Created = ReadDateTime("CREATED");
    LastModified = ReadDateTime("LAST-MODIFIED");

    const std::string rawOrg = GetPropertyValue("ORG", true, &item);
    Organization.Organization = GetRawField(rawOrg, 0, item);
    Organization.Unit = GetRawField(rawOrg, 1, item);
    Organization.SubUnit = GetRawField(rawOrg, 2, item);

    URLs.clear();
    for (PVersitItem url : ItemsNamed("URL")) URLs.push_back(url->Value);

    Emails.clear();
    for (PVersitItem email : ItemsNamed(Kind == vkGroup ? "MEMBER" : "EMAIL")) {
        TvCardEmail& entry = Emails.emplace_back();
        entry.Address = StripMailto(email->Value);
        entry.Kind = veINTERNET;
        if (!email->Attributes.empty()) {
            bool found = false;
            const int32_t index = IndexOfText(
                kVersitEmailNames, AttributeValueOrName(email->Attributes.front()), found);
            if (found) entry.Kind = static_cast<TVersitEmail>(index);
        }
        entry.DisplayName = GetItemAttribute(*email, "CN");
    }

    IMs.clear();
    for (PVersitItem im : ItemsNamed("IMPP")) {
        TvCardIM& entry = IMs.emplace_back();
        entry.Address = im->Value;
        bool found = false;
        const int32_t index = IndexOfText(kVersitIMNames, GetItemAttribute(*im, "TYPE"), found);
        entry.Kind = found ? static_cast<TVersitIM>(index) : vimPERSONAL;
    }

    Phones.clear();
    for (PVersitItem tel : ItemsNamed("TEL")) {
        TvCardPhone& entry = Phones.emplace_back();
        entry.Number = tel->Value;
        ReadTypeFlags(tel->Attributes, kVersitPhoneNames, entry.Types);
    }

    // The label of an address is the first LABEL anywhere after it.
    std::vector<size_t> nextLabel(Items.size() + 1, Items.size());
    for (size_t i = Items.size(); i-- > 0;)
        nextLabel[i] = NameMatches(Items[i], "LABEL") ? i : nextLabel[i + 1];
    Addresses.clear();
    for (size_t i = 0; i < Items.size(); ++i) {
        const TVersitItem& adr = Items[i];
        if (!NameMatches(adr, "ADR")) continue;
        TvCardAddress& entry = Addresses.emplace_back();
        std::string* parts[] = {&entry.POBox,  &entry.Extended,   &entry.Street, &entry.Locality,
                                &entry.Region, &entry.PostalCode, &entry.Country};
        for (int32_t field = 0; field < 7; ++field)
            *parts[field] = GetRawField(adr.RawValue, field, &adr);
        ReadTypeFlags(adr.Attributes, kVersitAddressNames, entry.Types);
        if (const size_t label = nextLabel[i + 1]; label < Items.size())
            entry.Label = Items[label].Value;
    }

    Attachments.clear();
    for (PVersitItem attach : ItemsNamed("ATTACH"))
        ParseAttachment(*attach, Attachments.emplace_back());
    return begun;
}

}  // namespace corvane
