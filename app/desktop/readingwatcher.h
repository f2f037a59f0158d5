#pragma once
// desktop/: the one watcher of which page the user is reading: it tells the window's activation
// and the page in front to the PageReading that everything else reads.
class PageReading;
class QTabWidget;
class QWidget;

// Watches for as long as the window lives.
void watchReading(QWidget *window, QTabWidget *pages, PageReading *reading);
