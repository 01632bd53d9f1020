// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Up/down control attached to an edit: keeps a 16-bit signed position within its limits and
// writes it into the edit; read back by the rule of UpDownPosition.
#include "dialogs/UpDownPosition.h"

#include <QWidget>
#include <cstdint>

class QLineEdit;
class QToolButton;

class TUpDown : public QWidget {
    Q_OBJECT
public:
    explicit TUpDown(QWidget* parent = nullptr);

    void SetAssociate(QLineEdit* edit);
    void SetLimits(std::int16_t min, std::int16_t max);
    std::int16_t Min() const { return position_.Min(); }
    std::int16_t Max() const { return position_.Max(); }

    // Clamped to the limits (no wrap-around), then written into the edit.
    void SetPosition(int position);
    std::int16_t Position();
    // One step up (+1) or down (-1) from the read-back position.
    void Step(int delta);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QToolButton* up_;
    QToolButton* down_;
    QLineEdit* associate_ = nullptr;
    UpDownPosition position_;
};
