; The Windows installer: Tidyhawk-Setup.exe. A per-user install into the
; user's own programs folder (%LOCALAPPDATA%\Programs\Tidyhawk), with no
; administrator rights asked, so that the program's self-update can swap
; files beside itself. A Start-menu shortcut, an entry in the user's list of
; installed programs, silent mode (/S) and a choice to start the program at
; the end.
;
; Built by CMake (target tidyhawk_setup), which defines:
;   VERSION, PUBLISHER, OUTFILE, ICON, BIN (the folder of the three programs),
;   DOCS (the folder of tidyhawk-cli.md, the manual tidyhawk-cli --help names)

; The programs are 64-bit, and so is the installer.
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user
ManifestDPIAware true

!include "MUI2.nsh"
!include "FileFunc.nsh"

!define PRODUCT "Tidyhawk"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Tidyhawk"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
; A later install goes where the first one went.
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "CompanyName" "${PUBLISHER}"
VIAddVersionKey "FileDescription" "${PRODUCT} Setup"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" "${PUBLISHER}"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\tidyhawk.exe"
!define MUI_FINISHPAGE_RUN_TEXT "$(StartNow)"

!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "Romanian"
LangString StartNow ${LANG_ENGLISH} "Start ${PRODUCT} now"
LangString StartNow ${LANG_ROMANIAN} "Porneste ${PRODUCT} acum"

Section "Tidyhawk" Main
  SectionIn RO
  SetOutPath "$INSTDIR"
  File "${BIN}\tidyhawk.exe"
  File "${BIN}\tidyhawk-web.exe"
  File "${BIN}\tidyhawk-cli.exe"
  File "${DOCS}\tidyhawk-cli.md"
  WriteUninstaller "$INSTDIR\Uninstall.exe"

  CreateShortCut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\tidyhawk.exe" "" "$INSTDIR\tidyhawk.exe" 0

  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\tidyhawk.exe,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" "$0"
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

; A program and what a self-update may leave beside it: the previous copy
; (".NAME.old", hidden while the program ran) and an unfinished download
; (".NAME.new").
!macro RemoveProgram NAME
  Delete "$INSTDIR\${NAME}"
  SetFileAttributes "$INSTDIR\.${NAME}.old" NORMAL
  Delete "$INSTDIR\.${NAME}.old"
  SetFileAttributes "$INSTDIR\.${NAME}.new" NORMAL
  Delete "$INSTDIR\.${NAME}.new"
!macroend

Section "Uninstall"
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  !insertmacro RemoveProgram "tidyhawk.exe"
  !insertmacro RemoveProgram "tidyhawk-web.exe"
  !insertmacro RemoveProgram "tidyhawk-cli.exe"
  Delete "$INSTDIR\tidyhawk-cli.md"
  Delete "$INSTDIR\Uninstall.exe"
  ; Only an empty folder goes: anything else in it is the user's.
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
