// Settings-file figures for a 50 MB Config.ini: the first read, the reads of
// the shutdown slots (a settings reload) once the file is known, the
// settings dialog's load, and the memory the process took.
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <sys/resource.h>

#include <cstdio>

#include "engine/ShutdownCheck.h"
#include "forms/SettingFrm.h"
#include "helpers/IniHelper.h"
#include "support/Fakes.h"

namespace {
class TNoCommands final : public TCommandRunner {
public:
    bool Start(const QString&, const QStringList&, QString*) override { return true; }
};

double Ms(QElapsedTimer& t) { return double(t.nsecsElapsed()) / 1e6; }
}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    TestProgramFolder folder(false);
    const QString ini = folder.ConfigFile();
    {
        // The slots first, then a section grown by hand or by another tool.
        QFile f(ini);
        if (!f.open(QIODevice::WriteOnly))
            return 1;
        f.write("[Main]\r\nAutorun=0\r\nShutdown1=-1\r\nShutTime1=22:30:00\r\nRestart2=-1\r\nRestTime2=7:00:00\r\n"
                "[History]\r\n");
        QByteArray line;
        for (int i = 0; f.size() < 50 * 1024 * 1024; ++i) {
            line = "Entry" + QByteArray::number(i) + "=played 第" + QByteArray::number(i % 977)
                   + "首.mp3 at 2019-04-02 08:00:00 on 音箱\r\n";
            f.write(line);
        }
    }
    const double sizeMb = double(QFile(ini).size()) / (1024 * 1024);
    // File times tick coarsely: a file is known only once it has settled.
    QThread::msleep(2200);

    FakeClock clock;
    FakeBoxes boxes;
    TNoCommands commands;
    TShutdownCheck check(clock, commands, boxes, QStringLiteral("/usr/sbin/shutdown"));

    QElapsedTimer t;
    t.start();
    const QString first = ReadIniString(QStringLiteral("Main"), QStringLiteral("ShutTime1"), QString(), ini);
    const double firstMs = Ms(t);

    t.restart();
    check.GetSetting(ini);
    const double reloadMs = Ms(t);

    TfrmSetting dlg(folder.Path(), folder.Path() + QStringLiteral("TimingPlayMusic"), boxes, clock, [] {});
    t.restart();
    dlg.LoadSetting();
    const double dialogMs = Ms(t);

    if (first != QStringLiteral("22:30:00") || !check.FShutdown1 || check.FRestTime2 != QStringLiteral("07:00:00")) {
        std::fprintf(stderr, "unexpected values\n");
        return 1;
    }
    struct rusage ru {};
    getrusage(RUSAGE_SELF, &ru);
    std::printf("ini_file_mb: %.1f\n", sizeMb);
    std::printf("ini_first_read_ms: %.1f\n", firstMs);
    std::printf("ini_settings_reload_ms: %.3f\n", reloadMs);
    std::printf("ini_dialog_load_ms: %.3f\n", dialogMs);
    std::printf("ini_peak_rss_mb: %.1f\n", double(ru.ru_maxrss) / 1024);
    return 0;
}
