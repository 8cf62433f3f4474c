// The filer: reads and writes form descriptions, the stored form of a root component (a form)
// with the components it owns and their published properties. The binary form starts with
// "TPF0"; the text form (`object Form1: TForm1 ... end`) is converted to it and read by the
// same reader.
//
// Binary layout. A component is: an optional flags byte 0xF0|flags (1 inherited, 2 child
// position, 4 inline; with 2 an integer value follows), the class name and the component
// name as short strings (a length byte and the characters), its properties, a 0x00, its
// children (components again), a 0x00. A property is its name as a short string (with the
// sub-object path in front: "Font.Height", "Recipients.Items") followed by one value:
//   0x00 end of a list           0x01 list: values up to a 0x00
//   0x02 int8, 0x03 int16, 0x04 int32 (little-endian; written in the smallest that fits)
//   0x06 string: length byte + characters; 0x0C string: 4-byte length + characters
//   0x07 identifier (short string): an enum value, a component or a method name
//   0x08 False, 0x09 True        0x0A binary: 4-byte length + bytes
//   0x0B set: short strings of the element names, ended by an empty one
//   0x0D nil
//
// Reading a form: ReadComponentText(kUnit1Dfm, this) in the constructor body of the form's
// own class (so the form is already of its registered class and its methods can be bound).
//
// Errors. Bad data raises a filer error: EParserError for text that is no form description
// ("'=' expected but 'end' found on line 7"), EClassNotFound for an unknown class, EReadError
// for anything else (a truncated or corrupt binary, an unknown property "Property Colour does
// not exist", a value of the wrong type "Invalid property value"). Errors raised while the
// properties of a component are read keep their class and get the place in front of their
// text: "Error reading kvMessage1.Recipients.Items at byte 57: Invalid property value" (for
// a text form description, "on line 12" instead of the byte). Exceptions of other kinds that
// a property setter raises ("Winsock not found") leave unchanged. Whatever fails, every
// component the failed read created is destroyed again, so nothing half-read stays owned by
// the root, and no Loaded is called.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "classlib/classes.h"
#include "classlib/streams.h"
#include "classlib/sysutils.h"
#include "classlib/typinfo.h"
#include "classlib/visibility.h"

KV_PUBLIC_BEGIN

// A text form description that is not well formed.
KV_DECLARE_EXCEPTION(EParserError, EFilerError);

// The value tags of the binary form.
enum TValueType : uint8_t {
  vaNull = 0x00,
  vaList = 0x01,
  vaInt8 = 0x02,
  vaInt16 = 0x03,
  vaInt32 = 0x04,
  vaExtended = 0x05,  // not supported: an invalid property value
  vaString = 0x06,
  vaIdent = 0x07,
  vaFalse = 0x08,
  vaTrue = 0x09,
  vaBinary = 0x0A,
  vaSet = 0x0B,
  vaLString = 0x0C,
  vaNil = 0x0D,
  vaCollection = 0x0E,  // not supported
};

class TReader;
class TWriter;
namespace filer_detail {
class FormReader;
class FormWriter;
}  // namespace filer_detail
using TReaderProc = std::function<void(TReader& Reader)>;
using TWriterProc = std::function<void(TWriter& Writer)>;
using TStreamProc = std::function<void(TStream& Stream)>;

// What TReader and TWriter share: the stream, the root, and DefineProperties, through which a
// class stores data that is no published property:
//
//   void TkvAddressList::DefineProperties(TFiler& Filer) {
//     Filer.DefineProperty("Items", [this](TReader& r) { ReadItems(r); },
//                          [this](TWriter& w) { WriteItems(w); }, Count() > 0);
//   }
class TFiler : public TObject {
 public:
  explicit TFiler(TStream& Stream) : stream_(Stream) {}
  TFiler(const TFiler&) = delete;
  TFiler& operator=(const TFiler&) = delete;

  // Reading: when the property being read is Name, ReadData reads its value. Writing: when
  // HasData, the property is written as Name (with the path in front) and WriteData writes
  // its value. Either function may be empty.
  virtual void DefineProperty(const std::string& Name, TReaderProc ReadData, TWriterProc WriteData,
                              bool HasData) = 0;
  // The same for raw bytes, stored as a binary value: ReadData gets a stream over the bytes,
  // WriteData writes them into the stream it gets.
  virtual void DefineBinaryProperty(const std::string& Name, TStreamProc ReadData,
                                    TStreamProc WriteData, bool HasData) = 0;

  TStream& Stream() const { return stream_; }
  // The root component being read or written (null outside ReadRootComponent and
  // WriteRootComponent).
  TComponent* Root() const { return root_; }

 protected:
  TStream& stream_;
  TComponent* root_ = nullptr;
};

// Reads a binary form description from a stream; also the value reader that DefineProperties
// readers use.
class TReader : public TFiler {
 public:
  explicit TReader(TStream& Stream);
  ~TReader() override;

  // Reads a whole form description (signature, root, owned components). Into Root when it is
  // given; otherwise a new root of the stored class is created (owner none) and returned, the
  // caller owning it. Components are created by class name with the root as owner, named,
  // parented (TClassInfo::SetParentComponent) and their properties read, with csLoading set
  // on the root and on each new component; then component references and events are
  // resolved, the root's published fields are bound to the components of their names, and
  // Loaded is called once on the root and then on each component read, in the order read.
  // A component marked inherited or inline is read into the root's component of that name
  // instead of a new one. So is an object whose name and class are those of a component the
  // root owned before the read began (a form whose constructor makes its own children, such
  // as by reading its own description): each such component is read into once, and a second
  // object of its name, or one of another class, is "A component named X already exists".
  TComponent* ReadRootComponent(TComponent* Root);

  // --- values, for DefineProperties readers
  TValueType NextValue();    // the next value's tag, not consumed
  TValueType ReadValue();    // consumes the tag
  bool EndOfList();          // the next tag is vaNull (not consumed)
  void ReadListBegin();      // vaList, or "Invalid property value"
  void ReadListEnd();        // vaNull, or "Invalid property value"
  std::string ReadString();  // vaString or vaLString
  int32_t ReadInteger();     // vaInt8, vaInt16 or vaInt32
  bool ReadBoolean();        // vaFalse or vaTrue
  std::string ReadIdent();   // vaIdent, or False/True/nil as their names
  void SkipValue();          // any one value, lists and sets included
  // Raises EReadError "Invalid property value".
  [[noreturn]] static void PropValueError();

  // The offset of the next byte, counted from where the reader started in the stream.
  int64_t Position() const;
  // How error texts name a byte offset; the default gives "at byte N". Reading a text form
  // sets one that gives the text's line.
  std::function<std::string(int64_t offset)> PositionText;

  void DefineProperty(const std::string& Name, TReaderProc ReadData, TWriterProc WriteData,
                      bool HasData) override;
  void DefineBinaryProperty(const std::string& Name, TStreamProc ReadData, TStreamProc WriteData,
                            bool HasData) override;

 private:
  friend class filer_detail::FormReader;
  struct State;
  std::unique_ptr<State> state_;
};

// Writes a binary form description; also the value writer that DefineProperties writers use.
class TWriter : public TFiler {
 public:
  explicit TWriter(TStream& Stream);
  ~TWriter() override;

  // Writes the signature, the root with every published property that is not at its default
  // and the DefineProperties data, then its children (TClassInfo::GetChildren) the same way.
  // What would not read back as written raises EWriteError and nothing more is written: a
  // name the readers refuse or would read as something else (see IsValidName below), a
  // component that cannot be stored where it sits.
  void WriteRootComponent(TComponent* Root);

  // --- values, for DefineProperties writers
  void WriteListBegin();                     // vaList
  void WriteListEnd();                       // vaNull
  void WriteString(std::string_view Value);  // vaString up to 255 characters, else vaLString
  void WriteString(const std::string& Value) {
    WriteString(std::string_view(Value));
  }  // ShortString too
  void WriteString(const char* Value) { WriteString(std::string_view(Value)); }
  void WriteInteger(int32_t Value);          // the smallest of vaInt8, vaInt16, vaInt32
  void WriteBoolean(bool Value);             // vaFalse or vaTrue
  void WriteIdent(std::string_view Ident);   // vaIdent (False, True and nil as their tags)
  void WriteBinary(std::string_view Bytes);  // vaBinary

  void DefineProperty(const std::string& Name, TReaderProc ReadData, TWriterProc WriteData,
                      bool HasData) override;
  void DefineBinaryProperty(const std::string& Name, TStreamProc ReadData, TStreamProc WriteData,
                            bool HasData) override;

 private:
  friend class filer_detail::FormWriter;
  struct State;
  std::unique_ptr<State> state_;
};

// --- names --------------------------------------------------------------------------------
//
// The names a form description holds, as its text form reads them. The text reader, the binary
// reader, both converters and the writer ask the same functions, so a name is either refused
// everywhere or read back exactly as it was written.

namespace kvcl {

// The characters of identifiers: a letter or '_' first, then letters, digits and '_' (ASCII).
bool IsIdentStart(char C);
bool IsIdentChar(char C);
// The length of the identifier at the start of Text (0 when there is none); with AllowDots,
// of a path of identifiers joined by single dots ("Font.Height", "Form2.Button1"). The text
// form reads exactly this many characters as one identifier token.
size_t IdentLength(std::string_view Text, bool AllowDots);
// Whether all of Ident is one identifier (or, with AllowDots, one path).
bool IsValidIdent(std::string_view Ident, bool AllowDots = false);

// Value as a string of the text form: printable characters in single quotes (a quote doubled),
// every other byte as #n ('it''s'#13#10); '' for an empty value.
std::string TextFormString(std::string_view Value);

}  // namespace kvcl

namespace filer_detail {

// Where a name stands in a form description.
enum class NameKind {
  kClass,       // an object's class: an identifier
  kComponent,   // an object's name: an identifier, or empty for an unnamed object
  kProperty,    // a property path, but none of the words that start and end objects
  kIdent,       // an identifier value (enum value, reference, method): a path other than
                // True, False and nil, which are values of their own
  kSetElement,  // an element of a set: an identifier
};
// Whether Name may stand as Kind; the one rule the readers, the converters and the writer share.
bool IsValidName(NameKind Kind, std::string_view Name);
// The text of the error for a name that may not stand as Kind: "'A-B' is not a valid
// property name", the name quoted as the text form quotes strings.
std::string InvalidNameText(NameKind Kind, std::string_view Name);

}  // namespace filer_detail

// --- the text form ------------------------------------------------------------------------

namespace kvcl {

// Converts a text form description (from Input's position to its end) to the binary form,
// written to Output. Raises EParserError naming the line for text that is not well formed.
void ObjectTextToBinary(TStream& Input, TStream& Output);
std::string ObjectTextToBinary(std::string_view Text);
// Converts a binary form description to text, two blanks of indentation per level, strings
// in single quotes with control characters and bytes from 128 up as #n codes. Raises
// EReadError naming the byte offset for data that is no form description, and for a name the
// text form would refuse or read as another ("'A-B' is not a valid property name at byte 12").
void ObjectBinaryToText(TStream& Input, TStream& Output);
std::string ObjectBinaryToText(std::string_view Bytes);

// --- conveniences -------------------------------------------------------------------------

// Reads a text or a binary form description into Root (see TReader::ReadRootComponent).
void ReadComponentText(std::string_view Text, TComponent* Root);
void ReadComponentBinary(std::string_view Bytes, TComponent* Root);
// Creates a new root of the stored class (owner none) and reads the description into it.
std::unique_ptr<TComponent> CreateComponentFromText(std::string_view Text);
std::unique_ptr<TComponent> CreateComponentFromBinary(std::string_view Bytes);
// Root's form description, binary or as text.
std::string WriteComponentBinary(TComponent* Root);
std::string WriteComponentText(TComponent* Root);

}  // namespace kvcl

KV_PUBLIC_END
