// What the services' periodic storage checks leave behind for the code that
// takes in mail: whether a storage check is switched on at all. The
// storage-available flag itself is kept by the settings module
// (StorageAvailableFlag in core/SettingsUnit.h).
#pragma once

#include "core/SettingsUnit.h"

namespace corvane {

// Whether either storage-check switch of the settings record is on (the
// Boolean bytes at offsets 3629 and 3900).
bool StorageCheckEnabled();

}  // namespace corvane
