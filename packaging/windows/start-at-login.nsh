; Start at login is the user's own choice, the value qelt-tray of their Run key, which qelt-tray
; writes: the uninstaller takes the value away with the programs; an upgrade, which runs the earlier
; version's uninstaller first, puts it back afterwards, naming the program where it is now.

!define QELT_RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define QELT_RUN_VALUE "qelt-tray"

Var QeltStartsAtLogin

; Before the earlier version's uninstaller runs.
!macro QeltKeepStartAtLogin
  ReadRegStr $QeltStartsAtLogin HKCU "${QELT_RUN_KEY}" "${QELT_RUN_VALUE}"
!macroend

; After the files are written.
!macro QeltRestoreStartAtLogin
  StrCmp $QeltStartsAtLogin "" +2
    WriteRegStr HKCU "${QELT_RUN_KEY}" "${QELT_RUN_VALUE}" '"$INSTDIR\qelt-tray.exe"'
!macroend

!macro QeltForgetStartAtLogin
  DeleteRegValue HKCU "${QELT_RUN_KEY}" "${QELT_RUN_VALUE}"
!macroend
