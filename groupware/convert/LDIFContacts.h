// Contacts as LDIF attribute lines: a vCard written as the attributes of an
// LDAP person entry (cn, sn, mail, telephoneNumber, postalAddress ...) and
// read back from such lines, as address books and directories exchange them.
//
// Only attribute lines are written: no dn line, no change type, no closing
// blank line. A value that RFC 2849 does not allow as it stands (NUL, CR,
// LF, bytes above 127, a leading blank, tab, ':' or '<', a trailing blank or
// tab) is written base64-coded after "::".
#pragma once

#include <string>
#include <string_view>

#include "groupware/versit/VersitTypes.h"
#include "groupware/versit/VersitUnit.h"

namespace corvane {

// The versit reader with each property written as one LDIF line:
// "name: value", or "name:: base64" where the value needs it.
class TLDIFObject : public TVersitParser {
  public:
    std::string FormatProperty(PVersitItem item) override;
};

// The LDIF lines of Card, in this order: description, cn, displayName,
// givenName, sn, o, ou, title, labeledURI; postalAddress or
// homePostalAddress per address with a street (Street$Locality$Region$
// PostalCode$Country); one phone line per number (homePhone, mobile, pager,
// facsimileTelephoneNumber or telephoneNumber by its flags); one mail line
// per address. Repeated numbers and addresses are written once.
std::string VCardToLDIF(const TvCard& card);

// Fills a card from LDIF attribute lines (names in any case, "::" values
// base64, folded lines joined). With Card nullptr the result is the vCard
// text of a new card; with a card given, that card is filled (every line is
// also added to its property list under the lower-cased name) and the
// result is ''. Fax numbers are read under facsimileTelephoneNumber and
// facsimileNumber alike.
std::string LDIFToVCard(std::string_view text, TvCard* card);

}  // namespace corvane
