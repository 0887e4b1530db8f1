#pragma once
// The OPC UA library's two certificate stores under the data folder ("trusted" and
// "untrusted"), file by file: a certificate added to the trusted store, moved between the
// stores or deleted. The library reads the folders itself, so a change counts at its next look.
#include <memory>
#include <string>
#include <vector>

#include "gui/dialogs/ModalForm.h"

class QSplitter;
class QTreeWidget;

namespace zorvu::gui {

constexpr const char* CERTIFICATES_CAPTION = "Управление сертификатами";
constexpr const char* CERTIFICATES_FILTER = "certificates (*.der *.pem)";

// One certificate file: its full path; shown by its file name.
class TCertificate {
 public:
  explicit TCertificate(std::string APath) : FPath(std::move(APath)) {}
  const std::string& Path() const { return FPath; }
  std::string DisplayName() const;

 private:
  std::string FPath;
};
using TCertificates = std::vector<std::unique_ptr<TCertificate>>;

class TCeritificateForm : public TModalForm {
 public:
  explicit TCeritificateForm(QWidget* AOwner = nullptr);

  const std::string& TrustedPath() const { return FTrustedPath; }
  const std::string& UntrustedPath() const { return FUntrustedPath; }
  const TCertificates& TrustedList() const { return FTrustedList; }
  const TCertificates& UntrustedList() const { return FUntrustedList; }
  QTreeWidget& TrustedListView() const { return *FTrustedView; }
  QTreeWidget& UntrustedListView() const { return *FUntrustedView; }

  void RefreshLists();
  void RefreshTrusted();
  void RefreshUntrusted();
  void AddCertificate();
  // The selected certificates of the view into the folder (ending in "/").
  void MoveSelected(QTreeWidget& AView, const std::string& AFolder);
  void DeleteSelected(QTreeWidget& AView);

 protected:
  void showEvent(QShowEvent* AEvent) override;

 private:
  void LoadCertificates(const std::string& AFolder, TCertificates& AList, QTreeWidget& AView);
  struct TStoreAction;
  QTreeWidget* AddStore(const char* ATitle, const char* AViewName, const std::vector<TStoreAction>& AActions);
  bool Question(const std::string& AText);
  void ShowError(const std::string& AText);

  std::string FTrustedPath, FUntrustedPath;
  TCertificates FTrustedList, FUntrustedList;
  QTreeWidget *FTrustedView, *FUntrustedView;
  QSplitter* FSplitter;
};

// The "Сертификаты OPCUA" command: the form modally, registered while shown.
void ShowCertificateForm(QWidget* AOwner);

}  // namespace zorvu::gui
