#include "Unit1.h"
#include "accessibility.h"
#include "messagelist.h"
#include "rawlabel.h"
#include "tabmarks.h"

#include "clientsocket.h"
#include "errorreport.h"
#include "handlerguard.h"

#include <QFontDatabase>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QProxyStyle>
#include <limits>
#include <QToolButton>
#include <QVBoxLayout>

QString BaseCaption;
quint8 ConnectedFlag = 0;
QByteArray Nickname;

QString idleCaption() { return BaseCaption; }
QString connectedCaption() { return BaseCaption + QStringLiteral(" подключено"); }
QString alertCaption() { return BaseCaption + QStringLiteral(" подключено СООБЩЕНИЕ"); }

namespace {

// Client area of the designed window; the controls need 329 x 433 of it.
constexpr QSize kClientSize(366, 516);
constexpr QPoint kWindowPos(251, 165);

template <class W>
W *place(W *w, int left, int top, int width, int height)
{
    w->setGeometry(left, top, width, height);
    return w;
}

QLabel *makeLabel(QWidget *parent, const QString &text, int left, int top, int width, int height)
{
    auto *label = place(new QLabel(text, parent), left, top, width, height);
    label->setTextFormat(Qt::PlainText);
    return label;
}

QPushButton *makeButton(QWidget *parent, const QString &text, int left, int top, int width, int height)
{
    auto *button = place(new QPushButton(text, parent), left, top, width, height);
    button->setAutoDefault(false);
    return button;
}

QFont designedFont()
{
    // The designed face, else the nearest in metrics, so the designed label widths still fit.
    const char *const faces[] = {"MS Sans Serif", "Microsoft Sans Serif", "Tahoma", "Arial", "Liberation Sans"};
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    for (const char *face : faces) {
        if (QFontDatabase::hasFamily(QString::fromLatin1(face))) {
            font = QFont(QString::fromLatin1(face));
            break;
        }
    }
    font.setPixelSize(11); // 8 points at 96 pixels per inch
    return font;
}

// Tabs as narrow as the system tab control draws them, so the three captions fit the strip.
class CompactTabStyle : public QProxyStyle {
public:
    int pixelMetric(PixelMetric metric, const QStyleOption *option, const QWidget *widget) const override
    {
        if (metric == PM_TabBarTabHSpace)
            return 12;
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
};

} // namespace

TForm1::TForm1(QWidget *parent) : QWidget(parent)
{
    platform::useErrorReport();
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Client"));
    setFont(designedFont());
    setBackgroundRole(QPalette::Button);
    buildControls();
    bindHandlers();
    markPagesWithNews(PageControl1);
    nameForScreenReaders(*this);
    move(kWindowPos);
    resize(kClientSize);
    FormCreate();
}

TForm1::~TForm1()
{
    platform::guarded([this] { FormDestroy(); });
}

void TForm1::FormCreate() { BaseCaption = QStringLiteral("Client"); }

void TForm1::buildControls()
{
    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setFocusPolicy(Qt::NoFocus);
    m_scroll->setWidgetResizable(true);
    m_scroll->setBackgroundRole(QPalette::Button);
    m_client = new QWidget;
    m_client->setObjectName(QStringLiteral("ClientArea"));
    m_client->setMinimumSize(329, 433);
    m_client->setBackgroundRole(QPalette::Button);
    m_client->setAutoFillBackground(true);
    m_scroll->setWidget(m_client);
    auto *frame = new QVBoxLayout(this); // holds only the scroll area; the controls sit at fixed pixels
    frame->setContentsMargins(0, 0, 0, 0);
    frame->addWidget(m_scroll);
    QWidget *w = m_client;

    Label4 = makeLabel(w, QStringLiteral("Адрес сервера"), 24, 16, 76, 13);
    Label5 = makeLabel(w, QStringLiteral("Порт"), 160, 24, 25, 13);
    Label6 = new RawLabel(w);
    Label6->move(152, 8);
    Label6->setRawText(QStringLiteral("Label6"));

    PageControl1 = place(new QTabWidget(w), 24, 72, 305, 361);
    Edit1 = place(new QLineEdit(QStringLiteral("127.0.0.1"), w), 24, 40, 121, 21);
    Edit2 = place(new QLineEdit(QStringLiteral("777"), w), 160, 40, 65, 21);
    Button2 = makeButton(w, QStringLiteral("Подключиться"), 240, 40, 89, 25);

    struct PageDesign { const char16_t *caption; QWidget **page; MessageList **list; QLabel **prompt; QLineEdit **compose; QPushButton **send; };
    const PageDesign pages[] = {
        {u"Основной чат", &TabSheet1, &ListBox1, &Label1, &Edit3, &Button1},
        {u"Штабные задания", &TabSheet2, &ListBox2, &Label2, &Edit4, &Button3},
        {u"Сквозные заданья", &TabSheet3, &ListBox3, &Label3, &Edit5, &Button5},
    };
    for (int i = 0; i < 3; ++i) {
        const PageDesign &d = pages[i];
        auto *page = new QWidget;
        *d.page = page;
        *d.list = place(new MessageList(page), 16, 8, 265, 225);
        *d.prompt = makeLabel(page, QStringLiteral("Текст сообщения"), 16, 264, 90, 13);
        *d.compose = place(new QLineEdit(page), 16, 288, 177, 21);
        *d.send = makeButton(page, QStringLiteral("Отправить"), 208, 288, 75, 25);
        PageControl1->addTab(page, QString::fromUtf16(d.caption));
        m_channels[size_t(i)] = {i, page, *d.list, *d.compose, *d.send};
    }
    PageControl1->setCurrentIndex(1);
    auto *tabStyle = new CompactTabStyle;
    tabStyle->setParent(PageControl1);
    PageControl1->tabBar()->setStyle(tabStyle);
    for (QLineEdit *edit : {Edit1, Edit2, Edit3, Edit4, Edit5})
        edit->setMaxLength(std::numeric_limits<int>::max()); // no length limit on any field
    // The strip's scroll arrows are for the mouse; keyboard focus stays on the strip.
    for (QWidget *arrow : PageControl1->tabBar()->findChildren<QToolButton *>())
        arrow->setFocusPolicy(Qt::NoFocus);

    const QString names[] = {"Label1", "Label2", "Label3", "Label4", "Label5", "Label6", "PageControl1",
                             "TabSheet1", "TabSheet2", "TabSheet3", "ListBox1", "ListBox2", "ListBox3",
                             "Edit1", "Edit2", "Edit3", "Edit4", "Edit5", "Button1", "Button2", "Button3", "Button5"};
    QWidget *const widgets[] = {Label1, Label2, Label3, Label4, Label5, Label6, PageControl1,
                                TabSheet1, TabSheet2, TabSheet3, ListBox1, ListBox2, ListBox3,
                                Edit1, Edit2, Edit3, Edit4, Edit5, Button1, Button2, Button3, Button5};
    for (size_t i = 0; i < std::size(widgets); ++i)
        widgets[i]->setObjectName(names[i]);

    // Tab order: the tab strip, then the page in front (on the first page the button comes
    // before the field), then the server fields and the connect button.
    QWidget *const order[] = {PageControl1->tabBar(), ListBox1, Button1, Edit3, ListBox2, Edit4, Button3,
                              ListBox3, Edit5, Button5, Edit1, Edit2, Button2};
    for (size_t i = 0; i + 1 < std::size(order); ++i)
        setTabOrder(order[i], order[i + 1]);
    PageControl1->tabBar()->setFocus();

    ClientSocket1 = new platform::ClientSocket(this);
    ClientSocket1->setObjectName(QStringLiteral("ClientSocket1"));
    Timer1 = new QTimer(this);
    Timer2 = new QTimer(this);
    for (QTimer *t : {Timer1, Timer2}) {
        t->setInterval(1000);
        t->setTimerType(Qt::PreciseTimer);
    }
}

void TForm1::bindHandlers()
{
    auto onClick = [this](QPushButton *button, void (TForm1::*handler)()) {
        connect(button, &QPushButton::clicked, this, [this, handler] { platform::guarded([&] { (this->*handler)(); }); });
    };
    onClick(Button1, &TForm1::Button1Click);
    onClick(Button2, &TForm1::Button2Click);
    onClick(Button3, &TForm1::Button3Click);
    onClick(Button5, &TForm1::Button5Click);
    for (const ChannelPage &c : m_channels)
        c.compose->installEventFilter(this);
    m_client->installEventFilter(this);

    connect(Timer1, &QTimer::timeout, this, [this] { platform::guarded([this] { Timer1Timer(); }); });
    connect(Timer2, &QTimer::timeout, this, [this] { platform::guarded([this] { Timer2Timer(); }); });

    // The socket guards its own events.
    ClientSocket1->OnConnect = [this](platform::ClientSocket &s) { ClientSocket1Connect(s); };
    ClientSocket1->OnDisconnect = [this](platform::ClientSocket &s) { ClientSocket1Disconnect(s); };
    ClientSocket1->OnRead = [this](platform::ClientSocket &s) { ClientSocket1Read(s); };
}

bool TForm1::event(QEvent *e)
{
    if (e->type() == QEvent::WindowActivate && !m_firstFocusSeen) {
        m_firstFocusSeen = true;
        platform::guarded([this] { FormActivate(); });
    }
    return QWidget::event(e);
}

bool TForm1::eventFilter(QObject *watched, QEvent *e)
{
    if (watched == m_client) {
        // A click counts only when pressed and released on the bare background.
        if (e->type() == QEvent::MouseButtonPress || e->type() == QEvent::MouseButtonRelease) {
            auto *me = static_cast<QMouseEvent *>(e);
            const QPoint pos = me->position().toPoint();
            const bool bare = m_client->rect().contains(pos) && !m_client->childAt(pos);
            if (me->button() == Qt::LeftButton) {
                if (e->type() == QEvent::MouseButtonPress) {
                    m_pressOnBackground = bare;
                } else {
                    const bool click = m_pressOnBackground && bare;
                    m_pressOnBackground = false;
                    if (click)
                        platform::guarded([this] { FormClick(); });
                }
            }
        }
        return false;
    }
    if (e->type() == QEvent::KeyPress) {
        for (const ChannelPage &c : m_channels) {
            if (watched == c.compose) {
                const int key = static_cast<QKeyEvent *>(e)->key();
                void (TForm1::*handlers[])(int) = {&TForm1::Edit3KeyDown, &TForm1::Edit4KeyDown, &TForm1::Edit5KeyDown};
                platform::guarded([&] { (this->*handlers[c.index])(key); });
                break; // the key itself goes on to the field unchanged
            }
        }
    }
    return QWidget::eventFilter(watched, e);
}
