/*
 * Forwards quarantine and GL operations to the SMTP service as named function calls over a pipe.
 * Each public function only picks the service's function name and passes its arguments on to one
 * of two helpers: one turns the reply into a Boolean, the other hands back the reply text. No
 * state is kept between calls.
 */
#include "admin/QuarantineCalls.h"

#include "net/pipe/PipeUnit.h"
#include "platform/text/NumberUtils.h"

namespace corvane {
namespace {

// A Boolean function of the SMTP service: a reply that is not a number, or
// no reply at all, reads as 0.
bool BooleanCall(std::string_view function, std::string_view a1, std::string_view a2 = {},
                 std::string_view a3 = {}) {
    std::string reply;
    PipeCallSMTP(reply, function, a1, a2, a3);
    // A reply of "1" gives true and "0" gives false. A false result therefore does not tell a
    // refusal by the service from a call that failed.
    return StrToNum(reply) != 0;
}

// The page numbers travel as decimal text, like the other arguments. A failed call drops whatever
// the reply holds, so callers see an empty text.
std::string ListCall(std::string_view function, std::string_view owner, std::string_view address,
                     std::int32_t page1, std::int32_t page2) {
    std::string reply;
    if (!PipeCallSMTP(reply, function, owner, address, std::to_string(page1),
                      std::to_string(page2)))
        reply.clear();
    return reply;
}

}  // namespace

// Only the folder is given; the two remaining arguments go out as empty texts.
bool QuarantineAuthorize(std::string_view folder) {
    return BooleanCall("AuthorizeFolder", folder);
}

// All three arguments have the same type, so swapping two of them would still compile; the order
// must stay owner, address, value.
bool QuarantineDelete(std::string_view owner, std::string_view address, std::string_view value) {
    return BooleanCall("Delete", owner, address, value);
}

// The name sent is "AddItem", not the name of this function; the service picks the operation by
// that text.
bool QuarantineAdd(std::string_view owner, std::string_view address, std::string_view value) {
    return BooleanCall("AddItem", owner, address, value);
}

bool QuarantineSet(std::string_view owner, std::string_view address, std::string_view value) {
    return BooleanCall("SetItem", owner, address, value);
}

std::string QuarantineList(std::string_view owner, std::string_view address, std::int32_t page1,
                           std::int32_t page2) {
    return ListCall("List", owner, address, page1, page2);
}

// Takes the same arguments in the same order as QuarantineAdd; only the function name sent
// differs.
bool GLAdd(std::string_view owner, std::string_view address, std::string_view value) {
    return BooleanCall("GLAdd", owner, address, value);
}

bool GLDelete(std::string_view owner, std::string_view address, std::string_view value) {
    return BooleanCall("GLDelete", owner, address, value);
}

bool GLSet(std::string_view owner, std::string_view address, std::string_view value) {
    return BooleanCall("GLSet", owner, address, value);
}

// Shares the failure rule of QuarantineList: an empty text can mean a failed call as well as an
// empty reply.
std::string GLList(std::string_view owner, std::string_view address, std::int32_t page1,
                   std::int32_t page2) {
    return ListCall("GLList", owner, address, page1, page2);
}

}  // namespace corvane
