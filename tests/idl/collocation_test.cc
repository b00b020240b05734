// Calls on a reference whose servant lives in the calling process. omniORB
// recognises its own endpoint in the reference and calls the servant
// directly: no request is marshalled and nothing travels over IIOP, even
// for a reference made from its stringified form. The module never serves
// an object, so its calls always go to another process; a test that wants
// IIOP must run its gateway in a process of its own.
#include <gtest/gtest.h>

#include "LmCorbaServiceGateway.hh"

namespace {

CORBA::ORB_ptr the_orb = CORBA::ORB::_nil();

// Records the address of the request document it is handed.
class RecordingGateway : public POA_LmCorbaServiceGateway {
 public:
  LmByteSeq_t* invokeMethod(const char*, const char*,
                            const LmByteSeq_t& request) override {
    seen_ = &request;
    return new LmByteSeq_t;
  }
  char* getKDVServerIOR() override { return CORBA::string_dup(""); }
  char* getEnvironmentVariable(const char*) override {
    return CORBA::string_dup("");
  }
  void setPoolManagerIOR(const char*) override {}
  void shutdown() override {}

  const LmByteSeq_t* seen() const { return seen_; }

 private:
  const LmByteSeq_t* seen_ = nullptr;
};

TEST(Collocation, InProcessServantIsHandedTheCallersOwnArgument) {
  CORBA::Object_var poa_object = the_orb->resolve_initial_references("RootPOA");
  PortableServer::POA_var poa = PortableServer::POA::_narrow(poa_object);
  PortableServer::POAManager_var manager = poa->the_POAManager();
  manager->activate();
  PortableServer::Servant_var<RecordingGateway> servant = new RecordingGateway;
  PortableServer::ObjectId_var id = poa->activate_object(servant);
  CORBA::Object_var reference = poa->id_to_reference(id);
  CORBA::String_var text = the_orb->object_to_string(reference);

  CORBA::Object_var from_text = the_orb->string_to_object(text);
  LmCorbaServiceGateway_var gateway = LmCorbaServiceGateway::_narrow(from_text);
  ASSERT_FALSE(CORBA::is_nil(gateway));
  LmByteSeq_t request(3);
  request.length(3);
  LmByteSeq_t_var reply = gateway->invokeMethod("KOLTServer", "x", request);
  EXPECT_EQ(servant->seen(), &request);
  EXPECT_EQ(reply->length(), 0u);
  poa->deactivate_object(id);
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // The module's option, and a server endpoint on loopback only.
  int orb_argc = 0;
  const char* options[][2] = {{"useTypeCodeIndirections", "0"},
                              {"endPoint", "giop:tcp:127.0.0.1:"},
                              {nullptr, nullptr}};
  the_orb = CORBA::ORB_init(orb_argc, nullptr, "", options);
  const int result = RUN_ALL_TESTS();
  the_orb->destroy();
  CORBA::release(the_orb);
  return result;
}
