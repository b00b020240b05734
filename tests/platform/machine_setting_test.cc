// The machine-wide DestinationPath: where it is looked for along
// $XDG_CONFIG_DIRS, when its key or value counts as missing, and that
// reading it writes nothing.
#include "platform/machine_setting.h"

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tests/support/test_env.h"

namespace lm {
namespace {

using test::ReadFile;
using test::ScopedEnv;
using test::TempDir;

// Path of the settings file below each folder of XDG_CONFIG_DIRS. The cases write to "<folder>/"
// plus this path, so a folder such as "a" plays the part of one configuration folder.
constexpr const char* kFile = "Norbeck/DoZod-ODBC.conf";

struct File {
  const char* folder;  // below the temporary folder
  std::string content;
};

struct Case {
  const char* name;
  std::vector<File> files;
  const char* dirs;  // XDG_CONFIG_DIRS; "$T" stands for the temporary folder
  DestinationPathSetting::Status status;
  // Compared on failures too, where it is "": a failed read must hand back no leftover or
  // shortened value.
  std::string value;
};

// Puts temp in place of every "$T": with temp /tmp/x, "$T/a:$T/b" becomes "/tmp/x/a:/tmp/x/b". The
// search starts again at the front after each replacement, so temp must not hold "$T" itself or
// the loop would not end.
std::string Expand(std::string text, const std::string& temp) {
  for (size_t at; (at = text.find("$T")) != std::string::npos;) {
    text.replace(at, 2, temp);
  }
  return text;
}

// The longest value that fits; kFailures adds one "q" to reach 200. It has to stand above both
// tables, which copy it, because objects of one source file are initialised in the order of their
// definitions.
const std::string k199(199, 'p');

// The lookup settles on the first folder that holds the file, even when that file lacks the group:
// in the third case "a" has no [UserInfo], so the answer is kKeyMissing although "b" has a value.
// "::relative:$T/b" gives two empty entries, "relative" and "$T/b", and the last alone counts.
const Case kCases[] = {
    {"the value of the only folder",
     {{"a", "[UserInfo]\nDestinationPath=/opt/gw\n"}},
     "$T/a",
     DestinationPathSetting::kFound,
     "/opt/gw"},
    {"the first folder that holds the file",
     {{"b", "[UserInfo]\nDestinationPath=/from/b\n"},
      {"c", "[UserInfo]\nDestinationPath=/from/c\n"}},
     "$T/a:$T/b:$T/c",
     DestinationPathSetting::kFound,
     "/from/b"},
    {"a first file without the group hides later ones",
     {{"a", "[Other]\nDestinationPath=/from/a\n"},
      {"b", "[UserInfo]\nDestinationPath=/from/b\n"}},
     "$T/a:$T/b",
     DestinationPathSetting::kKeyMissing,
     ""},
    {"empty and relative folders are passed over",
     {{"b", "[UserInfo]\nDestinationPath=/from/b\n"}},
     "::relative:$T/b",
     DestinationPathSetting::kFound,
     "/from/b"},
    {"names match without regard to case",
     {{"a", "[userinfo]\ndestinationpath=C:\\gw\\\n"}},
     "$T/a",
     DestinationPathSetting::kFound,
     "C:\\gw\\"},
    {"blanks of the value stay",
     {{"a", "[UserInfo]\nDestinationPath= /opt/my gw \n"}},
     "$T/a",
     DestinationPathSetting::kFound,
     " /opt/my gw "},
    {"199 characters fit",
     {{"a", "[UserInfo]\nDestinationPath=" + k199 + "\n"}},
     "$T/a",
     DestinationPathSetting::kFound,
     k199},
};

// kKeyMissing stands for no usable file or no [UserInfo] group; kValueMissing means the group is
// there but its DestinationPath is absent, empty, too long or holds a NUL. The binary file
// contains a real zero byte, which spoils the whole file, while "\\0" writes a backslash and a
// zero, an escape that spoils this one value.
const Case kFailures[] = {
    {"no file in any folder",
     {},
     "$T/a:$T/b",
     DestinationPathSetting::kKeyMissing,
     ""},
    {"no [UserInfo] group",
     {{"a", "; nothing here\n[Other]\nX=1\n"}},
     "$T/a",
     DestinationPathSetting::kKeyMissing,
     ""},
    {"a binary file",
     {{"a", std::string("[UserInfo]\nDestinationPath=/x\n") + '\0'}},
     "$T/a",
     DestinationPathSetting::kKeyMissing,
     ""},
    {"no DestinationPath in the group",
     {{"a", "[UserInfo]\nOther=/opt/gw\n[Else]\nDestinationPath=/x\n"}},
     "$T/a",
     DestinationPathSetting::kValueMissing,
     ""},
    {"an empty value",
     {{"a", "[UserInfo]\nDestinationPath=\n"}},
     "$T/a",
     DestinationPathSetting::kValueMissing,
     ""},
    {"200 characters do not fit",
     {{"a", "[UserInfo]\nDestinationPath=" + k199 + "q\n"}},
     "$T/a",
     DestinationPathSetting::kValueMissing,
     ""},
    {"a NUL inside the value",
     {{"a", "[UserInfo]\nDestinationPath=/opt\\0/gw\n"}},
     "$T/a",
     DestinationPathSetting::kValueMissing,
     ""},
};

void Check(const Case& c) {
  SCOPED_TRACE(c.name);
  // A new folder for each case keeps one case's files out of the next case's lookup.
  TempDir temp;
  for (const File& file : c.files) {
    temp.Write(std::string(file.folder) + "/" + kFile, file.content);
  }
  ScopedEnv dirs("XDG_CONFIG_DIRS", Expand(c.dirs, temp.path()).c_str());
  DestinationPathSetting setting = ReadDestinationPath();
  EXPECT_EQ(setting.status, c.status);
  EXPECT_EQ(setting.value, c.value);
}

TEST(MachineSetting, IsReadFromTheFirstConfigFolderThatHoldsIt) {
  for (const Case& c : kCases) Check(c);
}

TEST(MachineSetting, ReadingWritesNothing) {
  TempDir temp;
  const std::string content = "[UserInfo]\nDestinationPath=/opt/gw\n";
  std::string path = temp.Write(std::string("a/") + kFile, content);
  ScopedEnv dirs("XDG_CONFIG_DIRS", temp.File("a").c_str());
  EXPECT_EQ(ReadDestinationPath().status, DestinationPathSetting::kFound);
  EXPECT_EQ(ReadFile(path), content);
  // Listing the whole folder also catches a lock or temporary file left beside the settings, which
  // comparing the content would miss.
  std::set<std::string> names;
  for (const auto& item : std::filesystem::directory_iterator(
           std::filesystem::path(path).parent_path())) {
    names.insert(item.path().filename());
  }
  EXPECT_EQ(names, std::set<std::string>{"DoZod-ODBC.conf"});
}

// ---------------------------------------------------------------------------
// Missing key or value

TEST(MachineSetting, CountsAsMissingWhereTheRegistryWouldNotGiveIt) {
  for (const Case& c : kFailures) Check(c);
}

TEST(MachineSetting, AFolderInPlaceOfTheFileIsAMissingKey) {
  TempDir temp;
  // The last part of the path becomes a folder too, so the name exists but cannot be read as a
  // file.
  std::filesystem::create_directories(temp.File(std::string("a/") + kFile));
  ScopedEnv dirs("XDG_CONFIG_DIRS", temp.File("a").c_str());
  EXPECT_EQ(ReadDestinationPath().status, DestinationPathSetting::kKeyMissing);
}

// ---------------------------------------------------------------------------
// The TLS settings of the same file

struct TlsCase {
  const char* name;
  std::string content;
  std::string ca_file, certificate_file, key_file;
};

// Each entry is judged by itself, and "" is expected both for an absent entry and for a refused
// one. "me.pem" and "./me.key" are relative, so they are dropped rather than resolved against some
// folder.
const TlsCase kTlsCases[] = {
    {"all three entries",
     "[UserInfo]\nDestinationPath=/opt/gw\n[TLS]\nCAFile=/etc/ca.pem\n"
     "CertificateFile=/etc/me.pem\nKeyFile=/etc/me.key\n",
     "/etc/ca.pem", "/etc/me.pem", "/etc/me.key"},
    {"the group and entry names without regard to case",
     "[tls]\ncafile=/etc/ca.pem\n", "/etc/ca.pem", "", ""},
    {"no [TLS] group", "[UserInfo]\nDestinationPath=/opt/gw\n", "", "", ""},
    {"empty and relative paths read as empty",
     "[TLS]\nCAFile=\nCertificateFile=me.pem\nKeyFile=./me.key\n", "", "", ""},
    {"a NUL inside a path", "[TLS]\nCAFile=/etc\\0/ca.pem\n", "", "", ""},
    {"entries of another group do not count",
     "[UserInfo]\nCAFile=/etc/ca.pem\n", "", "", ""},
};

TEST(TlsSetting, IsReadFromTheTlsGroupOfTheSameFile) {
  for (const TlsCase& c : kTlsCases) {
    SCOPED_TRACE(c.name);
    TempDir temp;
    temp.Write(std::string("a/") + kFile, c.content);
    ScopedEnv dirs("XDG_CONFIG_DIRS", temp.File("a").c_str());
    const TlsSetting setting = ReadTlsSetting();
    EXPECT_EQ(setting.ca_file, c.ca_file);
    EXPECT_EQ(setting.certificate_file, c.certificate_file);
    EXPECT_EQ(setting.key_file, c.key_file);
  }
}

TEST(TlsSetting, RequiredSaysWhetherOnlyTlsReferencesAreAllowed) {
  const std::pair<const char*, bool> cases[] = {
      {"[TLS]\nRequired=yes\n", true},
      {"[tls]\nrequired=ON\n", true},
      {"[TLS]\nRequired = true\n", true},
      {"[TLS]\nRequired=1\n", true},
      {"[TLS]\nRequired=no\n", false},
      {"[TLS]\nRequired=\n", false},
      {"[TLS]\nRequired=yes please\n", false},
      {"[TLS]\nCAFile=/etc/ca.pem\n", false},
      {"[UserInfo]\nRequired=yes\n", false},
  };
  for (const auto& [content, required] : cases) {
    SCOPED_TRACE(content);
    TempDir temp;
    temp.Write(std::string("a/") + kFile, content);
    ScopedEnv dirs("XDG_CONFIG_DIRS", temp.File("a").c_str());
    EXPECT_EQ(ReadTlsSetting().required, required);
  }
}

TEST(TlsSetting, WithoutTheFileEveryEntryIsEmpty) {
  TempDir temp;
  ScopedEnv dirs("XDG_CONFIG_DIRS", temp.File("none").c_str());
  const TlsSetting setting = ReadTlsSetting();
  EXPECT_EQ(setting.ca_file, "");
  EXPECT_EQ(setting.certificate_file, "");
  EXPECT_EQ(setting.key_file, "");
  EXPECT_FALSE(setting.required);
}

}  // namespace
}  // namespace lm
