// The TLS client session over memory BIOs: verification on, TLS 1.2 at least, the host name
// (or IP address) checked against the certificate.
#include "net/tlssession.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>

#include "common/messagetable.h"

namespace {

bool IsAddressLiteral(const std::string& Host) {
  unsigned char address[16];
  return inet_pton(AF_INET, Host.c_str(), address) == 1 ||
         inet_pton(AF_INET6, Host.c_str(), address) == 1;
}

// The reason of the oldest error OpenSSL has queued, or Fallback when it has none.
std::string QueuedReason(const char* Fallback) {
  unsigned long error = ERR_get_error();
  ERR_clear_error();
  const char* reason = error != 0 ? ERR_reason_error_string(error) : nullptr;
  return reason != nullptr ? reason : Fallback;
}

}  // namespace

void TTlsSession::ContextDeleter::operator()(ssl_ctx_st* Context) const {
  SSL_CTX_free(Context);
}
void TTlsSession::SessionDeleter::operator()(ssl_st* Session) const {
  SSL_free(Session);
}

TTlsSession::TTlsSession() = default;

bool TTlsSession::Start(const std::string& Host, const std::string& CAFile) {
  ERR_clear_error();
  HostName = Host;
  Context.reset(SSL_CTX_new(TLS_client_method()));
  if (!Context) {
    Fail(STlsHandshakeFailed, QueuedReason("no TLS context"));
    return false;
  }
  SSL_CTX_set_min_proto_version(Context.get(), TLS1_2_VERSION);
  SSL_CTX_set_verify(Context.get(), SSL_VERIFY_PEER, nullptr);
  // A peer that closes without close_notify ends the session like one that sends it; SMTP
  // frames its own replies and data, so a cut is still seen (RFC 8446 6.1 allows this).
  SSL_CTX_set_options(Context.get(), SSL_OP_IGNORE_UNEXPECTED_EOF);
  SSL_CTX_set_default_verify_paths(Context.get());
  if (!CAFile.empty() &&
      SSL_CTX_load_verify_locations(Context.get(), CAFile.c_str(), nullptr) != 1) {
    ERR_clear_error();
    Fail(SCAFileUnreadable, CAFile);
    return false;
  }

  Session.reset(SSL_new(Context.get()));
  Received = BIO_new(BIO_s_mem());
  Produced = BIO_new(BIO_s_mem());
  if (!Session || Received == nullptr || Produced == nullptr) {
    BIO_free(Received);
    BIO_free(Produced);
    Received = Produced = nullptr;
    Fail(STlsHandshakeFailed, QueuedReason("out of memory"));
    return false;
  }
  // An empty read buffer means "not yet", not "end of data".
  BIO_set_mem_eof_return(Received, -1);
  SSL_set_bio(Session.get(), Received, Produced);
  SSL_set_connect_state(Session.get());

  // RFC 6125 6.4: an IP literal is matched against the certificate's IP addresses, a name
  // against its DNS names; SNI carries names only (RFC 6066 3).
  if (IsAddressLiteral(Host)) {
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(Session.get()), Host.c_str());
  } else {
    SSL_set_hostflags(Session.get(), X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    SSL_set1_host(Session.get(), Host.c_str());
    SSL_set_tlsext_host_name(Session.get(), Host.c_str());
  }
  return true;
}

TTlsStep TTlsSession::Handshake() {
  ERR_clear_error();
  return StepFor(SSL_do_handshake(Session.get()), true);
}

TTlsStep TTlsSession::Read(char* Buffer, int Length, int& Count) {
  Count = 0;
  if (SessionClosed) return TTlsStep::tsClosed;
  ERR_clear_error();
  int result = SSL_read(Session.get(), Buffer, Length);
  if (result > 0) Count = result;
  return StepFor(result, false);
}

TTlsStep TTlsSession::Write(const char* Buffer, int Length, int& Count) {
  Count = 0;
  ERR_clear_error();
  int result = SSL_write(Session.get(), Buffer, std::min(Length, kRecordSize));
  if (result > 0) Count = result;
  return StepFor(result, false);
}

TTlsStep TTlsSession::StepFor(int CallResult, bool Handshaking) {
  CollectOutgoing();
  if (CallResult > 0) return TTlsStep::tsDone;
  switch (SSL_get_error(Session.get(), CallResult)) {
    case SSL_ERROR_WANT_READ:
      if (!ReceivedEnd) return TTlsStep::tsWait;
      if (Handshaking) return Fail(STlsHandshakeFailed, "connection closed by the server");
      SessionClosed = true;
      return TTlsStep::tsClosed;
    case SSL_ERROR_WANT_WRITE:
      return TTlsStep::tsWait;
    case SSL_ERROR_ZERO_RETURN:
      SessionClosed = true;
      if (Handshaking) return Fail(STlsHandshakeFailed, "connection closed by the server");
      return TTlsStep::tsClosed;
    default:
      if (Handshaking) return FailHandshake();
      return Fail(STlsSessionFailed, QueuedReason("protocol error"));
  }
}

TTlsStep TTlsSession::FailHandshake() {
  long verified = SSL_get_verify_result(Session.get());
  switch (verified) {
    case X509_V_OK:
      return Fail(STlsHandshakeFailed, QueuedReason("protocol error"));
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      ERR_clear_error();
      return Fail(SCertificateNameMismatch, HostName);
    case X509_V_ERR_CERT_HAS_EXPIRED:
      ERR_clear_error();
      return Fail(SCertificateExpired, "");
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_CERT_UNTRUSTED:
    case X509_V_ERR_CERT_REJECTED:
      ERR_clear_error();
      return Fail(SCertificateNotTrusted, "");
    default:
      ERR_clear_error();
      return Fail(STlsHandshakeFailed, X509_verify_cert_error_string(verified));
  }
}

TTlsStep TTlsSession::Fail(unsigned Code, const std::string& Detail) {
  FailureNumber = Code;
  FailureWords = Detail;
  return TTlsStep::tsFailed;
}

void TTlsSession::PutReceived(const char* Data, size_t Length) {
  // A memory BIO grows as needed; the socket hands over at most one read at a time.
  BIO_write(Received, Data, static_cast<int>(Length));
}

bool TTlsSession::HasPendingInput() const {
  // SSL_has_pending sees only what OpenSSL has pulled in; whole records may still wait in
  // the memory BIO, where no socket event will announce them again.
  return Session && (SSL_has_pending(Session.get()) == 1 || BIO_ctrl_pending(Received) > 0);
}

void TTlsSession::CollectOutgoing() {
  if (OutgoingStart == Outgoing.size()) {
    Outgoing.clear();
    OutgoingStart = 0;
  }
  size_t pending = BIO_ctrl_pending(Produced);
  if (pending == 0) return;
  size_t end = Outgoing.size();
  Outgoing.resize(end + pending);
  int taken = BIO_read(Produced, Outgoing.data() + end, static_cast<int>(pending));
  Outgoing.resize(end + static_cast<size_t>(std::max(taken, 0)));
}

void TTlsSession::ConsumeOutgoing(size_t Count) {
  OutgoingStart = std::min(Outgoing.size(), OutgoingStart + Count);
}
