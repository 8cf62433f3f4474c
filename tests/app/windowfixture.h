// The feedback window on real Qt widgets for a test: a fresh application object, Form1
// created from its description and shown, and the widgets behind its controls.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include "app/Unit1.h"
#include "classlib/application.h"
#include "qtdriver.h"

namespace kvtest {

// The edit box and the button of a modal window that a test only knows as a widget, found by
// the names of their controls; a missing one fails the test.
inline QLineEdit* EditNamed(QWidget* window, const char* name) {
  auto* edit = window->findChild<QLineEdit*>(name);
  EXPECT_NE(edit, nullptr) << name;
  return edit;
}
inline QPushButton* ButtonNamed(QWidget* window, const char* name) {
  auto* button = window->findChild<QPushButton*>(name);
  EXPECT_NE(button, nullptr) << name;
  return button;
}

// A new application object, as a fresh start of the program would have.
inline void FreshApplication() {
  delete kvcl::Application;
  Form1 = nullptr;
  kvcl::ApplicationInstance();
}

class FeedbackWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StartQt();
    FreshApplication();
    kvcl::Application->CreateForm(Form1);
    ASSERT_NE(Form1, nullptr);
    Form1->Show();
    window_ = WidgetOf(Form1);
    ASSERT_NE(window_, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_));
    QApplication::setActiveWindow(window_);
  }
  void TearDown() override { FreshApplication(); }

  QLineEdit* ProductText() const { return WidgetAs<QComboBox>(Form1->ProductComboBox)->lineEdit(); }
  QLineEdit* Edit(TEdit* edit) const { return WidgetAs<QLineEdit>(edit); }
  QPlainTextEdit* Memo() const { return WidgetAs<QPlainTextEdit>(Form1->BodyMemo); }
  void ClickSend() const { QTest::mouseClick(WidgetOf(Form1->SendBitBtn), Qt::LeftButton); }

  QWidget* window_ = nullptr;
};

}  // namespace kvtest
