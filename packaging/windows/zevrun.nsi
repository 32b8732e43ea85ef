; The Windows installer: per user, into %LocalAppData%\Programs\Zevrun, no
; administrator rights. scripts/package passes VERSION, EXE (the built
; zevrun.exe), ICON (an .ico) and OUTFILE.

Unicode true
; 64-bit installer stubs: the program is 64-bit, and so is the installer.
Target amd64-unicode

!ifndef VERSION | EXE | ICON | OUTFILE
  !error "define VERSION, EXE, ICON and OUTFILE"
!endif

!include "FileFunc.nsh"

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Zevrun"

Name "Zevrun"
OutFile "${OUTFILE}"
Icon "${ICON}"
UninstallIcon "${ICON}"
RequestExecutionLevel user
InstallDir "$LOCALAPPDATA\Programs\Zevrun"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
SetCompressor /SOLID lzma
ShowInstDetails nevershow
ShowUninstDetails nevershow

VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "Zevrun"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "FileDescription" "Zevrun installer"
VIAddVersionKey "LegalCopyright" "The Zevrun developers"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Section "Zevrun"
  SetShellVarContext current
  SetOutPath "$INSTDIR"
  File "/oname=zevrun.exe" "${EXE}"
  File "/oname=zevrun.ico" "${ICON}"
  WriteUninstaller "$INSTDIR\Uninstall.exe"
  CreateShortcut "$SMPROGRAMS\Zevrun.lnk" "$INSTDIR\zevrun.exe" "" "$INSTDIR\zevrun.ico" 0

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "Zevrun"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "Zevrun"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\zevrun.ico"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" "$0"
SectionEnd

Section "Uninstall"
  SetShellVarContext current
  ; Only what the installer put there: the folder may have been chosen by hand.
  Delete "$INSTDIR\zevrun.exe"
  Delete "$INSTDIR\zevrun.ico"
  Delete "$INSTDIR\Uninstall.exe"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\Zevrun.lnk"
  ; The web view's cache goes; the settings (config.json in the roaming
  ; Zevrun folder) stay for a later installation.
  RMDir /r "$LOCALAPPDATA\Zevrun\WebView2"
  RMDir "$LOCALAPPDATA\Zevrun"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
