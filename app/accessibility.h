#pragma once
class TForm1;

// Names for screen readers: a field or list is named after the label or page it belongs to, so
// the address field can be told from the port field and each list from the others. Buttons,
// labels and tabs are already named by their visible text.
void nameForScreenReaders(TForm1 &form);
