// Why the gateway a connect started did not answer, as far as the site
// tells: for the clients of the module (the ODBC driver, dozod-sql), whose
// connect the module ended with "ServiceGateway is not found!".
//
// The module itself shows only its fixed message; the reasons are where
// the module cannot put them in its result: the gateway records why its
// start failed in the site's gateway.status (common/gateway_status.h), and
// the start file the module refused to run is refused again here by the
// module's own check (platform/process_start.h), which gives the same line
// as long as the files on the way are as they were. The site folder is
// found as the module finds it: the machine-wide DestinationPath, and the
// files in it through site_file_path.
#ifndef LM_LOGIN_GATEWAY_START_REPORT_H_
#define LM_LOGIN_GATEWAY_START_REPORT_H_

#include <cstdint>
#include <optional>
#include <string>

namespace lm {

// The reason, one line without an end, for a connect that began at
// since_us (GatewayStatusNow()'s clock): the start file's refusal, else the
// gateway's last start when it failed (with its time: no start has
// succeeded since, whether this connect's start file started it or the
// system's service manager did, which tries before any connect), else a
// TLS handshake that the running gateway saw fail at or after since_us (an
// older one may have been another client's). Nothing when the site tells
// none of these, or the machine-wide setting is missing.
std::optional<std::string> GatewayStartReport(int64_t since_us);

}  // namespace lm

#endif  // LM_LOGIN_GATEWAY_START_REPORT_H_
