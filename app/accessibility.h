#pragma once
class TForm1;

// Names for screen readers: a field or list is named after the label or page it belongs to, so
// the address field can be told from the port field and each list from the others. Buttons,
// labels and tabs are already named by their visible text.
void nameForScreenReaders(TForm1 &form);

// What a screen reader finds in a message list: a list whose items are its lines, each read whole
// (as copying gives it, however little of it shows), with when it arrived, selectable as in the
// list itself. Each list calls it; the first call installs it.
void describeListsToScreenReaders();
