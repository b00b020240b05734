// e2e_client MODULE: a driver in miniature for the end-to-end tests. Loads
// MODULE and its seven functions with login_dialog_loader.h, and then makes
// one call per command line read from standard input, answering each
// with one line on standard output. Ends at end of input (without a
// disconnect of its own, as a host process that simply ends).
//
// Lines both ways are fields separated by tabs (client_protocol.h).
//
//   connect USER PASSWORD GROUP ROLE
//       ORVA_SQLDriverConnect with prompt 0 (the saved reference)
//       -> result env_handle connection_handle port_number server_id
//          no_of_result_sets native_error_code error information
//   prepare HANDLE SQL | execute HANDLE SQL
//       -> result class_name no_of_columns display_column VEP_error_code
//          error_text no_of_tags
//   fetch HANDLE TRIP | tables TABLE COLUMN | columns TABLE COLUMN
//       -> result no_of_result_sets native_error_code error information
//   disconnect HANDLE PORT
//       -> result
//
// A line it cannot read is answered with "?" and the reason. The module's
// own messages go to standard error (no terminal, no display).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "login_dialog_loader.h"
#include "tests/e2e/client_protocol.h"

namespace {

using login_dialog::Module;

// A text field of a record, up to its first NUL and never past its end.
template <size_t N>
std::string Text(const char (&field)[N]) {
  return std::string(field, strnlen(field, N));
}

// One answer line, built field by field.
class Answer {
 public:
  Answer& operator<<(const std::string& field) {
    fields_.push_back(field);
    return *this;
  }
  Answer& operator<<(int32_t number) { return *this << std::to_string(number); }
  void Send() {
    const std::string line = lm::e2e::ProtocolLine(fields_);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  }

 private:
  std::vector<std::string> fields_;
};

// Copies text into a fixed-size field; false when it does not fit.
template <size_t N>
bool Fill(const std::string& text, char (&field)[N]) {
  if (text.size() >= N) return false;
  std::memset(field, 0, N);
  std::memcpy(field, text.data(), text.size());
  return true;
}

void Refuse(const std::string& reason) {
  Answer answer;
  answer << "?" << reason;
  answer.Send();
}

void Fetched(int32_t result, const FetchResult& record) {
  Answer answer;
  answer << result << record.no_of_result_sets << record.native_error_code
         << Text(record.error) << Text(record.information);
  answer.Send();
}

// One command; the fields as read (the name first).
void Run(const Module& module, const std::vector<std::string>& fields) {
  const std::string& name = fields[0];
  auto want = [&](size_t count) {
    if (fields.size() == count + 1) return true;
    Refuse(name + " takes " + std::to_string(count) + " fields");
    return false;
  };
  if (name == "connect") {
    if (!want(4)) return;
    // The texts stay alive for the call; connect stores copies of its own.
    std::vector<std::string> texts(fields.begin() + 1, fields.end());
    ConnectionRequest request{};
    request.user = texts[0].data();
    request.password = texts[1].data();
    request.group = texts[2].data();
    request.role = texts[3].data();
    request.gateway_ior = nullptr;
    request.prompt = 0;
    auto record = std::make_unique<ConnectionResult>();
    std::memset(record.get(), 0, sizeof *record);
    const int32_t result = module.connect(record.get(), &request);
    // A text of the request that is not the one put there is a copy that
    // connect stored; it is the caller's to free.
    char* const given[] = {texts[0].data(), texts[1].data(), texts[2].data(),
                           texts[3].data(), nullptr};
    char* const stored[] = {request.user, request.password, request.group,
                            request.role, request.gateway_ior};
    for (size_t i = 0; i < 5; ++i) {
      if (stored[i] != given[i]) std::free(stored[i]);
    }
    Answer answer;
    answer << result << record->env_handle << record->connection_handle
           << record->port_number << Text(record->server_id)
           << record->no_of_result_sets << record->native_error_code
           << Text(record->error) << Text(record->information);
    answer.Send();
  } else if (name == "prepare" || name == "execute") {
    if (!want(2)) return;
    auto request = std::make_unique<StatementRequest>();
    request->statement_handle = std::atoi(fields[1].c_str());
    if (!Fill(fields[2], request->sql_statement)) {
      return Refuse("statement too long");
    }
    auto record = std::make_unique<StatementResult>();
    std::memset(record.get(), 0, sizeof *record);
    const int32_t result = name == "prepare"
                               ? module.prepare(*request, record.get())
                               : module.execute(*request, record.get());
    Answer answer;
    answer << result << Text(record->class_name) << record->no_of_columns
           << Text(record->display_column) << record->VEP_error_code
           << Text(record->error_text) << record->no_of_tags;
    answer.Send();
  } else if (name == "fetch") {
    if (!want(2)) return;
    auto record = std::make_unique<FetchResult>();
    std::memset(record.get(), 0, sizeof *record);
    const int32_t result =
        module.fetch(std::atoi(fields[1].c_str()), std::atoi(fields[2].c_str()),
                     record.get());
    Fetched(result, *record);
  } else if (name == "tables" || name == "columns") {
    if (!want(2)) return;
    CatalogPattern pattern{};
    if (!Fill(fields[1], pattern.table_pattern) ||
        !Fill(fields[2], pattern.column_pattern)) {
      return Refuse("pattern too long");
    }
    auto record = std::make_unique<FetchResult>();
    std::memset(record.get(), 0, sizeof *record);
    const int32_t result = name == "tables"
                               ? module.tables(pattern, record.get())
                               : module.columns(pattern, record.get());
    Fetched(result, *record);
  } else if (name == "disconnect") {
    if (!want(2)) return;
    Answer answer;
    answer << module.disconnect(std::atoi(fields[1].c_str()),
                                std::atoi(fields[2].c_str()));
    answer.Send();
  } else {
    Refuse("unknown command " + name);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: e2e_client MODULE\n");
    return 2;
  }
  Module module;
  login_dialog::LoadError error;
  if (!login_dialog::Load(argv[1], &module, &error)) {
    std::fprintf(stderr, "e2e_client: %s%s%s\n", error.function.c_str(),
                 error.function.empty() ? "" : ": ", error.reason.c_str());
    return 3;
  }
  std::string line;
  while (std::getline(std::cin, line)) {
    const std::vector<std::string> fields = lm::e2e::ProtocolFields(line);
    if (fields.empty() || fields[0].empty()) {
      Refuse("empty line");
      continue;
    }
    Run(module, fields);
  }
  return 0;
}
