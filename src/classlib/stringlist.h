// String lists of the class library: an ordered list of text lines. Loading splits bytes at
// CR LF, a lone CR or a lone LF, and the text ends at its first NUL byte; saving writes every
// line followed by CR LF.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "classlib/classes.h"
#include "classlib/streams.h"
#include "classlib/visibility.h"

KV_PUBLIC_BEGIN

// The abstract list; controls (a memo's lines) supply their own storage behind it.
class TStrings : public TPersistent {
 public:
  virtual int Count() const = 0;
  virtual std::string Get(int index) const = 0;  // a bad index raises EListError
  virtual void Put(int index, const std::string& text) = 0;
  virtual void Insert(int index, const std::string& text) = 0;
  virtual void Delete(int index) = 0;
  // Deletes the count lines from index on. A range that the list does not hold raises
  // EListError and deletes nothing.
  virtual void DeleteRange(int index, int count);
  virtual void Clear() = 0;

  std::string operator[](int index) const { return Get(index); }
  std::string Strings(int index) const { return Get(index); }
  int Add(const std::string& text);
  void AddStrings(const TStrings& other);
  int IndexOf(std::string_view text) const;  // case-insensitive, as the class library compares

  // All lines, each followed by CR LF.
  std::string Text() const;
  // Replaces the lines by text split at CR LF, CR or LF; the text ends at its first NUL.
  void SetText(std::string_view text);

  void LoadFromStream(TStream& stream);  // from the stream's position to its end
  void SaveToStream(TStream& stream) const;
  void LoadFromFile(const std::string& file_name);
  void SaveToFile(const std::string& file_name) const;

  void Assign(const TPersistent* Source) override;
  // Stores the lines in form descriptions as the list property "Strings".
  void DefineProperties(TFiler& Filer) override;

  // Calls fn for every line of text as SetText splits it, without building a list.
  static void SplitLines(std::string_view text, const std::function<void(std::string_view)>& fn);

  // The lines themselves when the list keeps them as one vector of strings (a TStringList),
  // else null: hot loops then read and fill them without a call and a copy per line.
  virtual const std::vector<std::string>* LineVector() const { return nullptr; }
  virtual std::vector<std::string>* MutableLineVector() { return nullptr; }
};

// The lines are strings in a vector, and may end in one pending block of text that a reader
// filled in one go (a decoded body): the block's lines are those kvcl::NextLine gives over all
// of it, a NUL byte being an ordinary byte, and they follow the lines held as strings. The
// block becomes strings the first time anything reads or changes the lines, so a list whose
// lines are never asked for costs no string per line. A const reader may do that split: two
// threads may not read one list at the same time while it holds a block.
class TStringList : public TStrings {
 public:
  TStringList() = default;
  TStringList(std::initializer_list<std::string> lines) : lines_(lines) {}

  // Final: Assign and AddStrings copy the vector of one string list into another directly.
  int Count() const final { return static_cast<int>(HeldLines().size()); }
  std::string Get(int index) const final;
  void Put(int index, const std::string& text) final;
  void Insert(int index, const std::string& text) final;
  void Delete(int index) final;
  // One move of the lines after the range, however many lines it holds.
  void DeleteRange(int index, int count) final;
  void Clear() final;
  const std::vector<std::string>* LineVector() const final { return &HeldLines(); }
  std::vector<std::string>* MutableLineVector() final { return &HeldLines(); }

  // Direct access for hot loops (no copy per line).
  const std::string& At(int index) const;
  const std::vector<std::string>& Lines() const { return HeldLines(); }
  std::vector<std::string>& MutableLines() { return HeldLines(); }

  // Appends Text to the pending block, after every line the list holds. Text may end anywhere,
  // even between the CR and the LF of one break: the block is split as a whole.
  void AppendBlockText(std::string_view Text);
  // Makes room for a block of Size bytes in all, so that appending up to it copies nothing;
  // room never written takes no memory. Room the system cannot give raises EOutOfMemory.
  void ReserveBlockText(int64_t Size);
  // The bytes of the pending block not yet split into lines; 0 when there are none.
  int64_t BlockTextSize() const { return block_ ? block_->Size() : 0; }

 private:
  // The lines, the pending block split into them first.
  std::vector<std::string>& HeldLines() const {
    if (block_) SplitBlock();
    return lines_;
  }
  // Appends the block's lines to lines_ and drops the block; on failure both stay as they were.
  void SplitBlock() const;

  mutable std::vector<std::string> lines_;
  // The pending block, or null when there is none. One with room reserved but no bytes has no
  // lines.
  mutable std::unique_ptr<TMemoryStream> block_;
};

KV_PUBLIC_END
