// The exit statuses of kvmail, one table for every command, in the sysexits(3) style that
// msmtp and sendmail use, so that a script can tell "try again later" from "give up". Also the
// error every command raises to end with one of them.
#pragma once

#include <sysexits.h>

#include <string>

#include "classlib/sysutils.h"

// An error that ends the command: one line for the user and the exit status it calls for.
class EToolError : public Exception {
 public:
  EToolError(int Status, const std::string& Text) : Exception(Text), Status(Status) {}
  int Status;
};

// Usage errors are the most common kind.
inline EToolError UsageError(const std::string& Text) {
  return EToolError(EX_USAGE, Text);
}

// The "Exit status:" section of a command's --help: the statuses the command can end with
// (0 first), each with what it means.
std::string ExitStatusHelp(const std::string& Command);
