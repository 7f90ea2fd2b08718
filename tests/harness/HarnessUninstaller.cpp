/*
 * Turns the uninstaller view model into JSON lines and drives the model from harness control
 * lines. present attaches a model and sets a listener on it, so each change the model reports
 * reprints the view; print writes the current view under the "uninstaller" key. handle moves every
 * control line onto the main queue before touching the model, so model_ and the model are used
 * from the main thread only.
 */
#include "HarnessUninstaller.h"

namespace qb::harness {

nlohmann::json viewJson(const UninstallerView& view) {
    auto rows = nlohmann::json::array();
    for (const auto& row : view.rows) {
        rows.push_back({{"id", row.id}, {"name", row.name}, {"detail", row.detail}});
    }
    return {{"loading", view.loading},
            {"listHead", view.listHead},
            {"rows", rows},
            {"selected", view.selected},
            {"detailTitle", view.detailTitle},
            {"detailInfo", view.detailInfo},
            {"dataTitle", view.dataTitle},
            {"dataEnabled", view.dataEnabled},
            {"dataOn", view.dataOn},
            {"moveEnabled", view.moveEnabled},
            {"busy", view.busy}};
}

void UninstallerDriver::present(const std::shared_ptr<UninstallModel>& model) {
    // Only a different model gets a new listener; presenting the same model again just reprints.
    if (model_ != model) {
        model_ = model;
        model_->setListener([this] { print(); });
    }
    print();
}

void UninstallerDriver::print() {
    if (model_) log_.write({{"uninstaller", viewJson(model_->view())}});
}

void UninstallerDriver::handle(const nlohmann::json& line) {
    // The line is captured by value because the caller's reference need not outlive this call.
    queues_.main([this, line] {
        if (!model_) {
            log_.write({{"harness", "error"}, {"message", "the uninstaller isn't open"}});
            return;
        }
        const auto what = line.value("do", std::string());
        if (what == "search" && line.contains("text") && line["text"].is_string()) {
            model_->setQuery(line["text"].get<std::string>());
        } else if (what == "select" && line.contains("ids") && line["ids"].is_array()) {
            std::vector<std::string> ids;
            // Entries that aren't strings are skipped, so ["a", 3] selects just "a", and an array
            // of no strings passes an empty list.
            for (const auto& id : line["ids"]) {
                if (id.is_string()) ids.push_back(id.get<std::string>());
            }
            model_->select(ids);
        } else if (what == "data" && line.contains("on") && line["on"].is_boolean()) {
            model_->setIncludeData(line["on"].get<bool>());
        } else if (what == "trash") {
            model_->moveToTrash();
        } else if (what == "show") {
            print();
        } else {
            log_.write({{"harness", "error"}, {"message", "unknown uninstaller line"}});
        }
    });
}

}  // namespace qb::harness
