/* The interface between the XMPP server and its gateway modules: shared
 * libraries that serve an IM service of imservices.dat (a gateway to
 * another messaging network, for instance). Plain C, so that a module
 * can be written in any language that can export C functions.
 *
 * Conventions:
 *   - every text is UTF-8 and zero-terminated; a text the host hands over
 *     is valid only for the duration of the call;
 *   - every entry point returns an int32_t, 0 meaning success;
 *   - the Reply buffer of the callback holds 256 bytes: a length byte
 *     (0 to 255) followed by that many bytes of text, not terminated.
 *
 * A module exports, by these names:
 *   ModuleInit   once after loading, with the service name, the parameter
 *                line and the host's callback; a result other than 0
 *                rejects the module, which is then unloaded;
 *   ModuleDone   once before unloading (result ignored);
 *   ModuleXML    for every stanza the server hands to the module; 0 means
 *                accepted;
 *   ModuleSetTM  optional: called once after a successful ModuleInit with
 *                the host's thread-support table (a copy that stays valid
 *                until ModuleDone).
 *
 * The callback may be called from any thread of the module, at any time
 * between ModuleInit and the return of ModuleDone.
 */
#ifndef CORVANE_IM_GATEWAYMODULEAPI_H
#define CORVANE_IM_GATEWAYMODULEAPI_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define IMM_REPLY_SIZE 256

/* The requests of the host callback (one byte). */
enum {
    immcXML = 0,           /* deliver the stanza Data to the local user JID */
    immcData = 1,          /* a datum named by Data: "settings", "username", "useradmin" */
    immcLog = 2,           /* one line "Module:JID:Data" in the IM log */
    immcLast = 3,          /* how many other sessions JID's user has (0: JID is the last) */
    immcLocalMasterIP = 4, /* Reply: the host this node's clients should reach */
    immcSocksCall = 5      /* Reply: the control service's answer to "SOCKSCall" */
};
typedef uint8_t TIMModuleCommand;

/* The host callback. Module, JID and Data are texts; Reply points to the
 * caller's IMM_REPLY_SIZE buffer, which the commands that answer a text
 * fill. The result is pointer-wide because immcData answers addresses:
 *   "settings"  the address of the server's settings record;
 *   "username"  the address of Reply, which holds the full name of the
 *               user of JID's first session (0 without a session);
 *   "useradmin" 1 when that user is an administrator, else 0.
 * Every other command answers 0 unless stated above. */
typedef intptr_t (*PIMCallBackFunc)(const char* module, const char* jid, uint8_t* reply,
                                    const char* data, TIMModuleCommand command);

/* The host's thread, lock, event and semaphore routines, for modules that
 * want to run threads in step with the host. Handles are opaque. A lock
 * may be entered again by the thread that holds it. Waits take a time in
 * milliseconds (0xFFFFFFFF: no limit) and return 0 when signalled, 1 on
 * time-out. The table is 144 bytes on every 64-bit host. */
typedef struct TIMThreadSupport {
    void* (*ThreadCreate)(void (*proc)(void* arg), void* arg);
    int32_t (*ThreadJoin)(void* thread); /* waits for the thread and frees the handle */
    uint64_t (*ThreadID)(void);
    void (*Sleep)(uint32_t milliseconds);
    void* (*LockCreate)(void);
    void (*LockFree)(void* lock);
    void (*LockEnter)(void* lock);
    void (*LockLeave)(void* lock);
    int32_t (*LockTryEnter)(void* lock); /* 0 when entered */
    void* (*EventCreate)(int32_t manualReset, int32_t initiallySet);
    void (*EventFree)(void* event);
    void (*EventSet)(void* event);
    void (*EventReset)(void* event);
    int32_t (*EventWait)(void* event, uint32_t milliseconds);
    void* (*SemaphoreCreate)(int32_t initialCount, int32_t maximumCount);
    void (*SemaphoreFree)(void* semaphore);
    int32_t (*SemaphoreRelease)(void* semaphore, int32_t count); /* 0 unless above the maximum */
    int32_t (*SemaphoreWait)(void* semaphore, uint32_t milliseconds);
} TIMThreadSupport;

#define IMM_THREAD_SUPPORT_SIZE 144
#if UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu
#ifdef __cplusplus
static_assert(sizeof(TIMThreadSupport) == IMM_THREAD_SUPPORT_SIZE,
              "the thread-support table is 144 bytes");
#else
_Static_assert(sizeof(TIMThreadSupport) == IMM_THREAD_SUPPORT_SIZE,
               "the thread-support table is 144 bytes");
#endif
#endif

typedef int32_t (*TModuleInit)(const char* serviceName, const char* params,
                               PIMCallBackFunc callback);
typedef int32_t (*TModuleDone)(const char* serviceName);
/* Connection is the sending session's connection, opaque to the module;
 * Flag is 0. */
typedef int32_t (*TModuleXML)(const char* serviceName, const char* jid, void* connection,
                              const char* stanza, uint8_t flag);
typedef int32_t (*TModuleSetTM)(const TIMThreadSupport* table);

#ifdef __cplusplus
}
#endif

#endif /* CORVANE_IM_GATEWAYMODULEAPI_H */
