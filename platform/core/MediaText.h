// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The sound file's error texts: the frame that names the file, and the common reasons in
// German, for every media player backend (the Linux player process and MCI).
#include <string>

namespace mediatext {

inline constexpr const char* NotFound = "Die Datei ist nicht vorhanden";
inline constexpr const char* AccessDenied = "Kein Zugriff auf die Datei";
inline constexpr const char* Unreadable = "Die Datei lässt sich nicht lesen";
inline constexpr const char* UnknownFormat = "Das Format der Datei ist unbekannt";
inline constexpr const char* Damaged = "Die Datei ist beschädigt";
inline constexpr const char* NoMidi = "MIDI-Dateien können hier nicht abgespielt werden";
inline constexpr const char* NoDevice = "Kein Audiogerät verfügbar";

// "Die Audiodatei "<file>" kann nicht geöffnet werden: <why>"
inline std::string OpenErrorText(const std::string& fileName, const std::string& why) {
    return "Die Audiodatei \"" + fileName + "\" kann nicht geöffnet werden: " + why;
}

} // namespace mediatext
