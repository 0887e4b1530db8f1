/*
 * Edits one Modbus register tag in a tabbed form whose controls write into FRegister as soon as
 * they change. ShowSettings fills every control under FFilling, and the Refresh helpers refill the
 * dependent controls (size, bits, byte orders, spaces, addresses, lock) while saving and restoring
 * that flag, so nested refreshes never let a handler write back a half-filled state. A type change
 * cascades through those helpers because the register count, byte-order list, allowed spaces and
 * address form all follow from the type. Addresses are parsed on each keystroke, mirrored into the
 * write address while tied, and checked against the address space once more on OK.
 */
#include "gui/editors/ModbusTagForm.h"

#include <fmt/format.h>

#include <QtGui/QPainter>
#include <QtGui/QPixmap>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>
#include <exception>

#include "drivers/modbus/ModbusDevice.h"
#include "drivers/modbus/ModbusRegister.h"
#include "foundation/ConvertErrors.h"
#include "foundation/FormatSettings.h"
#include "foundation/Value.h"
#include "gui/editors/EditHelpers.h"
#include "gui/editors/MQTTTagSettingsForm.h"

namespace zorvu::gui {

namespace {

// One data-type list item: its text and the value type stored on the tag.
struct TTypeItem {
  const char* Text;
  TVarType Type;
};

// The order must match TModbusTagType, since the combo index is cast to that enum and used to
// index this table; DateTime and UnixTime, like the two string items, share a value type and are
// told apart by the tag's UnixTime flag and string type.
constexpr TTypeItem TYPE_ITEMS[] = {
    {"Bool", varBoolean},    {"UInt16", varWord},   {"Int16", varSmallint},       {"UInt32", varLongWord},
    {"Int32", varInteger},   {"UInt64", varUInt64}, {"Int64", varInt64},          {"Float", varSingle},
    {"Double", varDouble},   {"DateTime", varDate}, {"UnixTime", varDate},        {"String (ASCII)", varOleStr},
    {"String (Unicode)", varOleStr}};

// Byte orders by register count: the first value of the run and the item texts; item 1 is the default.
struct TFormatList {
  // Enum value of the first item; item i carries First + i as its combo data, e.g. "2301" in the
  // two-register list carries int(mf_0123) + 2.
  TModbusFormat First;
  std::vector<const char*> Items;
};

// Register counts other than 2 and 4 (1, 3 or anything larger) get the one-register list.
const TFormatList& FormatList(int ARegisters) {
  static const TFormatList one{mf_01, {"01", "10"}};
  static const TFormatList two{mf_0123, {"0123", "1032", "2301", "3210"}};
  static const TFormatList four{mf_01234567,
                                {"01234567", "10325476", "23016745", "32107654", "45670123", "54761032", "67452301",
                                 "76543210"}};
  if (ARegisters == 2) return two;
  if (ARegisters == 4) return four;
  return one;
}
// An index into the chosen list, so the default is "10", "1032" or "10325476" by register count.
constexpr int DEFAULT_FORMAT_ITEM = 1;

// Indexed by the space value: the Boolean list adds items from msRC through msRIR by value.
constexpr const char* SPACE_ITEMS[] = {"COILS (0x01)", "DISCRETE INPUTS (0x02)", "HOLDING REGS (0x03)",
                                       "INPUT REGS (0x04)"};

// A closed or an open padlock.
QIcon LockIcon(bool AOpen) {
  // The pixmap matches the lock button's 24×24 icon size.
  QPixmap pixmap(24, 24);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(QColor(90, 90, 90), 2.5));
  // The open shackle is shifted right and drawn with only its left leg, so it stands lifted off
  // the body.
  const QRectF shackle = AOpen ? QRectF(11, 2, 10, 14) : QRectF(7, 2, 10, 14);
  painter.drawArc(shackle, 0, 180 * 16);
  painter.drawLine(QPointF(shackle.left(), 9), QPointF(shackle.left(), 12));
  if (!AOpen) painter.drawLine(QPointF(shackle.right(), 9), QPointF(shackle.right(), 12));
  painter.setPen(Qt::NoPen);
  painter.setBrush(AOpen ? QColor(60, 150, 60) : QColor(200, 150, 30));
  painter.drawRoundedRect(QRectF(4, 11, 16, 12), 2, 2);
  return QIcon(pixmap);
}

// Adds a labelled combo as one form row; the label gets its own object name.
QComboBox* AddCombo(QFormLayout& ALayout, QWidget* AParent, const char* AName, const char* ALabelName,
                    const char* ALabel) {
  auto* box = new QComboBox(AParent);
  box->setObjectName(AName);
  auto* label = new QLabel(QString::fromUtf8(ALabel), AParent);
  label->setObjectName(ALabelName);
  ALayout.addRow(label, box);
  return box;
}

// The optional hint becomes the check box's tool tip.
QCheckBox* AddCheck(QFormLayout& ALayout, QWidget* AParent, const char* AName, const char* ACaption,
                    const char* AHint = nullptr) {
  auto* box = new QCheckBox(QString::fromUtf8(ACaption), AParent);
  box->setObjectName(AName);
  if (AHint) box->setToolTip(QString::fromUtf8(AHint));
  ALayout.addRow(box);
  return box;
}

// The refusal of a decimal address outside 16 bits: the range as the edit's hint.
bool DecimalAddressInRange(QLineEdit& AEdit) {
  // The range check is declared on the edit itself so its hint shows the allowed range.
  TEditCheck check = RangeCheck(MODBUS_ADDRESS_RANGE);
  check.KeepFontColor = true;
  // The edit is a number field of the register's range: a refused address keeps the editor open.
  DeclareRange(AEdit, check);
  std::string text = AEdit.text().trimmed().toStdString();
  // Only the part before any '.' is the register number: in "40.3" the bit part is left to the
  // address parser.
  text = text.substr(0, text.find('.'));
  int64_t value = 0;
  try {
    value = StrToInt64(text);
  } catch (const std::exception&) {
    return true;  // not a number: the address parser gives its own message
  }
  // A throwaway edit holding the register part lets CheckEditInt judge that number alone; its
  // error text, read back from the probe's property, is then shown on the real edit.
  QLineEdit probe(QString::fromStdString(text));
  if (CheckEditInt(probe, value, check)) return true;
  RefuseNumber(AEdit, probe.property(CHECK_ERROR_PROPERTY).toString().toStdString(), check);
  return false;
}

}  // namespace

// Builds three pages (settings, scale, MQTT) and connects every control; the handlers return early
// while FFilling is set, so filling the form writes nothing back into the tag.
TModbusTagForm::TModbusTagForm(QWidget* AOwner) : TTagForm(AOwner) {
  setObjectName("ModbusTagForm");
  PageControl = AddPageControl(*MainPanel);
  SettingsSheet = AddNamedPage(*PageControl, "SettingsSheet", "Настройки тега");
  ScaleSheet = new QWidget(PageControl);
  ScaleSheet->setObjectName("ScaleSheet");
  new QVBoxLayout(ScaleSheet);
  PageControl->addTab(ScaleSheet, QString::fromUtf8("Масштаб и лимиты"));
  MQTTSheet = new QWidget(PageControl);
  MQTTSheet->setObjectName("MQTTSheet");
  new QVBoxLayout(MQTTSheet);
  PageControl->addTab(MQTTSheet, QString::fromUtf8("MQTT"));

  auto* form = new QFormLayout(SettingsSheet);
  TagNameEdit = AddLabelledEdit(*form, SettingsSheet, "TagNameEdit", "Имя тега");
  TagDescriptionEdit = AddLabelledEdit(*form, SettingsSheet, "TagDescriptionEdit", "Описание тега");
  TagDataTypeBox = AddCombo(*form, SettingsSheet, "TagDataTypeBox", "Label1", "Тип данных");
  // Items follow TYPE_ITEMS, so an item's index is its TModbusTagType.
  for (const TTypeItem& item : TYPE_ITEMS) TagDataTypeBox->addItem(QString::fromUtf8(item.Text));
  TagSpaceBox = AddCombo(*form, SettingsSheet, "TagSpaceBox", "Label2", "Команда чтения");
  // The two addresses with the lock between them and "HEX" beside.
  auto* addresses = new QGridLayout;
  auto* readLabel = new QLabel(QString::fromUtf8("Адрес чтения"), SettingsSheet);
  auto* writeLabel = new QLabel(QString::fromUtf8("Адрес записи"), SettingsSheet);
  TagAddressEdit = new QLineEdit(SettingsSheet);
  TagAddressEdit->setObjectName("TagAddressEdit");
  WriteAddrEdit = new QLineEdit(SettingsSheet);
  WriteAddrEdit->setObjectName("WriteAddrEdit");
  LockButton = new QToolButton(SettingsSheet);
  LockButton->setObjectName("LockButton");
  LockButton->setCheckable(true);
  LockButton->setAutoRaise(true);
  LockButton->setIconSize(QSize(24, 24));
  HexAddCheckBox = new QCheckBox(QString::fromUtf8("HEX"), SettingsSheet);
  HexAddCheckBox->setObjectName("HexAddCheckBox");
  // Row 0 holds the two labels over their edits; the lock sits between the edits in column 1 and
  // HEX after them.
  addresses->addWidget(readLabel, 0, 0);
  addresses->addWidget(writeLabel, 0, 2);
  addresses->addWidget(TagAddressEdit, 1, 0);
  addresses->addWidget(LockButton, 1, 1);
  addresses->addWidget(WriteAddrEdit, 1, 2);
  addresses->addWidget(HexAddCheckBox, 1, 3);
  form->addRow(addresses);
  TagDataSizeEdit = AddLabelledEdit(*form, SettingsSheet, "TagDataSizeEdit", "Размер в регистрах");
  TagDataFormatBox = AddCombo(*form, SettingsSheet, "TagDataFormatBox", "Label3", "Формат данных");
  auto* bits = new QHBoxLayout;
  EnableBitsBox = new QCheckBox(QString::fromUtf8("Значимые биты"), SettingsSheet);
  EnableBitsBox->setObjectName("EnableBitsBox");
  BitsFromBox = new QComboBox(SettingsSheet);
  BitsFromBox->setObjectName("BitsFromBox");
  // Item index equals the bit number, which BitsChanged and BitsFromChanged rely on.
  for (int bit = 0; bit < 16; ++bit) BitsFromBox->addItem(QString::number(bit), bit);
  auto* dots = new QLabel(QString::fromUtf8("..."), SettingsSheet);
  dots->setObjectName("Label4");
  BitsToBox = new QComboBox(SettingsSheet);
  BitsToBox->setObjectName("BitsToBox");
  bits->addWidget(EnableBitsBox);
  bits->addWidget(BitsFromBox);
  bits->addWidget(dots);
  bits->addWidget(BitsToBox);
  bits->addStretch(1);
  form->addRow(bits);
  AccessComboBox = AddCombo(*form, SettingsSheet, "AccessComboBox", "AccessLabel", "Доступ");
  for (const char* item : {"Чтение и запись", "Только чтение", "Только запись"})
    AccessComboBox->addItem(QString::fromUtf8(item));
  OPCUpdateCheckBox = AddCheck(*form, SettingsSheet, "OPCUpdateCheckBox", "Обновлять в OPC при отсутствии изменений",
                               "Обновляет значение тега в OPC пространстве даже если оно не изменилось.");
  PollOnceCheckBox = AddCheck(*form, SettingsSheet, "PollOnceCheckBox", "Однократный опрос",
                              "Параметр будет опрошен один раз");
  resize(560, 480);

  connect(TagNameEdit, &QLineEdit::textChanged, this, [this] { TagNameEditChanged(*TagNameEdit); });
  connect(TagDescriptionEdit, &QLineEdit::textChanged, this, [this] {
    if (!FFilling) FRegister->SetDescription(TagDescriptionEdit->text().toStdString());
  });
  connect(TagDataTypeBox, &QComboBox::currentIndexChanged, this, [this] { DataTypeChanged(); });
  connect(TagSpaceBox, &QComboBox::currentIndexChanged, this, [this] { SpaceChanged(); });
  connect(TagAddressEdit, &QLineEdit::textChanged, this, [this] { AddressChanged(false); });
  connect(WriteAddrEdit, &QLineEdit::textChanged, this, [this] { AddressChanged(true); });
  connect(LockButton, &QToolButton::clicked, this, [this] { LockButtonClick(); });
  connect(HexAddCheckBox, &QCheckBox::toggled, this, [this] { HexChanged(); });
  connect(TagDataSizeEdit, &QLineEdit::textChanged, this, [this] { SizeChanged(); });
  // The item data, not the index, is the byte-order value, since each list starts at its own
  // First.
  connect(TagDataFormatBox, &QComboBox::currentIndexChanged, this, [this] {
    if (FFilling || TagDataFormatBox->currentIndex() < 0) return;
    FRegister->SetDataFormat(static_cast<TModbusFormat>(TagDataFormatBox->currentData().toInt()));
  });
  connect(EnableBitsBox, &QCheckBox::toggled, this, [this] { BitsChanged(); });
  connect(BitsFromBox, &QComboBox::currentIndexChanged, this, [this] { BitsFromChanged(); });
  connect(BitsToBox, &QComboBox::currentIndexChanged, this, [this] {
    if (!FFilling && BitsToBox->currentIndex() >= 0)
      FRegister->SetLastBit(static_cast<uint8_t>(BitsToBox->currentData().toInt()));
  });
  // The item index is taken as the access type's value, here and in ShowSettings alike.
  connect(AccessComboBox, &QComboBox::currentIndexChanged, this, [this](int AIndex) {
    if (FFilling || AIndex < 0) return;
    FRegister->SetAccessType(static_cast<TTagAccessType>(AIndex));
    // The MQTT frame follows access, so it is refilled.
    RefreshMQTT();
  });
  connect(OPCUpdateCheckBox, &QCheckBox::toggled, this, [this](bool AOn) {
    if (!FFilling) FRegister->SetUpdateWithoutChanges(AOn);
  });
  connect(PollOnceCheckBox, &QCheckBox::toggled, this, [this](bool AOn) {
    if (!FFilling) FRegister->SetPollOnce(AOn);
  });
}

TModbusTagForm::~TModbusTagForm() = default;

// The tag is owned by FTag; FRegister is a typed pointer to the same object, valid while FTag
// holds it.
void TModbusTagForm::CreateEditedTag() {
  auto tag = std::make_unique<TModbusRegister>();
  FRegister = tag.get();
  FTag = std::move(tag);
}

// Maps the tag's value type to the item shown in the type list.
TModbusTagType TModbusTagForm::TypeItem() const {
  const TModbusRegister& tag = *FRegister;
  switch (tag.GetvType()) {
    case varBoolean: return mttBool;
    case varWord: return mttUInt16;
    case varSmallint: return mttInt16;
    case varLongWord: return mttUInt32;
    case varInteger: return mttInt32;
    case varUInt64: return mttUInt64;
    case varInt64: return mttInt64;
    case varSingle: return mttFloat;
    case varDouble: return mttDouble;
    // Both date items store varDate; the UnixTime flag picks which one shows.
    case varDate: return tag.UnixTime() ? mttUnixTime : mttDateTime;
    case varUnixTime: return mttUnixTime;
    case varOleStr: return tag.StringType() == mstUnicode ? mttStringUnicode : mttStringASCII;
    default: return mttUInt16;  // shown as UInt16; the tag keeps its type until another is chosen
  }
}

bool TModbusTagForm::IsString() const { return FRegister->GetvType() == varOleStr; }

// The flag is reset on a throw too, so an exception while filling never leaves every handler mute.
void TModbusTagForm::ShowSettings() {
  FFilling = true;
  try {
    TModbusRegister& tag = *FRegister;
    TagNameEdit->setText(QString::fromStdString(tag.Name()));
    // Addresses are always shown in decimal first.
    HexAddCheckBox->setChecked(false);
    RefreshAddresses();
    RefreshLock();
    // The type is set before RefreshSize because RefreshBits reads the type combo's index.
    TagDataTypeBox->setCurrentIndex(TypeItem());
    RefreshSize();
    RefreshSpaces();
    // After RefreshSize, so the byte orders match the register count just shown.
    RefreshFormats();
    AccessComboBox->setCurrentIndex(static_cast<int>(tag.AccessType()));
    TagDescriptionEdit->setText(QString::fromStdString(tag.Description()));
    OPCUpdateCheckBox->setChecked(tag.UpdateWithoutChanges());
    PollOnceCheckBox->setChecked(tag.PollOnce());
  } catch (...) {
    FFilling = false;
    throw;
  }
  FFilling = false;
}

// Rewrites both address texts from the tag; marks left by earlier refusals are cleared first.
void TModbusTagForm::RefreshAddresses() {
  const bool filling = FFilling;
  FFilling = true;
  const bool hex = HexAddCheckBox->isChecked();
  UnmarkEdit(*TagAddressEdit);
  UnmarkEdit(*WriteAddrEdit);
  TagAddressEdit->setText(QString::fromStdString(FRegister->AddrToString(false, hex)));
  // While tied, the write edit shows the read address (first argument false).
  WriteAddrEdit->setText(QString::fromStdString(FRegister->AddrToString(FRegister->SplitAddres(), hex)));
  FFilling = filling;
}

// Checked, with the open lock, while split; the write edit can be typed into only then, and never
// when read-only.
void TModbusTagForm::RefreshLock() {
  const bool split = FRegister->SplitAddres();
  LockButton->setChecked(split);
  LockButton->setIcon(LockIcon(split));
  LockButton->setToolTip(QString::fromUtf8(split ? "Адрес записи задан отдельно" : "Адрес записи равен адресу чтения"));
  WriteAddrEdit->setEnabled(split && !FReadOnly);
}

void TModbusTagForm::RefreshSize() {
  const bool filling = FFilling;
  FFilling = true;
  // Only strings take a register count from the user.
  TagDataSizeEdit->setEnabled(IsString() && !FReadOnly);
  UnmarkEdit(*TagDataSizeEdit);
  TagDataSizeEdit->setText(QString::number(FRegister->GetRegsCount()));
  RefreshBits();
  FFilling = filling;
}

void TModbusTagForm::RefreshBits() {
  const bool filling = FFilling;
  FFilling = true;
  // Bits apply only to a real UInt16: an unlisted type is shown as UInt16 too, so the tag's own
  // type is checked as well.
  const bool word = TagDataTypeBox->currentIndex() == mttUInt16 && FRegister->GetvType() == varWord;
  EnableBitsBox->setEnabled(word && !FReadOnly);
  EnableBitsBox->setChecked(FRegister->EnableBits());
  const bool lists = word && FRegister->EnableBits() && !FReadOnly;
  BitsFromBox->setEnabled(lists);
  BitsToBox->setEnabled(lists);
  // Bit numbers above 15 show as 15.
  BitsFromBox->setCurrentIndex(std::min<int>(FRegister->FirstBit(), 15));
  BitsToBox->clear();
  // The "to" list runs from the chosen first bit to 15. E.g. FirstBit 4, LastBit 2: list 4..15,
  // bit 2 is not found, so item 0 (bit 4) shows while the tag keeps 2.
  for (int bit = BitsFromBox->currentIndex(); bit < 16; ++bit) BitsToBox->addItem(QString::number(bit), bit);
  BitsToBox->setCurrentIndex(std::max(0, BitsToBox->findData(int(FRegister->LastBit()))));
  FFilling = filling;
}

void TModbusTagForm::RefreshFormats() {
  const bool filling = FFilling;
  FFilling = true;
  // Strings take the one-register list whatever their count.
  const TFormatList& list = FormatList(IsString() ? 1 : FRegister->GetRegsCount());
  TagDataFormatBox->clear();
  for (size_t i = 0; i < list.Items.size(); ++i)
    TagDataFormatBox->addItem(QString::fromUtf8(list.Items[i]), int(list.First) + int(i));
  int item = TagDataFormatBox->findData(int(FRegister->DataFormat()));
  // A format the list lacks is replaced on the tag by the default item's value, even while
  // filling.
  if (item < 0) {
    item = DEFAULT_FORMAT_ITEM;
    FRegister->SetDataFormat(static_cast<TModbusFormat>(TagDataFormatBox->itemData(item).toInt()));
  }
  TagDataFormatBox->setCurrentIndex(item);
  FFilling = filling;
}

// Boolean tags may use all four spaces; other types only holding and input registers.
void TModbusTagForm::RefreshSpaces() {
  const bool filling = FFilling;
  FFilling = true;
  TagSpaceBox->clear();
  if (FRegister->GetvType() == varBoolean) {
    for (int space = msRC; space <= msRIR; ++space) TagSpaceBox->addItem(QString::fromUtf8(SPACE_ITEMS[space]), space);
  } else {
    for (int space : {int(msRHR), int(msRIR)}) TagSpaceBox->addItem(QString::fromUtf8(SPACE_ITEMS[space]), space);
    // A non-Boolean tag left in coils or discrete inputs moves to holding registers.
    if (FRegister->SpaceType() != msRHR && FRegister->SpaceType() != msRIR) FRegister->SetSpaceType(msRHR);
  }
  TagSpaceBox->setCurrentIndex(TagSpaceBox->findData(int(FRegister->SpaceType())));
  FFilling = filling;
}

// Writes the new type, then refreshes the controls that depend on it with FFilling set.
void TModbusTagForm::DataTypeChanged() {
  if (FFilling || TagDataTypeBox->currentIndex() < 0) return;
  const auto item = static_cast<TModbusTagType>(TagDataTypeBox->currentIndex());
  TModbusRegister& tag = *FRegister;
  tag.SetvType(TYPE_ITEMS[item].Type);
  // Only the date items touch the UnixTime flag, and only the string items the string type; other
  // types leave both as they were.
  if (item == mttDateTime || item == mttUnixTime) tag.SetUnixTime(item == mttUnixTime);
  if (item == mttStringASCII || item == mttStringUnicode)
    tag.SetStringType(item == mttStringUnicode ? mstUnicode : mstASCII);
  FFilling = true;
  RefreshSize();
  RefreshFormats();
  // The allowed spaces depend on the new type, and the addresses are rewritten after them in the
  // form that type and space take.
  RefreshSpaces();
  RefreshAddresses();
  RefreshMQTT();
  FFilling = false;
}

// Acts only when the MQTT page holds a TMQTTTagSettingsForm.
void TModbusTagForm::RefreshMQTT() {
  if (auto* mqtt = qobject_cast<TMQTTTagSettingsForm*>(MQTTSettingsForm())) mqtt->Fill();
}

// A new space can change how the addresses read, so both are rewritten and the lock refreshed.
void TModbusTagForm::SpaceChanged() {
  if (FFilling || TagSpaceBox->currentIndex() < 0) return;
  FRegister->SetSpaceType(static_cast<TModbusSpaceType>(TagSpaceBox->currentData().toInt()));
  RefreshAddresses();
  RefreshLock();
}

// Parses one address edit into the tag; while tied, a read address is also copied to the write
// address.
void TModbusTagForm::AddressChanged(bool AWrite) {
  if (FFilling) return;
  QLineEdit& edit = AWrite ? *WriteAddrEdit : *TagAddressEdit;
  const bool hex = HexAddCheckBox->isChecked();
  UnmarkEdit(edit);
  // Decimal text must pass the range check first; HEX text goes straight to the parser.
  if (!hex && !DecimalAddressInRange(edit)) return;
  // Parse errors mark the edit without a hint and keep its font colour.
  TEditCheck quiet;
  quiet.Hint = false;
  quiet.KeepFontColor = true;
  const std::string text = edit.text().trimmed().toStdString();
  try {
    // An empty hexadecimal text would read as "0000": an address nobody typed.
    if (text.empty()) throw EConvertError("'' is not a valid integer value");
    FRegister->StringToAddr(text, AWrite, hex);
  } catch (const std::exception& e) {
    RefuseNumber(edit, e.what(), quiet);
    return;
  }
  // A write-edit change, or split addresses, needs no mirroring.
  if (AWrite || FRegister->SplitAddres()) return;
  // Tied: the write address follows the read address.
  FRegister->SetWriteAddr(FRegister->Addr());
  FRegister->SetWriteBitAddr(FRegister->BitAddr());
  // setText under FFilling keeps this handler from running again for the write edit.
  FFilling = true;
  UnmarkEdit(*WriteAddrEdit);
  WriteAddrEdit->setText(edit.text());
  FFilling = false;
}

// Switches the tag between tied and split, then updates the button and the write edit.
void TModbusTagForm::LockButtonClick() {
  if (FRegister->SplitAddres()) {
    FRegister->SetSplitAddres(false);
    RefreshLock();
    // The write edit takes the read text, and with it the write address the read address.
    WriteAddrEdit->setText(TagAddressEdit->text());
    // The copied text is parsed as the write address, so tag and edit agree again.
    AddressChanged(true);
  } else {
    // Splitting keeps the current write address; only the write edit becomes editable.
    FRegister->SetSplitAddres(true);
    RefreshLock();
  }
}

// While filling, RefreshAddresses does the rewriting, so this handler does nothing.
void TModbusTagForm::HexChanged() {
  if (FFilling) return;
  const bool hex = HexAddCheckBox->isChecked();
  // Rewritten in the chosen notation; the handlers read them back to the same addresses.
  TagAddressEdit->setText(QString::fromStdString(FRegister->AddrToString(false, hex)));
  WriteAddrEdit->setText(QString::fromStdString(FRegister->AddrToString(FRegister->SplitAddres(), hex)));
}

// Only reachable for strings, the one type whose size edit is enabled.
void TModbusTagForm::SizeChanged() {
  if (FFilling) return;
  // The loader's range: a string of no registers, or of more than the space holds, is refused
  // with the range; text that is no number is only painted, as the address texts are.
  TEditCheck check = RangeCheck(MODBUS_STRING_REGS_RANGE);
  check.KeepFontColor = true;
  int64_t count = 0;
  check.Hint = TryStrToInt64(TagDataSizeEdit->text().trimmed().toStdString(), count);
  count = FRegister->GetRegsCount();
  // The tag's register count changes only when CheckEditInt accepts.
  if (CheckEditInt(*TagDataSizeEdit, count, check)) FRegister->SetRegsCount(static_cast<int>(count));
}

bool TModbusTagForm::ApplySettings() {
  if (!TTagForm::ApplySettings()) return false;
  // The value's registers must end inside the address space, or the loader refuses the tag.
  const std::optional<TModbusRangeError> error = FRegister->RangeError();
  if (!error) return true;
  // "size" maps to the size edit, "waddr" to the write edit, and any other setting to the read
  // address edit.
  QLineEdit& edit = std::string(error->Setting) == "size"    ? *TagDataSizeEdit
                    : std::string(error->Setting) == "waddr" ? *WriteAddrEdit
                                                             : *TagAddressEdit;
  // The settings page is brought forward so the marked edit is visible.
  PageControl->setCurrentWidget(SettingsSheet);
  MarkEdit(edit, error->Text);
  edit.setFocus();
  return false;
}

// Stores the enable flag and both list bounds together, then refreshes to enable or grey the
// lists.
void TModbusTagForm::BitsChanged() {
  if (FFilling) return;
  FRegister->SetEnableBits(EnableBitsBox->isChecked());
  FRegister->SetFirstBit(static_cast<uint8_t>(BitsFromBox->currentIndex()));
  FRegister->SetLastBit(static_cast<uint8_t>(BitsToBox->currentData().toInt()));
  RefreshBits();
}

void TModbusTagForm::BitsFromChanged() {
  if (FFilling || BitsFromBox->currentIndex() < 0) return;
  const auto first = static_cast<uint8_t>(BitsFromBox->currentIndex());
  FRegister->SetFirstBit(first);
  // E.g. first 8 with last 5 makes last 8; a last bit of 12 stays.
  if (FRegister->LastBit() < first || FRegister->LastBit() > 15) FRegister->SetLastBit(first);
  RefreshBits();
}

// The blanket enable below would enable the write edit and size edit whatever the tag's state, so
// those are refreshed afterwards.
void TModbusTagForm::SetReadOnly(bool AReadOnly) {
  TTagForm::SetReadOnly(AReadOnly);
  for (QWidget* control : SettingsSheet->findChildren<QWidget*>()) control->setEnabled(!AReadOnly);
  // FRegister is null until a tag is created, so the refreshes wait for it.
  if (!AReadOnly && FRegister) {
    // The controls that follow the tag's own state.
    RefreshLock();
    RefreshSize();
  }
}

void RegisterModbusTagForm() {
  // Both device types use the same tag editor.
  for (TDeviceType type : {dtModbus, dtSPT40Modbus}) TTagForm::AddFormCreator(type, NewTagForm<TModbusTagForm>);
}

}  // namespace zorvu::gui
