// The bare round trip of the ORB: invokeMethod answered by a servant that
// hands back a reply of a set size and does nothing else, between two
// processes over IIOP on 127.0.0.1, with the ORB options of the gateway and
// the module. What a call through the gateway costs beyond this is the
// gateway's, the module's and the driver's own work.
//
//   orb_echo serve REPLY_BYTES      prints its reference, serves until killed
//   orb_echo call REFERENCE REQUEST_BYTES
//       then reads lines "echo N" from standard input and answers each with
//       one JSON line: the N calls' times in microseconds
#include <omniORB4/CORBA.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "LmCorbaServiceGateway.hh"

namespace {

class Echo : public POA_LmCorbaServiceGateway {
 public:
  explicit Echo(size_t bytes) : reply_(bytes, 'r') {}
  LmByteSeq_t* invokeMethod(const char*, const char*,
                            const LmByteSeq_t&) override {
    const auto n = static_cast<CORBA::ULong>(reply_.size());
    CORBA::Octet* buffer = LmByteSeq_t::allocbuf(n);
    std::memcpy(buffer, reply_.data(), n);
    return new LmByteSeq_t(n, n, buffer, true);
  }
  char* getKDVServerIOR() override { return CORBA::string_dup(""); }
  char* getEnvironmentVariable(const char*) override {
    return CORBA::string_dup("");
  }
  void setPoolManagerIOR(const char*) override {}
  void shutdown() override {}

 private:
  std::string reply_;
};

int Serve(size_t bytes) {
  const char* options[][2] = {{"endPoint", "giop:tcp:127.0.0.1:"},
                              {nullptr, nullptr}};
  int argc = 0;
  CORBA::ORB_var orb = CORBA::ORB_init(argc, nullptr, "omniORB4", options);
  CORBA::Object_var object = orb->resolve_initial_references("RootPOA");
  PortableServer::POA_var poa = PortableServer::POA::_narrow(object);
  poa->the_POAManager()->activate();
  Echo* echo = new Echo(bytes);
  PortableServer::ObjectId_var id = poa->activate_object(echo);
  CORBA::Object_var reference = poa->id_to_reference(id);
  CORBA::String_var text = orb->object_to_string(reference);
  std::printf("%s\n", text.in());
  std::fflush(stdout);
  orb->run();
  return 0;
}

int Call(const char* reference, size_t bytes) {
  // As the module initialises its ORB (tests/support/client_orb.h).
  const char* options[][2] = {{"useTypeCodeIndirections", "0"},
                              {nullptr, nullptr}};
  int argc = 0;
  CORBA::ORB_var orb = CORBA::ORB_init(argc, nullptr, "", options);
  CORBA::Object_var object = orb->string_to_object(reference);
  LmCorbaServiceGateway_var gateway = LmCorbaServiceGateway::_narrow(object);
  const std::string document(bytes, 'q');
  LmByteSeq_t request(static_cast<CORBA::ULong>(bytes));
  request.length(static_cast<CORBA::ULong>(bytes));
  std::memcpy(request.get_buffer(), document.data(), bytes);
  std::printf("{\"connected\": true}\n");
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.rfind("echo ", 0) != 0) break;
    const long count = std::atol(line.c_str() + 5);
    std::string times = "{\"micros\": [";
    for (long i = 0; i < count; ++i) {
      const auto start = std::chrono::steady_clock::now();
      LmByteSeq_t_var reply =
          gateway->invokeMethod("KOLTOdbcService", "SQLFetch", request);
      const double us = std::chrono::duration<double, std::micro>(
                            std::chrono::steady_clock::now() - start)
                            .count();
      if (i) times += ", ";
      times += std::to_string(us);
    }
    std::printf("%s]}\n", times.c_str());
    std::fflush(stdout);
  }
  orb->destroy();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "serve")
    return Serve(std::strtoul(argv[2], nullptr, 10));
  if (argc == 4 && std::string(argv[1]) == "call")
    return Call(argv[2], std::strtoul(argv[3], nullptr, 10));
  std::fprintf(stderr,
               "usage: orb_echo serve REPLY_BYTES | call REFERENCE "
               "REQUEST_BYTES\n");
  return 2;
}
