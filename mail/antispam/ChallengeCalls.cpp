/*
 * Turns one decoded pipe request into a call of the matching quarantine, sender list, greylist or
 * picture routine and writes that routine's result as the reply text. It keeps no state of its
 * own: the lower-cased first field picks a branch, and the remaining fields are passed on as
 * arguments.
 */
#include "mail/antispam/ChallengeCalls.h"

#include <algorithm>
#include <vector>

#include "mail/antispam/ChallengeImage.h"
#include "mail/antispam/Greylisting.h"
#include "mail/antispam/Quarantine.h"
#include "mail/antispam/SenderLists.h"
#include "net/pipe/PipeUnit.h"
#include "platform/text/NumberUtils.h"
#include "platform/text/StringUnit.h"

namespace corvane {

namespace {

// "1" or "0" as the reply (one character, set in place).
void SetFlag(std::string& reply, bool value) {
    reply.assign(1, value ? '1' : '0');
}

}  // namespace

void HandleChallengeCall(std::string_view request, std::string& reply) {
    reply.clear();
    std::vector<std::string> fields = DecodePipeTextFields(request);
    // Pads short requests so that fields 0 to 4 can be read: a name with one argument gets three
    // empty strings added. Extra fields stay but are ignored. The references below stay valid
    // because the vector is not changed again.
    fields.resize(std::max<std::size_t>(fields.size(), 5));
    const std::string name = LowerCase(fields[0]);
    const std::string& a1 = fields[1];
    const std::string& a2 = fields[2];
    const std::string& a3 = fields[3];
    const std::string& a4 = fields[4];
    if (name.empty()) return;
    if (name == "getfolderpath") {
        reply = GetChallengeFolderPath(a1, a2, false);
    } else if (name == "authorizefolder") {
        SetFlag(reply, AuthorizeChallengeFolder(a1, false));
    } else if (name == "list") {
        reply = ListSenders(a1, a2, StrToNum(a3), StrToNum(a4));
    } else if (name == "delete") {
        // Deleting is a status change to "4", so a third argument has no effect here.
        SetFlag(reply, SetSenderStatus(a1, a2, "4"));
    } else if (name == "additem" || name == "setitem") {
        // Both names do the same: the caller's third argument is the new status.
        SetFlag(reply, SetSenderStatus(a1, a2, a3));
    } else if (name == "gllist") {
        reply = ListGreylist(a1, a2, StrToNum(a3), StrToNum(a4));
    } else if (name == "glset") {
        // The table's own result, so a failed edit is not reported as done.
        SetFlag(reply, SetGreylistEntry(a1, a2, a3, true, false));
    } else if (name == "gladd") {
        // The two flags tell the greylist edits apart: glset passes true, false; gladd false,
        // false; gldelete false, true.
        SetFlag(reply, SetGreylistEntry(a1, a2, a3, false, false));
    } else if (name == "gldelete") {
        SetFlag(reply, SetGreylistEntry(a1, a2, a3, false, true));
    } else if (name == "authorize") {
        SetFlag(reply, AuthorizeChallenge(a1, a2, false, false, false));
    } else if (name == "getimage") {
        // Takes a folder and draws the text stored in its record, whereas getwordimage draws the
        // argument itself.
        reply = GetChallengeImage(a1);
    } else if (name == "getwordimage") {
        reply = GetWordImage(a1);
    } else if (name == "getrandomword") {
        reply = MakeChallengeWord();
    } else if (name == "folder") {
        // The status goes out as a decimal number, not as a "1" or "0" flag.
        reply = std::to_string(GetChallengeFolderStatus(a1));
    }
}

}  // namespace corvane
