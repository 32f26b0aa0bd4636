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
    Caption = 'Mu