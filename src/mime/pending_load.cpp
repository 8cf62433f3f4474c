// Provisional readers of the message classes until the MIME decoder is built.
// The decoder replaces this file with the real LoadFromStream and InterpretHeaders bodies.
#include "classlib/sysutils.h"
#include "mail/model/kvmsg.h"

void TkvMessage::LoadFromStream(TStream&) {
  throw Exception("TkvMessage.LoadFromStream is not available yet");
}

void TkvMessage::InterpretHeaders(const TStrings&) {
  throw Exception("TkvMessage.InterpretHeaders is not available yet");
}

void TkvArticle::LoadFromStream(TStream&) {
  throw Exception("TkvArticle.LoadFromStream is not available yet");
}

void TkvArticle::InterpretHeaders(const TStrings&) {
  throw Exception("TkvArticle.InterpretHeaders is not available yet");
}
