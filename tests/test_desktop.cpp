// The window among the desktop's services: asking for attention, tooltips and copying from the
// lists, marks on tabs with news, names for screen readers, and a scaled screen.
#include "Unit1.h"
#include "attention.h"
#include "cp1251.h"
#include "captionlog.h"
#include "messagelist.h"
#include "protocol.h"
#include "rawlabel.h"
#include "tabmarks.h"
#include "listtooltip.h"
#include "privatedesktop.h"
#include "windowfixture.h"
#include "activation.h"
#include "newlinescue.h"
#include "pixels.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QHelpEvent>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QScopeGuard>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QStyleFactory>
#include <QTabBar>
#include <QTabWidget>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QTimer>
#include <QToolTip>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#ifdef TAGCHAT_X11_PROBE
#include <xcb/xcb.h>
#endif

namespace {

// Counts the requests for attention while it lives, instead of passing them to the desktop.
struct AttentionCounter {
    AttentionCounter()
    {
        previous = attention::setRequest([this](QWidget *w) { windows.append(w); });
    }
    ~AttentionCounter() { attention::setRequest(previous); }
    QList<QWidget *> windows;
    attention::Request previous;
};

// Sends each block and waits until the window has filed it, so each is one read.
bool deliver(LocalServer &server, MessageList *list, const QByteArray &block)
{
    const int before = list->count();
    server.send(block);
    return waitUntil([&] { return list->count() == before + 1; });
}

// The colour most of a tab is drawn in.
QColor tabBackground(QTabBar *bar, int tab) { return commonestColour(bar->grab(bar->tabRect(tab)).toImage()); }

// How many of a tab's pixels are drawn in about that colour (text is smoothed).
int pixelsNear(QTabBar *bar, int tab, const QColor &colour)
{
    const QImage shot = bar->grab(bar->tabRect(tab)).toImage();
    int n = 0;
    for (int y = 0; y < shot.height(); ++y) {
        for (int x = 0; x < shot.width(); ++x) {
            const QColor c(shot.pixel(x, y));
            n += qAbs(c.red() - colour.red()) + qAbs(c.green() - colour.green()) + qAbs(c.blue() - colour.blue()) < 60;
        }
    }
    return n;
}

void clickRow(MessageList *list, int row, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    const QRect r = list->visualRect(list->model()->index(row, 0));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, modifiers, r.center());
}

QAccessibleInterface *accessible(QObject *o) { return QAccessible::queryAccessibleInterface(o); }
QString accessibleName(QObject *o) { return accessible(o)->text(QAccessible::Name); }

// What the window looks like at the scale factor it runs with, for the parent test to compare.
int scaleProbe(int argc, char *argv[])
{
    QApplication app(argc, argv);
    TForm1 form;
    form.show();
    if (!QTest::qWaitForWindowExposed(&form))
        return 3;
    QJsonObject out;
    out["dpr"] = form.devicePixelRatioF();
    out["size"] = QJsonArray{form.width(), form.height()};
    const QPixmap shot = form.grab();
    out["grab"] = QJsonArray{shot.width(), shot.height()};
    const auto *scroll = form.findChild<QScrollArea *>();
    out["scrolls"] = scroll->horizontalScrollBar()->isVisible() || scroll->verticalScrollBar()->isVisible();
    QJsonObject controls;
    // A page has its place only while in front.
    QHash<QWidget *, QRect> pageRects;
    for (int i = 0; i < form.PageControl1->count(); ++i) {
        form.PageControl1->setCurrentIndex(i);
        QCoreApplication::processEvents();
        pageRects[form.PageControl1->widget(i)] = form.PageControl1->widget(i)->geometry();
    }
    form.PageControl1->setCurrentIndex(1);
    QCoreApplication::processEvents();
    for (QWidget *w : form.clientArea()->findChildren<QWidget *>()) {
        if (w->objectName().isEmpty() || w->objectName().startsWith("qt_"))
            continue;
        // Hidden ones are not seen: the strip's arrows while the tabs fit.
        if (w->isHidden() && !pageRects.contains(w))
            continue;
        QJsonObject c;
        const QRect g = pageRects.value(w, w->geometry());
        c["rect"] = QJsonArray{g.x(), g.y(), g.width(), g.height()};
        // Inside its parent, and its own text inside itself.
        c["inside"] = w->parentWidget()->rect().contains(g);
        const QFontMetrics fm = w->fontMetrics();
        QString text;
        int room = w->width();
        if (auto *label = qobject_cast<QLabel *>(w)) {
            text = label->text();
            room = label->contentsRect().width();
        } else if (auto *button = qobject_cast<QPushButton *>(w)) {
            text = button->text();
            room = button->width() - 8; // the bevel and the focus frame
        } else if (auto *edit = qobject_cast<QLineEdit *>(w)) {
            text = edit->text();
            room = edit->width() - 8;
        }
        c["fits"] = fm.horizontalAdvance(text) <= room && fm.height() <= w->height();
        controls[w->objectName()] = c;
    }
    // The three tabs fit the strip without its scroll arrows.
    QTabBar *bar = form.PageControl1->tabBar();
    bool tabsFit = bar->geometry().right() <= form.PageControl1->width();
    for (int i = 0; i < bar->count(); ++i)
        tabsFit = tabsFit && bar->rect().contains(bar->tabRect(i))
                  && bar->fontMetrics().horizontalAdvance(bar->tabText(i)) < bar->tabRect(i).width();
    out["tabsFit"] = tabsFit;
    out["controls"] = controls;
    std::fputs(QJsonDocument(out).toJson(QJsonDocument::Compact).constData(), stdout);
    std::fflush(stdout);
    return 0;
}

#ifdef TAGCHAT_X11_PROBE
// Watches an X server's root window for what clients ask the window manager: a client asks for
// attention by a _NET_WM_STATE message to the root, which every client listening there receives.
class RootWatch {
public:
    RootWatch() : m_x(xcb_connect(nullptr, nullptr))
    {
        if (xcb_connection_has_error(m_x))
            return;
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_x)).data->root;
        const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        xcb_change_window_attributes(m_x, m_root, XCB_CW_EVENT_MASK, &mask);
        m_state = atom("_NET_WM_STATE");
        m_attention = atom("_NET_WM_STATE_DEMANDS_ATTENTION");
    }
    ~RootWatch() { xcb_disconnect(m_x); }
    bool ok() const { return !xcb_connection_has_error(m_x) && m_state && m_attention; }

    // Requests for attention on the window seen so far.
    int asked(xcb_window_t window)
    {
        while (xcb_generic_event_t *e = xcb_poll_for_event(m_x)) {
            if ((e->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
                const auto *m = reinterpret_cast<xcb_client_message_event_t *>(e);
                if (m->type == m_state && m->data.data32[0] == 1
                    && (m->data.data32[1] == m_attention || m->data.data32[2] == m_attention))
                    m_asked[m->window]++;
            }
            free(e);
        }
        return m_asked.value(window);
    }

private:
    xcb_atom_t atom(const char *name)
    {
        xcb_intern_atom_reply_t *r = xcb_intern_atom_reply(m_x, xcb_intern_atom(m_x, 0, uint16_t(strlen(name)), name), nullptr);
        const xcb_atom_t a = r ? r->atom : XCB_ATOM_NONE;
        free(r);
        return a; // the round trip also makes sure the root is watched from here on
    }
    xcb_connection_t *m_x;
    xcb_window_t m_root = 0;
    xcb_atom_t m_state = XCB_ATOM_NONE, m_attention = XCB_ATOM_NONE;
    QHash<xcb_window_t, int> m_asked;
};
#endif

// On a real X display: how many times the desktop was asked for the window's attention while
// it was active, and then while another window was.
int attentionProbe(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QJsonObject out;
#ifdef TAGCHAT_X11_PROBE
    auto fail = [](const char *why) {
        std::fprintf(stderr, "attention probe: %s\n", why);
        return 1;
    };
    RootWatch root;
    if (!root.ok())
        return fail("cannot watch the root window");
    WindowFixture win;
    win.form.activateWindow(); // no window manager gives it the focus
    if (!QTest::qWaitForWindowActive(&win.form))
        return fail("the window never became active");
    if (!win.connect())
        return fail("no connection");
    if (!win.form.isActiveWindow()) // the prompt had the focus last
        win.form.activateWindow();
    if (!QTest::qWaitForWindowActive(&win.form))
        return fail("the window did not become active again after the prompt");
    const auto window = xcb_window_t(win.form.winId());
    auto settle = [&] {
        QTest::qWait(300);
        return root.asked(window);
    };
    out["activeBefore"] = settle();
    if (!deliver(*win.server, win.form.ListBox2, "#chat2x"))
        return fail("the first block was not filed");
    out["whileActive"] = settle();
    QWidget other;
    other.show();
    other.activateWindow();
    if (!QTest::qWaitForWindowActive(&other) || win.form.isActiveWindow())
        return fail("another window could not be made active");
    out["beforeBlock"] = settle();
    if (!deliver(*win.server, win.form.ListBox2, "#chat2y"))
        return fail("the second block was not filed");
    waitUntil([&] { return root.asked(window) > 0; }, 3000);
    out["whileElsewhere"] = settle();
#endif
    std::fputs(QJsonDocument(out).toJson(QJsonDocument::Compact).constData(), stdout);
    std::fflush(stdout);
    return 0;
}

#ifdef TAGCHAT_X11_PROBE
// The test's own view of an X server: windows and their places.
class XView {
public:
    explicit XView(const QString &display) : m_x(xcb_connect(display.toLatin1().constData(), nullptr))
    {
        if (xcb_connection_has_error(m_x))
            return;
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_x)).data->root;
        m_wmCheck = atom("_NET_SUPPORTING_WM_CHECK");
        m_tray = atom("_NET_SYSTEM_TRAY_S0");
        m_netWmName = atom("_NET_WM_NAME");
    }
    ~XView() { xcb_disconnect(m_x); }
    bool ok() const { return !xcb_connection_has_error(m_x) && m_wmCheck && m_tray; }
    xcb_window_t root() const { return m_root; }

    // The desktop's free area (the screen less the panels), as the window manager says it.
    QRect workArea()
    {
        const QByteArray area = property(m_root, atom("_NET_WORKAREA"));
        if (area.size() < 16)
            return {};
        const auto *v = reinterpret_cast<const quint32 *>(area.constData());
        return QRect(int(v[0]), int(v[1]), int(v[2]), int(v[3]));
    }

    // The window manager runs and its tray takes icons.
    bool desktopReady()
    {
        if (property(m_root, m_wmCheck).isEmpty())
            return false;
        xcb_get_selection_owner_reply_t *r = xcb_get_selection_owner_reply(m_x, xcb_get_selection_owner(m_x, m_tray), nullptr);
        const bool tray = r && r->owner != XCB_NONE;
        free(r);
        return tray;
    }

    QByteArray property(xcb_window_t w, xcb_atom_t name)
    {
        QByteArray out;
        if (xcb_get_property_reply_t *r = xcb_get_property_reply(m_x, xcb_get_property(m_x, 0, w, name, XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 20), nullptr)) {
            out = QByteArray(static_cast<const char *>(xcb_get_property_value(r)), xcb_get_property_value_length(r));
            free(r);
        }
        return out;
    }

    // The windows directly under `w` (none if it is gone).
    QList<xcb_window_t> childrenOf(xcb_window_t w)
    {
        xcb_query_tree_reply_t *tree = xcb_query_tree_reply(m_x, xcb_query_tree(m_x, w), nullptr);
        if (!tree)
            return {};
        QList<xcb_window_t> children(xcb_query_tree_children(tree), xcb_query_tree_children(tree) + xcb_query_tree_children_length(tree));
        free(tree);
        return children;
    }

    // The first window, at any depth, whose title (by default its WM_NAME) is `name`.
    xcb_window_t find(const QByteArray &name, xcb_window_t under = 0, xcb_atom_t title = XCB_ATOM_WM_NAME)
    {
        if (!under)
            under = m_root;
        const QList<xcb_window_t> children = childrenOf(under);
        for (xcb_window_t c : children)
            if (property(c, title) == name)
                return c;
        for (xcb_window_t c : children)
            if (const xcb_window_t w = find(name, c, title))
                return w;
        return 0;
    }

    // The first window whose _NET_WM_NAME is `name` that another window holds (not one directly
    // under the root): a tray icon's window has no other title.
    xcb_window_t findHeld(const QByteArray &name)
    {
        for (xcb_window_t c : childrenOf(m_root))
            if (const xcb_window_t w = find(name, c, m_netWmName))
                return w;
        return 0;
    }

    // The window that holds `w` directly under the root: the frame a window manager put it in.
    xcb_window_t topLevel(xcb_window_t w)
    {
        for (;;) {
            xcb_query_tree_reply_t *tree = xcb_query_tree_reply(m_x, xcb_query_tree(m_x, w), nullptr);
            if (!tree)
                return 0;
            const xcb_window_t parent = tree->parent;
            free(tree);
            if (parent == m_root || parent == 0)
                return w;
            w = parent;
        }
    }

    bool viewable(xcb_window_t w)
    {
        xcb_get_window_attributes_reply_t *a = xcb_get_window_attributes_reply(m_x, xcb_get_window_attributes(m_x, w), nullptr);
        const bool shown = a && a->map_state == XCB_MAP_STATE_VIEWABLE;
        free(a);
        return shown;
    }

    // Where `w` is on the screen and how big, without its border.
    QRect rect(xcb_window_t w)
    {
        xcb_get_geometry_reply_t *g = xcb_get_geometry_reply(m_x, xcb_get_geometry(m_x, w), nullptr);
        xcb_translate_coordinates_reply_t *t = xcb_translate_coordinates_reply(m_x, xcb_translate_coordinates(m_x, w, m_root, 0, 0), nullptr);
        QRect r;
        if (g && t)
            r = QRect(t->dst_x, t->dst_y, g->width, g->height);
        free(g);
        free(t);
        return r;
    }

    // Maps a window of the test's own and waits until the window manager has framed it: by then
    // it has dealt with every request that reached it before.
    bool windowManagerCaughtUp(int ms = 20000)
    {
        const xcb_window_t w = xcb_generate_id(m_x);
        const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        xcb_create_window(m_x, XCB_COPY_FROM_PARENT, w, m_root, 0, 0, 10, 10, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
        xcb_map_window(m_x, w);
        xcb_flush(m_x);
        const bool framed = waitUntil([&] { return topLevel(w) != w && viewable(w); }, ms);
        xcb_destroy_window(m_x, w);
        xcb_flush(m_x);
        return framed;
    }

    // Pings the program that owns `w` as a window manager does and waits for each answer; what it
    // did on the events before the first (a move, a resize) it has asked for by the third, whatever
    // order its event loop handles them in. Then the window manager has dealt with that too.
    bool programCaughtUp(xcb_window_t w, int ms = 20000)
    {
        // The answers go to the root, for those who listen to its (sub)structure.
        const uint32_t listen = XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(m_x, m_root, XCB_CW_EVENT_MASK, &listen);
        auto quiet = qScopeGuard([&] {
            const uint32_t none = 0;
            xcb_change_window_attributes(m_x, m_root, XCB_CW_EVENT_MASK, &none);
            xcb_flush(m_x);
            while (xcb_generic_event_t *e = xcb_poll_for_event(m_x))
                free(e);
        });
        const xcb_atom_t protocols = atom("WM_PROTOCOLS"), ping = atom("_NET_WM_PING");
        for (uint32_t n = 1; n <= 3; ++n) {
            xcb_client_message_event_t m = {};
            m.response_type = XCB_CLIENT_MESSAGE;
            m.format = 32;
            m.window = w;
            m.type = protocols;
            m.data.data32[0] = ping;
            m.data.data32[1] = n; // stands for the time; it comes back as it went
            m.data.data32[2] = w;
            xcb_send_event(m_x, 0, w, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char *>(&m));
            xcb_flush(m_x);
            bool answered = false;
            const bool inTime = waitUntil([&] {
                while (xcb_generic_event_t *e = xcb_poll_for_event(m_x)) {
                    const auto *r = reinterpret_cast<const xcb_client_message_event_t *>(e);
                    answered = answered
                        || ((e->response_type & 0x7f) == XCB_CLIENT_MESSAGE && r->type == protocols
                            && r->data.data32[0] == ping && r->data.data32[1] == n && r->data.data32[2] == w);
                    free(e);
                }
                return answered;
            }, ms);
            if (!inTime)
                return false;
        }
        return windowManagerCaughtUp(ms);
    }

private:
    xcb_atom_t atom(const char *name)
    {
        xcb_intern_atom_reply_t *r = xcb_intern_atom_reply(m_x, xcb_intern_atom(m_x, 0, uint16_t(strlen(name)), name), nullptr);
        const xcb_atom_t a = r ? r->atom : XCB_ATOM_NONE;
        free(r);
        return a;
    }
    xcb_connection_t *m_x;
    xcb_window_t m_root = 0;
    xcb_atom_t m_wmCheck = XCB_ATOM_NONE, m_tray = XCB_ATOM_NONE, m_netWmName = XCB_ATOM_NONE;
};
#endif

#ifdef TAGCHAT_X11_PROBE
// A private X server with a window manager that frames and places windows, and its tray.
struct FramingDesktop {
    explicit FramingDesktop(const QString &screen = QStringLiteral("1024x768x24")) : x(screen), view(x.display())
    {
        if (x.display().isEmpty()) {
            m_missing = QStringLiteral("no X server to test against: ") + x.why();
            return;
        }
        wm.emplace(x);
        if (!wm->why().isEmpty())
            m_missing = QStringLiteral("no window manager to place windows: ") + wm->why();
    }
    // Why there is none here (the test is skipped); empty when there is.
    QString missing() const { return m_missing; }
    // Up, the window manager and its tray running.
    bool ready() { return view.ok() && waitUntil([&] { return view.desktopReady(); }, 20000); }

    // Starts the program here (with the environment's additions) and waits until the window manager
    // has framed its window "Client", the program has done what it does on that (a window kept on
    // the screen moves), and the window manager has dealt with it; 0 if it never was framed.
    xcb_window_t startProgram(QProcess &program, const QStringList &options,
                              const QProcessEnvironment &added = QProcessEnvironment())
    {
        QProcessEnvironment env = x.environment();
        for (const QString &name : added.keys())
            env.insert(name, added.value(name));
        program.setProcessEnvironment(env);
        program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        program.start(QStringLiteral(TAGCHAT_EXE), QStringList{"--no-notify"} + options);
        xcb_window_t window = 0;
        const bool framed = program.waitForStarted(10000) && waitUntil([&] {
            window = view.find("Client");
            return window && view.topLevel(window) != window && view.viewable(window);
        }, 20000);
        return framed && view.programCaughtUp(window) ? window : 0;
    }

    PrivateX x;
    XView view;
    std::optional<WindowManager> wm;

private:
    QString m_missing;
};
#endif

#ifdef TAGCHAT_X11_PROBE
// Opens one of the program's boxes over the window on a display a window manager runs, and says,
// as the X server sees them, whom the box is transient for and how far its frame's centre is from
// its owner's: "prompt" (the nickname), "box" (an error), "box over prompt" (a refused connect's
// error while the prompt is open).
int ownerProbe(int argc, char *argv[], const QString &which)
{
    QApplication app(argc, argv);
    auto fail = [](const char *why) {
        std::fprintf(stderr, "owner probe: %s\n", why);
        return 1;
    };
    XView view(qEnvironmentVariable("DISPLAY"));
    if (!view.ok())
        return fail("no view of the display");
    quint16 refused = 0;
    {
        QTcpServer closed; // a port nothing listens on once it is closed
        if (!closed.listen(QHostAddress::LocalHost))
            return fail("no port to refuse");
        refused = closed.serverPort();
    }
    WindowFixture win;
    TForm1 &form = win.form;
    if (!QTest::qWaitForWindowExposed(&form) || !view.windowManagerCaughtUp())
        return fail("the window was not shown");
    auto frameOf = [&](QWidget *w) { return view.rect(view.topLevel(xcb_window_t(w->winId()))); };
    // Once framed the window may still move itself onto the free area (it learns its frame then),
    // and a box is centred on where the window is when it opens: it opens once the window's frame
    // stays put across a window manager round trip.
    QRect framed = frameOf(&form);
    if (!waitUntil([&] {
            const bool caughtUp = view.windowManagerCaughtUp();
            const QRect now = frameOf(&form);
            const bool still = caughtUp && now == framed;
            framed = now;
            return still;
        }, 20000))
        return fail("the window did not come to rest");
    const bool wantPrompt = which == QLatin1String("prompt");
    form.Edit2->setText(which == QLatin1String("box") ? QStringLiteral("x")
                        : wantPrompt                  ? win.server->portText()
                                                      : QString::number(refused));
    QJsonObject out;
    bool seen = false, looking = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (seen || looking)
            return;
        QWidget *box = nullptr, *prompt = nullptr;
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (!w->isVisible())
                continue;
            if (w->objectName() == QLatin1String("InputQuery"))
                prompt = w;
            else if (qobject_cast<QMessageBox *>(w))
                box = w;
        }
        if (wantPrompt)
            box = prompt;
        if (!box)
            return;
        looking = true;
        const auto client = xcb_window_t(box->winId());
        if (waitUntil([&] { return view.topLevel(client) != client && view.viewable(client); }, 20000)
            && view.windowManagerCaughtUp()) {
            const QByteArray owner = view.property(client, XCB_ATOM_WM_TRANSIENT_FOR);
            const xcb_window_t ownerId = owner.size() == 4 ? *reinterpret_cast<const quint32 *>(owner.constData()) : 0;
            QWidget *expected = box != prompt && prompt ? prompt : &form;
            out["title"] = box->windowTitle();
            out["transientFor"] = ownerId == xcb_window_t(form.winId())                           ? QStringLiteral("window")
                                  : prompt && box != prompt && ownerId == xcb_window_t(prompt->winId()) ? QStringLiteral("prompt")
                                  : ownerId ? QStringLiteral("another window")
                                            : QStringLiteral("none");
            const QPoint off = frameOf(box).center() - frameOf(expected).center();
            out["offCentre"] = QJsonArray{off.x(), off.y()};
            seen = true;
        }
        looking = false;
    });
    poll.start(20);
    win.dialogs.answers = {{QStringLiteral("a"), true, [&] { return seen; }}};
    win.dialogs.closeBoxesWhen = [&] { return seen; };
    QTimer::singleShot(0, form.Button2, &QPushButton::click);
    if (!waitUntil([&] { return seen && !QApplication::activeModalWidget(); }, 40000))
        return fail("the box was not seen, or not closed");
    std::fputs(QJsonDocument(out).toJson(QJsonDocument::Compact).constData(), stdout);
    std::fflush(stdout);
    return 0;
}
#endif

QJsonObject probeAt(const QString &scale)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_SCALE_FACTOR", scale);
    env.insert("QT_QPA_PLATFORM", "offscreen");
    p.setProcessEnvironment(env);
    p.start(QCoreApplication::applicationFilePath(), {"--scale-probe"});
    if (!p.waitForFinished(30000)) {
        p.kill();
        p.waitForFinished();
        return {};
    }
    return QJsonDocument::fromJson(p.readAllStandardOutput()).object();
}

} // namespace

class TestDesktop : public QObject {
    Q_OBJECT
private slots:
    void init() { QAccessible::setActive(true); }

    // Attention is asked once per block, only while the user is in another window; the caption
    // alert runs either way.
    void attentionWhileElsewhere_data()
    {
        QTest::addColumn<QString>("where");
        QTest::addColumn<int>("perBlock");
        QTest::newRow("window active") << "active" << 0;
        QTest::newRow("another window active") << "other" << 1;
        QTest::newRow("window not shown") << "hidden" << 1;
    }
    void attentionWhileElsewhere()
    {
        QFETCH(QString, where);
        QFETCH(int, perBlock);
        WindowFixture win(false);
        QWidget other;
        QVERIFY(win.connect());
        if (where != "hidden") {
            win.form.show();
            win.form.activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(&win.form));
        }
        if (where == "other") {
            other.show();
            other.activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(&other));
        }
        AttentionCounter counter;
        const QByteArray blocks[] = {"#chat1one", "#chat3two", "#chat1three"};
        for (const QByteArray &b : blocks) {
            QVERIFY(deliver(*win.server, win.channel(chat::channelForTag(b.first(6))).list, b));
            QCOMPARE(win.form.windowTitle(), kAlert);
        }
        QCOMPARE(counter.windows.size(), perBlock * 3);
        for (QWidget *w : counter.windows)
            QCOMPARE(w, &win.form);
        QCOMPARE(attention::wanted(&win.form), perBlock == 1);
    }

    // What the desktop is asked with by default; offscreen it must simply do no harm.
    void defaultRequestIsTheDesktopAlert()
    {
        WindowFixture win(false);
        QVERIFY(win.connect());
        attention::setRequest({});
        QVERIFY(deliver(*win.server, win.form.ListBox2, "#chat2x"));
        QCOMPARE(win.form.windowTitle(), kAlert);
        QVERIFY(win.dialogs.boxes.isEmpty());
    }

    // The default request reaches the desktop: on a real X display, the window manager is asked
    // to mark the window as wanting attention, once a block comes while another window is active,
    // and never while the window itself is.
    void defaultRequestReachesTheDesktop()
    {
#ifndef TAGCHAT_X11_PROBE
        QSKIP("built without X11: nothing to ask the desktop through");
#else
        PrivateX x;
        if (x.display().isEmpty())
            QSKIP(qPrintable(QStringLiteral("no X server to test against: ") + x.why()));
        QProcess probe;
        probe.setProcessEnvironment(x.environment());
        probe.start(QCoreApplication::applicationFilePath(), {"--attention-probe"});
        QVERIFY(probe.waitForFinished(60000));
        QVERIFY2(probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0,
                 qPrintable(QStringLiteral("probe exit %1: %2").arg(probe.exitCode()).arg(QString::fromLocal8Bit(probe.readAllStandardError()))));
        const QJsonObject seen = QJsonDocument::fromJson(probe.readAllStandardOutput()).object();
        QCOMPARE(seen["activeBefore"].toInt(-1), 0);
        QCOMPARE(seen["whileActive"].toInt(-1), 0);
        QCOMPARE(seen["beforeBlock"].toInt(-1), 0);
        QCOMPARE(seen["whileElsewhere"].toInt(-1), 1);
#endif
    }

    // Docks tie the program's window to its launcher by the window's class: the class the real
    // program gives its window is the one its desktop entry names, and the window carries its icon.
    void theProgramsWindowMatchesItsDesktopEntry()
    {
#ifndef TAGCHAT_X11_PROBE
        QSKIP("built without X11: no window class to read");
#else
        QFile entry(QStringLiteral(TAGCHAT_DESKTOP_ENTRY));
        QVERIFY(entry.open(QIODevice::ReadOnly));
        QByteArray startupClass;
        for (const QByteArray &line : entry.readAll().split('\n'))
            if (line.startsWith("StartupWMClass="))
                startupClass = line.mid(int(strlen("StartupWMClass=")));
        QVERIFY(!startupClass.isEmpty());

        PrivateX x;
        if (x.display().isEmpty())
            QSKIP(qPrintable(QStringLiteral("no X server to test against: ") + x.why()));
        QProcess program;
        program.setProcessEnvironment(x.environment());
        program.start(QStringLiteral(TAGCHAT_EXE), {"--no-notify"});
        QVERIFY(program.waitForStarted(10000));
        auto stop = qScopeGuard([&] {
            program.kill();
            program.waitForFinished(5000);
        });

        xcb_connection_t *c = xcb_connect(x.display().toLatin1().constData(), nullptr);
        auto disconnect = qScopeGuard([c] { xcb_disconnect(c); });
        QVERIFY(!xcb_connection_has_error(c));
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
        auto property = [c](xcb_window_t w, xcb_atom_t name) {
            QByteArray out;
            if (xcb_get_property_reply_t *r = xcb_get_property_reply(c, xcb_get_property(c, 0, w, name, XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 20), nullptr)) {
                out = QByteArray(static_cast<const char *>(xcb_get_property_value(r)), xcb_get_property_value_length(r)); // in bytes
                free(r);
            }
            return out;
        };
        xcb_intern_atom_reply_t *iconAtom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, 12, "_NET_WM_ICON"), nullptr);
        QVERIFY(iconAtom);
        const xcb_atom_t icon = iconAtom->atom;
        free(iconAtom);
        // The top-level window whose title is the designed caption.
        xcb_window_t window = 0;
        QVERIFY(waitUntil([&] {
            xcb_query_tree_reply_t *tree = xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr);
            if (!tree)
                return false;
            const xcb_window_t *children = xcb_query_tree_children(tree);
            for (int i = 0; i < xcb_query_tree_children_length(tree) && !window; ++i)
                if (property(children[i], XCB_ATOM_WM_NAME) == "Client")
                    window = children[i];
            free(tree);
            return window != 0;
        }, 20000));
        const QList<QByteArray> wmClass = property(window, XCB_ATOM_WM_CLASS).split('\0');
        QVERIFY2(wmClass.size() >= 2, property(window, XCB_ATOM_WM_CLASS).constData());
        QCOMPARE(wmClass.at(1), startupClass);
        // The title can be there a moment before the icon: both are set as the window is made.
        QVERIFY(waitUntil([&] { return !property(window, icon).isEmpty(); }, 20000));
#endif
    }

    // The window opens where the user's -geometry asks (its frame at X, Y and its inside W x H,
    // each only if given), else where it was designed, under a window manager that frames it.
    void windowOpensWhereAsked_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QPoint>("frameAt");
        QTest::addColumn<QSize>("inside");
        const QSize designed(366, 516);
        QTest::newRow("as designed") << QStringList{} << QPoint(251, 165) << designed;
        QTest::newRow("top left") << QStringList{"-geometry", "+0+0"} << QPoint(0, 0) << designed;
        QTest::newRow("beside it") << QStringList{"-geometry", "+420+0", "--port", "7777"} << QPoint(420, 0) << designed;
        QTest::newRow("size and place") << QStringList{"-geometry", "300x400+30+40"} << QPoint(30, 40) << QSize(300, 400);
        QTest::newRow("size alone") << QStringList{"-geometry", "400x300"} << QPoint(251, 165) << QSize(400, 300);
    }
    void windowOpensWhereAsked()
    {
#ifndef TAGCHAT_X11_PROBE
        QSKIP("built without X11: no window manager to place the window");
#else
        QFETCH(QStringList, options);
        QFETCH(QPoint, frameAt);
        QFETCH(QSize, inside);
        FramingDesktop desktop;
        if (!desktop.missing().isEmpty())
            QSKIP(qPrintable(desktop.missing()));
        QVERIFY(desktop.ready());
        XView &view = desktop.view;

        QProcess program;
        auto stop = qScopeGuard([&] {
            program.kill();
            program.waitForFinished(5000);
        });
        // Shown and framed where it asked.
        const xcb_window_t window = desktop.startProgram(program, options);
        QVERIFY(window);
        QCOMPARE(view.rect(view.topLevel(window)).topLeft(), frameAt);
        QCOMPARE(view.rect(window).size(), inside);
#endif
    }

    // The program's boxes belong to the window: transient for it (no taskbar button of their own)
    // and centred over it, not over the screen; an error over the prompt belongs to the prompt.
    void boxesBelongToTheWindow_data()
    {
        QTest::addColumn<QString>("which");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("owner");
        QTest::newRow("nickname prompt") << "prompt" << QStringLiteral("Смена ника") << "window";
        QTest::newRow("error box") << "box" << "test_desktop" << "window";
        QTest::newRow("error box over the prompt") << "box over prompt" << "test_desktop" << "prompt";
    }
    void boxesBelongToTheWindow()
    {
#ifndef TAGCHAT_X11_PROBE
        QSKIP("built without X11: no window manager to place the boxes");
#else
        QFETCH(QString, which);
        QFETCH(QString, title);
        QFETCH(QString, owner);
        FramingDesktop desktop;
        if (!desktop.missing().isEmpty())
            QSKIP(qPrintable(desktop.missing()));
        QVERIFY(desktop.ready());
        PrivateX &x = desktop.x;
        QProcess probe;
        probe.setProcessEnvironment(x.environment());
        probe.start(QCoreApplication::applicationFilePath(), {"--owner-probe", which});
        QVERIFY(probe.waitForFinished(90000));
        QVERIFY2(probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0,
                 qPrintable(QStringLiteral("probe exit %1: %2").arg(probe.exitCode()).arg(QString::fromLocal8Bit(probe.readAllStandardError()))));
        const QJsonObject seen = QJsonDocument::fromJson(probe.readAllStandardOutput()).object();
        QCOMPARE(seen["title"].toString(), title);
        QCOMPARE(seen["transientFor"].toString(), owner);
        // Centred as the toolkit centres a box on its owner, up to the height of a title bar (the
        // toolkit guesses the frames); on the screen's centre it would be 74 and 52 pixels off.
        const QJsonArray off = seen["offCentre"].toArray();
        QVERIFY2(off.size() == 2 && qAbs(off[0].toInt()) <= 6 && qAbs(off[1].toInt()) <= 30,
                 QJsonDocument(off).toJson(QJsonDocument::Compact).constData());
#endif
    }

    // At any scale all of the window's frame is on the screen's free area: moved where its place
    // would put a part of it off, made smaller (its scroll bars then show) only where it is larger
    // than that area, and left as it is where it fits (at 100 % on a usual screen).
    void windowStaysOnTheScreen_data()
    {
        QTest::addColumn<QString>("screen");
        QTest::addColumn<QString>("scale");
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QSize>("asked");     // the inside, in logical pixels
        QTest::addColumn<bool>("smaller");    // than asked
        QTest::addColumn<QPoint>("frameAt");  // in screen pixels; -1: anywhere it fits
        const QSize designed(366, 516);
        QTest::newRow("100 %, as designed") << "1024x768x24" << "1" << QStringList{} << designed << false << QPoint(251, 165);
        QTest::newRow("125 %, moved up") << "1366x900x24" << "1.25" << QStringList{} << designed << false << QPoint(314, -1);
        QTest::newRow("175 %, 1080 high: moved up") << "1920x1080x24" << "1.75" << QStringList{} << designed << false
                                                    << QPoint(439, -1);
        QTest::newRow("175 %, 768 high: moved and smaller") << "1366x768x24" << "1.75" << QStringList{} << designed << true
                                                            << QPoint(-1, -1);
        QTest::newRow("100 %, asked past the right edge") << "1024x768x24" << "1" << QStringList{"-geometry", "+900+10"}
                                                          << designed << false << QPoint(-1, 10);
        QTest::newRow("100 %, asked larger than the screen") << "1024x768x24" << "1"
                                                             << QStringList{"-geometry", "1200x900+0+0"} << QSize(1200, 900)
                                                             << true << QPoint(0, 0);
    }
    void windowStaysOnTheScreen()
    {
#ifndef TAGCHAT_X11_PROBE
        QSKIP("built without X11: no window manager to place the window");
#else
        QFETCH(QString, screen);
        QFETCH(QString, scale);
        QFETCH(QStringList, options);
        QFETCH(QSize, asked);
        QFETCH(bool, smaller);
        QFETCH(QPoint, frameAt);
        FramingDesktop desktop(screen);
        if (!desktop.missing().isEmpty())
            QSKIP(qPrintable(desktop.missing()));
        QVERIFY(desktop.ready());
        XView &view = desktop.view;
        QVERIFY(waitUntil([&] { return view.workArea().isValid(); }, 20000));
        const QRect area = view.workArea();

        QProcess program;
        auto stop = qScopeGuard([&] {
            program.kill();
            program.waitForFinished(5000);
        });
        QProcessEnvironment scaled;
        scaled.insert(QStringLiteral("QT_SCALE_FACTOR"), scale);
        const xcb_window_t window = desktop.startProgram(program, options, scaled);
        QVERIFY(window);
        // Where the window manager first puts the frame may lie on the free area before the program
        // has fitted the window to it: looked at once both are done with it, as startProgram waits.
        auto frame = [&] { return view.rect(view.topLevel(window)); };
        const QRect framed = frame();
        QVERIFY2(area.contains(framed), qPrintable(QStringLiteral("frame %1,%2 %3x%4 on %5,%6 %7x%8")
                                                       .arg(framed.x()).arg(framed.y()).arg(framed.width())
                                                       .arg(framed.height()).arg(area.x()).arg(area.y())
                                                       .arg(area.width()).arg(area.height())));
        const QSize shown = view.rect(window).size();
        const double factor = scale.toDouble();
        const QSize full(qRound(asked.width() * factor), qRound(asked.height() * factor));
        if (smaller)
            QVERIFY2(shown.width() < full.width() || shown.height() < full.height(),
                     qPrintable(QStringLiteral("%1x%2").arg(shown.width()).arg(shown.height())));
        else
            QCOMPARE(shown, full);
        if (frameAt.x() >= 0)
            QCOMPARE(frame().x(), frameAt.x());
        if (frameAt.y() >= 0)
            QCOMPARE(frame().y(), frameAt.y());
#endif
    }

    // A panel started with the session may come up after the program: its icon goes into the
    // tray when the tray comes, however late.
    void trayIconComesWithTheTray()
    {
#ifndef TAGCHAT_X11_PROBE
        QSKIP("built without X11: no tray to look into");
#else
        PrivateX x;
        if (x.display().isEmpty())
            QSKIP(qPrintable(QStringLiteral("no X server to test against: ") + x.why()));
        XView view(x.display());
        QVERIFY(view.ok());
        QProcess program;
        program.setProcessEnvironment(x.environment());
        program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        program.start(QStringLiteral(TAGCHAT_EXE), {"--no-notify"});
        QVERIFY(program.waitForStarted(10000));
        auto stop = qScopeGuard([&] {
            program.kill();
            program.waitForFinished(5000);
        });
        QVERIFY(waitUntil([&] {
            const xcb_window_t window = view.find("Client");
            return window && view.viewable(window);
        }, 20000));
        QVERIFY(!view.desktopReady());
        WindowManager wm(x);
        if (!wm.why().isEmpty())
            QSKIP(qPrintable(QStringLiteral("no tray to put the icon in: ") + wm.why()));
        QVERIFY(waitUntil([&] { return view.desktopReady(); }, 20000));
        // The icon's window, held by the tray rather than standing under the root.
        QVERIFY(waitUntil([&] {
            const xcb_window_t icon = view.findHeld("tagchat");
            return icon && view.viewable(icon);
        }, 20000));
#endif
    }

    // The tooltip gives a line's whole text as it is, whatever it looks like.
    void toolTipShowsTheLineAsPlainText_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("shown");
        QTest::newRow("markup") << QByteArray("<b>x</b> & <i>y</i> &amp; <img src=a>") << "<b>x</b> & <i>y</i> &amp; <img src=a>";
        QTest::newRow("rich-text marker") << QByteArray("<qt><font color=red>red</font>") << "<qt><font color=red>red</font>";
        QTest::newRow("spaces kept") << QByteArray("a   b\tc ") << "a   b\tc ";
        QTest::newRow("Windows-1251") << QByteArray("\xCF\xF0\xE8\xE2\xE5\xF2, \xB8\xEB\xEA\xE8 \xB9 5") << "Привет, ёлки № 5";
        QTest::newRow("up to the first NUL") << QByteArray("ab\0cd", 5) << "ab";
        QTest::newRow("line breaks") << QByteArray("one\r\ntwo\rthree\nfour") << "one\ntwo\nthree\nfour";
        const QByteArray wide = QByteArray("wide ").repeated(300);
        QTest::newRow("much wider than the list") << wide << QString::fromLatin1(wide);
        const QByteArray run(1500, 'w');
        QTest::newRow("long run without spaces") << run << QString::fromLatin1(run);
    }
    void toolTipShowsTheLineAsPlainText()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, shown);
        WindowFixture win;
        QVERIFY(QTest::qWaitForWindowExposed(&win.form));
        QVERIFY(win.connect());
        const qint64 before = QDateTime::currentSecsSinceEpoch();
        QVERIFY(deliver(*win.server, win.form.ListBox2, "#chat2" + bytes));
        const qint64 after = QDateTime::currentSecsSinceEpoch();
        const qint64 arrived = win.form.ListBox2->lineModel()->store().arrival(0);
        QVERIFY(arrived >= before && arrived <= after);

        const QString tip = hover(win.form.ListBox2, 0);
        QVERIFY(!tip.isEmpty());
        QCOMPARE(shownText(tip), LineModel::arrivalText(arrived) + "\n" + shown);
        // The label the tooltip is shown in stays on the screen.
        QLabel *label = tipLabel();
        QVERIFY(label);
        QVERIFY(label->screen()->geometry().width() >= label->width());
        QVERIFY(win.dialogs.boxes.isEmpty());
    }

    // Ctrl+C in a list copies its selected lines, whole, in list order, one per line.
    void copySelectedLines_data()
    {
        QTest::addColumn<QList<int>>("clicks");   // rows clicked in turn; the first plain, the others with Ctrl
        QTest::addColumn<bool>("shiftLast");      // the last click extends with Shift instead
        QTest::addColumn<QString>("copied");
        QTest::newRow("one line") << QList<int>{1} << false << "второй <b>2</b>";
        QTest::newRow("picked out of order") << QList<int>{3, 0} << false << "Я>первый\nwide " + QString("x").repeated(3000);
        QTest::newRow("a range") << QList<int>{0, 2} << true << "Я>первый\nвторой <b>2</b>\nab";
        QTest::newRow("picked and unpicked") << QList<int>{0, 1, 2, 1} << false << "Я>первый\nab";
    }
    void copySelectedLines()
    {
        QFETCH(QList<int>, clicks);
        QFETCH(bool, shiftLast);
        QFETCH(QString, copied);
        WindowFixture win(false);
        QVERIFY(win.connect());
        win.form.show();
        QVERIFY(QTest::qWaitForWindowActive(&win.form));
        win.form.PageControl1->setCurrentIndex(0);
        typeText(win.form.Edit3, QStringLiteral("первый"));
        QTest::keyClick(win.form.Edit3, Qt::Key_Return);
        QVERIFY(deliver(*win.server, win.form.ListBox1, "#chat1" + platform::encode1251(u"второй <b>2</b>")));
        QVERIFY(deliver(*win.server, win.form.ListBox1, QByteArray("#chat1ab\0hidden", 15)));
        QVERIFY(deliver(*win.server, win.form.ListBox1, "#chat1wide " + QByteArray(3000, 'x')));

        QGuiApplication::clipboard()->setText("before");
        for (int i = 0; i < clicks.size(); ++i) {
            const bool last = i == clicks.size() - 1;
            const Qt::KeyboardModifiers mod = i == 0 ? Qt::NoModifier : (last && shiftLast) ? Qt::ShiftModifier : Qt::ControlModifier;
            clickRow(win.form.ListBox1, clicks[i], mod);
        }
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(win.form.ListBox1));
        QTest::keyClick(win.form.ListBox1, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), copied);
        // Copying changes nothing in the list or the window.
        QCOMPARE(win.form.ListBox1->count(), 4);
        // The alert goes on (a slow machine may already be in its dim half).
        QVERIFY2(win.form.windowTitle() == kAlert || win.form.windowTitle() == kConnected,
                 qPrintable(win.form.windowTitle()));
    }

    // A page that got lines while another was in front shows its tab in the highlight colour (made
    // readable on the tab) until it is brought to the front; the tab text stays as it is.
    void tabsWithNews_data()
    {
        QTest::addColumn<QByteArray>("block");
        QTest::addColumn<int>("marked"); // -1: none
        QTest::newRow("first channel") << QByteArray("#chat1a") << 0;
        QTest::newRow("the page in front") << QByteArray("#chat2a") << -1;
        QTest::newRow("third channel") << QByteArray("#chat3a") << 2;
        QTest::newRow("unknown tag goes to the first") << QByteArray("#onlinx") << 0;
    }
    void tabsWithNews()
    {
        QFETCH(QByteArray, block);
        QFETCH(int, marked);
        WindowFixture win;
        QVERIFY(QTest::qWaitForWindowActive(&win.form));
        QVERIFY(win.connect());
        QTabBar *bar = win.form.PageControl1->tabBar();
        const QStringList captions = {bar->tabText(0), bar->tabText(1), bar->tabText(2)};
        QCOMPARE(win.form.PageControl1->currentIndex(), 1);
        const QColor highlight = readableOn(bar->palette().color(QPalette::Highlight), tabBackground(bar, 0));

        const int channel = chat::channelForTag(block.first(6));
        QVERIFY(deliver(*win.server, win.channel(channel).list, block));
        QVERIFY(deliver(*win.server, win.channel(channel).list, block)); // a second changes nothing
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(bar->tabText(i), captions[i]);
            QCOMPARE(bar->tabTextColor(i), i == marked ? highlight : QColor());
        }
        if (marked < 0)
            return;
        // The mark is drawn: highlight-coloured text on the marked tab only.
        const QImage shot = bar->grab().toImage();
        auto highlightPixels = [&](int tab) { // near the colour: the text is smoothed
            const QRect r = bar->tabRect(tab);
            int n = 0;
            for (int y = r.top(); y <= r.bottom(); ++y) {
                for (int x = r.left(); x <= r.right(); ++x) {
                    const QColor c(shot.pixel(x, y));
                    n += qAbs(c.red() - highlight.red()) + qAbs(c.green() - highlight.green())
                             + qAbs(c.blue() - highlight.blue()) < 60;
                }
            }
            return n;
        };
        QVERIFY(highlightPixels(marked) > 0);
        QCOMPARE(highlightPixels(1), 0);

        // Bringing the page to the front, as the user does, clears its mark.
        QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, bar->tabRect(marked).center());
        QCOMPARE(win.form.PageControl1->currentIndex(), marked);
        QCOMPARE(bar->tabTextColor(marked), QColor());
        // Lines for the page in front leave it unmarked; the page left behind is marked anew.
        QVERIFY(deliver(*win.server, win.channel(channel).list, block));
        QCOMPARE(bar->tabTextColor(marked), QColor());
        QVERIFY(deliver(*win.server, win.form.ListBox2, "#chat2b"));
        QCOMPARE(bar->tabTextColor(1), highlight);
        QCOMPARE(bar->tabText(1), captions[1]);
    }

    // The mark reads on every palette and style: its colour against the tab's background as drawn
    // (4.5:1), and it is still a mark (not the tab's usual text colour).
    void tabMarkReadsOnEveryPalette_data()
    {
        QTest::addColumn<QString>("style");
        QTest::addColumn<QPalette>("palette");
        auto palette = [](QColor window, QColor text, QColor button, QColor highlight, QColor highlightedText) {
            QPalette p(button, window);
            for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::ButtonText, QPalette::Text})
                p.setColor(role, text);
            p.setColor(QPalette::Base, window);
            p.setColor(QPalette::Highlight, highlight);
            p.setColor(QPalette::HighlightedText, highlightedText);
            return p;
        };
        for (const QString style : {QStringLiteral("Fusion"), QStringLiteral("Windows")}) {
            const QPalette light = std::unique_ptr<QStyle>(QStyleFactory::create(style))->standardPalette();
            QPalette highlightAsButton = light;
            highlightAsButton.setColor(QPalette::Highlight, light.color(QPalette::Button));
            QTest::addRow("%s light", qPrintable(style)) << style << light;
            QTest::addRow("%s dark", qPrintable(style))
                << style << palette(QColor(0x35, 0x35, 0x35), Qt::white, QColor(0x35, 0x35, 0x35), QColor(0x2a, 0x82, 0xda), Qt::black);
            QTest::addRow("%s high contrast black", qPrintable(style))
                << style << palette(Qt::black, Qt::white, Qt::black, QColor(0x1a, 0xeb, 0xff), Qt::black);
            QTest::addRow("%s high contrast white", qPrintable(style))
                << style << palette(Qt::white, Qt::black, Qt::white, QColor(0x37, 0x00, 0x6e), Qt::white);
            QTest::addRow("%s highlight as the buttons", qPrintable(style)) << style << highlightAsButton;
        }
    }
    void tabMarkReadsOnEveryPalette()
    {
        QFETCH(QString, style);
        QFETCH(QPalette, palette);
        WindowFixture win;
        QVERIFY(QTest::qWaitForWindowActive(&win.form));
        QVERIFY(win.connect());
        QTabBar *bar = win.form.PageControl1->tabBar();
        std::unique_ptr<QStyle> owned(QStyleFactory::create(style));
        bar->setStyle(owned.get());
        auto restore = qScopeGuard([bar] { bar->setStyle(nullptr); });
        // One mark under the style's own palette, then the palette changes under it.
        QVERIFY(deliver(*win.server, win.form.ListBox3, "#chat3a"));
        win.form.setPalette(palette);
        QVERIFY(deliver(*win.server, win.form.ListBox1, "#chat1a"));
        for (int tab : {0, 2}) {
            const QColor mark = bar->tabTextColor(tab);
            const QColor background = tabBackground(bar, tab);
            QVERIFY2(contrastRatio(mark, background) >= 4.5,
                     qPrintable(QStringLiteral("tab %1: %2 on %3").arg(tab).arg(mark.name(), background.name())));
            QVERIFY(mark.rgb() != bar->palette().color(QPalette::ButtonText).rgb());
            QVERIFY(mark.rgb() != bar->palette().color(QPalette::WindowText).rgb());
            QVERIFY2(pixelsNear(bar, tab, mark) > 0, qPrintable(mark.name()));
        }
    }

    // News comes mostly while the user is in another window, and reads there as when the window is
    // active: the tab mark and the cue for lines below take the active highlight, not the inactive
    // one (grey on Windows, as a disabled tab's text), and keep it once the window is active again.
    void newsReadsTheSameInAnInactiveWindow()
    {
        WindowFixture win;
        QVERIFY(win.connect());
        QPalette palette = win.form.palette();
        const QColor highlight(0x00, 0x78, 0xd7), grey(0x70, 0x70, 0x70);
        palette.setColor(QPalette::Active, QPalette::Highlight, highlight);
        palette.setColor(QPalette::Inactive, QPalette::Highlight, grey);
        palette.setColor(QPalette::Active, QPalette::HighlightedText, Qt::white);
        palette.setColor(QPalette::Inactive, QPalette::HighlightedText, Qt::black);
        win.form.setPalette(palette);
        Elsewhere other;
        QVERIFY(other.activate());
        QVERIFY(!win.form.isActiveWindow());
        QTabBar *bar = win.form.PageControl1->tabBar();
        const QColor mark = readableOn(highlight, tabBackground(bar, 2));
        QVERIFY(deliver(*win.server, win.form.ListBox3, "#chat3a"));
        for (int i = 0; i < 20; ++i) // more than the list shows, on the page in front
            QVERIFY(deliver(*win.server, win.form.ListBox2, "#chat2" + QByteArray::number(i)));
        NewLinesCue *cue = nullptr;
        QTRY_VERIFY((cue = win.form.TabSheet2->findChild<NewLinesCue *>()) && cue->isVisible());
        auto cueFill = [cue] { return QColor(cue->grab().toImage().pixel(1, 1)); };
        for (const bool active : {false, true}) {
            if (active)
                QVERIFY(activate(&win.form));
            QCOMPARE(bar->tabTextColor(2), mark);
            QVERIFY2(pixelsNear(bar, 2, mark) > 0, qPrintable(mark.name()));
            QCOMPARE(cueFill(), highlight);
        }
    }

    // Screen readers tell the fields apart by the labels and pages they belong to.
    void accessibleNames_data()
    {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("name");
        QTest::newRow("address field") << QString("Edit1") << "Адрес сервера";
        QTest::newRow("port field") << "Edit2" << "Порт";
        QTest::newRow("connect button") << "Button2" << "Подключиться";
        QTest::newRow("address label") << "Label4" << "Адрес сервера";
        QTest::newRow("port label") << "Label5" << "Порт";
        QTest::newRow("raw label") << "Label6" << "Label6";
        const char *captions[] = {"Основной чат", "Штабные задания", "Сквозные заданья"};
        const char *edits[] = {"Edit3", "Edit4", "Edit5"}, *buttons[] = {"Button1", "Button3", "Button5"};
        for (int i = 0; i < 3; ++i) {
            const QByteArray n = QByteArray::number(i + 1);
            QTest::newRow("page " + n) << QString("TabSheet" + n) << captions[i];
            QTest::newRow("list " + n) << QString("ListBox" + n) << captions[i];
            QTest::newRow("prompt " + n) << QString("Label" + n) << "Текст сообщения";
            QTest::newRow("message field " + n) << QString(edits[i]) << "Текст сообщения";
            QTest::newRow("send button " + n) << QString(buttons[i]) << "Отправить";
        }
    }
    void accessibleNames()
    {
        QFETCH(QString, control);
        QFETCH(QString, name);
        WindowFixture win;
        auto *w = win.form.findChild<QWidget *>(control);
        QVERIFY(w);
        QCOMPARE(accessibleName(w), name);
    }

    // Every control a user can reach or read has a name, and the three message fields and buttons
    // say which page they are on.
    void everyControlIsNamed()
    {
        WindowFixture win;
        QVERIFY(QTest::qWaitForWindowExposed(&win.form));
        for (QWidget *w : win.form.clientArea()->findChildren<QWidget *>()) {
            const bool control = !w->objectName().isEmpty() && !w->objectName().startsWith("qt_");
            if (!control && w->focusPolicy() == Qt::NoFocus)
                continue;
            QVERIFY2(!accessibleName(w).isEmpty(), qPrintable(w->objectName() + " " + w->metaObject()->className()));
        }
        QAccessibleInterface *tabs = accessible(win.form.PageControl1->tabBar());
        QVERIFY(tabs->childCount() >= 3); // the tabs, then the strip's arrows
        for (int i = 0; i < 3; ++i)
            QCOMPARE(tabs->child(i)->text(QAccessible::Name), win.form.PageControl1->tabText(i));
        for (const auto &c : win.form.channels()) {
            const QString caption = win.form.PageControl1->tabText(c.index);
            QCOMPARE(accessible(c.compose)->text(QAccessible::Description), caption);
            QCOMPARE(accessible(c.send)->text(QAccessible::Description), caption);
        }
    }

    // A screen reader reads a list's lines (up to a NUL, as they show), and each one's time of arrival.
    void listLinesAreRead()
    {
        WindowFixture win;
        QVERIFY(QTest::qWaitForWindowExposed(&win.form));
        QVERIFY(win.connect());
        QAccessibleInterface *list = accessible(win.form.ListBox3);
        QCOMPARE(list->role(), QAccessible::List);
        QCOMPARE(list->childCount(), 0);
        win.form.PageControl1->setCurrentIndex(2);
        typeText(win.form.Edit5, QStringLiteral("моё"));
        QTest::keyClick(win.form.Edit5, Qt::Key_Return);
        QVERIFY(deliver(*win.server, win.form.ListBox3, "#chat3" + platform::encode1251(u"чужое <b>x</b>")));
        QVERIFY(deliver(*win.server, win.form.ListBox3, QByteArray("#chat3ab\0cd", 11)));
        const QStringList expected = {QStringLiteral("Я>моё"), QStringLiteral("чужое <b>x</b>"), QStringLiteral("ab")};
        QCOMPARE(list->childCount(), 3);
        for (int i = 0; i < 3; ++i) {
            QAccessibleInterface *line = list->child(i);
            QVERIFY(line);
            QCOMPARE(line->text(QAccessible::Name), expected[i]);
            QCOMPARE(line->text(QAccessible::Description),
                     LineModel::arrivalText(win.form.ListBox3->lineModel()->store().arrival(i)));
        }
        QCOMPARE(accessibleName(win.form.ListBox1), QStringLiteral("Основной чат"));
        QCOMPARE(accessible(win.form.ListBox1)->childCount(), 0);
    }

    // A line wider than the list is read whole, as Ctrl+C copies it; only the painting is cut.
    void longLineIsReadWhole()
    {
        WindowFixture win;
        QVERIFY(win.connect());
        win.form.PageControl1->setCurrentIndex(0);
        QString text;
        for (int i = 0; text.size() < 340; ++i)
            text += QStringLiteral("слово%1 ").arg(i);
        text.truncate(340);
        QVERIFY(deliver(*win.server, win.form.ListBox1, "#chat1" + platform::encode1251(text)));
        QAccessibleInterface *line = accessible(win.form.ListBox1)->child(0);
        QVERIFY(line);
        QCOMPARE(line->text(QAccessible::Name), text);
        // What the copy key gives, pressed as the keyboard sends it.
        win.form.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&win.form));
        win.form.ListBox1->setFocus(Qt::OtherFocusReason);
        win.form.ListBox1->setCurrentIndex(win.form.ListBox1->model()->index(0, 0));
        QGuiApplication::clipboard()->clear();
        QTest::sendKeyEvent(QTest::Click, win.form.windowHandle(), Qt::Key_C, QStringLiteral("\x03"), Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), line->text(QAccessible::Name));
    }

    // At a scale factor the window keeps its designed proportions: the same logical pixels, drawn
    // with that many device pixels each, and nothing cut off.
    void scaledScreen_data()
    {
        QTest::addColumn<QString>("scale");
        QTest::newRow("2") << "2";
        QTest::newRow("1.5") << "1.5";
    }
    void scaledScreen()
    {
        QFETCH(QString, scale);
        const QJsonObject plain = probeAt("1");
        const QJsonObject scaled = probeAt(scale);
        QVERIFY(!plain.isEmpty());
        QVERIFY(!scaled.isEmpty());
        const double factor = scale.toDouble();
        QCOMPARE(plain["dpr"].toDouble(), 1.0);
        QCOMPARE(scaled["dpr"].toDouble(), factor);
        QCOMPARE(scaled["size"], plain["size"]);
        const QJsonArray size = scaled["size"].toArray(), grab = scaled["grab"].toArray();
        QCOMPARE(grab[0].toInt(), qRound(size[0].toInt() * factor));
        QCOMPARE(grab[1].toInt(), qRound(size[1].toInt() * factor));
        QCOMPARE(scaled["scrolls"].toBool(), false);
        QCOMPARE(scaled["tabsFit"].toBool(), true);
        const QJsonObject pc = plain["controls"].toObject(), sc = scaled["controls"].toObject();
        QCOMPARE(sc.keys(), pc.keys());
        QVERIFY(sc.size() >= 22);
        for (const QString &name : sc.keys()) {
            const QJsonObject c = sc[name].toObject();
            QVERIFY2(c["rect"] == pc[name].toObject()["rect"], qPrintable(name));
            QVERIFY2(c["inside"].toBool(), qPrintable(name));
            QVERIFY2(c["fits"].toBool(), qPrintable(name));
        }
    }
};

int main(int argc, char *argv[])
{
    for (int i = 1; i < argc; ++i)
        if (qstrcmp(argv[i], "--scale-probe") == 0)
            return scaleProbe(argc, argv);
        else if (qstrcmp(argv[i], "--attention-probe") == 0)
            return attentionProbe(argc, argv);
#ifdef TAGCHAT_X11_PROBE
        else if (qstrcmp(argv[i], "--owner-probe") == 0 && i + 1 < argc)
            return ownerProbe(argc, argv, QString::fromLocal8Bit(argv[i + 1]));
#endif
    QApplication app(argc, argv);
    TestDesktop test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_desktop.moc"
