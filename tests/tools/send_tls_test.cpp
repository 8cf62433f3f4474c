// kvmail send with TLS and a login, against aiosmtpd on 127.0.0.1
// (tests/client/smtp_tls_server.py): delivery, the ways to give the password, the failures
// and what -v may show; and against the scripted TLS peer (tests/peers/tls_peer.py), a
// session that breaks after the handshake.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <vector>

#include "client/tlspeer.h"
#include "client/tlstestserver.h"
#include "support/testsupport.h"

namespace {

using kvtest::TlsServer;

// The server's one user and its secrets, and the forms AUTH sends them in.
const char kUser[] = "customer";
// The space in the password is on purpose: it forces the quoted form in the netrc texts below and
// shows that no step splits the value at blanks. The same text is repeated in kSecretForms,
// kPrivateNetrc and several table rows, so a change here has to be made in those places too.
const char kPassword[] = "s3cret pass";
const char kToken[] = "token-4711";
// Searched for as plain substrings in what kvmail prints. The encoded forms are written out by
// hand, not computed, so a new user name, password or token needs new strings here; with stale
// ones the searches would still pass but prove nothing.
const char* const kSecretForms[] = {
    "s3cret pass",
    "czBjvpH7BONcf1M=",              // the password in base64 (LOGIN)
    "AGN1c3RvbWVyAHMzY3JldCBwYXNz",  // "\0customer\0s3cret pass" (PLAIN)
    "token-4711",
    "dXNlcj1jdXN0b21lcgFhdXRoPUJlYXJlciB0b2tlbi00NzExAQE=",  // XOAUTH2
};

// The message of kvtest::kTlsMessageAsRead, built by kvmail send itself.
const std::vector<std::string> kCompose = {
    "--from",    "customer@example.com", "--to",   "feedback@kestrin.example",
    "--subject", "Report over TLS",      "--body", "-"};
// Reaches kvmail on standard input, because kCompose ends in "--body -". The line that starts with
// a dot must come back from the server with that one dot, which checks that the doubling SMTP asks
// for is both done and undone.
const char kBody[] = "First line\n.a line with a dot\n";

// kvmail send with Options, then the compose options; Env ("NAME=value") through env(1), so
// that HOME can be replaced.
kvtest::ProcessResult Send(const std::vector<std::string>& Options,
                           const std::vector<std::string>& Env = {}) {
  // env(1) reads its own options first, then NAME=value words, then the command. Env may therefore
  // also hold "-u", "NAME" to remove an inherited variable, as long as that pair comes before the
  // assignments. With an empty Env the program just inherits the environment of the test.
  std::vector<std::string> argv{"/usr/bin/env"};
  argv.insert(argv.end(), Env.begin(), Env.end());
  argv.push_back(kvtest::BinPath("kvmail"));
  argv.push_back("send");
  argv.insert(argv.end(), Options.begin(), Options.end());
  argv.insert(argv.end(), kCompose.begin(), kCompose.end());
  return kvtest::RunProcess(argv, kBody);
}

// Writes Text to Name inside Dir and returns the full path. A file of that name is written over,
// which the failure test uses to swap the private .netrc for the one of its row.
std::string WriteSecret(const kvtest::TempDir& Dir, const std::string& Name,
                        const std::string& Text, mode_t Mode = 0600) {
  const std::string file = Dir.File(Name);
  kvtest::WriteFile(file, Text);
  // Sets the mode explicitly because chmod is not subject to the umask: a row that asks for 0644
  // gets exactly that, and the default 0600 holds whatever mode the file was created with.
  chmod(file.c_str(), Mode);
  return file;
}

// An empty Part is found in every text, so an empty entry in a table would check nothing.
bool Contains(const std::string& Text, const std::string& Part) {
  return Text.find(Part) != std::string::npos;
}

// A server in Mode and how kvmail send is pointed at it.
struct Delivery {
  // Becomes the last part of the test's name, so it must be unique in its table and hold only
  // letters, digits and underscores.
  std::string Title;
  std::string Mode;
  // {"%A"} stands for the server's address, "%C" for its CA file, "%P" for the password
  // file, "%T" for the token file, "%H" for a home with a private ~/.netrc, "%S" for a
  // directory that holds the CA under its hashed name (<hash>.0, as c_rehash names it).
  std::vector<std::string> Options;
  // Words for env(1), placed before the command; the marks described above are filled in here too,
  // as in "HOME=%H".
  std::vector<std::string> Env;
  std::string LoggedIn;  // the log line of the login, "" for none
};

std::string Filled(std::string Text, const TlsServer& Server, const kvtest::TempDir& Dir) {
  // Paths are only put together here. The files must have been made by WriteSecrets, and the store
  // by WriteHashedStore, before kvmail runs.
  const std::pair<std::string, std::string> fills[] = {
      {"%A", Server.Address()},  {"%C", Server.CAFile()}, {"%P", Dir.File("password")},
      {"%T", Dir.File("token")}, {"%H", Dir.Path()},      {"%S", Dir.File("store")},
  };
  // Each search starts again at the beginning of the text, so a value must not contain its own
  // mark or the loop would not end. The 2 is the length of a mark, so a new mark must be two
  // characters long as well.
  for (const auto& [mark, value] : fills)
    for (size_t at; (at = Text.find(mark)) != std::string::npos;) Text.replace(at, 2, value);
  return Text;
}

// Fills word by word, so a value with a blank in it stays one argument and the number and order of
// the words do not change.
std::vector<std::string> Filled(const std::vector<std::string>& Words, const TlsServer& Server,
                                const kvtest::TempDir& Dir) {
  std::vector<std::string> out;
  for (const std::string& word : Words) out.push_back(Filled(word, Server, Dir));
  return out;
}

// The first entry has the right user but another machine and a wrong password, so a lookup that
// went by user alone would fail the login. The second entry is spread over indented lines and
// quotes its password because of the blank.
const char kPrivateNetrc[] =
    "# mail\nmachine other.example login customer password wrong\n"
    "machine 127.0.0.1\n  login customer\n  password \"s3cret pass\"\n";

// A directory with the password file, the token file and a private .netrc, each as a user
// would write them (with a trailing newline), and the same netrc as "other-netrc".
void WriteSecrets(const kvtest::TempDir& Dir) {
  // The trailing newline belongs to the file and not to the password, so a login from this file
  // works only when kvmail leaves the newline out.
  WriteSecret(Dir, "password", std::string(kPassword) + "\n");
  WriteSecret(Dir, "token", std::string(kToken) + "\n");
  WriteSecret(Dir, ".netrc", kPrivateNetrc);
  WriteSecret(Dir, "other-netrc", kPrivateNetrc);
}

// The rows that take the password from the environment or a netrc shut out the rival source: HOME
// points to a directory that does not exist, or "-u" removes KVMAIL_PASSWORD. Without that, a
// variable or file of the user running the tests could make a row pass or fail for the wrong
// reason.
const Delivery kDeliveries[] = {
    {"StartTlsWithPasswordFile",
     "starttls",
     {"--server", "%A", "--starttls", "--user", kUser, "--password-file", "%P", "--cacert", "%C"},
     {},
     "LOGGED-IN PLAIN customer"},
    {"ImplicitTls",
     "implicit",
     {"--server", "%A", "--tls", "--user", kUser, "--password-file", "%P", "--cacert", "%C"},
     {},
     "LOGGED-IN PLAIN customer"},
    {"SmtpsShorthand",
     "implicit",
     {"--server", "smtps://%A", "--user", kUser, "--password-file", "%P", "--cacert", "%C"},
     {},
     "LOGGED-IN PLAIN customer"},
    {"SmtpShorthandStartTlsIfOffered",
     "starttls",
     {"--server", "smtp://%A/", "--starttls-if-offered", "--cacert", "%C"},
     {},
     ""},
    {"PasswordFromTheEnvironment",
     "starttls",
     {"--server", "%A", "--starttls", "--user", kUser, "--cacert", "%C"},
     {"KVMAIL_PASSWORD=s3cret pass", "HOME=/nonexistent"},
     "LOGGED-IN PLAIN customer"},
    {"PasswordFromNetrc",
     "starttls",
     {"--server", "%A", "--starttls", "--user", kUser, "--cacert", "%C"},
     {"-u", "KVMAIL_PASSWORD", "HOME=%H"},
     "LOGGED-IN PLAIN customer"},
    {"PasswordFromNetrcFile",
     "starttls",
     {"--server", "%A", "--starttls", "--user", kUser, "--netrc-file", "%H/other-netrc", "--cacert",
      "%C"},
     {"-u", "KVMAIL_PASSWORD", "HOME=/nonexistent"},
     "LOGGED-IN PLAIN customer"},
    {"EmptyEnvironmentPasswordFallsThroughToNetrc",
     "starttls",
     {"--server", "%A", "--starttls", "--user", kUser, "--cacert", "%C"},
     {"KVMAIL_PASSWORD=", "HOME=%H"},
     "LOGGED-IN PLAIN customer"},
    // The system's store is read where OpenSSL's variables put it: a bundle file, or a
    // directory of hashed names; the other place holds nothing, and there is no --cacert.
    {"SystemStoreFromSslCertFile",
     "implicit",
     {"--server", "%A", "--tls"},
     {"SSL_CERT_FILE=%C", "SSL_CERT_DIR=%H"},
     ""},
    {"SystemStoreFromSslCertDir",
     "implicit",
     {"--server", "%A", "--tls"},
     {"SSL_CERT_FILE=%H/none.pem", "SSL_CERT_DIR=%S"},
     ""},
    {"OAuth2Token",
     "implicit",
     {"--server", "%A", "--tls", "--user", kUser, "--oauth2-token-file", "%T", "--cacert", "%C"},
     {},
     "LOGGED-IN XOAUTH2 customer"},
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Delivery. Failure messages then show the title instead of a dump of the object's bytes.
void PrintTo(const Delivery& c, std::ostream* os) {
  *os << c.Title;
}

// Holds no state; it ties the suite to its parameter type. Each table below has a fixture of its
// own because the row types differ.
class KvmailSendTlsDelivery : public ::testing::TestWithParam<Delivery> {};

// Makes Dir's "store" a directory holding the CA file under its hashed name.
void WriteHashedStore(const kvtest::TempDir& Dir, const std::string& CAFile) {
  // OpenSSL looks up a CA in a directory by the hash of its subject name, so the file name has to
  // be computed from the certificate at hand. The command prints eight hexadecimal digits and a
  // newline.
  kvtest::ProcessResult hash =
      kvtest::RunProcess({"/usr/bin/openssl", "x509", "-hash", "-noout", "-in", CAFile});
  // The ASSERT macros return from the enclosing function without a value, which is why this helper
  // is void.
  ASSERT_EQ(hash.ExitCode, 0) << hash.Stderr;
  ASSERT_EQ(mkdir(Dir.File("store").c_str(), 0700), 0);
  // Taking 8 characters drops the newline: an output of "1a2b3c4d\n" gives "store/1a2b3c4d.0". The
  // number after the dot tells apart certificates with the same hash and starts at 0, which is
  // enough for a single one.
  kvtest::WriteFile(Dir.File("store/" + hash.Stdout.substr(0, 8) + ".0"), kvtest::ReadFile(CAFile));
}

TEST_P(KvmailSendTlsDelivery, TheServerStoresTheMessage) {
  const Delivery& c = GetParam();
  // The server has to be up before the options are filled in, since its address and CA file are
  // part of them. Every row gets its own server, so its command log and stored message belong to
  // this send alone.
  TlsServer server(c.Mode);
  ASSERT_FALSE(server.Address().empty());
  kvtest::TempDir dir;
  WriteSecrets(dir);
  WriteHashedStore(dir, server.CAFile());
  kvtest::ProcessResult result = Send(Filled(c.Options, server, dir), Filled(c.Env, server, dir));
  EXPECT_EQ(result.ExitCode, 0) << result.Stderr;
  EXPECT_EQ(result.Stderr, "");
  EXPECT_EQ(kvtest::StoredMessage(server), kvtest::kTlsMessageAsRead);
  // The stored message alone would not show that the session was encrypted, above all with
  // --starttls-if-offered. The log tells a MAIL sent under TLS from one in plain text, so both the
  // presence of the first and the absence of the second are checked.
  const std::string commands = server.Commands();
  EXPECT_TRUE(Contains(commands, "MAIL tls")) << commands;
  EXPECT_FALSE(Contains(commands, "MAIL plain")) << commands;
  // An empty LoggedIn only skips this check; it does not claim that no login took place.
  if (!c.LoggedIn.empty()) {
    EXPECT_TRUE(Contains(commands, c.LoggedIn)) << commands;
  }
}

// The title completes the test name, for example
// Ways/KvmailSendTlsDelivery.TheServerStoresTheMessage/ImplicitTls, which can be used in
// --gtest_filter to run one row.
INSTANTIATE_TEST_SUITE_P(Ways, KvmailSendTlsDelivery, ::testing::ValuesIn(kDeliveries),
                         [](const auto& info) { return info.param.Title; });

struct Failure {
  std::string Title;
  std::string Mode;
  std::vector<std::string> Options;  // filled as for Delivery; "%N" is the netrc's path
  std::vector<std::string> Env;
  std::string Netrc;  // the .netrc written for this case, "" for the private one
  // Applied only when Netrc is not empty. The other rows still give 0600, because the fields are
  // initialized by position and the exit code comes next.
  mode_t NetrcMode;
  // In the table, 64 goes with mistakes in the options, 65 with a netrc that does not parse, 66
  // with a file that cannot or may not be read, 69 with a server that lacks STARTTLS or has an
  // untrusted certificate, and 77 with a refused login.
  int ExitCode;
  // Each part is looked for on its own after its marks are filled in, so the order of the parts
  // does not matter.
  std::vector<std::string> Stderr;  // parts of the one error line
  // Stays last and has a default, so that rows which do not need it can leave it out.
  bool NetrcIsDirectory = false;    // .netrc is made a directory (Netrc and NetrcMode unused)
};

const Failure kFailures[] = {
    {"StartTlsNotOffered",
     "plain",
     {"--server", "%A", "--starttls"},
     {},
     "",
     0600,
     69,
     {": EHLO: The server does not offer STARTTLS"}},
    {"WrongPassword",
     "starttls",
     {"--server", "%A", "--starttls", "--user", kUser, "--cacert", "%C"},
     {"KVMAIL_PASSWORD=not it"},
     "",
     0600,
     77,
     {": AUTH PLAIN refused: 535 "}},
    {"CertificateNotTrusted",
     "implicit",
     {"--server", "%A", "--tls"},
     {},
     "",
     0600,
     69,
     {"certificate not trusted"}},
    {"CACertUnreadable",
     "implicit",
     {"--server", "%A", "--tls", "--cacert", "/nonexistent/ca.pem"},
     {},
     "",
     0600,
     66,
     {"cannot read the CA file '/nonexistent/ca.pem'"}},
    {"NetrcReadableByOthers",
     "starttls",
     {"--server", "%A", "--starttls", "--user", kUser, "--cacert", "%C"},
     {"-u", "KVMAIL_PASSWORD", "HOME=%H"},
     "machine 127.0.0.1 login customer password \"s3cret pass\"\n",
     0644,
     66,
     {"'%H/.netrc'", "readable or writable by others"}},
    {"NetrcWithASyntaxError",
     "starttls",
     {"--server", "%A", "--starttls", "--user", kUser, "--cacert", "%C"},
     {"-u", "KVMAIL_PASSWORD", "HOME=%H"},
     "machine 127.0.0.1\n  login customer\n  passwd \"s3cret pass\"\n",
     0600,
     65,
     {"'%H/.netrc' line 3: unknown word 'passwd'"}},
    {"NetrcWithAnOpenQuote",
     "starttls",
     {"--server", "%A", "--starttls", "--user", kUser, "--cacert", "%C"},
     {"-u", "KVMAIL_PASSWORD", "HOME=%H"},
     "machine 127.0.0.1 login customer\npassword \"s3cret pass\n",
     0600,
     65,
     {"'%H/.netrc' line 2: a quoted word does not end"}},
    {"NetrcIsADirectory",
     "starttls",
     {"--server", "%A", "--starttls", "--user", kUser, "--cacert", "%C"},
     {"-u", "KVMAIL_PASSWORD", "HOME=%H"},
     "",
     0600,
     66,
     {"cannot read netrc file '%H/.netrc': it is a directory"},
     true},
    {"NetrcFileIsADirectory",
     "starttls",
     {"--server", "%A", "--starttls", "--user", kUser, "--netrc-file", "%H", "--cacert", "%C"},
     {"-u", "KVMAIL_PASSWORD"},
     "",
     0600,
     66,
     {"cannot read netrc file '%H': it is a directory"}},
    {"NetrcFileReadableByOthers",
     "starttls",
     {"--server", "%A", "--starttls", "--user", kUser, "--netrc-file", "%H/.netrc", "--cacert",
      "%C"},
     {"-u", "KVMAIL_PASSWORD", "HOME=/nonexistent"},
     "machine 127.0.0.1 login customer password \"s3cret pass\"\n",
     0640,
     66,
     {"refusing to read '%H/.netrc'", "readable or writable by others"}},
    {"NetrcFileWithASyntaxError",
     "starttls",
     {"--server", "%A", "--starttls", "--user", kUser, "--netrc-file", "%H/.netrc", "--cacert",
      "%C"},
     {"-u", "KVMAIL_PASSWORD", "HOME=/nonexistent"},
     "machine 127.0.0.1\n\n  login customer password\n",
     0600,
     65,
     {"'%H/.netrc' line 3: 'password' needs a value"}},
    {"NetrcFileMissing",
     "starttls",
     {"--server", "%A", "--starttls", "--user", kUser, "--netrc-file", "%H/missing", "--cacert",
      "%C"},
     {"-u", "KVMAIL_PASSWORD"},
     "",
     0600,
     66,
     {"cannot read netrc file '%H/missing'"}},
    {"NetrcFileWithoutUser",
     "starttls",
     {"--server", "%A", "--starttls", "--netrc-file", "%H/other-netrc"},
     {},
     "",
     0600,
     64,
     {"option --netrc-file needs --user"}},
    {"EmptyEnvironmentPasswordAndNoNetrc",
     "starttls",
     {"--server", "%A", "--starttls", "--user", kUser, "--cacert", "%C"},
     {"KVMAIL_PASSWORD=", "HOME=/nonexistent"},
     "",
     0600,
     64,
     {"option --user needs a password"}},
    {"NoPasswordAnywhere",
     "starttls",
     {"--server", "%A", "--starttls", "--user", kUser, "--cacert", "%C"},
     {"-u", "KVMAIL_PASSWORD", "HOME=/nonexistent"},
     "",
     0600,
     64,
     {"option --user needs a password"}},
    {"TwoSecurityOptions",
     "starttls",
     {"--server", "%A", "--tls", "--starttls"},
     {},
     "",
     0600,
     64,
     {"--tls and --starttls cannot be used together"}},
    {"SmtpsWithStartTls",
     "starttls",
     {"--server", "smtps://%A", "--starttls"},
     {},
     "",
     0600,
     64,
     {"smtps:// and --starttls cannot be used together"}},
    {"PasswordFileWithoutUser",
     "starttls",
     {"--server", "%A", "--starttls", "--password-file", "%P"},
     {},
     "",
     0600,
     64,
     {"option --password-file needs --user"}},
    {"TokenFileWithoutUser",
     "starttls",
     {"--server", "%A", "--starttls", "--oauth2-token-file", "%T"},
     {},
     "",
     0600,
     64,
     {"option --oauth2-token-file needs --user"}},
    {"PasswordAndTokenFile",
     "starttls",
     {"--server", "%A", "--starttls", "--user", kUser, "--password-file", "%P",
      "--oauth2-token-file", "%T"},
     {},
     "",
     0600,
     64,
     {"--password-file and --oauth2-token-file cannot be used together"}},
    {"UserWithoutTls",
     "starttls",
     {"--server", "%A", "--user", kUser, "--password-file", "%P"},
     {},
     "",
     0600,
     64,
     {"option --user logs in over TLS only"}},
    {"PasswordOnTheCommandLine",
     "starttls",
     {"--server", "%A", "--starttls", "--user", kUser, "--password", kPassword},
     {},
     "",
     0600,
     64,
     {"unknown option '--password'"}},
    {"PasswordAsAnAbbreviation",
     "starttls",
     {"--server", "%A", "--starttls", "--user", kUser, "--pass=s3cret pass"},
     {},
     "",
     0600,
     64,
     {"unknown option '--pass'"}},
};

void PrintTo(const Failure& c, std::ostream* os) {
  *os << c.Title;
}

class KvmailSendTlsFailure : public ::testing::TestWithParam<Failure> {};

TEST_P(KvmailSendTlsFailure, EndsWithOneLineAndNoMail) {
  const Failure& c = GetParam();
  TlsServer server(c.Mode);
  ASSERT_FALSE(server.Address().empty());
  kvtest::TempDir dir;
  WriteSecrets(dir);
  // Must follow WriteSecrets, whose .netrc it replaces; in the other order the private one would
  // win and the row would log in normally.
  if (!c.Netrc.empty()) WriteSecret(dir, ".netrc", c.Netrc, c.NetrcMode);
  if (c.NetrcIsDirectory) {
    // WriteSecrets has already made .netrc a file, and mkdir fails on a name that exists, so the
    // file goes first.
    ASSERT_EQ(unlink(dir.File(".netrc").c_str()), 0);
    ASSERT_EQ(mkdir(dir.File(".netrc").c_str(), 0755), 0);
  }
  kvtest::ProcessResult result = Send(Filled(c.Options, server, dir), Filled(c.Env, server, dir));
  EXPECT_EQ(result.ExitCode, c.ExitCode) << result.Stderr;
  EXPECT_EQ(result.Stderr.rfind("kvmail send: ", 0), 0u) << result.Stderr;
  // The first newline is also the last character, so there is exactly one line. On empty output
  // both sides would be npos and compare equal; the prefix check before this one is what rules
  // that case out.
  EXPECT_EQ(result.Stderr.find('\n'), result.Stderr.size() - 1) << result.Stderr;
  for (const std::string& part : c.Stderr)
    EXPECT_TRUE(Contains(result.Stderr, Filled(part, server, dir))) << result.Stderr;
  // Checked for every row, including those without a login, so an error that quotes a command-line
  // word or a line of a netrc is caught as well.
  for (const char* secret : kSecretForms) EXPECT_FALSE(Contains(result.Stderr, secret));
  // Matches both "MAIL tls" and "MAIL plain": the send must end before it names a sender, however
  // the session was secured.
  EXPECT_FALSE(Contains(server.Commands(), "MAIL")) << server.Commands();
  struct stat stored {};
  // A nonzero result means that 1.eml, the name of the first stored message, does not exist; the
  // contents of the buffer are not used.
  EXPECT_NE(stat(server.Dir().File("1.eml").c_str(), &stored), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, KvmailSendTlsFailure, ::testing::ValuesIn(kFailures),
                         [](const auto& info) { return info.param.Title; });

// What -v prints holds no secret in any form, even when the server repeats what AUTH
// sent ("echo"), while the conversation itself is there.
struct Verbose {
  std::string Title;
  // Words handed to the server: the mode first, then "echo" in the row where it repeats what AUTH
  // sent.
  std::vector<std::string> Server;
  // Added to the options all rows share, which the test sets up; a row gives just -v and the
  // source of its secret.
  std::vector<std::string> Options;
  int ExitCode;
  // A piece may run over a line break. "C: STARTTLS\nS: 220 " therefore also checks that the reply
  // is printed right after its command, and stops before the part of the reply that is the
  // server's own wording.
  std::vector<std::string> Shown;  // lines of standard error
};

// The stars must stand where the secret was, on the client's lines and, in the echo row, also
// inside the server's reply. That last row ends with 77 because the server refuses the login.
const Verbose kVerbose[] = {
    {"Conversation",
     {"starttls"},
     {"-v", "--password-file", "%P"},
     0,
     {"C: STARTTLS\nS: 220 ", "C: AUTH PLAIN ***\nS: 235 2.7.0 Authentication successful\n",
      "C: MAIL FROM:<customer@example.com> SIZE=", "C: DATA\nS: 354 ", "C: QUIT\nS: 221 "}},
    {"ConversationWithToken",
     {"starttls"},
     {"-v", "--oauth2-token-file", "%T"},
     0,
     {"C: AUTH XOAUTH2 ***\nS: 235 "}},
    {"EchoedSecret",
     {"starttls", "echo"},
     {"-v", "--password-file", "%P"},
     77,
     {"C: AUTH PLAIN ***\nS: 535 5.7.8 not accepted: PLAIN ***\n", ": AUTH PLAIN refused: 535 "}},
};

void PrintTo(const Verbose& c, std::ostream* os) {
  *os << c.Title;
}

class KvmailSendTlsVerbose : public ::testing::TestWithParam<Verbose> {};

TEST_P(KvmailSendTlsVerbose, ShowsNoSecret) {
  const Verbose& c = GetParam();
  TlsServer server(c.Server);
  ASSERT_FALSE(server.Address().empty());
  kvtest::TempDir dir;
  WriteSecrets(dir);
  // The marks are filled in after the row's options are added, so one call covers both. No Env is
  // passed: each row names its secret file itself.
  std::vector<std::string> options{"--server", "%A",     "--starttls", "--cacert",
                                   "%C",       "--user", kUser};
  options.insert(options.end(), c.Options.begin(), c.Options.end());
  kvtest::ProcessResult result = Send(Filled(options, server, dir));
  EXPECT_EQ(result.ExitCode, c.ExitCode) << result.Stderr;
  // The pieces are searched for independently, so their order in the conversation is not checked.
  for (const std::string& line : c.Shown)
    EXPECT_TRUE(Contains(result.Stderr, line)) << line << "\n" << result.Stderr;
  // Looks for the encoded forms too: base64 in the log gives a password away just as the plain
  // text does.
  for (const char* secret : kSecretForms)
    EXPECT_FALSE(Contains(result.Stderr, secret)) << secret << "\n" << result.Stderr;
  EXPECT_FALSE(Contains(result.Stdout, "s3cret")) << result.Stdout;
}

INSTANTIATE_TEST_SUITE_P(Levels, KvmailSendTlsVerbose, ::testing::ValuesIn(kVerbose),
                         [](const auto& info) { return info.param.Title; });

// A TLS session that breaks once the handshake is done ends the send with the session's
// error and 76, at once rather than at the time-out.
struct BrokenSession {
  std::string Title;
  std::string Mode;  // of tls_peer.py
  // Compared as part of the whole error line, so it must be the complete text and not just a piece
  // of it as in Failure.
  std::string Reason;
};

// The two rows keep two breaks apart that need different messages: a record that arrives but does
// not decrypt, and a connection that ends before the record is complete.
const BrokenSession kBrokenSessions[] = {
    {"GarbageRecord", "garbage", "TLS session failed: decryption failed or bad record mac"},
    {"ClosedInsideARecord", "cutrecord",
     "TLS session failed: the connection was closed inside a record"},
};

void PrintTo(const BrokenSession& c, std::ostream* os) {
  *os << c.Title;
}

class KvmailSendTlsBrokenSession : public ::testing::TestWithParam<BrokenSession> {};

TEST_P(KvmailSendTlsBrokenSession, EndsWithTheSessionError) {
  const BrokenSession& c = GetParam();
  kvtest::TlsPeer peer(c.Mode, "good");
  ASSERT_FALSE(peer.Port().empty());
  const std::string server = "127.0.0.1:" + peer.Port();
  // The peer's own CA is given so that the certificate check passes and the session gets as far as
  // the break. No login is asked for, which leaves HELO as the step the error names.
  kvtest::ProcessResult result =
      Send({"--server", server, "--tls", "--cacert", peer.CAFile(), "--timeout", "30"});
  EXPECT_EQ(result.ExitCode, 76) << result.Stderr;
  // The test takes no time itself; the exact text and the status 76 are what show that the broken
  // session ended the send.
  EXPECT_EQ(result.Stderr, "kvmail send: " + server + ": HELO: " + c.Reason + "\n");
  // Proves that the break came after a finished handshake and not from a failed one. 14 is the
  // length of "HANDSHAKE DONE"; a shorter report gives a shorter string and fails the comparison
  // without throwing.
  EXPECT_EQ(peer.Report().substr(0, 14), "HANDSHAKE DONE");
}

// The prefix "Ways" is used for the deliveries as well, which is fine because the suite name is
// part of the full test name.
INSTANTIATE_TEST_SUITE_P(Ways, KvmailSendTlsBrokenSession, ::testing::ValuesIn(kBrokenSessions),
                         [](const auto& info) { return info.param.Title; });

}  // namespace
