// The table of kvmail's exit statuses and the help text made from it.
#include "tools/exitcodes.h"

#include <cstdio>
#include <string_view>

namespace {

// A status may have several rows, as EX_TEMPFAIL does for send and for decode. Their command lists
// must not overlap, or one command's help would show the status twice.
struct ExitStatusRow {
  int Status;
  const char* Commands;  // the commands that end with it, blank-separated
  // A '\n' here starts a continuation line, which ExitStatusHelp indents. It also ends the row, so
  // the text carries no final newline.
  const char* Meaning;
};

// The one place where a status gets its meaning; --help and the manual pages show these rows.
constexpr ExitStatusRow kExitStatuses[] = {
    {0, "encode decode send",
     "success (send: the server accepted the message, even if QUIT failed afterwards)"},
    {EX_USAGE, "encode decode send",
     "the command line is wrong: an unknown or repeated option, conflicting options, a\n"
     "missing value, a port outside 1-65535"},
    {EX_DATAERR, "encode decode send",
     "bad input data: a damaged message, a text that is not in its character set, a\n"
     "message without a sender or a recipient"},
    {EX_NOINPUT, "encode decode send", "an input file cannot be opened or read"},
    {EX_NOHOST, "send", "the server's host name is not known"},
    {EX_UNAVAILABLE, "send",
     "the server refused the connection or refused the message permanently (5xx)"},
    {EX_SOFTWARE, "encode decode send", "an internal error"},
    {EX_CANTCREAT, "encode decode",
     "an output file, directory or extracted attachment cannot be created"},
    {EX_IOERR, "encode decode", "writing the output failed"},
    {EX_TEMPFAIL, "send",
     "a temporary failure: a 4xx reply, a time-out, a connection closed or reset by the\n"
     "server; trying again later may succeed"},
    {EX_TEMPFAIL, "decode",
     "a message needs more memory than the system can give now; trying again with more\n"
     "free memory may succeed"},
    {EX_PROTOCOL, "send", "the server's reply does not follow the protocol"},
    {EX_NOPERM, "send", "the server wants authentication or refused it (530, 534, 535)"},
};

// Compares whole words, so a command whose name is merely part of another's does not match.
bool UsedBy(const ExitStatusRow& Row, const std::string& Command) {
  std::string_view commands = Row.Commands;
  for (size_t start = 0; start < commands.size();) {
    size_t end = commands.find(' ', start);
    // The last word has no blank after it. In "encode decode send", "send" starts at 14 and ends
    // at the size, 18; start then becomes 19 and the loop stops.
    if (end == std::string_view::npos) end = commands.size();
    if (commands.substr(start, end - start) == Command) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

std::string ExitStatusHelp(const std::string& Command) {
  std::string help = "Exit status:\n";
  // Rows keep their table order, which is what puts 0 first.
  for (const ExitStatusRow& row : kExitStatuses) {
    if (!UsedBy(row, Command)) continue;
    char code[16];
    // Two blanks and a number padded to four make six columns, "  64  " for 64, matching the
    // indent of continuation lines. Even the longest 32-bit int needs only 14 bytes with its
    // terminator.
    std::snprintf(code, sizeof code, "  %-4d", row.Status);
    help += code;
    for (const char* c = row.Meaning; *c != '\0'; ++c) {
      help += *c;
      if (*c == '\n') help += "      ";
    }
    help += '\n';
  }
  return help;
}
