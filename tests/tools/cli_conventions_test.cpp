// The command-line conventions of kvmail: every exit status reached by its cause (against
// aiosmtpd and the scripted peer), standard input as "-", ready-made messages with --message
// and -t, --version, bad ports and repeated options, hostile server replies shown escaped, and
// a message accepted before QUIT fails counting as delivered.
#include <gtest/gtest.h>
#include <unistd.h>
#include <sys/stat.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "peers/scriptedpeer.h"
#include "support/smtpserver.h"
#include "support/testsupport.h"

namespace {

// Runs the built kvmail as a child process and checks its exit status, its exact or partial
// output, and what reached the server. Kvmail puts the program path before the arguments and
// collects the result. Two tables drive parameterized tests: kExitCases pairs a cause with a
// status, and kConversations plays a server's side of a dialogue and compares all of standard
// error. The single tests cover standard input, ready-made messages, versions and write failures.
// Servers and peers are local objects that must outlive the kvmail run that talks to them.
kvtest::ProcessResult Kvmail(const std::vector<std::string>& args, const std::string& input = "",
                             const std::vector<std::string>& env = {}) {
  std::vector<std::string> argv{kvtest::BinPath("kvmail")};
  argv.insert(argv.end(), args.begin(), args.end());
  return kvtest::RunProcess(argv, input, env);
}

// kvmail send of a small message from a@example.com to b@example.com through the peer.
kvtest::ProcessResult SendThrough(const kvtest::ScriptedPeer& peer,
                                  const std::vector<std::string>& more = {}) {
  std::vector<std::string> args{"send",          "--server", peer.Address(), "--from",
                                "a@example.com", "--to",     "b@example.com"};
  // Extra options follow the fixed ones, so a case can add "-v" or "--quiet" without repeating the
  // envelope.
  args.insert(args.end(), more.begin(), more.end());
  return Kvmail(args);
}

// The start of a conversation the client leads up to its MAIL FROM.
const std::string kGreetAndHelo = "reply 220 ready\nread-line\nreply 250 hello\n";

// The Bcc field is folded over two lines, and a body line also starts with "Bcc:". Removing the
// field must take the continuation line with it and must leave the body line alone.
const char kReadyMade[] =
    "From: Ann <ann@example.com>\r\n"
    "To: bob@example.com\r\n"
    "Cc: cy@example.com\r\n"
    "Bcc: secret@example.com,\r\n"
    " hidden@example.com\r\n"
    "Subject: ready-made\r\n"
    "\r\n"
    "The body, as it stands.\r\n"
    "Bcc: this line is body text\r\n";

// What the server must get for kReadyMade: the same bytes without the two lines of the Bcc field.
// Change both texts together.
const char kReadyMadeWithoutBcc[] =
    "From: Ann <ann@example.com>\r\n"
    "To: bob@example.com\r\n"
    "Cc: cy@example.com\r\n"
    "Subject: ready-made\r\n"
    "\r\n"
    "The body, as it stands.\r\n"
    "Bcc: this line is body text\r\n";

// One row of the exit status table, filled by position. A non-empty PeerScript takes precedence
// over RealServer; with neither, nothing is started for the row.
struct ExitCase {
  std::string Title;
  std::vector<std::string> Args;  // "@" stands for the server's address, "%" for a scratch dir
  std::string PeerScript;         // a scripted peer, or
  bool RealServer = false;        // aiosmtpd refusing the sender
  int ExitCode;
  std::string StderrPart;  // a part of standard error, "@" as in Args
};

// Text with each '@' replaced by address and each '%' by dir.
std::string Substitute(const std::string& text, const std::string& address,
                       const std::string& dir) {
  // One pass over the text: what is put in is not scanned again, so a '%' or '@' inside an address
  // or directory stays as it is.
  std::string out;
  for (char c : text) {
    if (c == '@')
      out += address;
    else if (c == '%')
      out += dir;
    else
      out += c;
  }
  return out;
}

// The arguments of a complete send to the row's server. The mail addresses are written with '#',
// because '@' already stands for the server's address.
std::vector<std::string> SendTo(std::vector<std::string> more) {
  std::vector<std::string> args{"send", "--server",       "@", "--from", "ann#example.com",
                                "--to", "bob#example.com"};
  args.insert(args.end(), more.begin(), more.end());
  // Added only when the row brings no options of its own. TimeOut passes "--timeout 1" instead,
  // against a peer that sleeps for 4 seconds after HELO.
  if (more.empty()) args.insert(args.end(), {"--timeout", "5"});
  return args;
}

// Rows are ordered by status: 64 for command lines that are refused, 65 and 66 for the message
// file, 68 for an unknown host, then the outcomes of a conversation. There the server's reply
// decides: a 550 to MAIL FROM gives 69, a 421 gives 75 like a timeout, a greeting that is no SMTP
// reply gives 76, and a 530 gives 77. The rows copy kGreetAndHelo, so it must stay defined above
// them: initialization within a file follows the order of definition.
const ExitCase kExitCases[] = {
    {"BadPort",
     {"send", "--server", "127.0.0.1:99999", "--from", "a#b", "--to", "c#d"},
     "",
     false,
     64,
     "the port '99999' is not a number from 1 to 65535"},
    {"PortNotANumber",
     {"send", "--server", "127.0.0.1:smtp", "--from", "a#b", "--to", "c#d"},
     "",
     false,
     64,
     "the port 'smtp' is not a number"},
    {"PortZero",
     {"send", "--server", "127.0.0.1:0", "--from", "a#b", "--to", "c#d"},
     "",
     false,
     64,
     "the port '0'"},
    {"MessageGivenTwice",
     {"send", "--server", "x", "--message", "a", "--message", "b", "-t"},
     "",
     false,
     64,
     "option --message is given twice"},
    {"TWithoutMessage",
     {"send", "--server", "x", "-f", "a#b", "--to", "c#d", "-t"},
     "",
     false,
     64,
     "option -t reads the recipients of --message, which is missing"},
    {"TWithEnvelopeTo",
     {"send", "--server", "x", "-m", "-", "-t", "--envelope-to", "c#d"},
     "",
     false,
     64,
     "options -t and --envelope-to cannot be used together"},
    {"QuietWithJson",
     {"decode", "--quiet", "--json", "-"},
     "",
     false,
     64,
     "options --quiet and --json cannot be used together"},
    {"ContentTypeWithUU",
     {"encode", "--from", "a#b", "--uu", "--content-type", "text/html"},
     "",
     false,
     64,
     "options --content-type and --uu cannot be used together"},
    {"MessageWithComposeOption",
     {"send", "--server", "x", "--message", "-", "-t", "--subject", "Hi"},
     "",
     false,
     64,
     "option --subject builds a message; --message sends one as it stands"},
    {"NoRecipientUnderT",
     {"send", "--server", "@", "--message", "%/norcpt.eml", "-t"},
     kGreetAndHelo,
     false,
     65,
     "the message in '%/norcpt.eml' has no recipient in To, Cc or Bcc"},
    {"MessageIsADirectory",
     {"send", "--server", "@", "--message", "%", "-t"},
     kGreetAndHelo,
     false,
     66,
     "cannot read message file '%': Is a directory"},
    {"HostNotFound",
     {"send", "--server", "nowhere.test", "--from", "a#b", "--to", "c#d"},
     "",
     false,
     68,
     "nowhere.test:25: connect: [11001] Host not found"},
    {"PermanentRefusal", SendTo({}), "", true, 69,
     "@: MAIL FROM:<ann#example.com> refused: 550 5.7.1 Sender refused"},
    {"TemporaryRefusal", SendTo({}),
     kGreetAndHelo + "read-line\nreply 421 4.3.2 try again later\nread-line\nreply 221 bye\n",
     false, 75, "@: MAIL FROM:<ann#example.com> refused: 421 4.3.2 try again later"},
    {"TimeOut", SendTo({"--timeout", "1"}), "reply 220 ready\nread-line\nsleep 4000\n", false, 75,
     "@: HELO: Operation timed out"},
    {"NotSmtp", SendTo({}), "reply hello, this is no mail server\nread-line\nreply 221 bye\n",
     false, 76, "@: greeting: unexpected reply: hello, this is no mail server"},
    {"AuthenticationRequired", SendTo({}),
     kGreetAndHelo +
         "read-line\nreply 530 5.7.0 Authentication required\nread-line\nreply 221 bye\n",
     false, 77, "@: MAIL FROM:<ann#example.com> refused: 530 5.7.0 Authentication required"},
};

class KvmailExitStatus : public ::testing::TestWithParam<ExitCase> {};

// GoogleTest finds this by argument-dependent lookup and shows the title for a failing row, where
// it would otherwise print the bytes of the struct.
void PrintTo(const ExitCase& c, std::ostream* os) {
  *os << c.Title;
}

TEST_P(KvmailExitStatus, EachCauseHasItsStatus) {
  const ExitCase& c = GetParam();
  kvtest::TempDir dir;
  kvtest::WriteFile(dir.File("norcpt.eml"), "From: ann@example.com\r\nSubject: x\r\n\r\nbody\r\n");
  // Both pointers are declared outside the branches so that the peer or server lives until the
  // checks at the end. The scratch directory comes before them and is therefore removed last.
  std::unique_ptr<kvtest::ScriptedPeer> peer;
  std::unique_ptr<kvtest::SmtpTestServer> server;
  // Only a placeholder: the rows with neither a script nor a real server contain no '@', so it is
  // not put into their arguments.
  std::string address = "127.0.0.1:9";
  if (!c.PeerScript.empty()) {
    peer = std::make_unique<kvtest::ScriptedPeer>(c.PeerScript);
    address = peer->Address();
  } else if (c.RealServer) {
    server = std::make_unique<kvtest::SmtpTestServer>(std::vector<std::string>{"--refuse-sender"});
    ASSERT_FALSE(server->Address().empty());
    address = server->Address();
  }
  // '#' stands for the at sign of addresses, which Substitute keeps for the server address.
  auto expand = [&](std::string text) {
    // The order matters. Turning '#' into '@' first would make Substitute replace the at signs of
    // the mail addresses too, and "ann#example.com" would end up with the server's address in its
    // middle.
    text = Substitute(text, address, dir.Path());
    for (char& ch : text)
      if (ch == '#') ch = '@';
    return text;
  };
  std::vector<std::string> args;
  for (const std::string& arg : c.Args) args.push_back(expand(arg));
  // The lookup setting goes to every row, but only HostNotFound names nowhere.test.
  kvtest::ProcessResult result = Kvmail(args, "", {"KV_WSOCK_LOOKUPS=host nowhere.test -"});
  EXPECT_EQ(result.ExitCode, c.ExitCode) << result.Stderr;
  // The expected part goes through the same expansion as the arguments, so "%/norcpt.eml" is
  // compared as the real path.
  EXPECT_NE(result.Stderr.find(expand(c.StderrPart)), std::string::npos) << result.Stderr;
  // One line, and nothing on standard output.
  EXPECT_EQ(std::count(result.Stderr.begin(), result.Stderr.end(), '\n'), 1) << result.Stderr;
  EXPECT_EQ(result.Stdout, "");
  // Nothing half-sent: no mail transaction was begun where the input was at fault.
  if (peer && (c.ExitCode == 65 || c.ExitCode == 66)) {
    // Not even HELO may arrive. The script is ready to answer one, so an empty string shows that
    // the client gave up on the message before it sent a byte.
    EXPECT_EQ(peer->Received(), "");
  }
}

// The titles become part of the test names, so they must be unique and consist of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, KvmailExitStatus, ::testing::ValuesIn(kExitCases),
                         [](const auto& info) { return info.param.Title; });

TEST(KvmailConventions, DecodeReadsStandardInput) {
  auto result = Kvmail({"decode", "--json", "-"},
                       "From: ann@example.com\r\nSubject: piped\r\n\r\nfrom a pipe\r\n");
  EXPECT_EQ(result.ExitCode, 0) << result.Stderr;
  EXPECT_NE(result.Stdout.find(R"("file":"-")"), std::string::npos) << result.Stdout;
  EXPECT_NE(result.Stdout.find(R"("subject":"piped")"), std::string::npos) << result.Stdout;
  EXPECT_NE(result.Stdout.find(R"("body":["from a pipe"])"), std::string::npos) << result.Stdout;
}

TEST(KvmailConventions, AttachReadsStandardInputUnderItsName) {
  auto result =
      Kvmail({"encode", "--from", "a@example.com", "--attach", "-", "--attach-name", "notes.txt"},
             "attached from a pipe\n");
  ASSERT_EQ(result.ExitCode, 0) << result.Stderr;
  // A round trip: the encoded message goes straight into decode, which must find the attachment
  // under the given name.
  auto read = Kvmail({"decode", "--json", "-"}, result.Stdout);
  EXPECT_NE(read.Stdout.find(R"("file_name":"notes.txt")"), std::string::npos) << read.Stdout;
  // Standard input has no file name to fall back on, so leaving out --attach-name is a usage error
  // with status 64.
  auto unnamed = Kvmail({"encode", "--from", "a@example.com", "--attach", "-"});
  EXPECT_EQ(unnamed.ExitCode, 64);
  EXPECT_EQ(unnamed.Stderr, "kvmail encode: option --attach - needs --attach-name NAME\n");
  // Standard input can be read only once, so asking for it as both body and attachment is refused
  // as well.
  auto twice = Kvmail(
      {"encode", "--from", "a@example.com", "--body", "-", "--attach", "-", "--attach-name", "x"});
  EXPECT_EQ(twice.ExitCode, 64);
}

TEST(KvmailConventions, SendMessageFromStandardInputAsItStands) {
  kvtest::SmtpTestServer server;
  ASSERT_FALSE(server.Address().empty());
  // No --from is given, so the envelope sender must come from the message's From field, reduced to
  // the bare address. --envelope-to stands in for the To, Cc and Bcc recipients: only the archive
  // address may appear in rcpt_tos.
  auto result = Kvmail({"send", "--server", server.Address(), "--message", "-", "--envelope-to",
                        "archive@example.com", "--quiet"},
                       kReadyMade);
  ASSERT_EQ(result.ExitCode, 0) << result.Stderr;
  std::string envelope = kvtest::ReadFile(server.Dir().File("1.json"));
  EXPECT_NE(envelope.find(R"("mail_from": "ann@example.com", "rcpt_tos": ["archive@example.com"])"),
            std::string::npos)
      << envelope;
  std::string data = kvtest::ReadFile(server.Dir().File("1.eml"));
  // Compares only as many bytes as the expected message has, so anything the stored file holds
  // after it does not matter. Bcc must be gone even though its addresses were not used as
  // recipients.
  EXPECT_EQ(data.substr(0, std::string(kReadyMadeWithoutBcc).size()), kReadyMadeWithoutBcc);
}

TEST(KvmailConventions, SendTTakesTheRecipientsAndRemovesBcc) {
  kvtest::SmtpTestServer server;
  ASSERT_FALSE(server.Address().empty());
  kvtest::TempDir dir;
  kvtest::WriteFile(dir.File("ready.eml"), kReadyMade);
  // Here --from overrides the From field for the envelope only; the stored message must still
  // begin with Ann's From line.
  auto result = Kvmail({"send", "--server", server.Address(), "-m", dir.File("ready.eml"), "-t",
                        "--from", "bounces@example.com", "-q"});
  ASSERT_EQ(result.ExitCode, 0) << result.Stderr;
  std::string envelope = kvtest::ReadFile(server.Dir().File("1.json"));
  // Recipients are expected in the order To, Cc, Bcc, and the folded Bcc field must yield two of
  // them.
  EXPECT_NE(envelope.find(R"("mail_from": "bounces@example.com", "rcpt_tos": ["bob@example.com", )"
                          R"("cy@example.com", "secret@example.com", "hidden@example.com"])"),
            std::string::npos)
      << envelope;
  std::string data = kvtest::ReadFile(server.Dir().File("1.eml"));
  // Searches all the data for the addresses and not for "Bcc:", which the body rightly contains.
  EXPECT_EQ(data.find("secret@"), std::string::npos) << data;
  EXPECT_EQ(data.find("hidden@"), std::string::npos) << data;
  EXPECT_EQ(data.substr(0, std::string(kReadyMadeWithoutBcc).size()), kReadyMadeWithoutBcc);
}

// The project's version, from the top-level CMakeLists.txt.
std::string ProjectVersion() {
  // The path climbs from tests/data to the top directory. A file that cannot be opened leaves the
  // text empty, so the search below finds nothing.
  std::ifstream file(kvtest::DataPath("../../CMakeLists.txt"));
  std::stringstream text;
  text << file.rdbuf();
  std::smatch match;
  // The match refers to positions inside the searched string, so the text needs a name that lives
  // until the group is copied out.
  std::string content = text.str();
  // Without a match the result is "?", and the version test then fails on its comparison instead
  // of passing by accident.
  if (!std::regex_search(content, match, std::regex(R"(project\(kvmail VERSION ([0-9.]+))")))
    return "?";
  return match[1];
}

TEST(KvmailConventions, VersionOnTheToolAndEveryCommand) {
  // With VERSION 1.2 in the project line, every command must print exactly "kvmail 1.2" and a line
  // feed.
  const std::string expected = "kvmail " + ProjectVersion() + "\n";
  for (std::vector<std::string> args :
       std::vector<std::vector<std::string>>{{"--version"},
                                             {"-V"},
                                             {"encode", "--version"},
                                             {"decode", "--version"},
                                             {"send", "-V"}}) {
    auto result = Kvmail(args);
    EXPECT_EQ(result.ExitCode, 0) << args[0];
    EXPECT_EQ(result.Stdout, expected) << args[0];
  }
}

// A device that refuses every write: the output fails as a disk that is full.
TEST(KvmailConventions, WriteFailuresAreIoErrors) {
  const std::string kvmail = kvtest::BinPath("kvmail");
  auto to_file = Kvmail({"encode", "-f", "a@example.com", "-o", "/dev/full"});
  EXPECT_EQ(to_file.ExitCode, 74);
  EXPECT_EQ(to_file.Stderr, "kvmail encode: cannot write '/dev/full': Stream write error\n");
  // The shell opens /dev/full as standard output. kvmail's path arrives as $0, which spares
  // quoting it inside the command, and exec replaces the shell, so the status is that of kvmail
  // itself.
  auto encoded = kvtest::RunProcess(
      {"/bin/sh", "-c", "exec \"$0\" encode -f a@example.com > /dev/full", kvmail});
  EXPECT_EQ(encoded.ExitCode, 74) << encoded.Stderr;
  auto decoded = kvtest::RunProcess({"/bin/sh", "-c", "exec \"$0\" decode - > /dev/full", kvmail},
                                    "From: a@example.com\r\n\r\nx\r\n");
  EXPECT_EQ(decoded.ExitCode, 74) << decoded.Stderr;
  // An output file that cannot be created has its own status, 73, apart from the 74 of a failed
  // write.
  auto created = Kvmail({"encode", "-f", "a@example.com", "-o", "/nonexistent/dir/x.eml"});
  EXPECT_EQ(created.ExitCode, 73);
}

TEST(KvmailConventions, DoubleDashEndsTheOptions) {
  kvtest::TempDir dir;
  kvtest::WriteFile(dir.File("-odd.eml"), "From: a@example.com\r\n\r\nx\r\n");
  auto result = Kvmail({"decode", "-q", "--", dir.File("-odd.eml")});
  EXPECT_EQ(result.ExitCode, 0) << result.Stderr;
}

// Unlike ExitCase, this holds the whole of standard error, so a single extra or missing line fails
// the row.
struct ConversationCase {
  std::string Title;
  std::string PeerScript;  // after the greeting and the HELO
  std::vector<std::string> More;
  int ExitCode;
  std::string Stderr;  // all of it, "%" for the peer's address
};

void PrintTo(const ConversationCase& c, std::ostream* os) {
  *os << c.Title;
}

// Escapes pass through two readers. In a script, "\\x1b" reaches the peer as the four characters
// \x1b, and the peer sends the single byte 27. In the expected text, "\\x1B" is the four
// characters kvmail must print for that byte, with capital hex digits. Scripts with expect also
// check the client's commands word for word, while read-line accepts any line.
const ConversationCase kConversations[] = {
    // Control characters in a reply reach the terminal as \xNN, never raw.
    {"HostileReplyIsEscaped",
     "read-line\nreply 550 \\x1b]0;owned\\x07\\x1b[2J bad\\rnews\nread-line\nreply 221 bye\n",
     {},
     69,
     "kvmail send: %: MAIL FROM:<a@example.com> refused: 550 \\x1B]0;owned\\x07\\x1B[2J "
     "bad\\x0Dnews\n"},
    {"VerboseShowsTheServerEscaped",
     "read-line\nreply 550 \\x1b[31mno\nread-line\nreply 221 bye\n",
     {"-v"},
     69,
     "S: 220 ready\nC: HELO {host}\nS: 250 hello\nC: MAIL FROM:<a@example.com>\nS: 550 "
     "\\x1B[31mno\nC: QUIT\nS: 221 bye\nkvmail send: %: MAIL FROM:<a@example.com> refused: 550 "
     "\\x1B[31mno\n"},
    // Once the server has accepted the message, a QUIT that fails does not make a script send
    // it again.
    {"AcceptedThenQuitFailsIsDelivered",
     "expect MAIL FROM:<a@example.com>\nreply 250 ok\nexpect RCPT TO:<b@example.com>\n"
     "reply 250 ok\nexpect DATA\nreply 354 go ahead\nread-until .\nreply 250 queued\n"
     "expect QUIT\nclose\n",
     {"--quiet"},
     0,
     "kvmail send: %: warning: the message was accepted, but QUIT failed: Connection closed by "
     "the server\n"},
    // A server that closes before the end of the data has not taken the message.
    {"ClosedBeforeTheEndOfDataIsTemporary",
     "read-line\nreply 250 ok\nread-line\nreply 250 ok\nread-line\nreply 354 go ahead\n"
     "read-until .\nclose\n",
     {},
     75,
     "kvmail send: %: end of data: Connection closed by the server\n"},
};

class KvmailConversation : public ::testing::TestWithParam<ConversationCase> {};

TEST_P(KvmailConversation, EndsAsTheServerSaid) {
  const ConversationCase& c = GetParam();
  // The greeting and the HELO answer come first, so a row's script begins at MAIL FROM.
  kvtest::ScriptedPeer peer(kGreetAndHelo + c.PeerScript);
  auto result = SendThrough(peer, c.More);
  EXPECT_EQ(result.ExitCode, c.ExitCode) << result.Stderr;
  // Here '%' is the peer's address, '@' stays the at sign of the mail addresses, and {host} is
  // the name the client gives in HELO, this machine's.
  std::string expected = c.Stderr;
  // Zero-filled and passed one byte short, so the name ends with a null even if it is cut.
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  for (size_t at = expected.find("{host}"); at != std::string::npos; at = expected.find("{host}"))
    expected.replace(at, 6, host);
  EXPECT_EQ(result.Stderr, Substitute(expected, "@", peer.Address()));
  // HostileReplyIsEscaped sends all three of these bytes; the other rows must not show them
  // either.
  for (char control : {'\x1b', '\x07', '\r'})
    EXPECT_EQ(result.Stderr.find(control), std::string::npos) << result.Stderr;
  // A command that differs from an expect line is recorded in the peer, not in kvmail's result, so
  // it has to be asked for here.
  EXPECT_TRUE(peer.Errors().empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, KvmailConversation, ::testing::ValuesIn(kConversations),
                         [](const auto& info) { return info.param.Title; });

}  // namespace
