/*
 * Reads a window geometry from the command line, cuts the option out of argv and applies it to a
 * window. userGeometry and takeGeometryOption walk the arguments by the same rules, so what the
 * one reads the other removes; a change to either walk belongs in both. placeAsAsked resizes
 * before it places, because distances from the right and bottom edges depend on the window's size.
 */
#include "usergeometry.h"

#include <QRegularExpression>
#include <QScreen>
#include <QWidget>

namespace {
std::optional<UserGeometry> parse(const QString &text)
{
    static const QRegularExpression form(QStringLiteral("^=?(?:(\\d+)[xX](\\d+))?(?:([+-])(\\d+)([+-])(\\d+))?$"));
    const QRegularExpressionMatch m = form.match(text);
    // An empty text would match, as both halves of the form are optional, so it is refused apart.
    if (text.isEmpty() || !m.hasMatch())
        return std::nullopt;
    UserGeometry g;
    bool ok = true;
    // Digits too many for an int fail here, and one failure refuses the whole text.
    auto number = [&](int group) {
        bool fits = false;
        const int n = m.captured(group).toInt(&fits);
        ok = ok && fits;
        return n;
    };
    if (m.hasCaptured(1))
        g.size = QSize(number(1), number(2));
    if (m.hasCaptured(3)) {
        g.offset = QPoint(number(4), number(6));
        // The sign is kept apart from the number, since -0 (flush right) differs from +0 (flush
        // left).
        g.fromRight = m.captured(3) == QLatin1String("-");
        g.fromBottom = m.captured(5) == QLatin1String("-");
    }
    if (!ok)
        return std::nullopt;
    return g;
}
} // namespace

std::optional<UserGeometry> userGeometry(const QStringList &arguments)
{
    std::optional<UserGeometry> found;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString &a = arguments[i];
        if (a == QLatin1String("--"))
            break;
        if ((a == QLatin1String("-geometry") || a == QLatin1String("--geometry")) && i + 1 < arguments.size())
            found = parse(arguments[++i]);
        else if (a.startsWith(QLatin1String("-geometry=")) || a.startsWith(QLatin1String("--geometry=")))
            found = parse(a.section(QLatin1Char('='), 1));
    }
    return found;
}

int takeGeometryOption(int argc, char *argv[])
{
    int kept = 1;
    bool options = true; // up to "--"
    for (int i = 1; i < argc; ++i) {
        const QByteArray a(argv[i]);
        if (options && a == "--")
            options = false;
        if (options && (a == "-geometry" || a == "--geometry") && i + 1 < argc)
            ++i;
        else if (!options || !(a.startsWith("-geometry=") || a.startsWith("--geometry=")))
            argv[kept++] = argv[i];
    }
    // Keeps argv ending in a null pointer after it has shrunk.
    if (kept < argc)
        argv[kept] = nullptr;
    return kept;
}

void placeAsAsked(QWidget &window, const UserGeometry &geometry)
{
    if (geometry.size)
        window.resize(geometry.size->boundedTo(window.maximumSize()).expandedTo(window.minimumSize()));
    if (!geometry.offset)
        return;
    QPoint at = *geometry.offset;
    const QScreen *screen = window.screen();
    if (screen && (geometry.fromRight || geometry.fromBottom)) {
        // The frame is not known before the window is shown: its inside stands for it.
        const QRect area = screen->virtualGeometry();
        // right() is the last column inside: with 1919, a width of 800 and -10 this gives 1920 -
        // 800 - 10 = 1110.
        if (geometry.fromRight)
            at.setX(area.right() + 1 - window.width() - at.x());
        if (geometry.fromBottom)
            at.setY(area.bottom() + 1 - window.height() - at.y());
    }
    window.move(at);
}
