// Feeds odbc.cfg: the input is the site's server list file, read by
// load_server_list() through the machine-wide DestinationPath setting, and
// every entry read becomes a gateway reference.
//
// Beyond what the sanitizers catch, every entry must obey what the reader
// makes of a line: a field is part of one line piece of at most 79
// characters, holds no "=", "#", line feed or NUL, and ends in no white
// space; each entry was completed by its own line holding "PORT"; and only
// an entry that a line holding "TLS" marked gets a corbaloc:ssliop:
// reference.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "login/server_list.h"

namespace {

std::string g_server_file;  // <temp>/site/odbc.cfg

bool IsWhiteSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' ||
         c == '\f';
}

void CheckField(const std::string& field) {
  LM_FUZZ_CHECK(field.size() <= 79);
  LM_FUZZ_CHECK(field.find_first_of(std::string_view("=#\n\0", 4)) ==
                std::string::npos);
  LM_FUZZ_CHECK(field.empty() || !IsWhiteSpace(field.back()));
}

size_t CountOccurrences(std::string_view text, std::string_view word) {
  size_t count = 0;
  for (size_t at = text.find(word); at != std::string_view::npos;
       at = text.find(word, at + word.size())) {
    ++count;
  }
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const std::string& temp = lm::fuzz::ProcessTempDir();
  std::string machine_dir = temp + "/xdg/Norbeck";
  lm::fuzz::MakeFolders(machine_dir);
  lm::fuzz::MakeFolders(temp + "/site");
  lm::fuzz::WriteWholeFile(machine_dir + "/DoZod-ODBC.conf",
                           "[UserInfo]\nDestinationPath=" + temp + "/site\n");
  lm::fuzz::SetEnv("XDG_CONFIG_DIRS", temp + "/xdg");
  lm::fuzz::SilenceMessages();
  g_server_file = temp + "/site/odbc.cfg";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = lm::fuzz::AsText(data, size);
  lm::fuzz::WriteWholeFile(g_server_file, text);

  lm::ServerList& list = lm::server_list();
  list.clear();
  lm::load_server_list();

  LM_FUZZ_CHECK(list.size() <= CountOccurrences(text, "PORT"));
  for (size_t i = 0; i < list.size(); ++i) {
    lm::ConnectInfo entry = list.at(i);
    CheckField(entry.host);
    CheckField(entry.name);
    CheckField(entry.marker);
    CheckField(entry.port);
    // Only a line holding "TLS" can mark an entry; a marked one gets the
    // ssliop form, any other the iiop form.
    LM_FUZZ_CHECK(!entry.tls || text.find("TLS") != std::string_view::npos);
    std::string reference = lm::format_gateway_reference(entry);
    LM_FUZZ_CHECK(reference == std::string(entry.tls ? "corbaloc:ssliop:"
                                                     : "corbaloc:iiop:") +
                                   entry.host + ":" + entry.port + "/" +
                                   entry.marker);
  }
  return 0;
}
