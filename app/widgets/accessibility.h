#pragma once
// widgets/: what a screen reader finds in our widgets (the window names its own controls).

// What a screen reader finds in a message list: a list whose items are its lines, each read whole
// (as copying gives it, however little of it shows), with when it arrived, selectable as in the
// list itself. Each list calls it; the first call installs it.
void describeListsToScreenReaders();

// What a screen reader finds in a long-text edit: an editable text with its caret and selection,
// read and changed whole however little of it shows. Each edit calls it; the first call installs it.
void describeEditsToScreenReaders();
