// Every way out of connect: its messages in order, its result, the bridge
// session afterwards and the gateway shutdowns; the narrow retries; the
// start of the gateway server through its start file.
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/bridge/flow_fixture.h"
#include "tests/support/wait_for.h"

namespace lm::test {
namespace {

// Connects once for each row of a table and compares what the attempt leaves behind: messages,
// result, session members, gateway shutdowns, standard error and whether the start file ran.
// Arrange bends one thing, such as a scripted reply or a folder's mode, and then normally starts
// the gateway, so the script is in place before the first call. A start file that creates the file
// "started" is the evidence that it ran. The tests after the table need more than a row offers: a
// listener that counts connections, a clock that really sleeps, or a folder name full of shell
// characters.
enum class Arrangement {
  kNoSavedReference,
  kNoMachineSetting,
  kNoDestinationPath,
  kNothingListens,
  kNotAGateway,
  kMalformedReference,
  kRefusedLogin,
  kLoginReplyWithTrailingBlank,
  kLoginReplyWithEndTag,
  kServerObjectRaises,
  kGatewayDiesAtSession,
  kShutdownRaisesAfterException,
  kServerObjectReplyWithoutArg,
  kSessionReplyNotXml,
  kOdbcServiceArgWithoutVal,
  kConnectReplyUnreadable,
  kConnectReplyRead,
  kStartFileWritableByOthers,
  kSiteFolderWritableByOthers,
  kSiteFolderNamedLikeAnOption,
};

using Members = SessionMembers;

// The rows fill these fields by position, so a field added in the middle shifts the rest in every
// row. A null standard_error skips that comparison, while "" demands that connect prints nothing.
struct ConnectCase {
  const char* name;
  Arrangement setup;
  std::vector<std::string> messages;
  int32_t result;
  int shutdown_calls;
  Members members;
  bool start_file_runs;
  // The whole of standard error when given; "{site}" stands for the
  // DestinationPath folder.
  const char* standard_error = nullptr;
};

// GoogleTest finds this by argument-dependent lookup and shows the row's name on a failure instead
// of a dump of its bytes.
void PrintTo(const ConnectCase& c, std::ostream* out) { *out << c.name; }

// Compared letter for letter; only the second text has a blank after "DOM Error!". The rows expect
// the first when a reply cannot be parsed, and the second when it parses but has no Arg, or an Arg
// without val.
const char kDomParse[] = "DOM Error!Unable to parse XML string!";
const char kDomList[] = "DOM Error! Unable to fetch <Arg> List.";

const ConnectCase kConnectCases[] = {
    {"no saved reference",
     Arrangement::kNoSavedReference,
     {"NO DATA"},
     ORVA_NO_DATA,
     0,
     {false, false, false, false, false, false},
     false},
    {"machine setting missing",
     Arrangement::kNoMachineSetting,
     {"Registry entry UserInfo not found!",
      "Registry entry DoZodRoot not found!"},
     ORVA_NO_DATA,
     0,
     {true, false, false, false, false, false},
     false},
    {"DestinationPath missing",
     Arrangement::kNoDestinationPath,
     {"Registry entry DoZodRoot not found!"},
     ORVA_NO_DATA,
     0,
     {true, false, false, false, false, false},
     false},
    {"nothing listens",
     Arrangement::kNothingListens,
     {"ServiceGateway is not found!"},
     ORVA_ERROR,
     0,
     {true, true, false, false, false, false},
     true},
    {"not a gateway",
     Arrangement::kNotAGateway,
     {"ServiceGateway is not found!"},
     ORVA_ERROR,
     0,
     {true, true, false, false, false, false},
     true},
    {"malformed reference",
     Arrangement::kMalformedReference,
     {"CORBA Exception!"},
     ORVA_NO_DATA,
     0,
     {true, true, false, false, false, false},
     true},
    {"refused login",
     Arrangement::kRefusedLogin,
     {"Login Failed!"},
     ORVA_ERROR,
     1,
     {true, true, true, true, true, false},
     true},
    {"login reply with a blank after it",
     Arrangement::kLoginReplyWithTrailingBlank,
     {},
     ORVA_SUCCESS,
     0,
     {true, true, true, true, true, true},
     true},
    {"login reply with an end tag",
     Arrangement::kLoginReplyWithEndTag,
     {},
     ORVA_SUCCESS,
     0,
     {true, true, true, true, true, true},
     true},
    {"server object call raises",
     Arrangement::kServerObjectRaises,
     {"CORBA Exception!"},
     ORVA_NO_DATA,
     1,
     {true, true, true, false, false, false},
     true},
    {"gateway dies at createSession",
     Arrangement::kGatewayDiesAtSession,
     {"CORBA Exception!"},
     ORVA_NO_DATA,
     0,
     {true, true, true, true, false, false},
     true},
    {"shutdown raises after a CORBA exception",
     Arrangement::kShutdownRaisesAfterException,
     {"CORBA Exception!"},
     ORVA_NO_DATA,
     1,
     {true, true, true, true, true, false},
     true},
    {"server object reply without Arg",
     Arrangement::kServerObjectReplyWithoutArg,
     {kDomList},
     ORVA_ERROR,
     0,
     {true, true, true, false, false, false},
     true},
    {"session reply not XML",
     Arrangement::kSessionReplyNotXml,
     {kDomParse},
     ORVA_ERROR,
     0,
     {true, true, true, true, false, false},
     true},
    {"ODBC service Arg without val",
     Arrangement::kOdbcServiceArgWithoutVal,
     {kDomList},
     ORVA_ERROR,
     0,
     {true, true, true, true, true, false},
     true},
    {"SQLConnect reply unreadable",
     Arrangement::kConnectReplyUnreadable,
     {kDomParse},
     ORVA_ERROR,
     0,
     {true, true, true, true, true, true},
     true},
    {"SQLConnect reply read",
     Arrangement::kConnectReplyRead,
     {},
     ORVA_SUCCESS,
     0,
     {true, true, true, true, true, true},
     true,
     ""},
    // A start file that others could have changed is not run; connect goes
    // on to a gateway that is up all the same.
    {"start file writable by others",
     Arrangement::kStartFileWritableByOthers,
     {},
     ORVA_SUCCESS,
     0,
     {true, true, true, true, true, true},
     false,
     "LoginDialog: {site}/runserver.bat is not run: it is writable by others "
     "than its owner and root (mode 0666); chmod go-w {site}/runserver.bat\n"},
    {"site folder writable by others",
     Arrangement::kSiteFolderWritableByOthers,
     {},
     ORVA_SUCCESS,
     0,
     {true, true, true, true, true, true},
     false,
     "LoginDialog: {site}/runserver.bat is not run: its folder {site} is "
     "writable by others than its owner and root (mode 0777); chmod go-w "
     "{site}\n"},
    {"site folder whose name begins with -",
     Arrangement::kSiteFolderNamedLikeAnOption,
     {},
     ORVA_SUCCESS,
     0,
     {true, true, true, true, true, true},
     true,
     ""},
};

class ConnectWayOutTest : public FlowTest,
                          public ::testing::WithParamInterface<ConnectCase> {
 protected:
  void Arrange(Arrangement setup) {
    bool start = true;
    switch (setup) {
      case Arrangement::kNoSavedReference:
        SaveLastIor("");
        break;
      case Arrangement::kNoMachineSetting:
        RemoveMachineSetting();
        break;
      case Arrangement::kNoDestinationPath:
        MachineSettingWithoutValue();
        break;
      case Arrangement::kNothingListens:
        start = false;
        break;
      case Arrangement::kNotAGateway:
        gateway_.DenyInterface();
        break;
      case Arrangement::kMalformedReference:
        SaveLastIor("corbaloc:nonsense");
        break;
      case Arrangement::kRefusedLogin:
        // This exact text is what counts as a refusal. The next two arrangements send the same
        // empty element with a blank after it or with an end tag, and are accepted, so connect
        // goes by the text and not by the XML.
        gateway_.ReplyWith("LmLoginService", "login", "<LmResponse/>");
        break;
      case Arrangement::kLoginReplyWithTrailingBlank:
        gateway_.ReplyWith("LmLoginService", "login", "<LmResponse/> ");
        break;
      case Arrangement::kLoginReplyWithEndTag:
        gateway_.ReplyWith("LmLoginService", "login",
                           "<LmResponse></LmResponse>");
        break;
      case Arrangement::kServerObjectRaises:
        gateway_.RaiseOn("LmKOLTService", "getKoltServer", "TRANSIENT");
        break;
      case Arrangement::kGatewayDiesAtSession:
        // A dead process records no shutdown, hence 0 in this row where the raising call before it
        // expects 1.
        gateway_.DieOn("KOLTServer", "createSession");
        break;
      case Arrangement::kShutdownRaisesAfterException:
        // Two raises in one attempt: the first ends the connect, the second meets the shutdown
        // that follows. One message is expected, so the second raise goes unreported.
        gateway_.RaiseOn("KOLTSession", "getOdbcService", "COMM_FAILURE");
        gateway_.ShutdownRaises("TRANSIENT");
        break;
      case Arrangement::kServerObjectReplyWithoutArg:
        gateway_.ReplyWith("LmKOLTService", "getKoltServer", "<LmResponse/>");
        break;
      case Arrangement::kSessionReplyNotXml:
        gateway_.ReplyWith("KOLTServer", "createSession", "SES-1");
        break;
      case Arrangement::kOdbcServiceArgWithoutVal:
        gateway_.ReplyWith(
            "KOLTSession", "getOdbcService",
            "<LmResponse><Arg name=\"lmcorba_objid\"/></LmResponse>");
        break;
      case Arrangement::kConnectReplyUnreadable:
        gateway_.ReplyWith("KOLTOdbcService", "SQLConnect", "<LmResponse><Arg");
        break;
      case Arrangement::kConnectReplyRead:
        break;
      case Arrangement::kStartFileWritableByOthers:
        ASSERT_EQ(chmod((site_ + "/runserver.bat").c_str(), 0666), 0);
        break;
      case Arrangement::kSiteFolderWritableByOthers:
        ASSERT_EQ(chmod(site_.c_str(), 0777), 0);
        break;
      case Arrangement::kSiteFolderNamedLikeAnOption:
        // A DestinationPath relative to the host's working folder.
        working_folder_ = std::filesystem::current_path();
        // The name has to be relative, since an absolute path begins with a slash and not with
        // "-". Entering the temporary folder first makes "-site" resolve inside it.
        std::filesystem::current_path(temp_.path());
        site_ = "-site";
        SetDestinationPath(site_);
        temp_.Write("-site/runserver.bat",
                    "touch '" + temp_.File("started") + "'\n");
        break;
    }
    if (start) gateway_.Start();
  }
  // The working folder belongs to the whole process, so later tests would inherit it. This body
  // runs before the base class is torn down, so the folder is left before temp_ is destroyed.
  ~ConnectWayOutTest() override {
    if (!working_folder_.empty())
      std::filesystem::current_path(working_folder_);
  }

  std::filesystem::path working_folder_;  // to go back to, when left
};

TEST_P(ConnectWayOutTest, EndsWithItsMessagesResultAndMembers) {
  const ConnectCase& c = GetParam();
  // Overwrites the fixture's do-nothing start file, and does so before Arrange, which may change
  // that file's mode.
  temp_.Write("site/runserver.bat", "touch '" + temp_.File("started") + "'\n");
  Arrange(c.setup);

  std::string standard_error;
  {
    StandardErrorCapture capture;
    EXPECT_EQ(ConnectSilently(), c.result);
    standard_error = capture.text();
  }
  if (c.standard_error != nullptr) {
    std::string expected = c.standard_error;
    // Replaces every placeholder, as one row names the folder twice; 6 is the length of "{site}".
    // The loop ends because site_ does not contain the placeholder itself.
    for (size_t at; (at = expected.find("{site}")) != std::string::npos;) {
      expected.replace(at, 6, site_);
    }
    EXPECT_EQ(standard_error, expected);
  }
  EXPECT_EQ(messages(), c.messages);
  ExpectMembers(c.members);
  EXPECT_EQ(session().open, c.result == ORVA_SUCCESS);
  EXPECT_EQ(gateway_.ShutdownCalls(), c.shutdown_calls);
  // The start file runs in the background; give it a moment before judging.
  if (c.start_file_runs) {
    WaitFor([this] { return std::filesystem::exists(temp_.File("started")); },
            std::chrono::milliseconds(2000), std::chrono::milliseconds(20));
  }
  EXPECT_EQ(std::filesystem::exists(temp_.File("started")), c.start_file_runs);
  // Both rows end with the same message, and only the waits tell them apart: a gateway that cannot
  // be reached is retried after each of 60 waits, while an object that answers but is no gateway
  // is given up at once.
  if (c.setup == Arrangement::kNothingListens) {
    EXPECT_EQ(clock_.waits, 60);
  }
  if (c.setup == Arrangement::kNotAGateway) {
    EXPECT_EQ(clock_.waits, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(WaysOut, ConnectWayOutTest,
                         ::testing::ValuesIn(kConnectCases));

class ConnectFlowTest : public FlowTest {};

TEST_F(ConnectFlowTest, AGatewayThatNeverAnswersIsNarrowed61TimesWith60Waits) {
  // A listener that accepts and drops every connection counts the narrows.
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(
      bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 64), 0);
  socklen_t length = sizeof address;
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  SaveLastIor(
      "corbaloc:iiop:127.0.0.1:" + std::to_string(ntohs(address.sin_port)) +
      "/LmCorbaServiceGateway");
  std::atomic<int> accepted{0};
  std::atomic<bool> done{false};
  std::thread dropper([&] {
    while (!done) {
      pollfd ready{listener, POLLIN, 0};
      // The 50 ms limit lets the loop look at done again. A plain accept would block once connect
      // has finished, and the join would hang.
      if (poll(&ready, 1, 50) <= 0) continue;
      int connection = accept(listener, nullptr, nullptr);
      if (connection >= 0) {
        ++accepted;
        close(connection);
      }
    }
  });

  EXPECT_EQ(ConnectSilently(), ORVA_ERROR);
  done = true;
  // Joined before the listener is closed, so the thread never polls a closed descriptor.
  dropper.join();
  close(listener);
  EXPECT_EQ(messages(),
            std::vector<std::string>{"ServiceGateway is not found!"});
  EXPECT_EQ(clock_.waits, 60);
  EXPECT_EQ(clock_.total, std::chrono::milliseconds(60000));
  // One narrow at the start and one after each of the 60 waits make 61. It is a lower bound, so a
  // narrow that opens more than one connection does not fail the test.
  EXPECT_GE(accepted.load(), 61) << "every narrow tried to reach the gateway";
}

// Keeps a port of 127.0.0.1 bound, not listening, for its lifetime, so that
// no connection of another process gets it as its local end; a server that
// binds it with SO_REUSEADDR, as omniORB does, can still listen on it.
class PortHold {
 public:
  explicit PortHold(int port) {
    // SOCK_CLOEXEC keeps the descriptor out of programs started by connect, which would otherwise
    // hold the port past this object's life.
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    // Has to be set before bind. Linux lets two sockets share the address when both have the
    // option and neither is listening yet.
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    held_ =
        bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~PortHold() { close(fd_); }
  bool held() const { return held_; }

 private:
  int fd_ = -1;
  bool held_ = false;
};

TEST_F(ConnectFlowTest, AGatewayComingUpThreeSecondsAfterTheStartIsWaitedFor) {
  // Without real sleeps the retries would be used up long before the three seconds are over.
  clock_.real = true;
  // The reference is fixed before the gateway listens: under load, some
  // connection could take its port as its local end in those seconds.
  PortHold hold(gateway_.port());
  ASSERT_TRUE(hold.held());
  gateway_.WriteStartScript(site_, 3000);
  auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(ConnectSilently(), ORVA_SUCCESS)
      << ::testing::PrintToString(messages());
  auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(messages().empty());
  // At about 1000 ms a wait, a gateway that comes up after 3000 ms needs around three; the range 2
  // to 6 leaves room for a slow or uneven start.
  EXPECT_GE(clock_.waits, 2);
  EXPECT_LE(clock_.waits, 6);
  EXPECT_GE(elapsed, std::chrono::milliseconds(2500));
  EXPECT_EQ(ORVA_SQLDisconnect(0, 3), ORVA_SUCCESS);
}

TEST_F(ConnectFlowTest,
       TheStartFileRunsFromAFolderWithBlanksAndShellCharacters) {
  // If a shell ever expanded this name, the embedded command would create PWNED in whichever
  // folder was current; the two likely places are checked below.
  const std::string folder = temp_.File("gate way;$(touch PWNED) 'x\"&");
  std::filesystem::create_directories(folder);
  SetDestinationPath(folder);
  gateway_.WriteStartScript(folder);
  clock_.real = true;  // the gateway needs a moment to come up
  ASSERT_EQ(ConnectSilently(), ORVA_SUCCESS)
      << ::testing::PrintToString(messages());
  EXPECT_TRUE(gateway_.IsRunning()) << "started by connect, not waited for";
  EXPECT_FALSE(std::filesystem::exists(temp_.File("PWNED")));
  EXPECT_FALSE(std::filesystem::exists(folder + "/PWNED"));
  // waitpid gives 0 while a child still runs and a process id when one waits to be reaped; only -1
  // with ECHILD shows that connect left none behind. errno is cleared so that the value read comes
  // from this call.
  errno = 0;
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1) << "no child left to reap";
  EXPECT_EQ(errno, ECHILD);
  EXPECT_EQ(ORVA_SQLDisconnect(0, 3), ORVA_SUCCESS);
  EXPECT_TRUE(gateway_.WaitForExit(10000));
}

TEST_F(ConnectFlowTest, ASecondConnectWithAnUnreachableGatewayFindsNone) {
  StartAndConnect();
  TestGateway elsewhere("Nowhere");  // never started
  SaveLastIor(elsewhere.reference());
  EXPECT_EQ(ConnectSilently(), ORVA_ERROR);
  EXPECT_EQ(messages(),
            std::vector<std::string>{"ServiceGateway is not found!"});
  EXPECT_TRUE(CORBA::is_nil(session().gateway.in()));
}

}  // namespace
}  // namespace lm::test
