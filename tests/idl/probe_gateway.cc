// A gateway server for the reference tests, run as a process of its own so
// that every call to it goes over IIOP on 127.0.0.1.
//
// It serves two objects under corbaloc keys: "Gateway", and "Other", which
// denies being a gateway. Each counts the _is_a requests that reach it.
// invokeMethod with service "probe" and method "is_a_requests" answers the
// Gateway's count in decimal; any other call echoes the request document.
// shutdown stops the server.
//
// On start it prints two lines on standard output and then serves:
//   corbaloc::127.0.0.1:<port>/
//   <the stringified IOR of Gateway>
#include <omniORB4/CORBA.h>
#include <omniORB4/IIOP.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "LmCorbaServiceGateway.hh"

namespace {

class ProbeGateway : public POA_LmCorbaServiceGateway {
 public:
  ProbeGateway(CORBA::ORB_ptr orb, bool is_gateway)
      : orb_(CORBA::ORB::_duplicate(orb)), is_gateway_(is_gateway) {}

  CORBA::Boolean _is_a(const char* id) override {
    ++is_a_requests_;
    if (!is_gateway_ && std::strcmp(id, LmCorbaServiceGateway::_PD_repoId) == 0)
      return false;
    return POA_LmCorbaServiceGateway::_is_a(id);
  }

  LmByteSeq_t* invokeMethod(const char* service_name, const char* method_name,
                            const LmByteSeq_t& request) override {
    if (std::strcmp(service_name, "probe") == 0 &&
        std::strcmp(method_name, "is_a_requests") == 0) {
      const std::string count = std::to_string(is_a_requests_);
      auto* reply = new LmByteSeq_t(static_cast<CORBA::ULong>(count.size()));
      reply->length(static_cast<CORBA::ULong>(count.size()));
      std::memcpy(reply->get_buffer(), count.data(), count.size());
      return reply;
    }
    return new LmByteSeq_t(request);
  }
  char* getKDVServerIOR() override { return CORBA::string_dup(""); }
  char* getEnvironmentVariable(const char*) override {
    return CORBA::string_dup("");
  }
  void setPoolManagerIOR(const char*) override {}
  void shutdown() override { orb_->shutdown(false); }

 private:
  CORBA::ORB_var orb_;
  bool is_gateway_;
  unsigned long is_a_requests_ = 0;
};

// The port of the first IIOP profile of a reference.
CORBA::UShort PortOf(CORBA::Object_ptr object) {
  cdrMemoryStream stream;
  CORBA::Object::_marshalObjRef(object, stream);
  IOP::IOR ior;
  ior <<= stream;
  for (CORBA::ULong i = 0; i < ior.profiles.length(); ++i) {
    if (ior.profiles[i].tag != IOP::TAG_INTERNET_IOP) continue;
    IIOP::ProfileBody body;
    IIOP::unmarshalProfile(ior.profiles[i], body);
    return body.address.port;
  }
  return 0;
}

}  // namespace

int main() {
  try {
    int argc = 0;
    const char* options[][2] = {{"endPoint", "giop:tcp:127.0.0.1:"},
                                {nullptr, nullptr}};
    CORBA::ORB_var orb = CORBA::ORB_init(argc, nullptr, "", options);
    CORBA::Object_var poa_object =
        orb->resolve_initial_references("omniINSPOA");
    PortableServer::POA_var poa = PortableServer::POA::_narrow(poa_object);

    PortableServer::Servant_var<ProbeGateway> gateway =
        new ProbeGateway(orb, true);
    PortableServer::Servant_var<ProbeGateway> other =
        new ProbeGateway(orb, false);
    PortableServer::ObjectId_var gateway_id =
        PortableServer::string_to_ObjectId("Gateway");
    PortableServer::ObjectId_var other_id =
        PortableServer::string_to_ObjectId("Other");
    poa->activate_object_with_id(gateway_id, gateway);
    poa->activate_object_with_id(other_id, other);
    PortableServer::POAManager_var manager = poa->the_POAManager();
    manager->activate();

    CORBA::Object_var reference = poa->id_to_reference(gateway_id);
    CORBA::String_var ior = orb->object_to_string(reference);
    std::printf("corbaloc::127.0.0.1:%u/\n%s\n",
                static_cast<unsigned>(PortOf(reference)), ior.in());
    std::fflush(stdout);

    orb->run();
    orb->destroy();
    return 0;
  } catch (const CORBA::Exception& e) {
    std::fprintf(stderr, "probe gateway: %s\n", e._name());
    return 1;
  }
}
