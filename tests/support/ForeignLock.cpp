#include "support/ForeignLock.h"

#include <dlfcn.h>

namespace {
using OpenFn = int (*)(const char*, void**);
using KeyFn = int (*)(void*, const void*, int);
using ExecFn = int (*)(void*, const char*, void*, void*, char**);
using CloseFn = int (*)(void*);
using BusyFn = int (*)(void*, int);
}  // namespace

ForeignLock::ForeignLock(const QString& file, const QByteArray& key, const char* begin)
{
    FLib = dlopen(TPM_SQLCIPHER_LIB, RTLD_NOW | RTLD_LOCAL);
    if (!FLib)
        return;
    auto open = reinterpret_cast<OpenFn>(dlsym(FLib, "sqlite3_open"));
    auto keyFn = reinterpret_cast<KeyFn>(dlsym(FLib, "sqlite3_key"));
    auto exec = reinterpret_cast<ExecFn>(dlsym(FLib, "sqlite3_exec"));
    // Its lock and its commit wait for the program's own reads and writes to
    // let go, as a shell's with a timeout would: the lock is taken between
    // them, not refused because one was under way.
    FHeld = open(file.toUtf8().constData(), &FDb) == 0 && keyFn(FDb, key.constData(), int(key.size())) == 0 &&
            reinterpret_cast<BusyFn>(dlsym(FLib, "sqlite3_busy_timeout"))(FDb, 20000) == 0 &&
            exec(FDb, begin, nullptr, nullptr, nullptr) == 0;
}

ForeignLock::~ForeignLock()
{
    Release();
    if (FDb)
        reinterpret_cast<CloseFn>(dlsym(FLib, "sqlite3_close"))(FDb);
    if (FLib)
        dlclose(FLib);
}

void ForeignLock::Release()
{
    if (!FHeld)
        return;
    reinterpret_cast<ExecFn>(dlsym(FLib, "sqlite3_exec"))(FDb, "commit;", nullptr, nullptr, nullptr);
    FHeld = false;
}
