#pragma once

#include <memory>
#include <nlohmann/json.hpp>

#include "HarnessEffects.h"
#include "uninstaller/UninstallModel.h"

namespace qb::harness {

// Stands in for the uninstaller window: prints the view model's state as
// {"uninstaller": …} whenever it changes, and drives it from
// {"harness": "uninstaller", "do": …} lines.
class UninstallerDriver {
  public:
    UninstallerDriver(Queues& queues, EventLog& log) : queues_(queues), log_(log) {}

    // The presenter handed to the actions; main thread.
    void present(const std::shared_ptr<UninstallModel>& model);
    // One control line, from any thread; the model is driven on the main thread.
    void handle(const nlohmann::json& line);

  private:
    void print();
    Queues& queues_;
    EventLog& log_;
    std::shared_ptr<UninstallModel> model_;  // main thread only
};

nlohmann::json viewJson(const UninstallerView& view);

}  // namespace qb::harness
