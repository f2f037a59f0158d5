#pragma once
class QTabWidget;

// A page whose message list gets lines while another page is in front shows its tab text in the
// highlight colour until it is brought to the front. The tab text itself never changes.
void markPagesWithNews(QTabWidget *tabs);
