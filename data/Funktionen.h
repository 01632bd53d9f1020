// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Unit Funktionen: the process-wide settings and mail state, their storage in the per-user
// settings store, the password scrambling and the program's configuration values.
// Texts are byte strings (8-bit characters); the windows treat them as UTF-8.
#include <cstdint>
#include <string>

// Settings (start values: 15, 1, false, empty, empty, true).
extern std::int32_t SpannePOP;
extern std::int32_t SpanneINet;
extern bool AudioAn;
extern std::string Audiodatei;
extern std::string Testserver;
extern bool MeldungAn; // a desktop notification when new mail is found

// Mail state, never stored (start values: 0, false).
extern std::int32_t MailSumme;
extern bool MailVorhanden;

// Gives the settings and the mail state their start values again (what program load does).
void FunktionenInitialisieren();

// Reads the settings from the key \Software\Lindenhaus\Kuvertix; throws ERegistryException.
// A setting that could not be read, or was not read because an earlier one failed, keeps its
// value here and is not written over in the store until the user applies new settings.
void EinstellungenLesen();
// Writes the settings to that key, in one change of the store: all six, but none that could
// not be read since the last MarkSettingsApplied; throws ERegistryException.
void EinstellungenSchreiben();
// The user applied the settings ("Übernehmen"): every one of them is written from now on.
void MarkSettingsApplied();

// Symmetric scrambling of stored passwords (exclusive or with the key, repeated).
std::string Kodieren(std::string text, std::string key);

// Configuration values: read from values of the same name in the settings store when present,
// otherwise the built-in defaults (the two keys) or empty (the test account). Never written.
std::string Kontenschluessel();
std::string Ersatzschluessel();
std::string TestkontoServer();
std::string TestkontoBenutzer();
std::string TestkontoPasswort();
