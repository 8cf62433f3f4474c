// A program of another project on the installed mail components: composes a message, encodes
// it, and sends it to the SMTP server named on the command line through the installed Winsock
// module, which libkvmail finds on its own.
#include <kvmail/classlib/streams.h>
#include <kvmail/mail/client/kvsmtp.h>
#include <kvmail/mail/model/kvmsg.h>

#include <cstdio>
#include <exception>
#include <string>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: consumer HOST:PORT SUBJECT\n");
    return 2;
  }
  try {
    TkvMessage message(nullptr);
    message.Sender()->Address = "consumer@example.com";
    message.Recipients()->Add("lead@example.com", "");
    message.Subject = argv[2];
    message.Body()->Add("Sent by a program built on the installed kvmail.");

    TMemoryStream encoded;
    message.SaveToStream(encoded);
    std::string text = encoded.DataString();
    if (text.find("Subject: " + std::string(argv[2])) == std::string::npos) {
      std::fprintf(stderr, "consumer: the encoded message lacks its subject:\n%s\n", text.c_str());
      return 1;
    }
    std::printf("encoded %zu bytes\n", text.size());

    TkvSMTP smtp(nullptr);
    bool sent = false;
    smtp.OnMailSent = [&sent](TObject*) { sent = true; };
    smtp.SetWinsockLoaded(true);
    smtp.Server = argv[1];
    smtp.Counter->TimeOut = 20;
    smtp.SetMailMessage(&message);
    smtp.Send();
    if (!sent) {
      std::fprintf(stderr, "consumer: the server did not accept the message\n");
      return 1;
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "consumer: %s\n", error.what());
    return 1;
  }
  std::printf("sent\n");
  return 0;
}
