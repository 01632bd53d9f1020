// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Qt model over the account table for the settings window's grid: columns ID and Verbindung,
// the vertical header marking the current record.
#include <QAbstractTableModel>

class AccountTable;

class AccountTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { IDColumn = 0, VerbindungColumn = 1, ColumnCount = 2 };
    static constexpr const char* CurrentMarker = "\u25B6"; // the record indicator

    explicit AccountTableModel(AccountTable& table, QObject* parent = nullptr);
    ~AccountTableModel() override;

    AccountTable& Table() { return table_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

signals:
    // The table's current record moved or its rows changed: views re-read what they show.
    void CurrentRecordChanged();

private:
    AccountTable& table_;
    int listener_;
};
