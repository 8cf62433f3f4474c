// A memory stream that hands out its contents line by line, splitting one block at a time;
// the decoders load the raw message into one and read it with ReadLine.
#pragma once

#include <cstdint>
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

  TStringList* Lines;
  int32_t LineIndex = -1;
  uint16_t BlockSize = 16384;
  bool EndOfStream = false;
  bool LastBlock = false;

 private:
  void ReadBlock();
  void SplitIntoLines(std::string_view text);
};
