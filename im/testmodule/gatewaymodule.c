/* The test gateway module. ModuleInit keeps its parameter line and refuses
 * to start when the line holds "refuse=yes"; ModuleDone logs "module done". ModuleXML keeps the
 * last stanza and user it was handed, and runs the command in a message's body (entities decoded),
 * answering the user with a chat message from the stanza's "to" whose body is the command word and
 * its result: echo TEXT      TEXT params         the parameter line ModuleInit received data NAME
 * immcData: "settings" gives the logging byte at offset 227 of the record, "username" the name in
 * Reply, "useradmin" the number log TEXT       immcLog last           immcLast's number master
 * immcLocalMasterIP's Reply socks TEXT     immcSocksCall's Reply unknown        a command value the
 * host does not know: its result deliver XML    immcXML with XML itself; no answer thread TEXT TEXT
 * answered from a thread of the host's table (the build with ModuleSetTM), "none" without a table
 *   reject         ModuleXML returns 1
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "im/GatewayModuleAPI.h"

#define EXPORT __attribute__((visibility("default")))

static PIMCallBackFunc callback = NULL;
static char initParams[8192];
static char lastStanza[8192];
static char lastJID[512];
static char serviceName[256];
static int initCount = 0, doneCount = 0, setTMCount = 0;
static TIMThreadSupport table;
static int haveTable = 0;

EXPORT const char* TestModuleInitParams(void) {
    return initParams;
}
EXPORT const char* TestModuleLastStanza(void) {
    return lastStanza;
}
EXPORT const char* TestModuleLastJID(void) {
    return lastJID;
}
EXPORT void TestModuleCounts(int* init, int* done, int* setTM) {
    *init = initCount;
    *done = doneCount;
    *setTM = setTMCount;
}

static void Copy(char* to, size_t size, const char* from) {
    snprintf(to, size, "%s", from ? from : "");
}

#ifndef WITHOUT_INIT
EXPORT int32_t ModuleInit(const char* service, const char* params, PIMCallBackFunc cb) {
    initCount++;
    Copy(initParams, sizeof initParams, params);
    Copy(serviceName, sizeof serviceName, service);
    if (params != NULL && strstr(params, "refuse=yes") != NULL) return 1;
    callback = cb;
    return 0;
}
#endif

EXPORT int32_t ModuleDone(const char* service) {
    uint8_t reply[IMM_REPLY_SIZE];
    doneCount++;
    /* The callback stays usable until ModuleDone returns. */
    if (callback != NULL) callback(service, "", reply, "module done", immcLog);
    haveTable = 0;
    callback = NULL;
    return 0;
}

#ifdef WITH_SETTM
EXPORT int32_t ModuleSetTM(const TIMThreadSupport* t) {
    setTMCount++;
    table = *t;
    haveTable = 1;
    return 0;
}
#endif

/* The value of attribute Name in the first tag of Stanza, quoted with '
 * or ". */
static void Attribute(const char* stanza, const char* name, char* out, size_t size) {
    out[0] = 0;
    const char* end = strchr(stanza, '>');
    char pattern[64];
    for (int q = 0; q < 2; q++) {
        const char quote = q ? '"' : '\'';
        snprintf(pattern, sizeof pattern, " %s=%c", name, quote);
        const char* at = strstr(stanza, pattern);
        if (at == NULL || (end != NULL && at > end)) continue;
        at += strlen(pattern);
        const char* close = strchr(at, quote);
        if (close == NULL) return;
        size_t n = (size_t)(close - at);
        if (n >= size) n = size - 1;
        memcpy(out, at, n);
        out[n] = 0;
        return;
    }
}

static void DecodeEntities(char* s) {
    static const char* names[] = {"&lt;", "&gt;", "&amp;", "&apos;", "&quot;"};
    static const char chars[] = {'<', '>', '&', '\'', '"'};
    char* w = s;
    for (const char* r = s; *r;) {
        int done = 0;
        for (int i = 0; i < 5 && !done; i++) {
            const size_t n = strlen(names[i]);
            if (strncmp(r, names[i], n) == 0) {
                *w++ = chars[i];
                r += n;
                done = 1;
            }
        }
        if (!done) *w++ = *r++;
    }
    *w = 0;
}

static void EncodeText(const char* s, char* out, size_t size) {
    size_t n = 0;
    for (; *s && n + 7 < size; s++) {
        const char* e = NULL;
        if (*s == '<') e = "&lt;";
        if (*s == '>') e = "&gt;";
        if (*s == '&') e = "&amp;";
        if (e) {
            memcpy(out + n, e, strlen(e));
            n += strlen(e);
        } else {
            out[n++] = *s;
        }
    }
    out[n] = 0;
}

static void Answer(const char* from, const char* jid, const char* text) {
    char body[4096], stanza[8192];
    uint8_t reply[IMM_REPLY_SIZE];
    EncodeText(text, body, sizeof body);
    snprintf(stanza, sizeof stanza,
             "<message from='%s' to='%s' type='chat'><body>%s</body></message>", from, jid, body);
    callback(serviceName, jid, reply, stanza, immcXML);
}

static void ReplyText(const uint8_t* reply, char* out, size_t size) {
    size_t n = reply[0];
    if (n >= size) n = size - 1;
    memcpy(out, reply + 1, n);
    out[n] = 0;
}

struct ThreadJob {
    char from[512], jid[512], text[1024];
    void* lock;
    void* started;
};

static void ThreadProc(void* arg) {
    struct ThreadJob* job = (struct ThreadJob*)arg;
    table.EventSet(job->started);
    table.LockEnter(job->lock);
    char out[1100];
    snprintf(out, sizeof out, "thread %s", job->text);
    Answer(job->from, job->jid, out);
    table.LockLeave(job->lock);
}

EXPORT int32_t ModuleXML(const char* service, const char* jid, void* connection, const char* stanza,
                         uint8_t flag) {
    (void)service;
    (void)connection;
    (void)flag;
    Copy(lastStanza, sizeof lastStanza, stanza);
    Copy(lastJID, sizeof lastJID, jid);
    if (callback == NULL) return 1;
    const char* open = strstr(stanza, "<body>");
    const char* close = open ? strstr(open, "</body>") : NULL;
    if (open == NULL || close == NULL) return 0;
    open += 6;
    char body[4096];
    size_t n = (size_t)(close - open);
    if (n >= sizeof body) n = sizeof body - 1;
    memcpy(body, open, n);
    body[n] = 0;
    DecodeEntities(body);
    char from[512];
    Attribute(stanza, "to", from, sizeof from);
    char* arg = strchr(body, ' ');
    if (arg != NULL)
        *arg++ = 0;
    else
        arg = body + strlen(body);
    uint8_t reply[IMM_REPLY_SIZE];
    memset(reply, 0, sizeof reply);
    char out[1024];
    if (strcmp(body, "echo") == 0) {
        Answer(from, jid, arg);
    } else if (strcmp(body, "params") == 0) {
        snprintf(out, sizeof out, "params %s", initParams);
        Answer(from, jid, out);
    } else if (strcmp(body, "data") == 0) {
        intptr_t r = callback(serviceName, jid, reply, arg, immcData);
        if (strcmp(arg, "settings") == 0)
            snprintf(out, sizeof out, "data settings %d", r ? ((const uint8_t*)r)[227] : -1);
        else if (strcmp(arg, "username") == 0 && r != 0) {
            char name[256];
            ReplyText((const uint8_t*)r, name, sizeof name);
            snprintf(out, sizeof out, "data username %s", name);
        } else
            snprintf(out, sizeof out, "data %s %ld", arg, (long)r);
        Answer(from, jid, out);
    } else if (strcmp(body, "log") == 0) {
        snprintf(out, sizeof out, "log %ld", (long)callback(serviceName, jid, reply, arg, immcLog));
        Answer(from, jid, out);
    } else if (strcmp(body, "last") == 0) {
        snprintf(out, sizeof out, "last %ld",
                 (long)callback(serviceName, jid, reply, "", immcLast));
        Answer(from, jid, out);
    } else if (strcmp(body, "master") == 0 || strcmp(body, "socks") == 0) {
        const int master = body[0] == 'm';
        callback(serviceName, jid, reply, arg, master ? immcLocalMasterIP : immcSocksCall);
        char text[256];
        ReplyText(reply, text, sizeof text);
        snprintf(out, sizeof out, "%s %s", body, text);
        Answer(from, jid, out);
    } else if (strcmp(body, "unknown") == 0) {
        snprintf(out, sizeof out, "unknown %ld", (long)callback(serviceName, jid, reply, arg, 77));
        Answer(from, jid, out);
    } else if (strcmp(body, "deliver") == 0) {
        callback(serviceName, jid, reply, arg, immcXML);
    } else if (strcmp(body, "thread") == 0) {
        if (!haveTable) {
            Answer(from, jid, "thread none");
            return 0;
        }
        struct ThreadJob job;
        Copy(job.from, sizeof job.from, from);
        Copy(job.jid, sizeof job.jid, jid);
        Copy(job.text, sizeof job.text, arg);
        job.lock = table.LockCreate();
        job.started = table.EventCreate(0, 0);
        void* thread = table.ThreadCreate(ThreadProc, &job);
        const int signalled = table.EventWait(job.started, 5000) == 0;
        table.ThreadJoin(thread);
        table.EventFree(job.started);
        table.LockFree(job.lock);
        if (!signalled) return 1;
    } else if (strcmp(body, "reject") == 0) {
        return 1;
    }
    return 0;
}
