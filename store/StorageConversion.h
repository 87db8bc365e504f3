// Copying the account storage between the files and the SQL tables.
//
// Into the database: every domain of config/domains.cfg becomes a Domains
// row (after the rows the database held were deleted) with its domain.cfg
// settings and its bound address (bind.dat), and every record of its
// users.cfg a Users row with a new U_ID, in file order.
//
// Into the files: each Domains row's accounts replace that domain's
// users.cfg (written whole to a temporary file and renamed over it); a
// domain whose rows cannot all be read keeps its file. domain.cfg files
// are not written in this direction.
//
// Both directions name their source and target store explicitly: the
// process-wide storage mode is never switched, so other threads keep
// working on the store the settings choose, and the records are copied as
// they are, without any of the side effects of creating an account
// (welcome mails, folders, change-log lines). Choosing the new storage
// mode afterwards is the caller's business.
#pragma once

#include <string>

namespace corvane {

// ToDatabase true copies files into the database, false the database into
// files. False when a domain or an account could not be written (the rest
// is still copied, except that a domain that cannot be added stops the copy
// into the database); ErrorText is set only when an exception stopped it.
bool DBConvertStorage(bool toDatabase, std::string& errorText);

}  // namespace corvane
