// SPDX-License-Identifier: GPL-3.0-or-later
#include "dialogs/qt/FieldText.h"

#include "platform/core/Text.h"

// Converts between UTF-8 bytes and QString; text taken from a window passes through
// CutOnCharacter, which by default has no limit to apply.
QString ShownText(const std::string& bytes) {
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

std::string CutOnCharacter(std::string bytes, std::size_t maxBytes) {
    // With a limit of 2, "aä" (3 bytes) becomes "a".
    bytes.resize(Utf8CutLength(bytes, maxBytes));
    return bytes;
}

std::string TakenText(const QString& text, std::size_t maxBytes) {
    const QByteArray utf8 = text.toUtf8();
    return CutOnCharacter(std::string(utf8.constData(), static_cast<std::size_t>(utf8.size())),
                          maxBytes);
}
