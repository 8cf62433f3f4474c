object MessageForm: TForm
  Left = 200
  Top = 100
  Width = 420
  Height = 300
  BorderIcons = [biSystemMenu, biMinimize]
  BorderStyle = bsDialog
  Caption = 'Message ''seed'''#13#10'form'
  Font.Height = -11
  Font.Name = 'MS Sans Serif'
  object Label1: TLabel
    Left = 8
    Top = 8
    Caption = 'To:'
    Alignment = taRightJustify
    FocusControl = Edit1
  end
  object Edit1: TEdit
    Left = 64
    Top = 8
    Text = 'someone@example.org'
    MaxLength = 255
  end
  object ComboBox1: TComboBox
    Style = csDropDownList
    Items.Strings = (
      'one'
      'two')
  end
  object Memo1: TMemo
    ScrollBars = ssVertical
    Lines.Strings = (
      'first'
      ''
      'third, and a long line that goes past sixty-four ' +
        'characters')
  end
  object Button1: TButton
    Caption = '&Send'
    Default = True
    ModalResult = 1
  end
  object BitBtn1: TBitBtn
    Kind = bkCancel
  end
  object Bevel1: TBevel
    Shape = bsFrame
  end
  object kvMessage1: TkvMessage
    Sender.Name = 'Jane Doe'
    Sender.Address = 'jane@example.org'
    Subject = 'Seed'
    CharSet = csISO8859
    Priority = ptHigh
    ReturnReceipt = True
    Body.Strings = (
      'Hello'
      '.')
    Recipients.Items = (
      'Feedback'
      'feedback@example.com')
  end
end
