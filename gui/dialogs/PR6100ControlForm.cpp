/*
 * Builds the PR6100 dialog and turns its buttons into live write values. Each showing fills the
 * edit from the device's frequency tag, and each text change re-marks the edit. Start writes the
 * parsed frequency with a true start flag, and Stop writes false to the start tag. The device is
 * referenced, not owned, so it has to stay alive while the form is open.
 */
#include "gui/dialogs/PR6100ControlForm.h"

#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include "drivers/prostar/ProstarDevice.h"
#include "foundation/FormatSettings.h"
#include "gui/editors/EditHelpers.h"
#include "gui/main/LiveWrites.h"

namespace zorvu::gui {

namespace {

// Shared by the edit's validity mark and by Start, so any text shown as valid is exactly the text
// Start will send.
bool ParseFreq(const QString& AText, double& AValue) { return TryStrToFloat(AText.toStdString(), AValue); }

}  // namespace

TPR6100ControlForm::TPR6100ControlForm(QWidget* AOwner, TProstarPR6100& ADevice)
    : TModalForm(AOwner), FDevice(&ADevice) {
  setObjectName("PR6100ControlForm");
  setWindowTitle(QString::fromUtf8("PR6100"));
  // A dialog frame with a title and close box only, with no minimize or maximize buttons.
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  auto* layout = new QVBoxLayout(this);
  auto* label = new QLabel(QString::fromUtf8("Частота, гц"), this);
  FreqEdit = new QLineEdit(this);
  FreqEdit->setObjectName("FreqEdit");
  label->setBuddy(FreqEdit);
  layout->addWidget(label);
  layout->addWidget(FreqEdit);
  auto* row = new QHBoxLayout;
  StartButton = new QPushButton(QString::fromUtf8("Старт"), this);
  StartButton->setObjectName("StartButton");
  StopButton = new QPushButton(QString::fromUtf8("Стоп"), this);
  StopButton->setObjectName("StopButton");
  // Enter in the edit must not press a button.
  StartButton->setAutoDefault(false);
  StopButton->setAutoDefault(false);
  row->addWidget(StartButton);
  row->addWidget(StopButton);
  layout->addLayout(row);
  connect(FreqEdit, &QLineEdit::textChanged, this, [this] { FreqEditChange(); });
  connect(StartButton, &QPushButton::clicked, this, [this] { StartButtonClick(); });
  connect(StopButton, &QPushButton::clicked, this, [this] { StopButtonClick(); });
  // Fixed size, following the control in use.
  FreqEdit->setMinimumWidth(200);
  // With SetFixedSize the dialog takes the layout's size hint, so the 200 minimum above sets its
  // width.
  layout->setSizeConstraint(QLayout::SetFixedSize);
}

TPR6100ControlForm::~TPR6100ControlForm() = default;

// The edit is refilled on every showing from the tag's current value. A missing tag, a null or
// empty value, or a value whose conversion throws all show 0.
void TPR6100ControlForm::showEvent(QShowEvent* AEvent) {
  double freq = 0;
  if (TTag* tag = FDevice->FreqTag()) {
    const Value value = tag->GetValue();
    try {
      if (!value.IsNull() && !value.IsEmpty()) freq = value.AsDouble();
    } catch (const std::exception&) {
      freq = 0;
    }
  }
  FreqEdit->setText(QString::fromStdString(FloatToStrF(freq, TFloatFormat::ffGeneral, 8, 0)));
  TModalForm::showEvent(AEvent);
}

void TPR6100ControlForm::FreqEditChange() {
  double value = 0;
  // Invalid text is marked with no hint and with its font colour kept; valid text clears the mark.
  if (ParseFreq(FreqEdit->text(), value))
    UnmarkEdit(*FreqEdit);
  else
    MarkEdit(*FreqEdit, std::string(), TEditCheck{.Hint = false, .KeepFontColor = true});
}

void TPR6100ControlForm::StartButtonClick() {
  double value = 0;
  // Unparsable text makes Start do nothing and shows no message.
  if (!ParseFreq(FreqEdit->text(), value)) return;
  // The frequency and the start flag go in one call, with the double narrowed to float for the
  // tag.
  SetLiveWriteValues({{FDevice->FreqTag(), Value(static_cast<float>(value))}, {FDevice->StartTag(), Value(true)}});
}

// Stop writes only the start tag and leaves the frequency tag untouched.
void TPR6100ControlForm::StopButtonClick() { SetLiveWriteValues({{FDevice->StartTag(), Value(false)}}); }

}  // namespace zorvu::gui
