// One TLS client session (OpenSSL 3) over memory buffers. The socket component hands it the
// bytes that arrive and sends the bytes it produces, so the session never touches the socket,
// never blocks and needs no thread: "wants more" simply means "wait for the next socket event".
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "classlib/visibility.h"

KV_PUBLIC_BEGIN

// OpenSSL's types, so that this header does not need OpenSSL's.
struct ssl_st;
struct ssl_ctx_st;
struct bio_st;

// What a step of the session came to.
enum class TTlsStep {
  tsDone,    // the handshake is complete, or bytes were read or written
  tsWait,    // more bytes from the peer are needed (or ours must leave first)
  tsClosed,  // the peer has ended the session
  tsFailed,  // the session is broken; FailureCode and FailureDetail say why
};

class TTlsSession {
 public:
  // Largest plaintext of one TLS record (RFC 8446 5.1).
  static constexpr int kRecordSize = 16384;

  TTlsSession();
  TTlsSession(const TTlsSession&) = delete;
  TTlsSession& operator=(const TTlsSession&) = delete;

  // Prepares a verifying client for HostName (a name, or an IPv4/IPv6 literal checked as an
  // address, RFC 6125 6.4) trusting the system's store and CAFile when one is named. The
  // first Start of the process loads OpenSSL. False with the failure set when OpenSSL cannot
  // be loaded, the context cannot be made or CAFile cannot be read.
  bool Start(const std::string& HostName, const std::string& CAFile);

  // Runs the handshake as far as the bytes received so far allow.
  TTlsStep Handshake();
  // Decrypts up to Length bytes into Buffer; Count is how many (only with tsDone).
  TTlsStep Read(char* Buffer, int Length, int& Count);
  // Encrypts Length bytes (at most kRecordSize: one record); Count is how many were taken.
  TTlsStep Write(const char* Buffer, int Length, int& Count);

  // Bytes that arrived from the peer.
  void PutReceived(const char* Data, size_t Length);
  // The peer has closed its side of the connection: nothing more will arrive.
  void MarkReceivedEnd() { ReceivedEnd = true; }
  // Decrypted bytes, or received bytes not yet looked at, are waiting to be read.
  bool HasPendingInput() const;
  // The peer's close_notify or the end of its data has been read.
  bool Closed() const { return SessionClosed; }

  // Bytes waiting to go to the peer.
  bool HasOutgoing() const { return OutgoingStart < Outgoing.size(); }
  const char* OutgoingData() const { return Outgoing.data() + OutgoingStart; }
  size_t OutgoingSize() const { return Outgoing.size() - OutgoingStart; }
  // Count bytes of OutgoingData have been sent.
  void ConsumeOutgoing(size_t Count);

  // After tsFailed (or a false Start): the message number of the cause and the words that
  // fill its "%s" (a host name, OpenSSL's reason), never a secret.
  unsigned FailureCode() const { return FailureNumber; }
  const std::string& FailureDetail() const { return FailureWords; }

 private:
  struct ContextDeleter {
    void operator()(ssl_ctx_st* Context) const;
  };
  struct SessionDeleter {
    void operator()(ssl_st* Session) const;
  };

  // Turns the result of an SSL call into a step, collecting what the session has to send.
  TTlsStep StepFor(int CallResult, bool Handshaking);
  // Moves everything OpenSSL has written for the peer into Outgoing.
  void CollectOutgoing();
  TTlsStep Fail(unsigned Code, const std::string& Detail);
  // The verification result or OpenSSL's error queue, as a message number and its words.
  TTlsStep FailHandshake();

  std::unique_ptr<ssl_ctx_st, ContextDeleter> Context;
  std::unique_ptr<ssl_st, SessionDeleter> Session;
  bio_st* Received = nullptr;  // owned by Session
  bio_st* Produced = nullptr;  // owned by Session
  std::string HostName;
  std::string Outgoing;
  size_t OutgoingStart = 0;
  bool ReceivedEnd = false;
  bool SessionClosed = false;
  unsigned FailureNumber = 0;
  std::string FailureWords;
};

KV_PUBLIC_END
