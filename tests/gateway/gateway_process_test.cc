// The gateway as a process: its start file, a second start on a port in
// use, the end through the gateway's shutdown, bad configurations, and the
// users tool.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "tests/gateway/gateway_harness.h"
#include "tests/support/test_account.h"
#include "tests/support/test_gateway.h"
#include "tests/support/wait_for.h"

namespace lm::gateway::test {
namespace {

const char kSqliteSection[] =
    "backend = sqlite\npath = dozod.db\ncreate = yes\n";

// Narrows the reference until the gateway answers (at most 30 s); null
// when it never does.
std::unique_ptr<GatewayClient> ClientWhenUp(const std::string& reference) {
  std::unique_ptr<GatewayClient> client;
  lm::test::WaitFor(
      [&] {
        try {
          client = std::make_unique<GatewayClient>(reference);
        } catch (const CORBA::Exception&) {
        }
        return client != nullptr;
      },
      std::chrono::seconds(30), std::chrono::milliseconds(100));
  return client;
}

// True when a connection waits on the listening socket fd to be accepted.
bool AConnectionWaits(int fd) {
  pollfd ready{fd, POLLIN, 0};
  return poll(&ready, 1, 0) == 1 && (ready.revents & POLLIN) != 0;
}

TEST(GatewayProcess,
     RunserverStartsTheGatewayOfItsFolderAndShutdownEndsItWithZero) {
  Site site(SiteOptions{kSqliteSection, lm::test::PickFreePort()});
  // Started the way the module starts it: /bin/sh and the path, from
  // another working folder.
  ChildProcess gateway({"/bin/sh", site.folder() + "/runserver.bat"});
  std::string config;
  {
    std::ifstream in(site.config());
    config.assign(std::istreambuf_iterator<char>(in), {});
  }
  const size_t at = config.find("port = ");
  const int port = std::atoi(config.c_str() + at + 7);
  auto client = ClientWhenUp("corbaloc:iiop:127.0.0.1:" + std::to_string(port) +
                             "/DoZodGateway");
  ASSERT_NE(client, nullptr) << gateway.err();
  EXPECT_EQ(Value(client->Connect(), "native_error_code"), "0");
  // The database was made in the site folder, beside runserver.bat.
  struct stat info;
  EXPECT_EQ(stat((site.folder() + "/dozod.db").c_str(), &info), 0);

  client->Leave();
  client->gateway()->shutdown();
  ASSERT_TRUE(gateway.Wait(20000));
  EXPECT_EQ(gateway.exit_code(), 0) << gateway.err();
  EXPECT_EQ(gateway.err(), "");
}

TEST(GatewayProcess, ASecondStartOfTheSiteSaysSoInItsLogAndEndsWithZero) {
  Site site(SiteOptions{kSqliteSection, 0});
  GatewayServer first(site);
  site.SetPort(first.port());
  const RunResult second =
      RunProgram({"/bin/sh", site.folder() + "/runserver.bat"});
  EXPECT_EQ(second.exit_code, 0);
  // The line is in the site's log, made readable by the site's group only;
  // nothing is left on the start's own output.
  EXPECT_EQ(
      lm::test::ReadFile(site.folder() + "/gateway.log"),
      "dozod-gateway: port " + std::to_string(first.port()) +
          " on 127.0.0.1 is already in use; another gateway is running\n");
  struct stat log;
  ASSERT_EQ(stat((site.folder() + "/gateway.log").c_str(), &log), 0);
  EXPECT_EQ(log.st_mode & 07777, 0640u);
  EXPECT_EQ(second.err, "");
  EXPECT_EQ(second.out, "");
  // The first one goes on serving.
  GatewayClient client(first.reference());
  EXPECT_EQ(Value(client.Connect(), "native_error_code"), "0");
}

TEST(GatewayProcess, RunserverAppendsWhyAStartEndedToTheSitesLog) {
  struct Case {
    const char* name;
    const char* config;  // gateway.conf; nullptr: none
    const char* log;     // gateway.log before the start; nullptr: none
    const char* reason;  // the log after the start; {site}: the folder
  };
  const Case kCases[] = {
      {"no gateway.conf", nullptr, nullptr,
       "runserver.bat: no readable gateway.conf in {site}\n"},
      {"a bad line, after an earlier start's", "[gateway]\nprot = 1\n",
       "an earlier line\n",
       "an earlier line\ndozod-gateway: gateway.conf:4: unknown key 'prot' "
       "in [gateway]\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    lm::test::TempDir dir;
    dir.Write("runserver.bat", lm::test::ReadFile(RunserverScript()));
    if (c.config != nullptr) {
      dir.Write("gateway.conf", std::string("[gateway]\ngateway_binary = ") +
                                    GatewayBinary() + "\n" + c.config);
    }
    if (c.log != nullptr) dir.Write("gateway.log", c.log);
    const RunResult run = RunProgram({"/bin/sh", dir.File("runserver.bat")});
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.err, "");
    std::string expected = c.reason;
    const size_t site = expected.find("{site}");
    if (site != std::string::npos) expected.replace(site, 6, dir.path());
    EXPECT_EQ(lm::test::ReadFile(dir.File("gateway.log")), expected);
  }
  // A log that cannot be written leaves the start's output where it was.
  lm::test::TempDir dir;
  dir.Write("runserver.bat", lm::test::ReadFile(RunserverScript()));
  std::filesystem::create_directory(dir.File("gateway.log"));
  const RunResult run = RunProgram({"/bin/sh", dir.File("runserver.bat")});
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(run.err,
            "runserver.bat: no readable gateway.conf in " + dir.path() + "\n");
}

TEST(GatewayProcess, AStartWaitsAMomentForAPortHeldByWhatDoesNotAnswer) {
  // As a gateway that was told to shut down holds its port while it ends:
  // the next connect starts a gateway in that moment.
  const int holder = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  setsockopt(holder, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address),
            0);
  ASSERT_EQ(listen(holder, 1), 0);
  socklen_t length = sizeof address;
  getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length);
  const int port = ntohs(address.sin_port);
  Site site(SiteOptions{kSqliteSection, port});
  ChildProcess gateway({"/bin/sh", site.folder() + "/runserver.bat"});
  // The gateway found the port taken and asks the holder whether it is a
  // gateway: the connection it makes for that waits in the holder's queue,
  // never accepted. Only then is the port let go, so that the start has to
  // wait for it.
  ASSERT_TRUE(lm::test::WaitFor([holder] { return AConnectionWaits(holder); },
                                std::chrono::seconds(30)))
      << "the gateway never asked the holder of its port\n"
      << gateway.err();
  close(holder);
  auto client = ClientWhenUp("corbaloc:iiop:127.0.0.1:" + std::to_string(port) +
                             "/DoZodGateway");
  ASSERT_NE(client, nullptr) << gateway.err();
  EXPECT_EQ(Value(client->Connect(), "native_error_code"), "0");
  client->Leave();
  client->gateway()->shutdown();
  ASSERT_TRUE(gateway.Wait(20000));
  EXPECT_EQ(gateway.exit_code(), 0) << gateway.err();
}

TEST(GatewayProcess, TheGatewaysShutdownAnswersAndEndsTheProcessCleanly) {
  Site site(SiteOptions{kSqliteSection, 0});
  GatewayServer server(site);
  GatewayClient client(server.reference());
  client.Connect();
  client.Execute("CREATE TABLE t (x INTEGER)");
  // While the client's server object is open the gateway's shutdown is
  // answered and changes nothing: the gateway is shared.
  client.gateway()->shutdown();
  EXPECT_EQ(Value(client.Execute("INSERT INTO t VALUES (1)"), "class_name"),
            "RowCount");
  // After the rest of the disconnect it ends the process.
  client.Leave();
  client.gateway()->shutdown();
  ASSERT_TRUE(server.process().Wait(20000));
  EXPECT_EQ(server.process().exit_code(), 0);
  EXPECT_EQ(server.process().err(), "");
}

TEST(GatewayProcess, TheOtherGatewayOperationsHaveDefinedResults) {
  Site site(SiteOptions{kSqliteSection, 0});
  GatewayServer server(site);
  GatewayClient client(server.reference());
  CORBA::String_var ior = client.gateway()->getKDVServerIOR();
  EXPECT_EQ(std::string(ior.in()).rfind("IOR:", 0), 0u);
  EXPECT_THROW(client.gateway()->getEnvironmentVariable("HOME"),
               CORBA::NO_PERMISSION);
  EXPECT_THROW(client.gateway()->setPoolManagerIOR("IOR:00"),
               CORBA::NO_IMPLEMENT);
}

// --- error paths ------------------------------------------------------------

TEST(GatewayProcess, ABadConfigurationEndsTheStartWithOneLineNamingTheLine) {
  struct Case {
    const char* name;
    const char* config;
    const char* expected;  // the line's end
  };
  const Case kCases[] = {
      {"unknown key", "[gateway]\nprot = 1\n",
       "gateway.conf:2: unknown key 'prot' in [gateway]"},
      {"bad port", "[gateway]\nport = 99999\n",
       "gateway.conf:2: 'port' must be a number from 0 to 65535"},
      {"no port",
       "[gateway]\nobject_key = K\nusers_file = u\n[database]\npath = d\n",
       "gateway.conf: [gateway] needs 'port'"},
      {"bad backend", "[database]\nbackend = oracle\n",
       "gateway.conf:2: 'backend' must be sqlite or postgresql"},
      {"no group", "port = 1\n", "gateway.conf:1: key 'port' before any group"},
      {"a shared limit out of range",
       "[gateway]\nmax_connections_per_peer = 0\n",
       "gateway.conf:2: 'max_connections_per_peer' must be a number from 1 to "
       "1000000"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    lm::test::TempDir dir;
    const std::string config = dir.Write("gateway.conf", c.config);
    const RunResult run = RunProgram({GatewayBinary(), config});
    EXPECT_EQ(run.exit_code, 2);
    const std::string expected =
        "dozod-gateway: " + dir.path() + "/" + c.expected + "\n";
    EXPECT_EQ(run.err, expected);
  }
}

TEST(GatewayProcess, AMissingOrOpenUsersFileEndsTheStart) {
  lm::test::TempDir dir;
  const std::string config =
      dir.Write("gateway.conf",
                "[gateway]\nport = 0\nobject_key = K\nusers_file = "
                "users\n[database]\npath = d\n");
  const RunResult missing = RunProgram({GatewayBinary(), config});
  EXPECT_EQ(missing.exit_code, 2);
  EXPECT_EQ(missing.err, "dozod-gateway: the users file " + dir.File("users") +
                             " cannot be read: No such file or directory\n");
  chmod(dir.Write("users", "").c_str(), 0666);
  const RunResult open = RunProgram({GatewayBinary(), config});
  EXPECT_EQ(open.exit_code, 2);
  EXPECT_EQ(open.err,
            "dozod-gateway: the users file " + dir.File("users") +
                " is writable by others; make it mode 0600 (chmod 600)\n");
}

#ifdef LM_TEST_WITH_POSTGRESQL
TEST(GatewayProcess, APasswordInThePostgresqlConnectionStringIsRefusedAtStart) {
  for (const char* connection : {"host=/tmp dbname=dozod password=secret",
                                 "postgresql://gw:secret@localhost/dozod"}) {
    SCOPED_TRACE(connection);
    lm::test::TempDir dir;
    dir.Write("users", "");
    const std::string config = dir.Write(
        "gateway.conf",
        std::string("[gateway]\nport = 0\nobject_key = K\nusers_file = users\n"
                    "[database]\nbackend = postgresql\nconnection = ") +
            connection + "\n");
    const RunResult run = RunProgram({GatewayBinary(), config});
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.err,
              "dozod-gateway: [database] connection holds a password; keep it "
              "in the libpq "
              "password file (~/.pgpass) instead\n");
    EXPECT_EQ(run.err.find("secret"), std::string::npos);
  }
}

TEST(GatewayProcess, AnUnreachablePostgresqlServerIsAnErrorOfSqlConnect) {
  lm::test::TempDir nowhere;
  Site site(
      SiteOptions{"backend = postgresql\nconnection = host=" + nowhere.path() +
                      " dbname=dozod connect_timeout=5\n",
                  0});
  GatewayServer server(site);
  GatewayClient client(server.reference());
  const std::string reply = client.Connect();
  EXPECT_EQ(Value(reply, "native_error_code"), "8");
  EXPECT_EQ(Value(reply, "error").find("cannot open 'DoZod Database': 08006 "),
            0u)
      << reply;
  EXPECT_EQ(Value(client.Execute("SELECT 1"), "class_name"), "Error");
}
#endif

// --- the users tool ---------------------------------------------------------

TEST(GatewayPasswd, StoresSaltedHashesAndChangesAndRemovesUsers) {
  lm::test::TempDir dir;
  const std::string users = dir.File("users");
  ASSERT_EQ(
      RunProgram({PasswdBinary(), users, "bob"}, "first secret\n").exit_code,
      0);
  ASSERT_EQ(
      RunProgram({PasswdBinary(), "--sha512", users, "carol"}, "first secret\n")
          .exit_code,
      0);
  const std::string content = lm::test::ReadFile(users);
  EXPECT_EQ(content.find("first secret"), std::string::npos);
  EXPECT_NE(content.find("bob:$y$"), std::string::npos) << content;
  EXPECT_NE(content.find("carol:$6$"), std::string::npos) << content;
  // The same password twice gives two different hashes (salted).
  const size_t bob = content.find("bob:"), carol = content.find("carol:");
  EXPECT_NE(content.substr(bob + 4, 20), content.substr(carol + 6, 20));
  struct stat info;
  ASSERT_EQ(stat(users.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  ASSERT_EQ(
      RunProgram({PasswdBinary(), users, "bob"}, "second secret\n").exit_code,
      0);
  const std::string changed = lm::test::ReadFile(users);
  EXPECT_NE(changed, content);
  EXPECT_EQ(changed.find("bob:", changed.find("bob:") + 1), std::string::npos)
      << "one line";

  ASSERT_EQ(RunProgram({PasswdBinary(), "--delete", users, "bob"}).exit_code,
            0);
  EXPECT_EQ(lm::test::ReadFile(users).find("bob:"), std::string::npos);
  EXPECT_NE(lm::test::ReadFile(users).find("carol:"), std::string::npos);
}

TEST(GatewayPasswd, RefusesBadNamesAndUnknownUsers) {
  lm::test::TempDir dir;
  const std::string users = dir.File("users");
  const RunResult colon = RunProgram({PasswdBinary(), users, "a:b"}, "pw\n");
  EXPECT_EQ(colon.exit_code, 1);
  EXPECT_NE(colon.err.find("':'"), std::string::npos);
  const RunResult missing =
      RunProgram({PasswdBinary(), "--delete", users, "nobody"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(RunProgram({PasswdBinary()}).exit_code, 2);
}

struct stat StatOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
  return info;
}

// A site gives its users file to a group of the people who connect (the
// gateway runs as each of them); every later change by the tool keeps that.
TEST(GatewayPasswd, KeepsTheOwnerGroupAndModeOfTheFileItRewrites) {
  lm::test::ScopedAccount account("pw");
  struct Attributes {
    const char* name;
    uid_t owner;
    gid_t group;
    mode_t mode;
  };
  const Attributes kFiles[] = {
      {"root's, read by the site's group", 0, account.gid(), 0640},
      {"the account's, in its group", account.uid(), account.gid(), 0600},
      {"root's, group daemon, read by all", 0, 1, 0644},
  };
  struct Change {
    const char* name;
    std::vector<std::string> arguments;
    std::string input;
  };
  const Change kChanges[] = {
      {"a user added", {"dave"}, "dave's secret\n"},
      {"a password changed", {"bob"}, "bob's new secret\n"},
      {"a user removed", {"--delete", "carol"}, ""},
  };
  for (const Attributes& file : kFiles) {
    for (const Change& change : kChanges) {
      SCOPED_TRACE(std::string(file.name) + ", " + change.name);
      lm::test::TempDir dir;
      const std::string users = dir.File("users");
      for (const char* user : {"bob", "carol"}) {
        ASSERT_EQ(RunProgram({PasswdBinary(), users, user}, "pw\n").exit_code,
                  0);
      }
      ASSERT_EQ(chown(users.c_str(), file.owner, file.group), 0);
      ASSERT_EQ(chmod(users.c_str(), file.mode), 0);
      std::vector<std::string> argv{PasswdBinary()};
      if (change.arguments.size() == 2) argv.push_back(change.arguments[0]);
      argv.push_back(users);
      argv.push_back(change.arguments.back());
      const RunResult run = RunProgram(argv, change.input);
      ASSERT_EQ(run.exit_code, 0) << run.err;
      const struct stat after = StatOf(users);
      EXPECT_EQ(after.st_uid, file.owner);
      EXPECT_EQ(after.st_gid, file.group);
      EXPECT_EQ(after.st_mode & 07777, file.mode);
      EXPECT_TRUE(S_ISREG(after.st_mode));
    }
  }
}

// The names in a folder, "." and ".." left out, sorted.
std::vector<std::string> FolderEntries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The tool never replaces a file it could not read whole, nor one whose
// owner and group it cannot give the new file: as another account, which
// may write the folder, each change is refused, every user stays, the file
// stays root's and no temporary file is left.
TEST(GatewayPasswd, ChangesNothingWhenItCannotKeepTheFileAsItWas) {
  lm::test::ScopedAccount account("pr");
  struct File {
    const char* name;
    mode_t mode;
    const char* reason;
  };
  const File kFiles[] = {
      {"root's, which the account cannot read", 0600, "cannot be read"},
      {"root's, which the account can read", 0644, "owner and group"},
  };
  struct Change {
    const char* name;
    std::vector<std::string> arguments;
  };
  const Change kChanges[] = {
      {"adding a user", {"dave"}},
      {"changing a password", {"bob"}},
      {"removing a user", {"--delete", "bob"}},
  };
  for (const File& file : kFiles) {
    for (const Change& change : kChanges) {
      SCOPED_TRACE(std::string(file.name) + ", " + change.name);
      lm::test::TempDir dir;
      const std::string users = dir.File("users");
      ASSERT_EQ(RunProgram({PasswdBinary(), users, "bob"}, "pw\n").exit_code,
                0);
      ASSERT_EQ(chmod(users.c_str(), file.mode), 0);
      const std::string before = lm::test::ReadFile(users);
      ASSERT_EQ(chown(dir.path().c_str(), account.uid(), account.gid()), 0);
      // The account makes its own lock file.
      ASSERT_EQ(unlink(dir.File("users.lock").c_str()), 0);
      std::vector<std::string> argv{"/usr/bin/setpriv",
                                    "--reuid=" + std::to_string(account.uid()),
                                    "--regid=" + std::to_string(account.gid()),
                                    "--clear-groups", PasswdBinary()};
      if (change.arguments.size() == 2) argv.push_back(change.arguments[0]);
      argv.push_back(users);
      argv.push_back(change.arguments.back());
      const RunResult run = RunProgram(argv, "dave's secret\n");
      EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
      EXPECT_NE(run.err.find(file.reason), std::string::npos) << run.err;
      EXPECT_NE(run.err.find("nothing changed"), std::string::npos) << run.err;
      EXPECT_EQ(lm::test::ReadFile(users), before);
      const struct stat after = StatOf(users);
      EXPECT_EQ(after.st_uid, 0u);
      EXPECT_EQ(after.st_mode & 07777, file.mode);
      EXPECT_EQ(FolderEntries(dir.path()),
                (std::vector<std::string>{"users", "users.lock"}));
    }
  }
  // Listing needs only to read.
  lm::test::TempDir dir;
  const std::string users = dir.File("users");
  ASSERT_EQ(RunProgram({PasswdBinary(), users, "bob"}, "pw\n").exit_code, 0);
  const RunResult list = RunProgram(
      {"/usr/bin/setpriv", "--reuid=" + std::to_string(account.uid()),
       "--regid=" + std::to_string(account.gid()), "--clear-groups",
       PasswdBinary(), "--list", users});
  EXPECT_EQ(list.exit_code, 1);
  EXPECT_NE(list.err.find("cannot be read"), std::string::npos) << list.err;
  EXPECT_EQ(list.out, "");
}

TEST(GatewayPasswd, RefusesAnEmptyPasswordAndChangesNothing) {
  struct Case {
    const char* name;
    const char* user;
    std::string input;
  };
  const Case kCases[] = {
      {"a new user, an empty line", "dave", "\n"},
      {"a new user, a line of only a carriage return", "dave", "\r\n"},
      {"a listed user, an empty line", "bob", "\n"},
      {"a listed user, nothing before the end of input", "bob", ""},
      {"a password of NUL bytes", "bob", std::string("\0\0\n", 3)},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    lm::test::TempDir dir;
    const std::string users = dir.File("users");
    ASSERT_EQ(RunProgram({PasswdBinary(), users, "bob"}, "pw\n").exit_code, 0);
    const std::string before = lm::test::ReadFile(users);
    const ino_t inode = StatOf(users).st_ino;
    const RunResult run = RunProgram({PasswdBinary(), users, c.user}, c.input);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.err.find("password"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("nothing changed"), std::string::npos) << run.err;
    EXPECT_EQ(lm::test::ReadFile(users), before);
    EXPECT_EQ(StatOf(users).st_ino, inode) << "the file was rewritten";
  }
}

// Two administrators at once: each change is made on the file as the other
// left it, so neither is lost.
TEST(GatewayPasswd, TwoAddersAtOnceBothKeepTheirUser) {
  lm::test::TempDir dir;
  const std::string users = dir.File("users");
  ASSERT_EQ(RunProgram({PasswdBinary(), users, "bob"}, "pw\n").exit_code, 0);
  constexpr int kRounds = 20;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string first = "first" + std::to_string(round);
    const std::string second = "second" + std::to_string(round);
    ChildProcess a({PasswdBinary(), users, first}, "a secret\n");
    ChildProcess b({PasswdBinary(), users, second}, "another secret\n");
    ASSERT_TRUE(a.Wait(60000)) << "the first adder did not end";
    ASSERT_TRUE(b.Wait(60000)) << "the second adder did not end";
    EXPECT_EQ(a.exit_code(), 0) << a.err();
    EXPECT_EQ(b.exit_code(), 0) << b.err();
    const std::string content = lm::test::ReadFile(users);
    EXPECT_NE(content.find("\n" + first + ":$y$"), std::string::npos)
        << content;
    EXPECT_NE(content.find("\n" + second + ":$y$"), std::string::npos)
        << content;
  }
  // Every user of every round, and bob, in the end.
  const RunResult list = RunProgram({PasswdBinary(), "--list", users});
  EXPECT_EQ(list.exit_code, 0) << list.err;
  EXPECT_EQ(std::count(list.out.begin(), list.out.end(), '\n'), 1 + 2 * kRounds)
      << list.out;
}

TEST(GatewayPasswd, ListsTheUserNamesOnlyAndRemovesUsers) {
  lm::test::TempDir dir;
  const std::string users = dir.File("users");
  for (const char* user : {"bob", "carol", "dave"}) {
    ASSERT_EQ(RunProgram({PasswdBinary(), users, user}, "pw\n").exit_code, 0);
  }
  // A comment, a blank line and a line that names no user are no users; a
  // name listed twice (by hand) is printed once.
  {
    std::ofstream out(users, std::ios::app);
    out << "# the site's note\n\nnot a user line\nbob:!locked\n";
  }
  struct Step {
    const char* name;
    std::vector<std::string> arguments;  // before the users file's path...
    std::vector<std::string> after;      // ...and after it
    int exit_code;
    std::string listed;  // what --list prints afterwards
  };
  const Step kSteps[] = {
      {"the users as made", {}, {}, 0, "bob\ncarol\ndave\n"},
      {"carol removed", {"--delete"}, {"carol"}, 0, "bob\ndave\n"},
      {"carol is no longer there", {"--delete"}, {"carol"}, 1, "bob\ndave\n"},
      {"bob removed with both his lines", {"--delete"}, {"bob"}, 0, "dave\n"},
      {"dave removed", {"--delete"}, {"dave"}, 0, ""},
  };
  for (const Step& step : kSteps) {
    SCOPED_TRACE(step.name);
    if (!step.after.empty()) {
      std::vector<std::string> argv{PasswdBinary()};
      argv.insert(argv.end(), step.arguments.begin(), step.arguments.end());
      argv.push_back(users);
      argv.insert(argv.end(), step.after.begin(), step.after.end());
      const RunResult run = RunProgram(argv);
      EXPECT_EQ(run.exit_code, step.exit_code) << run.err;
    }
    const RunResult list = RunProgram({PasswdBinary(), "--list", users});
    EXPECT_EQ(list.exit_code, 0) << list.err;
    EXPECT_EQ(list.out, step.listed);
    EXPECT_EQ(list.out.find('$'), std::string::npos) << "no hash is printed";
  }
  // The comment stays through every change.
  EXPECT_NE(lm::test::ReadFile(users).find("# the site's note\n"),
            std::string::npos);
  struct Misuse {
    const char* name;
    std::vector<std::string> arguments;
  };
  const Misuse kMisuses[] = {
      {"--list with a user", {"--list", users, "bob"}},
      {"--list and --delete", {"--list", "--delete", users, "bob"}},
      {"--list without a file", {"--list"}},
  };
  for (const Misuse& m : kMisuses) {
    SCOPED_TRACE(m.name);
    std::vector<std::string> argv{PasswdBinary()};
    argv.insert(argv.end(), m.arguments.begin(), m.arguments.end());
    EXPECT_EQ(RunProgram(argv).exit_code, 2);
  }
  const RunResult missing =
      RunProgram({PasswdBinary(), "--list", dir.File("missing")});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_NE(missing.err.find("cannot be read"), std::string::npos)
      << missing.err;
}

// The gateway reads the users file at every login: a user added while it
// runs connects at once, and one removed can connect no more.
TEST(GatewayPasswd, ARunningGatewaySeesUsersAddedAndRemoved) {
  Site site(SiteOptions{kSqliteSection});
  GatewayServer server(site);
  const std::string users = site.folder() + "/users";
  struct Step {
    const char* name;
    std::vector<std::string> arguments;
    std::string input;
    const char* user;
    const char* password;
    bool connects;
  };
  const Step kSteps[] = {
      {"dave before he is added", {}, "", "dave", "dave's pw", false},
      {"dave added", {users, "dave"}, "dave's pw\n", "dave", "dave's pw", true},
      {"dave's password changed, the old one",
       {users, "dave"},
       "dave's new pw\n",
       "dave",
       "dave's pw",
       false},
      {"dave's new password", {}, "", "dave", "dave's new pw", true},
      {"dave removed",
       {"--delete", users, "dave"},
       "",
       "dave",
       "dave's new pw",
       false},
      {"alice, never changed", {}, "", kUser, kPassword, true},
  };
  for (const Step& step : kSteps) {
    SCOPED_TRACE(step.name);
    if (!step.arguments.empty()) {
      std::vector<std::string> argv{PasswdBinary()};
      argv.insert(argv.end(), step.arguments.begin(), step.arguments.end());
      const RunResult run = RunProgram(argv, step.input);
      ASSERT_EQ(run.exit_code, 0) << run.err;
    }
    GatewayClient client(server.reference());
    const std::string reply = client.Connect(step.user, step.password);
    EXPECT_EQ(Value(reply, "native_error_code"), step.connects ? "0" : "-28000")
        << reply;
    client.Leave();
  }
}

}  // namespace
}  // namespace lm::gateway::test
