// kvmail decode: reads each message file with the MIME decoder and prints what it holds (a
// summary, JSON, or the body text), and can write the attachments into a directory.
#include <fcntl.h>
#include <sys/stat.h>
#include <sysexits.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "classlib/streams.h"
#include "classlib/sysutils.h"
#include "codecs/charsets.h"
#include "mail/model/kvmsg.h"
#include "mime/decoder.h"
#include "tools/commands.h"
#include "tools/exitcodes.h"
#include "tools/options.h"

namespace {

const char kUsage[] =
    "usage: kvmail decode [--json | --body] [--extract DIR] [--quiet] FILE...\n"
    "\n"
    "Reads each FILE (standard input for -) as an Internet message and prints, per file, its\n"
    "sender, recipients, subject, content type, charset, encoding, priority, body line count\n"
    "and attachments.\n"
    "\n";

const char kDetails[] =
    "Texts are written in UTF-8: header texts from the charset each encoded word names, the\n"
    "body from the message's charset (a message without one is read as UTF-8); bytes that\n"
    "do not convert become U+FFFD. In the summary, control characters are shown as \\xNN.\n"
    "\n"
    "JSON (--json), one object per line:\n"
    "  {\"file\": FILE, \"from\": ADDRESS, \"to\": [ADDRESS...], \"cc\": [...], \"bcc\": [...],\n"
    "   \"subject\": TEXT, \"content_type\": TEXT, \"charset\": \"us-ascii\" | \"iso-8859-1\" |\n"
    "   \"iso-2022-jp\" | \"utf-8\", \"encoding\": \"mime\" | \"uu\", \"priority\": \"low\" |\n"
    "   \"normal\" | \"high\", \"return_receipt\": BOOLEAN, \"body\": [LINE...],\n"
    "   \"attachments\": [{\"file_name\": TEXT, \"content_type\": TEXT,\n"
    "                    \"transfer_encoding\": TEXT, \"size\": BYTES, \"sha256\": HEX,\n"
    "                    \"saved_as\": NAME (with --extract)}...]}\n"
    "  where ADDRESS is {\"name\": TEXT, \"address\": TEXT}; file names are decoded\n"
    "  (RFC 2047 words, RFC 2231 parameters) and every string is Unicode text.\n"
    "\n"
    "A damaged message (it could not be decoded, the decoder kept its whole text as the\n"
    "attachment original.eml, or it ends inside an attachment) gets a warning on standard\n"
    "error naming the file and what happened; what could be read is still printed and\n"
    "written. The exit status tells the worst that happened to any file.\n"
    "\n"
    "The decoded attachments are held in memory. A message that needs more than the system\n"
    "can give (free memory and swap, a memory cgroup's limit, RLIMIT_AS, or the ceiling on\n"
    "kvmail's resident memory that the environment variable KV_MEMORY_LIMIT sets in bytes)\n"
    "is refused with an error naming the size asked for and what is available, and nothing\n"
    "of it is extracted.\n"
    "\n";

enum DecodeOptionId : int { kJson = 1, kBody, kExtract, kQuiet };

OptionParser DecodeParser() {
  return OptionParser(
      "decode",
      {{kJson, "json", 0, nullptr, "one JSON object per file and line instead of the summary"},
       {kBody, "body", 0, nullptr, "print the body text, in UTF-8, instead of the summary"},
       {kExtract, "extract", 'x', "DIR",
        "write each attachment into DIR (created when missing) under\nits file name reduced to "
        "a plain name; an existing file is\nnever replaced, and a file appears under its name "
        "only once\nit is written completely"},
       {kQuiet, "quiet", 'q', nullptr, "print nothing but errors and warnings"}});
}

// How the files of one run went, worst last; the exit status tells the worst.
enum class Outcome {
  kComplete,
  kDamaged,        // read with warnings: what could be read is reported
  kUndecodable,    // the decoder raised: there is nothing to report
  kCannotRead,     // the file could not be opened or read
  kCannotExtract,  // an attachment could not be written into the directory
  kOutputFailed,   // standard output could not be written
  kOutOfMemory,    // a message needs more memory than the system can give
};

int ExitStatus(Outcome Worst) {
  switch (Worst) {
    case Outcome::kComplete:
      return 0;
    case Outcome::kDamaged:
    case Outcome::kUndecodable:
      return EX_DATAERR;
    case Outcome::kCannotRead:
      return EX_NOINPUT;
    case Outcome::kOutOfMemory:
      return EX_TEMPFAIL;
    case Outcome::kCannotExtract:
      return EX_CANTCREAT;
    case Outcome::kOutputFailed:
      return EX_IOERR;
  }
  return EX_SOFTWARE;
}

struct DecodeOptions {
  bool Json = false;
  bool Body = false;
  bool Quiet = false;
  std::string ExtractDir;
  std::vector<std::string> Files;
};

// ---- SHA-256 (FIPS 180-4), for the attachment digests of --json ----

class Sha256 {
 public:
  void Update(const uint8_t* data, size_t size) {
    length_ += size;
    while (size > 0) {
      size_t take = std::min(size, sizeof(block_) - used_);
      std::memcpy(block_ + used_, data, take);
      used_ += take;
      data += take;
      size -= take;
      if (used_ == sizeof(block_)) {
        Transform(block_);
        used_ = 0;
      }
    }
  }

  std::string HexDigest() {
    uint64_t bits = length_ * 8;
    uint8_t pad = 0x80;
    Update(&pad, 1);
    uint8_t zero = 0;
    while (used_ != 56) Update(&zero, 1);
    uint8_t tail[8];
    for (int i = 0; i < 8; ++i) tail[i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
    Update(tail, 8);
    static const char kHex[] = "0123456789abcdef";
    std::string hex;
    for (uint32_t word : state_) {
      for (int shift = 28; shift >= 0; shift -= 4) hex += kHex[(word >> shift) & 15];
    }
    return hex;
  }

 private:
  static uint32_t Rotate(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

  void Transform(const uint8_t* chunk) {
    static const uint32_t k[64] = {
        0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4,
        0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe,
        0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f,
        0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7,
        0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc,
        0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
        0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116,
        0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
        0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
        0xc67178f2};
    uint32_t w[64];
    for (int i = 0; i < 16; ++i) {
      w[i] = static_cast<uint32_t>(chunk[4 * i]) << 24 |
             static_cast<uint32_t>(chunk[4 * i + 1]) << 16 |
             static_cast<uint32_t>(chunk[4 * i + 2]) << 8 | chunk[4 * i + 3];
    }
    for (int i = 16; i < 64; ++i) {
      uint32_t s0 = Rotate(w[i - 15], 7) ^ Rotate(w[i - 15], 18) ^ (w[i - 15] >> 3);
      uint32_t s1 = Rotate(w[i - 2], 17) ^ Rotate(w[i - 2], 19) ^ (w[i - 2] >> 10);
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
    uint32_t e = state_[4], f = state_[5], g = state_[6], h = state_[7];
    for (int i = 0; i < 64; ++i) {
      uint32_t t1 =
          h + (Rotate(e, 6) ^ Rotate(e, 11) ^ Rotate(e, 25)) + ((e & f) ^ (~e & g)) + k[i] + w[i];
      uint32_t t2 = (Rotate(a, 2) ^ Rotate(a, 13) ^ Rotate(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
      h = g;
      g = f;
      f = e;
      e = d + t1;
      d = c;
      c = b;
      b = a;
      a = t1 + t2;
    }
    state_[0] += a;
    state_[1] += b;
    state_[2] += c;
    state_[3] += d;
    state_[4] += e;
    state_[5] += f;
    state_[6] += g;
    state_[7] += h;
  }

  std::array<uint32_t, 8> state_ = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                    0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  uint8_t block_[64] = {};
  size_t used_ = 0;
  uint64_t length_ = 0;
};

std::string DataSha256(const TkvAttItem& Item) {
  Sha256 digest;
  digest.Update(reinterpret_cast<const uint8_t*>(Item.Data->Memory()),
                static_cast<size_t>(Item.Data->Size()));
  return digest.HexDigest();
}

// ---- texts ----

const char* PriorityName(TPriority Priority) {
  return Priority == ptHigh ? "high" : Priority == ptLow ? "low" : "normal";
}

// A text of the message in UTF-8, converted from the message's character set, U+FFFD for
// bytes that do not convert. A message without a charset is read as UTF-8: ASCII is part of
// it, and 8-bit text in such a message is most often UTF-8.
std::string Utf8Text(std::string_view Text, TCharSet CharSet) {
  if (CharSet == csUSASCII) return RepairUtf8(Text);
  return ConvertToUtf8(Text, CharSetMimeName(CharSet));
}

// A file name in UTF-8. A name written in RFC 2231 form comes from the decoder in UTF-8
// whatever the message's character set, so a name that is UTF-8 beyond ASCII stays as it is.
std::string Utf8FileName(std::string_view Name, TCharSet CharSet) {
  if (!IsAsciiText(Name) && IsValidUtf8(Name)) return std::string(Name);
  return Utf8Text(Name, CharSet);
}

// A JSON string (RFC 8259) of a UTF-8 text; a byte that is not UTF-8 is written as U+FFFD.
void AppendJsonString(std::string& Out, std::string_view Text) {
  static const char kHex[] = "0123456789abcdef";
  const std::string utf8 = RepairUtf8(Text);
  Out += '"';
  for (unsigned char byte : utf8) {
    if (byte == '"' || byte == '\\') {
      Out += '\\';
      Out += static_cast<char>(byte);
    } else if (byte < 0x20 || byte == 0x7F) {
      Out += "\\u00";
      Out += kHex[byte >> 4];
      Out += kHex[byte & 15];
    } else {
      Out += static_cast<char>(byte);
    }
  }
  Out += '"';
}

std::string AddressText(const TkvMailAddress& Address) {
  if (Address.Name.empty()) return Address.Address.str();
  return Address.Name.str() + " <" + Address.Address.str() + ">";
}

std::string AddressListText(const TkvAddressList& List) {
  std::string text;
  for (int i = 0; i < List.Count(); ++i) {
    if (i > 0) text += ", ";
    text += AddressText(*List.Items(i));
  }
  return text;
}

// ---- extraction ----

// A UTF-8 file name reduced to a plain name: no directory parts (after "/", "\" or ":"), no
// control characters (C0, DEL, and C1 as UTF-8), no leading dots, dashes or blanks;
// "attachment" when nothing is left.
std::string SafeFileName(std::string_view Name) {
  size_t cut = Name.find_last_of("/\\:");
  if (cut != std::string_view::npos) Name.remove_prefix(cut + 1);
  std::string plain;
  for (size_t i = 0; i < Name.size(); ++i) {
    const auto byte = static_cast<unsigned char>(Name[i]);
    if (byte < 0x20 || byte == 0x7F) continue;
    const bool c1_control =
        byte == 0xC2 && i + 1 < Name.size() && static_cast<unsigned char>(Name[i + 1]) < 0xA0;
    if (c1_control) {
      ++i;
      continue;
    }
    if (plain.empty() && (byte == '.' || byte == '-' || byte == ' ')) continue;
    plain += static_cast<char>(byte);
  }
  if (plain.empty()) plain = "attachment";
  return plain;
}

// The n-th candidate for a plain name: the name itself, then "stem-n.ext", within NAME_MAX.
std::string CandidateName(const std::string& Plain, int N) {
  constexpr size_t kNameMax = 255;
  if (N == 0) return Plain.substr(0, Utf8PrefixLength(Plain, kNameMax));
  size_t dot = Plain.rfind('.');
  std::string stem = dot == std::string::npos || dot == 0 ? Plain : Plain.substr(0, dot);
  std::string ext = dot == std::string::npos || dot == 0 ? "" : Plain.substr(dot);
  std::string suffix(1, '-');
  suffix += std::to_string(N);
  if (ext.size() > kNameMax / 2) ext.resize(Utf8PrefixLength(ext, kNameMax / 2));
  if (stem.size() + suffix.size() + ext.size() > kNameMax)
    stem.resize(Utf8PrefixLength(stem, kNameMax - suffix.size() - ext.size()));
  return stem + suffix + ext;
}

bool WriteAll(int Fd, const char* Data, size_t Size) {
  while (Size > 0) {
    ssize_t n = ::write(Fd, Data, Size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    Data += n;
    Size -= static_cast<size_t>(n);
  }
  return true;
}

// A file written in a directory under a temporary name of its own, so that no half-written file
// ever stands under the name the user asked for. It is removed again unless Publish gave it its
// name.
class PendingFile {
 public:
  PendingFile(int DirFd, const std::string& DirName) : dir_fd_(DirFd), dir_name_(DirName) {
    // A leading dot: SafeFileName never makes such a name, so no attachment can meet it.
    static unsigned counter = 0;
    for (int attempt = 0; attempt < 10000; ++attempt) {
      name_ = ".kvmail-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".part";
      fd_ = ::openat(dir_fd_, name_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                     0666);
      if (fd_ >= 0) return;
      if (errno != EEXIST) Fail("cannot create", name_, errno);
    }
    throw Exception("no free temporary name in " + dir_name_);
  }
  ~PendingFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!published_) ::unlinkat(dir_fd_, name_.c_str(), 0);
  }
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  // Writes all of Data and closes the file; raises naming the final name on failure.
  void WriteAndClose(const char* Data, size_t Size, const std::string& FinalName) {
    bool written = WriteAll(fd_, Data, Size);
    int saved_errno = errno;
    int closed = ::close(fd_);
    fd_ = -1;
    if (closed != 0 && written) {
      written = false;
      saved_errno = errno;
    }
    if (!written) Fail("cannot write", FinalName, saved_errno);
  }

  // Gives the complete file the name Name unless a file of that name exists (false then).
  bool Publish(const std::string& Name) {
    int result = ::renameat2(dir_fd_, name_.c_str(), dir_fd_, Name.c_str(), RENAME_NOREPLACE);
    if (result != 0 && errno == EINVAL) {
      // A file system without that rename: a new link never replaces a file either.
      result = ::linkat(dir_fd_, name_.c_str(), dir_fd_, Name.c_str(), 0);
      if (result == 0) ::unlinkat(dir_fd_, name_.c_str(), 0);
    }
    if (result == 0) {
      published_ = true;
      return true;
    }
    if (errno == EEXIST) return false;
    Fail("cannot create", Name, errno);
  }

 private:
  [[noreturn]] void Fail(const char* What, const std::string& Name, int Error) const {
    throw Exception(std::string(What) + " " + dir_name_ + "/" + Name + ": " + std::strerror(Error));
  }

  const int dir_fd_;
  const std::string dir_name_;
  std::string name_;
  int fd_ = -1;
  bool published_ = false;
};

// Writes the attachment into the directory DirFd as a new file (never replacing one, never
// through a link); returns the name used, or raises Exception naming what failed. Nothing is
// left in the directory when the write fails.
std::string ExtractAttachment(int DirFd, const std::string& DirName, const TkvAttItem& Item,
                              TCharSet CharSet) {
  std::string plain = SafeFileName(Utf8FileName(Item.FileName.str(), CharSet));
  PendingFile file(DirFd, DirName);
  file.WriteAndClose(Item.Data->Memory(), static_cast<size_t>(Item.Data->Size()), plain);
  for (int n = 0; n < 10000; ++n) {
    std::string name = CandidateName(plain, n);
    if (file.Publish(name)) return name;
  }
  throw Exception("no free name for " + plain + " in " + DirName);
}

// ---- output ----

void AppendJsonAddress(std::string& Out, const TkvMailAddress& Address) {
  Out += "{\"name\":";
  AppendJsonString(Out, Address.Name.str());
  Out += ",\"address\":";
  AppendJsonString(Out, Address.Address.str());
  Out += '}';
}

void AppendJsonAddressList(std::string& Out, const char* Key, const TkvAddressList& List) {
  Out += ",\"";
  Out += Key;
  Out += "\":[";
  for (int i = 0; i < List.Count(); ++i) {
    if (i > 0) Out += ',';
    AppendJsonAddress(Out, *List.Items(i));
  }
  Out += ']';
}

std::string JsonReport(const std::string& File, TkvMessage& Message,
                       const std::vector<std::string>& SavedAs) {
  std::string out = "{\"file\":";
  AppendJsonString(out, File);
  out += ",\"from\":";
  const TCharSet charset = Message.CharSet;
  AppendJsonAddress(out, *Message.Sender());
  AppendJsonAddressList(out, "to", *Message.Recipients());
  AppendJsonAddressList(out, "cc", *Message.CC());
  AppendJsonAddressList(out, "bcc", *Message.BCC());
  out += ",\"subject\":";
  AppendJsonString(out, Message.Subject.str());
  out += ",\"content_type\":";
  AppendJsonString(out, Message.ContentType().str());
  out += ",\"charset\":\"";
  out += CharSetMimeName(Message.CharSet);
  out += "\",\"encoding\":\"";
  out += Message.Encoding == meUU ? "uu" : "mime";
  out += "\",\"priority\":\"";
  out += PriorityName(Message.Priority);
  out += "\",\"return_receipt\":";
  out += Message.ReturnReceipt ? "true" : "false";
  out += ",\"body\":[";
  const std::vector<std::string>& lines = Message.Body()->Lines();
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += ',';
    AppendJsonString(out, Utf8Text(lines[i], charset));
  }
  out += "],\"attachments\":[";
  const TkvAttList& attachments = *Message.Attachments();
  for (int i = 0; i < attachments.Count(); ++i) {
    const TkvAttItem& item = *attachments.Items(i);
    if (i > 0) out += ',';
    out += "{\"file_name\":";
    AppendJsonString(out, Utf8FileName(item.FileName.str(), charset));
    out += ",\"content_type\":";
    AppendJsonString(out, item.ContentType.str());
    out += ",\"transfer_encoding\":";
    AppendJsonString(out, TransferEncodingNames[item.TransferEncoding]);
    out += ",\"size\":" + std::to_string(item.Data->Size());
    out += ",\"sha256\":\"" + DataSha256(item) + "\"";
    if (static_cast<size_t>(i) < SavedAs.size()) {
      out += ",\"saved_as\":";
      AppendJsonString(out, SavedAs[i]);
    }
    out += '}';
  }
  out += "]}\n";
  return out;
}

std::string SummaryReport(const std::string& File, TkvMessage& Message,
                          const std::vector<std::string>& SavedAs) {
  std::string out;
  auto field = [&out](const char* label, const std::string& value) {
    out += label;
    out += Printable(value);
    out += '\n';
  };
  field("File:         ", File);
  const TCharSet charset = Message.CharSet;
  field("From:         ", AddressText(*Message.Sender()));
  field("To:           ", AddressListText(*Message.Recipients()));
  field("Cc:           ", AddressListText(*Message.CC()));
  field("Bcc:          ", AddressListText(*Message.BCC()));
  field("Subject:      ", Message.Subject.str());
  field("Content-Type: ", Message.ContentType().str());
  field("Charset:      ", CharSetMimeName(Message.CharSet));
  field("Encoding:     ", Message.Encoding == meUU ? "UU" : "MIME");
  field("Priority:     ", PriorityName(Message.Priority));
  field("Receipt:      ", Message.ReturnReceipt ? "requested" : "no");
  field("Body lines:   ", std::to_string(Message.Body()->Count()));
  const TkvAttList& attachments = *Message.Attachments();
  for (int i = 0; i < attachments.Count(); ++i) {
    const TkvAttItem& item = *attachments.Items(i);
    out += "Attachment " + std::to_string(i + 1) + ": " +
           Printable(Utf8FileName(item.FileName.str(), charset)) + " (" +
           Printable(item.ContentType.str()) + ", " + TransferEncodingNames[item.TransferEncoding] +
           ", " + std::to_string(item.Data->Size()) + " bytes)\n";
    if (static_cast<size_t>(i) < SavedAs.size()) field("  saved as    ", SavedAs[i]);
  }
  return out;
}

std::string BodyReport(TkvMessage& Message) {
  std::string out;
  for (const std::string& line : Message.Body()->Lines()) {
    out += Utf8Text(line, Message.CharSet);
    out += '\n';
  }
  return out;
}

void Print(const std::string& Text) {
  if (!Text.empty()) std::fwrite(Text.data(), 1, Text.size(), stdout);
}

void PrintError(const std::string& File, const std::string& Message) {
  std::fflush(stdout);
  std::fprintf(stderr, "kvmail decode: %s: %s\n", Printable(File).c_str(),
               Printable(Message).c_str());
}

// The bytes of a stream with no size to copy by (a pipe, a device, standard input).
void CopyAll(TStream& Input, TMemoryStream& Copy) {
  char chunk[65536];
  for (int64_t n; (n = Input.Read(chunk, sizeof chunk)) > 0;) Copy.WriteBuffer(chunk, n);
  Copy.SetPosition(0);
}

// A decoder over the file's bytes: a regular file is read as it is decoded, anything else is
// copied first; "-" is standard input.
std::unique_ptr<TkvMessageDecoder> OpenMessage(const std::string& File) {
  TMemoryStream copy;
  if (File == "-") {
    THandleStream input(STDIN_FILENO);
    CopyAll(input, copy);
    return std::make_unique<TkvMessageDecoder>(copy);
  }
  auto input = std::make_unique<TFileStream>(File, fmOpenRead | fmShareDenyWrite);
  struct stat info;
  if (::fstat(input->Handle(), &info) != 0) throw Exception(std::strerror(errno));
  if (S_ISDIR(info.st_mode)) throw Exception(std::strerror(EISDIR));
  if (S_ISREG(info.st_mode)) return std::make_unique<TkvMessageDecoder>(std::move(input));
  CopyAll(*input, copy);
  return std::make_unique<TkvMessageDecoder>(copy);
}

// Reads File into Message, as the message's own LoadFromStream does, and tells on standard
// error what the decoder could not read as the message says.
Outcome ReadMessage(const std::string& File, TkvMessage& Message) {
  std::unique_ptr<TkvMessageDecoder> decoder;
  try {
    decoder = OpenMessage(File);
  } catch (const EOutOfMemory& E) {
    PrintError(File, E.what());
    return Outcome::kOutOfMemory;
  } catch (const std::exception& E) {
    PrintError(File, E.what());
    return Outcome::kCannotRead;
  }
  decoder->Message = &Message;
  try {
    decoder->Decode();
  } catch (const EOutOfMemory& E) {
    // Refused before the memory ran out: nothing of the message is reported or extracted.
    PrintError(File, E.what());
    return Outcome::kOutOfMemory;
  } catch (const Exception& E) {
    // The message's own header block (or its addresses) cannot be read.
    PrintError(File, E.what());
    return Outcome::kUndecodable;
  } catch (const std::exception& E) {
    // Reading failed beneath the decoder (a read error of the file).
    PrintError(File, E.what());
    return Outcome::kCannotRead;
  }
  for (const std::string& warning : decoder->Warnings()) PrintError(File, "warning: " + warning);
  return decoder->Warnings().empty() ? Outcome::kComplete : Outcome::kDamaged;
}

// True when every header line is ASCII without an encoded word: its texts are then UTF-8 as
// they were first read.
bool IsPlainAsciiBlock(const TkvHeaders& Headers) {
  for (const std::string& line : Headers.Lines())
    if (!IsAsciiText(line) || line.find("=?") != std::string::npos) return false;
  return true;
}

// Decodes one file, writes its attachments when asked and prints its report. A message that
// cannot be decoded at all is not reported further.
Outcome DecodeFile(const DecodeOptions& Options, const std::string& File, int DirFd,
                   bool& FirstReport) {
  TkvMessage message(nullptr);
  Outcome outcome = ReadMessage(File, message);
  if (outcome == Outcome::kUndecodable || outcome == Outcome::kCannotRead ||
      outcome == Outcome::kOutOfMemory)
    return outcome;
  // Every header text in UTF-8, whatever the message's charset: each encoded word names its own.
  // The decoder has done so for a UTF-8 message, and ASCII lines without a word read the same.
  if (message.CharSet != csUTF8 && !IsPlainAsciiBlock(*message.Headers()))
    ReadHeaderTextsInUtf8(message, *message.Headers());

  std::vector<std::string> saved_as;
  if (DirFd >= 0) {
    const TkvAttList& attachments = *message.Attachments();
    for (int i = 0; i < attachments.Count(); ++i) {
      try {
        saved_as.push_back(
            Options.ExtractDir + "/" +
            ExtractAttachment(DirFd, Options.ExtractDir, *attachments.Items(i), message.CharSet));
      } catch (const std::exception& E) {
        PrintError(File, E.what());
        outcome = Outcome::kCannotExtract;
        break;
      }
    }
  }

  if (Options.Quiet) return outcome;
  if (Options.Json) {
    Print(JsonReport(File, message, saved_as));
  } else if (Options.Body) {
    Print(BodyReport(message));
  } else {
    if (!FirstReport) Print("\n");
    Print(SummaryReport(File, message, saved_as));
  }
  FirstReport = false;
  return outcome;
}

// Reads the command line into Options; raises EToolError (EX_USAGE) when it is wrong.
CommandLine ParseOptions(const OptionParser& Parser, const std::vector<std::string>& Args,
                         DecodeOptions& Options) {
  CommandLine line = Parser.Parse(Args, [&Options](int Id, const std::string& Value) {
    switch (Id) {
      case kJson:
        Options.Json = true;
        break;
      case kBody:
        Options.Body = true;
        break;
      case kQuiet:
        Options.Quiet = true;
        break;
      case kExtract:
        Options.ExtractDir = NonEmpty(Value, "extract", "a directory");
        break;
    }
  });
  if (line.HelpAsked || line.VersionAsked) return line;
  if (Options.Json && Options.Body)
    throw UsageError("options --json and --body cannot be used together");
  if (Options.Quiet && (Options.Json || Options.Body))
    throw UsageError(std::string("options --quiet and ") + (Options.Json ? "--json" : "--body") +
                     " cannot be used together");
  if (line.Operands.empty()) throw UsageError("no message file given (see kvmail decode --help)");
  if (std::count(line.Operands.begin(), line.Operands.end(), "-") > 1)
    throw UsageError("standard input (-) can be read only once");
  Options.Files = line.Operands;
  return line;
}

// The directory of --extract, made when missing; -1 when none was asked for.
int OpenExtractDirectory(const std::string& Dir) {
  if (Dir.empty()) return -1;
  if (::mkdir(Dir.c_str(), 0777) != 0 && errno != EEXIST)
    throw EToolError(EX_CANTCREAT,
                     "cannot create directory " + Shown(Dir) + ": " + std::strerror(errno));
  int dir_fd = ::open(Dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0)
    throw EToolError(EX_CANTCREAT,
                     "cannot open directory " + Shown(Dir) + ": " + std::strerror(errno));
  return dir_fd;
}

int RunDecode(const std::vector<std::string>& Args) {
  const OptionParser parser = DecodeParser();
  DecodeOptions options;
  int dir_fd = -1;
  try {
    CommandLine line = ParseOptions(parser, Args, options);
    if (line.HelpAsked) {
      std::printf("%s%s\n%s%s", kUsage, parser.Help().c_str(), kDetails,
                  ExitStatusHelp("decode").c_str());
      return 0;
    }
    if (line.VersionAsked) {
      std::printf("%s\n", VersionText().c_str());
      return 0;
    }
    dir_fd = OpenExtractDirectory(options.ExtractDir);
  } catch (const EToolError& error) {
    std::fprintf(stderr, "kvmail decode: %s\n", Printable(error.Message).c_str());
    return error.Status;
  }

  Outcome worst = Outcome::kComplete;
  bool first_report = true;
  for (const std::string& file : options.Files)
    worst = std::max(worst, DecodeFile(options, file, dir_fd, first_report));
  if (dir_fd >= 0) ::close(dir_fd);
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "kvmail decode: cannot write the output: %s\n", std::strerror(errno));
    worst = std::max(worst, Outcome::kOutputFailed);
  }
  return ExitStatus(worst);
}

}  // namespace

KV_COMMAND(decode, "decode", "read messages: summary, JSON, body text, attachments", RunDecode);
