object Form1: TForm1
  Left = 762
  Top = 167
  Width = 424
  Height = 151
  BorderIcons = [biSystemMenu, biMinimize]
  Caption = 'Form1'
  Color = clBtnFace
  Font.Color = clWindowText
  Font.Height = -11
  Font.Name = 'MS Sans Serif'
  OnClose = FormClose
  OnCreate = FormCreate
  object lblDetectDevice: TLabel
    Left = 24
    Top = 8
    Width = 39
    Height = 30
    Hint = 'Device'
    Caption = 'Label1'
    Font.Color = clBlue
    Font.Height = -21
    Font.Name = 'Segoe UI'
    ParentFont = False
  end
  object lblMute: TLabel
    Left = 24
    Top = 48
    Width = 36
    Height = 20
    Hint = 'Play state'
    Caption = 'Mute'
    Font.Color = clWindowText
    Font.Height = -16
    Font.Name = 'MS Sans Serif'
    ParentFont = False
  end
  object lblCurrentFormat1: TLabel
    Left = 149
    Top = 48
    Width = 34
    Height = 20
    Hint = 'Stream format'
    Caption = 'PCM'
    Font.Color = clWindowText
    Font.Height = -16
    Font.Name = 'MS Sans Serif'
    ParentFont = False
  end
  object lblCurrentFreq1: TLabel
    Left = 24
    Top = 72
    Width = 70
    Height = 20
    Hint = 'Sample rate'
    Caption = '176.4KHz'
    Font.Color = clWindowText
    Font.Height = -16
    Font.Name = 'MS Sans Serif'
    ParentFont = False
  end
  object lblCurrentBit1: TLabel
    Left = 149
    Top = 72
    Width = 47
    Height = 20
    Hint = 'Bit depth'
    Caption = '32 bits'
    Font.Color = clWindowText
    Font.Height = -16
    Font.Name = 'MS Sans Serif'
    ParentFont = False
  end
  object Image1: TImage
    Left = 264
    Top = 40
    Width = 129
    Height = 65
    Hint = 'Qelt logo'
    Picture.Resource = 'LOGO'
  end
  object btnUpdateStatus: TButton
    Left = 120
    Top = 0
    Width = 75
    Height = 25
    Caption = 'Update'
    TabOrder = 0
    Visible = False
    OnClick = btnUpdateStatusClick
  end
  object Timer1: TTimer
    Interval = 1000
    OnTimer = Timer1Timer
  end
end
