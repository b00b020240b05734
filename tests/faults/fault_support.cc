// The records, the call log's methods, the child program and the file walk.
#include "tests/faults/fault_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "login/profile.h"
#include "platform/settings_file.h"
#include "tests/support/test_env.h"

#ifndef LM_FAULT_CHILD_PATH
#error "LM_FAULT_CHILD_PATH must name the fault_child executable"
#endif

namespace lm::test {
namespace {

// Fault tests preset result records with a marker byte, make one statement call, then check
// whether any byte changed and which methods the gateway logged. For a session in a separate
// process, the reference must be saved in the child's own profile before the child starts, since
// its connect reads it from there. Afterwards a test can walk a folder to see which files exist
// and what they hold.
template <typename Record>
bool AllBytesAre(const Record& record, unsigned char byte) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(&record);
  for (size_t i = 0; i < sizeof record; ++i) {
    if (bytes[i] != byte) return false;
  }
  return true;
}

// Copies text into a fixed field, NUL bytes to its end (text must fit).
template <size_t N>
void Put(char (&field)[N], std::string_view text) {
  std::memset(field, 0, N);
  // Copying at most N - 1 bytes keeps the last byte zero: "abcdef" in a field of 4 becomes "abc"
  // and a NUL.
  std::memcpy(field, text.data(), std::min(text.size(), N - 1));
}

}  // namespace

std::string CaseName(std::string_view text) {
  std::string name;
  bool word_start = true;
  for (char c : text) {
    bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                 (c >= '0' && c <= '9');
    if (!alnum) {
      word_start = true;
      continue;
    }
    // Only a word's first letter is raised, the rest keeps its case: "at SQLFetch" gives
    // AtSQLFetch. Names that differ only in punctuation or spaces come out equal, and gtest needs
    // them unique within a suite.
    name.push_back(word_start && c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    word_start = false;
  }
  return name;
}

StatementRecords::StatementRecords() {
  // Sets padding bytes too, so Unwritten() can compare whole records; both must stay plain data
  // for this.
  std::memset(&statement, kUnwritten, sizeof statement);
  std::memset(&fetch, kUnwritten, sizeof fetch);
}

bool StatementRecords::Unwritten() const {
  return AllBytesAre(statement, kUnwritten) && AllBytesAre(fetch, kUnwritten);
}

int32_t CallStatementExport(std::string_view method, StatementRecords* records,
                            std::string_view sql, std::string_view tables,
                            std::string_view columns) {
  StatementRequest request;
  request.statement_handle = 5;
  Put(request.sql_statement, sql);
  CatalogPattern pattern;
  Put(pattern.table_pattern, tables);
  Put(pattern.column_pattern, columns);
  if (method == "SQLPrepare")
    return ORVA_SQLPrepare(request, &records->statement);
  if (method == "SQLExecute")
    return ORVA_SQLExecute(request, &records->statement);
  if (method == "SQLFetch") return ORVA_SQLFetch(5, 1, &records->fetch);
  if (method == "SQLColumns") return ORVA_SQLColumns(pattern, &records->fetch);
  if (method == "SQLTables") return ORVA_SQLTables(pattern, &records->fetch);
  // ADD_FAILURE marks the test failed but does not leave the function, so a value must still be
  // returned.
  ADD_FAILURE() << "no statement export " << method;
  return -2;
}

std::vector<std::string> SentMethods(const TestGateway& gateway) {
  std::vector<std::string> sent;
  for (const GatewayCall& call : gateway.Calls()) {
    if (call.op == "invokeMethod") sent.push_back(call.method);
    // The distinct text separates the gateway's own shutdown from a remote "shutdown" sent through
    // invokeMethod.
    if (call.op == "shutdown") sent.push_back("gateway shutdown");
  }
  return sent;
}

void SaveChildLastIor(const std::string& reference) {
  std::filesystem::path own(ProfileFilePath());
  // A write that fails leaves the child's reference unknown, which the
  // tests that read it report.
  static_cast<void>(
      WriteSettingsEntry((own.parent_path() / "fault_child.conf").string(),
                         "Login", "LastIOR", reference));
}

ProgramEnd RunFaultChild(const std::vector<std::string>& arguments) {
  std::vector<std::string> argv = {LM_FAULT_CHILD_PATH};
  // The program path comes first, so {"fetch"} reaches the child as argc 2.
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return RunHelper(argv, 60000);
}

std::vector<FoundFile> FilesBelow(const std::string& folder) {
  std::vector<FoundFile> files;
  std::error_code error;
  // With the error code a missing folder yields an empty list instead of an exception, and an
  // error while advancing ends the walk with the files found so far.
  for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
       !error && it != std::filesystem::recursive_directory_iterator();
       it.increment(error)) {
    if (it->is_regular_file()) {
      files.push_back({it->path().string(), ReadFile(it->path().string())});
    }
  }
  return files;
}

}  // namespace lm::test
