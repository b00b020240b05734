// Keys, certificates and captures for the TLS tests.
#include "tests/tls/tls_support.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "tests/support/wait_for.h"

namespace lm::tls_test {
namespace {

// Makes the throw-away keys, certificates and packet capture that the TLS tests run on. A TestCa
// signs its own certificate when constructed and holds key and certificate until it is destroyed;
// Issue signs each further certificate with them and writes the results as PEM files. A
// certificate is built in a fixed order, fields, extensions, then Sign, because the signature
// covers everything set before it. LoopbackCapture returns from its constructor only once tcpdump
// reports that it listens, and Stop ends tcpdump before reading its file.
EVP_PKEY* NewKey() {
  EVP_PKEY* key = EVP_RSA_gen(2048);
  if (key == nullptr) throw std::runtime_error("cannot make an RSA key");
  return key;
}

void AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  // The context names the issuer and the subject for extension values that refer to them; the CA
  // passes its own certificate as both.
  X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* extension =
      X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  if (extension == nullptr) throw std::runtime_error("bad extension value");
  // The certificate takes a copy, appended at the end (-1), so the extension is still ours to
  // free.
  X509_add_ext(cert, extension, -1);
  X509_EXTENSION_free(extension);
}

// A certificate of key for common_name, issued by issuer (nullptr: itself),
// valid from days_from to days_to days from now; Sign signs it afterwards.
X509* NewCertificate(EVP_PKEY* key, const std::string& common_name,
                     X509* issuer, int days_from, int days_to, long serial) {
  X509* cert = X509_new();
  // The version field counts from zero: 2 means X.509 v3, the version that allows extensions.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
  // Offsets are in seconds from now: days_from = -1 gives -86400, so the certificate is already
  // valid when it is first used.
  X509_gmtime_adj(X509_getm_notBefore(cert),
                  static_cast<long>(days_from) * 86400);
  X509_gmtime_adj(X509_getm_notAfter(cert), static_cast<long>(days_to) * 86400);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(
      name, "CN", MBSTRING_ASC,
      reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1, 0);
  // A self-issued certificate copies its own subject here, so the CN entry has to be in place
  // first.
  X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : name);
  return cert;
}

void Sign(X509* cert, EVP_PKEY* key) {
  // X509_sign returns the length of the signature, and 0 on failure.
  if (X509_sign(cert, key, EVP_sha256()) == 0) {
    throw std::runtime_error("cannot sign a certificate");
  }
}

void WritePem(const std::string& path, X509* cert) {
  FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr || PEM_write_X509(file, cert) != 1) {
    throw std::runtime_error("cannot write " + path);
  }
  std::fclose(file);
}

void WriteKey(const std::string& path, EVP_PKEY* key) {
  // The mask makes fopen create the file as 0600 (0666 without 077), so the key is at no moment
  // readable by others. It applies to the whole process and is put back right after the open.
  const mode_t before = umask(077);
  FILE* file = std::fopen(path.c_str(), "w");
  umask(before);
  if (file == nullptr || PEM_write_PrivateKey(file, key, nullptr, nullptr, 0,
                                              nullptr, nullptr) != 1) {
    throw std::runtime_error("cannot write " + path);
  }
  std::fclose(file);
  // Opening an existing file keeps its old mode, which the mask above does not change.
  chmod(path.c_str(), 0600);
}

}  // namespace

TestCa::TestCa(const lm::test::TempDir& folder, const std::string& name)
    : folder_(folder), name_(name) {
  EVP_PKEY* key = NewKey();
  // Serial 1, valid from yesterday for 30 days, longer than the two days Issue gives by default.
  X509* cert = NewCertificate(key, name, nullptr, -1, 30, 1);
  AddExtension(cert, cert, NID_basic_constraints, "critical,CA:TRUE");
  AddExtension(cert, cert, NID_key_usage, "critical,keyCertSign,cRLSign");
  Sign(cert, key);
  key_ = key;
  cert_ = cert;
  certificate_ = folder.File(name + "-ca.pem");
  WritePem(certificate_, cert);
}

TestCa::~TestCa() {
  X509_free(static_cast<X509*>(cert_));
  EVP_PKEY_free(static_cast<EVP_PKEY*>(key_));
}

Credentials TestCa::Issue(const std::string& name,
                          const std::string& subject_alt_name, int days_from,
                          int days_to) const {
  // Shared by every TestCa in the process; the first certificate issued gets 101, clear of the
  // CA's own serial 1.
  static long serial = 100;
  auto* ca_cert = static_cast<X509*>(cert_);
  auto* ca_key = static_cast<EVP_PKEY*>(key_);
  EVP_PKEY* key = NewKey();
  const std::string common_name =
      subject_alt_name.substr(subject_alt_name.find(':') + 1);
  X509* cert =
      NewCertificate(key, common_name, ca_cert, days_from, days_to, ++serial);
  AddExtension(cert, ca_cert, NID_basic_constraints, "CA:FALSE");
  AddExtension(cert, ca_cert, NID_subject_alt_name, subject_alt_name.c_str());
  // Both usages, so the same credentials can serve either end of a connection.
  AddExtension(cert, ca_cert, NID_ext_key_usage, "serverAuth,clientAuth");
  Sign(cert, ca_key);
  Credentials credentials{folder_.File(name + ".pem"),
                          folder_.File(name + ".key")};
  WritePem(credentials.certificate, cert);
  WriteKey(credentials.key, key);
  X509_free(cert);
  EVP_PKEY_free(key);
  return credentials;
}

std::string TlsSection(const Credentials& credentials) {
  // The leading newline lets the group be appended to other configuration text, whether or not
  // that ends its last line.
  return "\n[tls]\ncertificate = " + credentials.certificate +
         "\nprivate_key = " + credentials.key + "\n";
}

LoopbackCapture::LoopbackCapture(int port) {
  // -U writes each packet as it comes, so that Stop loses none; -s 0 keeps
  // the whole of each.
  tcpdump_ = std::make_unique<lm::test::ChildProcess>(std::vector<std::string>{
      "/usr/bin/tcpdump", "-i", "lo", "--immediate-mode", "-U", "-s", "0", "-n",
      "-w", folder_.File("capture.pcap"), "tcp", "port", std::to_string(port)});
  // tcpdump says "listening on lo" on standard error once it captures.
  bool ended = false;
  // The wait stops early in two cases, the message or the end of tcpdump; ended tells them apart,
  // so that a tcpdump that exits at once fails without using up the 20 seconds.
  const bool capturing = lm::test::WaitFor(
      [&] {
        tcpdump_->ReadAvailable();
        if (tcpdump_->err().find("listening on") != std::string::npos) {
          return true;
        }
        ended = tcpdump_->Wait(0, 0);
        return ended;
      },
      std::chrono::milliseconds(20000), std::chrono::milliseconds(50));
  if (capturing && !ended) return;
  throw std::runtime_error("tcpdump did not start capturing: " +
                           tcpdump_->err());
}

LoopbackCapture::~LoopbackCapture() {
  if (tcpdump_ && !tcpdump_->Wait(0, 0)) kill(tcpdump_->pid(), SIGKILL);
}

std::string LoopbackCapture::Stop() {
  // SIGINT lets tcpdump finish its file and exit by itself; the file is read only after that exit.
  kill(tcpdump_->pid(), SIGINT);
  if (!tcpdump_->Wait(20000)) {
    throw std::runtime_error("tcpdump did not end");
  }

  return lm::test::ReadFile(folder_.File("capture.pcap"));
}

int ConnectionsOpened(const std::string& capture) {
  // A pcap file of the loopback interface: a 24-byte file header, then per
  // packet a 16-byte record header (the captured length at offset 8, in the
  // byte order of the file's magic number, the machine's own here), the
  // 14-byte Ethernet header, IPv4 or IPv6, TCP.
  const auto byte = [&capture](size_t at) {
    return static_cast<unsigned char>(capture[at]);
  };
  int opened = 0;
  size_t record = 24;
  while (record + 16 <= capture.size()) {
    uint32_t length = 0;
    std::memcpy(&length, capture.data() + record + 8, sizeof length);
    const size_t ip = record + 16 + 14;
    const size_t end = record + 16 + length;
    if (end > capture.size()) break;
    size_t tcp = 0;
    if (ip < end && byte(ip) >> 4 == 4) {
      tcp = ip + (byte(ip) & 0x0f) * 4;
    } else if (ip < end && byte(ip) >> 4 == 6) {
      tcp = ip + 40;
    }
    if (tcp != 0 && tcp + 14 <= end) {
      const unsigned char flags = byte(tcp + 13);
      if ((flags & 0x02) != 0 && (flags & 0x10) == 0) ++opened;  // SYN, !ACK
    }
    record = end;
  }
  return opened;
}

}  // namespace lm::tls_test
