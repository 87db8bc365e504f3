// The administration classes of the library and the ProgIDs that create
// them. The factory runs this once, on its first use; a class module adds
// one line here.
#include "api/APIObject.h"
#include "api/AccountObject.h"
#include "api/AutoObject.h"
#include "api/DomainObject.h"
#include "api/FileArchiveObject.h"
#include "api/GroupwareObject.h"
#include "api/IMMessage.h"
#include "api/Mailer.h"
#include "api/RemoteAccountObject.h"
#include "api/ScheduleObject.h"
#include "api/StatisticsObject.h"
#include "api/TokenObject.h"
#include "api/ToolsObject.h"

namespace corvane {

void RegisterAdministrationClasses() {
    RegisterAutoObjectClass("CorvaneServer.APIObject", CreateAutoObject<TAPIObject>);
    RegisterAutoObjectClass("CorvaneServer.TokenObject", CreateAutoObject<TTokenObject>);
    RegisterAutoObjectClass("CorvaneServer.Mailer", CreateAutoObject<TMailer>);
    RegisterAutoObjectClass("CorvaneServer.IMMessage", CreateAutoObject<TIMMessage>);
    RegisterAutoObjectClass("CorvaneServer.IDP", CreateAutoObject<TIDP>);
    RegisterAutoObjectClass("CorvaneServer.Groupware", CreateAutoObject<TGroupWare>);
    RegisterAutoObjectClass("CorvaneServer.ChallengeResponse",
                            CreateAutoObject<TChallengeResponse>);
    RegisterAutoObjectClass("CorvaneServer.Tools", CreateAutoObject<TTools>);
    RegisterAutoObjectClass("CorvaneServer.DomainObject", CreateAutoObject<TDomainObject>);
    RegisterAutoObjectClass("CorvaneServer.ScheduleObject", CreateAutoObject<TScheduleObject>);
    RegisterAutoObjectClass("CorvaneServer.RemoteAccountObject",
                            CreateAutoObject<TRemoteAccountObject>);
    RegisterAutoObjectClass("CorvaneServer.AccountObject", CreateAutoObject<TAccountObject>);
    InstallAccountObjectHooks();
    RegisterAutoObjectClass("CorvaneServer.StatisticsObject", CreateAutoObject<TStatisticsObject>);
    RegisterAutoObjectClass("CorvaneServer.ServiceObject", CreateAutoObject<TStatisticsObject>);
}

}  // namespace corvane
