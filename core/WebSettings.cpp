#include "core/WebSettings.h"

namespace corvane {

TWebSettings& WebSettings() {
    static TWebSettings* const settings = new TWebSettings;
    return *settings;
}

std::recursive_mutex& WebSettingsLock() {
    static std::recursive_mutex* const lock = new std::recursive_mutex;
    return *lock;
}

}  // namespace corvane
