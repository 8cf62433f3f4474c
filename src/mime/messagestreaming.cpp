// Messages and articles write and read themselves through this area's encoder and decoder.
// The model owns SaveToStream and LoadFromStream but sits below this area, so the coders are
// registered with it here, by a constructor that runs while the program starts. The mime
// objects are always linked whole (object libraries, never an archive whose unreferenced
// members the linker would drop), so every program, libkvmail.so and every test that links
// this area runs it before main.
#include "mail/model/kvmsg.h"
#include "mime/decoder.h"
#include "mime/encoder.h"

namespace {

template <typename Encoder, typename MessageClass>
void Save(MessageClass& Item, TStream& Stream) {
  Encoder encoder(&Item);
  encoder.Stream = &Stream;
  encoder.Encode();
}

template <typename Decoder, typename MessageClass>
void Load(MessageClass& Item, TStream& Stream) {
  Decoder decoder(Stream, ReadInPieces);
  decoder.Message = &Item;
  decoder.Decode();
}

struct StreamingRegistrar {
  StreamingRegistrar() {
    RegisterMessageStreaming({.SaveMessage = Save<TkvMessageEncoder, TkvMessage>,
                              .LoadMessage = Load<TkvMessageDecoder, TkvMessage>,
                              .SaveArticle = Save<TkvArticleEncoder, TkvArticle>,
                              .LoadArticle = Load<TkvArticleDecoder, TkvArticle>});
  }
} streaming_registrar;

}  // namespace
