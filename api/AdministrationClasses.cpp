// The administration classes of the library and the ProgIDs that create
// them. The factory runs this once, on its first use; a class module adds
// one line here.
#include "api/AutoObject.h"
#include "api/FileArchiveObject.h"
#include "api/Mailer.h"

namespace corvane {

void RegisterAdministrationClasses() {
    RegisterAutoObjectClass("CorvaneServer.Mailer", CreateAutoObject<TMailer>);
    RegisterAutoObjectClass("CorvaneServer.IDP", CreateAutoObject<TIDP>);
}

}  // namespace corvane
