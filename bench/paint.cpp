/*
 * Times repaints of message lists filled with generated lines. measurePagePaint() fills three
 * pages in turn from ChatLines and hands each list to pageRepaintMs(), which steps through it a
 * screenful at a time; scrollRepaintMs() times the jump from top to end instead. Both timing
 * functions count paint events around the timed span and give up with -1 when none came.
 */
#include "paint.h"
#include "localserver.h" // waitUntil()
#include "measure.h"

#include "Unit1.h"
#include "cp1251.h"
#include "messagelist.h"
#include "session.h"

#include <QEvent>
#include <QScrollBar>
#include <QTabWidget>

namespace {

void settle(int ms)
{
    waitUntil([] { return false; }, ms);
}

} // namespace

ChatLines::ChatLines(int size, QByteArrayView head)
{
    const QByteArray text = platform::encode1251(u"Сбор у штаба в 18:30, берите рации и карты; ok? ");
    if (!head.isEmpty())
        m_line = QByteArray(13, ' ') + head.toByteArray();
    while (m_line.size() < size)
        m_line += text;
    m_line.truncate(size);
    // The first 13 bytes belong to the number, twelve digits and a space; without a head, chat
    // text has filled them and must be blanked.
    for (int i = 0; i < 13 && i < size; ++i)
        m_line[i] = ' ';
}

QByteArrayView ChatLines::operator()(qint64 n)
{
    // Digits go in from the right: 42 becomes 000000000042, and digits beyond the twelfth are
    // dropped. The line must hold at least 12 bytes. The returned view shares the buffer, so the
    // next call changes what it shows.
    for (int d = 11; d >= 0; --d, n /= 10)
        m_line[d] = char('0' + n % 10);
    return m_line;
}

double pageRepaintMs(MessageList *list, int samples)
{
    const int rows = qMax(1, list->viewport()->height() / MessageList::kItemHeight + 1);
    // Sample k starts at row k * rows. With 20 rows and 5 samples the last starts at row 80, and
    // the 120 lines required leave enough below it to bring that row to the top.
    if (list->count() < rows * (samples + 1))
        return -1;
    QList<double> times;
    for (int k = 0; k < samples; ++k) {
        list->scrollTo(list->lineModel()->index(k * rows), QAbstractItemView::PositionAtTop);
        PaintCounter counter(list->viewport());
        const qint64 start = nowNs();
        list->viewport()->repaint();
        const qint64 end = nowNs();
        if (counter.paints == 0)
            return -1;
        times.append(double(end - start) / 1e6);
        settle(20);
    }
    return median(times);
}

double scrollRepaintMs(MessageList *list, int samples)
{
    QList<double> times;
    for (int k = 0; k < samples; ++k) {
        list->scrollToTop();
        settle(50);
        PaintCounter counter(list->viewport());
        const qint64 start = nowNs();
        list->scrollTo(list->lineModel()->index(list->count() - 1), QAbstractItemView::PositionAtBottom);
        list->viewport()->repaint();
        const qint64 end = nowNs();
        const QScrollBar *bar = list->verticalScrollBar();
        // A maximum of 0 means that all lines fit, so nothing was scrolled and the time would not
        // stand for a jump.
        if (counter.paints == 0 || bar->maximum() <= 0 || bar->value() != bar->maximum())
            return -1;
        times.append(double(end - start) / 1e6);
    }
    return median(times);
}

PagePaintFigures measurePagePaint(TForm1 &form, int samples)
{
    PagePaintFigures out;
    struct Case {
        int page;
        int lineSize;
        double *ms;
    };
    const QByteArray nickname = platform::encode1251(u"Петя");
    form.session()->announceNickname(nickname); // not connected: it is only kept
    const QByteArray marked = platform::encode1251(u"Вася> ") + nickname + platform::encode1251(u", глянь https://example.org/doc?page=1 ");
    // The marked case runs last, so its early return leaves the other two figures filled in.
    for (const Case &c : {Case {0, 60, &out.shortMs}, Case {2, 2048, &out.longMs}, Case {1, 2048, &out.markedMs}}) {
        form.PageControl1->setCurrentIndex(c.page);
        MessageList *list = form.channels()[size_t(c.page)].list;
        ChatLines line(c.lineSize, c.ms == &out.markedMs ? QByteArrayView(marked) : QByteArrayView());
        const int rows = list->viewport()->height() / MessageList::kItemHeight + 1;
        // One screenful more than pageRepaintMs() demands.
        for (qint64 i = 0, n = qint64(rows) * (samples + 2); i < n; ++i)
            list->appendLine(line(i));
        settle(200); // the scroll range catches up, the page is painted once
        if (c.ms == &out.markedMs)
            for (int row = 0; row < list->count(); ++row)
                if (!list->lineModel()->isMention(row) || list->lineModel()->addresses(row).empty())
                    return out;
        *c.ms = pageRepaintMs(list, samples);
    }
    return out;
}
