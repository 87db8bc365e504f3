#include "groupware/versit/VersitUnit.h"

#include <array>
#include <unordered_map>

#include "crypto/hash/StringDigests.h"
#include "groupware/versit/VersitStructured.h"
#include "platform/codec/Base64.h"
#include "platform/text/DateUtils.h"
#include "platform/text/StringUnit.h"

namespace corvane {

namespace {

bool IsExtraName(std::string_view name) {
    return name.size() >= 2 && name[0] == 'X' && name[1] == '-';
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

// One valueless parameter per set flag, in enumeration order (the None
// member has no text and is never written).
template <size_t N>
void AddTypeParameters(TVersitParser& parser, PVersitItem item, const std::array<bool, N>& types,
                       const std::vector<std::string>& table) {
    for (size_t i = 1; i < N && i < table.size(); ++i)
        if (types[i]) parser.SetParameter(item->Attributes, table[i], "", false);
}

}  // namespace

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

bool TXVersitParser::Parse(std::string_view text, bool keepNested, bool keepRaw) {
    const bool begun = TVersitParser::Parse(text, keepNested, keepRaw);
    for (const TVersitItem& item : Items)
        if (IsExtraName(item.Name) && ExtraProperties.size() < kMaxVersitExtras)
            AppendAttribute(ExtraProperties, item.Name, item.Value, "", "");
    for (const TVersitItem& item : Items) {
        std::string digest;
        for (const TVersitAttribute& parameter : item.Attributes) {
            if (!IsExtraName(parameter.Name) || ExtraParameters.size() >= kMaxVersitExtras)
                continue;
            if (digest.empty()) digest = GetMD5Digest(item.Value, true);
            AppendAttribute(ExtraParameters, parameter.Name, parameter.Value, item.Name, digest);
        }
    }
    return begun;
}

std::string TXVersitParser::BuildText(bool reset) {
    for (const TVersitAttribute& extra : ExtraProperties)
        AddProperty(extra.Name, extra.Value, veNone);
    if (!ExtraParameters.empty()) {
        // Each kept parameter goes to the first property of its name (or
        // with that name after a '.') whose value has its digest. The
        // digests are taken once, and the names looked up in a table: the
        // list may be long, and a scan per parameter would not be linear.
        std::vector<std::string> digests(Items.size());
        std::unordered_map<std::string, size_t> first;
        std::vector<size_t> dotted;
        for (size_t i = 0; i < Items.size(); ++i) {
            digests[i] = GetMD5Digest(Items[i].Value, true);
            first.emplace(digests[i] + '\n' + Items[i].Name, i);
            if (Items[i].Name.find('.') != std::string::npos) dotted.push_back(i);
        }
        for (const TVersitAttribute& extra : ExtraParameters) {
            size_t index = Items.size();
            if (const auto hit = first.find(extra.ValueDigest + '\n' + extra.PropertyName);
                hit != first.end())
                index = hit->second;
            for (size_t i : dotted) {
                if (i >= index) break;
                if (digests[i] == extra.ValueDigest && NameMatches(Items[i], extra.PropertyName)) {
                    index = i;
                    break;
                }
            }
            if (index < Items.size())
                SetParameter(Items[index].Attributes, extra.Name, extra.Value, true);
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
    FillProperties();
    return TXVersitParser::BuildText(reset);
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
    AddProperty("GEO", Geo, veNone);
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
        AddTypeParameters(*this, item, address.Types, kVersitAddressNames);
        if (PVersitItem label = AddProperty("LABEL", address.Label, veNone))
            AddTypeParameters(*this, label, address.Types, kVersitAddressNames);
    }

    for (const TvCardPhone& phone : Phones)
        if (PVersitItem item = AddProperty("TEL", phone.Number, veNone))
            AddTypeParameters(*this, item, phone.Types, kVersitPhoneNames);

    for (const TvCardEmail& email : Emails) {
        if (Kind == vkGroup) {
            PVersitItem item = AddProperty("MEMBER", "mailto:" + email.Address, veNone);
            if (!email.DisplayName.empty())
                SetParameter(item->Attributes, "CN", email.DisplayName, false);
        } else if (PVersitItem item = AddProperty("EMAIL", email.Address, veNone)) {
            const size_t kind = email.Kind < kVersitEmailNames.size() ? email.Kind : 0;
            SetParameter(item->Attributes, kVersitEmailNames[kind], "", false);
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
    FillProperties();
    return TXVersitParser::BuildText(reset);
}

bool TvCard::Parse(std::string_view text, bool keepNested, bool /*keepRaw*/) {
    const bool begun = TXVersitParser::Parse(text, keepNested, true);
    auto value = [this](std::string_view name) { return GetPropertyValue(name, false, nullptr); };
    Categories = value("CATEGORIES");
    FormattedName = value("FN");
    Mailer = value("MAILER");
    Geo = value("GEO");
    Note = value("NOTE");
    Key = value("KEY");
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

    Birthday = ParseVersitDate(value("BDAY"), vdtDate, nullptr, nullptr);
    Anniversary = ParseVersitDate(value("ANNIVERSARY"), vdtDate, nullptr, nullptr);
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
