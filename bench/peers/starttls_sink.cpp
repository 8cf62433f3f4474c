// A fast SMTP sink on 127.0.0.1 with STARTTLS (OpenSSL), for bench/starttls_vs_curl.sh.
//
//   starttls_sink PORT CERT KEY
//
// Serves one connection after another: a 220 greeting, EHLO (offering STARTTLS until the
// session is secured), STARTTLS, DATA (354, then the data is read in large blocks and dropped,
// only the end-of-data line looked for), QUIT (221); every other command gets 250. Prints
// "READY" once it listens. The benchmark records its CPU time per run to show that it stays
// far ahead of the client it measures.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

constexpr size_t kBlock = 1 << 18;
constexpr std::string_view kEndOfData = "\r\n.\r\n";

// One client: its socket, then its TLS session, and what was read but not yet used.
class Connection {
 public:
  Connection(int Socket, SSL_CTX* Context) : socket_(Socket), context_(Context) {}
  ~Connection() {
    if (tls_ != nullptr) SSL_free(tls_);
    close(socket_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool Secure() const { return tls_ != nullptr; }

  bool Send(std::string_view Text) {
    while (!Text.empty()) {
      const int sent =
          tls_ != nullptr
              ? SSL_write(tls_, Text.data(), static_cast<int>(Text.size()))
              : static_cast<int>(::send(socket_, Text.data(), Text.size(), MSG_NOSIGNAL));
      if (sent <= 0) return false;
      Text.remove_prefix(static_cast<size_t>(sent));
    }
    return true;
  }

  // The next line without its line end; false at the end of the connection.
  bool ReadLine(std::string& Line) {
    for (;;) {
      const size_t end = pending_.find('\n');
      if (end != std::string::npos) {
        Line.assign(pending_, 0, end);
        if (!Line.empty() && Line.back() == '\r') Line.pop_back();
        pending_.erase(0, end + 1);
        return true;
      }
      char block[4096];
      const long count = Receive(block, sizeof block);
      if (count <= 0) return false;
      pending_.append(block, static_cast<size_t>(count));
    }
  }

  bool StartTls() {
    pending_.clear();  // nothing sent in the clear after STARTTLS is kept (RFC 3207 5)
    tls_ = SSL_new(context_);
    return tls_ != nullptr && SSL_set_fd(tls_, socket_) == 1 && SSL_accept(tls_) == 1;
  }

  // Reads up to and including the end-of-data line, dropping the data; false when the
  // connection ends first.
  bool DropData() {
    static char buffer[kBlock + kEndOfData.size()];
    // The data begins at the start of a line: a CR LF is taken to come before it.
    std::string start = "\r\n" + pending_;
    pending_.clear();
    size_t held = 0;  // bytes at the front of buffer still to be searched
    for (;;) {
      std::string_view window;
      if (!start.empty()) {
        window = start;
      } else {
        const long count = Receive(buffer + held, kBlock);
        if (count <= 0) return false;
        window = std::string_view(buffer, held + static_cast<size_t>(count));
      }
      const size_t at = window.find(kEndOfData);
      if (at != std::string_view::npos) {
        pending_.assign(window.substr(at + kEndOfData.size()));
        return true;
      }
      // The last bytes may begin the end-of-data line: they stay at the front.
      held = std::min(window.size(), kEndOfData.size() - 1);
      std::memmove(buffer, window.data() + window.size() - held, held);
      start.clear();
    }
  }

 private:
  long Receive(char* Buffer, size_t Length) {
    if (tls_ != nullptr) return SSL_read(tls_, Buffer, static_cast<int>(Length));
    return ::recv(socket_, Buffer, Length, 0);
  }

  int socket_;
  SSL_CTX* context_;
  SSL* tls_ = nullptr;
  std::string pending_;
};

std::string EhloReply(bool Secure) {
  std::string reply = "250-sink.example\r\n250-8BITMIME\r\n250-SIZE 1073741824\r\n";
  if (!Secure) reply += "250-STARTTLS\r\n";
  return reply + "250 OK\r\n";
}

bool Is(const std::string& Line, const char* Verb) {
  return strncasecmp(Line.c_str(), Verb, std::strlen(Verb)) == 0;
}

void Serve(Connection& Client) {
  if (!Client.Send("220 sink.example ESMTP\r\n")) return;
  for (std::string line; Client.ReadLine(line);) {
    bool ok;
    if (Is(line, "EHLO")) {
      ok = Client.Send(EhloReply(Client.Secure()));
    } else if (Is(line, "STARTTLS") && !Client.Secure()) {
      ok = Client.Send("220 2.0.0 go ahead\r\n") && Client.StartTls();
    } else if (Is(line, "DATA")) {
      ok = Client.Send("354 go ahead\r\n") && Client.DropData() &&
           Client.Send("250 2.0.0 dropped\r\n");
    } else if (Is(line, "QUIT")) {
      Client.Send("221 2.0.0 bye\r\n");
      return;
    } else {  // HELO, MAIL, RCPT, RSET, NOOP
      ok = Client.Send("250 OK\r\n");
    }
    if (!ok) return;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: starttls_sink PORT CERT KEY\n");
    return 64;
  }
  SSL_CTX* context = SSL_CTX_new(TLS_server_method());
  if (context == nullptr || SSL_CTX_use_certificate_chain_file(context, argv[2]) != 1 ||
      SSL_CTX_use_PrivateKey_file(context, argv[3], SSL_FILETYPE_PEM) != 1) {
    ERR_print_errors_fp(stderr);
    return 66;
  }
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  const int on = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(std::atoi(argv[1])));
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener, 8) != 0) {
    std::perror("listen");
    return 71;
  }
  std::printf("READY\n");
  std::fflush(stdout);
  for (;;) {
    const int client = accept(listener, nullptr, nullptr);
    if (client < 0) continue;
    // The handshake's flight goes out in several writes: without this, Nagle's rule holds the
    // later ones until the client's delayed ACK, 40 ms a handshake.
    setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    Connection connection(client, context);
    Serve(connection);
    ERR_clear_error();
  }
}
