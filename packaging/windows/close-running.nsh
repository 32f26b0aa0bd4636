; Before the installer or the uninstaller replaces or removes the programs' files: the monitor,
; qelt-status and qelt-tray, where they run from the folder on the stack, are asked to close as a user would
; (close_running.cpp) and waited for. Where one does not close, the interactive run says so and
; offers Retry or Cancel; a silent one, and Cancel, end with exit status 2, nothing changed.
; Needs QELT_CLOSE_RUNNING, the helper's path where the installer is made.

!define QELT_STILL_RUNNING "Qelt USB Audio monitor is running and did not close when asked (qelt-monitor.exe, qelt-status.exe or qelt-tray.exe in $R0).$\n$\nClose it, then choose Retry; or choose Cancel to leave everything as it is."

!macro QELT_CLOSE_RUNNING_FUNCTION UN
Function ${UN}QeltCloseRunning
  Exch $R0 ; the folder
  Push $R1
  InitPluginsDir
  File "/oname=$PLUGINSDIR\qelt-close-running.exe" "${QELT_CLOSE_RUNNING}"
  retry:
    ClearErrors
    ExecWait '"$PLUGINSDIR\qelt-close-running.exe" "$R0" qelt-monitor.exe qelt-status.exe qelt-tray.exe' $R1
    IfErrors failed
    StrCmp $R1 0 closed
  failed:
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "${QELT_STILL_RUNNING}" /SD IDCANCEL IDRETRY retry
    SetErrorLevel 2
    Quit
  closed:
  Pop $R1
  Pop $R0
FunctionEnd
!macroend

!insertmacro QELT_CLOSE_RUNNING_FUNCTION ""
!insertmacro QELT_CLOSE_RUNNING_FUNCTION "un."
