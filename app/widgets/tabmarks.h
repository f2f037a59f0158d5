#pragma once
// widgets/: a page that got lines while another page was in front shows its tab text in the
// highlight colour until it is brought to the front (as the reading marks it). The tab text
// itself never changes.
class PageReading;
class QTabWidget;

void markPagesWithNews(QTabWidget *tabs, PageReading *reading);
