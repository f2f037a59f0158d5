#pragma once
#include "linestore.h"
#include <QAbstractListModel>
#include <QListView>

// A channel's lines as the raw bytes they arrived as; decoded only when asked for.
class LineModel : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;

    // What a line shows: its text up to the first NUL byte.
    static QString displayText(QByteArrayView bytes);

    void appendLine(QByteArrayView bytes);
    const LineStore &store() const { return m_store; }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;

private:
    LineStore m_store;
};

// The message list of a channel page: fixed 13-pixel rows, one text line each, cut at the right
// edge, no sorting, no horizontal scrolling; appending never scrolls.
class MessageList : public QListView {
    Q_OBJECT
public:
    explicit MessageList(QWidget *parent = nullptr);

    // Raises "Unable to insert a line" when there is no room left for it.
    void appendLine(QByteArrayView bytes);
    int count() const { return m_model->rowCount(); }
    QString lineText(int row) const;
    LineModel *lineModel() const { return m_model; }

    static constexpr int kItemHeight = 13;

private:
    LineModel *m_model;
};
