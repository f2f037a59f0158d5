/*
 * Looks for the typed text in the list's lines. Keys caught in eventFilter() reach find(), which
 * starts m_run from the last match; finished() takes the row it reports, shows it in the list and
 * keeps it in m_lastMatch, the next starting point. Editing the query, closing the bar or putting
 * lines above the others cancels a run.
 */
#include "findbar.h"
#include "longtextedit.h"
#include "messagelist.h"
#include "searchrun.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>

FindBar::FindBar(MessageList *list, QWidget *page, const QRect &place, int fieldWidth)
    : QWidget(page), m_list(list), m_query(new LongTextEdit(this)), m_status(new QLabel(this)), m_run(new SearchRun(this))
{
    setObjectName(QStringLiteral("FindBar"));
    setAccessibleName(QStringLiteral("Поиск"));
    setGeometry(place);
    m_query->setObjectName(QStringLiteral("FindQuery"));
    m_query->setPlaceholderText(QStringLiteral("Найти"));
    m_query->setAccessibleName(QStringLiteral("Найти"));
    m_query->setGeometry(0, 0, fieldWidth, place.height());
    m_query->installEventFilter(this);
    m_status->setObjectName(QStringLiteral("FindStatus"));
    m_status->setTextFormat(Qt::PlainText);
    m_status->setGeometry(fieldWidth + 8, 0, place.width() - fieldWidth - 8, place.height());
    connect(m_query, &LongTextEdit::textChanged, this, &FindBar::queryEdited);
    connect(m_run, &SearchRun::finished, this, &FindBar::finished);
    // Lines of an earlier run put above all others move every row down: the last match moves
    // with its line, and a find under way, counting rows as they were, is dropped.
    connect(m_list->lineModel(), &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex &, int first, int last) {
        // Rows 0 to last that are the whole list went into an empty one, so no older row has
        // moved.
        if (first != 0 || m_list->lineModel()->rowCount() == last + 1)
            return; // appended, as always
        // Three rows put at 0 to 2 take a match from row 10 to 13.
        if (m_lastMatch >= 0)
            m_lastMatch += last + 1;
        if (m_run->running()) {
            m_run->cancel();
            m_status->clear();
        }
    });
    hide();
}

void FindBar::open()
{
    QWidget *focus = QApplication::focusWidget();
    // Opening a bar that already shows keeps the widget noted the first time.
    if (!isVisible() && focus && !isAncestorOf(focus))
        m_focusBefore = focus;
    show();
    raise();
    m_query->setFocus(Qt::ShortcutFocusReason);
    m_query->selectAll();
}

void FindBar::close()
{
    m_run->cancel();
    m_status->clear();
    // Asked before hide(), which takes the focus away from the query field.
    const bool hadFocus = isAncestorOf(QApplication::focusWidget());
    hide();
    // The pointer turns null if the noted widget is gone, and the list takes the focus.
    if (hadFocus)
        (m_focusBefore ? m_focusBefore.data() : static_cast<QWidget *>(m_list))->setFocus(Qt::OtherFocusReason);
}

QString FindBar::status() const { return m_status->text(); }
bool FindBar::searching() const { return m_run->running(); }

void FindBar::findOlder() { find(true); }
void FindBar::findNewer() { find(false); }

void FindBar::find(bool older)
{
    const QString text = m_query->text();
    if (text != m_lastQuery) {
        m_lastQuery = text;
        m_lastMatch = -1;
    }
    const LineStore &store = m_list->lineModel()->store();
    // With no usable match the search starts past the last row: in 100 lines a match at 40 gives
    // 40, one at 120 gives 100.
    const qsizetype anchor = m_lastMatch >= 0 && m_lastMatch < store.size() ? m_lastMatch : store.size();
    m_status->setText(QStringLiteral("Поиск…"));
    m_run->start(store, historysearch::Query(text), anchor,
                 older ? historysearch::Direction::Older : historysearch::Direction::Newer);
}

void FindBar::queryEdited()
{
    // Typing drops a search under way: the next Enter looks for what is typed now.
    m_run->cancel();
    m_status->clear();
}

void FindBar::finished(qsizetype row)
{
    // A miss keeps m_lastMatch, so the next search starts from the same match again.
    if (row < 0) {
        m_status->setText(notFoundText());
    } else {
        m_status->clear();
        m_lastMatch = row;
        m_list->showFound(int(row));
    }
    emit searchFinished(int(row));
}

bool FindBar::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_query && event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        const bool shift = key->modifiers() & Qt::ShiftModifier;
        switch (key->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_F3:
            find(!shift);
            // Taking the key here keeps it from the field, which would pass Enter and Esc on to
            // the window.
            return true;
        case Qt::Key_Escape:
            close();
            return true;
        default: break;
        }
    }
    return QWidget::eventFilter(watched, event);
}
