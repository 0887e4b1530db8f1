// The read-block panel without the Modbus parts, as the DCON editors dock it: no range, command
// or "fixed" fields, no add, delete or planning; the shared settings go into every selected block.
#include <QtTest/QtTest>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPushButton>

#include "GuiTestKit.h"
#include "GuiTestRegistry.h"
#include "gui/editors/BlocksPanel.h"
#include "model/Blocks.h"

using namespace zorvu;
using namespace zorvu::gui;
using namespace zorvu::guitest;

class TBlocksPanelTest : public QObject {
  Q_OBJECT
 private slots:
  void PlainBlocks() {
    TGuiRuntime runtime;
    TBlocksList blocks(true);
    for (const char* name : {"AI", "DI"}) {
      auto block = std::make_unique<TBlock>();
      block->SetName(name);
      blocks.Add(std::move(block));
    }
    std::vector<uint32_t> followed;
    TBlocksPanelHooks hooks;
    hooks.SettingsChanged = [&followed](const TBlock& ABlock) { followed.push_back(ABlock.TryCount()); };
    TBlocksPanel panel(nullptr, hooks, false);
    panel.SetBlocks(&blocks);
    panel.show();
    QVERIFY(!panel.StartRegEdit && !panel.CmdBox && !panel.FixedBlockCheckBox);
    QVERIFY(panel.AddBlockButton->isHidden() && panel.RemoveBlockButton->isHidden() &&
            panel.RecalcBlocksButton->isHidden());
    QCOMPARE(panel.BlockListBox->count(), 2);
    QCOMPARE(panel.BlockListBox->item(1)->text(), QString("DI"));
    QCOMPARE(panel.SelectedBlock(), blocks.GetItem(0));
    panel.BlockListBox->item(1)->setSelected(true);
    panel.TryCountEdit->setText("5");
    QCOMPARE(blocks.GetItem(0)->TryCount(), 5u);
    QCOMPARE(blocks.GetItem(1)->TryCount(), 5u);
    QCOMPARE(followed, std::vector<uint32_t>{5});
    panel.EnableOPCCheckBox->setChecked(true);
    QVERIFY(blocks.GetItem(0)->EnableOPC() && blocks.GetItem(1)->EnableOPC());
    // The Delete key removes nothing where the device offers no deleting.
    QTest::keyClick(panel.BlockListBox, Qt::Key_Delete);
    QCOMPARE(blocks.Count(), 2);
    QVERIFY(runtime.Prompts->Texts.empty());
    // Read-only: the list still selects, the settings are off.
    panel.SetReadOnly(true);
    QVERIFY(panel.BlockListBox->isEnabled());
    QVERIFY(!panel.PeriodEdit->isEnabled() && !panel.EnableBlockCheckBox->isEnabled());
  }
};

ZORVU_GUI_TEST(TBlocksPanelTest)
#include "BlocksPanelTest.moc"
