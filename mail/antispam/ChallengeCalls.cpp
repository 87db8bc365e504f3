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

const char* Flag(bool value) {
    return value ? "1" : "0";
}

}  // namespace

void HandleChallengeCall(std::string_view request, std::string& reply) {
    reply.clear();
    std::vector<std::string> fields = DecodePipeTextFields(request);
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
        reply = Flag(AuthorizeChallengeFolder(a1, false));
    } else if (name == "list") {
        reply = ListSenders(a1, a2, StrToNum(a3), StrToNum(a4));
    } else if (name == "delete") {
        reply = Flag(SetSenderStatus(a1, a2, "4"));
    } else if (name == "additem" || name == "setitem") {
        reply = Flag(SetSenderStatus(a1, a2, a3));
    } else if (name == "gllist") {
        reply = ListGreylist(a1, a2, StrToNum(a3), StrToNum(a4));
    } else if (name == "glset") {
        // The table's own result, so a failed edit is not reported as done.
        reply = Flag(SetGreylistEntry(a1, a2, a3, true, false));
    } else if (name == "gladd") {
        reply = Flag(SetGreylistEntry(a1, a2, a3, false, false));
    } else if (name == "gldelete") {
        reply = Flag(SetGreylistEntry(a1, a2, a3, false, true));
    } else if (name == "authorize") {
        reply = Flag(AuthorizeChallenge(a1, a2, false, false, false));
    } else if (name == "getimage") {
        reply = GetChallengeImage(a1);
    } else if (name == "getwordimage") {
        reply = GetWordImage(a1);
    } else if (name == "getrandomword") {
        reply = MakeChallengeWord();
    } else if (name == "folder") {
        reply = std::to_string(GetChallengeFolderStatus(a1));
    }
}

}  // namespace corvane
