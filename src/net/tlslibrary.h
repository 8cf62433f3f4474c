// The OpenSSL functions the TLS session calls, found in libssl at run time rather than linked:
// a program that never starts a TLS session never loads libssl and libcrypto, whose loading
// and relocation cost every start some milliseconds and a few hundred page faults. OpenSSL's
// headers still give each pointer its function's type, so every call is checked as if it
// were direct. This header needs OpenSSL's headers and is not installed.
#pragma once

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <string>

// Every function called through the table, each named once: the table's members and their
// look-up are both made from this list. What OpenSSL defines as a macro is called as the
// ctrl function it expands to (SSL_CTX_ctrl, SSL_ctrl, BIO_ctrl, X509_LOOKUP_ctrl).
#define KV_TLS_FUNCTIONS(F)              \
  F(ERR_get_error)                       \
  F(ERR_clear_error)                     \
  F(ERR_reason_error_string)             \
  F(TLS_client_method)                   \
  F(SSL_CTX_new)                         \
  F(SSL_CTX_free)                        \
  F(SSL_CTX_ctrl)                        \
  F(SSL_CTX_set_verify)                  \
  F(SSL_CTX_set_options)                 \
  F(SSL_CTX_get_cert_store)              \
  F(SSL_CTX_load_verify_locations)       \
  F(SSL_new)                             \
  F(SSL_free)                            \
  F(SSL_ctrl)                            \
  F(SSL_set_bio)                         \
  F(SSL_set_connect_state)               \
  F(SSL_get0_param)                      \
  F(SSL_set_hostflags)                   \
  F(SSL_set1_host)                       \
  F(SSL_do_handshake)                    \
  F(SSL_read)                            \
  F(SSL_write)                           \
  F(SSL_get_error)                       \
  F(SSL_get_verify_result)               \
  F(SSL_has_pending)                     \
  F(BIO_new)                             \
  F(BIO_s_mem)                           \
  F(BIO_free)                            \
  F(BIO_ctrl)                            \
  F(BIO_ctrl_pending)                    \
  F(BIO_read)                            \
  F(BIO_write)                           \
  F(X509_free)                           \
  F(X509_verify_cert_error_string)       \
  F(X509_VERIFY_PARAM_set1_ip_asc)       \
  F(X509_get_default_cert_file)          \
  F(X509_get_default_cert_file_env)      \
  F(X509_get_default_cert_dir)           \
  F(X509_get_default_cert_dir_env)       \
  F(X509_load_cert_crl_file)             \
  F(X509_LOOKUP_ctrl)                    \
  F(X509_LOOKUP_hash_dir)                \
  F(X509_LOOKUP_get_method_data)         \
  F(X509_LOOKUP_set_method_data)         \
  F(X509_LOOKUP_get_store)               \
  F(X509_LOOKUP_meth_new)                \
  F(X509_LOOKUP_meth_free)               \
  F(X509_LOOKUP_meth_set_get_by_subject) \
  F(X509_STORE_add_lookup)               \
  F(X509_STORE_lock)                     \
  F(X509_STORE_unlock)                   \
  F(X509_STORE_get0_objects)             \
  F(X509_OBJECT_retrieve_by_subject)     \
  F(X509_OBJECT_get0_X509)               \
  F(X509_OBJECT_set1_X509)

// The file the sessions load OpenSSL from: libssl, which brings libcrypto with it.
inline constexpr const char kTlsLibraryFile[] = "libssl.so.3";

struct TTlsLibrary {
#define KV_TLS_POINTER(Name) decltype(&::Name) Name = nullptr;
  KV_TLS_FUNCTIONS(KV_TLS_POINTER)
#undef KV_TLS_POINTER

  // Why the library cannot be used ("TLS library libssl.so.3 cannot be loaded: …"), empty
  // when it was loaded with every function.
  std::string Failure;
  bool Loaded() const {
    return Failure.empty();
  }
};

// The library every session calls, loaded from kTlsLibraryFile by the first call (calls from
// several threads wait for that one) and kept loaded until the process ends.
const TTlsLibrary& TlsLibrary();
// The same, but loaded from File when no call has loaded it yet; once loaded, the library
// stays the one every later call returns, whatever it names. Tests name a file that cannot be
// loaded, or one that lacks a function.
const TTlsLibrary& TlsLibraryFrom(const char* File);
