#pragma once
// Clocks, memory and the event-loop probe the figures are made of.
#include <QList>
#include <QObject>
#include <QString>
#include <QEvent>
#include <QTimer>
#include <QWidget>

qint64 nowNs(); // CLOCK_MONOTONIC, the same clock in every process and thread
double median(QList<double> values);
#include "memory.h" // residentBytes()

#include "figureline.h"

// A timer that should tick every interval; the worst lateness of a tick is the longest time the
// event loop was kept from answering.
class Probe : public QObject {
public:
    explicit Probe(int intervalMs);
    void start();
    void stop();
    double worstLateMs() const { return double(m_worstNs) / 1e6; }
    qint64 lastTickNs() const { return m_lastNs; }
    std::function<void()> onTick;

private:
    QTimer m_timer;
    qint64 m_intervalNs;
    qint64 m_lastNs = 0;
    qint64 m_worstNs = 0;
};

// Counts the paint events a widget gets.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget *w) : m_widget(w) { w->installEventFilter(this); }
    ~PaintCounter() override { m_widget->removeEventFilter(this); }
    int paints = 0;

protected:
    bool eventFilter(QObject *, QEvent *e) override
    {
        if (e->type() == QEvent::Paint)
            ++paints;
        return false;
    }

private:
    QWidget *m_widget;
};
