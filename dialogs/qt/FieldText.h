// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Conversions between the byte texts of the table and settings and the text the windows show.
// The bytes are taken as UTF-8.
#include <QString>
#include <cstddef>
#include <string>

QString ShownText(const std::string& bytes);

// The text as UTF-8 bytes, at most maxBytes long; a longer text is cut before the first
// character that would not fit whole, so no character is split.
std::string TakenText(const QString& text, std::size_t maxBytes = std::string::npos);

// Cuts UTF-8 bytes to at most maxBytes on a character boundary.
std::string CutOnCharacter(std::string bytes, std::size_t maxBytes);
