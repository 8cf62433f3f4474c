// Composing a mail message from the command line: the options that `kvmail encode` and
// `kvmail send` share, their help text, and building a TkvMessage from them.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "classlib/stringlist.h"
#include "classlib/sysutils.h"
#include "mail/model/kvmsg.h"

// A bad option or an input file that cannot be read; the text is one line for the user.
KV_DECLARE_EXCEPTION(EComposeError, Exception);

struct ComposeOptions {
  std::string From;      // "addr" or "Name <addr>"
  std::string FromName;  // overrides a name given with From
  bool FromNameGiven = false;
  std::vector<std::string> To, CC, BCC;  // each "addr" or "Name <addr>"
  std::string Subject;
  std::string BodyFile;                  // "-" for standard input; empty for no body
  std::vector<std::string> Attachments;  // file paths
  // Empty for "auto": us-ascii when every text is ASCII, utf-8 when every text is UTF-8.
  std::optional<TCharSet> CharSet;
  bool UU = false;
  TPriority Priority = ptNormal;
  bool Receipt = false;
  std::vector<std::string> Headers;  // "Name: value"
  std::string ContentType;
};

// When Args[Index] is a compose option ("--subject TEXT" or "--subject=TEXT"), stores it in
// Options, moves Index to the last argument it used and returns true; otherwise returns false
// and leaves Index alone. A missing or bad value raises EComposeError.
bool TakeComposeOption(const std::vector<std::string>& Args, size_t& Index,
                       ComposeOptions& Options);

// Text in single quotes for a one-line message, its control bytes shown as \xNN.
std::string Shown(const std::string& Text);

// Raises EComposeError when the options lack what every message needs (the sender).
void CheckComposeOptions(const ComposeOptions& Options);

// The part of a command's --help that describes the compose options.
extern const char kComposeOptionsHelp[];

// Fills Message (a new one) from Options. The body and attachment files are read here; one that
// cannot be read raises EComposeError naming it. With the character set "auto" or utf-8, a text
// (a name, address, subject, header line, file name or body line) that is not UTF-8 raises
// EComposeError naming its option and the offset of its first bad byte; in UTF-8 the texts the
// message keeps to 255 bytes are cut between characters.
void BuildMessage(const ComposeOptions& Options, TkvMessage& Message);

// Appends the lines of the file (standard input for "-") to Lines as the class library splits
// text (at CR LF, CR or LF; the text ends at its first NUL byte), reading a block at a time so
// that a large file is never held whole beside its lines. Raises EComposeError naming the file.
void LoadTextFile(const std::string& FileName, TStringList& Lines);

// Reads the whole file into Data. Raises EComposeError naming the file.
void LoadDataFile(const std::string& FileName, TMemoryStream& Data);
