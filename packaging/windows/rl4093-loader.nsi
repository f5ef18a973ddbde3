; The loader's Windows installer, built by packaging/windows/build-installer.sh (make
; windows-installer) from the Windows build: the loader, the service tool, the help notices beside
; them and, when the release provides it, the USB driver package.
;
; Per-machine, into Program Files; silent with /S (and /D=FOLDER for another folder). The loader
; keeps its settings, its program-folder log and the firmware release in its own folder, so the
; installer lets the machine's users modify that folder.
;
; Defined on the command line:
;   VERSION   the loader's version figure, "6.20"
;   STAGE     the folder of the staged (stripped) files and of files.nsh, which lists them
;   OUTFILE   the setup program to write
;   DRIVER    defined when STAGE holds a "DriverUSB" folder: its installer runs at install time

!ifndef VERSION | STAGE | OUTFILE
  !error "VERSION, STAGE and OUTFILE must be defined (-DVERSION=... -DSTAGE=... -DOUTFILE=...)"
!endif

Unicode true
; The programs are 64-bit Windows programs: so is their installer, which then writes the 64-bit
; registry and Program Files without redirection.
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin
ManifestDPIAware true

!define PRODUCT "RL4093 Loader"
!define LOADER_EXE "RL4093-loader.exe"
!define SETTINGS_FILE "RL4093-loader.ini"
!define SHORTCUT "$SMPROGRAMS\${PRODUCT}.lnk"
!define UNINSTALLER "uninstall.exe"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\RL4093-loader"
; The well-known identifier of the local group Users: its name is translated on every system.
!define USERS_SID "*S-1-5-32-545"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${PRODUCT}"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
ShowInstDetails show
ShowUninstDetails show

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "FileFunc.nsh"

!define MUI_ABORTWARNING
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

; The loader's three languages; the installer speaks the system's when it is one of them.
!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "French"
!insertmacro MUI_LANGUAGE "German"

LangString NeedsAdministrator ${LANG_ENGLISH} \
  "${PRODUCT} is installed for all users of this PC: run the setup as an administrator."
LangString NeedsAdministrator ${LANG_FRENCH} \
  "${PRODUCT} s'installe pour tous les utilisateurs du PC : lancer l'installation en administrateur."
LangString NeedsAdministrator ${LANG_GERMAN} \
  "${PRODUCT} wird für alle Benutzer des PCs installiert: Setup als Administrator ausführen."
LangString FolderNotShared ${LANG_ENGLISH} \
  "The users of this PC could not be allowed to write in $INSTDIR (icacls ended with $0): the loader keeps its settings and log there."
LangString FolderNotShared ${LANG_FRENCH} \
  "Les utilisateurs du PC n'ont pas pu recevoir le droit d'écrire dans $INSTDIR (icacls a rendu $0) : le loader y garde ses réglages et son journal."
LangString FolderNotShared ${LANG_GERMAN} \
  "Den Benutzern des PCs konnte das Schreiben in $INSTDIR nicht erlaubt werden (icacls endete mit $0): Der Loader legt dort seine Einstellungen und sein Protokoll ab."
LangString DriverFailed ${LANG_ENGLISH} \
  "The USB driver package was not installed ($0): the loader will install it at its next start."
LangString DriverFailed ${LANG_FRENCH} \
  "Le pilote USB n'a pas été installé ($0) : le loader l'installera à son prochain démarrage."
LangString DriverFailed ${LANG_GERMAN} \
  "Der USB-Treiber wurde nicht installiert ($0): Der Loader installiert ihn bei seinem nächsten Start."

; InstallFiles and UninstallFiles: the staged files, one by one.
!include "${STAGE}/files.nsh"

VIProductVersion "${VERSION}.0.0"
VIAddVersionKey /LANG=${LANG_ENGLISH} "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "FileDescription" "${PRODUCT} setup"
VIAddVersionKey /LANG=${LANG_ENGLISH} "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "LegalCopyright" ""

Function .onInit
  SetShellVarContext all
  UserInfo::GetAccountType
  Pop $0
  ${If} $0 != "Admin"
    MessageBox MB_ICONSTOP "$(NeedsAdministrator)" /SD IDOK
    SetErrorLevel 740 ; ERROR_ELEVATION_REQUIRED
    Quit
  ${EndIf}
FunctionEnd

Function un.onInit
  SetShellVarContext all
FunctionEnd

!ifdef DRIVER
; The driver package's installer for 64-bit Windows, as the loader itself would run it; silent when
; the setup is. Its exit code is 0xWWXXYYZZ, WW flags: the top bit says a package could not be
; installed. Once it has succeeded, the settings file no longer asks the loader to run it (a fresh
; installation gets the settings a first start would make, with the flag cleared: otherwise the
; loader's first exit would make a file asking for the driver); when it failed the settings are left
; as they are.
Function InstallDriver
  SetOutPath "$INSTDIR\DriverUSB"
  ClearErrors
  ${If} ${Silent}
    ExecWait '"$INSTDIR\DriverUSB\DPInstx64.exe" /S' $0
  ${Else}
    ExecWait '"$INSTDIR\DriverUSB\DPInstx64.exe"' $0
  ${EndIf}
  SetOutPath "$INSTDIR"
  ${If} ${Errors}
    StrCpy $0 "not started"
    DetailPrint "DPInstx64.exe: $0"
    MessageBox MB_ICONEXCLAMATION "$(DriverFailed)" /SD IDOK
    Return
  ${EndIf}
  IntFmt $1 "0x%08X" $0
  DetailPrint "DPInstx64.exe ended with $1"
  IntOp $2 $0 & 0x80000000
  ${If} $2 <> 0
    StrCpy $0 $1
    MessageBox MB_ICONEXCLAMATION "$(DriverFailed)" /SD IDOK
    Return
  ${EndIf}
  Call ClearDriverFlag
FunctionEnd

; The settings file's first line is the loader's "install the USB driver" flag: it becomes 0, and
; the other lines are kept as they are. Without a file, the loader's defaults are written (English,
; the data, application and co-processor images selected) with the flag cleared.
Function ClearDriverFlag
  StrCpy $R0 "$INSTDIR\${SETTINGS_FILE}"
  IfFileExists $R0 update
  ClearErrors
  FileOpen $R4 $R0 w
  IfErrors done
  FileWrite $R4 "0$\r$\n*$\r$\n1$\r$\n1$\r$\n1$\r$\n0$\r$\n*$\r$\n1$\r$\n*$\r$\n0 0$\r$\n0$\r$\n***$\r$\n"
  FileClose $R4
  DetailPrint "${SETTINGS_FILE}: the loader will not install the USB driver"
  Goto done
  update:
  ClearErrors
  FileOpen $R1 $R0 r
  IfErrors done
  GetTempFileName $R3 "$INSTDIR"
  FileOpen $R4 $R3 w
  FileRead $R1 $R2 ; the flag's line
  FileWrite $R4 "0$\r$\n"
  copy:
    ClearErrors
    FileRead $R1 $R2
    IfErrors copied
    FileWrite $R4 $R2
    Goto copy
  copied:
  FileClose $R1
  FileClose $R4
  Delete $R0
  Rename $R3 $R0
  DetailPrint "${SETTINGS_FILE}: the loader will not install the USB driver again"
  done:
FunctionEnd
!endif

Section "${PRODUCT}" SecLoader
  SectionIn RO
  SetOutPath "$INSTDIR"
  !insertmacro InstallFiles
  WriteUninstaller "$INSTDIR\${UNINSTALLER}"

  ; The loader writes its settings, its log and the data image's working copy in its own folder,
  ; which Program Files keeps read-only for users: the machine's users may modify this one (and
  ; what it will hold). A failure does not stop the installation: an administrator can still run
  ; the loader.
  nsExec::ExecToLog '"$SYSDIR\icacls.exe" "$INSTDIR" /grant ${USERS_SID}:(OI)(CI)M'
  Pop $0
  ${If} $0 != 0
    DetailPrint "$(FolderNotShared)"
  ${EndIf}

  ; The working folder of the shortcut is the install folder (SetOutPath above).
  CreateShortcut "${SHORTCUT}" "$INSTDIR\${LOADER_EXE}"

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${LOADER_EXE}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0

!ifdef DRIVER
  Call InstallDriver
!endif
SectionEnd

; What the installer put there, and what the loader itself writes beside it (its settings, its
; log, the working copy of the data image). A firmware release or other files the technician put
; in the folder are left, and the folder with them.
Section "Uninstall"
  Delete "${SHORTCUT}"
  !insertmacro UninstallFiles
  Delete "$INSTDIR\${SETTINGS_FILE}"
  Delete "$INSTDIR\RL4093.log"
  Delete "$INSTDIR\version\hddimg_a0568.bin"
  RMDir "$INSTDIR\version"
  Delete "$INSTDIR\${UNINSTALLER}"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
