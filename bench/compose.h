#pragma once
// The message field under long text: one key with a megabyte in it, and the memory left after
// pasting and sending ten megabytes, round after round.
#include <QtGlobal>

class Feeder;
class TForm1;

struct ComposeKeyFigures {
    double fieldMs = -1;    // median key in the window's message field holding the long text
    double bareMs = -1;     // the floor: the same keys in a bare line edit holding one chat line
    double bareLongMs = -1; // for comparison: a bare line edit holding the long text
};
// A key is a typed character or a Backspace at the end of the text, timed from its press through
// the repaint that shows it; each must change the text as typed and paint. The field and the
// line edit look the same: same size, same font, focused.
ComposeKeyFigures measureComposeKey(TForm1 &form, qsizetype textSize, int samples);

struct ComposeSendFigures {
    double leftMB = -1;   // what the process holds afterwards beyond the lines the list keeps
    double beforeMB = -1; // the floor: what it held before the rounds
    double grownMB = -1;  // all it grew by, lines included
    double linesMB = -1;  // what the list's store grew by
    double pasteMs = -1;  // the slowest round's paste
    double sendMs = -1;   // and its Enter until the server had every byte
};
// On a connected window: rounds of pasting text into the message field and sending it with Enter,
// each round's bytes checked at the server byte for byte, the field empty after it.
ComposeSendFigures measureComposeSend(Feeder &feeder, TForm1 &form, qsizetype textSize, int rounds);
