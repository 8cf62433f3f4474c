// Composing a mail message from the command line: the options that `kvmail encode` and
// `kvmail send` share, and building a TkvMessage from them.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "classlib/stringlist.h"
#include "classlib/sysutils.h"
#include "mail/model/kvmsg.h"
#include "tools/exitcodes.h"
#include "tools/options.h"

struct ComposeOptions {
  std::string From;      // "addr" or "Name <addr>"
  std::string FromName;  // overrides a name given with From
  bool FromNameGiven = false;
  std::vector<std::string> To, CC, BCC;  // each "addr" or "Name <addr>"
  std::string Subject;
  std::string BodyFile;                  // "-" for standard input; empty for no body
  std::vector<std::string> Attachments;  // file paths, "-" for standard input
  std::string StdinAttachmentName;       // the file name of the attachment "-"
  // Empty for "auto": us-ascii when every text is ASCII, utf-8 when every text is UTF-8.
  std::optional<TCharSet> CharSet;
  bool UU = false;
  TPriority Priority = ptNormal;
  bool Receipt = false;
  std::vector<std::string> Headers;  // "Name: value"
  std::string ContentType;
};

// The compose options, in the order --help lists them; their ids are 100 and up.
const std::vector<CommandOption>& ComposeOptionTable();

// When Id is a compose option, stores its Value in Options and returns true. A bad value
// raises EToolError (EX_USAGE).
bool ApplyComposeOption(int Id, const std::string& Value, ComposeOptions& Options);

// The address of an option's "addr" or "Name <addr>".
std::string AddressPart(const std::string& Text);

// Raises EToolError (EX_USAGE) when the options lack what every message needs (the sender)
// or contradict each other.
void CheckComposeOptions(const ComposeOptions& Options);

// How an input file of 1 MiB or more is taken in: read into memory of its own, or mapped (its
// pages are the file's, neither copied nor cleared). A mapped file may still shrink while the
// message is written, and its bytes lost are found only as they are encoded (the encoder then
// raises EReadError): only a caller that can take back what it wrote by then maps.
enum class FileLoad { kRead, kMayMap };

// Fills Message (a new one) from Options. The body and attachment files are read here (the
// attachments mapped as Attachments says; a large body file is mapped and split into lines at
// once, so it is checked here); one that cannot be read, or that shrinks while it is taken in,
// raises EToolError (EX_NOINPUT) naming it. With the character set "auto" or utf-8, a text (a name,
// address, subject, header line, file name or body line) that is not UTF-8 raises EToolError
// (EX_DATAERR) naming its option and the offset of its first bad byte; in UTF-8 the texts the
// message keeps to 255 bytes are cut between characters.
void BuildMessage(const ComposeOptions& Options, TkvMessage& Message,
                  FileLoad Attachments = FileLoad::kMayMap);

// Closes a descriptor on the way out.
class FileDescriptor {
 public:
  explicit FileDescriptor(int Handle, bool Owned) : handle_(Handle), owned_(Owned) {}
  ~FileDescriptor() {
    if (owned_ && handle_ >= 0) ::close(handle_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int Handle() const { return handle_; }

 private:
  int handle_;
  bool owned_;
};

// The file opened for reading, standard input for "-"; a file that cannot be opened, or is a
// directory, raises EToolError (EX_NOINPUT) naming What ("body file", "message file") and it.
FileDescriptor OpenInput(const std::string& FileName, const std::string& What);
// Reads up to Count bytes, 0 at the end; a failed read raises EToolError as OpenInput does.
size_t ReadSome(const FileDescriptor& File, char* Buffer, size_t Count, const std::string& FileName,
                const std::string& What);

// Appends the lines of the file (standard input for "-") to Lines as the class library splits
// text (at CR LF, CR or LF; the text ends at its first NUL byte). Raises EToolError
// (EX_NOINPUT) naming the file, also when a mapped file shrank before its lines were taken.
void LoadTextFile(const std::string& FileName, TStringList& Lines);

// Reads the whole file (standard input for "-") into Data, or with kMayMap maps it when it is a
// regular file of 1 MiB or more (TMemoryStream::MapFile). Raises EToolError (EX_NOINPUT) naming
// What ("attachment", "message file") and the file.
void LoadDataFile(const std::string& FileName, const std::string& What, TMemoryStream& Data,
                  FileLoad Load = FileLoad::kRead);
