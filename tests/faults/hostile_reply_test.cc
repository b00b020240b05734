// Replies built to hurt the reader: bytes that are no text in the host's
// character set, documents that name local files or network addresses as
// entities, DTDs or inclusions, entities that expand without bound, and
// shapes that libxml2 reads in time with the square of their size. Each
// gives a defined result, nothing of a named file reaches a record, the
// expansions fail with bounded memory, and the costly shapes fail at once.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "tests/bridge/flow_fixture.h"
#include "tests/faults/fault_support.h"

namespace lm::test {
namespace {

const char kNotWellFormed[] = "DOM Error!Unable to parse XML string!";

bool IsConnectStep(std::string_view method) {
  return method == "getKoltServer" || method == "createSession" ||
         method == "getOdbcService" || method == "SQLConnect";
}

// --- Bytes that are no text in the host's character set ---------------------

// The test processes run in the C locale, whose character set is UTF-8 here.
struct BadBytesCase {
  const char* name;
  const char* service;
  const char* method;
  const char* reply;
};

const BadBytesCase kBadBytes[] = {
    {"0xFF in the server object's id", "LmKOLTService", "getKoltServer",
     "<LmResponse><Arg name=\"lmcorba_objid\" val=\"SRV\xff\"/></LmResponse>"},
    {"a cut two-byte sequence in the session's id", "KOLTServer",
     "createSession",
     "<LmResponse><Arg name=\"lmcorba_objid\" val=\"SES\xc3\"/></LmResponse>"},
    {"an overlong form in the ODBC service's id", "KOLTSession",
     "getOdbcService",
     "<LmResponse><Arg name=\"lmcorba_objid\" "
     "val=\"ODBC\xc0\xaf\"/></LmResponse>"},
    {"a surrogate in server_id", "KOLTOdbcService", "SQLConnect",
     "<LmResponse><Arg name=\"server_id\" "
     "val=\"S\xed\xa0\x80\"/></LmResponse>"},
    {"a lone continuation byte in class_name", "KOLTOdbcService", "SQLPrepare",
     "<LmResponse><Arg name=\"class_name\" val=\"C\x80\"/></LmResponse>"},
    {"0xFE in error_text", "KOLTOdbcService", "SQLExecute",
     "<LmResponse><Arg name=\"error_text\" val=\"E\xfe\"/></LmResponse>"},
    {"a code point beyond U+10FFFF in information", "KOLTOdbcService",
     "SQLFetch",
     "<LmResponse><Arg name=\"information\" "
     "val=\"I\xf4\x90\x80\x80\"/></LmResponse>"},
    {"0xFF in a column list", "KOLTOdbcService", "SQLColumns",
     "<LmResponse><Arg name=\"information\" val=\"c\xff\"/></LmResponse>"},
    {"0xFF 0xFE in a table list", "KOLTOdbcService", "SQLTables",
     "<LmResponse><Arg name=\"information\" val=\"t\xff\xfe\"/></LmResponse>"},
};

class HostileReplyTest : public FlowTest {};

TEST_F(HostileReplyTest,
       BytesInvalidInTheHostCharacterSetAreAnUnreadableReply) {
  gateway_.ShutdownStays();
  gateway_.Start();
  for (const BadBytesCase& c : kBadBytes) {
    SCOPED_TRACE(c.name);
    gateway_.ReplyWith(c.service, c.method, c.reply);
    recorder_.clear();
    std::memset(result_.get(), StatementRecords::kUnwritten, sizeof *result_);
    StatementRecords records;
    if (IsConnectStep(c.method)) {
      EXPECT_EQ(ConnectSilently(), ORVA_ERROR);
      EXPECT_FALSE(session().open);
    } else {
      ASSERT_EQ(ConnectSilently(), ORVA_SUCCESS);
      std::memset(result_.get(), StatementRecords::kUnwritten, sizeof *result_);
      EXPECT_EQ(CallStatementExport(c.method, &records), ORVA_ERROR);
    }
    EXPECT_EQ(messages(), std::vector<std::string>{kNotWellFormed});
    EXPECT_TRUE(records.Unwritten());
    const auto* bytes = reinterpret_cast<const unsigned char*>(result_.get());
    for (size_t i = 0; i < sizeof *result_; ++i) {
      ASSERT_EQ(bytes[i], StatementRecords::kUnwritten) << "ConnectionResult";
    }

    gateway_.ReplyDefault(c.service, c.method);
    recorder_.clear();
    if (IsConnectStep(c.method)) {
      EXPECT_EQ(ConnectSilently(), ORVA_SUCCESS) << "the next connect";
    } else {
      EXPECT_EQ(CallStatementExport(c.method, &records), ORVA_SUCCESS)
          << "the next call";
    }
    EXPECT_EQ(ORVA_SQLDisconnect(0, 3), ORVA_SUCCESS);
    EXPECT_TRUE(messages().empty());
  }
}

// --- Entities, DTDs and inclusions that name files or the network -----------

// In each reply %FILE% and %DTD% name local files that hold the marker
// below, %PORT% a local port where the test listens.
struct EntityCase {
  const char* name;
  const char* reply;
  int32_t result;
  const char* information;  // what the fetch leaves there; nullptr: nothing
};

const char kMarker[] = "MARKER-OF-A-LOCAL-FILE-4711";

const EntityCase kEntities[] = {
    {"an external entity in an attribute value",
     "<!DOCTYPE LmResponse [<!ENTITY x SYSTEM \"file://%FILE%\">]>"
     "<LmResponse><Arg name=\"information\" val=\"&x;\"/></LmResponse>",
     ORVA_ERROR, nullptr},
    {"an external entity reached through an internal one",
     "<!DOCTYPE LmResponse [<!ENTITY x SYSTEM \"file://%FILE%\">"
     "<!ENTITY y \"[&x;]\">]>"
     "<LmResponse><Arg name=\"information\" val=\"&y;\"/></LmResponse>",
     ORVA_ERROR, nullptr},
    {"an external entity in element content",
     "<!DOCTYPE LmResponse [<!ENTITY x SYSTEM \"file://%FILE%\">]>"
     "<LmResponse><Arg name=\"information\" "
     "val=\"text\">&x;</Arg></LmResponse>",
     ORVA_SUCCESS, "text"},
    {"an external DTD subset with a default value is not read",
     "<!DOCTYPE LmResponse SYSTEM \"file://%DTD%\"><LmResponse>"
     "<Arg name=\"error\" val=\"e\"/><Arg name=\"information\"/></LmResponse>",
     ORVA_SUCCESS, "e"},
    {"an entity that only the unread DTD subset declares expands to nothing",
     "<!DOCTYPE LmResponse SYSTEM \"file://%DTD%\"><LmResponse>"
     "<Arg name=\"information\" val=\"[&y;]\"/></LmResponse>",
     ORVA_SUCCESS, "[]"},
    {"a parameter entity that names the DTD file",
     "<!DOCTYPE LmResponse [<!ENTITY % p SYSTEM \"file://%DTD%\"> %p;]>"
     "<LmResponse><Arg name=\"information\" val=\"[&y;]\"/></LmResponse>",
     ORVA_ERROR, nullptr},
    {"an XInclude of the file",
     "<LmResponse xmlns:xi=\"http://www.w3.org/2001/XInclude\">"
     "<Arg name=\"information\" val=\"text\">"
     "<xi:include href=\"file://%FILE%\" parse=\"text\"/></Arg></LmResponse>",
     ORVA_SUCCESS, "text"},
    {"an external entity on the network",
     "<!DOCTYPE LmResponse [<!ENTITY x SYSTEM \"http://127.0.0.1:%PORT%/x\">]>"
     "<LmResponse><Arg name=\"information\" val=\"&x;\"/></LmResponse>",
     ORVA_ERROR, nullptr},
    {"an external DTD subset on the network",
     "<!DOCTYPE LmResponse SYSTEM \"http://127.0.0.1:%PORT%/dtd\">"
     "<LmResponse><Arg name=\"information\" val=\"text\"/></LmResponse>",
     ORVA_SUCCESS, "text"},
};

std::string Replace(std::string text, const std::string& from,
                    const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// A socket listening on 127.0.0.1 that counts who tried to connect.
class Listener {
 public:
  Listener() : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(fd_, 16);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~Listener() { close(fd_); }
  int port() const { return port_; }
  bool Reached() const {
    pollfd ready{fd_, POLLIN, 0};
    return poll(&ready, 1, 0) > 0;
  }

 private:
  int fd_;
  int port_ = 0;
};

TEST_F(HostileReplyTest, NoFileOrAddressThatAReplyNamesIsEverRead) {
  const std::string file = temp_.Write("secret.txt", kMarker);
  const std::string dtd = temp_.Write(
      "secret.dtd", std::string("<!ENTITY y \"") + kMarker +
                        "\">\n<!ATTLIST Arg val CDATA \"" + kMarker + "\">\n");
  Listener listener;
  StartAndConnect();
  for (const EntityCase& c : kEntities) {
    SCOPED_TRACE(c.name);
    std::string reply =
        Replace(Replace(Replace(c.reply, "%FILE%", file), "%DTD%", dtd),
                "%PORT%", std::to_string(listener.port()));
    gateway_.ReplyWith("KOLTOdbcService", "SQLFetch", reply);
    recorder_.clear();
    StatementRecords records;
    EXPECT_EQ(CallStatementExport("SQLFetch", &records), c.result);
    if (c.information == nullptr) {
      EXPECT_TRUE(records.Unwritten());
      EXPECT_EQ(messages(), std::vector<std::string>{kNotWellFormed});
    } else {
      EXPECT_STREQ(records.fetch.information, c.information);
      EXPECT_TRUE(messages().empty());
    }
    std::string written(reinterpret_cast<const char*>(&records.fetch),
                        sizeof records.fetch);
    EXPECT_EQ(written.find(kMarker), std::string::npos);
    EXPECT_FALSE(listener.Reached());
  }
}

// --- Entities that expand without bound, in a process of limited memory ----

// Ten levels of entities, each ten references to the one below: 10^9 times
// "lol" if it were expanded. body is the document's content.
std::string BillionLaughs(const std::string& body) {
  std::string reply = "<!DOCTYPE LmResponse [<!ENTITY a0 \"lol\">";
  for (int level = 1; level <= 9; ++level) {
    reply += "<!ENTITY a" + std::to_string(level) + " \"";
    for (int i = 0; i < 10; ++i)
      reply += "&a" + std::to_string(level - 1) + ";";
    reply += "\">";
  }
  return reply + "]><LmResponse>" + body + "</LmResponse>";
}

// An entity of 100 kB referenced references times in each of args values.
std::string LargeEntityRepeated(int args, int references) {
  std::string reply = "<!DOCTYPE LmResponse [<!ENTITY q \"" +
                      std::string(100000, 'q') + "\">]><LmResponse>";
  for (int a = 0; a < args; ++a) {
    reply += "<Arg name=\"information\" val=\"";
    for (int r = 0; r < references; ++r) reply += "&q;";
    reply += "\"/>";
  }
  return reply + "</LmResponse>";
}

struct ExpansionCase {
  const char* name;
  std::string reply;
  int32_t fetch;
};

constexpr long kMemoryBoundKb = 512 * 1024;

TEST_F(HostileReplyTest, EntitiesThatExpandWithoutBoundFailWithBoundedMemory) {
  const ExpansionCase cases[] = {
      {"an ordinary reply",
       "<LmResponse><Arg name=\"information\" val=\"rows\"/></LmResponse>",
       ORVA_SUCCESS},
      {"a billion laughs in an attribute value",
       BillionLaughs("<Arg name=\"information\" val=\"&a9;\"/>"), ORVA_ERROR},
      {"a billion laughs in element content",
       BillionLaughs("<Arg name=\"information\" val=\"x\">&a9;</Arg>"),
       ORVA_ERROR},
      {"one large entity 10000 times in one value",
       LargeEntityRepeated(1, 10000), ORVA_ERROR},
      {"one large entity in 10000 values", LargeEntityRepeated(10000, 1),
       ORVA_ERROR},
      {"entities that refer to each other",
       "<!DOCTYPE LmResponse [<!ENTITY a \"&b;\"><!ENTITY b \"&a;\">]>"
       "<LmResponse><Arg name=\"information\" val=\"&a;\"/></LmResponse>",
       ORVA_ERROR},
  };
  gateway_.ShutdownStays();
  gateway_.Start();
  SaveChildLastIor(gateway_.reference());
  for (const ExpansionCase& c : cases) {
    SCOPED_TRACE(c.name);
    gateway_.ReplyWith("KOLTOdbcService", "SQLFetch", c.reply);
    ProgramEnd end = RunFaultChild({"fetch"});
    ASSERT_TRUE(end.exited && end.exit_code == 0) << end.out;
    EXPECT_NE(end.out.find("connect=0 fetch=" + std::to_string(c.fetch) + " "),
              std::string::npos)
        << end.out;
    EXPECT_EQ(end.out.find(std::string("LoginDialog: ") + kNotWellFormed) !=
                  std::string::npos,
              c.fetch == ORVA_ERROR)
        << end.out;
    size_t at = end.out.find("maxrss_kb=");
    ASSERT_NE(at, std::string::npos) << end.out;
    long peak_kb = std::stol(end.out.substr(at + 10));
    EXPECT_GT(peak_kb, 0) << end.out;
    EXPECT_LT(peak_kb, kMemoryBoundKb);
  }
}

// --- Shapes that libxml2 reads in time with the square of their size -------

// The process's processor time in seconds, every thread's.
double ProcessCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9;
}

// unit repeated up to size bytes, with %d in it numbered from 0.
std::string Repeated(const std::string& unit, size_t size) {
  std::string out;
  for (size_t i = 0; out.size() < size; ++i) {
    std::string piece = unit;
    size_t at = piece.find("%d");
    if (at != std::string::npos) piece.replace(at, 2, std::to_string(i));
    out += piece;
  }
  return out;
}

struct CostlyCase {
  const char* name;
  std::string reply;
};

// About 1 MB each. libxml2 alone takes a minute and more on the first
// three (320 kB of "<!--" cost 10 s, 640 kB 40 s), and seconds on the
// others; read in linear time they take milliseconds. The bound is far
// between the two.
constexpr double kCpuBoundSeconds = 5.0;
constexpr size_t kCostlySize = 1 << 20;

TEST_F(HostileReplyTest, ShapesThatCostTimeWithTheSquareOfTheirSizeFailAtOnce) {
  const CostlyCase cases[] = {
      {"comments that are not closed", Repeated("<!--", kCostlySize)},
      {"one comment that holds \"--\" again and again",
       "<LmResponse><!--" + Repeated(" --", kCostlySize) + "--></LmResponse>"},
      {"an entity whose value is comments that are not closed",
       "<!DOCTYPE LmResponse [<!ENTITY e \"" + Repeated("<!--", kCostlySize) +
           "\">]><LmResponse>&e;<Arg name=\"information\" val=\"x\"/>"
           "</LmResponse>"},
      {"an element with very many attributes",
       "<LmResponse" + Repeated(" a%d=\"\"", kCostlySize) + "/>"},
      {"very many namespace declarations in scope",
       "<LmResponse" + Repeated(" xmlns:a%d=\"u\"", kCostlySize / 2) + ">" +
           Repeated("<a0:Arg name=\"information\" val=\"x\"/>",
                    kCostlySize / 2) +
           "</LmResponse>"},
  };
  StartAndConnect();
  for (const CostlyCase& c : cases) {
    SCOPED_TRACE(c.name);
    gateway_.ReplyWith("KOLTOdbcService", "SQLFetch", c.reply);
    recorder_.clear();
    StatementRecords records;
    const double start = ProcessCpuSeconds();
    EXPECT_EQ(CallStatementExport("SQLFetch", &records), ORVA_ERROR);
    EXPECT_LT(ProcessCpuSeconds() - start, kCpuBoundSeconds);
    EXPECT_EQ(messages(), std::vector<std::string>{kNotWellFormed});
    EXPECT_TRUE(records.Unwritten());
  }
  // The connection goes on.
  gateway_.ReplyWith(
      "KOLTOdbcService", "SQLFetch",
      "<LmResponse><Arg name=\"information\" val=\"rows\"/></LmResponse>");
  recorder_.clear();
  StatementRecords records;
  EXPECT_EQ(CallStatementExport("SQLFetch", &records), ORVA_SUCCESS);
  EXPECT_STREQ(records.fetch.information, "rows");
  EXPECT_TRUE(messages().empty());
}

}  // namespace
}  // namespace lm::test
