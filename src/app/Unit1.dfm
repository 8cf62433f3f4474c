object Form1: TForm1
  Left = 300
  Top = 108
  BorderIcons = [biSystemMenu, biMinimize]
  BorderStyle = bsSingle
  Caption = 'Kestrin Software Feedback Program Ver. 1.0'
  ClientHeight = 555
  ClientWidth = 455
  Font.Height = -11
  Font.Name = 'MS Sans Serif'
  Font.Style = []
  FeedbackAddress = 'feedback@kestrin.example'
  OnCreate = FormCreate
  object Label5: TLabel
    Left = 40
    Top = 8
    Width = 378
    Height = 24
    Caption = 'Kestrin Software Feedback Program Ver. 1.0'
    Font.Height = -19
    Font.Name = 'MS Sans Serif'
    Font.Style = [fsBold, fsUnderline]
    ParentFont = False
  end
  object Label4: TLabel
    Left = 8
    Top = 48
    Width = 73
    Height = 20
    Caption = 'Product :'
    Font.Height = -16
    Font.Name = 'MS Sans Serif'
    Font.Style = [fsBold]
    ParentFont = False
  end
  object Label1: TLabel
    Left = 8
    Top = 72
    Width = 115
    Height = 20
    Caption = 'SMTP Server :'
    Font.Height = -16
    Font.Name = 'MS Sans Serif'
    Font.Style = [fsBold]
    ParentFont = False
  end
  object Label2: TLabel
    Left = 8
    Top = 96
    Width = 167
    Height = 20
    Caption = 'Your Email address :'
    Font.Height = -16
    Font.Name = 'MS Sans Serif'
    Font.Style = [fsBold]
    ParentFont = False
  end
  object Label3: TLabel
    Left = 8
    Top = 120
    Width = 100
    Height = 20
    Caption = 'Your Name :'
    Font.Height = -16
    Font.Name = 'MS Sans Serif'
    Font.Style = [fsBold]
    ParentFont = False
  end
  object ProductComboBox: TComboBox
    Left = 184
    Top = 48
    Width = 257
    Height = 21
    ItemHeight = 13
    Items.Strings = (
      'Lanthorn Component/DLL Ver. 2.1'
      'Pinwheel DLL Ver. 1.0'
      'TLinkSentry Ver. 1.0')
    TabOrder = 0
    Text = 'ProductComboBox'
  end
  object ServerEdit: TEdit
    Left = 184
    Top = 72
    Width = 257
    Height = 21
    TabOrder = 1
    Text = 'ServerEdit'
  end
  object UserAddressEdit: TEdit
    Left = 184
    Top = 96
    Width = 257
    Height = 21
    TabOrder = 2
    Text = 'UserAddressEdit'
  end
  object UserNameEdit: TEdit
    Left = 184
    Top = 120
    Width = 257
    Height = 21
    TabOrder = 3
    Text = 'UserNameEdit'
  end
  object BodyMemo: TMemo
    Left = 8
    Top = 152
    Width = 433
    Height = 345
    Font.Height = -13
    Font.Name = 'MS Sans Serif'
    Font.Style = []
    Lines.Strings = (
      'BodyMemo')
    ParentFont = False
    ScrollBars = ssBoth
    TabOrder = 4
  end
  object SendBitBtn: TBitBtn
    Left = 16
    Top = 512
    Width = 161
    Height = 33
    Caption = 'Send'
    TabOrder = 5
    OnClick = SendBitBtnClick
  end
  object CancelbitBtn: TBitBtn
    Left = 272
    Top = 512
    Width = 161
    Height = 33
    Caption = 'Cancel and Exit'
    TabOrder = 6
    OnClick = CancelbitBtnClick
  end
  object kvMessage1: TkvMessage
    ContentType = 'text/plain'
    ReturnReceipt = False
  end
  object kvSMTP1: TkvSMTP
    WinsockLoaded = True
    DefaultPort = 25
    MailMessage = kvMessage1
    OnMailSent = kvSMTP1MailSent
  end
end
