/*
 * Converts contacts between TvCard and LDIF attribute lines. Writing adds one property per filled
 * field to a TLDIFObject, whose FormatProperty turns each into a plain or base64 line; reading
 * runs the text through the same class's parser and sorts each line into the card by its
 * lower-cased name. The two directions are not exact mirrors: personalTitle is read but not
 * written, and an address without a street or a repeated number is dropped on writing.
 */
#include "groupware/convert/LDIFContacts.h"

#include <memory>
#include <vector>

#include "net/ldap/LDAPBinding.h"
#include "platform/codec/Base64.h"
#include "platform/text/StringUnit.h"

namespace corvane {

namespace {

// Phone numbers and e-mail addresses are one-line fields of bounded size.
constexpr size_t kMaxLineField = 255;

std::string JoinURLs(const std::vector<std::string>& urls) {
    std::string out;
    for (const std::string& url : urls) {
        if (url.empty()) continue;
        if (!out.empty()) out += ' ';
        out += url;
    }
    return out;
}

// Undoes JoinURLs. Doubled or outer blanks give empty pieces, which are dropped; a URL has to be
// free of blanks to come back whole.
std::vector<std::string> SplitURLs(std::string_view text) {
    TStringArray items;
    SplitStringEx(text, ' ', items, true);
    std::vector<std::string> urls;
    for (std::string& item : items)
        if (!item.empty()) urls.push_back(std::move(item));
    return urls;
}

// The '$'-separated fields of a postal address into the five address parts.
TvCardAddress ReadPostalAddress(std::string_view value, TVersitAddress type) {
    TvCardAddress address;
    address.Types[type] = true;
    std::string* parts[] = {&address.Street, &address.Locality, &address.Region,
                            &address.PostalCode, &address.Country};
    size_t start = 0;
    for (std::string* part : parts) {
        // "$Town$$12345" has 12 characters: Street is empty, Locality Town, Region empty, and
        // PostalCode runs to the end, which sets start to 13; the loop stops and Country stays
        // empty. A start equal to the size is still allowed, as substr then gives an empty piece,
        // while a larger one would throw. Fields after the fifth are ignored.
        if (start > value.size()) break;
        const size_t end = std::min(value.find('$', start), value.size());
        part->assign(value.substr(start, end - start));
        start = end + 1;
    }
    return address;
}

// An empty number makes no phone entry; a long one is cut to 255 bytes.
void AddPhone(TvCard& card, std::string_view number, std::initializer_list<TVersitPhone> flags) {
    if (number.empty()) return;
    TvCardPhone& phone = card.Phones.emplace_back();
    phone.Number.assign(number.substr(0, kMaxLineField));
    for (TVersitPhone flag : flags) phone.Types[flag] = true;
}

// The first match wins, so the order decides for phones with several flags: cell plus voice is
// mobile, home without voice falls through to telephoneNumber.
const char* PhoneAttribute(const TvCardPhone& phone) {
    if (phone.Types[vpHOME] && phone.Types[vpVOICE]) return "homePhone";
    if (phone.Types[vpCELL]) return "mobile";
    if (phone.Types[vpPAGER]) return "pager";
    if (phone.Types[vpFAX]) return "facsimileTelephoneNumber";
    return "telephoneNumber";
}

}  // namespace

std::string TLDIFObject::FormatProperty(PVersitItem item) {
    std::string line = item->Name;
    if (LDIFValueNeedsBase64(item->Value)) {
        line += ":: ";
        line += Base64Encode(item->Value);
    } else {
        line += ": ";
        line += item->Value;
    }
    return line;
}

std::string VCardToLDIF(const TvCard& card) {
    TLDIFObject ldif;
    ldif.AddProperty("description", card.Note, veNone);
    ldif.AddProperty("cn", card.FormattedName, veNone);
    ldif.AddProperty("displayName", card.FormattedName, veNone);
    ldif.AddProperty("givenName", card.Name.FirstName, veNone);
    ldif.AddProperty("sn", card.Name.LastName, veNone);
    ldif.AddProperty("o", card.Organization.Organization, veNone);
    ldif.AddProperty("ou", card.Organization.Unit, veNone);
    ldif.AddProperty("title", card.Organization.Title, veNone);
    ldif.AddProperty("labeledURI", JoinURLs(card.URLs), veNone);
    for (const TvCardAddress& address : card.Addresses) {
        if (address.Street.empty()) continue;
        const std::string value = address.Street + "$" + address.Locality + "$" + address.Region +
                                  "$" + address.PostalCode + "$" + address.Country;
        ldif.AddProperty(address.Types[vcHOME] ? "homePostalAddress" : "postalAddress", value,
                         veNone);
    }
    // The first entry with a number decides its attribute: "1" as home voice and again as work
    // gives only homePhone.
    std::vector<std::string> written;
    auto once = [&written](const std::string& value) {
        for (const std::string& w : written)
            if (w == value) return false;
        written.push_back(value);
        return true;
    };
    for (const TvCardPhone& phone : card.Phones)
        if (once(phone.Number)) ldif.AddProperty(PhoneAttribute(phone), phone.Number, veNone);
    // The lambda holds written by reference, so clearing it starts a new set for the mail
    // addresses.
    written.clear();
    for (const TvCardEmail& email : card.Emails)
        if (once(email.Address)) ldif.AddProperty("mail", email.Address, veNone);
    return ldif.FormatProperties();
}

std::string LDIFToVCard(std::string_view text, TvCard* card) {
    TLDIFObject ldif;
    std::string closed(text);
    closed += ":\r\n";
    ldif.Parse(closed, false, true);

    // Owns the card only when the caller gave none; card then points to it, and at the end own
    // tells which result is due.
    std::unique_ptr<TvCard> own;
    if (card == nullptr) {
        own = std::make_unique<TvCard>();
        card = own.get();
    }
    for (const TVersitItem& item : ldif.Items) {
        const std::string name = LowerCase(item.Name);
        std::string value;
        // The parser splits at the first colon, so "cn:: Sm9l" arrives with a raw value starting
        // with ':'. That colon goes along to Base64Decode, which has to skip it. Plain values lose
        // leading blanks only; trailing ones count as part of the value.
        if (!item.RawValue.empty() && item.RawValue[0] == ':')
            value = Base64Decode(item.RawValue);
        else
            value = TrimLeft(item.RawValue);
        if (name == "description") {
            card->Note = value;
        } else if (name == "personaltitle") {
            card->Name.Prefix = value;
        } else if (name == "givenname") {
            card->Name.FirstName = value;
        } else if (name == "sn") {
            card->Name.LastName = value;
        } else if (name == "cn" || name == "displayname") {
            // cn and displayName share one field, so the later line wins.
            card->FormattedName = value;
        } else if (name == "o" || name == "company") {
            card->Organization.Organization = value;
        } else if (name == "ou") {
            card->Organization.Unit = value;
        } else if (name == "title") {
            card->Organization.Title = value;
        } else if (name == "labeleduri") {
            card->URLs = SplitURLs(value);
        } else if (name == "postaladdress") {
            card->Addresses.push_back(ReadPostalAddress(value, vcWORK));
        } else if (name == "homepostaladdress") {
            card->Addresses.push_back(ReadPostalAddress(value, vcHOME));
        } else if (name == "telephonenumber") {
            AddPhone(*card, value, {vpVOICE});
        } else if (name == "homephone") {
            AddPhone(*card, value, {vpHOME, vpVOICE});
        } else if (name == "mobile") {
            AddPhone(*card, value, {vpCELL});
        } else if (name == "pager") {
            AddPhone(*card, value, {vpPAGER});
        } else if (name == "facsimiletelephonenumber" || name == "facsimilenumber") {
            AddPhone(*card, value, {vpFAX});
        } else if (name == "mail" && !value.empty()) {
            card->Emails.push_back({veINTERNET, value.substr(0, kMaxLineField), ""});
        }
        // Also runs for lines with no field of their own, dn for example, and for an empty mail.
        card->AddProperty(name, value, veNone);
    }
    if (!own) return {};
    return own->BuildText(true);
}

}  // namespace corvane
