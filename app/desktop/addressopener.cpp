#include "addressopener.h"
#include "linemarks.h"

#include <QDesktopServices>

bool openAddress(const QUrl &url)
{
    if (!url.isValid() || !LineMarks::opensScheme(url.scheme()))
        return false;
    // A web or file-transfer address names a host; a local or relative one could be a path.
    if (url.scheme().compare(QLatin1String("mailto"), Qt::CaseInsensitive) != 0 && url.host().isEmpty())
        return false;
    return QDesktopServices::openUrl(url);
}
