/* A filter plug-in for the tests of the static filters and the single
 * plug-in call. Its answer is steered by the envelope sender, whose
 * mailbox is a list of '.'-separated tokens:
 *   aN    answer N (amN answers -N)
 *   r     output 500 "550", 501 "5.7.0", 502 "Go away"
 *   t     output 502 "Text only"
 *   sN    output 505 with the score N hundredths (smN: -N)
 *   short output a 505 record of two bytes
 *   z     set the output size to 0 after writing the records
 *   ids   output 502 listing the input record ids in order and the length
 *         of the end record, e.g. "7,1,2,6,9,8,10,11,3,0/1"
 *   over  output first a record whose length runs past the buffer
 *   f     answer 1 only when the message file and the recipients stand
 *         where they belong: at their record offsets (first entry), or as
 *         input ids 7 and 3 equal to what the file name record holds
 * Built twice: with FILTER_ONLY_PROC1 it exports only DolvenFilterProc.
 * It keeps no state, so any number of threads may call it at once. */
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#pragma pack(push, 1)
typedef struct {
    char Sender[256];
    char Recipients[256];
    char MessageFile[256];
} TExternalFilter;
#pragma pack(pop)
_Static_assert(sizeof(TExternalFilter) == 768, "record size");
_Static_assert(offsetof(TExternalFilter, Sender) == 0, "sender offset");
_Static_assert(offsetof(TExternalFilter, Recipients) == 256, "recipients offset");
_Static_assert(offsetof(TExternalFilter, MessageFile) == 512, "message file offset");

typedef struct {
    int answer, score;
    int reply, text, hasScore, shortScore, zero, ids, over, check;
} TPlan;

static void ReadPlan(const char* sender, TPlan* plan) {
    char box[256];
    char* save = NULL;
    size_t n = 0;
    memset(plan, 0, sizeof *plan);
    if (*sender == '<') ++sender;
    while (sender[n] && sender[n] != '@' && sender[n] != '>' && n + 1 < sizeof box) {
        box[n] = sender[n];
        ++n;
    }
    box[n] = '\0';
    for (char* tok = strtok_r(box, ".", &save); tok; tok = strtok_r(NULL, ".", &save)) {
        if (tok[0] == 'a' && tok[1] == 'm')
            plan->answer = -atoi(tok + 2);
        else if (tok[0] == 'a')
            plan->answer = atoi(tok + 1);
        else if (strcmp(tok, "r") == 0)
            plan->reply = 1;
        else if (strcmp(tok, "t") == 0)
            plan->text = 1;
        else if (strcmp(tok, "short") == 0)
            plan->shortScore = 1;
        else if (strcmp(tok, "z") == 0)
            plan->zero = 1;
        else if (strcmp(tok, "ids") == 0)
            plan->ids = 1;
        else if (strcmp(tok, "over") == 0)
            plan->over = 1;
        else if (strcmp(tok, "f") == 0)
            plan->check = 1;
        else if (tok[0] == 's' && tok[1] == 'm') {
            plan->hasScore = 1;
            plan->score = -atoi(tok + 2);
        } else if (tok[0] == 's') {
            plan->hasScore = 1;
            plan->score = atoi(tok + 1);
        }
    }
}

static int EndsWith(const char* s, const char* tail) {
    size_t a = strlen(s), b = strlen(tail);
    return a >= b && memcmp(s + a - b, tail, b) == 0;
}

__attribute__((visibility("default"))) int32_t DolvenFilterProc(TExternalFilter* rec) {
    TPlan plan;
    ReadPlan(rec->Sender, &plan);
    if (plan.check) {
        const int ok = EndsWith(rec->MessageFile, ".tmp") && EndsWith(rec->Recipients, ";") &&
                       rec->Recipients[0] == '<';
        return ok ? 1 : 0;
    }
    return plan.answer;
}

#ifndef FILTER_ONLY_PROC1

static unsigned Get16(const unsigned char* p) {
    return (unsigned)p[0] | ((unsigned)p[1] << 8);
}

/* The data of input record Id, or NULL. */
static const char* Input(const char* block, unsigned id, unsigned* length) {
    const unsigned char* p = (const unsigned char*)block;
    for (;;) {
        unsigned rid = Get16(p), len = Get16(p + 2);
        if (rid == id) {
            *length = len;
            return (const char*)p + 4;
        }
        if (rid == 0) return NULL;
        p += 4 + len;
    }
}

typedef struct {
    char* buf;
    int used;
} TOut;

static void Put(TOut* out, unsigned id, const void* data, unsigned len) {
    unsigned char* p = (unsigned char*)out->buf + out->used;
    if (out->used + 4 + (int)len > 1024) return;
    p[0] = (unsigned char)(id & 0xFF);
    p[1] = (unsigned char)(id >> 8);
    p[2] = (unsigned char)(len & 0xFF);
    p[3] = (unsigned char)(len >> 8);
    memcpy(p + 4, data, len);
    out->used += 4 + (int)len;
}

static void PutText(TOut* out, unsigned id, const char* text) {
    Put(out, id, text, (unsigned)strlen(text) + 1);
}

__attribute__((visibility("default"))) int32_t DolvenFilterProc2(const char* input, char* output,
                                                                 int32_t* outputSize) {
    TPlan plan;
    TOut out = {output, 0};
    unsigned len = 0;
    const char* sender = Input(input, 2, &len);
    ReadPlan(sender ? sender : "", &plan);
    if (*outputSize != 1024) return 99;
    if (plan.over) {
        unsigned char head[4] = {77, 0, 0xF0, 0x03}; /* id 77, length 1008 */
        memcpy(output, head, 4);
        memset(output + 4, 'x', 1020);
        out.used = 1024;
    }
    if (plan.reply) {
        PutText(&out, 500, "550");
        PutText(&out, 501, "5.7.0");
        PutText(&out, 502, "Go away");
    }
    if (plan.text) PutText(&out, 502, "Text only");
    if (plan.hasScore) {
        unsigned char v[4];
        uint32_t s = (uint32_t)plan.score;
        v[0] = (unsigned char)s;
        v[1] = (unsigned char)(s >> 8);
        v[2] = (unsigned char)(s >> 16);
        v[3] = (unsigned char)(s >> 24);
        Put(&out, 505, v, 4);
    }
    if (plan.shortScore) Put(&out, 505, "\x10\x27", 2);
    if (plan.ids) {
        char list[128];
        size_t n = 0;
        const unsigned char* p = (const unsigned char*)input;
        for (;;) {
            unsigned rid = Get16(p), rlen = Get16(p + 2);
            n += (size_t)snprintf(list + n, sizeof list - n, "%s%u", n > 0 ? "," : "", rid);
            if (rid == 0 || n + 8 >= sizeof list) {
                n += (size_t)snprintf(list + n, sizeof list - n, "/%u", rlen);
                break;
            }
            p += 4 + rlen;
        }
        PutText(&out, 502, list);
    }
    Put(&out, 0, "", 0);
    if (plan.zero) *outputSize = 0;
    if (plan.check) {
        unsigned flen = 0, rlen = 0;
        const char* file = Input(input, 7, &flen);
        const char* rcpt = Input(input, 3, &rlen);
        return file && rcpt && flen > 0 && file[flen - 1] == '\0' && EndsWith(file, ".tmp") &&
                       EndsWith(rcpt, ";")
                   ? 1
                   : 0;
    }
    return plan.answer;
}

#endif
