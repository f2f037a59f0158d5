/*
 * Reads the monotonic clock, takes medians and measures how far a repeating timer falls behind. A
 * Probe remembers when it last ticked; each tick, and stop() at the end, compares the gap since
 * then with the interval and keeps the largest excess.
 */
#include "measure.h"

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <malloc.h>
#include <unistd.h>

qint64 nowNs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

double median(QList<double> values)
{
    if (values.isEmpty())
        return 0;
    std::sort(values.begin(), values.end());
    const qsizetype n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

Probe::Probe(int intervalMs) : m_intervalNs(qint64(intervalMs) * 1000000)
{
    m_timer.setInterval(intervalMs);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        const qint64 now = nowNs();
        // With a 10 ms interval, a 35 ms gap counts as 25 ms late; an early tick gives a negative
        // value, which cannot lower the maximum.
        m_worstNs = std::max(m_worstNs, now - m_lastNs - m_intervalNs);
        m_lastNs = now;
        if (onTick)
            onTick();
    });
}

void Probe::start()
{
    m_worstNs = 0;
    m_lastNs = nowNs();
    m_timer.start();
}

void Probe::stop()
{
    // The time since the last tick counts as well.
    m_worstNs = std::max(m_worstNs, nowNs() - m_lastNs - m_intervalNs);
    m_timer.stop();
}
