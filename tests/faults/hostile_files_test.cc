// Settings files that are cut short, binary or tens of megabytes large, or
// are no files at all: the site's odbc.cfg, the user's profile and the
// machine-wide setting. Each gives a defined result with its messages;
// nothing crashes or hangs, and a file that cannot be read is never
// overwritten.
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "login/orva_login_dialog.h"
#include "login/profile.h"
#include "tests/bridge/flow_fixture.h"
#include "tests/faults/fault_support.h"
#include "tests/login/login_test_support.h"

namespace lm::test {
namespace {

using Messages = std::vector<std::string>;

// The tests compare whole message lists with these texts, so wording, number and order all have to
// match what the code under test reports.
const char kNoServer[] = "No server can be found!";
const char kCannotOpen[] = "Couldn't open site_specific.properties file!";
const char kNoData[] = "NO DATA";
const char kNotFound[] = "ServiceGateway is not found!";
const char kUserInfo[] = "Registry entry UserInfo not found!";
const char kDoZodRoot[] = "Registry entry DoZodRoot not found!";

// 40 * 2^20 = 41943040 bytes; the shift is done in size_t.
constexpr size_t kHuge = size_t{40} << 20;

// size bytes of every value, NUL and line ends included, from a fixed seed.
std::string BinaryBytes(size_t size) {
  // The buffer starts at its full size, so the loop below overwrites each byte in place and NUL
  // bytes in the result count towards its length.
  std::string bytes(size, '\0');
  // A xorshift generator needs a start value other than zero, since zero would stay zero through
  // all three shifts. The fixed start gives the same bytes on each run, so a failure can be
  // repeated.
  uint32_t state = 2463534242u;
  for (char& byte : bytes) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    byte = static_cast<char>(state & 0xff);
  }
  return bytes;
}

// At least size bytes of comment lines.
std::string CommentLines(size_t size) {
  // Each line is 2 + 77 + 1 = 80 bytes, so kHuge gives exactly 524288 lines.
  const std::string line = "# " + std::string(77, '-') + "\n";
  std::string text;
  // The last line appended may pass size by up to 79 bytes; the room for one extra line avoids
  // copying tens of megabytes again.
  text.reserve(size + line.size());
  while (text.size() < size) text += line;
  return text;
}

// Gives the four lines of one numbered server, each ended by a newline. PORT has to stay last: the
// case that cuts a port finds it by searching for the last '='.
std::string ServerLines(int number, const std::string& host,
                        const std::string& name, const std::string& marker,
                        const std::string& port) {
  std::string key = "IIOP_SERVER_" + std::to_string(number);
  return key + "_HOST=" + host + "\n" + key + "_NAME=" + name + "\n" + key +
         "_MARKER=" + marker + "\n" + key + "_PORT=" + port + "\n";
}

class HostileFileTest : public FlowTest {
 protected:
  // The gateway runs before a test body starts, because GatewayLines() and the expected references
  // use its port, key and reference. All cases of one test share this gateway.
  HostileFileTest() {
    gateway_.ShutdownStays();
    gateway_.Start();
  }

  // Logs in through the dialog as alice, choosing the first server; counts
  // the servers the dialog lists.
  int32_t LogInThroughTheDialog(size_t* servers = nullptr) {
    ScriptedViews views([servers](ScriptedView& view) {
      // The count is taken before any input. If the script never runs, *servers keeps its old
      // value, so callers set it to 0 first.
      if (servers != nullptr) *servers = view.ComboItems(kDatabaseBox).size();
      view.Type(kUserIdBox, "alice");
      view.Type(kPasswordBox, "pw");
      view.Choose(kDatabaseBox, 0);
      view.Press(kLoginButton);  // ends as Cancel while Login is disabled
    });
    int32_t status = ConnectWithDialog();
    // Only a successful login leaves a connection to end; ending it here lets the next case start
    // unconnected.
    if (status == ORVA_SUCCESS) {
      EXPECT_EQ(ORVA_SQLDisconnect(0, 3), ORVA_SUCCESS);
    }
    return status;
  }

  // The lines of the one server that is this test's gateway.
  std::string GatewayLines(int number = 1, std::string port = "") const {
    return ServerLines(number, "127.0.0.1", "Local", gateway_.key(),
                       port.empty() ? std::to_string(gateway_.port()) : port);
  }
};

// --- odbc.cfg ---------------------------------------------------------------

TEST_F(HostileFileTest, ADamagedServerFileListsWhatCanBeReadAndNothingElse) {
  // A NUL byte ends the text of its line.
  static const char kNulLines[] =
      "iiopServerCount=1\nIIOP_SERVER_1_HOST=127.0.0.1\0\xff junk\n"
      "IIOP_SERVER_1_NAME=Local\0\x01\x02\n";
  // Server 1 is the real gateway, so choosing the first entry can connect. Servers 2 to 200000
  // only have to be listed.
  std::string many = "iiopServerCount=200000\n" + GatewayLines();
  for (int i = 2; i <= 200000; ++i) {
    many += ServerLines(i, "host-" + std::to_string(i),
                        "Server " + std::to_string(i), "Gw", "2809");
  }
  enum Kind { kText, kFifo, kEndlessDevice };
  struct Case {
    const char* name;
    std::string text;
    size_t servers;
    int32_t result;
    Messages messages;
    Kind kind = kText;  // what odbc.cfg is: a file holding text, or not a file
  };
  // Texts with NUL bytes are built with an explicit length, as a plain literal would end at the
  // first NUL. The cut port keeps '=' and one digit: port 40123 becomes "PORT=4", so the server is
  // still listed but the connect fails. A second server with only part of its HOST line is not
  // listed.
  const Case cases[] = {
      {"cut inside the second server",
       "iiopServerCount=2\n" + GatewayLines() + "IIOP_SERVER_2_HOST=be",
       1,
       ORVA_SUCCESS,
       {}},
      {"cut inside the count line",
       "iiopServerCou",
       0,
       ORVA_NO_DATA,
       {kNoServer, kNoData}},
      {"cut inside the first server's port",
       "iiopServerCount=1\n" +
           GatewayLines().substr(0, GatewayLines().rfind('=') + 2),
       1,
       ORVA_ERROR,
       {kNotFound}},
      {"random binary bytes",
       BinaryBytes(65536),
       0,
       ORVA_NO_DATA,
       {kNoServer, kNoData}},
      {"NUL and other bytes after the values",
       std::string(kNulLines, sizeof kNulLines - 1) +
           "IIOP_SERVER_1_MARKER=" + gateway_.key() + "\nIIOP_SERVER_1_PORT=" +
           std::to_string(gateway_.port()) + std::string("\0\xfe\n", 3),
       1,
       ORVA_SUCCESS,
       {}},
      {"40 MB on one line",
       std::string(kHuge, 'A'),
       0,
       ORVA_NO_DATA,
       {kNoServer, kNoData}},
      {"40 MB of comments before the server",
       CommentLines(kHuge) + "iiopServerCount=1\n" + GatewayLines(),
       1,
       ORVA_SUCCESS,
       {}},
      {"200000 servers", many, 200000, ORVA_SUCCESS, {}},
      {"a FIFO without a writer",
       "",
       0,
       ORVA_NO_DATA,
       {kCannotOpen, kNoServer, kNoData},
       kFifo},
      {"a link to an endless device",
       "",
       0,
       ORVA_NO_DATA,
       {kCannotOpen, kNoServer, kNoData},
       kEndlessDevice},
  };
  const std::string path = site_ + "/odbc.cfg";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Whatever the previous case left must go first: mkfifo and create_symlink fail on an existing
    // path, and writing text through a leftover link would reach the device instead of a file.
    // Removing a missing file is no error.
    std::filesystem::remove(path);
    if (c.kind == kFifo) {
      // Opening a FIFO for reading normally blocks until a writer appears, so this case would hang
      // if the reader simply opened the path.
      ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    } else if (c.kind == kEndlessDevice) {
      // /dev/zero never reports an end of file, so reading until the end would not finish.
      std::filesystem::create_symlink("/dev/zero", path);
    } else {
      WriteServerFile(c.text);
    }
    recorder_.clear();
    size_t servers = 0;
    EXPECT_EQ(LogInThroughTheDialog(&servers), c.result);
    EXPECT_EQ(servers, c.servers);
    EXPECT_EQ(messages(), c.messages);
  }
}

// --- The profile ------------------------------------------------------------

TEST_F(HostileFileTest, ADamagedProfileGivesItsResultAndAnUnreadableOneIsKept) {
  const std::string path = ProfileFilePath();
  const std::string entry = "[Login]\nLastIOR=" + gateway_.reference() + "\n";
  // The server file stays valid throughout, so any failure of a silent connect comes from the
  // profile, and the dialog has a server to offer.
  WriteServerFile(ServerFileFor(gateway_));
  struct Case {
    const char* name;
    std::string text;
    int32_t result;  // of a silent connect
    Messages messages;
    bool unreadable;  // the profile reads as no entries and is never written
  };
  // Dropping 6 characters removes the newline and the last 5 characters of the reference. Bytes
  // such as 0xFF after the entries do no harm, but a single NUL makes the whole profile
  // unreadable, and so does the 40 MB size, even though a good entry comes first in both.
  const Case cases[] = {
      {"cut inside the reference",
       entry.substr(0, entry.size() - 6),
       ORVA_ERROR,
       {kNotFound},
       false},
      {"cut inside the group name", "[Log", ORVA_NO_DATA, {kNoData}, false},
      {"a reference of 3 MB",
       "[Login]\nLastIOR=corbaloc:iiop:127.0.0.1:" +
           std::to_string(gateway_.port()) + "/" + std::string(3 << 20, 'k') +
           "\n",
       ORVA_ERROR,
       {kNotFound},
       false},
      {"an IOR of 3 MB of zeros",
       "[Login]\nLastIOR=IOR:" + std::string(3 << 20, '0') + "\n",
       ORVA_ERROR,
       {kNotFound},
       false},
      {"binary bytes without NUL after the entries",
       entry + "\xff\xfe\x80 not a line of settings\x01\n",
       ORVA_SUCCESS,
       {},
       false},
      {"a NUL byte after the entries",
       entry + std::string(1, '\0'),
       ORVA_NO_DATA,
       {kNoData},
       true},
      {"random binary bytes",
       BinaryBytes(65536),
       ORVA_NO_DATA,
       {kNoData},
       true},
      {"40 MB", entry + CommentLines(kHuge), ORVA_NO_DATA, {kNoData}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Write takes a path relative to the temporary folder, so the folder and its slash are cut
    // off: with "/tmp/t", "/tmp/t/a/b" becomes "a/b". The profile therefore has to lie inside that
    // folder.
    temp_.Write(path.substr(temp_.path().size() + 1), c.text);
    recorder_.clear();
    // The silent connect must come before the dialog, whose login stores a good LastIOR in a
    // readable profile and so would hide the damage.
    EXPECT_EQ(ConnectSilently(), c.result);
    EXPECT_EQ(messages(), c.messages);
    if (c.result == ORVA_SUCCESS) {
      EXPECT_EQ(ORVA_SQLDisconnect(0, 3), ORVA_SUCCESS);
    }

    recorder_.clear();
    EXPECT_EQ(LogInThroughTheDialog(), ORVA_SUCCESS)
        << "the dialog still logs in";
    EXPECT_TRUE(messages().empty());
    if (c.unreadable) {
      // EXPECT_TRUE on the comparison keeps a failure from printing up to 40 MB of text.
      EXPECT_TRUE(ReadFile(path) == c.text) << "the file is left as it was";
    } else {
      // In a readable profile the login has replaced a cut or useless reference with the gateway's
      // own.
      EXPECT_EQ(GetProfileString("Login", "LastIOR"), gateway_.reference());
    }
  }
}

// --- The machine-wide setting -----------------------------------------------

TEST_F(HostileFileTest, ADamagedMachineSettingGivesItsMessages) {
  struct Case {
    const char* name;
    std::string text;
    int32_t result;
    Messages messages;
  };
  // The messages show how far reading got: without the group both are reported, with the group but
  // no complete key only the second. A folder name short of its last 2 characters still counts as
  // a value, and the silent connect succeeds. In the 40 MB case the valid lines at the top don't
  // help; the result is that of a missing group.
  const Case cases[] = {
      {"cut inside the group name",
       "[UserIn",
       ORVA_NO_DATA,
       {kUserInfo, kDoZodRoot}},
      {"cut inside the key",
       "[UserInfo]\nDestinationPa",
       ORVA_NO_DATA,
       {kDoZodRoot}},
      {"cut inside the folder",
       "[UserInfo]\nDestinationPath=" + site_.substr(0, site_.size() - 2),
       ORVA_SUCCESS,
       {}},
      {"random binary bytes",
       BinaryBytes(65536),
       ORVA_NO_DATA,
       {kUserInfo, kDoZodRoot}},
      {"40 MB",
       "[UserInfo]\nDestinationPath=" + site_ + "\n" + CommentLines(kHuge),
       ORVA_NO_DATA,
       {kUserInfo, kDoZodRoot}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    temp_.Write("xdg/Norbeck/DoZod-ODBC.conf", c.text);
    recorder_.clear();
    EXPECT_EQ(ConnectSilently(), c.result);
    EXPECT_EQ(messages(), c.messages);
    if (c.result == ORVA_SUCCESS) {
      EXPECT_EQ(ORVA_SQLDisconnect(0, 3), ORVA_SUCCESS);
    }
  }
}

}  // namespace
}  // namespace lm::test
