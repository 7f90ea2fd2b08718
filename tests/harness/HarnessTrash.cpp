#include "HarnessTrash.h"

namespace qb::harness {
namespace {

// Stands in until the freedesktop Trash is linked in.
class NoTrash final : public Trash {
public:
    TrashOutcome moveToTrash(const std::string&) override {
        return {false, "", "The Trash isn't available."};
    }
};

}  // namespace

std::unique_ptr<Trash> makeHarnessTrash(const std::string&) { return std::make_unique<NoTrash>(); }

}  // namespace qb::harness
