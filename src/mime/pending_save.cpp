// Provisional writers of the message classes until the MIME encoder is built.
// The encoder replaces this file with the real SaveToStream bodies.
#include "classlib/sysutils.h"
#include "mail/model/kvmsg.h"

void TkvMessage::SaveToStream(TStream&) {
  throw Exception("TkvMessage.SaveToStream is not available yet");
}

void TkvArticle::SaveToStream(TStream&) {
  throw Exception("TkvArticle.SaveToStream is not available yet");
}
