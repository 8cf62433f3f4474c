// The feedback program's start and end, on whichever forms backend is installed.
#pragma once

// Initialises the application, creates Form1 from its form description and runs the message
// loop until the application is told to terminate; then destroys the window with its
// components. An exception of the class library that escapes is shown by the application
// object. Returns 0 in every case.
int RunFeedbackProgram();
