#pragma once
// A private home for runs of the program: home/, config/, data/ and run/ (mode 0700,
// as a runtime folder must be) under a fresh temporary folder, and the environment
// that points the program at them, with its logs uncoloured at their default level.
#include <map>
#include <optional>
#include <string>

#include "support/temp_dir.h"

namespace zt::test {

class ProgramHome : public TempDir {
public:
    ProgramHome();

    // HOME, XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_RUNTIME_DIR, NO_COLOR; ZORVIK_LOG unset.
    std::map<std::string, std::optional<std::string>> env() const;
};

}  // namespace zt::test
