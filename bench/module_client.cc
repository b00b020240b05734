// module_client: one client of the module with no ODBC driver between, for
// fetch_bench.py. It loads LoginDialog.so with dlopen as a driver does,
// connects silently, then runs the commands it reads from standard input
// and answers each with one JSON line on standard output.
//
//   module_client MODULE USER PASSWORD
//
// First line out: {"connect_ms": T} (ORVA_SQLDriverConnect alone, the load
// of the module before it not counted) or {"error": "..."}; then, for each
// line in:
//   fetch SQL   ORVA_SQLExecute of SQL, then ORVA_SQLFetch of trip 1, 2, ...
//               until a trip brings no rows; answers {"seconds": T,
//               "rows": R, "trips": N, "resident_pages": P} (R counted
//               from no_of_result_sets, P of this process after the fetch)
//   quit        ends the program (as does the end of the input)
//
// The client never disconnects: ORVA_SQLDisconnect shuts the gateway down
// for every client, and the benchmark keeps one gateway running for many
// clients. A failed call ends the program with an {"error": ...} line and
// exit code 1. The row text itself is not read: that is the driver's work.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>

#include "login_dialog.h"
#include "login_dialog_loader.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int32_t kStatementHandle = 1;
// A bound on the trips of one result: a gateway that never ends a result
// must not keep the benchmark running for ever.
constexpr int32_t kMaxTrips = 10'000'000;

long ResidentPages() {
  long size = 0, resident = 0;
  FILE* statm = std::fopen("/proc/self/statm", "r");
  if (statm == nullptr) return -1;
  if (std::fscanf(statm, "%ld %ld", &size, &resident) != 2) resident = -1;
  std::fclose(statm);
  return resident;
}

// A JSON string of text: quotes, backslashes and control bytes escaped.
std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 32) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      out += escape;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

int Fail(const std::string& why) {
  std::cout << "{\"error\": " << Quoted(why) << "}" << std::endl;
  return 1;
}

double Seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// Runs sql and fetches every trip of its rows; false with *why on failure.
bool FetchAll(const login_dialog::Module& module, const std::string& sql,
              FetchResult* result, long* rows, long* trips, std::string* why) {
  auto request = std::make_unique<StatementRequest>();
  auto statement = std::make_unique<StatementResult>();
  *request = StatementRequest{};
  *statement = StatementResult{};
  request->statement_handle = kStatementHandle;
  if (sql.size() >= sizeof request->sql_statement) {
    *why = "the statement is too long";
    return false;
  }
  std::memcpy(request->sql_statement, sql.data(), sql.size());
  if (module.execute(*request, statement.get()) != ORVA_SUCCESS ||
      statement->VEP_error_code != 0) {
    *why = std::string("SQLExecute failed: ") + statement->error_text;
    return false;
  }
  *rows = 0;
  *trips = 0;
  for (int32_t trip = 1; trip <= kMaxTrips; ++trip) {
    result->no_of_result_sets = 0;
    result->native_error_code = 0;
    result->error[0] = '\0';
    if (module.fetch(kStatementHandle, trip, result) != ORVA_SUCCESS) {
      *why = "ORVA_SQLFetch failed";
      return false;
    }
    if (result->native_error_code != 0 || result->error[0] != '\0') {
      *why = std::string("the fetch reported: ") + result->error;
      return false;
    }
    if (result->no_of_result_sets <= 0) return true;
    *rows += result->no_of_result_sets;
    ++*trips;
  }
  *why = "the result did not end";
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: module_client MODULE USER PASSWORD\n");
    return 2;
  }
  login_dialog::Module module;
  login_dialog::LoadError load_error;
  if (!login_dialog::Load(argv[1], &module, &load_error)) {
    return Fail("cannot load the module: " + load_error.function + " " +
                load_error.reason);
  }
  std::string user = argv[2], password = argv[3], empty;
  std::string group = empty, role = empty;
  ConnectionRequest request{user.data(), password.data(), group.data(),
                            role.data(), nullptr,         0};
  auto connected = std::make_unique<ConnectionResult>();
  *connected = ConnectionResult{};
  const Clock::time_point start = Clock::now();
  const int32_t status = module.connect(connected.get(), &request);
  const double connect_seconds = Seconds(Clock::now() - start);
  if (status != ORVA_SUCCESS || connected->native_error_code != 0 ||
      connected->error[0] != '\0') {
    return Fail("connect gave " + std::to_string(status) + ": " +
                connected->error);
  }
  std::printf("{\"connect_ms\": %.3f}\n", connect_seconds * 1e3);
  std::fflush(stdout);

  auto result = std::make_unique<FetchResult>();
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line == "quit") break;
    if (line.rfind("fetch ", 0) != 0) return Fail("unknown command: " + line);
    long rows = 0, trips = 0;
    std::string why;
    const Clock::time_point begin = Clock::now();
    if (!FetchAll(module, line.substr(6), result.get(), &rows, &trips, &why)) {
      return Fail(why);
    }
    const double seconds = Seconds(Clock::now() - begin);
    std::printf(
        "{\"seconds\": %.6f, \"rows\": %ld, \"trips\": %ld, "
        "\"resident_pages\": %ld}\n",
        seconds, rows, trips, ResidentPages());
    std::fflush(stdout);
  }
  return 0;
}
