// The system's own forms survive a round trip through their form descriptions: the address
// dialog and the feedback window, both of which read their own description in their
// constructor, read what they wrote into the children their constructor made.
#include <gtest/gtest.h>

#include <memory>

#include "app/Unit1.h"
#include "classlib/application.h"
#include "classlib/headless.h"
#include "classlib/filer_roundtrip.h"
#include "ui/kvaddred.h"

using namespace kvcl;

namespace {

class SystemFormRoundTrip : public ::testing::Test {
 protected:
  void SetUp() override { InstallHeadlessBackend(); }
};

TEST_F(SystemFormRoundTrip, TheAddressDialog) {
  TMailAddressDlg dialog(nullptr);
  filerroundtrip::ExpectSameTreeAfterRoundTrips(&dialog);
}

TEST_F(SystemFormRoundTrip, TheAddressDialogAsTheUserLeftIt) {
  TMailAddressDlg dialog(nullptr);
  dialog.NameEdit->SetText("Jane Doe");
  dialog.AddressEdit->SetText("jane@example.org");
  dialog.Label1->Font()->SetName("");
  filerroundtrip::ExpectSameTreeAfterRoundTrips(&dialog);
}

TEST_F(SystemFormRoundTrip, TheFeedbackWindow) {
  TForm1 window(nullptr);
  filerroundtrip::ExpectSameTreeAfterRoundTrips(&window);
}

}  // namespace
