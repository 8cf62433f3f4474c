// The TLS client session over memory BIOs: verification on, TLS 1.2 at least, the host name
// (or IP address) checked against the certificate.
#include "net/tlssession.h"

#include <arpa/inet.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "common/messagetable.h"
#include "net/tlslibrary.h"

namespace {

bool IsAddressLiteral(const std::string& Host) {
  unsigned char address[16];
  return inet_pton(AF_INET, Host.c_str(), address) == 1 ||
         inet_pton(AF_INET6, Host.c_str(), address) == 1;
}

// The reason of the oldest error OpenSSL has queued, or Fallback when it has none.
std::string QueuedReason(const char* Fallback) {
  const TTlsLibrary& ssl = TlsLibrary();
  unsigned long error = ssl.ERR_get_error();
  ssl.ERR_clear_error();
  const char* reason = error != 0 ? ssl.ERR_reason_error_string(error) : nullptr;
  return reason != nullptr ? reason : Fallback;
}

// The system's trust store, found where OpenSSL's default paths say (SSL_CERT_DIR and
// SSL_CERT_FILE override them), is read only for an issuer the chain needs and the CA file
// does not hold. OpenSSL's own file lookup parses the whole bundle, some 140 certificates, for
// every context: most of a STARTTLS's CPU time, even when --cacert alone verifies the server.

const char* DefaultLocation(const char* Variable, const char* Fallback) {
  const char* value = secure_getenv(Variable);
  return value != nullptr && *value != '\0' ? value : Fallback;
}

// A lookup over the bundle file that reads it into the store on the first question, then
// answers from the store like the other lookups do.
int BundleBySubject(X509_LOOKUP* Lookup, X509_LOOKUP_TYPE Type, const X509_NAME* Name,
                    X509_OBJECT* Result) {
  if (Type != X509_LU_X509) return 0;
  const TTlsLibrary& ssl = TlsLibrary();
  if (ssl.X509_LOOKUP_get_method_data(Lookup) == nullptr) {
    ssl.X509_LOOKUP_set_method_data(Lookup, Lookup);  // read once, whatever came of it
    const char* file =
        DefaultLocation(ssl.X509_get_default_cert_file_env(), ssl.X509_get_default_cert_file());
    if (ssl.X509_load_cert_crl_file(Lookup, file, X509_FILETYPE_PEM) <= 0) ssl.ERR_clear_error();
  }
  X509_STORE* store = ssl.X509_LOOKUP_get_store(Lookup);
  if (ssl.X509_STORE_lock(store) != 1) return 0;
  X509_OBJECT* found =
      ssl.X509_OBJECT_retrieve_by_subject(ssl.X509_STORE_get0_objects(store), Type, Name);
  X509* certificate = found != nullptr ? ssl.X509_OBJECT_get0_X509(found) : nullptr;
  // The caller takes its own reference, as it does from OpenSSL's directory lookup: Result
  // only lends the store's certificate.
  const int ok = certificate != nullptr && ssl.X509_OBJECT_set1_X509(Result, certificate) == 1;
  if (ok) ssl.X509_free(certificate);
  ssl.X509_STORE_unlock(store);
  return ok;
}

const X509_LOOKUP_METHOD* BundleLookup() {
  struct MethodDeleter {
    void operator()(X509_LOOKUP_METHOD* Method) const {
      TlsLibrary().X509_LOOKUP_meth_free(Method);
    }
  };
  static const std::unique_ptr<X509_LOOKUP_METHOD, MethodDeleter> method = [] {
    const TTlsLibrary& ssl = TlsLibrary();
    X509_LOOKUP_METHOD* made = ssl.X509_LOOKUP_meth_new("kvmail system bundle");
    if (made != nullptr) ssl.X509_LOOKUP_meth_set_get_by_subject(made, BundleBySubject);
    return std::unique_ptr<X509_LOOKUP_METHOD, MethodDeleter>(made);
  }();
  return method.get();
}

// Adds the system's store to Context: its hashed directory, whose files are read one issuer at
// a time, then the bundle. False when OpenSSL cannot make the lookups.
bool TrustSystemStore(SSL_CTX* Context) {
  const TTlsLibrary& ssl = TlsLibrary();
  X509_STORE* store = ssl.SSL_CTX_get_cert_store(Context);
  X509_LOOKUP* directory = ssl.X509_STORE_add_lookup(store, ssl.X509_LOOKUP_hash_dir());
  const X509_LOOKUP_METHOD* bundle_method = BundleLookup();
  if (directory == nullptr || bundle_method == nullptr) return false;
  const char* directories =
      DefaultLocation(ssl.X509_get_default_cert_dir_env(), ssl.X509_get_default_cert_dir());
  // X509_LOOKUP_add_dir
  ssl.X509_LOOKUP_ctrl(directory, X509_L_ADD_DIR, directories, X509_FILETYPE_PEM, nullptr);
  // OpenSSL takes the method as non-const, but never changes it.
  X509_LOOKUP* bundle =
      ssl.X509_STORE_add_lookup(store, const_cast<X509_LOOKUP_METHOD*>(bundle_method));
  ssl.ERR_clear_error();
  return bundle != nullptr;
}

}  // namespace

// A context or session exists only once the library has been loaded.
void TTlsSession::ContextDeleter::operator()(ssl_ctx_st* Context) const {
  TlsLibrary().SSL_CTX_free(Context);
}
void TTlsSession::SessionDeleter::operator()(ssl_st* Session) const {
  TlsLibrary().SSL_free(Session);
}

TTlsSession::TTlsSession() = default;

bool TTlsSession::Start(const std::string& Host, const std::string& CAFile) {
  HostName = Host;
  // OpenSSL is loaded when the first session starts, never by a program that only decodes.
  const TTlsLibrary& library = TlsLibrary();
  if (!library.Loaded()) {
    Fail(STlsHandshakeFailed, library.Failure);
    return false;
  }
  TlsLibrary().ERR_clear_error();
  Context.reset(TlsLibrary().SSL_CTX_new(TlsLibrary().TLS_client_method()));
  if (!Context) {
    Fail(STlsHandshakeFailed, QueuedReason("no TLS context"));
    return false;
  }
  // SSL_CTX_set_min_proto_version
  TlsLibrary().SSL_CTX_ctrl(Context.get(), SSL_CTRL_SET_MIN_PROTO_VERSION, TLS1_2_VERSION, nullptr);
  TlsLibrary().SSL_CTX_set_verify(Context.get(), SSL_VERIFY_PEER, nullptr);
  // A peer that closes without close_notify ends the session like one that sends it; SMTP
  // frames its own replies and data, so a cut is still seen (RFC 8446 6.1 allows this).
  TlsLibrary().SSL_CTX_set_options(Context.get(), SSL_OP_IGNORE_UNEXPECTED_EOF);
  if (!TrustSystemStore(Context.get())) {
    Fail(STlsHandshakeFailed, QueuedReason("no trust store"));
    return false;
  }
  if (!CAFile.empty() &&
      TlsLibrary().SSL_CTX_load_verify_locations(Context.get(), CAFile.c_str(), nullptr) != 1) {
    TlsLibrary().ERR_clear_error();
    Fail(SCAFileUnreadable, CAFile);
    return false;
  }

  Session.reset(TlsLibrary().SSL_new(Context.get()));
  Received = TlsLibrary().BIO_new(TlsLibrary().BIO_s_mem());
  Produced = TlsLibrary().BIO_new(TlsLibrary().BIO_s_mem());
  if (!Session || Received == nullptr || Produced == nullptr) {
    TlsLibrary().BIO_free(Received);
    TlsLibrary().BIO_free(Produced);
    Received = Produced = nullptr;
    Fail(STlsHandshakeFailed, QueuedReason("out of memory"));
    return false;
  }
  // An empty read buffer means "not yet", not "end of data".
  TlsLibrary().BIO_ctrl(Received, BIO_C_SET_BUF_MEM_EOF_RETURN, -1,
                        nullptr);  // BIO_set_mem_eof_return
  TlsLibrary().SSL_set_bio(Session.get(), Received, Produced);
  TlsLibrary().SSL_set_connect_state(Session.get());

  // RFC 6125 6.4: an IP literal is matched against the certificate's IP addresses, a name
  // against its DNS names; SNI carries names only (RFC 6066 3).
  if (IsAddressLiteral(Host)) {
    TlsLibrary().X509_VERIFY_PARAM_set1_ip_asc(TlsLibrary().SSL_get0_param(Session.get()),
                                               Host.c_str());
  } else {
    TlsLibrary().SSL_set_hostflags(Session.get(), X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    TlsLibrary().SSL_set1_host(Session.get(), Host.c_str());
    // SSL_set_tlsext_host_name
    TlsLibrary().SSL_ctrl(Session.get(), SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
                          const_cast<char*>(Host.c_str()));
  }
  return true;
}

TTlsStep TTlsSession::Handshake() {
  TlsLibrary().ERR_clear_error();
  return StepFor(TlsLibrary().SSL_do_handshake(Session.get()), true);
}

TTlsStep TTlsSession::Read(char* Buffer, int Length, int& Count) {
  Count = 0;
  if (SessionClosed) return TTlsStep::tsClosed;
  TlsLibrary().ERR_clear_error();
  int result = TlsLibrary().SSL_read(Session.get(), Buffer, Length);
  if (result > 0) Count = result;
  return StepFor(result, false);
}

TTlsStep TTlsSession::Write(const char* Buffer, int Length, int& Count) {
  Count = 0;
  TlsLibrary().ERR_clear_error();
  int result = TlsLibrary().SSL_write(Session.get(), Buffer, std::min(Length, kRecordSize));
  if (result > 0) Count = result;
  return StepFor(result, false);
}

TTlsStep TTlsSession::StepFor(int CallResult, bool Handshaking) {
  CollectOutgoing();
  if (CallResult > 0) return TTlsStep::tsDone;
  switch (TlsLibrary().SSL_get_error(Session.get(), CallResult)) {
    case SSL_ERROR_WANT_READ:
      if (!ReceivedEnd) return TTlsStep::tsWait;
      if (Handshaking) return Fail(STlsHandshakeFailed, "connection closed by the server");
      // An end between records is a close; one inside a record cut its data short.
      if (HasPendingInput())
        return Fail(STlsSessionFailed, "the connection was closed inside a record");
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
  long verified = TlsLibrary().SSL_get_verify_result(Session.get());
  switch (verified) {
    case X509_V_OK:
      return Fail(STlsHandshakeFailed, QueuedReason("protocol error"));
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      TlsLibrary().ERR_clear_error();
      return Fail(SCertificateNameMismatch, HostName);
    case X509_V_ERR_CERT_HAS_EXPIRED:
      TlsLibrary().ERR_clear_error();
      return Fail(SCertificateExpired, "");
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_CERT_UNTRUSTED:
    case X509_V_ERR_CERT_REJECTED:
      TlsLibrary().ERR_clear_error();
      return Fail(SCertificateNotTrusted, "");
    default:
      TlsLibrary().ERR_clear_error();
      return Fail(STlsHandshakeFailed, TlsLibrary().X509_verify_cert_error_string(verified));
  }
}

TTlsStep TTlsSession::Fail(unsigned Code, const std::string& Detail) {
  FailureNumber = Code;
  FailureWords = Detail;
  return TTlsStep::tsFailed;
}

void TTlsSession::PutReceived(const char* Data, size_t Length) {
  // A memory BIO grows as needed; the socket hands over at most one read at a time.
  TlsLibrary().BIO_write(Received, Data, static_cast<int>(Length));
}

bool TTlsSession::HasPendingInput() const {
  // SSL_has_pending sees only what OpenSSL has pulled in; whole records may still wait in
  // the memory BIO, where no socket event will announce them again.
  return Session && (TlsLibrary().SSL_has_pending(Session.get()) == 1 ||
                     TlsLibrary().BIO_ctrl_pending(Received) > 0);
}

void TTlsSession::CollectOutgoing() {
  if (OutgoingStart == Outgoing.size()) {
    Outgoing.clear();
    OutgoingStart = 0;
  }
  size_t pending = TlsLibrary().BIO_ctrl_pending(Produced);
  if (pending == 0) return;
  size_t end = Outgoing.size();
  Outgoing.resize(end + pending);
  int taken = TlsLibrary().BIO_read(Produced, Outgoing.data() + end, static_cast<int>(pending));
  Outgoing.resize(end + static_cast<size_t>(std::max(taken, 0)));
}

void TTlsSession::ConsumeOutgoing(size_t Count) {
  OutgoingStart = std::min(Outgoing.size(), OutgoingStart + Count);
}
