// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The sound file's error texts: the frame that names the file, and the common reasons in
// German, for every media player backend.
#include <string>

namespace mediatext {

inline constexpr const char* NotFound = "Datei nicht gefunden";
inline constexpr const char* AccessDenied = "Zugriff verweigert";
inline constexpr const char* Unreadable = "Datei nicht lesbar";
inline constexpr const char* UnknownFormat = "unbekanntes Dateiformat";
inline constexpr const char* Damaged = "Datei beschädigt";
inline constexpr const char* NoDevice = "kein Audiogerät";
inline constexpr const char* UnsupportedMidi = "MIDI-Datei wird nicht unterstützt";

// "Die Audiodatei "<file>" kann nicht geöffnet werden: <why>"
inline std::string OpenErrorText(const std::string& fileName, const std::string& why) {
    return "Die Audiodatei \"" + fileName + "\" kann nicht geöffnet werden: " + why;
}

} // namespace mediatext
