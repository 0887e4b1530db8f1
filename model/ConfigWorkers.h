#pragma once
// The workers that load, save, export and import a configuration while the thread that
// started them waits. Headless that thread just blocks; the window installs a wait that
// keeps its events running, so it repaints and the progress window advances.
#include <exception>
#include <functional>
#include <string>

#include "foundation/ThreadUnit.h"
#include "model/Config.h"

namespace zorvu {

class TImportCSVDevice;

class TConfigWorker : public TThreadEx {
 public:
  explicit TConfigWorker(TConfiguration& AConfig);
  ~TConfigWorker() override;
  // Called on the worker when its work is over (also after a failure), before it ends.
  void SetOnFinished(std::function<void()> AOnFinished) { FOnFinished = std::move(AOnFinished); }
  // Starts the worker and returns when it has ended, through the wait installed.
  void Run();

 protected:
  void Execute() final;
  virtual void Work() = 0;
  TConfiguration& FConfig;

 private:
  std::function<void()> FOnFinished;
  std::exception_ptr FError;
};

class TConfigLoader final : public TConfigWorker {
 public:
  TConfigLoader(TConfiguration& AConfig, std::string APath) : TConfigWorker(AConfig), FPath(std::move(APath)) {}

 protected:
  void Work() override;

 private:
  std::string FPath;
};

class TConfigSaveWorker final : public TConfigWorker {
 public:
  TConfigSaveWorker(TConfiguration& AConfig, std::string APath, TConfigSaveType ASaveType)
      : TConfigWorker(AConfig), FPath(std::move(APath)), FSaveType(ASaveType) {}

 protected:
  void Work() override;

 private:
  std::string FPath;
  TConfigSaveType FSaveType;
};

class TConfigExportImport : public TConfigWorker {
 public:
  TConfigExportImport(TConfiguration& AConfig, TImportCSVDevice& ADevice, std::string APath)
      : TConfigWorker(AConfig), FDevice(ADevice), FPath(std::move(APath)) {}

 protected:
  TImportCSVDevice& FDevice;
  std::string FPath;
};

class TConfigExport final : public TConfigExportImport {
 public:
  using TConfigExportImport::TConfigExportImport;

 protected:
  void Work() override;
};

class TConfigImport final : public TConfigExportImport {
 public:
  using TConfigExportImport::TConfigExportImport;

 protected:
  void Work() override;
};

// How the starting thread waits: it starts the worker and returns when the worker ended.
using TConfigWorkerWait = std::function<void(TConfigWorker&)>;
// Installs the wait of the current runtime; empty: block until the worker ends.
void SetConfigWorkerWait(TConfigWorkerWait AWait);

}  // namespace zorvu
