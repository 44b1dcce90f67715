#include "helpers/IniHelper.h"

#include <QFile>
#include <QSaveFile>
#include <QStringList>

#include <optional>

namespace {

struct TIniFile {
    QStringList lines;
    bool crlf = false;
};

std::optional<TIniFile> Load(const QString& fileName)
{
    QFile f(fileName);
    if (!f.exists())
        return TIniFile{};
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray data = f.readAll();
    if (data.startsWith("\xEF\xBB\xBF"))
        data.remove(0, 3);
    TIniFile ini;
    ini.crlf = data.contains("\r\n");
    QString text = QString::fromUtf8(data);
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    ini.lines = text.split(u'\n');
    if (!ini.lines.isEmpty() && ini.lines.last().isEmpty())
        ini.lines.removeLast();
    return ini;
}

// "[name]" gives name; anything else gives a null string.
QString SectionName(const QString& line)
{
    const QString t = line.trimmed();
    if (t.startsWith(u'[') && t.endsWith(u']'))
        return t.mid(1, t.size() - 2).trimmed();
    return {};
}

bool IsKeyLine(const QString& line, const QString& key, QString* value)
{
    const int eq = line.indexOf(u'=');
    if (eq < 0)
        return false;
    if (line.left(eq).trimmed().compare(key, Qt::CaseInsensitive) != 0)
        return false;
    if (value)
        *value = line.mid(eq + 1).trimmed();
    return true;
}

// Range [first, end) of the section's body lines; first = -1 when absent.
std::pair<int, int> FindSection(const QStringList& lines, const QString& section)
{
    for (int i = 0; i < lines.size(); ++i) {
        const QString name = SectionName(lines[i]);
        if (!name.isNull() && name.compare(section, Qt::CaseInsensitive) == 0) {
            int end = i + 1;
            while (end < lines.size() && SectionName(lines[end]).isNull())
                ++end;
            return {i + 1, end};
        }
    }
    return {-1, -1};
}

std::optional<QString> Lookup(const QString& section, const QString& key, const QString& fileName,
                              bool* failed)
{
    const auto ini = Load(fileName);
    if (!ini) {
        *failed = true;
        return std::nullopt;
    }
    const auto [first, end] = FindSection(ini->lines, section);
    for (int i = first; first >= 0 && i < end; ++i) {
        QString value;
        if (IsKeyLine(ini->lines[i], key, &value))
            return value;
    }
    return std::nullopt;
}

std::optional<long long> ParseInteger(const QString& text)
{
    bool ok = false;
    long long v = 0;
    if (text.size() > 2 && (text.startsWith(QLatin1String("0x")) || text.startsWith(QLatin1String("0X"))))
        v = text.mid(2).toLongLong(&ok, 16);
    else
        v = text.toLongLong(&ok, 10);
    if (!ok)
        return std::nullopt;
    return v;
}

}  // namespace

QString ResolveIniFile(const QString& programFolder, const QString& fileName)
{
    if (fileName == QLatin1String("Data/Config.ini")) {
        QString folder = programFolder;
        if (!folder.endsWith(u'/'))
            folder += u'/';
        return folder + fileName;
    }
    return fileName;
}

QString ReadIniString(const QString& section, const QString& key, const QString& defaultValue,
                      const QString& fileName)
{
    bool failed = false;
    const auto v = Lookup(section, key, fileName, &failed);
    if (failed)
        return {};
    return v ? *v : defaultValue;
}

bool ReadIniBool(const QString& section, const QString& key, bool defaultValue, const QString& fileName)
{
    bool failed = false;
    const auto v = Lookup(section, key, fileName, &failed);
    if (failed)
        return false;
    if (!v)
        return defaultValue;
    const auto n = ParseInteger(*v);
    return n ? *n != 0 : defaultValue;
}

QTime ReadIniTime(const QString& section, const QString& key, const QString& fileName,
                  const QTime& defaultValue)
{
    bool failed = false;
    const auto v = Lookup(section, key, fileName, &failed);
    if (failed)
        return QTime(0, 0, 0);
    if (!v || v->isEmpty())
        return defaultValue;
    for (const char* format : {"H:m:s", "H:m"}) {
        const QTime t = QTime::fromString(*v, QLatin1String(format));
        if (t.isValid())
            return t;
    }
    return defaultValue;
}

bool WriteIniString(const QString& section, const QString& key, const QString& value,
                    const QString& fileName)
{
    auto ini = Load(fileName);
    if (!ini)
        return false;
    QStringList& lines = ini->lines;
    const QString entry = key + u'=' + value;
    auto [first, end] = FindSection(lines, section);
    if (first < 0) {
        lines << (u'[' + section + u']') << entry;
    } else {
        bool replaced = false;
        for (int i = first; i < end; ++i) {
            if (IsKeyLine(lines[i], key, nullptr)) {
                lines[i] = entry;
                replaced = true;
                break;
            }
        }
        if (!replaced) {
            // After the section's last non-blank line, so a blank separator stays put.
            int at = end;
            while (at > first && lines[at - 1].trimmed().isEmpty())
                --at;
            lines.insert(at, entry);
        }
    }
    const QString eol = ini->crlf ? QStringLiteral("\r\n") : QStringLiteral("\n");
    QSaveFile out(fileName);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    out.write((lines.join(eol) + eol).toUtf8());
    return out.commit();
}
