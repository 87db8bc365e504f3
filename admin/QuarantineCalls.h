// The quarantine and grey-list calls of the server administration object in
// local mode: each call is one text call to the SMTP service (request 4107)
// with a function name and its arguments; the service's anti-spam handler
// answers Boolean functions with "1" or "0" and list functions with the
// list text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace corvane {

// Authorizes the quarantine folder Folder ("AuthorizeFolder"). True when the
// reply reads as a number other than 0; false when the SMTP service does not
// run or does not answer.
bool QuarantineAuthorize(std::string_view folder);
// Removes the quarantine item of Owner and Address ("Delete"; Value is sent
// though the service does not use it). Result as QuarantineAuthorize.
bool QuarantineDelete(std::string_view owner, std::string_view address, std::string_view value);
// Stores the item of Owner and Address with the status Value: "1" whitelists
// and releases, "0" blacklists, "4" removes ("AddItem" and "SetItem").
bool QuarantineAdd(std::string_view owner, std::string_view address, std::string_view value);
bool QuarantineSet(std::string_view owner, std::string_view address, std::string_view value);
// One page of the quarantine of Owner filtered by Address ("List"); the
// page numbers go as decimal texts. The UTF-8 reply, '' when the service
// does not answer.
std::string QuarantineList(std::string_view owner, std::string_view address, std::int32_t page1,
                           std::int32_t page2);

// The grey-list entry of Owner and Address with Value: added, deleted or
// changed ("GLAdd", "GLDelete", "GLSet"). Results as QuarantineAuthorize.
bool GLAdd(std::string_view owner, std::string_view address, std::string_view value);
bool GLDelete(std::string_view owner, std::string_view address, std::string_view value);
bool GLSet(std::string_view owner, std::string_view address, std::string_view value);
// One page of the grey list of Owner filtered by Address ("GLList").
std::string GLList(std::string_view owner, std::string_view address, std::int32_t page1,
                   std::int32_t page2);

}  // namespace corvane
