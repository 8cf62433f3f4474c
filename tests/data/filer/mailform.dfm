object MailForm: TTestForm
  Left = 300
  Top = 108
  Width = 455
  Height = 555
  Caption = 'Feedback ''test'' form'
  Font.Height = -11
  Font.Name = 'MS Sans Serif'
  Position = poScreenCenter
  OnCreate = FormCreate
  object kvMessage1: TTestMessage
    Sender.Name = 'Jane Doe'
    Sender.Address = 'jane@example.org'
    Subject = 'Line one'#13#10'line two, and a long continuation that goes past sixty' +
      '-four characters'
    Priority = ptHigh
    ReturnReceipt = False
    Body.Strings = (
      'first line'
      ''
      'third line')
    Recipients.Items = (
      'Feedback'
      'feedback@example.com'
      ''
      'jane@example.org')
    Logo = {
      00010203FF}
  end
  object kvSMTP1: TTestClient
    WinsockLoaded = True
    TimeOut = 30
    DefaultPort = 25
    MailMessage = kvMessage1
    OnMailSent = kvSMTP1MailSent
  end
  object Panel1: TTestPanel
    Left = 8
    Top = 8
    Width = 200
    Height = 100
    object Label1: TTestControl
      Left = 4
      Top = 4
      Width = 60
      Height = 20
      Caption = 'Product :'
      Font.Height = -16
      Font.Style = [fsBold, fsUnderline]
    end
  end
  object ProductComboBox: TTestControl
    Left = 184
    Top = 48
    Width = 257
    Height = 21
    Items.Strings = (
      'Lanthorn Component/DLL Ver. 2.1'
      'Pinwheel DLL Ver. 1.0'
      'TLinkSentry Ver. 1.0')
  end
  object SendBitBtn: TTestControl
    Left = 16
    Top = 512
    Width = 161
    Height = 33
    Caption = 'Send'
    OnClick = SendBitBtnClick
  end
end
