// The application object: creating forms, showing exceptions.
#include "classlib/application.h"

#include <gtest/gtest.h>

#include <string>

#include "os/windows.h"

using namespace kvcl;
using namespace kvwin;

namespace {

// Names itself in the constructor, so a form made through CreateForm needs no further setup.
class TSampleForm : public TComponent {
 public:
  explicit TSampleForm(TComponent* AOwner) : TComponent(AOwner) { SetName("SampleForm"); }
};

// Throws after the TComponent base has already taken its owner, so CreateForm is left with a form
// that was only half built.
class TFailingForm : public TComponent {
 public:
  explicit TFailingForm(TComponent* AOwner) : TComponent(AOwner) { throw Exception("cannot build"); }
};

}  // namespace

TEST(Application, CreateFormMakesTheFirstFormTheMainForm) {
  TApplication app(nullptr);
  TSampleForm* first = nullptr;
  TSampleForm* second = nullptr;
  app.CreateForm(first);
  app.CreateForm(second);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(app.MainForm, first);
  // The application becomes the owner of each form it creates, which is why both count as its
  // components and the test deletes neither.
  EXPECT_EQ(first->Owner(), &app);
  EXPECT_EQ(app.ComponentCount(), 2);
}

TEST(Application, FailedCreateFormLeavesTheReferenceEmpty) {
  TApplication app(nullptr);
  // Starts as a non-null pointer that is never used as a form, so the null found below can only
  // come from CreateForm clearing it.
  TFailingForm* form = reinterpret_cast<TFailingForm*>(&app);
  EXPECT_THROW(app.CreateForm(form), Exception);
  EXPECT_EQ(form, nullptr);
  EXPECT_EQ(app.MainForm, nullptr);
}

TEST(Application, ShowExceptionShowsTheMessageInABox) {
  std::string seen;
  unsigned seen_type = 0;
  MessageBoxPresenter old = SetMessageBoxPresenter(
      [&](HWND, const std::string& text, const std::string& caption, unsigned type) {
        seen = caption + ": " + text;
        seen_type = type;
        return IDOK;
      });
  TApplication app(nullptr);
  app.Title = "feedback";
  app.ShowException(Exception("Winsock not found"));
  // The presenter writes to locals of this test by reference, so the previous one goes back before
  // they leave scope.
  SetMessageBoxPresenter(old);
  EXPECT_EQ(seen, "feedback: Winsock not found");
  EXPECT_EQ(seen_type, MB_OK | MB_ICONSTOP);
}
