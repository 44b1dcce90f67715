#include "helpers/IniHelper.h"

#include <QDateTime>
#include <QFile>
#include <QHash>
#include <QStringList>

#include <sys/stat.h>

#include <memory>
#include <optional>

#include "helpers/FileHelper.h"
#include "helpers/TextHelper.h"

namespace {

// The whole file as lines, for writing.
struct TIniFile {
    QStringList lines;
    bool crlf = false;
};

QByteArray WithoutBom(QByteArray data)
{
    if (data.startsWith("\xEF\xBB\xBF"))
        data.remove(0, 3);
    return data;
}

std::optional<TIniFile> Load(const QString& fileName)
{
    QFile f(fileName);
    if (!f.exists())
        return TIniFile{};
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray data = WithoutBom(f.readAll());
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

bool IsKeyLine(const QString& line, const QString& key)
{
    const int eq = line.indexOf(u'=');
    return eq >= 0 && line.left(eq).trimmed().compare(key, Qt::CaseInsensitive) == 0;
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

// A file as read: its bytes and where each section's body lies. Values are
// looked up in their section's lines only when asked for and then kept, so
// a huge file costs one pass to find its sections and its size in memory,
// not the memory of all its lines as separate texts.
class TIniIndex {
public:
    explicit TIniIndex(QByteArray data) : FData(std::move(data))
    {
        qsizetype pos = 0;
        QString current;
        bool known = false;
        while (pos < FData.size()) {
            qsizetype end = FData.indexOf('\n', pos);
            if (end < 0)
                end = FData.size();
            const QByteArrayView line = QByteArrayView(FData).sliced(pos, end - pos).trimmed();
            if (line.startsWith('[') && line.endsWith(']')) {
                if (known)
                    FSections[current].second = pos;
                current = QString::fromUtf8(line.sliced(1, line.size() - 2)).trimmed().toLower();
                // The first section of a name counts, as for writing.
                known = !FSections.contains(current);
                if (known)
                    FSections.insert(current, {end + 1, FData.size()});
            }
            pos = end + 1;
        }
        if (known)
            FSections[current].second = FData.size();
    }

    // The value of the first line of key in section.
    std::optional<QString> Value(const QString& section, const QString& key) const
    {
        const QString memoKey = section.toLower() + QChar(0) + key.toLower();
        const auto memo = FMemo.constFind(memoKey);
        if (memo != FMemo.constEnd())
            return *memo;
        std::optional<QString> value;
        const auto range = FSections.constFind(section.toLower());
        if (range != FSections.constEnd()) {
            qsizetype pos = range->first;
            while (pos < range->second) {
                qsizetype end = FData.indexOf('\n', pos);
                if (end < 0 || end > range->second)
                    end = range->second;
                const QByteArrayView line = QByteArrayView(FData).sliced(pos, end - pos);
                pos = end + 1;
                const qsizetype eq = line.indexOf('=');
                if (eq < 0)
                    continue;
                const QByteArrayView name = line.first(eq).trimmed();
                // Cheap test first: a key of another length in bytes cannot match
                // an ASCII key.
                if (name.size() != key.size() && IsAscii(key))
                    continue;
                if (QString::fromUtf8(name).compare(key, Qt::CaseInsensitive) == 0) {
                    value = QString::fromUtf8(line.sliced(eq + 1).trimmed());
                    break;
                }
            }
        }
        FMemo.insert(memoKey, value);
        return value;
    }

private:
    static bool IsAscii(const QString& s)
    {
        for (const QChar c : s)
            if (c.unicode() > 0x7F)
                return false;
        return true;
    }

    QByteArray FData;
    QHash<QString, std::pair<qsizetype, qsizetype>> FSections;  // body [begin, end) by lower-case name
    mutable QHash<QString, std::optional<QString>> FMemo;
};

// What tells a file apart from its earlier versions without reading it.
struct TFileStamp {
    qint64 size = -1, mtimeNs = 0, ctimeNs = 0;
    quint64 inode = 0, device = 0;
    bool operator==(const TFileStamp&) const = default;
};

std::optional<TFileStamp> Stamp(const QString& fileName)
{
    struct stat st {};
    if (::stat(QFile::encodeName(fileName).constData(), &st) != 0)
        return std::nullopt;
    return TFileStamp{qint64(st.st_size), qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
                      qint64(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec, quint64(st.st_ino),
                      quint64(st.st_dev)};
}

struct TCacheEntry {
    TFileStamp stamp;
    std::shared_ptr<const TIniIndex> index;
};

// File times tick coarsely: a file changed again within the same tick keeps
// its times. A parse is trusted only once its file's last change lies well
// before the parse; until then every read parses again.
constexpr qint64 SettledNs = 2'000'000'000;
constexpr qsizetype CacheFiles = 8;

QHash<QString, TCacheEntry>& Cache()
{
    static QHash<QString, TCacheEntry> cache;
    return cache;
}

qint64 NowNs() { return QDateTime::currentMSecsSinceEpoch() * 1000000; }

void Remember(const QString& fileName, const TFileStamp& stamp, std::shared_ptr<const TIniIndex> index)
{
    auto& cache = Cache();
    if (cache.size() >= CacheFiles && !cache.contains(fileName))
        cache.clear();
    cache.insert(fileName, TCacheEntry{stamp, std::move(index)});
}

// The parsed file; an empty index when it does not exist, null when it cannot be read.
std::shared_ptr<const TIniIndex> Index(const QString& fileName)
{
    auto& cache = Cache();
    const auto stamp = Stamp(fileName);
    if (!stamp) {
        cache.remove(fileName);
        return std::make_shared<const TIniIndex>(QByteArray());
    }
    const auto hit = cache.constFind(fileName);
    if (hit != cache.constEnd() && hit->stamp == *stamp)
        return hit->index;

    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly)) {
        cache.remove(fileName);
        return nullptr;
    }
    auto index = std::make_shared<const TIniIndex>(WithoutBom(f.readAll()));
    f.close();
    const bool settled = NowNs() - std::max(stamp->mtimeNs, stamp->ctimeNs) > SettledNs;
    if (settled && Stamp(fileName) == stamp)
        Remember(fileName, *stamp, index);
    else
        cache.remove(fileName);
    return index;
}

std::optional<QString> Lookup(const QString& section, const QString& key, const QString& fileName,
                              bool* failed)
{
    const auto index = Index(fileName);
    if (!index) {
        *failed = true;
        return std::nullopt;
    }
    return index->Value(section, key);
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

QTime ParseTimeOfDay(const QString& text)
{
    for (const char* format : {"H:m:s", "H:m"}) {
        const QTime t = QTime::fromString(text.trimmed(), QLatin1String(format));
        if (t.isValid())
            return t;
    }
    return {};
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
    const QTime t = ParseTimeOfDay(*v);
    return t.isValid() ? t : defaultValue;
}

TIniTimeSlot ReadIniTimeSlot(const QString& section, const QString& onKey, const QString& timeKey,
                             const QString& fileName)
{
    TIniTimeSlot slot;
    slot.On = ReadIniBool(section, onKey, false, fileName);
    bool failed = false;
    const auto v = Lookup(section, timeKey, fileName, &failed);
    if (failed || !v)
        return slot;
    const QTime t = ParseTimeOfDay(*v);
    if (t.isValid())
        slot.Time = t;
    else
        slot.On = false;  // a slot must not fire at a time nobody set
    return slot;
}

bool WriteIniString(const QString& section, const QString& key, const QString& value,
                    const QString& fileName)
{
    return WriteIniStrings(section, {{key, value}}, fileName);
}

QString IniRefusal(const QString& section, const QString& key, const QString& value)
{
    // A line break would start a line of its own: another key, or another
    // section, written by whoever chose the text.
    const auto badName = [](const QString& name) {
        return name.trimmed().isEmpty() || HasControlCharacter(name) || name.contains(u'=') || name.contains(u'[')
               || name.contains(u']');
    };
    if (badName(section))
        return QStringLiteral("节名“%1”不能用作设置").arg(CleanOutsideName(section, 40));
    if (badName(key))
        return QStringLiteral("键名“%1”不能用作设置").arg(CleanOutsideName(key, 40));
    if (HasControlCharacter(value))
        return QStringLiteral("“%1”的值含有换行符或控制字符").arg(key);
    return {};
}

bool WriteIniStrings(const QString& section, const TIniEntries& entries, const QString& fileName,
                     QString* error)
{
    // Refused before anything is written: all keys or none.
    for (const auto& [key, value] : entries) {
        if (const QString why = IniRefusal(section, key, value); !why.isEmpty()) {
            if (error)
                *error = why;
            return false;
        }
    }
    auto ini = Load(fileName);
    if (!ini) {
        if (error)
            *error = QStringLiteral("无法读取文件 %1").arg(fileName);
        return false;
    }
    QStringList& lines = ini->lines;
    for (const auto& [key, value] : entries) {
        const QString entry = key + u'=' + value;
        auto [first, end] = FindSection(lines, section);
        if (first < 0) {
            lines << (u'[' + section + u']') << entry;
            continue;
        }
        bool replaced = false;
        for (int i = first; i < end; ++i) {
            if (IsKeyLine(lines[i], key)) {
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
    const QByteArray data = (lines.join(eol) + eol).toUtf8();
    Cache().remove(fileName);
    if (!ReplaceFileContent(fileName, data, error))
        return false;
    // The program's own write: its content is known, so the next reads need
    // not parse the file again.
    if (const auto stamp = Stamp(fileName))
        Remember(fileName, *stamp, std::make_shared<const TIniIndex>(data));
    return true;
}
