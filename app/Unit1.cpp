#include "Unit1.h"
#include "tabmarks.h"
#include "pagecolumns.h"
#include "composefield.h"
#include "firstframe.h"
#include "messagelist.h"
#include "programicon.h"
#include "rawlabel.h"

#include "dialogowner.h"
#include "errorreport.h"
#include "handlerguard.h"
#include "reconnector.h"
#include "session.h"

#include <QFontDatabase>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QProxyStyle>
#include <QStyleOptionButton>
#include <limits>
#include <QToolButton>
#include <QVBoxLayout>

QString BaseCaption;
const ConnectedFlagRead ConnectedFlag;
const NicknameRead Nickname;

namespace {
const chat::Session *g_readSession = nullptr;
} // namespace

ConnectedFlagRead::operator quint8() const { return g_readSession && g_readSession->active() ? 1 : 0; }
NicknameRead::operator QByteArray() const { return g_readSession ? g_readSession->nickname() : QByteArray(); }

namespace {
// The captions are made once for each base, not for each block that starts the alert again.
const QString &captionWith(QString &made, QString &madeFor, const QString &suffix)
{
    if (made.isNull() || madeFor != BaseCaption) {
        madeFor = BaseCaption;
        made = BaseCaption + suffix;
    }
    return made;
}
} // namespace

QString idleCaption() { return BaseCaption; }
QString connectedCaption()
{
    static QString made, madeFor;
    return captionWith(made, madeFor, QStringLiteral(" подключено"));
}
QString alertCaption()
{
    static QString made, madeFor;
    return captionWith(made, madeFor, QStringLiteral(" подключено СООБЩЕНИЕ"));
}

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

// Buttons that show the focus however it came: the style shows it only after a key moved the
// focus, so a button focused by a click, or on its own after a dialog, looked like any other and
// took the next space typed for a press.
class FocusShownStyle : public QProxyStyle {
public:
    void drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                     const QWidget *widget) const override
    {
        const auto *button = qstyleoption_cast<const QStyleOptionButton *>(option);
        if (element == CE_PushButton && button && (button->state & State_HasFocus)) {
            QStyleOptionButton shown = *button;
            shown.state |= State_KeyboardFocusChange;
            QProxyStyle::drawControl(element, &shown, painter, widget);
            return;
        }
        QProxyStyle::drawControl(element, option, painter, widget);
    }
};

} // namespace

QFont TForm1::designedFont()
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
    // Characters one after another at their own advances, as the system's text output puts them:
    // no kerning or ligatures to work out (a script that needs shaping still gets it), so a line
    // is as wide as the sum the width tables cutting long lines add up, and a screenful of text
    // laid out again each frame costs a third of the time.
    font.setStyleStrategy(QFont::PreferNoShaping);
    return font;
}

TForm1::TForm1(QWidget *parent) : QWidget(parent)
{
    platform::useErrorReport();
    platform::setDialogOwner(this);
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Client"));
    setWindowIcon(programIconSmallSizes());
    afterFirstFrame(this, [this] { setWindowIcon(programIcon()); });
    setFont(designedFont());
    setBackgroundRole(QPalette::Button);
    buildControls();
    bindHandlers();
    bindReadingKeys();
    nameForScreenReaders();
    move(kWindowPos);
    resize(kClientSize);
    FormCreate();
    wireDesktop();
    bindSettings();
}

TForm1::~TForm1()
{
    platform::guarded([this] { rememberPlace(); });
    platform::guarded([this] { FormDestroy(); });
    if (g_readSession == m_session)
        g_readSession = nullptr;
}

void TForm1::FormCreate()
{
    BaseCaption = QStringLiteral("Client");
}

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
    // The raw label lies beneath the controls it can grow under, and they hide what they cover of it,
    // tab strip and page frame included: a long block reads only where no control is, and showing a
    // new one repaints only that part of the window.
    for (QWidget *control : {static_cast<QWidget *>(PageControl1), static_cast<QWidget *>(Edit2),
                             static_cast<QWidget *>(Button2)}) {
        control->setBackgroundRole(QPalette::Button);
        control->setAutoFillBackground(true);
    }

    for (const chat::Channel &c : chat::kChannels) {
        auto *page = new QWidget;
        ChannelPage &p = m_channels[size_t(c.index)];
        // The window holds each page's lines (made after the pages, so they go after their lists).
        auto *lines = new LineModel(this);
        p = {c.index, page, lines, place(new MessageList(lines, page), 16, 8, 265, 225),
             makeLabel(page, QStringLiteral("Текст сообщения"), 16, 264, 90, 13),
             place(new ComposeField(page), 16, 288, 177, 21), makeButton(page, QStringLiteral("Отправить"), 208, 288, 75, 25)};
        const PageColumns &names = kPageColumns[size_t(c.index)];
        page->setObjectName(QLatin1String(names.pageName));
        p.list->setObjectName(QLatin1String(names.listName));
        p.prompt->setObjectName(QLatin1String(names.promptName));
        p.compose->setObjectName(QLatin1String(names.composeName));
        p.send->setObjectName(QLatin1String(names.sendName));
        PageControl1->addTab(page, QString::fromUtf16(c.caption));
    }
    const auto &[page1, page2, page3] = m_channels;
    TabSheet1 = page1.page, TabSheet2 = page2.page, TabSheet3 = page3.page;
    ListBox1 = page1.list, ListBox2 = page2.list, ListBox3 = page3.list;
    Label1 = page1.prompt, Label2 = page2.prompt, Label3 = page3.prompt;
    Edit3 = page1.compose, Edit4 = page2.compose, Edit5 = page3.compose;
    Button1 = page1.send, Button3 = page2.send, Button5 = page3.send;
    PageControl1->setCurrentIndex(kFirstShownChannel);
    auto *tabStyle = new TabCaptionStyle;
    tabStyle->setParent(PageControl1);
    PageControl1->tabBar()->setStyle(tabStyle);
    auto *focusStyle = new FocusShownStyle;
    focusStyle->setParent(this);
    for (QPushButton *button : {Button2, Button1, Button3, Button5})
        button->setStyle(focusStyle);
    for (QLineEdit *edit : {Edit1, Edit2})
        edit->setMaxLength(std::numeric_limits<int>::max()); // no length limit on any field (a message field has none)
    // The strip's scroll arrows are for the mouse; keyboard focus stays on the strip.
    for (QWidget *arrow : PageControl1->tabBar()->findChildren<QToolButton *>())
        arrow->setFocusPolicy(Qt::NoFocus);

    const std::pair<QWidget *, const char *> names[] = {{Label4, "Label4"}, {Label5, "Label5"}, {Label6, "Label6"},
        {PageControl1, "PageControl1"}, {Edit1, "Edit1"}, {Edit2, "Edit2"}, {Button2, "Button2"}};
    for (const auto &[widget, name] : names)
        widget->setObjectName(QLatin1String(name));

    // Tab order: the tab strip, then the page in front (on the first page the button comes
    // before the field), then the server fields and the connect button.
    QWidget *previous = PageControl1->tabBar();
    auto follow = [&](QWidget *next) {
        setTabOrder(previous, next);
        previous = next;
    };
    for (const ChannelPage &p : m_channels) {
        const bool sendFirst = kPageColumns[size_t(p.index)].sendBeforeCompose;
        follow(p.list);
        follow(sendFirst ? static_cast<QWidget *>(p.send) : p.compose);
        follow(sendFirst ? static_cast<QWidget *>(p.compose) : p.send);
    }
    for (QWidget *w : {static_cast<QWidget *>(Edit1), static_cast<QWidget *>(Edit2), static_cast<QWidget *>(Button2)})
        follow(w);
    PageControl1->tabBar()->setFocus();

    m_session = new chat::Session(this);
    g_readSession = m_session;
    Timer1 = new QTimer(this);
    Timer2 = new QTimer(this);
    for (QTimer *t : {Timer1, Timer2}) {
        t->setInterval(1000);
        t->setTimerType(Qt::PreciseTimer);
    }
}

void TForm1::bindHandlers()
{
    connect(Button2, &QPushButton::clicked, this, [this] { platform::guarded([this] { Button2Click(); }); });
    // The pages' handlers are the ones the channel table's columns give them.
    for (const chat::Channel &c : chat::kChannels) {
        const auto handler = kPageColumns[size_t(c.index)].sendHandler;
        connect(m_channels[size_t(c.index)].send, &QPushButton::clicked, this, [this, handler] {
            platform::guarded([&] { (this->*handler)(); });
        });
        m_channels[size_t(c.index)].compose->installEventFilter(this);
    }
    m_client->installEventFilter(this);

    connect(Timer1, &QTimer::timeout, this, [this] { platform::guarded([this] { Timer1Timer(); }); });
    connect(Timer2, &QTimer::timeout, this, [this] { platform::guarded([this] { Timer2Timer(); }); });

    connect(m_session, &chat::Session::connected, this, [this] { platform::guarded([this] { ClientSocket1Connect(); }); });
    connect(m_session, &chat::Session::disconnected, this, [this] { platform::guarded([this] { ClientSocket1Disconnect(); }); });
    connect(m_session, &chat::Session::blockReceived, this, [this](const platform::SharedBytes &block, int channelIndex) {
        platform::guarded([&] { ClientSocket1Read(block, channelIndex); });
    });
    connect(m_session, &chat::Session::errorOccurred, this, [this](const QString &message) {
        if (m_reconnector && m_reconnector->ownsError())
            return; // a failed retry: the next retry is the answer
        if (m_session->errorEndedConnection())
            reportEnding(message);
        else
            platform::deliverError(message);
    });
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
        } else if (e->type() == QEvent::ContextMenu) {
            auto *ce = static_cast<QContextMenuEvent *>(e);
            if (!m_client->childAt(ce->pos())) {
                backgroundMenu()->popup(ce->globalPos());
                return true;
            }
        }
        return false;
    }
    if (e->type() == QEvent::KeyPress) {
        for (const chat::Channel &c : chat::kChannels) {
            if (watched == m_channels[size_t(c.index)].compose) {
                const int key = static_cast<QKeyEvent *>(e)->key();
                platform::guarded([&] { (this->*kPageColumns[size_t(c.index)].composeKeyHandler)(key); });
                break; // the key itself goes on to the field unchanged
            }
        }
    }
    return QWidget::eventFilter(watched, e);
}
