#pragma once
// Key latency: from a key press in a compose field to its bytes read by the server. The key is
// pressed on a thread of its own, as a user would, and handed to the main thread's event loop
// like any input event: the time includes waiting for a busy window to get to it.
#include "feeder.h"

#include <QByteArray>
#include <functional>

class QWidget;

struct KeyLatency {
    double medianMs = -1;
    double p90Ms = -1;
    int samples = 0; // negative: a key's bytes never reached the server
};

// The field's Enter sends its text on the feeder's current connection. With a flood chunk, the
// server floods that connection with it all the while (until the samples are taken), and
// drained() tells when the reader has taken the rest.
KeyLatency keyLatency(Feeder &feeder, QWidget *field, int samples, const QByteArray &floodChunk = {},
                      const std::function<bool()> &drained = {});

struct BareKeyLatency {
    KeyLatency idle, flood;
};
// A bare line edit in a window of its own, and a Qt socket that sends its text on Enter and reads
// (and drops) what the server sends: the floor.
BareKeyLatency bareKeyLatency(Feeder &feeder, int idleSamples, int floodSamples, const QByteArray &floodChunk);
