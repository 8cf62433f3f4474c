// String lists of the class library stand-in.
#include "classlib/stringlist.h"

#include <algorithm>
#include <cstring>

#include "classlib/linebreaks.h"

using namespace kvcl;

namespace {

// Raises EListError unless the list holds the count lines from index on; the error names the
// range's first line that the list does not hold (its first line for a negative count).
void CheckRange(const TStrings& list, int index, int count) {
  if (index >= 0 && count >= 0 && count <= list.Count() - index) return;
  const int missing = index < 0 || count < 0 ? index : std::max(index, list.Count());
  throw EListError(ListIndexErrorText(missing));
}

}  // namespace

int TStrings::Add(const std::string& text) {
  Insert(Count(), text);
  return Count() - 1;
}

void TStrings::AddStrings(const TStrings& other) {
  // Between two string lists the lines are copied in one go, with no copy per Get and one
  // growth of the vector.
  std::vector<std::string>* target = MutableLineVector();
  const std::vector<std::string>* source = other.LineVector();
  if (target != nullptr && source != nullptr) {
    if (source == target) {
      // The range to insert must not lie in the vector that grows.
      const std::vector<std::string> copy(*source);
      target->insert(target->end(), copy.begin(), copy.end());
    } else {
      target->insert(target->end(), source->begin(), source->end());
    }
    return;
  }
  int n = other.Count();
  for (int i = 0; i < n; ++i) Add(other.Get(i));
}

void TStrings::DeleteRange(int index, int count) {
  CheckRange(*this, index, count);
  for (int deleted = 0; deleted < count; ++deleted) Delete(index);
}

int TStrings::IndexOf(std::string_view text) const {
  int n = Count();
  for (int i = 0; i < n; ++i)
    if (SameText(Get(i), text)) return i;
  return -1;
}

std::string TStrings::Text() const {
  std::string text;
  int n = Count();
  for (int i = 0; i < n; ++i) {
    text += Get(i);
    text += "\r\n";
  }
  return text;
}

void TStrings::SplitLines(std::string_view text, const std::function<void(std::string_view)>& fn) {
  // A string list's text ends at its first NUL; the scan takes a NUL for an ordinary byte, so
  // the text is cut there first.
  size_t nul = text.find('\0');
  if (nul != std::string_view::npos) text = text.substr(0, nul);
  size_t offset = 0;
  std::string_view line;
  while (NextLine(text, offset, line)) fn(line);
}

void TStrings::SetText(std::string_view text) {
  Clear();
  SplitLines(text, [this](std::string_view line) { Add(std::string(line)); });
}

void TStrings::LoadFromStream(TStream& stream) {
  int64_t size = stream.Size() - stream.Position();
  std::string bytes(size > 0 ? static_cast<size_t>(size) : 0, '\0');
  if (!bytes.empty()) stream.ReadBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  SetText(bytes);
}

void TStrings::SaveToStream(TStream& stream) const {
  stream.WriteString(Text());
}

void TStrings::LoadFromFile(const std::string& file_name) {
  TFileStream file(file_name, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(file);
}

void TStrings::SaveToFile(const std::string& file_name) const {
  TFileStream file(file_name, fmCreate);
  SaveToStream(file);
  file.Flush();
}

void TStrings::Assign(const TPersistent* Source) {
  if (auto* source = dynamic_cast<const TStrings*>(Source)) {
    if (source == this) return;
    std::vector<std::string>* target = MutableLineVector();
    const std::vector<std::string>* source_lines = source->LineVector();
    if (target != nullptr && source_lines != nullptr) {
      // One copy of the vector; the strings the list already holds keep their memory.
      *target = *source_lines;
      return;
    }
    Clear();
    AddStrings(*source);
    return;
  }
  TPersistent::Assign(Source);
}

std::string TStringList::Get(int index) const {
  return At(index);
}

const std::string& TStringList::At(int index) const {
  const std::vector<std::string>& lines = HeldLines();
  if (index < 0 || index >= Count()) throw EListError(ListIndexErrorText(index));
  return lines[index];
}

void TStringList::Put(int index, const std::string& text) {
  std::vector<std::string>& lines = HeldLines();
  if (index < 0 || index >= Count()) throw EListError(ListIndexErrorText(index));
  lines[index] = text;
}

void TStringList::Insert(int index, const std::string& text) {
  std::vector<std::string>& lines = HeldLines();
  if (index < 0 || index > Count()) throw EListError(ListIndexErrorText(index));
  lines.insert(lines.begin() + index, text);
}

void TStringList::Delete(int index) {
  std::vector<std::string>& lines = HeldLines();
  if (index < 0 || index >= Count()) throw EListError(ListIndexErrorText(index));
  lines.erase(lines.begin() + index);
}

void TStringList::DeleteRange(int index, int count) {
  std::vector<std::string>& lines = HeldLines();
  CheckRange(*this, index, count);
  lines.erase(lines.begin() + index, lines.begin() + index + count);
}

void TStringList::Clear() {
  lines_.clear();
  block_.reset();
}

void TStringList::AppendBlockText(std::string_view Text) {
  if (Text.empty()) return;
  if (!block_) block_ = std::make_unique<TMemoryStream>();
  block_->WriteBuffer(Text.data(), static_cast<int64_t>(Text.size()));
}

void TStringList::ReserveBlockText(int64_t Size) {
  if (Size <= 0) return;
  if (!block_) block_ = std::make_unique<TMemoryStream>();
  block_->SetCapacity(Size);
}

void TStringList::SplitBlock() const {
  const std::string_view text(block_->Memory(), static_cast<size_t>(block_->Size()));
  // The lines are counted first, so the vector grows once instead of moving its strings at
  // every doubling.
  size_t count = 0;
  std::string_view line;
  for (size_t offset = 0; NextLine(text, offset, line);) ++count;
  const size_t held = lines_.size();
  try {
    lines_.reserve(held + count);
    for (size_t offset = 0; NextLine(text, offset, line);) lines_.emplace_back(line);
  } catch (...) {
    // Lines half taken from the block would be read twice once it is split again.
    lines_.resize(held);
    throw;
  }
  block_.reset();
}
