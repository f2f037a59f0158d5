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

qint64 residentBytes()
{
    malloc_trim(0);
    long pages = 0, resident = 0;
    if (FILE *f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return qint64(resident) * sysconf(_SC_PAGESIZE);
}

void printFigure(const char *name, double value, double floor, const char *unit, int decimals)
{
    std::printf("%s: %.*f %s | floor %.*f %s | ratio %.2f\n", name, decimals, value, unit, decimals, floor, unit,
                floor > 0 ? value / floor : 0.0);
    std::fflush(stdout);
}

Probe::Probe(int intervalMs) : m_intervalNs(qint64(intervalMs) * 1000000)
{
    m_timer.setInterval(intervalMs);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        const qint64 now = nowNs();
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

DialogAnswerer::DialogAnswerer()
{
    m_timer.setInterval(20);
    connect(&m_timer, &QTimer::timeout, this, &DialogAnswerer::poll);
    m_timer.start();
}

void DialogAnswerer::poll()
{
    QWidget *modal = QApplication::activeModalWidget();
    if (!modal || !modal->isVisible())
        return;
    if (auto *box = qobject_cast<QMessageBox *>(modal)) {
        errors << box->text();
        std::fprintf(stderr, "error box: %s\n", qPrintable(box->text()));
        box->button(QMessageBox::Ok)->click();
    } else if (modal->objectName() == QLatin1String("InputQuery")) {
        if (auto *edit = modal->findChild<QLineEdit *>()) {
            edit->setText(QStringLiteral("bench"));
            static_cast<QDialog *>(modal)->accept();
        }
    }
}
