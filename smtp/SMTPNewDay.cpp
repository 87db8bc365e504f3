#include "smtp/SMTPNewDay.h"

namespace corvane {

bool StartSMTPNewDayThread() {
    return false;
}

}  // namespace corvane
