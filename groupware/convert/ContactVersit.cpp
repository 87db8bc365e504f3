/*
 * Turns a stored contact into a card and its text forms, and such texts back into a stored
 * contact. Export gathers the contact row, its locations and their phones in one TvCard, adds
 * attributes and attachments, and then renders the format asked for. Import brings the text to
 * vCard form, parses it into a TvCard and saves the contact row first, since locations, attributes
 * and attachments all hang on the id that save returns. One phone table serves both directions,
 * and the repeats that saving writes to each location are dropped again on reading.
 */
#include "groupware/convert/ContactVersit.h"

#include <algorithm>
#include <exception>
#include <initializer_list>

#include "groupware/convert/ConvertParams.h"
#include "groupware/convert/ItemAttachments.h"
#include "groupware/convert/LDIFContacts.h"
#include "groupware/convert/VersitXML.h"
#include "groupware/database/GWConstants.h"
#include "groupware/database/GWTextFormats.h"
#include "groupware/session/GWTransactions.h"
#include "groupware/store/GWCallRoutines.h"
#include "groupware/store/GWContacts.h"
#include "groupware/store/GWStoreLookups.h"
#include "platform/mime/Addresses.h"
#include "platform/mime/HtmlText.h"
#include "platform/text/NumberUtils.h"
#include "platform/text/StringUnit.h"
#include "store/DomainUnit.h"

namespace corvane {

namespace {

// One row of the phone table: the letter's constant, the flags it reads
// as, and the flags a phone must have to be written as it (tested from the
// top, the first match wins).
struct TPhoneRow {
    std::string_view Constant;
    // Flags set on a phone that is read with this letter.
    std::initializer_list<TVersitPhone> Reads;
    // Flags that must all be present for this row to be chosen; further flags on the phone do not
    // prevent it.
    std::initializer_list<TVersitPhone> Writes;
};

// The order carries meaning, as narrower rows must precede the wider ones they overlap. A home fax
// would also satisfy PHONEHOME2, and a phone with vpWORK and vpPCS would end as PHONECOMPANY if
// that row stood above PHONEASSISTANT. PHONEPRIMARY comes last, so vpPREF alone decides only when
// nothing else matched.
const TPhoneRow kPhoneRows[] = {
    {"PHONEFAXHOME", {vpHOME, vpFAX}, {vpFAX, vpHOME}},
    {"PHONEFAXWORK", {vpWORK, vpFAX}, {vpFAX, vpWORK}},
    {"PHONEOTHERFAX", {vpFAX}, {vpFAX}},
    {"PHONEHOME1", {vpPREF, vpHOME, vpVOICE}, {vpHOME, vpPREF}},
    {"PHONEHOME2", {vpHOME, vpVOICE}, {vpHOME}},
    {"PHONEWORK1", {vpPREF, vpWORK, vpVOICE}, {vpWORK, vpPREF}},
    {"PHONEWORK2", {vpWORK, vpVOICE}, {vpWORK, vpVOICE}},
    {"PHONEASSISTANT", {vpWORK, vpPCS}, {vpWORK, vpPCS}},
    {"PHONECALLBACK", {vpWORK, vpMODEM}, {vpWORK, vpMODEM}},
    {"PHONECOMPANY", {vpWORK}, {vpWORK}},
    {"PHONECAR", {vpCAR}, {vpCAR}},
    {"PHONEISDN", {vpISDN}, {vpISDN}},
    {"PHONEPAGER", {vpPAGER}, {vpPAGER}},
    {"PHONEMOBILE", {vpCELL}, {vpCELL}},
    {"PHONEPRIMARY", {vpPREF}, {vpPREF}},
};

// The rows of a result text read by column name with the store's own
// field reader (percent-decoding only: a '+' of a phone number stays).
struct TResultRows {
    // Maps the column names for Field; filled by the constructor before any row is cut.
    THeaderIndexList Header;
    std::vector<std::string> Rows;

    // Rows stays empty when the header cannot be read, so callers need to test only for missing
    // rows.
    explicit TResultRows(std::string text) {
        if (!ReadResultHeader(text, Header)) return;
        std::size_t pos = 0;
        while (pos < text.size()) {
            std::size_t end = text.find("\r\n", pos);
            if (end == std::string::npos) end = text.size();
            // Empty lines give no row, and the last row needs no line end: "a\r\n\r\nb" yields "a"
            // and "b".
            if (end > pos) Rows.push_back(text.substr(pos, end - pos));
            pos = end + 2;
        }
    }
    // The row index is not checked: callers must test Rows first, as the exports do before they
    // read row 0.
    std::string Field(std::size_t row, std::string_view column) const {
        return GetResultField(Rows[row], column, Header);
    }
};

// One pair with its leading "&", so that calls can simply be joined. The value is encoded, which
// keeps a "&" or "=" inside it from starting another field; the name is taken as it stands.
std::string Field(std::string_view name, std::string_view value) {
    return "&" + std::string(name) + "=" + URLEncode(value);
}

// Only the day is stored, the minutes are dropped; "0" stands for no date.
std::string DateColumn(TDateTime value) {
    if (value == 0) return "0";
    std::int32_t day = 0, minutes = 0;
    DateTimeToJulianDayMinutes(value, day, minutes);
    return std::to_string(day);
}

// The reverse of DateColumn: zero or a negative day number reads as 0, no date.
TDateTime ColumnDate(std::string_view text) {
    const std::int32_t day = StrToNum(Trim(text));
    return day > 0 ? JulianDayMinutesToDateTime(day, -1) : 0;
}

// The same number with other type flags counts as a second phone.
bool SamePhone(const TvCardPhone& a, const TvCardPhone& b) {
    return a.Number == b.Number && a.Types == b.Types;
}

// Label takes no part: of two locations that differ only in their description, the first one read
// stays.
bool SameAddress(const TvCardAddress& a, const TvCardAddress& b) {
    return a.POBox == b.POBox && a.Extended == b.Extended && a.Street == b.Street &&
           a.Locality == b.Locality && a.Region == b.Region && a.PostalCode == b.PostalCode &&
           a.Country == b.Country && a.Types == b.Types;
}

bool HasEmail(const TvCard& card, std::string_view address) {
    for (const TvCardEmail& e : card.Emails)
        if (e.Address == address) return true;
    return false;
}

bool HasIM(const TvCard& card, std::string_view address) {
    for (const TvCardIM& m : card.IMs)
        if (m.Address == address) return true;
    return false;
}

// The locations of the contact (already reached through the session's
// entry) with their phones, into the card (the repeats a save wrote with
// every location dropped).
void ReadLocations(const std::string& itemID, TvCard& card) {
    // The caller must have set card.Kind already, because for a list the location's description
    // becomes the member's display name.
    const TResultRows locations(ContactLocationRows(itemID));
    const bool list = card.Kind == vkGroup;
    for (std::size_t i = 0; i < locations.Rows.size(); ++i) {
        const TResultRows phones(LocationPhoneRows(locations.Field(i, "lct_id")));
        for (std::size_t p = 0; p < phones.Rows.size(); ++p) {
            TvCardPhone phone;
            phone.Number = phones.Field(p, "phnnumber");
            // An unknown type letter leaves the phone without flags; the number is kept all the
            // same.
            SetPhoneTypeFlags(Trim(phones.Field(p, "phntype")), phone);
            if (std::none_of(card.Phones.begin(), card.Phones.end(),
                             [&](const TvCardPhone& q) { return SamePhone(q, phone); }))
                card.Phones.push_back(phone);
        }
        // Pages are collected in location order and, unlike phones and addresses, not compared
        // with those already present.
        const std::string web = locations.Field(i, "lctwebpage");
        if (!web.empty()) card.URLs.push_back(web);
        const std::string label = locations.Field(i, "lctdescription");
        for (const char* column : {"lctemail1", "lctemail2", "lctemail3"}) {
            const std::string address = Trim(locations.Field(i, column));
            // The comparison is exact, so two spellings of an address that differ in case both
            // stay.
            if (address.empty() || HasEmail(card, address)) continue;
            TvCardEmail email;
            email.Kind = veINTERNET;
            email.Address = address;
            // Matches StoreLocations, which writes a member's display name to LctDescription. For
            // a person the same column is the address label below.
            if (list) email.DisplayName = label;
            card.Emails.push_back(email);
        }
        for (const char* column : {"lctim", "lctim2", "lctim3"}) {
            const std::string address = Trim(locations.Field(i, column));
            if (address.empty() || HasIM(card, address)) continue;
            TvCardIM im;
            im.Kind = vimPERSONAL;
            im.Address = address;
            card.IMs.push_back(im);
        }
        TvCardAddress address;
        address.Street = locations.Field(i, "lctstreet");
        address.Locality = locations.Field(i, "lctcity");
        address.Region = locations.Field(i, "lctstate");
        address.PostalCode = locations.Field(i, "lctzip");
        address.Country = locations.Field(i, "lctcountry");
        address.Label = label;
        // A location type other than these three sets no flag, and LocationType turns an address
        // without them into LOCATIONOTHER again.
        const std::string type = Trim(locations.Field(i, "lcttype"));
        if (type == GWConstant("LOCATIONHOME"))
            address.Types[vcHOME] = true;
        else if (type == GWConstant("LOCATIONOFFICE"))
            address.Types[vcWORK] = true;
        else if (type == GWConstant("LOCATIONMAILING"))
            address.Types[vcPOSTAL] = true;
        if (std::none_of(card.Addresses.begin(), card.Addresses.end(),
                         [&](const TvCardAddress& a) { return SameAddress(a, address); }))
            card.Addresses.push_back(address);
    }
}

// The first flag found decides, as a location has one type: an address marked both home and work
// is stored as home.
std::string LocationType(const TvCardAddress& address) {
    if (address.Types[vcHOME]) return GWConstant("LOCATIONHOME");
    if (address.Types[vcWORK]) return GWConstant("LOCATIONOFFICE");
    if (address.Types[vcPOSTAL]) return GWConstant("LOCATIONMAILING");
    return GWConstant("LOCATIONOTHER");
}

// The locations of a saved contact (import step): a list one per member,
// a person one per address, each with all the card's e-mails, IMs and
// phones.
void StoreLocations(TGWSessionObject& session, const std::string& itemID, bool replace,
                    TvCard& card) {
    // Old locations go first, since the ones below are added anew and not matched with those
    // already there.
    if (replace) DeleteSavedContactLocations(session, itemID);
    if (card.Kind == vkGroup) {
        // A list without members still gets one location. The empty entry is added to the caller's
        // card, not to a copy.
        if (card.Emails.empty()) card.Emails.emplace_back();
        for (std::size_t i = 0; i < card.Emails.size(); ++i) {
            const TvCardEmail& email = card.Emails[i];
            // The first member's location is LOCATIONOTHER and the later ones are LOCATIONLIST:
            // three members give one of the former and two of the latter.
            std::string fields =
                Field("LctType", i == 0 ? GWConstant("LOCATIONOTHER") : GWConstant("LOCATIONLIST"));
            if (!email.Address.empty())
                fields +=
                    Field("LctDescription", email.DisplayName) + Field("LctEmail1", email.Address);
            AddSavedContactLocation(session, itemID, fields);
        }
        // A list ends here: its addresses and phones are not written as locations.
        return;
    }
    // A reference, so the home and work entries added below also appear in the caller's card; the
    // URLs are a copy and change only here.
    TvCardAddresses& addresses = card.Addresses;
    std::vector<std::string> urls = card.URLs;
    const auto hasHome = [](const TvCardAddress& a) { return a.Types[vcHOME]; };
    // A person has a home location in any case, so one without fields is added when the card
    // brings none.
    if (std::none_of(addresses.begin(), addresses.end(), hasHome)) {
        TvCardAddress home;
        home.Types[vcHOME] = true;
        addresses.push_back(home);
    }
    // A single address is the home one at this point, so a work location joins it.
    if (addresses.size() == 1 && (urls.size() > 1 || addresses[0].Types[vcHOME])) {
        TvCardAddress work;
        work.Types[vcWORK] = true;
        addresses.push_back(work);
        // URLs are paired with addresses by position. With one home address and one URL, the empty
        // string put in front moves the URL to the work location. A card with one work address
        // already has two entries after the step above, and its URL stays with work at position 0.
        if (urls.size() == 1) urls.insert(urls.begin(), std::string());
    }
    // Joined once and repeated in each location. The columns hold three e-mails and three IMs, so
    // the loops stop there.
    std::string shared;
    static const char* const kEmailColumns[] = {"LctEmail1", "LctEmail2", "LctEmail3"};
    static const char* const kIMColumns[] = {"LctIM", "LctIM2", "LctIM3"};
    for (std::size_t k = 0; k < 3 && k < card.Emails.size(); ++k)
        shared += Field(kEmailColumns[k], card.Emails[k].Address);
    for (std::size_t k = 0; k < 3 && k < card.IMs.size(); ++k)
        shared += Field(kIMColumns[k], card.IMs[k].Address);
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        const TvCardAddress& a = addresses[i];
        const std::string fields = Field("LctType", LocationType(a)) +
                                   Field("LctWebPage", i < urls.size() ? urls[i] : std::string()) +
                                   shared + Field("LctStreet", a.Street) +
                                   Field("LctCity", a.Locality) + Field("LctCountry", a.Country) +
                                   Field("LctState", a.Region) + Field("LctZIP", a.PostalCode) +
                                   Field("LctDescription", a.Label);
        const std::string locationID = AddSavedContactLocation(session, itemID, fields);
        // Phones belong to a location; without its id there is nothing to attach them to, and the
        // next address is tried.
        if (locationID.empty()) continue;
        // The phones go to each location stored; ReadLocations drops the repeats through
        // SamePhone.
        for (const TvCardPhone& phone : card.Phones)
            AddSavedContactPhone(
                session, locationID,
                Field("PhnNumber", phone.Number) + Field("PhnType", PhoneTypeLetter(phone)));
    }
}

// The entry of a contact for the attachment store: the caller's entry,
// switched to the item's own one in a joined folder session.
std::int32_t ContactEntry(TGWSessionObject& s, std::string_view sessionID,
                          const std::string& itemID) {
    std::int32_t index = -1;
    // The search runs to the end, so the last entry with this session id would win; -1 means none
    // was found, and callers then skip the attachments.
    for (std::size_t k = 0; k < s.GroupSessions.size(); ++k)
        if (s.GroupSessions[k].EntrySessionID == sessionID) index = static_cast<std::int32_t>(k);
    if (index >= 0) ResolveVirtualFolderItem(s, index, itemID);
    return index;
}

}  // namespace

// Flags vpWORK, vpVOICE and vpPREF pass the fax rows and stop at PHONEWORK1, while vpWORK alone
// goes down to PHONECOMPANY. A phone that fits no row, such as one with vpVOICE only, becomes
// PHONEOTHER.
std::string PhoneTypeLetter(const TvCardPhone& phone) {
    for (const TPhoneRow& row : kPhoneRows)
        if (std::all_of(row.Writes.begin(), row.Writes.end(),
                        [&](TVersitPhone f) { return phone.Types[f]; }))
            return GWConstant(row.Constant);
    return GWConstant("PHONEOTHER");
}

// Only adds flags and clears none, so the phone should come in fresh. PHONEOTHER has no row: it
// reads as no flags, which PhoneTypeLetter writes as PHONEOTHER again.
void SetPhoneTypeFlags(std::string_view letter, TvCardPhone& phone) {
    if (letter.empty()) return;
    for (const TPhoneRow& row : kPhoneRows)
        if (GWConstant(row.Constant) == letter) {
            for (const TVersitPhone f : row.Reads) phone.Types[f] = true;
            return;
        }
}

// Returns '' when the session, the id or the contact is missing. A caller that passes outCard gets
// the filled card besides the text.
std::string ContactToVersit(std::string_view sessionID, std::string_view contactID,
                            std::string_view params, TvCard* outCard) {
    const TGWSessionRef session = GetGWSessionObject(sessionID);
    if (!session) return {};
    std::string itemID(contactID);
    // The returned value is ignored; what counts is what the call leaves in itemID, and an empty
    // id means there is nothing to export.
    IsNewItemID(itemID);
    if (itemID.empty()) return {};
    const TResultRows info(GWGetContactInfo(std::string(sessionID), itemID));
    if (info.Rows.empty()) return {};
    TvCard own;
    // The caller's card is cleared only once the contact has been found, so after an early return
    // it still holds its former content.
    TvCard& card = outCard ? *outCard : own;
    card.Clear(false);
    const auto col = [&](std::string_view name) { return info.Field(0, name); };
    const std::string itemClass = Trim(col("itmclass"));
    // Has to be known before ReadLocations, which treats the members of a list differently.
    card.Kind = itemClass == GWConstant("CONTACTCLASSLIST") ? vkGroup : vkIndividual;
    const std::string rowID = Trim(col("itm_id"));
    card.UID = rowID;
    card.Created = StoredTimeToDateTime(StrToNum64(Trim(col("itm_created"))));
    card.LastModified = StoredTimeToDateTime(StrToNum64(Trim(col("itm_modified"))));
    card.Classification = ShareTypeToClass(Trim(col("itmsharetype")));
    card.Categories = col("itmcategory");
    card.Note = col("itmdescription");
    card.FormattedName = col("itmclassifyas");
    card.Name.LastName = col("itmsurname");
    card.Name.FirstName = col("ItmFirstname");
    card.Name.MiddleName = col("ItmMiddlename");
    card.Name.Prefix = col("itmtitle");
    card.Name.Suffix = col("itmsuffix");
    card.AssistantName = col("itmassistantname");
    card.ManagerName = col("itmmanagername");
    card.SpouseName = col("itmspouse");
    card.NickName = col("itmnickname");
    card.Office = col("itmofficelocation");
    card.Birthday = ColumnDate(col("itmbdate"));
    card.Anniversary = ColumnDate(col("itmanniversary"));
    const std::string gender = Trim(col("itmgender"));
    // "2" is male and "1" female, the same values SaveVersitContact reads; any other stored gender
    // writes no property.
    std::string wabGender;
    if (gender == GWConstant("GENDERMALE"))
        wabGender = "2";
    else if (gender == GWConstant("GENDERFEMALE"))
        wabGender = "1";
    if (!wabGender.empty()) card.ExtraProperties.push_back({"X-WAB-GENDER", wabGender, {}, {}});
    card.Organization.Title = col("itmjobtitle");
    card.Organization.Role = col("itmprofession");
    card.Organization.Organization = col("itmcompany");
    card.Organization.Unit = col("itmdepartment");
    card.FreeBusyURL = col("itminternetfreebusy");

    ReadLocations(itemID, card);
    // The UID set above is the row id; this call also gets the stored itmuid and the extra
    // properties to settle the identity that is exported.
    SetExportIdentity(card.UID, rowID, Trim(col("itmuid")), card.ExtraProperties);
    // Must follow ReadLocations, which fills Emails. A stored URL takes precedence; otherwise one
    // is derived from the first address, provided its domain is local.
    if (card.FreeBusyURL.empty() && !card.Emails.empty()) {
        const std::string& address = card.Emails[0].Address;
        if (address.find('@') != std::string::npos && IsLocalDomain(address, false))
            card.FreeBusyURL = GetFreeBusyURL(address);
    }
    LoadItemAttributes(itemID, card, itemClass);
    {
        // The session call is confined to this block and has ended before the card is rendered.
        TGWSessionCall call(session);
        const std::int32_t index = ContactEntry(*call, sessionID, itemID);
        if (index >= 0)
            LoadItemAttachments(*call, index, itemID, HasConvertParam(params, kParamEmbedAtt),
                                &card, card.Attachments);
    }
    std::int32_t version = 0;
    const VersitConvertType format = GetConvertFormat(params, version);
    // These formats are built straight from the card and return before ApplyExportParams, which
    // therefore affects only the vCard text and the XML made from it.
    if (format == vctSIF || format == vctEAS) return VCardToXML(card, format == vctEAS, version);
    if (format == vctLDIF) return VCardToLDIF(card);
    ApplyExportParams(params, card);
    const std::string text = card.BuildText(true);
    return format == vctXML ? ConvertVersitText(text, "xml") : text;
}

// Returns the id of the saved contact, or '' when the text is refused or the save fails. With the
// verify parameter, the id may be that of a contact already present, in which case nothing is
// written.
std::string SaveVersitContact(std::string_view sessionID, std::string_view contactID,
                              std::string_view data, std::string_view params) {
    const TGWSessionRef session = GetGWSessionObject(sessionID);
    if (!session) return {};
    const std::string sid(sessionID);
    std::string itemID(contactID);
    IsNewItemID(itemID);
    std::string result;
    // Opened outside the try block so that End can still be called after an exception.
    TGWTransaction tx(*session);
    try {
        const std::string extra = GetConvertParam(params, kParamParams);
        // A copy, because the format detection gets a pointer to it and the conversions below
        // replace it.
        std::string text(data);
        std::int32_t version = 0;
        const VersitConvertType format = GetConvertFormat(params, version, &text);
        if (format == vctSIF || format == vctEAS) {
            // Works on the XML, so it has to run before the conversion to a vCard.
            if (format == vctEAS) CompleteSyncItem(sessionID, itemID, params, false, text);
            text = XMLToVCard(text, format == vctEAS);
        } else if (format == vctLDIF) {
            text = LDIFToVCard(text, nullptr);
        }
        TvCard card;
        card.Parse(text, false, false);
        // A name that cannot be written back as it came is refused here
        // rather than dropped when the card is read again.
        if (card.ObjectType.empty() || card.HasUnwritableNames()) return {};
        const std::string itemClass = card.Kind == vkGroup ? GWConstant("CONTACTCLASSLIST")
                                                           : GWConstant("CONTACTCLASSCONTACT");
        // Surname first: " Roe " and "Jan" give "Roe Jan". With only one of the two names, the
        // outer Trim removes the space left over.
        if (card.FormattedName.empty())
            card.FormattedName = Trim(Trim(card.Name.LastName) + " " + card.Name.FirstName);
        // A contact matches by its display name, or by surname and first name together. The test
        // comes after the fallback above, so a card without a display name of its own is compared
        // by the one built from its names.
        if (HasVerifyParam(params) && !card.FormattedName.empty()) {
            const std::string condition =
                VerifyColumnTest("ItmClassifyAs", card.FormattedName) + " OR (" +
                VerifyColumnTest("ItmSurName", card.Name.LastName) + " AND " +
                VerifyColumnTest("ItmFirstName", card.Name.FirstName) + ")";
            const TResultRows found(
                QueryFolderItems(sid, condition, {}, "CONTACTITEMS", {}, false, false));
            if (!found.Rows.empty()) return Trim(found.Field(0, "itm_id"));
        }
        std::string query;
        // Takes both itemID and the still empty query, so it must run before the fields are
        // appended and before the id is used for saving.
        ApplyItemIdentity(false, "ITM", "Itm", sessionID, card.UID, params, itemID, query);
        query += Field("ItmClass", itemClass) +
                 Field("ItmShareType", ClassToShareType(card.Classification)) +
                 Field("ItmCategory", card.Categories) + Field("ItmDescription", card.Note) +
                 Field("ItmClassifyAs", card.FormattedName) +
                 Field("ItmInternetFreeBusy", card.FreeBusyURL);
        const std::int32_t gender = card.IndexOfExtraProperty("X-WAB-GENDER");
        // Without the property no gender field is sent at all; with a value other than "1" or "2"
        // the field is sent empty.
        if (gender >= 0) {
            const std::string value = Trim(card.ExtraProperties[gender].Value);
            query += Field("ItmGender", value == "2"   ? GWConstant("GENDERMALE")
                                        : value == "1" ? GWConstant("GENDERFEMALE")
                                                       : std::string());
        }
        query += Field("ItmAssistantName", card.AssistantName) +
                 Field("ItmManagerName", card.ManagerName) + Field("ItmNickName", card.NickName) +
                 Field("ItmSpouse", card.SpouseName) + Field("ItmOfficeLocation", card.Office) +
                 Field("ItmTitle", card.Name.Prefix) + Field("ItmSuffix", card.Name.Suffix) +
                 Field("ItmSurname", card.Name.LastName) +
                 Field("ItmFirstName", card.Name.FirstName) +
                 Field("ItmMiddleName", card.Name.MiddleName) +
                 Field("ItmBDate", DateColumn(card.Birthday)) +
                 Field("ItmAnniversary", DateColumn(card.Anniversary)) +
                 Field("ItmJobTitle", card.Organization.Title) +
                 Field("ItmProfession", card.Organization.Role) +
                 Field("ItmCompany", card.Organization.Organization) +
                 Field("ItmDepartment", card.Organization.Unit);
        // Appended without encoding, so the parameter must already consist of encoded name=value
        // pairs.
        if (!extra.empty()) query += "&" + extra;
        const std::string saved = GWAddContactInfo(sid, query, itemID, {}, {});
        if (saved.empty()) return {};
        // Set as soon as the row exists, so that an exception in the steps below still leaves the
        // caller with the id.
        result = saved;
        TGWSessionCall call(session);
        // A non-empty itemID means an existing contact was saved over, and its former locations
        // are to be replaced.
        StoreLocations(*call, saved, !itemID.empty(), card);
        // The store has no column for the position: it is kept with the
        // item's other properties and written again as it came.
        if (!card.Geo.empty() && card.ExtraProperties.size() < kMaxVersitExtras)
            AppendAttribute(card.ExtraProperties, "GEO", card.Geo, {}, {});
        // Comes after GEO was appended, or the position would be missing from the saved
        // properties.
        SaveItemAttributes(*call, itemID, saved, card);
        const std::int32_t index = ContactEntry(*call, sessionID, saved);
        if (index >= 0) {
            SaveItemAttachments(*call, index, saved, &card, card.Attachments);
            FinishSavedContact(*call, index, saved, GetConvertParam(params, kParamNotif));
        }
    } catch (const std::exception&) {
        // The id reached so far stands; the transaction still ends below.
    }
    // An id reached above is not returned when the transaction fails to end.
    if (!tx.End()) return {};
    return result;
}

// Compares through the exported card, so the stored members are read just as an export shows them.
// A contact that cannot be read gives false, even for an empty member list.
bool SameListMembers(const std::vector<std::string>& members, std::string_view sessionID,
                     std::string_view contactID) {
    const std::string text = ContactToVersit(sessionID, contactID, {}, nullptr);
    if (text.empty()) return false;
    TvCard card;
    card.Parse(text, false, false);
    std::vector<std::string> stored;
    // Both sides pass through the same ExtractAddress call, so that members are compared by
    // address and not by the way they were written.
    for (const TvCardEmail& e : card.Emails) stored.push_back(ExtractAddress(e.Address, true));
    std::vector<std::string> given;
    for (const std::string& m : members) given.push_back(ExtractAddress(m, true));
    // Sorting makes the order irrelevant, but repeats still count: given members a, a, b do not
    // equal stored a, b.
    std::sort(stored.begin(), stored.end());
    std::sort(given.begin(), given.end());
    return stored == given;
}

}  // namespace corvane
