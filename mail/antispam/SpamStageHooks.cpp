/*
 * Holds the hooks of the spam pipeline as function-local statics, one inside each accessor. A hook
 * is built on the first call of its accessor, so code that installs a hook during static
 * initialization of another unit still finds it constructed. Callers get a reference to the one
 * shared object, so what an installer sets through it is what the pipeline later calls.
 * ResetSpamStageHooks goes through the same accessors.
 */
#include "mail/antispam/SpamStageHooks.h"

namespace corvane {

TPrepareSpamScanHook& PrepareSpamScanHook() {
    static TPrepareSpamScanHook hook;
    return hook;
}
TBayesStoreHook& BayesStoreHook() {
    static TBayesStoreHook hook;
    return hook;
}
TLoadSpamRulesHook& LoadSpamRulesHook() {
    static TLoadSpamRulesHook hook;
    return hook;
}
TRunSpamBodyTestsHook& RunSpamBodyTestsHook() {
    static TRunSpamBodyTestsHook hook;
    return hook;
}
TRunSpamSenderTestsHook& RunSpamSenderTestsHook() {
    static TRunSpamSenderTestsHook hook;
    return hook;
}
TRunSpamCloudCheckHook& RunSpamCloudCheckHook() {
    static TRunSpamCloudCheckHook hook;
    return hook;
}
TCheckContentHashHook& CheckContentHashHook() {
    static TCheckContentHashHook hook;
    return hook;
}
TLookupSenderListsForRecipientHook& LookupSenderListsForRecipientHook() {
    static TLookupSenderListsForRecipientHook hook;
    return hook;
}
TLookupSenderListsForMessageHook& LookupSenderListsForMessageHook() {
    static TLookupSenderListsForMessageHook hook;
    return hook;
}
TCheckGlobalAddressBookHook& CheckGlobalAddressBookHook() {
    static TCheckGlobalAddressBookHook hook;
    return hook;
}
TCheckRecipientAddressBookHook& CheckRecipientAddressBookHook() {
    static TCheckRecipientAddressBookHook hook;
    return hook;
}
TGetMessageSenderKeyHook& GetMessageSenderKeyHook() {
    static TGetMessageSenderKeyHook hook;
    return hook;
}
TSpamLearningDayHook& SpamLearningDayHook() {
    static TSpamLearningDayHook hook;
    return hook;
}

// Empties the hooks but keeps the objects, so references taken earlier stay valid. It also drops
// what the mail layer installed, not just what a test set. A hook added above needs its line here,
// or its setting carries over into the next test.
void ResetSpamStageHooks() {
    PrepareSpamScanHook().Reset();
    BayesStoreHook().Reset();
    LoadSpamRulesHook().Reset();
    RunSpamBodyTestsHook().Reset();
    RunSpamSenderTestsHook().Reset();
    RunSpamCloudCheckHook().Reset();
    CheckContentHashHook().Reset();
    LookupSenderListsForRecipientHook().Reset();
    LookupSenderListsForMessageHook().Reset();
    CheckGlobalAddressBookHook().Reset();
    CheckRecipientAddressBookHook().Reset();
    GetMessageSenderKeyHook().Reset();
    SpamLearningDayHook().Reset();
}

}  // namespace corvane
