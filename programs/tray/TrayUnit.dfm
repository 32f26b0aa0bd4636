object TrayForm: TTrayForm
  Caption = 'Qelt USB Audio indicator'
  OnCreate = FormCreate
  object Timer1: TTimer
    Interval = 1000
    OnTimer = Timer1Timer
  end
end
