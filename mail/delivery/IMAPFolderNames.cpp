#include "mail/delivery/IMAPFolderNames.h"

namespace corvane {

TSharedIMAPFolderHook& SharedIMAPFolderHook() {
    static TSharedIMAPFolderHook hook;
    return hook;
}

}  // namespace corvane
