#include "system/UrlOpener.h"

#include <QDesktopServices>

void TDesktopUrlOpener::Open(const QUrl& url)
{
    QDesktopServices::openUrl(url);
}
