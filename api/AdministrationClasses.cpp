// The administration classes of the library and the ProgIDs that create
// them. The factory runs this once, on its first use; a class module adds
// one line here.
#include "api/APIObject.h"
#include "api/AccountObject.h"
#include "api/AutoObject.h"
#include "api/TokenObject.h"

namespace corvane {

void RegisterAdministrationClasses() {
    RegisterAutoObjectClass("CorvaneServer.APIObject", CreateAutoObject<TAPIObject>);
    RegisterAutoObjectClass("CorvaneServer.TokenObject", CreateAutoObject<TTokenObject>);
    RegisterAutoObjectClass("CorvaneServer.AccountObject", CreateAutoObject<TAccountObject>);
    InstallAccountObjectHooks();
}

}  // namespace corvane
