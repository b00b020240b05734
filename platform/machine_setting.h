// The machine-wide setting DestinationPath: the folder of odbc.cfg and of the
// gateway server's start file.
//
// Read from Norbeck/DoZod-ODBC.conf in the first folder of $XDG_CONFIG_DIRS
// that holds it (default /etc/xdg), group [UserInfo], key DestinationPath.
// The file is opened read-only and never written. One reader serves both the
// server list and connect, each with its own messages.
#ifndef LM_PLATFORM_MACHINE_SETTING_H_
#define LM_PLATFORM_MACHINE_SETTING_H_

#include <string>

namespace lm {

struct DestinationPathSetting {
  enum Status {
    kFound,         // value holds the folder
    kKeyMissing,    // no file, unreadable, or no [UserInfo] group
    kValueMissing,  // the group has no DestinationPath, or it is empty, over
                    // 199 characters or holds a NUL byte
  };
  Status status = kKeyMissing;
  std::string value;
};

// Reads the setting afresh. Never throws for a missing or bad file.
DestinationPathSetting ReadDestinationPath();

// The TLS settings of the same file, group [TLS]. For a gateway reference
// that asks for TLS: CAFile, the PEM file of the CA certificates that a
// gateway's certificate must verify against, and, for a gateway that asks
// for a client certificate, CertificateFile and KeyFile. Each is an
// absolute path; an entry that is missing, empty, relative or holds a NUL
// byte reads as empty. For every reference: Required, which says whether
// the site allows TLS references only.
struct TlsSetting {
  std::string ca_file;
  std::string certificate_file;
  std::string key_file;
  bool required = false;  // Required says yes ("yes", "true", "on", "1",
                          // blanks around it allowed)
};

// Reads the TLS settings afresh. Never throws for a missing or bad file.
TlsSetting ReadTlsSetting();

}  // namespace lm

#endif  // LM_PLATFORM_MACHINE_SETTING_H_
