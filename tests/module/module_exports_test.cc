// What LoginDialog.so exports: the eight functions and the client side of
// the generated gateway code, and nothing else. This program is not linked
// with the generated code: it reads the module's dynamic symbol table, and
// it loads the module with dlopen and uses generated operators found with
// dlsym, as a client built apart from the module would.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "LmCorbaServiceGateway.hh"
#include "tests/support/child_process.h"
#include "tests/support/client_orb.h"

namespace {

// The names of the module's defined dynamic symbols, demangled.
std::set<std::string> ExportedNames() {
  // Imported symbols are left out by --defined-only, and -C demangles names so that they can be
  // compared with the tables below. If the run prints nothing the set is empty, which the tests
  // that compare against the tables reject first.
  const lm::test::ProgramEnd end = lm::test::RunProgram(
      {LM_NM, "-D", "--defined-only", "-C", LM_LOGIN_DIALOG});
  std::set<std::string> names;
  std::istringstream lines(end.out);
  for (std::string text; std::getline(lines, text);) {
    // "<value> <type letter> <name>"
    const size_t first = text.find(' ');
    // With "0000000000001130 T ORVA_SQLFetch" the first blank is at 16 and the name starts at 19,
    // past the blank, the letter and another blank. Lines too short for that are skipped, as
    // substr would throw on a start beyond the end.
    if (first == std::string::npos || first + 3 > text.size()) continue;
    // Taking the rest of the line keeps names that contain blanks, such as "vtable for ...". The
    // set also merges symbols that demangle alike, as the complete-object and base-object
    // constructors of one class do, so count() is at most 1.
    names.insert(text.substr(first + 3));
  }
  return names;
}

// Runs the symbol reader once, on the first call, and shares the result among the tests.
const std::set<std::string>& Exports() {
  static const std::set<std::string> names = ExportedNames();
  return names;
}

// compare() clamps the count to the text's length, so a text shorter than the prefix simply gives
// false: "Lm" does not start with "LmByteSeq_t::".
bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// Everything a client of the gateway's generated code links against.
const char* const kClientSide[] = {
    "_tc_LmByteSeq_t",
    "_tc_LmString_t",
    "_tc_lm_uid_t",
    "_tc_LmMimeMediaType_t",
    "_tc_LmMimeMediaSubtype_t",
    "_tc_LmMimeMediaTypeParam_t",
    "_tc_LmMimeType_s",
    "_tc_LmPropertySet_s",
    "_tc_LmMimeType_t",
    "_tc_LmPropertySet_t",
    "_tc_LmBufferSeq_t",
    "_tc_LmStringValue_u",
    "_tc_LmStringValue_t",
    "_tc_LmCorbaServiceGateway",
    "LmCorbaServiceGateway::_PD_repoId",
    "LmCorbaServiceGateway::_duplicate(_objref_LmCorbaServiceGateway*)",
    "LmCorbaServiceGateway::_narrow(CORBA::Object*)",
    "LmCorbaServiceGateway::_unchecked_narrow(CORBA::Object*)",
    "LmCorbaServiceGateway::_nil()",
    "LmCorbaServiceGateway_Helper::_nil()",
    "LmCorbaServiceGateway_Helper::is_nil(_objref_LmCorbaServiceGateway*)",
    "LmCorbaServiceGateway_Helper::release(_objref_LmCorbaServiceGateway*)",
    "LmCorbaServiceGateway_Helper::duplicate(_objref_LmCorbaServiceGateway*)",
    "LmCorbaServiceGateway_Helper::marshalObjRef(_objref_LmCorbaServiceGateway*"
    ","
    " cdrStream&)",
    "LmCorbaServiceGateway_Helper::unmarshalObjRef(cdrStream&)",
    "_objref_LmCorbaServiceGateway::_objref_LmCorbaServiceGateway(omniIOR*, "
    "omniIdentity*)",
    "_objref_LmCorbaServiceGateway::~_objref_LmCorbaServiceGateway()",
    "_objref_LmCorbaServiceGateway::invokeMethod(char const*, char const*, "
    "LmByteSeq_t const&)",
    "_objref_LmCorbaServiceGateway::getKDVServerIOR()",
    "_objref_LmCorbaServiceGateway::getEnvironmentVariable(char const*)",
    "_objref_LmCorbaServiceGateway::setPoolManagerIOR(char const*)",
    "_objref_LmCorbaServiceGateway::shutdown()",
    "vtable for _objref_LmCorbaServiceGateway",
    "typeinfo for _objref_LmCorbaServiceGateway",
    "LmMimeType_s::operator>>=(cdrStream&) const",
    "LmMimeType_s::operator<<=(cdrStream&)",
    "LmPropertySet_s::operator>>=(cdrStream&) const",
    "LmPropertySet_s::operator<<=(cdrStream&)",
    "LmStringValue_u::operator>>=(cdrStream&) const",
    "LmStringValue_u::operator<<=(cdrStream&)",
    "operator<<=(CORBA::Any&, LmByteSeq_t const&)",
    "operator<<=(CORBA::Any&, LmByteSeq_t*)",
    "operator>>=(CORBA::Any const&, LmByteSeq_t*&)",
    "operator>>=(CORBA::Any const&, LmByteSeq_t const*&)",
    "operator<<=(CORBA::Any&, LmBufferSeq_t const&)",
    "operator<<=(CORBA::Any&, LmBufferSeq_t*)",
    "operator>>=(CORBA::Any const&, LmBufferSeq_t*&)",
    "operator>>=(CORBA::Any const&, LmBufferSeq_t const*&)",
    "operator<<=(CORBA::Any&, LmMimeType_s const&)",
    "operator<<=(CORBA::Any&, LmMimeType_s*)",
    "operator>>=(CORBA::Any const&, LmMimeType_s*&)",
    "operator>>=(CORBA::Any const&, LmMimeType_s const*&)",
    "operator<<=(CORBA::Any&, LmPropertySet_s const&)",
    "operator<<=(CORBA::Any&, LmPropertySet_s*)",
    "operator>>=(CORBA::Any const&, LmPropertySet_s*&)",
    "operator>>=(CORBA::Any const&, LmPropertySet_s const*&)",
    "operator<<=(CORBA::Any&, LmStringValue_u const&)",
    "operator<<=(CORBA::Any&, LmStringValue_u*)",
    "operator>>=(CORBA::Any const&, LmStringValue_u*&)",
    "operator>>=(CORBA::Any const&, LmStringValue_u const*&)",
    "operator<<=(CORBA::Any&, _objref_LmCorbaServiceGateway*)",
    "operator<<=(CORBA::Any&, _objref_LmCorbaServiceGateway**)",
    "operator>>=(CORBA::Any const&, _objref_LmCorbaServiceGateway*&)",
};

const char* const kEntryPoints[] = {
    "ORVA_SQLDriverConnect", "ORVA_SQLPrepare", "ORVA_SQLExecute",
    "ORVA_SQLFetch",         "ORVA_SQLColumns", "ORVA_SQLTables",
    "ORVA_SQLDisconnect",    "ORVA_SQLCancel",
};

// The families an exported name may belong to: the entry points, the
// TypeCode constants, the members of the client-side classes, the Any
// operators, and the proxy's vtable and typeinfo.
bool IsClientSideOrEntryPoint(const std::string& name) {
  // Exact names are tried first, then class prefixes. A vtable, typeinfo, _tc_ constant or Any
  // operator begins with none of the prefixes, so it passes only if kClientSide lists it in full.
  for (const char* entry : kEntryPoints) {
    if (name == entry) return true;
  }
  for (const char* symbol : kClientSide) {
    if (name == symbol) return true;
  }
  // These admit members that kClientSide does not list, such as a destructor of LmMimeType_s. The
  // closing "::" matters: without it "LmCorbaServiceGateway" would also accept any longer class
  // name that begins the same way.
  const char* const class_prefixes[] = {
      "LmCorbaServiceGateway::",
      "LmCorbaServiceGateway_Helper::",
      "_objref_LmCorbaServiceGateway::",
      "LmByteSeq_t::",
      "LmBufferSeq_t::",
      "LmMimeType_s::",
      "LmPropertySet_s::",
      "LmStringValue_u::",
  };
  for (const char* prefix : class_prefixes) {
    if (StartsWith(name, prefix)) return true;
  }
  return false;
}

TEST(ModuleExports, ExportTheEightEntryPoints) {
  ASSERT_FALSE(Exports().empty()) << "no symbols read from " << LM_LOGIN_DIALOG;
  for (const char* entry : kEntryPoints) {
    SCOPED_TRACE(entry);
    EXPECT_EQ(Exports().count(entry), 1u);
  }
}

// The entries must match the demangler's spelling to the letter, blanks and the place of const
// included: "char const*", not "const char*". A changed signature in the generated code therefore
// needs a changed entry here.
TEST(ModuleExports, ExportTheWholeClientSideOfTheGeneratedCode) {
  ASSERT_FALSE(Exports().empty());
  for (const char* symbol : kClientSide) {
    SCOPED_TRACE(symbol);
    EXPECT_EQ(Exports().count(symbol), 1u);
  }
}

// The converse of the two tests above. Without the check for an empty set the loop would have
// nothing to examine and the test would pass.
TEST(ModuleExports, ExportNothingBesidesTheClientSideAndTheEntryPoints) {
  ASSERT_FALSE(Exports().empty());
  for (const std::string& name : Exports()) {
    EXPECT_TRUE(IsClientSideOrEntryPoint(name)) << "also exported: " << name;
  }
}

// Names the kind of code that leaked, and also looks inside names that the prefix rule accepts, so
// a class member whose own name contains one of these texts fails here.
TEST(ModuleExports, KeepSkeletonsInternalsAndLibrariesLocal) {
  struct Family {
    const char* what;
    const char* text;  // found anywhere in the name
  };
  const Family families[] = {
      {"skeleton", "POA_"},
      {"servant base", "_impl_"},
      {"proxy factory", "_pof_"},
      {"call descriptor", "_0RL_"},
      {"module internals", "lm::"},
      {"omniORB", "omni"},
      {"omniORB", "CORBA::Object::"},
      {"omniORB sequences", "_CORBA_"},
      {"libxml2", "xml"},
      {"C++ library", "std::"},
  };
  for (const std::string& name : Exports()) {
    // The members of the client classes mention omniORB's types in their
    // parameters; look only at what the symbol itself is.
    const std::string subject = name.substr(0, name.find('('));
    // The cut at '(' turns "LmMimeType_s::operator>>=(cdrStream&) const" into
    // "LmMimeType_s::operator>>=", and it drops omniIOR from the proxy constructor's parameters,
    // which would otherwise match "omni". A name without '(' is searched whole, because find()
    // then gives npos.
    for (const auto& family : families) {
      EXPECT_EQ(subject.find(family.text), std::string::npos)
          << family.what << " exported: " << name;
    }
  }
}

// ---- A client that finds the module's operators with dlsym ----------------

class DlopenedModule : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    orb_ = lm::test::InitClientOrb();
    // Kept loaded for the life of the process: values created by its code
    // must not outlive it.
    module_ = dlopen(LM_LOGIN_DIALOG, RTLD_NOW | RTLD_LOCAL);
  }

  // Ends only the ORB; the module handle is deliberately left open.
  static void TearDownTestSuite() {
    orb_->destroy();
    CORBA::release(orb_);
    orb_ = CORBA::ORB::_nil();
  }

  // Returns null when the module did not load. The check is needed because a null handle is
  // RTLD_DEFAULT on Linux, and dlsym would then search the whole program instead. For a variable,
  // T must be a pointer to the variable's type, since dlsym gives its address.
  template <typename T>
  static T Find(const char* mangled) {
    return module_ ? reinterpret_cast<T>(dlsym(module_, mangled)) : nullptr;
  }

  static void* module_;
  static CORBA::ORB_ptr orb_;
};

void* DlopenedModule::module_ = nullptr;
CORBA::ORB_ptr DlopenedModule::orb_ = CORBA::ORB::_nil();

using InsertMime = void (*)(CORBA::Any&, const LmMimeType_s&);
using ExtractMime = CORBA::Boolean (*)(const CORBA::Any&, const LmMimeType_s*&);

// The value is built here, but inserted and extracted by the module's code, so both sides must
// agree on the layout of LmMimeType_s and on the Any.
TEST_F(DlopenedModule, AnyOperatorFoundWithDlsymInsertsAndExtracts) {
  ASSERT_NE(module_, nullptr) << dlerror();
  // operator<<=(CORBA::Any&, LmMimeType_s const&) and
  // operator>>=(CORBA::Any const&, LmMimeType_s const*&)
  auto insert = Find<InsertMime>("_ZlSRN5CORBA3AnyERK12LmMimeType_s");
  // dlsym knows only mangled names, so a change to the operator's parameter types changes the
  // string needed here.
  auto extract = Find<ExtractMime>("_ZrSRKN5CORBA3AnyERPK12LmMimeType_s");
  auto* tc = Find<CORBA::TypeCode_ptr*>("_tc_LmMimeType_s");
  ASSERT_NE(insert, nullptr);
  ASSERT_NE(extract, nullptr);
  ASSERT_NE(tc, nullptr);

  LmMimeType_s mime;
  mime.type.length(4);
  // Copies the four letters without the literal's terminating null.
  for (CORBA::ULong i = 0; i < 4; ++i) mime.type[i] = "text"[i];
  {
    // The inner scope destroys the Any, and with it the copy made by the module's code, before the
    // test ends and the ORB is destroyed.
    CORBA::Any any;
    insert(any, mime);
    CORBA::TypeCode_var type = any.type();
    EXPECT_STREQ(type->id(), "IDL:LmMimeType_s:1.0");
    // tc is the address of the module's constant, hence the dereference.
    EXPECT_TRUE(type->equal(*tc));
    const LmMimeType_s* held = nullptr;
    ASSERT_TRUE(extract(any, held));
    ASSERT_NE(held, nullptr);
    // Insertion by reference must copy, so the held value cannot be the local one.
    EXPECT_NE(held, &mime);
    EXPECT_EQ(held->type.length(), 4u);
    // The last octet shows that the contents were copied, not just the length.
    EXPECT_EQ(held->type[3], 't');
  }
}

// Checks by lookup what the symbol listing shows by name. In a mangled name the number is the
// length of the identifier after it: 25 for POA_LmCorbaServiceGateway, 4 for the prefix and 21 for
// the rest. A wrong number would make the lookup fail for the wrong reason and the test pass.
TEST_F(DlopenedModule, SkeletonsAreNotFound) {
  ASSERT_NE(module_, nullptr) << dlerror();
  const char* const hidden[] = {
      "_ZTV25POA_LmCorbaServiceGateway",  // vtable for POA_...
      "_ZN27_impl_LmCorbaServiceGateway9_dispatchER14omniCallHandle",
      "_ZTV26_pof_LmCorbaServiceGateway",  // vtable for _pof_...
  };
  for (const char* symbol : hidden) {
    SCOPED_TRACE(symbol);
    EXPECT_EQ(Find<void*>(symbol), nullptr);
  }
}

}  // namespace
