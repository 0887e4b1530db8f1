#pragma once
// A DCON module on the kit: each command text of its table is answered with the reply text
// framed (byte-sum checksum as two upper-case hex digits, CR); other commands get no
// answer, as a module ignores what is not for it. DCON answers carry no address, so there
// is no foreign answer. A module of a model keeps what a master writes: output commands
// ("@AA" + hex digits, I-7012 "@AADO") set the outputs its state read then shows, and
// counter clears ("$AACN", I-7012 "@AACE") zero that counter.
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "SimPeer.h"

namespace zorvu::sim {

class TDconModule : public TProtocol {
 public:
  // The table of a module model ("i7012", "i7017", "i7041", "i7043", "i7050") at an address;
  // AVariant changes the first value of the model, so two modules can be told apart. Null
  // for an unknown model.
  static std::shared_ptr<TDconModule> OfModel(std::string_view AModel, uint8_t AAddress, int AVariant = 0);
  // The text with its checksum and CR.
  static std::string Frame(std::string_view AText);

  void Set(const std::string& ACommand, const std::string& AReply);
  size_t RequestLength(std::string_view ABytes) const override;
  std::string Answer(std::string_view ARequest) override;
  std::string BreakCheck(std::string AAnswer) const override;

 private:
  // A write command of the model: the table then reads the new state; false for another command.
  bool Written(std::string_view ACommand, std::string& AReply);
  void ShowOutputs();

  std::string FModel, FAddress;
  unsigned FOutputs = 0, FInputs = 0;
  std::mutex FLock;
  std::map<std::string, std::string, std::less<>> FTable;
};

}  // namespace zorvu::sim
