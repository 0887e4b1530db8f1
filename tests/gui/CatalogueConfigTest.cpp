// The catalogue editors' shared configuration: one device of every catalogue kind, loaded from
// the file by the real LoadConfig, each with the tags the file gives it (a tag whose parameter
// the driver does not know would be dropped).
#include <QtTest/QtTest>

#include "GuiTestKit.h"
#include "GuiTestRegistry.h"
#include "model/Config.h"
#include "model/DevicesList.h"
#include "model/DevicesUnit.h"
#include "model/TagsList.h"

using namespace zorvu;
using namespace zorvu::guitest;

class TCatalogueConfigTest : public QObject {
  Q_OBJECT
 private slots:
  void LoadsEveryKind() {
    TGuiRuntime runtime;
    TConfiguration& config = runtime.Config();
    config.LoadConfig(std::string(ZORVU_SOURCE_DIR) + "/tests/unit/gui/configs/catalogue-editors.cfx");
    std::vector<int> kinds;
    for (int i = 0; i < config.DevicesList().Count(); ++i) {
      TDevice* device = config.DevicesList().GetDevice(i);
      if (device->DeviceType() == dtSystemInfo || device->DeviceType() == dtChannel) continue;
      kinds.push_back(device->DeviceType());
      // The ABAK+ adds its clock tags to the file's three.
      const int tags = device->Tags().Count();
      QVERIFY2(device->DeviceType() == dtAbak ? tags >= 3 : tags == 3, device->Name().c_str());
    }
    std::vector<int> expected = {dtMercury230};
    for (int kind = dtPSCh405; kind <= dtSeb1TM03; ++kind) expected.push_back(kind);
    for (int kind : {dtMercury200, dtMercury203, dtMercury206, dtCE303, dtGran101, dtGran301, dtVKT7, dtRT2010,
                     dtSuperFlo21B, dtSysInfo, dtAbak})
      expected.push_back(kind);
    std::sort(kinds.begin(), kinds.end());
    std::sort(expected.begin(), expected.end());
    QCOMPARE(kinds, expected);
  }
};

ZORVU_GUI_TEST(TCatalogueConfigTest)
#include "CatalogueConfigTest.moc"
