#pragma once
// The built program copied into a program folder of its own, as a user's
// folder holds it, with the environment it runs in there: offscreen, and a
// home of its own, so that nothing of the user who runs the tests is read
// or written.

#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

#include "support/Fakes.h"

class TestProgramCopy {
public:
    // program: the built program (the test's TPM_PROGRAM_EXE); withDatabase:
    // the folder gets its keyed schedule database first.
    TestProgramCopy(const QString& program, bool withDatabase);

    TestProgramFolder Folder{false};
    QTemporaryDir Home;
    QString Program;  // the copy
    QProcessEnvironment Env;
};
