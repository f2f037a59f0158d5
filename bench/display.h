#pragma once
// Where the benchmark's windows are shown: a real X server when there is one. With DISPLAY unset
// and Xvfb installed, the benchmark starts its own; offscreen only when neither is there.
#include <QSize>
#include <QString>

class QWidget;

class BenchDisplay {
public:
    // Before QApplication: Qt reads the platform when the application is made. Child processes
    // (the start-up runs) inherit the same display.
    BenchDisplay();
    ~BenchDisplay(); // ends the X server it started
    BenchDisplay(const BenchDisplay &) = delete;
    BenchDisplay &operator=(const BenchDisplay &) = delete;

    // One line for the output: which platform, and why.
    QString description() const { return m_description; }
    bool realX() const { return m_realX; }

private:
    qint64 m_server = -1; // the Xvfb process this benchmark started
    bool m_realX = false;
    QString m_description;
};

// Waits until the window is mapped and checks that it kept its designed size; false with a
// message on standard error otherwise.
bool mappedAtSize(QWidget &window, QSize designed);
