#pragma once
// The find bar of a channel page: a query field and a status, drawn where the window places it
// (over free space, over no designed control). Enter or F3 finds the next older line that
// holds the query, Shift with either the next newer one; the match is selected in the page's
// list and scrolled into view. Esc closes the bar and gives the focus back. The query field is a
// long-text edit, so a pasted megabyte costs a key no more than a word does.
#include <QPointer>
#include <QWidget>

class QLabel;
class LongTextEdit;
class MessageList;
class SearchRun;

class FindBar : public QWidget {
    Q_OBJECT
public:
    // At `place` on the page, its query field `fieldWidth` wide and the status in the rest.
    FindBar(MessageList *list, QWidget *page, const QRect &place, int fieldWidth);

    void open();
    void close();
    // The next match from the last one (or from the newest or oldest end).
    void findOlder();
    void findNewer();

    LongTextEdit *queryField() const { return m_query; }
    QString status() const;
    bool searching() const;

    static QString notFoundText() { return QStringLiteral("Не найдено"); }

signals:
    void searchFinished(int row); // -1: not found

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void find(bool older);
    void queryEdited();
    void finished(qsizetype row);

    MessageList *m_list;
    LongTextEdit *m_query;
    QLabel *m_status;
    SearchRun *m_run;
    QPointer<QWidget> m_focusBefore;
    QString m_lastQuery;
    qsizetype m_lastMatch = -1;
};
