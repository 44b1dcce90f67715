/*
 * Turns the arguments into one command and hands it to the program already running on the same
 * data folder. Find matches each argument against the Options table, and both IsCommand and Run
 * use it. Run reads the option and its value, builds a JSON object holding "action" plus "name" or
 * "path", and sends it through TSingleInstance. It then prints the reply text and maps the reply,
 * or a failure to deliver it, onto the TExit codes. Usage errors and unreadable files end the run
 * before any socket is touched.
 */
#include "app/CommandLine.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonObject>
#include <QStringList>

#include <cstdio>
#include <cstring>

#include "system/SingleInstance.h"

namespace CommandLine {

namespace {
// Name is matched against the argument, Action is sent as the command's "action", and TakesValue
// says whether a name or path must follow.
struct TOption {
    const char* Name;
    const char* Action;
    bool TakesValue;
};
constexpr TOption Options[] = {
    {"--play-now", "play-now", true}, {"--play-file", "play-file", true}, {"--stop", "stop", false},
    {"--pause", "pause", false},      {"--play", "play", false},          {"--next", "next", false},
    {"--status", "status", false},
};

const char* const UsageText =
    "用法: timingplaymusic [选项]\n"
    "不带选项时启动程序；带下列选项之一时，让正在运行的程序执行后退出：\n"
    "  --play-now 名称    立即播放该名称的计划\n"
    "  --play-file 路径   立即播放一个音乐文件\n"
    "  --pause            暂停正在播放的音乐\n"
    "  --play             继续播放暂停的音乐\n"
    "  --stop             停止正在播放的音乐\n"
    "  --next             显示下次播放的计划\n"
    "  --status           显示当前时间、正在播放和等待播放的计划\n"
    "  --help             显示本说明\n"
    "退出码: 0 完成，1 未执行（如没有该计划），2 选项用法错误，3 程序没有运行，4 程序没有应答\n";

// Adds a final newline when the text has none and writes the text as UTF-8. It flushes so the text
// is out before the process returns its exit code.
void Print(FILE* to, const QString& text)
{
    const QByteArray bytes = (text.endsWith(u'\n') ? text : text + u'\n').toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), to);
    std::fflush(to);
}

// The option of an argument: "--play-now" or, with its value, "--play-now=NAME".
const TOption* Find(const char* arg)
{
    // The part before the first '=' is the option name. An option that takes no value rejects the
    // "=" form, so "--stop=x" matches nothing.
    const QByteArray name = QByteArray(arg).split('=').first();
    for (const TOption& o : Options)
        if (name == o.Name && (o.TakesValue || !QByteArray(arg).contains('=')))
            return &o;
    return nullptr;
}
}  // namespace

// True only when some argument is a known option or help. Unknown arguments alone let the program
// start as usual.
bool IsCommand(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (Find(argv[i]) || qstrcmp(argv[i], "--help") == 0 || qstrcmp(argv[i], "-h") == 0)
            return true;
    return false;
}

int Run(int argc, char** argv, const QString& dataFolder)
{
    const TOption* option = nullptr;
    QString value;
    for (int i = 1; i < argc; ++i) {
        if (qstrcmp(argv[i], "--help") == 0 || qstrcmp(argv[i], "-h") == 0) {
            Print(stdout, QString::fromUtf8(UsageText));
            return Done;
        }
        const TOption* o = Find(argv[i]);
        // An unknown argument, or a second option after one was already accepted, ends with the
        // usage text and exit 2.
        if (!o || option) {
            Print(stderr, (o ? QStringLiteral("一次只能给一个选项") : QStringLiteral("不认识的参数：%1").arg(QString::fromLocal8Bit(argv[i]))) +
                              u'\n' + QString::fromUtf8(UsageText));
            return Usage;
        }
        option = o;
        if (!o->TakesValue)
            continue;
        // The value comes from after '=' or from the next argument, which is then consumed. With
        // neither, value stays empty and the check below rejects it.
        if (const char* eq = std::strchr(argv[i], '='))
            value = QString::fromLocal8Bit(eq + 1);
        else if (i + 1 < argc)
            value = QString::fromLocal8Bit(argv[++i]);
        if (value.trimmed().isEmpty()) {
            Print(stderr, QStringLiteral("%1 后面要写%2").arg(QString::fromLatin1(o->Name),
                                                              o->Action == QByteArray("play-now") ? QStringLiteral("计划名称")
                                                                                                  : QStringLiteral("音乐文件的路径")));
            return Usage;
        }
    }
    if (!option)
        return Usage;
    QJsonObject command{{QStringLiteral("action"), QString::fromLatin1(option->Action)}};
    // The plan name is sent trimmed, the same trimming that the empty check used.
    if (option->Action == QByteArray("play-now")) {
        command.insert(QStringLiteral("name"), value.trimmed());
    } else if (option->Action == QByteArray("play-file")) {
        // Looked at here, not by the running program: its window never waits for a disk.
        const QFileInfo file(value);
        if (!file.isFile() || !file.isReadable()) {
            Print(stderr, QStringLiteral("找不到音乐文件，或无法读取：%1").arg(value));
            return Refused;
        }
        // The absolute path is sent so the running program, whose working folder may differ, opens
        // the same file.
        command.insert(QStringLiteral("path"), file.absoluteFilePath());
    }
    TSingleInstance instance(dataFolder);
    int code = 0;
    QString text;
    switch (instance.SendCommand(command, &code, &text)) {
    case TSingleInstance::TSend::NotRunning:
        Print(stderr, QStringLiteral("青禾定时播放音乐软件没有在运行（数据文件夹：%1）。请先启动程序。")
                          .arg(QDir::toNativeSeparators(dataFolder)));
        return NotRunning;
    case TSingleInstance::TSend::NoAnswer:
        Print(stderr, QStringLiteral("程序没有应答，请稍后再试。"));
        return NoAnswer;
    case TSingleInstance::TSend::Answered:
        break;
    }
    Print(code == 0 ? stdout : stderr, text);
    // A reply code of 0 becomes Done and 2 becomes Usage. Any other code becomes Refused, so a
    // reply code of 5 exits with 1.
    return code == 0 ? Done : code == 2 ? Usage : Refused;
}

}  // namespace CommandLine
