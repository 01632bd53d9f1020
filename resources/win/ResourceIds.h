// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The ids of the Win32 resources: the dialog templates, their controls, the menus, the icons.
// Shared by the resource scripts (windres reads only #define) and the windows' code. A button
// that shows an action carries the action's command id, as does the action's menu item.

// Icons: the stamped letter is the first one, the program file's own icon.
#define IdBrief 1

// The main window "Startfenster".
#define IdHauptWindow 100
#define IdButton1Test 101

// The settings window "Einstellungen", its menu bar and its actions.
#define IdConfigwindow 200
#define IdMainMenu1 201
#define IdKontoneu 210
#define IdKontoedit 211
#define IdKontoloesch 212
#define IdCommit 213
#define IdCancel 214
#define IdDBGrid1 220
#define IdDBText1 221
#define IdDBText2 222
#define IdDBText3 223
#define IdLastResult 224
#define IdPOPSpanne 225
#define IdUpDown1 226
#define IdNetspanne 227
#define IdUpDown2 228
#define IdCheckBox1 229
#define IdLabel10 230
#define IdDateiname 231
#define IdDateiSuche 232
#define IdMediaPlayer1Play 233
#define IdMediaPlayer1Stop 234
#define IdTestserver1 235
#define IdStatusBar1 236
#define IdNotificationCheckBox 237

// The account editor "Kontendaten". OK and Abbrechen are the dialog manager's own ids, so that
// Enter and Escape reach them.
#define IdEingabeKonto 300
#define IdKontoname 301
#define IdServername 302
#define IdBenutzername 303
#define IdPasswort 304
#define IdPasswort2 305
#define IdBitBtn1 1 // IDOK
#define IdBitBtn2 2 // IDCANCEL
