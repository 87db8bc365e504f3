// The attachment-link action of the content filters: the attachments of a
// message are stored in a groupware account's folder, stripped from the
// message, and replaced by a text before and after the message that links
// to them (with an access ticket when anonymous links are asked for). The
// groupware is reached through its pipe call (AccountStoreServices'
// GroupwareCall) as the super user; the message keeps its attachments
// whenever the store fails.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "mail/contentfilter/ContentFilters.h"
#include "platform/rtl/Hook.h"

namespace corvane {

struct TSMTPConnection;

// Whether the CalDAV service of the web server is enabled. Installed by the
// web server's settings; unset: false (no attachment links are made).
using TIsCalDAVEnabledHook = THook<bool()>;
TIsCalDAVEnabledHook& IsCalDAVEnabledHook();

// One attachment stored in the groupware.
struct TParcelLinkFile {
    std::string Name;
    std::int64_t Size = 0;
    std::string Link;
};

// Renders one link text from Template (a template file's text, or '' for
// the built-in default; Html: the HTML form): the part between
// <parcellink:template> tags once per file with %index%, %file%, %size%
// and %url%; %expire% and %expiredate%; <parcellink:expire> blocks kept
// only with Expiration 1 or more, <parcellink:noexpire> blocks only with
// 0. In the HTML form the inserted values but the link are XML-escaped.
std::string RenderParcelLinkText(std::string_view templ, bool html, bool footer,
                                 const std::vector<TParcelLinkFile>& files,
                                 std::int32_t expiration);

// Stores the qualifying attachments of Conn's message in the groupware,
// strips them and adds the link texts; true when at least one file was
// stored. The message keeps its attachments when nothing was stored or the
// texts could not be added.
bool ApplyParcelLink(TSMTPConnection& conn, TContentFilterParcelLink& parcelLink);

}  // namespace corvane
