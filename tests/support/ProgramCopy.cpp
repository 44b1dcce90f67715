/*
 * Builds the copy: the database goes into the program folder first when asked, the program is
 * copied in as TimingPlayMusic with read, write and execute rights for its owner only, and the
 * environment runs offscreen with HOME and the XDG folders inside the temporary home.
 */
#include "support/ProgramCopy.h"

#include <QFile>

TestProgramCopy::TestProgramCopy(const QString& program, bool withDatabase)
{
    if (withDatabase)
        Folder.CreateDatabase();
    Program = Folder.Path() + QStringLiteral("TimingPlayMusic");
    QFile::copy(program, Program);
    QFile(Program).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    Env = QProcessEnvironment::systemEnvironment();
    Env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    Env.insert(QStringLiteral("HOME"), Home.path());
    Env.insert(QStringLiteral("XDG_CONFIG_HOME"), Home.filePath(QStringLiteral(".config")));
    Env.insert(QStringLiteral("XDG_DATA_HOME"), Home.filePath(QStringLiteral(".local/share")));
}
