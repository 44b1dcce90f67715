// Test entry: a QApplication (offscreen in CTest) around GoogleTest.
#include <QApplication>

#include <gtest/gtest.h>

#include "audio/AudioDecoder.h"
#include "audio/MusicProbe.h"
#include "forms/EditMasterFrm.h"
#include "system/WebServer.h"

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    SetDecoderLibraryDir(QStringLiteral(TPM_DECODER_LIBRARY_DIR));
    // The web page's server library is built beside the decoder's.
    TWebServer::SetLibraryDir(QStringLiteral(TPM_DECODER_LIBRARY_DIR));
    // The editors look at a plan's music file on a worker before saving; the
    // tests of that make their own files and checks. Elsewhere every music
    // path counts as a playable file, known at once.
    TfrmEditMaster::DefaultMusicCheck() = [](const QString&, std::function<void(const TMusicProbe&)> done) {
        done(TMusicProbe{true, true, 180000, {}});
    };
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
