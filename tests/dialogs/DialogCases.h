// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Cases of the settings window and the account editor, shared by the tests of the Qt windows
// and the test of the forms' logic under Wine: the editor's five checks, the spin controls'
// positions from the stored settings, and a typed position read back.
#include <cstdint>
#include <vector>

// The editor's texts (Kontoname, Servername, Benutzername, Passwort, Passwort2) confirmed with
// OK: the messages in order, and the edit that keeps the focus (null: the editor closes).
struct EditorCheckCase {
    const char* name;
    const char* texts[5];
    std::vector<const char*> messages;
    const char* focus;
};

inline constexpr const char* EditorM1 = "Bitte geben sie einen Kontonamen an!!";
inline constexpr const char* EditorM2 = "Bitte geben sie einen Servernamen an!!";
inline constexpr const char* EditorM3 = "Bitte geben sie einen Benutzernamen an!!";
inline constexpr const char* EditorM4 = "Bitte geben sie ein Passwort an!!";
inline constexpr const char* EditorM5 = "Bitte geben Sie 2 gleiche Passworte ein";

inline const EditorCheckCase EditorCheckCases[] = {
    {"all empty", {"", "", "", "", ""}, {EditorM1, EditorM2, EditorM3, EditorM4}, "Passwort"},
    {"empty password, repetition given",
     {"Konto", "pop.example", "anna", "", "geheim"},
     {EditorM4, EditorM5},
     "Passwort"},
    {"empty server only", {"Konto", "", "anna", "geheim", "geheim"}, {EditorM2}, "Servername"},
    {"passwords differ in case",
     {"Konto", "pop.example", "anna", "Geheim", "geheim"},
     {EditorM5},
     "Passwort"},
    {"blanks accepted", {" ", "  ", " ", " ", " "}, {}, nullptr},
};

// SpannePOP and SpanneINet as stored, the spin controls' positions when the window shows them
// (and what "Übernehmen" stores).
struct SpinCase {
    const char* name;
    std::int32_t storedPop, storedInet, pop, inet;
};

inline constexpr SpinCase SpinCases[] = {
    {"within limits", 20, 5, 20, 5},
    {"below the limits", 5, 0, 15, 1},
    {"above the limits", 200, 200, 100, 100},
    {"negative", -3, -3, 15, 1},
    {"low 16 bits", 65536 + 50, 65536 + 7, 50, 7},
    {"low 16 bits negative", 65535, 65535, 15, 1},
};

// A text typed into POPSpanne with SpannePOP 20 shown, and what "Übernehmen" stores.
struct TypedPositionCase {
    const char* name;
    const char* typed;
    std::int32_t stored;
};

inline constexpr TypedPositionCase TypedPositionCases[] = {
    {"a number within limits", "42", 42},
    {"not a number", "zehn", 20},
    {"below the limit", "14", 20},
    {"above the limit", "101", 20},
    {"not whole", "30.5", 20},
    {"empty", "", 20},
    {"blanks around", " 42 ", 42},
};
