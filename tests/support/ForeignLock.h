#pragma once
// Another program's connection to the schedule database (as the database
// shell would hold one): it takes a lock and keeps it until released.

#include <QByteArray>
#include <QString>

class ForeignLock {
public:
    // Opens the file with the key through the keyed engine and runs `begin`
    // ("begin exclusive" locks out readers and writers alike).
    ForeignLock(const QString& file, const QByteArray& key = "Lamp#Row",
                const char* begin = "begin exclusive; select count(*) from sqlite_master;");
    ~ForeignLock();
    bool Held() const { return FHeld; }
    void Release();

private:
    void* FLib = nullptr;
    void* FDb = nullptr;
    bool FHeld = false;
};
