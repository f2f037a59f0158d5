#pragma once
// "↓ N новых" at a list's lower edge: how many lines came below what has been seen. A click
// takes the list to its newest line. It never takes the keyboard focus, and a screen reader
// reads it as its text.
#include <QAbstractButton>

class NewLinesCue : public QAbstractButton {
    Q_OBJECT
public:
    explicit NewLinesCue(QWidget *parent);

    static QString textFor(int lines);
    void setCount(int lines);
    int count() const { return m_count; }

    // At the lower right of the area given (the list's rows), clear of its edges.
    void placeIn(const QRect &area);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int m_count = 0;
};
