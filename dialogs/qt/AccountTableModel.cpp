// SPDX-License-Identifier: GPL-3.0-or-later
#include "dialogs/qt/AccountTableModel.h"

#include "data/AccountTable.h"
#include "dialogs/qt/FieldText.h"

// Presents the account table to Qt views without holding a copy: row count, cells and header are
// read from the table at each call. A listener turns the table's changes into model signals. The
// current record shows only in the vertical header, so a move of it needs a header refresh, while
// other changes reset the model.
AccountTableModel::AccountTableModel(AccountTable& accounts, QObject* parent)
    : QAbstractTableModel(parent), table_(accounts) {
    listener_ = table_.AddListener([this](AccountTable::Change change) {
        if (change == AccountTable::Change::CurrentChanged) {
            if (const int rows = rowCount(); rows > 0)
                emit headerDataChanged(Qt::Vertical, 0, rows - 1);
        } else {
            // A reset also makes attached views drop their selection and current index, so the
            // current row has to be selected again afterwards.
            beginResetModel();
            endResetModel();
        }
        emit CurrentRecordChanged();
    });
}

AccountTableModel::~AccountTableModel() {
    // The listener captures this model, so it must leave the table before the model is gone; the
    // table has to outlive the model.
    table_.RemoveListener(listener_);
}

int AccountTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : table_.RecordCount();
}

int AccountTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant AccountTableModel::data(const QModelIndex& index, int role) const {
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= table_.RecordCount())
        return {};
    const AccountRecord record = table_.RecordAt(index.row());
    if (index.column() == IDColumn)
        return record.ID;
    return ShownText(record.Verbindung);
}

QVariant AccountTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole)
        return {};
    if (orientation == Qt::Horizontal)
        // The grid shows the fields by their names: the number and the account's name.
        return QString::fromLatin1(AccountFields[section == IDColumn ? 0 : 1].name);
    return section == table_.CurrentIndex() ? QString::fromUtf8(CurrentMarker) : QString();
}

Qt::ItemFlags AccountTableModel::flags(const QModelIndex& index) const {
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}
