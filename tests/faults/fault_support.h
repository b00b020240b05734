// What the fault tests share: the statement exports called by method name
// with records that show whether anything was written to them, the calls a
// gateway logged, and the helper program that runs a session in a process
// of its own.
#ifndef LM_TESTS_FAULTS_FAULT_SUPPORT_H_
#define LM_TESTS_FAULTS_FAULT_SUPPORT_H_

#include <string>
#include <string_view>
#include <vector>

#include "login_dialog.h"
#include "tests/support/child_process.h"
#include "tests/support/test_gateway.h"

namespace lm::test {

// A test name made of a case's name: "at the narrow" becomes AtTheNarrow.
std::string CaseName(std::string_view text);

// The records of the five statement exports, every byte preset to kUnwritten
// so that a test sees whether a call wrote anything.
struct StatementRecords {
  static constexpr unsigned char kUnwritten = 0xA5;
  StatementRecords();
  bool Unwritten() const;  // every byte still kUnwritten
  StatementResult statement;
  FetchResult fetch;
};

// Calls the statement export of method ("SQLPrepare", "SQLExecute",
// "SQLFetch", "SQLColumns" or "SQLTables") with statement handle 5, trip 1,
// the SQL text sql and the patterns tables and columns, into records.
int32_t CallStatementExport(std::string_view method, StatementRecords* records,
                            std::string_view sql = "select 1",
                            std::string_view tables = "T%",
                            std::string_view columns = "C%");

// The methods of the invokeMethod calls gateway logged, in order, and
// "gateway shutdown" for each call of its own shutdown.
std::vector<std::string> SentMethods(const TestGateway& gateway);

// The profile is named after the program that holds the module's code, so
// fault_child has a profile of its own beside this program's: saves
// reference as its LastIOR.
void SaveChildLastIor(const std::string& reference);

// Runs fault_child (fault_child.cc) with arguments, in the environment of
// this process; waits at most a minute.
ProgramEnd RunFaultChild(const std::vector<std::string>& arguments);

// Every regular file below folder, with its content.
struct FoundFile {
  std::string path;
  std::string content;
};
std::vector<FoundFile> FilesBelow(const std::string& folder);

}  // namespace lm::test

#endif  // LM_TESTS_FAULTS_FAULT_SUPPORT_H_
