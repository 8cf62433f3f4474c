// A memory stream that hands out its contents line by line, splitting one block at a time. It
// reads either what it holds (the raw message loaded into it) or, after ReadFrom, another stream
// a piece at a time, holding only a window of that stream's bytes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "classlib/stringlist.h"
#include "classlib/visibility.h"

KV_PUBLIC_BEGIN

class TLineStream : public TMemoryStream {
 public:
  // Four characters of code 255: what ReadLine returns when no line is left.
  static const std::string EndMarker;

  TLineStream();
  ~TLineStream() override;

  // Reads the lines of Source, from its start, instead of the stream's own contents: the stream
  // then holds a window of Source's bytes, which moves on as the lines are read, and Position
  // and Size count within it. Source must outlive the reading. When Source delivers fewer bytes
  // than its size said, the read raises EReadError.
  void ReadFrom(TStream& Source);
  // The end of the input as far as the stream holds it: all its contents, or, reading from a
  // source, the window once it has reached the end of the source (empty before). Whole tells
  // whether that is all of the input.
  std::string_view HeldEnd(bool& Whole);
  // The size Source gave when ReadFrom began (0 without a source).
  int64_t SourceSize() const { return source_size_; }
  // Back to the first line: of the contents, or of Source from its start.
  void Reset();
  // The next line without its line break, or EndMarker (and EndOfStream) at the end.
  std::string ReadLine();
  // The same line as a view, valid until the next ReadLine, ReadLineView or Reset.
  std::string_view ReadLineView();

  // One block of the data as ReadLine takes it: its text, where the next block starts, and
  // whether it is the last one.
  struct TBlock {
    std::string_view Text;
    int64_t Next = 0;
    bool Last = false;
  };
  // The block that starts at Start, cut where ReadLine cuts it. Reading from a source, the
  // window first drops the bytes before Start (which is then 0) and takes in what the block needs.
  TBlock BlockAt(int64_t Start);
  // True when the lines in hand are used up and a further block follows, so the next line is
  // the first of BlockAt(Position()). A reader may then split blocks itself and hand the rest
  // back with ContinueIn.
  bool BetweenBlocks() const;
  // Makes the lines of Block from Offset on the lines in hand, followed by the blocks after it.
  void ContinueIn(const TBlock& Block, size_t Offset);
  // The line of Text that starts at Offset, and Offset moved past its line break; false at the
  // end of Text. Its lines end where the class library's do (kvcl::NextLine in
  // classlib/linebreaks.h): at CR LF, a lone LF or a lone CR.
  static bool NextLineIn(std::string_view Text, size_t& Offset, std::string_view& Line);

  const std::unique_ptr<TStringList> Lines;
  int32_t LineIndex = -1;
  uint16_t BlockSize = 16384;
  bool EndOfStream = false;
  bool LastBlock = false;
  // A NUL byte ends the text of its block, as it ends the text a string list loads. The
  // decoders clear it: to them a NUL is a byte of the message like any other.
  bool NulEndsBlock = true;
  // Lines holds a copy of the block's lines, for readers of Lines. The decoders clear it: they
  // read the lines as views into the stream, and a string per line of the message would be
  // most of what decoding a small message allocates.
  bool KeepsLines = true;

 private:
  void ReadBlock();
  // Makes the window hold the block that starts at Start as the whole input would give it: at
  // least BlockSize bytes and an LF after the first byte, or all the rest of the source. The
  // bytes before Start are dropped; returns where Start is then.
  int64_t FillWindow(int64_t Start);
  // Appends the next piece of the source to the window, from where the previous one ended
  // (others may have moved the source in between).
  void ReadSourcePiece();
  // Makes the lines of Text from Offset on the lines in hand: views into the stream's memory,
  // which stays as it is until the next block is read, so no line is copied.
  void TakeLines(std::string_view Text, size_t Offset);

  std::vector<std::string_view> views_;  // the lines in hand, into the stream's memory
  TStream* source_ = nullptr;  // what ReadFrom reads; not owned
  int64_t source_size_ = 0;    // the size Source gave when the reading began
  int64_t source_left_ = 0;    // bytes of Source not yet in the window
};

KV_PUBLIC_END
