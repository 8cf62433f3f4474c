// The binary form reader and writer: values, components with their published properties and
// DefineProperties data, and the fix-ups (references, events, fields) done after reading.
#include "classlib/filer.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <unordered_set>

using namespace kvcl;

namespace {

// The four bytes that open a form stream. WriteRootComponent writes them first and ReadSignature
// refuses a stream that starts otherwise, so a change here makes every stream already written
// unreadable.
constexpr std::array<char, 4> kSignature = {'T', 'P', 'F', '0'};
// A byte with this high half in front of the class name carries flags in its low half: 0xF4 is the
// marker plus kFlagInline. A byte with another high half is already the length of the class name.
constexpr uint8_t kFlagsMarker = 0xF0;
constexpr uint8_t kFlagInherited = 1;
constexpr uint8_t kFlagChildPos = 2;
constexpr uint8_t kFlagInline = 4;
// Deeper nesting than this is no form anyone wrote; it only exhausts the stack.
constexpr int kMaxDepth = 64;
// Long values are read in pieces, so a corrupt length cannot ask for gigabytes at once.
constexpr uint32_t kReadChunk = 64 * 1024;

using filer_detail::InvalidNameText;
using filer_detail::IsValidName;
using filer_detail::NameKind;

// Splits at each dot: "Font.Name" gives "Font" and "Name". The result has at least one entry,
// because the text after the last dot is added even when it is empty; ReadPropertyValue relies on
// this when it takes parts.back().
std::vector<std::string> SplitPath(const std::string& path) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    size_t dot = path.find('.', start);
    parts.push_back(path.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return parts;
}

// A snapshot, not a live view: it goes stale as soon as the owner gains or loses a component. The
// undo step in ReadRootComponent therefore takes it again when a deletion removed more than one.
std::unordered_set<TComponent*> OwnedBy(const TComponent* owner) {
  std::unordered_set<TComponent*> owned;
  for (int i = 0; i < owner->ComponentCount(); ++i) owned.insert(owner->Components(i));
  return owned;
}

std::string DefaultPositionText(int64_t offset) {
  return "at byte " + std::to_string(offset);
}

}  // namespace

// --- TReader -----------------------------------------------------------------------------

struct TReader::State {
  // A reference or event whose target may not exist yet. ReadReference queues it and ResolveFixups
  // settles it. It holds plain pointers, so the instance and the property table must stay alive
  // until then; place and position are kept because the stream has moved on by the time an error
  // can show.
  struct Fixup {
    TPersistent* instance;
    const TPropInfo* prop;
    std::string value;  // the component or method name
    std::string place;  // "kvSMTP1.MailMessage"
    int64_t position;
  };
  int64_t offset = 0;             // bytes consumed from the stream
  std::optional<uint8_t> peeked;  // a tag looked at but not consumed
  // Nested values (SkipValue) and nested components (ReadChild) count on this one counter. A throw
  // skips the decrement, so ReadRootComponent sets it back to 0 at its start.
  int depth = 0;
  std::vector<Fixup> fixups;
  // Holds a subset of what the list below holds: a component made by this read is in both, while
  // one that existed before is in the other list alone, so undo deletes the first kind and merely
  // resets the state of the second.
  std::vector<TComponent*> created;  // in the order read; destroyed when the read fails
  std::vector<TComponent*> read;     // created and existing ones, in the order read
  // What the root owned when the read began and has not been read into yet.
  std::unordered_set<TComponent*> present;
  // Set just around the DefineProperties call in ReadPropertyValue. The instance offers its names
  // one after another through DefineProperty, and the one equal to this name reads the value.
  std::string property_name;  // the DefineProperties name being looked for
  bool property_handled = false;
  bool decorated = false;  // the error on its way out already names its place
};

TReader::TReader(TStream& Stream) : TFiler(Stream), state_(std::make_unique<State>()) {
  PositionText = DefaultPositionText;
}

TReader::~TReader() = default;

int64_t TReader::Position() const {
  return state_->offset;
}

// Does not return. Functions that end in a switch whose default calls this depend on it, since
// they have no return statement after the switch.
void TReader::PropValueError() {
  throw EReadError(kInvalidPropertyValue);
}

namespace {

// Raw reads: a stream that ends early is a truncated form description.
void ReadRaw(TStream& stream, void* buffer, int64_t count, int64_t& offset) {
  // A stream may hand over fewer bytes than asked for, so this loops until the count is met; a
  // result of 0 or less means the data ended too early. The offset grows with each piece, so it
  // stays right even when a later piece fails.
  char* out = static_cast<char*>(buffer);
  while (count > 0) {
    int64_t n = stream.Read(out, count);
    if (n <= 0) throw EReadError("Unexpected end of the form description");
    out += n;
    count -= n;
    offset += n;
  }
}

}  // namespace

// Every byte the reader takes passes here, so a peeked tag is never lost.
static uint8_t ReadByteOf(TStream& stream, std::optional<uint8_t>& peeked, int64_t& offset) {
  // A peeked byte has left the stream but was not counted, so it is counted here, when it is
  // taken.
  if (peeked) {
    uint8_t b = *peeked;
    peeked.reset();
    ++offset;
    return b;
  }
  uint8_t b = 0;
  ReadRaw(stream, &b, 1, offset);
  return b;
}

static std::string ReadBytesOf(TStream& stream, std::optional<uint8_t>& peeked, int64_t& offset,
                               uint64_t count) {
  std::string bytes;
  // The peeked byte comes before anything still in the stream, so it has to be the first of the
  // result. With a count of 0 it stays peeked for the next caller.
  if (count > 0 && peeked) {
    bytes.push_back(static_cast<char>(ReadByteOf(stream, peeked, offset)));
    --count;
  }
  while (count > 0) {
    // Memory grows only as data really arrives. A length of 150000 is read as 65536, 65536 and
    // 18928 bytes; a huge false length fails at the end of the stream after at most one piece too
    // many.
    uint32_t piece = static_cast<uint32_t>(std::min<uint64_t>(count, kReadChunk));
    size_t at = bytes.size();
    bytes.resize(at + piece);
    ReadRaw(stream, bytes.data() + at, piece, offset);
    count -= piece;
  }
  return bytes;
}

namespace {

// Little-endian numbers of the binary form.
template <class T>
T FromLittleEndian(const std::string& bytes) {
  using U = std::make_unsigned_t<T>;
  // The bytes are gathered in the unsigned type, so the shifts cannot overflow a signed one, and
  // the final cast brings the sign back: FE FF read as int16_t gives 0xFFFE, which is -2. The
  // caller must supply at least sizeof(T) bytes.
  U value = 0;
  for (size_t i = 0; i < sizeof(T); ++i)
    value |= static_cast<U>(static_cast<U>(static_cast<uint8_t>(bytes[i])) << (8 * i));
  return static_cast<T>(value);
}

}  // namespace

// Looks at the next byte without consuming it; repeated calls give the same answer. Position does
// not move, so a position taken after a peek still points at the peeked byte, which error places
// rely on.
TValueType TReader::NextValue() {
  if (!state_->peeked) {
    uint8_t b = 0;
    int64_t ignored = 0;
    ReadRaw(stream_, &b, 1, ignored);  // not counted until consumed
    state_->peeked = b;
  }
  return static_cast<TValueType>(*state_->peeked);
}

TValueType TReader::ReadValue() {
  return static_cast<TValueType>(ReadByteOf(stream_, state_->peeked, state_->offset));
}

// Peeks only. After it returns true the end tag is still there and the caller has to consume it,
// as ReadProperties and ReadChildren do with ReadValue.
bool TReader::EndOfList() {
  return NextValue() == vaNull;
}

void TReader::ReadListBegin() {
  if (ReadValue() != vaList) PropValueError();
}

void TReader::ReadListEnd() {
  if (ReadValue() != vaNull) PropValueError();
}

namespace {

// Holds references to the reader's own peeked byte and offset, not copies. Calls through it and
// calls to the TReader methods can therefore be mixed in any order without losing a byte or the
// count.
struct RawReader {
  TStream& stream;
  std::optional<uint8_t>& peeked;
  int64_t& offset;
  uint8_t Byte() { return ReadByteOf(stream, peeked, offset); }
  std::string Bytes(uint64_t count) { return ReadBytesOf(stream, peeked, offset, count); }
  template <class T>
  T Number() {
    return FromLittleEndian<T>(Bytes(sizeof(T)));
  }
  // One length byte, then that many bytes, so the text has 0 to 255 bytes. The length may be the
  // byte that EndOfList has just peeked at.
  std::string ShortStr() { return Bytes(Byte()); }
};

}  // namespace

std::string TReader::ReadString() {
  RawReader raw{stream_, state_->peeked, state_->offset};
  switch (ReadValue()) {
    case vaString:
      return raw.ShortStr();
    case vaLString:
      return raw.Bytes(raw.Number<uint32_t>());
    default:
      PropValueError();
  }
}

// Takes the three widths WriteInteger chooses from and widens with the sign: vaInt8 followed by FE
// gives -2.
int32_t TReader::ReadInteger() {
  RawReader raw{stream_, state_->peeked, state_->offset};
  switch (ReadValue()) {
    case vaInt8:
      return raw.Number<int8_t>();
    case vaInt16:
      return raw.Number<int16_t>();
    case vaInt32:
      return raw.Number<int32_t>();
    default:
      PropValueError();
  }
}

bool TReader::ReadBoolean() {
  switch (ReadValue()) {
    case vaFalse:
      return false;
    case vaTrue:
      return true;
    default:
      PropValueError();
  }
}

// Three words are stored as bare tags without text, and their spelling is restored here.
// WriteIdent makes the same replacement in the other direction, so the two must change together.
std::string TReader::ReadIdent() {
  RawReader raw{stream_, state_->peeked, state_->offset};
  switch (ReadValue()) {
    case vaIdent:
      return raw.ShortStr();
    case vaFalse:
      return "False";
    case vaTrue:
      return "True";
    case vaNil:
      return "nil";
    default:
      PropValueError();
  }
}

// Consumes exactly one value, including everything nested in it, so the next read starts at the
// value after it. Each case must take the same number of bytes as the method that reads that kind;
// otherwise the rest of the stream is read out of step.
void TReader::SkipValue() {
  RawReader raw{stream_, state_->peeked, state_->offset};
  // Lists recurse here. With a limit of 64 the 65th level throws before the stack grows further.
  if (++state_->depth > kMaxDepth) throw EReadError("Values nested too deeply");
  switch (ReadValue()) {
    case vaNull:
    case vaFalse:
    case vaTrue:
    case vaNil:
      break;
    case vaList:
      while (!EndOfList()) SkipValue();
      ReadValue();
      break;
    case vaInt8:
      raw.Bytes(1);
      break;
    case vaInt16:
      raw.Bytes(2);
      break;
    case vaInt32:
      raw.Bytes(4);
      break;
    case vaString:
    case vaIdent:
      raw.ShortStr();
      break;
    case vaLString:
    case vaBinary:
      raw.Bytes(raw.Number<uint32_t>());
      break;
    case vaSet:
      // A set is a run of short strings closed by an empty one, which this loop consumes as well.
      while (!raw.ShortStr().empty()) {
      }
      break;
    default:
      PropValueError();
  }
  --state_->depth;
}

void TReader::DefineProperty(const std::string& Name, TReaderProc ReadData, TWriterProc WriteData,
                             bool HasData) {
  // Called once for each name the instance offers. It does nothing unless the name is the one
  // ReadPropertyValue looks for and no earlier offer has taken the value, so a value is read once
  // even if a name is offered twice. WriteData and HasData matter only when writing.
  if (state_->property_handled || !ReadData || !SameText(Name, state_->property_name)) return;
  state_->property_handled = true;
  ReadData(*this);
}

void TReader::DefineBinaryProperty(const std::string& Name, TStreamProc ReadData,
                                   TStreamProc WriteData, bool HasData) {
  if (state_->property_handled || !ReadData || !SameText(Name, state_->property_name)) return;
  state_->property_handled = true;
  if (ReadValue() != vaBinary) PropValueError();
  RawReader raw{stream_, state_->peeked, state_->offset};
  // The whole value is taken from the form stream first and handed over as a stream of its own.
  // Whatever ReadData leaves unread, the form stream stands right after the value.
  std::string bytes = raw.Bytes(raw.Number<uint32_t>());
  TMemoryStream data;
  data.WriteString(bytes);
  data.SetPosition(0);
  ReadData(data);
}

namespace filer_detail {

// The component-level reading lives in one helper class with access to the reader's state.
class FormReader {
 public:
  FormReader(TReader& reader, TReader::State& state, TStream& stream)
      : reader_(reader), state_(state), raw_{stream, state.peeked, state.offset} {}

  struct Header {
    uint8_t flags = 0;
    std::string class_name;
    std::string name;
  };

  void ReadSignature() {
    std::string signature = raw_.Bytes(kSignature.size());
    if (std::memcmp(signature.data(), kSignature.data(), kSignature.size()) != 0)
      throw EReadError("Invalid stream format");
  }

  // The order is fixed: optional flags with an optional position, then class name, then component
  // name. The position must be read although it is dropped, because the names follow it.
  Header ReadHeader() {
    Header header;
    if ((reader_.NextValue() & 0xF0) == kFlagsMarker) {
      header.flags = raw_.Byte() & 0x0F;
      if (header.flags & kFlagChildPos) reader_.ReadInteger();  // the position is not used
    }
    header.class_name = raw_.ShortStr();
    header.name = raw_.ShortStr();
    return header;
  }

  // Runs fn; a filer error leaving it gets place and position in front of its text once.
  template <class Fn>
  void At(const std::string& place, int64_t position, Fn fn) {
    // The place is held by reference and looked at only when an error arrives, so fn may make it
    // more exact while it runs; ReadProperty and ReadChild do this once they know the name. Errors
    // that are not an EStreamError pass through unchanged.
    try {
      fn();
    } catch (EStreamError& e) {
      // Calls to At nest, as children are read inside their parent's call. The innermost one sees
      // the error first and names the closest place; the outer ones find the flag set and leave
      // the text alone.
      if (!state_.decorated) {
        state_.decorated = true;
        e.Message =
            "Error reading " + place + " " + reader_.PositionText(position) + ": " + e.Message;
      }
      throw;
    }
  }

  void ReadNameInto(TComponent* component, const std::string& name, TComponent* root) {
    // An empty name keeps the one the component has. The root is exempt from the duplicate check
    // below.
    if (name.empty()) return;
    if (!IsValidName(NameKind::kComponent, name))
      throw EReadError(InvalidNameText(NameKind::kComponent, name));
    TComponent* existing = root->FindComponent(name);
    if (component != root && existing != nullptr && existing != component)
      throw EReadError("A component named " + name + " already exists");
    component->SetName(name);
  }

  void ReadProperties(TPersistent* instance, const std::string& owner_name) {
    while (!reader_.EndOfList()) ReadProperty(instance, owner_name);
    reader_.ReadValue();
  }

  void ReadProperty(TPersistent* instance, const std::string& owner_name) {
    int64_t start = reader_.Position();
    std::string path;
    std::string place = owner_name.empty() ? std::string("a property") : owner_name;
    // The name is read in a step of its own, so that an error in the name reports the owner, while
    // an error in the value, in the second step, reports the full path such as
    // "kvSMTP1.MailMessage".
    At(place, start, [&] {
      path = raw_.ShortStr();
      place = owner_name.empty() ? path : owner_name + "." + path;
      if (!IsValidName(NameKind::kProperty, path))
        throw EReadError(InvalidNameText(NameKind::kProperty, path));
    });
    At(place, start, [&] { ReadPropertyValue(instance, path, place, start); });
  }

  void ReadPropertyValue(TPersistent* instance, const std::string& path, const std::string& place,
                         int64_t start) {
    std::vector<std::string> parts = SplitPath(path);
    TPersistent* target = instance;
    // Follows every part but the last through sub-objects: for "Font.Name" it runs once, fetches
    // the Font object and leaves "Name" to be looked up there. Each step on the way must be a
    // pkObject property that currently holds an object.
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
      const TClassInfo* info = ClassInfoOf(target);
      const TPropInfo* prop = info != nullptr ? info->FindProperty(parts[i]) : nullptr;
      if (prop == nullptr || prop->Kind != TPropKind::pkObject) UnknownProperty(path);
      target = prop->GetObject(*target);
      if (target == nullptr) throw EReadError("Property " + parts[i] + " has no object");
    }
    const TClassInfo* info = ClassInfoOf(target);
    const TPropInfo* prop = info != nullptr ? info->FindProperty(parts.back()) : nullptr;
    if (prop != nullptr) {
      ReadValueInto(target, *prop, place, start);
      return;
    }
    // Not a published property, so the target gets the chance to claim it through
    // DefineProperties, which calls back into TReader::DefineProperty or DefineBinaryProperty. If
    // neither marks it handled, the value is still unread and the name counts as unknown.
    state_.property_name = parts.back();
    state_.property_handled = false;
    target->DefineProperties(reader_);
    bool handled = state_.property_handled;
    state_.property_name.clear();
    state_.property_handled = false;
    if (!handled) UnknownProperty(path);
  }

  [[noreturn]] static void UnknownProperty(const std::string& path) {
    throw EReadError("Property " + path + " does not exist");
  }

  void ReadValueInto(TPersistent* target, const TPropInfo& prop, const std::string& place,
                     int64_t start) {
    switch (prop.Kind) {
      case TPropKind::pkInteger: {
        // Held in 64 bits for the comparison with the property's limits. A value outside them is
        // refused, not clamped.
        int64_t value = reader_.ReadInteger();
        if (value < prop.MinValue || value > prop.MaxValue) TReader::PropValueError();
        prop.SetOrdinal(*target, value);
        break;
      }
      case TPropKind::pkBoolean:
        prop.SetOrdinal(*target, ReadBooleanValue() ? 1 : 0);
        break;
      case TPropKind::pkString:
        prop.SetString(*target, reader_.ReadString());
        break;
      case TPropKind::pkEnum: {
        // ReadIdent would also accept the tags for True, False and nil, so the tag is checked
        // first to let nothing but a real identifier through.
        if (reader_.NextValue() != vaIdent) TReader::PropValueError();
        std::optional<int> value = prop.Enum->ValueOf(reader_.ReadIdent());
        if (!value) TReader::PropValueError();
        prop.SetOrdinal(*target, *value);
        break;
      }
      case TPropKind::pkSet:
        prop.SetOrdinal(*target, ReadSetValue(*prop.Enum));
        break;
      case TPropKind::pkObject:
        TReader::PropValueError();  // a sub-object has no value of its own
      case TPropKind::pkComponent:
      case TPropKind::pkEvent:
        ReadReference(target, prop, place, start);
        break;
    }
  }

  // Accepts the words as identifiers besides the two tags that ReadBoolean knows.
  bool ReadBooleanValue() {
    if (reader_.NextValue() == vaIdent) {
      std::string ident = reader_.ReadIdent();
      if (SameText(ident, "True")) return true;
      if (SameText(ident, "False")) return false;
      TReader::PropValueError();
    }
    return reader_.ReadBoolean();
  }

  int64_t ReadSetValue(const TEnumInfo& names) {
    if (reader_.ReadValue() != vaSet) TReader::PropValueError();
    // One bit per element, at the element's ordinal: ordinals 0 and 3 give 1 | 8 = 9. Ordinals
    // from 32 up have no bit and are refused. Being unsigned, bit 31 widens to a positive number
    // in the result.
    uint32_t bits = 0;
    for (std::string name = raw_.ShortStr(); !name.empty(); name = raw_.ShortStr()) {
      std::optional<int> value = names.ValueOf(name);
      if (!value || *value >= 32) TReader::PropValueError();
      bits |= uint32_t{1} << *value;
    }
    return bits;
  }

  // References and events name things that may come later in the form: they are resolved
  // when everything has been read. nil clears at once.
  void ReadReference(TPersistent* target, const TPropInfo& prop, const std::string& place,
                     int64_t start) {
    TValueType type = reader_.NextValue();
    if (type == vaNil) {
      reader_.ReadValue();
      if (prop.Kind == TPropKind::pkComponent)
        prop.SetComponent(*target, nullptr);
      else
        prop.SetMethod(*target, nullptr, reader_.Root());
      return;
    }
    if (type != vaIdent) TReader::PropValueError();
    std::string name = reader_.ReadIdent();
    if (!IsValidName(NameKind::kIdent, name))
      throw EReadError(InvalidNameText(NameKind::kIdent, name));
    // Only the form of the name has been checked so far. Whether it exists and fits the property
    // is decided in ResolveFixups, with this place and position in the message.
    state_.fixups.push_back({target, &prop, name, place, start});
  }

  void ReadChildren(TComponent* parent, TComponent* root) {
    while (!reader_.EndOfList()) ReadChild(parent, root);
    reader_.ReadValue();
  }

  void ReadChild(TComponent* parent, TComponent* root) {
    // The decrement at the end is skipped when something throws, which is harmless here because an
    // error abandons the whole read.
    if (++state_.depth > kMaxDepth) throw EReadError("Objects nested too deeply");
    int64_t start = reader_.Position();
    Header header;
    TComponent* child = nullptr;
    const TClassInfo* info = nullptr;
    std::string place = "a component";
    At(place, start, [&] {
      header = ReadHeader();
      place = header.name.empty() ? header.class_name : header.name;
      if (header.flags & (kFlagInherited | kFlagInline)) {
        // Written over a component that exists already (an inherited form's own).
        child = root->FindComponent(header.name);
        if (child == nullptr) throw EReadError("Ancestor for '" + header.name + "' not found");
        // Taken out of the present set, so a later object that carries this name without the
        // inherited or inline flag cannot claim the component again.
        state_.present.erase(child);
        info = ReadInto(child);
      } else if (TComponent* own = ClaimPresent(header, root)) {
        // The root made this one before the read (a form whose constructor reads its own
        // description): the values go into it, so it is not made a second time.
        info = ReadInto(own);
        child = own;
      } else {
        info = &FindClass(header.class_name);
        if (!info->CanCreate())
          throw EReadError("Cannot create an instance of class " + info->ClassName());
        // Name and duplicate are checked before Create, so a refused object is never made.
        if (!IsValidName(NameKind::kComponent, header.name))
          throw EReadError(InvalidNameText(NameKind::kComponent, header.name));
        if (root->FindComponent(header.name) != nullptr)
          throw EReadError("A component named " + header.name + " already exists");
        // The root is passed here, not the parent, because names are looked up in the root at any
        // depth of nesting. The parent is set separately below.
        child = info->Create(root);
        // Recorded before anything else can throw, so that undo finds the component even if naming
        // it fails.
        state_.created.push_back(child);
        ReadInto(child);
        ReadNameInto(child, header.name, root);
      }
      if (info != nullptr) info->SetParentComponent(child, parent);
    });
    // Stands outside At because ReadProperty gives each property its own, more exact place.
    ReadProperties(child, place);
    At(place, reader_.Position(), [&] { ReadChildren(child, root); });
    // csLoading stays set: references are still open, and it is cleared only after Loaded in
    // ReadRootComponent.
    child->ClearComponentState(csReading);
    --state_.depth;
  }

  // Marks component as being read; returns its table.
  const TClassInfo* ReadInto(TComponent* component) {
    // This list drives two later steps: the Loaded calls, in this order, and in a failed read the
    // clearing of the two state flags set below.
    state_.read.push_back(component);
    component->SetComponentState(csLoading | csReading);
    return ClassInfoOf(component);
  }

  // The component the root owned before the read under the header's name and of its class,
  // taken from the present ones so that a second object of that name is a duplicate; null
  // when there is none.
  TComponent* ClaimPresent(const Header& header, TComponent* root) {
    TComponent* existing = root->FindComponent(header.name);
    // A component with this name that is not in the present set was made or already claimed during
    // this read. Null then sends ReadChild to its creation branch, where the name is reported as a
    // duplicate; a class that differs ends the same way.
    if (existing == nullptr || state_.present.count(existing) == 0) return nullptr;
    const TClassInfo* info = ClassInfoOf(existing);
    if (info == nullptr || !SameText(info->ClassName(), header.class_name)) return nullptr;
    state_.present.erase(existing);
    return existing;
  }

  // Must run after all children have been read, since a reference may point forward. Components
  // are searched by name in the root, with the root itself compared first; event methods are
  // looked up in the root's class alone.
  void ResolveFixups(TComponent* root) {
    const TClassInfo* root_info = ClassInfoOf(root);
    for (const TReader::State::Fixup& fixup : state_.fixups) {
      At(fixup.place, fixup.position, [&] {
        if (fixup.prop->Kind == TPropKind::pkComponent) {
          TComponent* component =
              SameText(fixup.value, root->Name()) ? root : root->FindComponent(fixup.value);
          if (component == nullptr) throw EReadError("Component " + fixup.value + " not found");
          if (!fixup.prop->SetComponent(*fixup.instance, component)) TReader::PropValueError();
        } else {
          const TMethodInfo* method =
              root_info != nullptr ? root_info->FindMethod(fixup.value) : nullptr;
          if (method == nullptr) throw EReadError("Method " + fixup.value + " not found");
          // A method is called later through the event's type, so the two signature descriptions
          // have to be equal before it is attached.
          if (method->Signature != fixup.prop->Type)
            throw EReadError("Method " + method->Name + " does not fit event " + fixup.prop->Name);
          fixup.prop->SetMethod(*fixup.instance, method, root);
        }
      });
    }
    state_.fixups.clear();
  }

  void BindFields(TComponent* root) {
    const TClassInfo* info = ClassInfoOf(root);
    if (info == nullptr) return;
    for (const TFieldInfo* field : info->Fields()) {
      TComponent* component = root->FindComponent(field->Name);
      // A published field with no component of its name in the form is no error and keeps its
      // value. A component that is there but does not fit the field fails the read.
      if (component == nullptr) continue;
      if (!field->Set(root, component))
        throw EReadError("Error reading " + root->Name() + ": field " + field->Name +
                         " does not fit the class " + component->ClassName());
    }
  }

 private:
  TReader& reader_;
  TReader::State& state_;
  RawReader raw_;
};

}  // namespace filer_detail

using filer_detail::FormReader;

TComponent* TReader::ReadRootComponent(TComponent* Root) {
  State& state = *state_;
  // A reader can be used for several roots in turn, so nothing from an earlier read, finished or
  // failed, may remain.
  state.fixups.clear();
  state.created.clear();
  state.read.clear();
  state.decorated = false;
  state.depth = 0;
  FormReader form(*this, state, stream_);

  FormReader::Header header;
  std::unique_ptr<TComponent> new_root;
  // Runs before the try block and needs no undo: the given root is still untouched, and a new one
  // belongs to new_root, which destroys it when an error leaves.
  form.At("the form description", Position(), [&] {
    form.ReadSignature();
    header = form.ReadHeader();
    if (Root == nullptr) {
      const TClassInfo& info = FindClass(header.class_name);
      if (!info.CanCreate())
        throw EReadError("Cannot create an instance of class " + info.ClassName());
      new_root.reset(info.Create(nullptr));
    }
  });
  TComponent* root = Root != nullptr ? Root : new_root.get();
  root_ = root;
  // Taken before the first child is read; afterwards the root's own components could not be told
  // from those the read creates.
  state.present = OwnedBy(root);
  std::string old_name = root->Name();
  const bool was_loading = (root->ComponentState() & csLoading) != 0;

  // A failed read leaves nothing behind: what it created goes, the root is as it was.
  auto undo = [&] {
    // A container may destroy its children with itself: what the root still owns is looked
    // up again only when a deletion took more than the one component with it.
    std::unordered_set<TComponent*> owned = OwnedBy(root);
    // Goes backwards, so later components, which may sit inside earlier ones, go first. One that
    // the root no longer owns is skipped, because it may have been destroyed already and its
    // pointer must not be used.
    for (auto it = state.created.rbegin(); it != state.created.rend(); ++it) {
      TComponent* component = *it;
      if (owned.count(component) == 0) continue;
      const int before = root->ComponentCount();
      delete component;
      // From 10 components to 9 means just this one went, and the set is corrected in place. From
      // 10 to 7 means others went with it, and the set must be taken again before the next pointer
      // is judged.
      if (root->ComponentCount() == before - 1)
        owned.erase(component);
      else
        owned = OwnedBy(root);
    }
    state.created.clear();
    state.fixups.clear();
    // Existing components read into keep what was set, but are no longer being read.
    for (TComponent* component : state.read)
      if (owned.count(component) != 0) component->ClearComponentState(csLoading | csReading);
    state.read.clear();
    state.present.clear();
    // A root made by this read needs no restoring, as it is destroyed with new_root. A root passed
    // in gets its name back, and keeps csLoading only if it had it before the read.
    if (!new_root) {
      root->SetName(old_name);
      root->ClearComponentState(was_loading ? TComponentState{csReading}
                                            : TComponentState{csReading | csLoading});
    }
    root_ = nullptr;
  };

  try {
    root->SetComponentState(csLoading | csReading);
    std::string place = header.name.empty() ? header.class_name : header.name;
    form.At(place, Position(), [&] { form.ReadNameInto(root, header.name, root); });
    form.ReadProperties(root, place);
    form.At(place, Position(), [&] { form.ReadChildren(root, root); });
    // The order matters from here on: references are resolved when every component exists, fields
    // are bound next, and Loaded runs last, so it can use both. The list of created components is
    // still full, so an error thrown by Loaded is undone too.
    root->ClearComponentState(csReading);
    form.ResolveFixups(root);
    form.BindFields(root);
    // Loaded comes last, once each, when every reference is in place.
    root->Loaded();
    root->ClearComponentState(csLoading);
    for (TComponent* component : state.read) {
      component->Loaded();
      component->ClearComponentState(csLoading);
    }
  } catch (...) {
    undo();
    throw;
  }
  state.created.clear();
  state.read.clear();
  state.present.clear();
  root_ = nullptr;
  // A root made here passes to the caller, who must destroy it; a root passed in is returned as it
  // came and its ownership does not change.
  return new_root ? new_root.release() : root;
}

// --- TWriter -----------------------------------------------------------------------------

struct TWriter::State {
  // Needed because DefineProperty receives only the bare name from the instance: with "Font."
  // here, the name "Data" is written as "Font.Data".
  std::string prefix;  // the sub-object path of the properties being written ("Font.")
  int depth = 0;
};

TWriter::TWriter(TStream& Stream) : TFiler(Stream), state_(std::make_unique<State>()) {}

TWriter::~TWriter() = default;

namespace {

void WriteByte(TStream& stream, uint8_t b) {
  stream.WriteBuffer(&b, 1);
}

template <class T>
void WriteNumber(TStream& stream, T value) {
  using U = std::make_unsigned_t<T>;
  // The counterpart of FromLittleEndian, lowest byte first whatever the machine's own order: -2 as
  // int16_t is written as FE FF.
  U bits = static_cast<U>(value);
  uint8_t bytes[sizeof(T)];
  for (size_t i = 0; i < sizeof(T); ++i) bytes[i] = static_cast<uint8_t>(bits >> (8 * i));
  stream.WriteBuffer(bytes, sizeof(T));
}

void WriteShortStr(TStream& stream, std::string_view text) {
  // The length has to fit in one byte, so 255 is the longest text. An empty text is a single zero
  // byte, which also closes a set.
  if (text.size() > 255)
    throw EWriteError("Name too long for a form description: " + std::string(text.substr(0, 40)));
  WriteByte(stream, static_cast<uint8_t>(text.size()));
  stream.WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
}

// A name is written only when it reads back as written, in the binary and in the text form.
void WriteName(TStream& stream, NameKind kind, std::string_view name) {
  if (!IsValidName(kind, name)) throw EWriteError(InvalidNameText(kind, name));
  WriteShortStr(stream, name);
}

}  // namespace

void TWriter::WriteListBegin() {
  WriteByte(stream_, vaList);
}

void TWriter::WriteListEnd() {
  WriteByte(stream_, vaNull);
}

void TWriter::WriteString(std::string_view Value) {
  // The shorter layout is used up to 255 bytes; 256 bytes take vaLString with a length of four
  // bytes. ReadString accepts both.
  if (Value.size() <= 255) {
    WriteByte(stream_, vaString);
    WriteShortStr(stream_, Value);
    return;
  }
  if (Value.size() > UINT32_MAX) throw EWriteError("String too long for a form description");
  WriteByte(stream_, vaLString);
  WriteNumber<uint32_t>(stream_, static_cast<uint32_t>(Value.size()));
  stream_.WriteBuffer(Value.data(), static_cast<int64_t>(Value.size()));
}

void TWriter::WriteInteger(int32_t Value) {
  // Picks the narrowest width that holds the value: 100 takes one byte after its tag, 200 takes
  // two (C8 00), 40000 takes four.
  if (Value >= INT8_MIN && Value <= INT8_MAX) {
    WriteByte(stream_, vaInt8);
    WriteNumber<int8_t>(stream_, static_cast<int8_t>(Value));
  } else if (Value >= INT16_MIN && Value <= INT16_MAX) {
    WriteByte(stream_, vaInt16);
    WriteNumber<int16_t>(stream_, static_cast<int16_t>(Value));
  } else {
    WriteByte(stream_, vaInt32);
    WriteNumber<int32_t>(stream_, Value);
  }
}

void TWriter::WriteBoolean(bool Value) {
  WriteByte(stream_, Value ? vaTrue : vaFalse);
}

void TWriter::WriteIdent(std::string_view Ident) {
  if (SameText(Ident, "False")) {
    WriteByte(stream_, vaFalse);
  } else if (SameText(Ident, "True")) {
    WriteByte(stream_, vaTrue);
  } else if (SameText(Ident, "nil")) {
    WriteByte(stream_, vaNil);
  } else {
    WriteByte(stream_, vaIdent);
    WriteName(stream_, NameKind::kIdent, Ident);
  }
}

void TWriter::WriteBinary(std::string_view Bytes) {
  if (Bytes.size() > UINT32_MAX) throw EWriteError("Binary value too long for a form description");
  WriteByte(stream_, vaBinary);
  WriteNumber<uint32_t>(stream_, static_cast<uint32_t>(Bytes.size()));
  stream_.WriteBuffer(Bytes.data(), static_cast<int64_t>(Bytes.size()));
}

void TWriter::DefineProperty(const std::string& Name, TReaderProc ReadData, TWriterProc WriteData,
                             bool HasData) {
  if (!HasData || !WriteData) return;
  WriteName(stream_, NameKind::kProperty, state_->prefix + Name);
  WriteData(*this);
}

void TWriter::DefineBinaryProperty(const std::string& Name, TStreamProc ReadData,
                                   TStreamProc WriteData, bool HasData) {
  if (!HasData || !WriteData) return;
  TMemoryStream data;
  // The length stands in front of the bytes, so the data is collected in memory before anything is
  // written. If WriteData throws, the form stream has received neither name nor value.
  WriteData(data);
  WriteName(stream_, NameKind::kProperty, state_->prefix + Name);
  WriteBinary(data.DataString());
}

namespace filer_detail {

// The component-level writing, with access to the writer's state.
class FormWriter {
 public:
  FormWriter(TWriter& writer, TWriter::State& state, TStream& stream, TComponent* root)
      : writer_(writer), state_(state), stream_(stream), root_(root) {}

  // Writes class name, component name, properties, an end tag, children, an end tag. This is the
  // order in which ReadChild and, after the signature, ReadRootComponent take them. Neither list
  // has a begin tag, and no flags are written.
  void WriteComponent(TComponent* component) {
    if (++state_.depth > kMaxDepth) throw EWriteError("Objects nested too deeply");
    const TClassInfo* info = ClassInfoOf(component);
    if (info == nullptr) throw EWriteError("Class " + component->ClassName() + " is not published");
    WriteName(stream_, NameKind::kClass, info->ClassName());
    WriteName(stream_, NameKind::kComponent, component->Name());
    component->SetComponentState(csWriting);
    try {
      WriteProperties(component, "");
      writer_.WriteListEnd();
      info->GetChildren(component, root_, [this](TComponent* child) { WriteComponent(child); });
      writer_.WriteListEnd();
    } catch (...) {
      // The state flag lives in the component and would outlast the failed write, so it is cleared
      // here. The depth is not, as WriteRootComponent resets it.
      component->ClearComponentState(csWriting);
      throw;
    }
    component->ClearComponentState(csWriting);
    --state_.depth;
  }

  void WriteProperties(TPersistent* instance, const std::string& prefix) {
    // Components and sub-objects share this counter, so an object that contains itself through its
    // properties ends in an error instead of an endless recursion.
    if (++state_.depth > kMaxDepth) throw EWriteError("Objects nested too deeply");
    if (const TClassInfo* info = ClassInfoOf(instance))
      for (const TPropInfo* prop : info->Properties()) WriteProperty(instance, *prop, prefix);
    // The prefix is set only around DefineProperties, because published properties get theirs as
    // an argument. It is put back afterwards so that a call nested inside DefineProperties does
    // not change the prefix of the outer one.
    std::string saved = state_.prefix;
    state_.prefix = prefix;
    instance->DefineProperties(writer_);
    state_.prefix = saved;
    --state_.depth;
  }

  void WriteProperty(TPersistent* instance, const TPropInfo& prop, const std::string& prefix) {
    // Without an IsStored function the property counts as stored.
    if (prop.IsStored && !prop.IsStored(*instance)) return;
    std::string name = prefix + prop.Name;
    switch (prop.Kind) {
      case TPropKind::pkInteger:
      case TPropKind::pkBoolean:
      case TPropKind::pkEnum:
      case TPropKind::pkSet: {
        int64_t value = prop.GetOrdinal(*instance);
        // A value equal to the default is left out, so reading the form back leaves whatever the
        // constructor set. The declared default must therefore match the constructor's value. With
        // no default declared, the value is written each time.
        if (prop.Default && *prop.Default == value) return;
        WriteName(stream_, NameKind::kProperty, name);
        WriteOrdinal(prop, value);
        break;
      }
      case TPropKind::pkString: {
        std::string value = prop.GetString(*instance);
        if (value.empty() && !prop.StoreEmpty) return;
        WriteName(stream_, NameKind::kProperty, name);
        writer_.WriteString(value);
        break;
      }
      case TPropKind::pkObject:
        // A sub-object has no entry of its own. Its properties appear under dotted names such as
        // "Font.Size", the form ReadPropertyValue follows back; a null object writes nothing.
        if (TPersistent* object = prop.GetObject(*instance)) WriteProperties(object, name + ".");
        break;
      case TPropKind::pkComponent: {
        std::string value = ReferenceName(prop.GetComponent(*instance));
        if (!value.empty()) WriteNameValue(name, value);
        break;
      }
      case TPropKind::pkEvent: {
        std::string method = prop.GetMethodName(*instance, root_);
        if (!method.empty()) WriteNameValue(name, method);
        break;
      }
    }
  }

  // A reference or an event: the component's or method's name as an identifier value. A name
  // that would read back as another value (a component named nil) cannot be stored.
  void WriteNameValue(const std::string& name, const std::string& value) {
    // Checked before the property name goes out, so a refused value does not leave a name without
    // a value in the stream.
    if (!IsValidName(NameKind::kIdent, value))
      throw EWriteError(InvalidNameText(NameKind::kIdent, value));
    WriteName(stream_, NameKind::kProperty, name);
    writer_.WriteIdent(value);
  }

  void WriteOrdinal(const TPropInfo& prop, int64_t value) {
    switch (prop.Kind) {
      case TPropKind::pkBoolean:
        writer_.WriteBoolean(value != 0);
        break;
      case TPropKind::pkEnum: {
        std::string ident = prop.Enum->NameOf(value);
        if (ident.empty())
          throw EWriteError("Property " + prop.Name + " holds no value of its type");
        writer_.WriteIdent(ident);
        break;
      }
      case TPropKind::pkSet: {
        WriteByte(stream_, vaSet);
        // Stops at 32 elements, the same limit ReadSetValue has. The value 9 writes the names at 0
        // and 3, then the empty string that ends the set.
        for (size_t i = 0; i < prop.Enum->Names.size() && i < 32; ++i)
          if ((static_cast<uint64_t>(value) >> i) & 1)
            WriteName(stream_, NameKind::kSetElement, prop.Enum->Names[i]);
        WriteShortStr(stream_, "");
        break;
      }
      default:
        writer_.WriteInteger(static_cast<int32_t>(value));
    }
  }

  // How a reference is stored: the component's name when the root owns it (or is it); a
  // component of another named root as "Root.Name"; anything else is not stored.
  std::string ReferenceName(TComponent* component) const {
    // An empty result makes WriteProperty leave the property out, so a reference to an unnamed
    // component is dropped without an error.
    if (component == nullptr || component->Name().empty()) return std::string();
    if (component == root_ || component->Owner() == root_) return component->Name();
    TComponent* owner = component->Owner();
    if (owner != nullptr && !owner->Name().empty()) return owner->Name() + "." + component->Name();
    return std::string();
  }

 private:
  TWriter& writer_;
  TWriter::State& state_;
  TStream& stream_;
  TComponent* root_;
};

}  // namespace filer_detail

using filer_detail::FormWriter;

void TWriter::WriteRootComponent(TComponent* Root) {
  root_ = Root;
  // A write that failed leaves the prefix and the depth where they stood, so both start afresh for
  // each root.
  state_->prefix.clear();
  state_->depth = 0;
  try {
    stream_.WriteBuffer(kSignature.data(), kSignature.size());
    FormWriter(*this, *state_, stream_, Root).WriteComponent(Root);
  } catch (...) {
    root_ = nullptr;
    throw;
  }
  root_ = nullptr;
}
