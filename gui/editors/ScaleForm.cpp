/*
 * Builds an embedded editor for a tag's scaling (raw and engineering ranges, inversion) and its
 * limits (method, source, bounds, duration), and writes each change straight into the tag it was
 * given. FFilling marks display updates so that the handlers do not write back. ShowSettings, run
 * on every show, fills both pages, while ScaleControls and LimitControls enable the groups from
 * the tag's flags and FReadOnly. A subscription to the tag's type changes calls DataTypeChanged,
 * which turns scaling and limits off for value types that are not scaled. With the scale source
 * chosen, the limits follow the engineering range.
 */
#include "gui/editors/ScaleForm.h"

#include <QtWidgets/QCheckBox>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QVBoxLayout>
#include <limits>

#include "gui/editors/EditHelpers.h"
#include "gui/editors/TagTypeSubscription.h"
#include "gui/main/QtText.h"
#include "model/TagsUnit.h"

namespace zorvu::gui {

namespace {

// Shows a Value through VarToStr; this is the text the edits below start from.
QString Text(const Value& AValue) { return QString::fromStdString(VarToStr(AValue)); }

constexpr uint16_t TYPE_BYTES = 0x2011;

// Adds the radio button to ALayout; buttons that share a parent box are exclusive, so each box
// keeps one choice.
QRadioButton* Radio(QWidget* AParent, QLayout* ALayout, const char* AName, const char* ACaption) {
  auto* radio = new QRadioButton(Q(ACaption), AParent);
  radio->setObjectName(AName);
  ALayout->addWidget(radio);
  return radio;
}

}  // namespace

TScaleForm::TScaleForm(QWidget* AParent, TTag& ATag, bool AReadOnly) : TEmbeddedForm(AParent), FTag(ATag) {
  setObjectName("ScaleForm");
  // The controls exist before they are connected, and the subscription and SetReadOnly come last
  // because both touch the controls.
  CreateControls();
  ConnectControls();
  // Every later change of the tag's value type runs DataTypeChanged; the subscription lives as
  // long as the form.
  FTypeHook = std::make_unique<TTagTypeSubscription>(FTag, [this](TTag&) { DataTypeChanged(); });
  SetReadOnly(AReadOnly);
}

TScaleForm::~TScaleForm() = default;

void TScaleForm::CreateControls() {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  PageControl = new QTabWidget(this);
  PageControl->setObjectName("PageControl");
  layout->addWidget(PageControl);

  ScaleTabSheet = new QWidget;
  ScaleTabSheet->setObjectName("ScaleTabSheet");
  PageControl->addTab(ScaleTabSheet, Q("Масштабирование"));
  auto* scale = new QVBoxLayout(ScaleTabSheet);
  EnableScaleBox = new QCheckBox(Q("Включить масштабирование"), ScaleTabSheet);
  EnableScaleBox->setObjectName("EnableScaleBox");
  scale->addWidget(EnableScaleBox);
  auto* ranges = new QHBoxLayout;
  scale->addLayout(ranges);
  // Builds one group box with Min and Max edits and returns the edits through the references.
  auto range = [&](const char* AName, const char* ACaption, const char* AMin, const char* AMax, QLineEdit*& AMinEdit,
                   QLineEdit*& AMaxEdit) {
    auto* box = new QGroupBox(Q(ACaption), ScaleTabSheet);
    box->setObjectName(AName);
    auto* form = new QFormLayout(box);
    AMinEdit = AddLabelledEdit(*form, box, AMin, "Min");
    AMaxEdit = AddLabelledEdit(*form, box, AMax, "Max");
    ranges->addWidget(box);
    return box;
  };
  RawGroupBox = range("RawGroupBox", " Датчик ", "MinRawEdit", "MaxRawEdit", MinRawEdit, MaxRawEdit);
  EuGroupBox = range("EuGroupBox", " Величина ", "MinEuEdit", "MaxEuEdit", MinEuEdit, MaxEuEdit);
  InverseCheckBox = new QCheckBox(Q("Инвертировать значение"), ScaleTabSheet);
  InverseCheckBox->setObjectName("InverseCheckBox");
  InverseCheckBox->setToolTip(Q("Инвертирует значения для переменных типа Bool"));
  scale->addWidget(InverseCheckBox);
  scale->addStretch(1);

  LimitTabSheet = new QWidget;
  LimitTabSheet->setObjectName("LimitTabSheet");
  PageControl->addTab(LimitTabSheet, Q("Лимиты"));
  auto* limit = new QVBoxLayout(LimitTabSheet);
  BoundsCheckBox = new QCheckBox(Q("Включить ограничение"), LimitTabSheet);
  BoundsCheckBox->setObjectName("BoundsCheckBox");
  limit->addWidget(BoundsCheckBox);
  auto* boxes = new QHBoxLayout;
  limit->addLayout(boxes);
  MethodGroupBox = new QGroupBox(Q(" Величина "), LimitTabSheet);
  MethodGroupBox->setObjectName("MethodGroupBox");
  auto* method = new QVBoxLayout(MethodGroupBox);
  BoundsValueRadio = Radio(MethodGroupBox, method, "BoundsValueRadio", "Границы");
  LastValueRadio = Radio(MethodGroupBox, method, "LastValueRadio", "Последнее достоверное");
  method->addStretch(1);
  boxes->addWidget(MethodGroupBox);
  LimitGroupBox = new QGroupBox(Q(" Границы "), LimitTabSheet);
  LimitGroupBox->setObjectName("LimitGroupBox");
  auto* bounds = new QVBoxLayout(LimitGroupBox);
  auto* sources = new QHBoxLayout;
  bounds->addLayout(sources);
  ScaleSourceRadio = Radio(LimitGroupBox, sources, "ScaleSourceRadio", "Шкала");
  ManualSourceRadio = Radio(LimitGroupBox, sources, "ManualSourceRadio", "Ручной ввод");
  auto* values = new QFormLayout;
  bounds->addLayout(values);
  MinLimitEdit = AddLabelledEdit(*values, LimitGroupBox, "MinLimitEdit", "Минимальное значение");
  MaxLimitEdit = AddLabelledEdit(*values, LimitGroupBox, "MaxLimitEdit", "Максимальное значение");
  boxes->addWidget(LimitGroupBox, 1);
  auto* time = new QFormLayout;
  limit->addLayout(time);
  LimitTimeEdit = AddLabelledEdit(*time, LimitTabSheet, "LimitTimeEdit", "Продолжительность, мс");
  limit->addStretch(1);
}

void TScaleForm::ConnectControls() {
  connect(EnableScaleBox, &QCheckBox::toggled, this, [this](bool AChecked) {
    if (FFilling) return;
    FTag.SetEnableScale(AChecked);
    // The limit groups are recomputed too, because the scale-source radio is enabled only while
    // scaling is on.
    ScaleControls(FTag.EnableScale() && !FReadOnly);
    LimitControls(FTag.EnableBounds() && !FReadOnly);
  });
  // Ranges are stored on each keystroke; a text the check refuses is marked and leaves the tag's
  // range as it was.
  for (QLineEdit* edit : {MinRawEdit, MaxRawEdit, MinEuEdit, MaxEuEdit})
    connect(edit, &QLineEdit::textChanged, this, [this, edit] {
      if (!FFilling) RangeEdited(*edit);
    });
  for (QLineEdit* edit : {MinLimitEdit, MaxLimitEdit})
    connect(edit, &QLineEdit::textChanged, this, [this, edit] {
      if (!FFilling) LimitEdited(*edit);
    });
  connect(LimitTimeEdit, &QLineEdit::textChanged, this, [this] {
    if (!FFilling) LimitTimeEdited();
  });
  connect(InverseCheckBox, &QCheckBox::toggled, this, [this](bool AChecked) {
    if (!FFilling) FTag.SetEnableInverse(AChecked);
  });
  connect(BoundsCheckBox, &QCheckBox::toggled, this, [this](bool AChecked) {
    if (FFilling) return;
    FTag.SetEnableBounds(AChecked);
    LimitControls(AChecked);
  });
  connect(BoundsValueRadio, &QRadioButton::toggled, this, [this](bool AChecked) {
    if (!FFilling && AChecked) FTag.SetLimitType(ltBounds);
  });
  connect(LastValueRadio, &QRadioButton::toggled, this, [this](bool AChecked) {
    if (!FFilling && AChecked) FTag.SetLimitType(ltLastValue);
  });
  connect(ScaleSourceRadio, &QRadioButton::toggled, this, [this](bool AChecked) {
    if (FFilling || !AChecked) return;
    FTag.SetLimitSource(lsScale);
    // Choosing the scale source copies the current engineering range into the bounds and reloads
    // the limit page to show them.
    FTag.SetBounds(FTag.MinEu(), FTag.MaxEu());
    ShowLimitPage();
  });
  connect(ManualSourceRadio, &QRadioButton::toggled, this, [this](bool AChecked) {
    if (FFilling || !AChecked) return;
    FTag.SetLimitSource(lsManual);
    // With the manual source, LimitControls makes the limit edits editable.
    LimitControls(FTag.EnableBounds());
  });
}

void TScaleForm::showEvent(QShowEvent* AEvent) {
  // Reloaded on every show, so the pages reflect changes made to the tag while the form was
  // hidden.
  ShowSettings();
  TEmbeddedForm::showEvent(AEvent);
}

void TScaleForm::ScaleControls(bool AEnabled) {
  EnableInside(*RawGroupBox, AEnabled);
  EnableInside(*EuGroupBox, AEnabled);
}

void TScaleForm::LimitControls(bool AEnabled) {
  EnableInside(*MethodGroupBox, AEnabled);
  EnableInside(*LimitGroupBox, AEnabled);
  LimitTimeEdit->setEnabled(AEnabled);
  // When disabled, the radios and their checked state are left as they are.
  if (!AEnabled) return;
  if (FTag.EnableScale()) {
    ScaleSourceRadio->setEnabled(true);
  } else {
    // Without scaling there is no scale to follow.
    ScaleSourceRadio->setEnabled(false);
    // The radio is checked under FFilling so its handler does not run; the tag's source is then
    // set directly.
    const bool filling = FFilling;
    FFilling = true;
    ManualSourceRadio->setChecked(true);
    FFilling = filling;
    FTag.SetLimitSource(lsManual);
  }
  // Limit values can be typed only with the manual source; with the scale source they follow MinEu
  // and MaxEu.
  const bool manual = FTag.LimitSource() == lsManual;
  MinLimitEdit->setEnabled(manual);
  MaxLimitEdit->setEnabled(manual);
}

void TScaleForm::ShowScalePage() {
  EnableScaleBox->setChecked(FTag.EnableScale());
  MinRawEdit->setText(Text(FTag.MinRaw()));
  MaxRawEdit->setText(Text(FTag.MaxRaw()));
  MinEuEdit->setText(Text(FTag.MinEu()));
  MaxEuEdit->setText(Text(FTag.MaxEu()));
  // Relies on the caller having set FFilling; ShowSettings does so.
  ScaleControls(FTag.EnableScale() && !FReadOnly);
}

void TScaleForm::ShowLimitPage() {
  // Saved and restored because this runs both inside ShowSettings and from handlers such as the
  // scale-source radio and RangeEdited.
  const bool filling = FFilling;
  FFilling = true;
  BoundsCheckBox->setChecked(FTag.EnableBounds());
  (FTag.LimitType() == ltLastValue ? LastValueRadio : BoundsValueRadio)->setChecked(true);
  (FTag.LimitSource() == lsManual ? ManualSourceRadio : ScaleSourceRadio)->setChecked(true);
  MinLimitEdit->setText(Text(FTag.ResultMin()));
  MaxLimitEdit->setText(Text(FTag.ResultMax()));
  LimitTimeEdit->setText(QString::number(FTag.BoundsTime()));
  LimitControls(FTag.EnableBounds() && !FReadOnly);
  FFilling = filling;
}

void TScaleForm::ShowSettings() {
  FFilling = true;
  ShowScalePage();
  ShowLimitPage();
  InverseCheckBox->setChecked(FTag.EnableInverse());
  // Inversion is offered only for Boolean tags.
  InverseCheckBox->setEnabled(FTag.GetvType() == varBoolean && !FReadOnly);
  FFilling = false;
}

void TScaleForm::SetReadOnly(bool AReadOnly) {
  FReadOnly = AReadOnly;
  // Leaving read-only only records the flag; the controls are enabled again by the next
  // ShowSettings or DataTypeChanged.
  if (!AReadOnly) return;
  EnableScaleBox->setEnabled(false);
  BoundsCheckBox->setEnabled(false);
  InverseCheckBox->setEnabled(false);
  ScaleControls(false);
  LimitControls(false);
}

void TScaleForm::DataTypeChanged() {
  FFilling = true;
  const uint16_t type = FTag.GetvType();
  // Boolean, date, string and TYPE_BYTES values are not scaled or limited: both flags are cleared
  // in the tag and their boxes disabled. For example, a tag changed to varBoolean loses its
  // scaling and gets the inversion box enabled unless the form is read-only.
  if (type == varBoolean || type == varDate || type == varOleStr || type == TYPE_BYTES) {
    FTag.SetEnableScale(false);
    FTag.SetEnableBounds(false);
    EnableScaleBox->setChecked(false);
    BoundsCheckBox->setChecked(false);
    EnableScaleBox->setEnabled(false);
    BoundsCheckBox->setEnabled(false);
    if (type == varBoolean) {
      InverseCheckBox->setEnabled(!FReadOnly);
    } else {
      // The tag keeps its own inversion setting; only the box is cleared.
      InverseCheckBox->setEnabled(false);
      InverseCheckBox->setChecked(false);
    }
  } else {
    // For the other types inversion is not offered, and scaling and limits may be switched on
    // again.
    InverseCheckBox->setEnabled(false);
    InverseCheckBox->setChecked(false);
    EnableScaleBox->setEnabled(!FReadOnly);
    BoundsCheckBox->setEnabled(!FReadOnly);
  }
  // The group boxes follow the tag's flags, which were just cleared for the types above.
  ScaleControls(FTag.EnableScale() && !FReadOnly);
  LimitControls(FTag.EnableBounds() && !FReadOnly);
  FFilling = false;
}

bool TScaleForm::TakeFloat(QLineEdit& AEdit, double& AValue) {
  // Ranges and limits may be negative (a temperature from -50).
  return CheckEditFloat(AEdit, AValue);
}

void TScaleForm::RangeEdited(QLineEdit& AEdit) {
  // All four values start from the tag, the edited one is replaced by the edit's number, and the
  // four are written back together. Example: MinEuEdit set to -50 with limits on and the scale
  // source gives bounds from -50 up to the old ResultMax.
  double minRaw = FTag.MinRaw().AsDouble(), maxRaw = FTag.MaxRaw().AsDouble();
  double minEu = FTag.MinEu().AsDouble(), maxEu = FTag.MaxEu().AsDouble();
  double* target = &AEdit == MinRawEdit ? &minRaw : &AEdit == MaxRawEdit ? &maxRaw : &AEdit == MinEuEdit ? &minEu : &maxEu;
  // A refused text stores nothing.
  if (!TakeFloat(AEdit, *target)) return;
  FTag.SetScale(Value(minRaw), Value(maxRaw), Value(minEu), Value(maxEu));
  if ((&AEdit == MinEuEdit || &AEdit == MaxEuEdit) && FTag.EnableBounds() && FTag.LimitSource() == lsScale) {
    if (&AEdit == MinEuEdit)
      FTag.SetBounds(FTag.MinEu(), FTag.ResultMax());
    else
      FTag.SetBounds(FTag.ResultMin(), FTag.MaxEu());
    ShowLimitPage();
  }
}

void TScaleForm::LimitEdited(QLineEdit& AEdit) {
  double low = FTag.ResultMin().AsDouble(), high = FTag.ResultMax().AsDouble();
  // The edited side is replaced and the other kept; for example, MaxLimitEdit set to 80 with
  // ResultMin 10 stores bounds 10..80.
  if (!TakeFloat(AEdit, &AEdit == MinLimitEdit ? low : high)) return;
  FTag.SetBounds(Value(low), Value(high));
}

void TScaleForm::LimitTimeEdited() {
  TEditCheck check = PositiveRangeCheck(TAG_BOUNDS_TIME_RANGE);
  check.Hint = false;
  // Starts from the tag's current time, so a refused text leaves it; an accepted value is cast to
  // uint32_t.
  int64_t value = FTag.BoundsTime();
  if (CheckEditInt(*LimitTimeEdit, value, check)) FTag.SetBoundsTime(static_cast<uint32_t>(value));
}

}  // namespace zorvu::gui
