// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Stand-ins for the envelope icons in a sandbox's working directory.
#include "tests/support/Sandbox.h"

#include <QColor>
#include <QImage>

inline void WriteIcon(const QString& path, QColor colour) {
    QImage image(32, 32, QImage::Format_ARGB32);
    image.fill(colour);
    image.save(path, "ico");
}

// "MailClose.ico" and "MailOpen.ico" (a plain and a red square).
inline void WriteIcons(const Sandbox& sandbox, bool close = true, bool open = true) {
    if (close)
        WriteIcon(sandbox.File("MailClose.ico"), Qt::white);
    if (open)
        WriteIcon(sandbox.File("MailOpen.ico"), Qt::red);
}
