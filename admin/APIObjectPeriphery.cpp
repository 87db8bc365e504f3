// The server object's quarantine and grey-list calls, its log, file and
// folder methods, certificate management and data ciphers: one remote call
// of the same name when the object is bound to a remote server, else the
// local routines of QuarantineCalls, ServerFiles, ManageConfig and
// CryptData.
#include "admin/APIObject.h"
#include "admin/CryptData.h"
#include "admin/ManageConfig.h"
#include "admin/QuarantineCalls.h"
#include "admin/ServerDispatch.h"
#include "admin/ServerFiles.h"

namespace corvane {

bool TAPIObject::QuarantineAuthorize(std::string_view a) {
    if (Token) return RemoteMethod<&TAPIObject::QuarantineAuthorize>(a);
    return corvane::QuarantineAuthorize(a);
}

bool TAPIObject::QuarantineDelete(std::string_view a, std::string_view b, std::string_view c) {
    if (Token) return RemoteMethod<&TAPIObject::QuarantineDelete>(a, b, c);
    return corvane::QuarantineDelete(a, b, c);
}

std::string TAPIObject::QuarantineList(std::string_view a, std::string_view b, std::int32_t c,
                                       std::int32_t d) {
    if (Token) return RemoteMethod<&TAPIObject::QuarantineList>(a, b, c, d);
    return corvane::QuarantineList(a, b, c, d);
}

bool TAPIObject::QuarantineAdd(std::string_view a, std::string_view b, std::string_view c) {
    if (Token) return RemoteMethod<&TAPIObject::QuarantineAdd>(a, b, c);
    return corvane::QuarantineAdd(a, b, c);
}

bool TAPIObject::QuarantineSet(std::string_view a, std::string_view b, std::string_view c) {
    if (Token) return RemoteMethod<&TAPIObject::QuarantineSet>(a, b, c);
    return corvane::QuarantineSet(a, b, c);
}

std::string TAPIObject::GLList(std::string_view a, std::string_view b, std::int32_t c,
                               std::int32_t d) {
    if (Token) return RemoteMethod<&TAPIObject::GLList>(a, b, c, d);
    return corvane::GLList(a, b, c, d);
}

bool TAPIObject::GLAdd(std::string_view a, std::string_view b, std::string_view c) {
    if (Token) return RemoteMethod<&TAPIObject::GLAdd>(a, b, c);
    return corvane::GLAdd(a, b, c);
}

bool TAPIObject::GLSet(std::string_view a, std::string_view b, std::string_view c) {
    if (Token) return RemoteMethod<&TAPIObject::GLSet>(a, b, c);
    return corvane::GLSet(a, b, c);
}

bool TAPIObject::GLDelete(std::string_view a, std::string_view b, std::string_view c) {
    if (Token) return RemoteMethod<&TAPIObject::GLDelete>(a, b, c);
    return corvane::GLDelete(a, b, c);
}

bool TAPIObject::DeleteFiles(std::string_view a, std::string_view b, bool c, std::int32_t d) {
    if (Token) return RemoteMethod<&TAPIObject::DeleteFiles>(a, b, c, d);
    return corvane::DeleteFiles(a, b, c, d);
}

std::string TAPIObject::GetFolderList(std::string_view a, bool b) {
    if (Token) return RemoteMethod<&TAPIObject::GetFolderList>(a, b);
    return corvane::GetFolderList(a, b);
}

std::string TAPIObject::GetFileList(std::string_view a, bool b) {
    if (Token) return RemoteMethod<&TAPIObject::GetFileList>(a, b);
    return corvane::GetFileList(a, b);
}

std::string TAPIObject::GetMessageContent(std::string_view a, std::string_view b, std::int32_t c,
                                          std::int32_t d) {
    if (Token) return RemoteMethod<&TAPIObject::GetMessageContent>(a, b, c, d);
    return corvane::GetMessageContent(a, b, c, d);
}

bool TAPIObject::Base64FileEncode(std::string_view a, std::string_view b) {
    if (Token) return RemoteMethod<&TAPIObject::Base64FileEncode>(a, b);
    return corvane::Base64FileEncode(a, b);
}

bool TAPIObject::DoLog(std::int32_t a, std::int32_t b, std::string_view c, std::string_view d,
                       std::string_view e) {
    if (Token) return RemoteMethod<&TAPIObject::DoLog>(a, b, c, d, e);
    return corvane::DoLog(a, b, c, d, e);
}

std::string TAPIObject::GetLogRecords(std::int32_t a, std::int32_t b, std::string_view c, bool d) {
    if (Token) return RemoteMethod<&TAPIObject::GetLogRecords>(a, b, c, d);
    return corvane::GetLogRecords(a, b, c, d);
}

bool TAPIObject::MoveFileWithUpdate(std::string_view a, std::string_view b) {
    if (Token) return RemoteMethod<&TAPIObject::MoveFileWithUpdate>(a, b);
    return corvane::MoveFileWithUpdate(a, b);
}

bool TAPIObject::CopyFileWithUpdate(std::string_view a, std::string_view b, bool c) {
    if (Token) return RemoteMethod<&TAPIObject::CopyFileWithUpdate>(a, b, c);
    return corvane::CopyFileWithUpdate(a, b, c);
}

bool TAPIObject::DeleteFileWithUpdate(std::string_view a) {
    if (Token) return RemoteMethod<&TAPIObject::DeleteFileWithUpdate>(a);
    return corvane::DeleteFileWithUpdate(a);
}

bool TAPIObject::CacheFileWithUpdate(std::string_view a) {
    if (Token) return RemoteMethod<&TAPIObject::CacheFileWithUpdate>(a);
    return corvane::CacheFileWithUpdate(a);
}

bool TAPIObject::MoveDirWithUpdate(std::string_view a, std::string_view b) {
    if (Token) return RemoteMethod<&TAPIObject::MoveDirWithUpdate>(a, b);
    return corvane::MoveDirWithUpdate(a, b);
}

bool TAPIObject::CopyDirRecWithUpdate(std::string_view a, std::string_view b) {
    if (Token) return RemoteMethod<&TAPIObject::CopyDirRecWithUpdate>(a, b);
    return corvane::CopyDirRecWithUpdate(a, b);
}

bool TAPIObject::DeleteDirRecWithUpdate(std::string_view a) {
    if (Token) return RemoteMethod<&TAPIObject::DeleteDirRecWithUpdate>(a);
    return corvane::DeleteDirRecWithUpdate(a);
}

bool TAPIObject::CacheDirWithUpdate(std::string_view a) {
    if (Token) return RemoteMethod<&TAPIObject::CacheDirWithUpdate>(a);
    return corvane::CacheDirWithUpdate(a);
}

// The data ciphers have no remote form: they always work here.
std::string TAPIObject::CryptData(std::string_view method, std::string_view key,
                                  std::string_view data, bool encrypt) {
    return corvane::CryptData(method, key, data, encrypt);
}

std::string TAPIObject::ManageConfig(std::string_view path, std::string_view action,
                                     std::string_view params) {
    if (Token) return RemoteMethod<&TAPIObject::ManageConfig>(path, action, params);
    return corvane::ManageConfig(path, action, params);
}

}  // namespace corvane
