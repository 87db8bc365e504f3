// What the services' periodic storage checks leave behind for the code that
// takes in mail: the process-wide storage-available flag, and whether a
// storage check is switched on at all.
#pragma once

namespace corvane {

// Whether either storage-check switch of the settings record is on (the
// Boolean bytes at offsets 3629 and 3900).
bool StorageCheckEnabled();

// The last result of the storage check; true until a check says otherwise.
bool StorageAvailableFlag();
void SetStorageAvailableFlag(bool available);

}  // namespace corvane
