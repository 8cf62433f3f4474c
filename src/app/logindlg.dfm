object LoginDlg: TLoginDlg
  Left = 307
  Top = 162
  BorderStyle = bsDialog
  Caption = 'Log in'
  ClientHeight = 124
  ClientWidth = 264
  Font.Height = -11
  Font.Name = 'MS Sans Serif'
  Font.Style = []
  object Bevel1: TBevel
    Left = 8
    Top = 8
    Width = 249
    Height = 73
    Shape = bsFrame
  end
  object Label1: TLabel
    Left = 16
    Top = 24
    Width = 51
    Height = 13
    Caption = 'User name'
  end
  object Label2: TLabel
    Left = 16
    Top = 56
    Width = 46
    Height = 13
    Caption = 'Password'
  end
  object UserNameEdit: TEdit
    Left = 80
    Top = 16
    Width = 169
    Height = 21
    TabOrder = 0
  end
  object PasswordEdit: TEdit
    Left = 80
    Top = 48
    Width = 169
    Height = 21
    PasswordChar = '*'
    TabOrder = 1
  end
  object OKButton: TButton
    Left = 96
    Top = 88
    Width = 75
    Height = 25
    Caption = 'OK'
    Default = True
    ModalResult = 1
    TabOrder = 2
  end
  object CancelButton: TButton
    Left = 182
    Top = 88
    Width = 75
    Height = 25
    Cancel = True
    Caption = 'Cancel'
    ModalResult = 2
    TabOrder = 3
  end
end
