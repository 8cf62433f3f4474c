// A memory stream that hands out its contents line by line, splitting one block at a time;
// the decoders load the raw message into one and read it with ReadLine.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "classlib/stringlist.h"

class TLineStream : public TMemoryStream {
 public:
  // Four characters of code 255: what ReadLine returns when no line is left.
  static const std::string EndMarker;

  TLineStream();
  ~TLineStream() override;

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
  // The block that starts at Start, cut where ReadLine cuts it.
  TBlock BlockAt(int64_t Start);
  // True when the lines in hand are used up and a further block follows, so the next line is
  // the first of BlockAt(Position()). A reader may then split blocks itself and hand the rest
  // back with ContinueIn.
  bool BetweenBlocks() const;
  // Makes the lines of Block from Offset on the lines in hand, followed by the blocks after it.
  void ContinueIn(const TBlock& Block, size_t Offset);
  // The line of Text that starts at Offset, and Offset moved past its line break; false at the
  // end of Text. A line ends at CR LF, a lone LF or a lone CR (LF CR is a break and then an
  // empty line); a break at the very end of Text makes no empty last line.
  static bool NextLineIn(std::string_view Text, size_t& Offset, std::string_view& Line);

  const std::unique_ptr<TStringList> Lines;
  int32_t LineIndex = -1;
  uint16_t BlockSize = 16384;
  bool EndOfStream = false;
  bool LastBlock = false;
  // A NUL byte ends the text of its block, as it ends the text a string list loads. The
  // decoders clear it: to them a NUL is a byte of the message like any other.
  bool NulEndsBlock = true;

 private:
  void ReadBlock();
  // Makes the lines of Text from Offset on the lines in hand, reusing the strings of the
  // previous block so that their memory is not allocated again per line.
  void TakeLines(std::string_view Text, size_t Offset);
};
