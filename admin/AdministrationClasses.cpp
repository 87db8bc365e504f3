// The administration classes of the library and the ProgIDs that create
// them. The factory runs this once, on its first use; a class module adds
// one line here.
#include "admin/APIObject.h"
#include "admin/AccountObject.h"
#include "admin/AutoObject.h"
#include "admin/DomainObject.h"
#include "admin/FileArchiveObject.h"
#include "admin/GroupwareObject.h"
#include "admin/IMMessage.h"
#include "admin/Mailer.h"
#include "admin/RemoteAccountObject.h"
#include "admin/ScheduleObject.h"
#include "admin/StatisticsObject.h"
#include "admin/TokenObject.h"
#include "admin/ToolsObject.h"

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
