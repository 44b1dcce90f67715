/*
 * Matches a stored output choice, an id and a description, to one of the system's audio outputs,
 * and reads and writes that choice under the ini file's Audio section. Resolving falls back to the
 * default output whenever nothing matches.
 */
#include "engine/OutputDevice.h"

#include <QAudioDevice>
#include <QMediaDevices>

#include "helpers/IniHelper.h"

namespace {
const QString AudioSection = QStringLiteral("Audio");
const QString IdKey = QStringLiteral("OutputDevice");
const QString NameKey = QStringLiteral("OutputDeviceName");
}  // namespace

// Id wins over description, so a device whose id changed but whose description stayed is still
// found; -1 means the default choice or no match.
int FindOutputDevice(const QList<TOutputInfo>& outputs, const TOutputChoice& choice)
{
    if (choice.IsDefault())
        return -1;
    if (!choice.Id.isEmpty())
        for (int i = 0; i < outputs.size(); ++i)
            if (outputs[i].Id == choice.Id)
                return i;
    if (!choice.Description.isEmpty())
        for (int i = 0; i < outputs.size(); ++i)
            if (outputs[i].Description == choice.Description)
                return i;
    return -1;
}

QList<TOutputInfo> AvailableOutputs()
{
    QList<TOutputInfo> out;
    for (const QAudioDevice& d : QMediaDevices::audioOutputs())
        out.append({d.id(), d.description()});
    return out;
}

QAudioDevice ResolveOutputDevice(const TOutputChoice& choice, bool* isMissing)
{
    // isMissing may be null; it turns true only for a non-default choice that no present device
    // matches.
    if (isMissing)
        *isMissing = false;
    if (choice.IsDefault())
        return QMediaDevices::defaultAudioOutput();
    const QList<QAudioDevice> devices = QMediaDevices::audioOutputs();
    QList<TOutputInfo> infos;
    // Built from the same device list, so an index into infos also indexes devices.
    for (const QAudioDevice& d : devices)
        infos.append({d.id(), d.description()});
    const int i = FindOutputDevice(infos, choice);
    if (i >= 0)
        return devices[i];
    if (isMissing)
        *isMissing = true;
    return QMediaDevices::defaultAudioOutput();
}

TOutputChoice ReadOutputChoice(const QString& iniFile)
{
    return {ReadIniString(AudioSection, IdKey, QString(), iniFile).trimmed().toUtf8(),
            ReadIniString(AudioSection, NameKey, QString(), iniFile).trimmed()};
}

bool WriteOutputChoice(const QString& iniFile, const TOutputChoice& choice)
{
    // Both keys are written even when the first write fails.
    const bool id = WriteIniString(AudioSection, IdKey, QString::fromUtf8(choice.Id), iniFile);
    const bool name = WriteIniString(AudioSection, NameKey, choice.Description, iniFile);
    return id && name;
}
