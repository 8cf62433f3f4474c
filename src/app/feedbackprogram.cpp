// The feedback program's start and end.
#include "app/feedbackprogram.h"

#include "app/Unit1.h"
#include "classlib/application.h"
#include "classlib/sysutils.h"

using namespace kvcl;

int RunFeedbackProgram() {
  TApplication* application = ApplicationInstance();
  try {
    application->Initialize();
    application->CreateForm(Form1);
    application->Run();
  } catch (const Exception& e) {
    application->ShowException(e);
  }
  // The window and its components go with the application's forms.
  while (application->ComponentCount() > 0) delete application->Components(0);
  application->MainForm = nullptr;
  Form1 = nullptr;
  return 0;
}
