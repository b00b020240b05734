// The server list: the machine-wide setting and odbc.cfg in real temporary
// folders, read into server_list(), and the gateway references of entries.
#include "login/server_list.h"

#include <stdexcept>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tests/support/test_env.h"

namespace lm {

// Lets gtest compare whole vectors of entries; it stands in namespace lm so that
// argument-dependent lookup finds it from inside gtest. tls takes part, so an expected row that
// leaves out the fifth value demands an entry without TLS.
bool operator==(const ConnectInfo& a, const ConnectInfo& b) {
  return a.host == b.host && a.name == b.name && a.marker == b.marker &&
         a.port == b.port && a.tls == b.tls;
}

// gtest finds this by the same lookup and prints the fields of a differing entry instead of its
// raw bytes.
void PrintTo(const ConnectInfo& info, std::ostream* out) {
  *out << "{" << info.host << ", " << info.name << ", " << info.marker << ", "
       << info.port << (info.tls ? ", TLS" : "") << "}";
}

namespace {

using test::MessageRecorder;
using test::ScopedEnv;
using test::TempDir;

// A site: the machine-wide setting in a config folder of its own, naming the
// folder "site" that holds odbc.cfg.
class ServerListTest : public ::testing::Test {
 protected:
  // temp_ must be declared before dirs_, which points into it. server_list() is shared by the
  // whole program, so it is emptied here and again in the destructor; otherwise entries would leak
  // from one test into the next.
  ServerListTest() : dirs_("XDG_CONFIG_DIRS", temp_.File("xdg").c_str()) {
    SetDestinationPath(temp_.File("site"));
    server_list().clear();
  }
  ~ServerListTest() override { server_list().clear(); }

  void SetMachineFile(const std::string& content) {
    temp_.Write("xdg/Norbeck/DoZod-ODBC.conf", content);
  }
  void SetDestinationPath(const std::string& path) {
    // Writes the setting file anew, so a test can call it again to replace the folder the
    // constructor chose.
    SetMachineFile("[UserInfo]\nDestinationPath=" + path + "\n");
  }
  void WriteConfig(const std::string& text) {
    temp_.Write("site/odbc.cfg", text);
  }

  // The entries that load_server_list appends, from an empty list.
  std::vector<ConnectInfo> Load(const std::string& text) {
    WriteConfig(text);
    // load_server_list appends, so without this clearing the result would also hold the entries of
    // the case before.
    server_list().clear();
    load_server_list();
    return Entries();
  }
  std::vector<ConnectInfo> Entries() const {
    std::vector<ConnectInfo> entries;
    // Goes through at() for each index, so the entries compared are those a caller of the list
    // would get, in file order.
    for (size_t i = 0; i < server_list().size(); ++i) {
      entries.push_back(server_list().at(i));
    }
    return entries;
  }

  TempDir temp_;
  ScopedEnv dirs_;
  // Takes the message boxes while the fixture lives, so a test can require that loading showed
  // none.
  MessageRecorder messages_;
};

// Server 2 has no MARKER line on purpose: it takes over Gateway from server 1, because the reader
// does not reset its fields between servers.
const char kExample[] =
    "# gateway servers of this site\n"
    "iiopServerCount=2\n"
    "IIOP_SERVER_1_HOST=alpha\n"
    "IIOP_SERVER_1_NAME=Production\n"
    "IIOP_SERVER_1_MARKER=Gateway\n"
    "IIOP_SERVER_1_PORT=1572\n"
    "IIOP_SERVER_2_HOST=beta\n"
    "IIOP_SERVER_2_NAME=Test\n"
    "IIOP_SERVER_2_PORT=1573\n";

TEST_F(ServerListTest, TheExampleFileGivesTwoEntriesAndTheirReferences) {
  std::vector<ConnectInfo> entries = Load(kExample);
  ASSERT_EQ(entries, (std::vector<ConnectInfo>{
                         {"alpha", "Production", "Gateway", "1572"},
                         {"beta", "Test", "Gateway", "1573"},
                     }));
  EXPECT_EQ(format_gateway_reference(entries[0]),
            "corbaloc:iiop:alpha:1572/Gateway");
  EXPECT_EQ(format_gateway_reference(entries[1]),
            "corbaloc:iiop:beta:1573/Gateway");
  EXPECT_TRUE(messages_.messages().empty());
}

struct FileCase {
  const char* name;
  std::string text;
  std::vector<ConnectInfo> expected;
};

// Sized for the reader's limit of 79 characters a line: IIOP_SERVER_1_HOST= has 19 characters, and
// 19 + 60 is 79. With IIOP_SERVER_1_PORT=99, another 21, the joined line has 100 and splits just
// before the PORT part. It must stay above kFileCases, whose texts are built from it in order of
// definition.
const std::string k60x(60, 'x');

// The rows follow from a few rules. The reader keeps one set of fields and a current server
// number; a PORT line appends the fields as an entry and moves to the next number. In the first
// row server 2 gives only HOST and PORT, so it becomes h2, n1, m1, 2. The count is checked after a
// server line has been handled: with no count, a HOST line ends the reading with nothing, while a
// PORT line has already appended its entry.
const FileCase kFileCases[] = {
    {"a count of 3 reads three servers and never the fourth",
     "iiopServerCount=3\n"
     "IIOP_SERVER_1_HOST=h1\nIIOP_SERVER_1_NAME=n1\n"
     "IIOP_SERVER_1_MARKER=m1\nIIOP_SERVER_1_PORT=1\n"
     "IIOP_SERVER_2_HOST=h2\nIIOP_SERVER_2_PORT=2\n"
     "IIOP_SERVER_3_NAME=n3\nIIOP_SERVER_3_PORT=3\n"
     "IIOP_SERVER_4_HOST=h4\nIIOP_SERVER_4_PORT=4\n",
     {{"h1", "n1", "m1", "1"},
      {"h2", "n1", "m1", "2"},
      {"h2", "n3", "m1", "3"}}},
    {"without a count line the first server line ends the reading",
     "IIOP_SERVER_1_HOST=alpha\nIIOP_SERVER_1_PORT=1572\n",
     {}},
    {"without a count line a first PORT line gives one entry",
     "IIOP_SERVER_1_PORT=1572\nIIOP_SERVER_2_PORT=1573\n",
     {{"", "", "", "1572"}}},
    {"a count line after the first server line comes too late",
     "IIOP_SERVER_1_HOST=alpha\niiopServerCount=2\nIIOP_SERVER_1_PORT=1\n",
     {}},
    {"a value holding # makes the line a comment, so the server never ends",
     "iiopServerCount=1\nIIOP_SERVER_1_HOST=alpha\n"
     "IIOP_SERVER_1_PORT=15#72\n",
     {}},
    {"NAME=LOCALHOST sets the host: HOST is looked for first, anywhere",
     "iiopServerCount=1\nIIOP_SERVER_1_NAME=LOCALHOST\nIIOP_SERVER_1_PORT=1\n",
     {{"LOCALHOST", "", "", "1"}}},
    {"a line of server 12 matches while server 1 is read",
     "iiopServerCount=1\nIIOP_SERVER_12_HOST=twelve\n"
     "IIOP_SERVER_1_PORT=1\n",
     {{"twelve", "", "", "1"}}},
    {"the leading blank stays, the trailing one goes; a=b gives a",
     "iiopServerCount=1\nIIOP_SERVER_1_HOST= alpha \n"
     "IIOP_SERVER_1_NAME=a=b\nIIOP_SERVER_1_PORT=1\n",
     {{" alpha", "a", "", "1"}}},
    {"runs of = separate like one, a leading = separates nothing",
     "=iiopServerCount==1\nIIOP_SERVER_1_HOST===alpha==\nIIOP_SERVER_1_PORT="
     "1\n",
     {{"alpha", "", "", "1"}}},
    {"a line of 100 characters is read as 79 and 21",
     "iiopServerCount=1\nIIOP_SERVER_1_HOST=" + k60x +
         "IIOP_SERVER_1_PORT=99\n",
     {{k60x, "", "", "99"}}},
    {"a line of exactly 79 characters keeps its whole value",
     "iiopServerCount=1\nIIOP_SERVER_1_HOST=" + k60x + "\n" +
         "IIOP_SERVER_1_PORT=1\n",
     {{k60x, "", "", "1"}}},
    {"carriage returns leave neither the values nor the count",
     "iiopServerCount=1\r\nIIOP_SERVER_1_HOST=alpha\t\r\n"
     "IIOP_SERVER_1_PORT=1572\r\n",
     {{"alpha", "", "", "1572"}}},
    {"a later count line overrides an earlier one",
     "iiopServerCount=1\niiopServerCount= +2\n"
     "IIOP_SERVER_1_PORT=1\nIIOP_SERVER_2_PORT=2\nIIOP_SERVER_3_PORT=3\n",
     {{"", "", "", "1"}, {"", "", "", "2"}}},
    {"a count without a number or without a value changes nothing",
     "iiopServerCount=2\niiopServerCount=two\niiopServerCount\n"
     "IIOP_SERVER_1_PORT=1\nIIOP_SERVER_2_PORT=2\n",
     {{"", "", "", "1"}, {"", "", "", "2"}}},
    {"a negative count ends the reading at the first server line",
     "iiopServerCount=-1\nIIOP_SERVER_1_PORT=1\nIIOP_SERVER_2_PORT=2\n",
     {{"", "", "", "1"}}},
    {"a server line without a value empties its field",
     "iiopServerCount=2\nIIOP_SERVER_1_MARKER=Gateway\nIIOP_SERVER_1_PORT=1\n"
     "IIOP_SERVER_2_MARKER=\nIIOP_SERVER_2_PORT\n",
     {{"", "", "Gateway", "1"}, {"", "", "", ""}}},
    {"a server line without a key word changes nothing",
     "iiopServerCount=1\nIIOP_SERVER_1_HOST=alpha\nIIOP_SERVER_1_OTHER=x\n"
     "IIOP_SERVER_1_host=y\nIIOP_SERVER_1_PORT=1\n",
     {{"alpha", "", "", "1"}}},
    {"lines of later servers are passed over and never returned to",
     "iiopServerCount=2\nIIOP_SERVER_2_HOST=early\nIIOP_SERVER_1_PORT=1\n"
     "IIOP_SERVER_2_PORT=2\n",
     {{"", "", "", "1"}, {"", "", "", "2"}}},
    {"key words are case-sensitive and numbers have no leading zeros",
     "IIOPSERVERCOUNT=5\niiopServerCount=1\nIIOP_SERVER_01_HOST=zero\n"
     "iiop_server_1_HOST=lower\nIIOP_SERVER_1_PORT=1\n",
     {{"", "", "", "1"}}},
    {"an empty file gives nothing", "", {}},
    {"a last line without newline is read",
     "iiopServerCount=1\nIIOP_SERVER_1_PORT=1572",
     {{"", "", "", "1572"}}},
};

// Odd lines are not failures: a row may give fewer entries or none, but a message box must never
// appear. SCOPED_TRACE puts the row's name into a failure, as the loop itself would not tell which
// row broke.
TEST_F(ServerListTest, ReadsTheFileLineByLineByItsRules) {
  for (const FileCase& c : kFileCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Load(c.text), c.expected);
    EXPECT_TRUE(messages_.messages().empty());
  }
}

TEST_F(ServerListTest, ConnectReadsTheSameEntriesIntoAListOfItsOwnQuietly) {
  for (const FileCase& c : kFileCases) {
    SCOPED_TRACE(c.name);
    const std::vector<ConnectInfo> loaded = Load(c.text);
    server_list().append({"h", "n", "m", "p"});
    const ServerList read = read_site_servers(temp_.File("site"));
    std::vector<ConnectInfo> entries;
    for (size_t i = 0; i < read.size(); ++i) entries.push_back(read.at(i));
    EXPECT_EQ(entries, loaded);
    EXPECT_EQ(server_list().size(), loaded.size() + 1) << "left alone";
  }
  EXPECT_EQ(read_site_servers(temp_.File("none")).size(), 0u);
  EXPECT_EQ(read_site_servers(temp_.path()).size(), 0u) << "no odbc.cfg";
  EXPECT_TRUE(messages_.messages().empty());
}

// Empty fields leave their separators standing: an empty port gives alpha: followed by /Gateway,
// and an entry with nothing set still gives the scheme, the colon and the slash. The formatter
// does not reject such entries.
TEST_F(ServerListTest, AnEntryWhosePortLineHasNoValueStillGivesAReference) {
  std::vector<ConnectInfo> entries = Load(
      "iiopServerCount=1\nIIOP_SERVER_1_HOST=alpha\n"
      "IIOP_SERVER_1_MARKER=Gateway\nIIOP_SERVER_1_PORT=\n");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(format_gateway_reference(entries[0]),
            "corbaloc:iiop:alpha:/Gateway");
  EXPECT_EQ(format_gateway_reference(ConnectInfo{}), "corbaloc:iiop::/");
}

// A second load has to start at server 1 again. A server number kept from the first load would
// match none of the early lines, and the lists would differ.
TEST_F(ServerListTest, LoadingAgainAfterClearingGivesTheSameList) {
  std::vector<ConnectInfo> first = Load(kExample);
  server_list().clear();
  load_server_list();
  EXPECT_EQ(Entries(), first);
}

TEST_F(ServerListTest, LoadingAppendsToWhatTheListHolds) {
  WriteConfig(kExample);
  // This entry stands in for an earlier load. It must keep index 0, so the two from the file take
  // 1 and 2, and index 2 is Test.
  server_list().append({"h", "n", "m", "p"});
  load_server_list();
  ASSERT_EQ(server_list().size(), 3u);
  EXPECT_EQ(server_list().at(0), (ConnectInfo{"h", "n", "m", "p"}));
  EXPECT_EQ(server_list().at(2).name, "Test");
}

TEST_F(ServerListTest, OneSlashIsAddedWhateverTheFolderEndsWith) {
  WriteConfig(kExample);
  // The folder now ends in a slash, so the path to odbc.cfg holds two in a row. The file system
  // treats them as one, and the file still opens.
  SetDestinationPath(temp_.File("site/"));
  load_server_list();
  EXPECT_EQ(server_list().size(), 2u);
  EXPECT_TRUE(messages_.messages().empty());
}

// The TLS key of an entry: a line "IIOP_SERVER_n_TLS=yes" before the
// entry's PORT line. It is looked for after the four other key words, so
// every line that holds one of them reads as it did before, and it must be
// the line's whole key (blanks around it aside), so that no other line that
// merely holds "TLS" changes the entry.
const FileCase kTlsCases[] = {
    {"TLS=yes marks the entry",
     "iiopServerCount=1\nIIOP_SERVER_1_HOST=alpha\nIIOP_SERVER_1_TLS=yes\n"
     "IIOP_SERVER_1_PORT=1572\n",
     {{"alpha", "", "", "1572", true}}},
    {"yes, true, on and 1 say yes without regard to case, and the trailing "
     "white space goes",
     "iiopServerCount=4\nIIOP_SERVER_1_TLS=YES \r\nIIOP_SERVER_1_PORT=1\n"
     "IIOP_SERVER_2_TLS=True\nIIOP_SERVER_2_PORT=2\n"
     "IIOP_SERVER_3_TLS=on\nIIOP_SERVER_3_PORT=3\n"
     "IIOP_SERVER_4_TLS=1\nIIOP_SERVER_4_PORT=4\n",
     {{"", "", "", "1", true},
      {"", "", "", "2", true},
      {"", "", "", "3", true},
      {"", "", "", "4", true}}},
    {"no, an empty value and any other text say no",
     "iiopServerCount=3\nIIOP_SERVER_1_TLS=no\nIIOP_SERVER_1_PORT=1\n"
     "IIOP_SERVER_2_TLS=\nIIOP_SERVER_2_PORT=2\n"
     "IIOP_SERVER_3_TLS=yes please\nIIOP_SERVER_3_PORT=3\n",
     {{"", "", "", "1"}, {"", "", "", "2"}, {"", "", "", "3"}}},
    {"like every field, TLS carries over to the next server until a line "
     "changes it",
     "iiopServerCount=3\nIIOP_SERVER_1_TLS=yes\nIIOP_SERVER_1_PORT=1\n"
     "IIOP_SERVER_2_PORT=2\nIIOP_SERVER_3_TLS=no\nIIOP_SERVER_3_PORT=3\n",
     {{"", "", "", "1", true}, {"", "", "", "2", true}, {"", "", "", "3"}}},
    {"a TLS line after the PORT line belongs to no entry",
     "iiopServerCount=1\nIIOP_SERVER_1_PORT=1\nIIOP_SERVER_1_TLS=yes\n",
     {{"", "", "", "1"}}},
    {"the four key words come first: a HOST, NAME, MARKER or PORT line that "
     "holds TLS sets its own field",
     "iiopServerCount=1\nIIOP_SERVER_1_HOST=TLS\nIIOP_SERVER_1_NAME=TLS\n"
     "IIOP_SERVER_1_MARKER=TLS\nIIOP_SERVER_1_PORT=TLS\n",
     {{"TLS", "TLS", "TLS", "TLS"}}},
    {"the key word is case-sensitive",
     "iiopServerCount=1\nIIOP_SERVER_1_tls=yes\nIIOP_SERVER_1_PORT=1\n",
     {{"", "", "", "1"}}},
    {"a line holding # stays a comment",
     "iiopServerCount=1\nIIOP_SERVER_1_TLS=yes # TLS\nIIOP_SERVER_1_PORT=1\n"
     "# IIOP_SERVER_1_TLS=yes\n",
     {{"", "", "", "1"}}},
    {"a key that holds TLS but is not the TLS key sets nothing",
     "iiopServerCount=4\nIIOP_SERVER_1_XTLS=on\nIIOP_SERVER_1_PORT=1\n"
     "IIOP_SERVER_2_TLSX=on\nIIOP_SERVER_2_PORT=2\n"
     "IIOP_SERVER_3_TLS_OLD=yes\nIIOP_SERVER_3_PORT=3\n"
     "IIOP_SERVER_4_OTHER=TLS=yes\nIIOP_SERVER_4_PORT=4\n",
     {{"", "", "", "1"},
      {"", "", "", "2"},
      {"", "", "", "3"},
      {"", "", "", "4"}}},
    {"a value that holds TLS leaves the entry's TLS as it was",
     "iiopServerCount=1\nIIOP_SERVER_1_TLS=yes\nIIOP_SERVER_1_NOTE=NOTLS\n"
     "IIOP_SERVER_1_PORT=1\n",
     {{"", "", "", "1", true}}},
    {"the TLS line of server 12 is not the TLS key of server 1",
     "iiopServerCount=1\nIIOP_SERVER_12_TLS=yes\nIIOP_SERVER_1_PORT=1\n",
     {{"", "", "", "1"}}},
    {"blanks around the key and runs of = before it still make the TLS key; "
     "the value keeps its leading blank, so \" yes\" says no",
     "iiopServerCount=3\n\t IIOP_SERVER_1_TLS \t=yes\nIIOP_SERVER_1_PORT=1\n"
     "==IIOP_SERVER_2_TLS==on\nIIOP_SERVER_2_PORT=2\n"
     "IIOP_SERVER_3_TLS = yes\nIIOP_SERVER_3_PORT=3\n",
     {{"", "", "", "1", true}, {"", "", "", "2", true}, {"", "", "", "3"}}},
};

// The rows fix how TLS fits the older rules. It carries over like the other fields: with yes at
// server 1 and no at server 3, server 2 has no TLS line and is still marked. The whole value must
// be a yes word, so "yes please" says no. A HOST line with the value TLS sets the host, because
// HOST is looked for first.
TEST_F(ServerListTest, ATlsLineMarksItsEntryAndNothingElseChanges) {
  for (const FileCase& c : kTlsCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Load(c.text), c.expected);
    EXPECT_TRUE(messages_.messages().empty());
  }
}

// The flag changes only the scheme, iiop to ssliop; host, port and marker keep their places. The
// name, Production, does not appear in the reference. No fixture is needed, since the formatter is
// given its entry directly.
TEST(ServerList, AnEntryWhoseGatewaySpeaksTlsGivesAnSsliopReference) {
  EXPECT_EQ(format_gateway_reference(
                {"alpha", "Production", "Gateway", "1572", true}),
            "corbaloc:ssliop:alpha:1572/Gateway");
  EXPECT_EQ(format_gateway_reference(
                {"alpha", "Production", "Gateway", "1572", false}),
            "corbaloc:iiop:alpha:1572/Gateway");
}

// Uses a list of its own, not the shared one. The first valid index appears only with append:
// at(0) throws on the empty list and works afterwards, while at(1) equals the size and throws.
TEST(ServerList, AnIndexOutsideTheListIsAnInvalidArgument) {
  ServerList list;
  EXPECT_THROW(list.at(0), std::invalid_argument);
  list.append({"h", "n", "m", "p"});
  ConnectInfo copy = list.at(0);
  // Changing the entry taken out must leave the one in the list as it was.
  copy.host = "changed";
  EXPECT_EQ(list.at(0).host, "h");
  EXPECT_THROW(list.at(1), std::invalid_argument);
  // The largest size_t guards the bounds check against overflow: a test written as index + 1 >
  // size would wrap to 0 and let it through.
  EXPECT_THROW(list.at(static_cast<size_t>(-1)), std::invalid_argument);
}

// ---------------------------------------------------------------------------
// Failures: one message each, nothing appended

struct FailureCase {
  const char* name;
  // Points into text owned elsewhere, so that text must outlive the table.
  const char* machine_file;  // nullptr: none at all
  // Takes precedence over machine_file: the test then writes a valid setting itself, so the null
  // pointer in that row does not mean a missing setting.
  bool config_as_folder;     // odbc.cfg is a folder
  const char* message;
};

// The setting itself is valid here; only the folder it names does not exist, so the failure comes
// from opening odbc.cfg.
const char kNoConfig[] = "[UserInfo]\nDestinationPath=/nonexistent/site\n";
// A path this long is reported like a missing entry, not cut short. The string has to be defined
// before kFailures, which stores its c_str().
const std::string k200 =
    "[UserInfo]\nDestinationPath=" + std::string(200, 'p') + "\n";

// The rows go through the stages of loading: the [UserInfo] group, its DestinationPath, then
// odbc.cfg. A missing file and a missing group share one message, as do a missing, an empty and an
// overlong DestinationPath.
const FailureCase kFailures[] = {
    {"no machine-wide file", nullptr, false,
     "Registry entry UserInfo not found!"},
    {"no [UserInfo] group", "[Other]\nDestinationPath=/x\n", false,
     "Registry entry UserInfo not found!"},
    {"no DestinationPath", "[UserInfo]\nOther=/x\n", false,
     "Registry entry DestinationPath not found!"},
    {"an empty DestinationPath", "[UserInfo]\nDestinationPath=\n", false,
     "Registry entry DestinationPath not found!"},
    {"a DestinationPath of 200 characters", k200.c_str(), false,
     "Registry entry DestinationPath not found!"},
    {"no odbc.cfg", kNoConfig, false,
     "Couldn't open site_specific.properties file!"},
    {"odbc.cfg is a folder", nullptr, true,
     "Couldn't open site_specific.properties file!"},
};

// Does without the fixture because ServerListTest writes a setting in its constructor, which would
// spoil the row that needs none. Each row gets a fresh folder and recorder, so no file or message
// carries over.
TEST(ServerListFailures, EachShowsItsOneMessageAndAppendsNothing) {
  for (const FailureCase& c : kFailures) {
    SCOPED_TRACE(c.name);
    TempDir temp;
    ScopedEnv dirs("XDG_CONFIG_DIRS", temp.File("xdg").c_str());
    if (c.config_as_folder) {
      // Writing a file below site/odbc.cfg makes odbc.cfg itself a folder. On Linux, opening a
      // folder for reading can succeed and only the read fails, so the loader must report this
      // case too and not take it for an empty file.
      temp.Write("site/odbc.cfg/odbc.cfg", kExample);
      temp.Write("xdg/Norbeck/DoZod-ODBC.conf",
                 "[UserInfo]\nDestinationPath=" + temp.File("site") + "\n");
    } else if (c.machine_file != nullptr) {
      temp.Write("xdg/Norbeck/DoZod-ODBC.conf", c.machine_file);
    }
    MessageRecorder messages;
    server_list().clear();
    // One entry is there beforehand, so a size of 1 afterwards shows that the failed load neither
    // appended nor emptied the list.
    server_list().append({"h", "n", "m", "p"});
    load_server_list();
    // Compares the whole list of messages, so a second box after the first fails the row as well.
    EXPECT_EQ(messages.messages(), std::vector<std::string>{c.message});
    EXPECT_EQ(server_list().size(), 1u);
    // The shared list outlives this test, and no fixture clears it here.
    server_list().clear();
  }
}

}  // namespace
}  // namespace lm
