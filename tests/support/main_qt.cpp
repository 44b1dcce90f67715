// Test entry: a QApplication (offscreen in CTest) around GoogleTest.
#include <QApplication>

#include <gtest/gtest.h>

#include "engine/AudioDecoder.h"

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    SetDecoderLibraryDir(QStringLiteral(TPM_DECODER_LIBRARY_DIR));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
