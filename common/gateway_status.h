// gateway.status: the site's record of its gateway's last start, in the
// site folder (the folder of gateway.conf and runserver.bat).
//
// The gateway writes it: the reason when a start fails (a bad gateway.conf,
// an unreadable users file or key, a port another program holds, a TLS
// set-up that fails), "running" once a start has succeeded, and while it
// runs the last TLS handshake it refused. The clients that start gateways
// (the ODBC driver, dozod-sql) read it after a connect found no gateway, to
// tell the person why. It holds no secret: the reasons name files and
// settings, never a password or a key's content, and the file is made with
// mode 0644 so that every person of the site can read it. Each write
// replaces the file whole (common/atomic_file.h), so a reader sees one
// record or the one before.
//
// The format is the INI line grammar (common/ini_file.h), entries without a
// group: state (running or failed), time (microseconds since the epoch),
// pid, reason, and tls_time and tls_reason for a refused handshake; values
// escaped as EscapeIniValue does.
#ifndef LM_COMMON_GATEWAY_STATUS_H_
#define LM_COMMON_GATEWAY_STATUS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/status.h"

namespace lm {

struct GatewayStatus {
  enum class State { kRunning, kFailed };
  State state = State::kRunning;
  int64_t time_us = 0;      // when the start failed or succeeded
  int64_t pid = 0;          // the gateway's process
  std::string reason;       // kFailed: why the start failed, one line
  int64_t tls_time_us = 0;  // kRunning: when a TLS handshake last failed
  std::string tls_reason;   // and why, one line; empty when none did
};

// The file's name in the site folder.
inline constexpr char kGatewayStatusFileName[] = "gateway.status";

// The file's path in site_folder: site_folder "/" kGatewayStatusFileName.
std::string GatewayStatusPath(const std::string& site_folder);

// The file's text for status, and back. Parse gives nothing for a text
// without a state entry of one of the two values.
std::string FormatGatewayStatus(const GatewayStatus& status);
std::optional<GatewayStatus> ParseGatewayStatus(std::string_view text);

// Replaces the file at path with status (mode 0644); when path is a
// symbolic link, the file it names (one link, relative to path's folder),
// so that the link stays. A failure says why; the file is then as it was.
Status WriteGatewayStatus(const std::string& path, const GatewayStatus& status);

// The record at path; nothing when the file is missing, unreadable, over
// 64 KiB or not a record.
std::optional<GatewayStatus> ReadGatewayStatus(const std::string& path);

// The real-time clock now, in microseconds since the epoch: the clock of
// time_us, which clients compare with the start of their connect.
int64_t GatewayStatusNow();

// time_us as people read it, in the local time zone: "2024-05-01 12:00:00".
std::string GatewayStatusTimeText(int64_t time_us);

}  // namespace lm

#endif  // LM_COMMON_GATEWAY_STATUS_H_
