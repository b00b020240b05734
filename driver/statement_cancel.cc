// SQLCancel of a statement whose call runs on another thread: the cancel
// goes to the gateway through the module's ORVA_SQLCancel, and the failure
// the running call then gets is reported as HY008.
#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "driver/module_link.h"
#include "driver/statement.h"

namespace lm::driver {

void CancelRunning(Statement* stmt) {
  Connection* dbc = stmt->dbc;
  // Not the EntryLock, which the running call holds: cancel_lock keeps the
  // connection's instance from going back (and to another connection)
  // while the cancel is in it.
  std::lock_guard<std::mutex> cancels(dbc->cancel_lock);
  if (dbc->module == nullptr || dbc->module->api.cancel == nullptr) return;
  stmt->cancel_sent.store(true);
  dbc->module->api.cancel(stmt->number, dbc->port_number);
}

void MarkCanceled(Diagnostics* diag) {
  std::vector<DiagRecord> records = diag->records();
  diag->Clear();
  for (DiagRecord& record : records) {
    if (record.sqlstate == "HY008" || record.sqlstate == "57014") {
      record.sqlstate = "HY008";
      const std::string text = record.message.substr(
          std::min(record.message.size(), sizeof kMessagePrefix - 1));
      record.message =
          std::string(kMessagePrefix) + "Operation canceled: " + text;
    }
    diag->Add(std::move(record));
  }
}

}  // namespace lm::driver
