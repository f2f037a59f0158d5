#include "errorreport.h"
#include "handlerguard.h"
#include "dialogowner.h"

#include <QApplication>
#include <QFileInfo>
#include <QFontMetrics>
#include <QMessageBox>
#include <QPointer>
#include <QScopeGuard>
#include <QScreen>
#include <QTextBoundaryFinder>
#include <QTextLayout>

namespace platform {

QString applicationTitleFor(const QString &programPath)
{
    QString name = QFileInfo(programPath).fileName();
    const qsizetype dot = name.indexOf(QLatin1Char('.'));
    if (dot >= 0)
        name.truncate(dot);
    if (name.size() > 1)
        name = name.left(1) + name.mid(1).toLower();
    return name;
}

QString applicationTitle() { return applicationTitleFor(QCoreApplication::applicationFilePath()); }

QString withFullStop(const QString &message)
{
    if (!message.isEmpty() && message.back() > QLatin1Char('.'))
        return message + QLatin1Char('.');
    return message;
}

namespace {

// The longest start (or end) of piece no wider than width, cut between graphemes.
QString fittingPart(const QString &piece, const QFontMetrics &metrics, int width, bool start)
{
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, piece);
    QList<qsizetype> cuts = {0};
    for (qsizetype at = graphemes.toNextBoundary(); at > 0; at = graphemes.toNextBoundary())
        cuts.append(at);
    auto kept = [&](qsizetype i) { return start ? piece.left(cuts[i]) : piece.mid(cuts[i]); };
    // Binary search over the cuts: the kept part narrows as the cut moves towards the kept end.
    qsizetype fit = start ? 0 : cuts.size() - 1, other = start ? cuts.size() : -1;
    while (qAbs(other - fit) > 1) {
        const qsizetype mid = (fit + other) / 2;
        if (metrics.horizontalAdvance(kept(mid)) <= width)
            fit = mid;
        else
            other = mid;
    }
    QString part = kept(fit);
    // The piece was cut out of a longer text: never keep half of a surrogate pair.
    if (start && !part.isEmpty() && part.back().isHighSurrogate())
        part.chop(1);
    if (!start && !part.isEmpty() && part.front().isLowSurrogate())
        part.remove(0, 1);
    return part;
}

} // namespace

QString fittedToScreen(const QString &text, const QFont &font, const QSize &available)
{
    const QFontMetrics metrics(font);
    const int width = qMax(available.width(), 1);
    const int height = qMax(available.height(), metrics.lineSpacing());
    // No glyph a box shows is narrower than two pixels, so a longer text cannot fit and is never
    // measured; a shorter one is laid out only until it overflows.
    const qint64 room = qint64(width / 2 + 1) * (height / metrics.lineSpacing() + 1);
    bool fits = text.size() <= room;
    if (fits) {
        QString lines = text;
        lines.replace(QLatin1Char('\n'), QChar::LineSeparator);
        QTextLayout layout(lines, font);
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        qreal used = 0;
        for (QTextLine line = layout.createLine(); line.isValid() && fits; line = layout.createLine()) {
            line.setLineWidth(width);
            used += line.height();
            fits = used <= height;
        }
        layout.endLayout();
    }
    if (fits)
        return text;
    // Each end gets half the width (500 pixels at most); only a piece that could fill it is measured.
    const int half = qMin(width, 1000) / 2;
    const qsizetype piece = qMin<qsizetype>(text.size() / 2, half);
    return fittingPart(text.left(piece), metrics, half, true) + QChar(0x2026)
        + fittingPart(text.right(piece), metrics, half, false);
}

void showErrorReport(const QString &message)
{
    // Owned by the window (or the prompt open over it), which may go while the box is open.
    QWidget *owner = dialogOwner();
    QPointer<QMessageBox> box = new QMessageBox(QMessageBox::Critical, applicationTitle(), QString(), QMessageBox::Ok, owner);
    auto release = qScopeGuard([&box] { delete box.data(); });
    box->setTextFormat(Qt::PlainText);
    // The screen the box opens on: its owner's, else the active window's, else the primary one.
    const QWidget *active = owner ? owner : QApplication::activeWindow();
    const QScreen *screen = active ? active->screen() : QGuiApplication::primaryScreen();
    const QSize available = screen ? screen->availableGeometry().size() : QSize(640, 480);
    box->setText(fittedToScreen(withFullStop(message), box->font(), available));
    box->setWindowModality(Qt::ApplicationModal);
    box->exec();
}

void useErrorReport() { setErrorSink(&showErrorReport); }

} // namespace platform
