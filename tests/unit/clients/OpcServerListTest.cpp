// Which OPC DA servers are installed: the registry route and the server-list service on the
// COM layer over the same registry, and one ProgID's CLSID, description and vendor.
#include <gtest/gtest.h>

#include <unistd.h>

#include "clients/OPCServersConfig.h"
#include "clients/OpcEnumService.h"
#include "clients/OpcServerList.h"
#include "foundation/Guid.h"
#include "platform/Registry.h"
#include "platform/com/ComRuntime.h"
#include "servers/opcda/CallbackThread.h"
#include "servers/opcda/OpcDaIdl.h"
#include "tests/unit/platform/TempFolder.h"

namespace zorvu {
namespace {

// The classes root of the registry under test, where every key below is written.
constexpr TRegistryRoot kHKCR = TRegistryRoot::rrClassesRoot;
const CLSID kBoth = MakeGuid(0x11111111, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1);      // DA 2.0 and 3.0
const CLSID kOnlyTwo = MakeGuid(0x22222222, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2);   // DA 2.0, no VersionIndependentProgID
const CLSID kProgOnly = MakeGuid(0x33333333, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3);  // DA 1.0 by its ProgID key only
const CLSID kNoOpc = MakeGuid(0x44444444, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4);     // a class of something else

class OpcServerListTest : public ::testing::Test {
 protected:
  // The registry folders sit under the temporary folder, so the registry route reads only what is
  // written here. kProgOnly gets a class key and a ProgID key, Old.Server, with a vendor but no
  // categories.
  void SetUp() override {
    SetRegistryFolders(Folder.Path() + "/machine", Folder.Path() + "/user");
    RegisterOPCClients();
    AddClass(kBoth, "Plant.Both.1", "Both server", {CATID_OPCDAServer20, CATID_OPCDAServer30});
    Reg().WriteString(kHKCR, ClassKey(kBoth) + "\\VersionIndependentProgID", "", "Plant.Both");
    Reg().WriteString(kHKCR, "Plant.Both.1\\Opc\\Vendor", "", "Plant Ltd");
    AddClass(kOnlyTwo, "Plant.Two.1", "Two server", {CATID_OPCDAServer20});
    Reg().WriteString(kHKCR, ClassKey(kProgOnly), "", "Old class");
    Reg().WriteString(kHKCR, "Old.Server", "", "Old server");
    Reg().WriteString(kHKCR, "Old.Server\\Clsid", "", GUIDToString(kProgOnly));
    Reg().WriteString(kHKCR, "Old.Server\\Opc\\Vendor", "", "Old Ltd");
    AddClass(kNoOpc, "Not.Opc.1", "Not OPC", {});
    // .cfx has an Opc subkey and a Clsid, yet its class kNoOpc implements no OPC category and is
    // expected never to be listed.
    Reg().WriteString(kHKCR, ".cfx\\Opc", "", "");
    Reg().WriteString(kHKCR, ".cfx\\Clsid", "", GUIDToString(kNoOpc));
    // Broken.Server has no Clsid key, which GetServerClsid reports as Class not registered.
    Reg().WriteString(kHKCR, "Broken.Server", "", "No class");
  }
  static TRegistry& Reg() { return Registry(); }
  static std::string ClassKey(const CLSID& AClsid) { return "CLSID\\" + GUIDToString(AClsid); }
  // Writes both directions, class to ProgID and ProgID to class, and one Implemented Categories
  // key per category.
  static void AddClass(const CLSID& AClsid, const std::string& AProgID, const std::string& AName,
                       std::initializer_list<CATID> ACategories) {
    Reg().WriteString(kHKCR, ClassKey(AClsid), "", AName);
    Reg().WriteString(kHKCR, ClassKey(AClsid) + "\\ProgID", "", AProgID);
    Reg().WriteString(kHKCR, AProgID, "", AName);
    Reg().WriteString(kHKCR, AProgID + "\\Clsid", "", GUIDToString(AClsid));
    for (const CATID& id : ACategories)
      Reg().CreateKey(kHKCR, ClassKey(AClsid) + "\\Implemented Categories\\" + GUIDToString(id));
  }
  // Returns the single entry for a CLSID, failing the test if it appears twice.
  static const TOpcServerInfo* Find(const TOpcServerList& AList, const CLSID& AClsid) {
    const TOpcServerInfo* found = nullptr;
    for (const TOpcServerInfo& info : AList)
      if (info.Clsid == AClsid) {
        EXPECT_EQ(found, nullptr) << "listed twice: " << info.ProgID;
        found = &info;
      }
    return found;
  }

  testing::TTempFolder Folder;
};

// Flag 0 lists only the classes with OPC categories, 2 entries. OPC_ENUM_PROGID_SERVERS adds
// kProgOnly, found through its ProgID key and marked DA 1.0, for 3.
TEST_F(OpcServerListTest, RegistryRouteListsMarkedClassesAndWithFlagOneTheProgIDServers) {
  for (unsigned flags : {0u, OPC_ENUM_PROGID_SERVERS}) {
    SCOPED_TRACE(flags);
    TOpcServerList list;
    GetOpcServers("", list, flags);
    const TOpcServerInfo* both = Find(list, kBoth);
    ASSERT_NE(both, nullptr);
    EXPECT_EQ(both->DaTypes, DaBit(opcDA2) | DaBit(opcDA3));
    EXPECT_EQ(both->ProgID, "Plant.Both.1");
    EXPECT_EQ(both->UserType, "Both server");
    EXPECT_EQ(both->VerIndProgID, "Plant.Both");
    EXPECT_EQ(both->Vendor, "Plant Ltd");
    const TOpcServerInfo* two = Find(list, kOnlyTwo);
    ASSERT_NE(two, nullptr);
    EXPECT_EQ(two->DaTypes, DaBit(opcDA2));
    // Without a VersionIndependentProgID key, the ProgID itself is reported.
    EXPECT_EQ(two->VerIndProgID, "Plant.Two.1");
    EXPECT_EQ(two->Vendor, "");
    EXPECT_EQ(Find(list, kNoOpc), nullptr);
    const TOpcServerInfo* old = Find(list, kProgOnly);
    if (flags == 0) {
      EXPECT_EQ(old, nullptr);
      EXPECT_EQ(list.size(), 2u);
      continue;
    }
    ASSERT_NE(old, nullptr);
    EXPECT_EQ(old->DaTypes, DaBit(opcDA1));
    EXPECT_EQ(old->ProgID, "Old.Server");
    EXPECT_EQ(old->UserType, "Old server");
    EXPECT_EQ(old->VerIndProgID, "");
    EXPECT_EQ(old->Vendor, "Old Ltd");
    EXPECT_EQ(list.size(), 3u);
  }
}

TEST_F(OpcServerListTest, ServiceRouteAddsOnlyWhatTheRegistryDidNotList) {
  TOpcServerList service;
  // The service lists the two classes with categories but reads no vendor.
  GetOpcServers("localhost", service, OPC_ENUM_SERVER_LIST);
  ASSERT_EQ(service.size(), 2u);
  const TOpcServerInfo* both = Find(service, kBoth);
  ASSERT_NE(both, nullptr);
  EXPECT_EQ(both->DaTypes, DaBit(opcDA2) | DaBit(opcDA3));
  EXPECT_EQ(both->VerIndProgID, "Plant.Both");
  EXPECT_EQ(both->Vendor, "");
  // The editor's order: the registry, then the service, on the same list.
  TOpcServerList list;
  GetOpcServers("", list, OPC_ENUM_PROGID_SERVERS);
  // An entry already listed by hand keeps its place and only gains specifications.
  Reg().CreateKey(kHKCR, ClassKey(kProgOnly) + "\\Implemented Categories\\" + GUIDToString(CATID_OPCDAServer30));
  // A service run on the registry's list adds no entry, and Both keeps its vendor. kProgOnly,
  // given a DA 3.0 category just before, gains that bit beside DA 1.0.
  GetOpcServers("", list, OPC_ENUM_SERVER_LIST);
  EXPECT_EQ(list.size(), 3u);
  EXPECT_EQ(Find(list, kBoth)->Vendor, "Plant Ltd");
  EXPECT_EQ(Find(list, kProgOnly)->DaTypes, DaBit(opcDA1) | DaBit(opcDA3));
}

TEST_F(OpcServerListTest, ServerClsidThroughEitherRoute) {
  struct TCase {
    const char* ProgID;
    const char* Host;
    unsigned Flags;
    const char* Error;  // null: found
  };
  const TCase cases[] = {
      {"Plant.Both.1", "", 0, nullptr},
      {"Plant.Both.1", "", OPC_ENUM_SERVER_LIST, nullptr},
      {"Nowhere.1", "", 0, "Cannot find server Nowhere.1"},
      {"Nowhere.1", "localhost", 0, "Cannot find server Nowhere.1 on localhost"},
      {"Nowhere.1", "", OPC_ENUM_SERVER_LIST, "Cannot find server Nowhere.1"},
      {"Broken.Server", "", 0, "Class not registered"},
      {"Broken.Server", "LOCALHOST", 0, "Class not registered on LOCALHOST"},
      {"Sub\\Key", "", 0, "Cannot find server Sub\\Key"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.ProgID) + " " + c.Host + " " + std::to_string(c.Flags));
    CLSID clsid{};
    // vendor starts as stale to show that it is overwritten: with Plant Ltd through the registry,
    // with an empty string through the service.
    std::string description, vendor = "stale";
    if (c.Error) {
      try {
        GetServerClsid(c.Host, c.ProgID, clsid, description, vendor, c.Flags);
        ADD_FAILURE() << "found";
      } catch (const EOpcEnum& e) {
        EXPECT_STREQ(e.what(), c.Error);
      }
      continue;
    }
    GetServerClsid(c.Host, c.ProgID, clsid, description, vendor, c.Flags);
    EXPECT_EQ(clsid, kBoth);
    EXPECT_EQ(description, "Both server");
    EXPECT_EQ(vendor, c.Flags ? "" : "Plant Ltd");
  }
}

TEST_F(OpcServerListTest, AnotherHostIsOutOfReachOnEitherRoute) {
  TOpcServerList list;
  try {
    // A host other than this machine cannot be reached. The registry route throws
    // ERegistryException, the service route an EOleError with RPC_S_SERVER_UNAVAILABLE, and the
    // list stays empty.
    GetOpcServers("plant-host-17", list, 0);
    ADD_FAILURE() << "listed";
  } catch (const ERegistryException& e) {
    EXPECT_STREQ(e.what(), "Could not connect to registry on plant-host-17");
  }
  try {
    GetOpcServers("plant-host-17", list, OPC_ENUM_SERVER_LIST);
    ADD_FAILURE() << "listed";
  } catch (const EOleError& e) {
    EXPECT_EQ(e.ErrorCode(), RPC_S_SERVER_UNAVAILABLE);
  }
  EXPECT_TRUE(list.empty());
  // The buffer is zeroed and gethostname gets one byte less, so the name always ends in a zero;
  // its first 15 characters count as this machine.
  char name[64] = {};
  ASSERT_EQ(gethostname(name, sizeof name - 1), 0);
  GetOpcServers(std::string(name).substr(0, 15), list, 0);
  EXPECT_EQ(list.size(), 2u);
}

// The service object itself, as another client would use it.
TEST_F(OpcServerListTest, ServiceObjectEnumeratesAndRefusesBadArguments) {
  ComPtr<IOPCServerList2> service;
  ASSERT_EQ(CoCreateInstance(CLSID_OpcServerList, nullptr, CLSCTX_ALL, IOPCServerList2::IID_, service.PutVoid()), S_OK);
  CATID da2 = CATID_OPCDAServer20;
  // kOnlyTwo now requires DA 3.0, so it is listed only when the required list includes DA 3.0 or
  // the count is 0xFFFFFFFF.
  Reg().CreateKey(kHKCR, ClassKey(kOnlyTwo) + "\\Required Categories\\" + GUIDToString(CATID_OPCDAServer30));
  // Required categories: a class that requires one outside the list is left out.
  struct TCase {
    uint32_t Required;
    size_t Expected;
  };
  CATID required[] = {CATID_OPCDAServer30};
  // A required count of 0 gives only kBoth; 1, naming DA 3.0, gives both classes, and so does
  // 0xFFFFFFFF.
  for (const TCase& c : {TCase{0, 1}, TCase{1, 2}, TCase{0xFFFFFFFFu, 2}}) {
    ComPtr<IOPCEnumGUID> classes;
    ASSERT_EQ(service->EnumClassesOfCategories(1, &da2, c.Required, required, classes.Put()), S_OK);
    GUID ids[4] = {};
    uint32_t fetched = 0;
    // Asking for 4 when fewer remain returns S_FALSE with the number fetched, and a further Next
    // fetches nothing.
    EXPECT_EQ(classes->Next(4, ids, &fetched), S_FALSE);
    EXPECT_EQ(fetched, c.Expected) << c.Required;
    EXPECT_EQ(classes->Next(1, ids, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 0u);
    ComPtr<IOPCEnumGUID> again;
    // After Reset and Skip(1), the clone starts from the second class, so it yields one fewer.
    ASSERT_EQ(classes->Reset(), S_OK);
    ASSERT_EQ(classes->Skip(1), S_OK);
    ASSERT_EQ(classes->Clone(again.Put()), S_OK);
    EXPECT_EQ(again->Next(4, ids, &fetched), S_FALSE);
    EXPECT_EQ(fetched, c.Expected - 1);
  }
  ComPtr<IOPCEnumGUID> none;
  // A null category list with a count of 1 is an invalid argument, and a null output pointer gives
  // E_POINTER.
  EXPECT_EQ(service->EnumClassesOfCategories(1, nullptr, 0, nullptr, none.Put()), E_INVALIDARG);
  EXPECT_EQ(service->EnumClassesOfCategories(1, &da2, 0, nullptr, nullptr), E_POINTER);
  LPWSTR progID = nullptr, userType = nullptr, verInd = nullptr;
  const CLSID unknown = MakeGuid(0x55555555, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5);
  // An unknown class leaves the outputs null.
  EXPECT_EQ(service->GetClassDetails(unknown, &progID, &userType, &verInd), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(progID, nullptr);
  EXPECT_EQ(service->GetClassDetails(kBoth, nullptr, &userType, &verInd), E_POINTER);
  CLSID clsid{};
  EXPECT_EQ(service->CLSIDFromProgID(nullptr, &clsid), E_POINTER);
}

}  // namespace
}  // namespace zorvu
