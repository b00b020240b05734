// What the TLS tests need besides the shared support: throw-away keys and
// certificates made with OpenSSL in a temporary folder, a reference gateway
// site with a [tls] group, and a capture of the loopback interface.
#ifndef LM_TESTS_TLS_TLS_SUPPORT_H_
#define LM_TESTS_TLS_TLS_SUPPORT_H_

#include <memory>
#include <string>

#include "tests/gateway/gateway_harness.h"
#include "tests/gateway/test_backend.h"
#include "tests/support/child_process.h"
#include "tests/support/test_env.h"

namespace lm::tls_test {

// A key and its certificate as PEM files; the key file has mode 0600.
struct Credentials {
  std::string certificate;  // path of the PEM certificate
  std::string key;          // path of the PEM private key
};

// A certificate authority of its own, in folder. Every certificate it issues
// is an RSA 2048 key with a certificate signed by it.
class TestCa {
 public:
  TestCa(const lm::test::TempDir& folder, const std::string& name);
  ~TestCa();
  TestCa(const TestCa&) = delete;
  TestCa& operator=(const TestCa&) = delete;

  // The CA's own certificate, the file a client trusts.
  const std::string& certificate() const { return certificate_; }
  // A server certificate for subject_alt_name ("IP:127.0.0.1",
  // "DNS:other.example"), valid from days_from to days_to days from now;
  // written as folder/NAME.pem and folder/NAME.key. Throws on failure.
  Credentials Issue(const std::string& name,
                    const std::string& subject_alt_name, int days_from = -1,
                    int days_to = 2) const;

 private:
  const lm::test::TempDir& folder_;
  std::string name_;
  std::string certificate_;
  void* key_ = nullptr;   // EVP_PKEY*
  void* cert_ = nullptr;  // X509*
};

// The lines of a [tls] group for the gateway with credentials.
std::string TlsSection(const Credentials& credentials);

// A capture of the loopback interface with tcpdump, of the TCP segments to
// and from one port, from construction to Stop. Throws when tcpdump cannot
// be started or does not begin to capture: a missing tool fails the test.
class LoopbackCapture {
 public:
  explicit LoopbackCapture(int port);
  ~LoopbackCapture();
  // Ends the capture and returns every byte that crossed the port in
  // either direction, the packets' headers included (the pcap file whole).
  std::string Stop();

 private:
  lm::test::TempDir folder_;
  std::unique_ptr<lm::test::ChildProcess> tcpdump_;
};

// The TCP connections that a capture (LoopbackCapture::Stop) shows being
// opened: its segments with SYN and without ACK. A connection that was open
// before the capture began and ends during it opens none.
int ConnectionsOpened(const std::string& capture);

}  // namespace lm::tls_test

#endif  // LM_TESTS_TLS_TLS_SUPPORT_H_
