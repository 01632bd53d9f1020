; SPDX-License-Identifier: GPL-3.0-or-later
; The Windows installer: a per-user installation without administrator rights.
;   program and icons      $LOCALAPPDATA\Programs\Kuvertix (the installation folder)
;   the user's data        $LOCALAPPDATA\Kuvertix: the start-up folder, where the program reads
;                          its icons and keeps Kuvertix.cds and kuvertix.log
;   Start menu             Kuvertix.lnk, started in the data folder
;   start with Windows     optional: a shortcut in the user's Startup folder (a Run-key entry
;                          has no working folder of its own)
;   installed programs     HKCU ...\Uninstall\Kuvertix, with the uninstaller
; The uninstaller removes all of that and leaves the accounts (Kuvertix.cds), the log and the
; settings under HKCU\Software\Lindenhaus\Kuvertix.
;
; makensis -DVERSION=x.y.z -DPROGRAM=kuvertix.exe -DICONS=folder -DOUTFILE=setup.exe
Unicode true
Target amd64-unicode
ManifestDPIAware true
SetCompressor /SOLID lzma
RequestExecutionLevel user

!include "MUI2.nsh"
!include "FileFunc.nsh"

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Kuvertix"
!define DATA_FOLDER "$LOCALAPPDATA\Kuvertix"

Name "Kuvertix"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\Kuvertix"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "Kuvertix ${VERSION}"
VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=1031 "ProductName" "Kuvertix"
VIAddVersionKey /LANG=1031 "CompanyName" "Lindenhaus"
VIAddVersionKey /LANG=1031 "FileDescription" "Kuvertix installieren"
VIAddVersionKey /LANG=1031 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1031 "LegalCopyright" "GPL-3.0-or-later"

!define MUI_ICON "${ICONS}\Brief.ico"
!define MUI_UNICON "${ICONS}\Brief.ico"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_TEXT "Kuvertix jetzt starten"
!define MUI_FINISHPAGE_RUN_FUNCTION StartProgram

!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_LICENSE "${LICENSE}"
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "German"

Section "Kuvertix" SectionProgram
  SectionIn RO
  SetOutPath "$INSTDIR"
  File "/oname=kuvertix.exe" "${PROGRAM}"
  File "${ICONS}\MailClose.ico"
  File "${ICONS}\MailOpen.ico"
  File "/oname=LICENSE.txt" "${LICENSE}"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ; The start-up folder: the icons the program reads, unless the user put others there.
  CreateDirectory "${DATA_FOLDER}"
  SetOutPath "${DATA_FOLDER}"
  SetOverwrite off
  File "${ICONS}\MailClose.ico"
  File "${ICONS}\MailOpen.ico"
  SetOverwrite on

  ; The shortcut's working folder is the current output path: the data folder.
  CreateShortcut "$SMPROGRAMS\Kuvertix.lnk" "$INSTDIR\kuvertix.exe" "" "$INSTDIR\kuvertix.exe" 0

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "Kuvertix"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "Lindenhaus"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\kuvertix.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Section "Mit Windows starten" SectionAutostart
  SetOutPath "${DATA_FOLDER}"
  CreateShortcut "$SMSTARTUP\Kuvertix.lnk" "$INSTDIR\kuvertix.exe" "" "$INSTDIR\kuvertix.exe" 0
SectionEnd

LangString DESC_Program ${LANG_GERMAN} "Das Programm und seine Symbole, ein Eintrag im Startmenü."
LangString DESC_Autostart ${LANG_GERMAN} "Kuvertix startet bei jeder Anmeldung."
!insertmacro MUI_FUNCTION_DESCRIPTION_BEGIN
  !insertmacro MUI_DESCRIPTION_TEXT ${SectionProgram} $(DESC_Program)
  !insertmacro MUI_DESCRIPTION_TEXT ${SectionAutostart} $(DESC_Autostart)
!insertmacro MUI_FUNCTION_DESCRIPTION_END

Function StartProgram
  ; In the data folder, as the shortcut starts it.
  SetOutPath "${DATA_FOLDER}"
  Exec '"$INSTDIR\kuvertix.exe"'
FunctionEnd

Section "Uninstall"
  Delete "$INSTDIR\kuvertix.exe"
  Delete "$INSTDIR\MailClose.ico"
  Delete "$INSTDIR\MailOpen.ico"
  Delete "$INSTDIR\LICENSE.txt"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\Kuvertix.lnk"
  Delete "$SMSTARTUP\Kuvertix.lnk"
  ; The data folder keeps the accounts and the log; it goes only when nothing else is left.
  Delete "${DATA_FOLDER}\MailClose.ico"
  Delete "${DATA_FOLDER}\MailOpen.ico"
  RMDir "${DATA_FOLDER}"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
