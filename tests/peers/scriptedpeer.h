// A scripted SMTP-style test peer: it listens on 127.0.0.1 (or [::1]) on a free port and plays a
// script of expected lines and canned replies, with the faults a real server or network can show.
// Used in-process from C++ tests (it runs on a thread of its own) and as the program kvpeer.
//
// A script holds one command a line; blank lines and lines starting with '#' are skipped.
// TEXT runs from after the command's blank to the end of the line and understands the escapes
// \r \n \t \0 \\ and \xHH. The peer waits for a connection before the first command.
//
//   rcvbuf N         the receive buffer of the listening socket (before any connection), so
//                    a peer that stops reading fills its window soon
//   send TEXT        sends TEXT as it is
//   reply TEXT       sends TEXT and CR LF
//   slow MS TEXT     sends TEXT one byte at a time, MS milliseconds apart
//   fill N TEXT      sends TEXT N times over (a line of 1 MB, a flood)
//   expect TEXT      reads one line (to its LF) and compares it, without its line end, to TEXT
//   read-line        reads one line
//   read-until TEXT  reads lines up to and including one that equals TEXT
//   read-bytes N     reads N bytes
//   sleep MS         does nothing for MS milliseconds (no answer)
//   hold             stops reading and answering until the peer is stopped (a full window)
//   shutdown-write   half-closes: no more data from the peer, but it goes on reading
//   close            closes the connection
//   reset            resets the connection (RST)
//   accept           closes the connection and waits for the next one
//
// After the last command the peer reads until the client closes.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kvtest {

class ScriptedPeer {
 public:
  enum class Loopback { kIPv4, kIPv6 };  // 127.0.0.1 or ::1

  // Parses the script (std::invalid_argument for a bad one), listens and starts playing.
  explicit ScriptedPeer(const std::string& script, Loopback where = Loopback::kIPv4);
  ~ScriptedPeer();  // Stop
  ScriptedPeer(const ScriptedPeer&) = delete;
  ScriptedPeer& operator=(const ScriptedPeer&) = delete;

  // Whether this machine can listen on ::1 (a container may run without IPv6).
  static bool CanListenOnIPv6();

  uint16_t Port() const { return port_; }
  // "127.0.0.1:<port>" or "[::1]:<port>" (RFC 3986 3.2.2), as a Server setting.
  std::string Address() const;

  // Waits until the script has been played to its end and the client has closed; false
  // when that has not happened within timeout_ms.
  bool WaitDone(int timeout_ms = 10000);
  // Ends the script wherever it is and closes every socket.
  void Stop();

  // What went wrong: lines that did not match, a connection closed too early.
  std::vector<std::string> Errors() const;
  // The lines read by expect, read-line and read-until, without their line ends.
  std::vector<std::string> Lines() const;
  // Every byte received.
  std::string Received() const;
  int Connections() const;

 private:
  struct Command {
    std::string name;
    std::string text;
    long number = 0;
  };
  static std::vector<Command> Parse(const std::string& script);
  void Run();
  bool Accept();
  void CloseConnection();
  bool Play(const Command& command);
  bool SendBytes(const std::string& bytes);
  bool ReceiveMore();  // false at the end of data, on an error or when stopped
  bool ReadLine(std::string& line);
  bool Pause(long milliseconds);  // false when stopped
  void AddError(const std::string& text);

  std::vector<Command> commands_;
  bool ipv6_ = false;  // listens on ::1
  int listen_fd_ = -1;
  int connection_fd_ = -1;
  int stop_fd_ = -1;
  uint16_t port_ = 0;
  std::string pending_;  // received, not yet consumed by a read command

  mutable std::mutex lock_;
  std::condition_variable done_changed_;
  std::vector<std::string> errors_;
  std::vector<std::string> lines_;
  std::string received_;
  int connections_ = 0;
  bool done_ = false;
  std::thread thread_;
};

}  // namespace kvtest
