; The Windows installer of the downloader: the window and the two tools into Program Files, a Start
; menu entry, an entry in the system's list of programs, and an uninstaller that removes exactly
; what was installed (the user's log and the downloaded game stay).
; Installing again goes into the folder of the earlier install and refuses while the window runs
; or while any of its programs is held by a running copy (checked before anything is replaced);
; uninstalling refuses alike.
; makensis -DBIN=<folder of the three programs> -DOUT=<installer file> [-DSIGN=<signing command>]
;   valdris-downloader.nsi
; With SIGN, the installer and its uninstaller are signed as makensis writes them.
; A 64-bit installer for the 64-bit programs.
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin
!include "x64.nsh"
!include "FileFunc.nsh"
!include "LogicLib.nsh"

; The version comes from the window's own version resource.
!getdllversion "${BIN}\Mervo_Downloader.exe" ver_
!define VERSION "${ver_1}.${ver_2}.${ver_3}.${ver_4}"
!define PRODUCT "VALDRIS Downloader"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\VALDRIS Downloader"

Name "${PRODUCT}"
OutFile "${OUT}"
InstallDir "$PROGRAMFILES64\${PRODUCT}"
; An earlier install's folder wins over the default, so an upgrade replaces it instead of adding a copy.
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
; The window's single-copy mutex: present while it runs.
!define MUTEX "DOWNLOADER_FOR_VALDRIS_MUTEX"

!ifdef SIGN
  !finalize '"${SIGN}" "%1"' = 0
  !uninstfinalize '"${SIGN}" "%1"' = 0
!endif
VIProductVersion "${VERSION}"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "FileDescription" "${PRODUCT} setup"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" "The VALDRIS downloader developers"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

; Stops the (un)installer, with exit code 2, while the window runs: its programs cannot be replaced.
!macro RefuseWhileRunning
  System::Call 'kernel32::OpenMutexW(i 0x00100000, i 0, w "${MUTEX}") p .r0'
  ${If} $0 P<> 0
    System::Call 'kernel32::CloseHandle(p r0)'
    MessageBox MB_ICONSTOP "${PRODUCT} is running. Close it, then try again." /SD IDOK
    SetErrorLevel 2
    Quit
  ${EndIf}
!macroend

; Stops the (un)installer, with exit code 2, when a program of the install is held by a running copy
; (a valdris-get.exe that a launcher started): nothing is replaced or removed then, so no install is
; left half old and half new, and no uninstall leaves a program behind without its uninstaller.
; `stop` is Quit where the (un)installer starts, Abort in a section.
!macro RefuseIfHeld name stop
  ${If} ${FileExists} "$INSTDIR\${name}"
    ClearErrors
    FileOpen $0 "$INSTDIR\${name}" a
    ${If} ${Errors}
      DetailPrint "$INSTDIR\${name} is in use: close every copy of ${PRODUCT}, then try again."
      MessageBox MB_ICONSTOP "$INSTDIR\${name} is in use.$\r$\nClose every copy of ${PRODUCT}, then try again." /SD IDOK
      SetErrorLevel 2
      ${stop}
    ${EndIf}
    FileClose $0
  ${EndIf}
!macroend

; Puts one program in place; a file held by a running copy fails the install (exit code 2) instead
; of being skipped silently.
!macro PutProgram name
  ClearErrors
  File "${BIN}\${name}"
  ${If} ${Errors}
    DetailPrint "Could not replace $INSTDIR\${name}: close every copy of ${PRODUCT}, then install again."
    MessageBox MB_ICONSTOP "Could not replace $INSTDIR\${name}.$\r$\nClose every copy of ${PRODUCT}, then install again." /SD IDOK
    SetErrorLevel 2
    Abort
  ${EndIf}
!macroend

; Adds the size of one program of the install folder (KB) to $4.
!macro AddSizeOf name
  ${GetSize} "$INSTDIR" "/M=${name} /S=0K /G=0" $0 $1 $2
  IntOp $4 $4 + $0
!macroend

Function .onInit
  SetRegView 64
  !insertmacro RefuseWhileRunning
FunctionEnd

Function un.onInit
  SetRegView 64
  !insertmacro RefuseWhileRunning
  !insertmacro RefuseIfHeld Mervo_Downloader.exe Quit
  !insertmacro RefuseIfHeld valdris-get.exe Quit
  !insertmacro RefuseIfHeld valdris-filelist.exe Quit
FunctionEnd

Section "Install"
  SetShellVarContext all
  SetOutPath "$INSTDIR"
  ; Every program of an earlier install must be replaceable before any is replaced.
  !insertmacro RefuseIfHeld Mervo_Downloader.exe Abort
  !insertmacro RefuseIfHeld valdris-get.exe Abort
  !insertmacro RefuseIfHeld valdris-filelist.exe Abort
  !insertmacro PutProgram Mervo_Downloader.exe
  !insertmacro PutProgram valdris-get.exe
  !insertmacro PutProgram valdris-filelist.exe
  WriteUninstaller "$INSTDIR\Uninstall.exe"
  CreateDirectory "$SMPROGRAMS\${PRODUCT}"
  CreateShortcut "$SMPROGRAMS\${PRODUCT}\${PRODUCT}.lnk" "$INSTDIR\Mervo_Downloader.exe"
  CreateShortcut "$SMPROGRAMS\${PRODUCT}\Uninstall ${PRODUCT}.lnk" "$INSTDIR\Uninstall.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "The VALDRIS downloader developers"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\Mervo_Downloader.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ; The programs' size, not the folder's: a game may be installed in the same folder.
  StrCpy $4 0
  !insertmacro AddSizeOf Mervo_Downloader.exe
  !insertmacro AddSizeOf valdris-get.exe
  !insertmacro AddSizeOf valdris-filelist.exe
  !insertmacro AddSizeOf Uninstall.exe
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $4
SectionEnd

Section "Uninstall"
  SetShellVarContext all
  Delete "$INSTDIR\Mervo_Downloader.exe"
  Delete "$INSTDIR\valdris-get.exe"
  Delete "$INSTDIR\valdris-filelist.exe"
  Delete "$INSTDIR\Uninstall.exe"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\${PRODUCT}\${PRODUCT}.lnk"
  Delete "$SMPROGRAMS\${PRODUCT}\Uninstall ${PRODUCT}.lnk"
  RMDir "$SMPROGRAMS\${PRODUCT}"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
