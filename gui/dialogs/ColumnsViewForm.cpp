/*
 * Column chooser: the combo lists the kinds of kColumnsKinds with each device type as item data,
 * and ShowColumns rebuilds both list boxes and the parallel vectors FHidden and FVisible from
 * FSett's list for that kind. Every button edits the Visible flags or the order of the columns
 * inside FSett and then calls ShowColumns again, so the boxes are always redrawn from the
 * settings, never edited in place. Row i of a box stands for entry i of its vector until the next
 * ShowColumns call.
 */
#include "gui/dialogs/ColumnsViewForm.h"

#include <QtGui/QShowEvent>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPushButton>
#include <iterator>
#include <utility>

#include "gui/editors/EditHelpers.h"

namespace zorvu::gui {

// The combo's order is this table's order; the count must match the extern in the header.
const TColumnsKind kColumnsKinds[20] = {
    {"Modbus, СПТ 940(Modbus)", dtModbus},
    {"ИВК АБАК+", dtAbak},
    {"Поточный вычислитель Omni", dtOmni},
    {"DCON устройства", dtI7017},
    {"ИВТМ-7М", dtIVTM7M},
    {"Электрические счетчики Меркурий, ПСЧ, СЭТ, СЭБ, CE303, СС-101/301", dtMercury230},
    {"Теплосчётчик ВКТ-7", dtVKT7},
    {"Вычислители СПГ, СПТ", dtSPG761},
    {"Частотный привод PROSTAR PR6100", dtProstarPR6100},
    {"Расходомер ВСЭ И(БИ)-485", dtVSE},
    {"Приборы Пульсар (Modbus)", dtPulsarModbusCounter},
    {"Счётчики Пульсар, SANEXT mono RM", dtPulsarV4},
    {"Теплорегулятор РТ-2010", dtRT2010},
    {"Регулятор ТРМ138, Крионасос KDCP-IC", dtTRM138},
    {"Вакуумметр CC-10,", dtCC10},
    {"УСПД СЭМ-3", dtSEM3},
    {"Управление службами", dtService},
    {"SNMP утройство", dtSNMP},
    {"Симуляция", dtSimulation},
    {"OPC DA клиент", dtOPCDAServer},
};

namespace {

QLabel* Label(QWidget* AParent, const char* AName, const char* AText) {
  auto* label = new QLabel(QString::fromUtf8(AText), AParent);
  label->setObjectName(AName);
  return label;
}

}  // namespace

// The settings start as a fresh TAppViewSettings; the caller copies its own into Sett() after
// construction.
TColumnsViewForm::TColumnsViewForm(QWidget* AOwner) : TModalForm(AOwner), FSett(std::make_unique<TAppViewSettings>()) {
  setObjectName("ColumnsViewForm");
  setWindowTitle(QString::fromUtf8("Колонки устройств"));
  auto* grid = new QGridLayout(this);
  FDeviceTypeBox = new QComboBox(this);
  FDeviceTypeBox->setObjectName("DeviceTypeBox");
  for (const TColumnsKind& kind : kColumnsKinds) FDeviceTypeBox->addItem(QString::fromUtf8(kind.Text), int(kind.Type));
  FHiddenBox = new QListWidget(this);
  FHiddenBox->setObjectName("HiddenColumnsBox");
  FVisibleBox = new QListWidget(this);
  FVisibleBox->setObjectName("VisibleColumnsBox");
  for (QListWidget* box : {FHiddenBox, FVisibleBox}) box->setSelectionMode(QAbstractItemView::ExtendedSelection);
  grid->addWidget(Label(this, "Label1", "Тип устройства"), 0, 0, 1, 3);
  grid->addWidget(FDeviceTypeBox, 1, 0, 1, 4);
  grid->addWidget(Label(this, "Label2", "Скрытые колонки"), 2, 0);
  grid->addWidget(Label(this, "Label3", "Показанные колонки"), 2, 2);
  // Both lists span rows 3 to 8, beside the four arrow buttons in rows 3 to 6 of column 1.
  grid->addWidget(FHiddenBox, 3, 0, 6, 1);
  grid->addWidget(FVisibleBox, 3, 2, 6, 1);
  const std::pair<const char*, const char*> middle[] = {
      {"ShowColButton", ">"}, {"ShowAllButton", ">>"}, {"HideAllButton", "<<"}, {"HideColButton", "<"}};
  int row = 3;
  QPushButton* buttons[4];
  for (int i = 0; i < 4; ++i) grid->addWidget(buttons[i] = NonDefaultButton(this, middle[i].first, middle[i].second), row++, 1);
  QPushButton* up = NonDefaultButton(this, "UpButton", "^");
  QPushButton* down = NonDefaultButton(this, "DownButton", "v");
  grid->addWidget(up, 3, 3);
  grid->addWidget(down, 4, 3);
  // Made in the row's order, so Tab walks it left to right; Enter presses OK.
  QPushButton* defaults = NonDefaultButton(this, "DefaultButton", "По умолчанию");
  QPushButton* ok = NonDefaultButton(this, "OkButton", "OK");
  QPushButton* cancel = NonDefaultButton(this, "CancelButton", "Отмена");
  ok->setDefault(true);
  grid->addWidget(defaults, 9, 0);
  grid->addWidget(ok, 9, 2);
  grid->addWidget(cancel, 9, 3);
  // The lists take the height; the labels stay by what they name.
  grid->setRowStretch(8, 1);
  // Tab goes as the eye reads: kind, hidden list, arrows, shown list, up and down, then the row below.
  QWidget* order[] = {FDeviceTypeBox, FHiddenBox, buttons[0], buttons[1], buttons[2], buttons[3],
                      FVisibleBox,    up,         down,       defaults,   ok,         cancel};
  for (size_t i = 1; i < std::size(order); ++i) setTabOrder(order[i - 1], order[i]);
  // Any change of kind rebuilds the boxes, dropping the selection.
  connect(FDeviceTypeBox, &QComboBox::currentIndexChanged, this, [this] { ShowColumns(); });
  connect(buttons[0], &QPushButton::clicked, this, [this] { ShowSelected(); });
  connect(buttons[1], &QPushButton::clicked, this, [this] { ShowAll(); });
  connect(buttons[2], &QPushButton::clicked, this, [this] { HideAll(); });
  connect(buttons[3], &QPushButton::clicked, this, [this] { HideSelected(); });
  connect(up, &QPushButton::clicked, this, [this] { MoveUp(); });
  connect(down, &QPushButton::clicked, this, [this] { MoveDown(); });
  connect(defaults, &QPushButton::clicked, this, [this] { Defaults(); });
  connect(ok, &QPushButton::clicked, this, [this] { done(Accepted); });
  connect(cancel, &QPushButton::clicked, this, [this] { done(Rejected); });
  // After the first addItem the combo already stands at index 0, so this emits no change; the
  // explicit ShowColumns fills the boxes.
  FDeviceTypeBox->setCurrentIndex(0);
  ShowColumns();
  setFixedSize(620, 420);
}

TColumnsViewForm::~TColumnsViewForm() = default;

void TColumnsViewForm::showEvent(QShowEvent* AEvent) {
  {
    // Blocked so the connected ShowColumns does not run a second time; each show starts from the
    // first kind, with the settings the caller copied in since construction.
    const QSignalBlocker blocker(FDeviceTypeBox);
    FDeviceTypeBox->setCurrentIndex(0);
  }
  ShowColumns();
  TModalForm::showEvent(AEvent);
}

void TColumnsViewForm::ShowColumns() {
  FHiddenBox->clear();
  FVisibleBox->clear();
  FHidden.clear();
  FVisible.clear();
  const int entry = FDeviceTypeBox->currentIndex();
  // An empty combo gives -1; a kind with no list in the settings leaves both boxes empty.
  if (entry < 0) return;
  const TDeviceColumnsList* list = FSett->GetItem(static_cast<TDeviceType>(FDeviceTypeBox->itemData(entry).toInt()));
  if (!list) return;
  for (int i = 0; i < list->Count(); ++i) {
    TDeviceColumn* column = list->GetItem(i);
    // Columns with view mode dcvmRun get no row and no vector entry, so they can be neither shown
    // nor hidden here.
    if (column->ViewMode == dcvmRun) continue;
    (column->Visible ? FVisibleBox : FHiddenBox)->addItem(QString::fromUtf8(column->Name));
    (column->Visible ? FVisible : FHidden).push_back(column);
  }
}

void TColumnsViewForm::ShowSelected() {
  // All flags are set before one rebuild, because rebuilding inside the loop would renumber the
  // rows the loop still reads.
  for (int i = 0; i < FHiddenBox->count(); ++i)
    if (FHiddenBox->item(i)->isSelected()) FHidden[static_cast<size_t>(i)]->Visible = true;
  ShowColumns();
}

void TColumnsViewForm::ShowAll() {
  for (TDeviceColumn* column : FHidden) column->Visible = true;
  ShowColumns();
}

void TColumnsViewForm::HideAll() {
  for (TDeviceColumn* column : FVisible) column->Visible = false;
  ShowColumns();
}

void TColumnsViewForm::HideSelected() {
  for (int i = 0; i < FVisibleBox->count(); ++i)
    if (FVisibleBox->item(i)->isSelected()) FVisible[static_cast<size_t>(i)]->Visible = false;
  ShowColumns();
}

// Only the first selected visible row moves. Example: visible A, B, C with B selected and ADelta
// -1: first is 1, other is 0, the swap gives B, A, C, and row 0 is selected again.
void TColumnsViewForm::Move(int ADelta) {
  int first = -1;
  for (int i = 0; i < FVisibleBox->count() && first < 0; ++i)
    if (FVisibleBox->item(i)->isSelected()) first = i;
  const int other = first + ADelta;
  // Nothing moves with no selection or when the step would leave the box.
  if (first < 0 || other < 0 || other >= FVisibleBox->count()) return;
  // The two column objects trade their values: the columns trade places in the list.
  std::swap(*FVisible[static_cast<size_t>(first)], *FVisible[static_cast<size_t>(other)]);
  ShowColumns();
  // ShowColumns cleared the selection, so the moved row is selected again for the next step.
  FVisibleBox->item(other)->setSelected(true);
  FVisibleBox->setCurrentRow(other);
}

void TColumnsViewForm::MoveUp() { Move(-1); }
void TColumnsViewForm::MoveDown() { Move(1); }

void TColumnsViewForm::Defaults() {
  // The old settings are freed here, leaving FHidden and FVisible pointing at them until
  // ShowColumns refills them on the next line.
  FSett = std::make_unique<TAppViewSettings>();
  ShowColumns();
}

}  // namespace zorvu::gui
