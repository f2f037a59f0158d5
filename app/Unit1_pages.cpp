// Sending, local echo and filing of received blocks, one body for the three channels.
#include "Unit1.h"
#include "attention.h"
#include "chatlog.h"
#include "composefield.h"
#include "linestore.h"
#include "messagelist.h"
#include "notifier.h"
#include "rawlabel.h"
#include "pagereading.h"

#include "cp1251.h"
#include "handlerguard.h"
#include "protocol.h"
#include "session.h"
#include "strtoint.h"

#include <QLineEdit>
#include <QPushButton>

namespace {
const QByteArray kEchoPrefix = platform::encode1251(u"Я>");
}

void TForm1::Button1Click() { sendOnChannel(m_channels[0]); }
void TForm1::Button3Click() { sendOnChannel(m_channels[1]); }
void TForm1::Button5Click() { sendOnChannel(m_channels[2]); }

void TForm1::Edit3KeyDown(int key) { composeKeyDown(m_channels[0], key); }
void TForm1::Edit4KeyDown(int key) { composeKeyDown(m_channels[1], key); }
void TForm1::Edit5KeyDown(int key) { composeKeyDown(m_channels[2], key); }

void TForm1::composeKeyDown(const ChannelPage &channel, int key)
{
    // Main Enter and keypad Enter alike, whatever modifiers are held, every repeat included.
    if (key == Qt::Key_Return || key == Qt::Key_Enter)
        channel.send->click();
}

void TForm1::sendOnChannel(const ChannelPage &channel)
{
    // The echo shows what went out: a character the code page cannot hold is a '?' in both.
    const QString text = channel.compose->text();
    const QByteArray bytes = platform::encode1251(text);
    m_session->sendOnChannel(channel.index, bytes); // raises when it fails: no echo, text kept
    const QByteArray echo = kEchoPrefix + bytes;
    const qint64 arrived = channel.list->appendLine(echo);
    if (m_log)
        logLine(channel, platform::SharedBytes(echo), arrived);
    channel.compose->rememberSent(text);
    // setText, not clear(): it also forgets the undo history, so nothing of the sent text stays
    // behind to come back with Ctrl+Z or to hold memory.
    channel.compose->setText(QString());
}

void TForm1::ClientSocket1Read(const platform::SharedBytes &block, int channelIndex)
{
    // The label and the list keep the read's own bytes; nothing is copied on the way.
    Label6->setBlock(block);
    const ChannelPage &channel = m_channels[size_t(channelIndex)];
    const platform::SharedBytes body = chat::bodyOf(block);
    const qint64 arrived = channel.list->appendLine(body);
    if (m_log)
        logLine(channel, body, arrived);
    startAlert();
    attention::blockArrived(this);
    // A mention matters only to what tells of lines the user is not reading (the tab, the tray,
    // a notification): on the page being read it is only drawn, and that asks for itself.
    const bool mention = !m_reading->reads(channelIndex) && m_marks.isMention(body.view());
    m_reading->lineFiled(channelIndex, mention);
    m_notifier->blockArrived(block, channelIndex, mention);
}

void TForm1::enableLog(const QString &folder, int replayLines)
{
    if (m_log)
        return;
    // The server in the fields at start: its folder is the one this run's lines would go to.
    ChatLog::Replay replay;
    replay.server = Edit1->text();
    if (const std::optional<qint32> port = platform::parseInteger(Edit2->text())) {
        replay.port = *port;
        replay.lines = replayLines;
    } // no port, no server: nothing to read back
    m_log = new ChatLog(folder, replay, this);
    connect(m_log, &ChatLog::failed, this, [](const QString &message) { platform::deliverError(message); });
    connect(m_log, &ChatLog::readFailed, this, [](const QString &message) { platform::deliverError(message); });
    connect(m_log, &ChatLog::folderInUse, this, [](const QString &message) { platform::deliverError(message); });
    connect(m_log, &ChatLog::earlierRead, this, [this](int page, const std::vector<EarlierLine> &lines) {
        platform::guarded([&] { showEarlier(page, lines); });
    });
}

void TForm1::showEarlier(int channelIndex, const std::vector<EarlierLine> &lines)
{
    // Lines already seen in another run: no alert, no notification, no tab mark, not logged again.
    m_channels[size_t(channelIndex)].list->showEarlier(lines);
}

void TForm1::logLine(const ChannelPage &channel, const platform::SharedBytes &bytes, qint64 arrived)
{
    // The time the list gave the line, so the log and the line's tooltip agree.
    m_log->line(channel.index, bytes, arrived, m_session->address(), m_session->port());
}
