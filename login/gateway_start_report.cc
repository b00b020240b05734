// The site's word on a gateway that did not answer.
#include "login/gateway_start_report.h"

#include "common/gateway_status.h"
#include "login/server_list.h"
#include "platform/machine_setting.h"
#include "platform/process_start.h"

namespace lm {

std::optional<std::string> GatewayStartReport(int64_t since_us) {
  const DestinationPathSetting setting = ReadDestinationPath();
  if (setting.status != DestinationPathSetting::kFound) return std::nullopt;
  const Status start_file =
      CheckStartFile(site_file_path(setting.value, "runserver.bat"));
  if (!start_file.ok()) return start_file.message();
  const std::string path =
      site_file_path(setting.value, kGatewayStatusFileName);
  const std::optional<GatewayStatus> status = ReadGatewayStatus(path);
  if (!status) return std::nullopt;
  if (status->state == GatewayStatus::State::kFailed) {
    return "the gateway's last start failed at " +
           GatewayStatusTimeText(status->time_us) + ": " + status->reason +
           " (" + path + ")";
  }
  if (status->state == GatewayStatus::State::kRunning &&
      !status->tls_reason.empty() && status->tls_time_us >= since_us) {
    return "a TLS handshake with the gateway failed at " +
           GatewayStatusTimeText(status->tls_time_us) + ": " +
           status->tls_reason + " (" + path + ")";
  }
  return std::nullopt;
}

}  // namespace lm
